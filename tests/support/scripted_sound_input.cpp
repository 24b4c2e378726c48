#include "scripted_sound_input.h"

#include <algorithm>

namespace veltrom::platform::testing {

ScriptedSoundInput::ScriptedSoundInput(QObject* parent)
    : SoundInput(parent), pacer_([this](std::uint64_t bytes) { return Produce(bytes); }) {}

ScriptedSoundInput::~ScriptedSoundInput() {
  pacer_.Stop();
  queue_.Close();
}

void ScriptedSoundInput::Play(QByteArray pcm, AtEnd atEnd) {
  pcm_ = std::move(pcm);
  atEnd_ = atEnd;
  position_ = 0;
}

void ScriptedSoundInput::SetPacing(Pacing pacing) {
  pacing_ = pacing;
  if (pacing_ == Pacing::BufferRate && started_ && !pacer_.IsActive()) {
    pacer_.Start(format_, queue_.HeadRemaining());
  } else if (pacing_ == Pacing::OnDemand) {
    pacer_.Stop();
  }
}

void ScriptedSoundInput::FailNext(Operation operation, Result result) {
  failures_[{operation, callCounts_[operation] + 1}] = result;
}

void ScriptedSoundInput::FailCall(Operation operation, int n, Result result) {
  failures_[{operation, n}] = result;
}

void ScriptedSoundInput::Feed(std::uint64_t bytes) {
  if (!started_) return;
  while (bytes > 0) {
    const auto size = static_cast<std::uint64_t>(pcm_.size());
    const bool silent = size == 0 || (atEnd_ == AtEnd::Silence && position_ >= size);
    const std::uint64_t part = silent ? bytes : std::min(bytes, size - position_ % size);
    const auto* data = silent ? nullptr
                              : reinterpret_cast<const std::uint8_t*>(pcm_.constData()) +
                                    position_ % size;
    // As a sound card: what no buffer takes is gone.
    dropped_ += part - queue_.Write(data, part);
    position_ += part;
    bytes -= part;
  }
}

bool ScriptedSoundInput::ChangesNothing(const QByteArray& pcm) {
  QByteArray bytes = pcm;
  SoundBuffer buffer;
  buffer.bytes = reinterpret_cast<std::uint8_t*>(bytes.data());
  buffer.size = buffer.recorded = static_cast<std::uint32_t>(bytes.size());
  return ChangesNothingShown(buffer);
}

SoundBuffer* ScriptedSoundInput::CompleteNext() {
  SoundBuffer* head = queue_.Head();
  if (!started_ || head == nullptr) return nullptr;
  Feed(queue_.HeadRemaining());
  return head;
}

const char* ScriptedSoundInput::Name(Operation operation) {
  switch (operation) {
    case Operation::Query: return "query";
    case Operation::Open: return "open";
    case Operation::Prepare: return "prepare";
    case Operation::Queue: return "queue";
    case Operation::Start: return "start";
    case Operation::Unprepare: return "unprepare";
    case Operation::Reset: return "reset";
    case Operation::Close: return "close";
  }
  return "?";
}

SoundInput::Result ScriptedSoundInput::Query(const SoundFormat& format) {
  Result result = Injected(Operation::Query);
  if (result == Result::Ok && format != StereoPcm48k) result = Result::UnsupportedFormat;
  return Log(Operation::Query, nullptr, result);
}

SoundInput::Result ScriptedSoundInput::Open(const SoundFormat& format, QObject* window) {
  Result result = Injected(Operation::Open);
  if (result == Result::Ok) {
    if (open_) {
      result = Result::AlreadyOpen;
    } else if (format != StereoPcm48k) {
      result = Result::UnsupportedFormat;
    } else {
      format_ = format;
      queue_.Open(window);
      position_ = 0;
      dropped_ = 0;
      open_ = true;
    }
  }
  return Log(Operation::Open, nullptr, result);
}

SoundInput::Result ScriptedSoundInput::Prepare(SoundBuffer& buffer) {
  Result result = Injected(Operation::Prepare);
  if (result == Result::Ok)
    result = open_ ? SoundBufferQueue::Prepare(buffer) : Result::NotOpen;
  return Log(Operation::Prepare, &buffer, result);
}

SoundInput::Result ScriptedSoundInput::Queue(SoundBuffer& buffer) {
  Result result = Injected(Operation::Queue);
  if (result == Result::Ok) result = open_ ? queue_.Queue(buffer) : Result::NotOpen;
  return Log(Operation::Queue, &buffer, result);
}

SoundInput::Result ScriptedSoundInput::Start() {
  Result result = Injected(Operation::Start);
  if (result == Result::Ok) {
    if (!open_) {
      result = Result::NotOpen;
    } else if (!started_) {
      started_ = true;
      if (pacing_ == Pacing::BufferRate) pacer_.Start(format_, queue_.HeadRemaining());
    }
  }
  return Log(Operation::Start, nullptr, result);
}

SoundInput::Result ScriptedSoundInput::Unprepare(SoundBuffer& buffer) {
  Result result = Injected(Operation::Unprepare);
  if (result == Result::Ok)
    result = open_ ? SoundBufferQueue::Unprepare(buffer) : Result::NotOpen;
  return Log(Operation::Unprepare, &buffer, result);
}

SoundInput::Result ScriptedSoundInput::Reset() {
  Result result = Injected(Operation::Reset);
  if (result == Result::Ok) {
    if (!open_) {
      result = Result::NotOpen;
    } else {
      started_ = false;
      pacer_.Stop();
      queue_.HandBackAll();
    }
  }
  return Log(Operation::Reset, nullptr, result);
}

SoundInput::Result ScriptedSoundInput::Close() {
  Result result = Injected(Operation::Close);
  if (result == Result::Ok) {
    if (!open_) {
      result = Result::NotOpen;
    } else if (!queue_.IsEmpty()) {
      result = Result::StillQueued;
    } else {
      pacer_.Stop();
      queue_.Close();
      open_ = false;
      started_ = false;
    }
  }
  return Log(Operation::Close, nullptr, result);
}

SoundInput::Result ScriptedSoundInput::Injected(Operation operation) {
  const int n = ++callCounts_[operation];
  const auto failure = failures_.find({operation, n});
  if (failure == failures_.end()) return Result::Ok;
  const Result result = failure->second;
  failures_.erase(failure);
  return result;
}

SoundInput::Result ScriptedSoundInput::Log(Operation operation, SoundBuffer* buffer,
                                           Result result) {
  calls_.push_back({operation, buffer, result});
  return result;
}

std::uint64_t ScriptedSoundInput::Produce(std::uint64_t bytes) {
  Feed(bytes);
  return queue_.HeadRemaining();
}

}  // namespace veltrom::platform::testing
