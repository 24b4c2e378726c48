/*
 * Stands in for a sound card by copying stored PCM into the caller's queued buffers. Each device
 * call takes the same path: Injected counts it and may supply a failure, the open state and
 * arguments are checked only if it did not, and Log records the outcome and passes it back. Audio
 * reaches the queue through Feed alone, called directly, by CompleteNext, or by the pacer through
 * Produce. A recording runs Open, Prepare, Add and Start, then Reset before Close.
 */
#include "platform/wave_input_scripted.h"

#include <algorithm>

namespace veltrom::platform {

ScriptedWaveIn::ScriptedWaveIn(QObject* parent)
    : WaveInDevice(parent), pacer_([this](qint64 bytes) { return Produce(bytes); }) {}

ScriptedWaveIn::~ScriptedWaveIn() {
  pacer_.Stop();
  queue_.Close();
}

void ScriptedWaveIn::Play(QByteArray pcm, AtEnd atEnd) {
  pcm_ = std::move(pcm);
  atEnd_ = atEnd;
  position_ = 0;
}

// Takes effect in the middle of a recording too. A pacer already running is left alone, since
// starting it again would reset its clock and its count of frames given.
void ScriptedWaveIn::SetPacing(Pacing pacing) {
  pacing_ = pacing;
  if (pacing_ == Pacing::BufferRate && started_ && !pacer_.IsActive()) {
    pacer_.Start(format_, queue_.HeadRemaining());
  } else if (pacing_ == Pacing::OnDemand) {
    pacer_.Stop();
  }
}

void ScriptedWaveIn::FailNext(Operation operation, MMRESULT result) {
  // The count holds calls already made, so after two Adds this marks the third. Asking twice
  // before that call keeps only the later result.
  failures_[{operation, callCounts_[operation] + 1}] = result;
}

void ScriptedWaveIn::FailCall(Operation operation, int n, MMRESULT result) {
  failures_[{operation, n}] = result;
}

// The position runs on past the end and is wrapped only for reading. With 10 bytes of PCM at
// position 8, Feed(5) writes bytes 8 and 9, then bytes 0 to 2 when looping or 3 bytes of silence
// otherwise, and leaves 13. It advances even when no buffer is queued and the queue counts the
// bytes as dropped.
void ScriptedWaveIn::Feed(qint64 bytes) {
  if (!started_) return;
  while (bytes > 0) {
    const qint64 size = pcm_.size();
    if (size == 0 || (atEnd_ == AtEnd::Silence && position_ >= size)) {
      queue_.Write(nullptr, bytes);
      position_ += bytes;
      return;
    }
    const qint64 at = position_ % size;
    const qint64 part = std::min(bytes, size - at);
    queue_.Write(pcm_.constData() + at, part);
    position_ += part;
    bytes -= part;
  }
}

WaveHeader* ScriptedWaveIn::CompleteNext() {
  // Fetched before feeding, because the queue removes the header once it is full.
  WaveHeader* head = queue_.Head();
  if (!started_ || head == nullptr) return nullptr;
  Feed(queue_.HeadRemaining());
  return head;
}

const char* ScriptedWaveIn::Name(Operation operation) {
  switch (operation) {
    case Operation::Query: return "query";
    case Operation::Open: return "open";
    case Operation::Prepare: return "prepare";
    case Operation::Add: return "add";
    case Operation::Start: return "start";
    case Operation::Unprepare: return "unprepare";
    case Operation::Reset: return "reset";
    case Operation::Close: return "close";
  }
  return "?";
}

MMRESULT ScriptedWaveIn::Query(const WaveFormat& format) {
  MMRESULT result = Injected(Operation::Query);
  if (result == MMSYSERR_NOERROR && !IsStereoPcm48k(format)) result = WAVERR_BADFORMAT;
  return Log(Operation::Query, nullptr, result);
}

MMRESULT ScriptedWaveIn::Open(const WaveFormat& format, QObject* target) {
  MMRESULT result = Injected(Operation::Open);
  if (result == MMSYSERR_NOERROR) {
    if (open_) {
      result = MMSYSERR_ALLOCATED;
    } else if (!IsStereoPcm48k(format)) {
      result = WAVERR_BADFORMAT;
    } else {
      format_ = format;
      queue_.Open(target, this);
      // Each successful Open plays from the beginning; Reset and Start leave the position, so a
      // restarted recording continues where it stopped.
      position_ = 0;
      open_ = true;
    }
  }
  return Log(Operation::Open, nullptr, result);
}

MMRESULT ScriptedWaveIn::Prepare(WaveHeader* header, quint32 /*size*/) {
  MMRESULT result = Injected(Operation::Prepare);
  if (result == MMSYSERR_NOERROR) {
    result = open_ ? WaveInQueue::Prepare(header) : MMSYSERR_INVALHANDLE;
  }
  return Log(Operation::Prepare, header, result);
}

MMRESULT ScriptedWaveIn::Add(WaveHeader* header, quint32 /*size*/) {
  MMRESULT result = Injected(Operation::Add);
  if (result == MMSYSERR_NOERROR) result = open_ ? queue_.Add(header) : MMSYSERR_INVALHANDLE;
  return Log(Operation::Add, header, result);
}

MMRESULT ScriptedWaveIn::Start() {
  MMRESULT result = Injected(Operation::Start);
  if (result == MMSYSERR_NOERROR) {
    if (!open_) {
      result = MMSYSERR_INVALHANDLE;
    } else if (!started_) {
      started_ = true;
      // With no buffer queued the wait is 0, which the pacer turns into its default tick.
      if (pacing_ == Pacing::BufferRate) pacer_.Start(format_, queue_.HeadRemaining());
    }
  }
  return Log(Operation::Start, nullptr, result);
}

MMRESULT ScriptedWaveIn::Unprepare(WaveHeader* header, quint32 /*size*/) {
  MMRESULT result = Injected(Operation::Unprepare);
  if (result == MMSYSERR_NOERROR) {
    result = open_ ? WaveInQueue::Unprepare(header) : MMSYSERR_INVALHANDLE;
  }
  return Log(Operation::Unprepare, header, result);
}

MMRESULT ScriptedWaveIn::Reset() {
  MMRESULT result = Injected(Operation::Reset);
  if (result == MMSYSERR_NOERROR) {
    if (!open_) {
      result = MMSYSERR_INVALHANDLE;
    } else {
      started_ = false;
      pacer_.Stop();
      // A partly filled buffer goes back with the bytes recorded so far.
      queue_.HandBackAll();
    }
  }
  return Log(Operation::Reset, nullptr, result);
}

MMRESULT ScriptedWaveIn::Close() {
  MMRESULT result = Injected(Operation::Close);
  if (result == MMSYSERR_NOERROR) {
    if (!open_) {
      result = MMSYSERR_INVALHANDLE;
    } else if (!queue_.IsEmpty()) {
      result = WAVERR_STILLPLAYING;
    } else {
      pacer_.Stop();
      queue_.Close();
      open_ = false;
      started_ = false;
    }
  }
  return Log(Operation::Close, nullptr, result);
}

MMRESULT ScriptedWaveIn::Injected(Operation operation) {
  // Counted before the lookup, so the first call is number 1 and failed calls count as well. A
  // failure is erased once used.
  const int n = ++callCounts_[operation];
  const auto failure = failures_.find({operation, n});
  if (failure == failures_.end()) return MMSYSERR_NOERROR;
  const MMRESULT result = failure->second;
  failures_.erase(failure);
  return result;
}

MMRESULT ScriptedWaveIn::Log(Operation operation, WaveHeader* header, MMRESULT result) {
  calls_.push_back({operation, header, result});
  return result;
}

qint64 ScriptedWaveIn::Produce(qint64 bytes) {
  Feed(bytes);
  // Read after feeding, which may have finished one buffer and moved on to the next.
  return queue_.HeadRemaining();
}

}  // namespace veltrom::platform
