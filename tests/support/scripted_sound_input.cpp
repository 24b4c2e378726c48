// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_sound_input.h"

#include <algorithm>
#include <cstring>

namespace veltrom::platform::testing {

// Stands in for a sound server by handing PCM held in memory to a receiver. The five server calls
// each pass through Injected, which counts the call and looks up a planned failure, and end in
// Log, which stores the outcome. Open sets receiver_, Start lets buffers flow, and Close clears
// both. Audio moves through HandOver alone, reached from Deliver or Stop, and position_ carries
// the reading place from one buffer to the next.
void ScriptedSoundInput::Play(QByteArray pcm, AtEnd atEnd) {
  pcm_ = std::move(pcm);
  atEnd_ = atEnd;
  position_ = 0;
}

// After two calls of an operation this plans the failure for number 3. Asking again before that
// call happens replaces the planned result instead of adding another.
void ScriptedSoundInput::FailNext(Operation operation, Result result) {
  FailCall(operation, callCounts_[operation] + 1, result);
}

void ScriptedSoundInput::FailCall(Operation operation, int n, Result result) {
  failures_[{operation, n}] = result;
}

const char* ScriptedSoundInput::Name(Operation operation) {
  switch (operation) {
    case Operation::Query: return "Query";
    case Operation::Open: return "Open";
    case Operation::Start: return "Start";
    case Operation::Stop: return "Stop";
    case Operation::Close: return "Close";
  }
  return "?";
}

SoundInput::Result ScriptedSoundInput::Injected(Operation operation) {
  const int n = ++callCounts_[operation];
  const auto failure = failures_.find({operation, n});
  return failure == failures_.end() ? Result::Ok : failure->second;
}

SoundInput::Result ScriptedSoundInput::Log(Operation operation, Result result) {
  calls_.push_back({operation, result});
  return result;
}

SoundInput::Result ScriptedSoundInput::Query(const SoundFormat& format) {
  if (const Result injected = Injected(Operation::Query); injected != Result::Ok)
    return Log(Operation::Query, injected);
  return Log(Operation::Query, format == StereoPcm48k ? Result::Ok : Result::UnsupportedFormat);
}

SoundInput::Result ScriptedSoundInput::Open(const SoundFormat& format, int bufferFrames,
                                            SoundReceiver& receiver) {
  if (const Result injected = Injected(Operation::Open); injected != Result::Ok)
    return Log(Operation::Open, injected);
  // Tested before the format, so a second Open reports AlreadyOpen even when its format is bad
  // too.
  if (receiver_ != nullptr) return Log(Operation::Open, Result::AlreadyOpen);
  if (format != StereoPcm48k || bufferFrames <= 0)
    return Log(Operation::Open, Result::UnsupportedFormat);
  receiver_ = &receiver;
  bufferBytes_ = static_cast<std::size_t>(bufferFrames * format.BytesPerFrame());
  buffer_.assign(bufferBytes_, 0);
  return Log(Operation::Open, Result::Ok);
}

SoundInput::Result ScriptedSoundInput::Start() {
  if (const Result injected = Injected(Operation::Start); injected != Result::Ok)
    return Log(Operation::Start, injected);
  if (receiver_ == nullptr) return Log(Operation::Start, Result::NotOpen);
  started_ = true;
  return Log(Operation::Start, Result::Ok);
}

SoundInput::Result ScriptedSoundInput::Stop() {
  if (const Result injected = Injected(Operation::Stop); injected != Result::Ok)
    return Log(Operation::Stop, injected);
  if (receiver_ == nullptr) return Log(Operation::Stop, Result::NotOpen);
  // Logged first: the buffers it hands over are handled inside the call.
  Log(Operation::Stop, Result::Ok);
  // recorded_ is zeroed before the receiver runs, so a call made from inside Receive does not find
  // the same buffers again.
  if (started_) HandOver(std::exchange(recorded_, 0), false);
  started_ = false;
  return Result::Ok;
}

SoundInput::Result ScriptedSoundInput::Close() {
  if (const Result injected = Injected(Operation::Close); injected != Result::Ok)
    return Log(Operation::Close, injected);
  if (receiver_ == nullptr) return Log(Operation::Close, Result::NotOpen);
  receiver_ = nullptr;
  started_ = false;
  recorded_ = 0;
  return Log(Operation::Close, Result::Ok);
}

void ScriptedSoundInput::Deliver(int count, bool missing) {
  if (!started_) return;
  // Buffers recorded earlier go first, as a bunch of their own, to keep the order of the PCM.
  HandOver(std::exchange(recorded_, 0), false);
  HandOver(count, missing);
}

void ScriptedSoundInput::Record(int count) {
  if (started_) recorded_ += count;
}

void ScriptedSoundInput::HandOver(int count, bool missing) {
  for (int i = 0; i < count; ++i) {
    if (missing || pcm_.isEmpty()) {
      std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
    } else {
      // The PCM may end inside a buffer. With 6 bytes and a 4-byte buffer, the second buffer holds
      // bytes 4, 5, 0, 1 under Loop, and 4, 5 and two zeros under Silence.
      for (std::size_t at = 0; at < bufferBytes_; ++at) {
        if (position_ >= static_cast<std::uint64_t>(pcm_.size())) {
          if (atEnd_ == AtEnd::Loop) {
            position_ = 0;
          } else {
            buffer_[at] = 0;
            continue;
          }
        }
        buffer_[at] = static_cast<std::uint8_t>(pcm_[static_cast<qsizetype>(position_++)]);
      }
    }
    ++delivered_;
    // The last field counts the buffers still to come: 2, 1, 0 for a bunch of three.
    receiver_->Receive({{buffer_.data(), buffer_.size()}, missing, SoundClock::now(), count - 1 - i});
    // The receiver may call Close from Receive, which clears receiver_.
    if (receiver_ == nullptr) return;
  }
}

}  // namespace veltrom::platform::testing
