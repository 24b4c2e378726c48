// SPDX-License-Identifier: GPL-3.0-or-later
// A sound input that plays given PCM instead of recording, for tests: it
// keeps a log of the calls made to it and fails the ones it is told to fail,
// which a real sound server cannot be made to do on demand, and hands its
// buffers over only when the test says so.
#pragma once

#include "platform/sound/sound_input.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace veltrom::platform::testing {

class ScriptedSoundInput final : public SoundInput {
 public:
  enum class Operation { Query, Open, Start, Stop, Close };
  struct Call {
    Operation operation;
    Result result;
    bool operator==(const Call&) const = default;
  };
  enum class AtEnd { Loop, Silence };

  // Interleaved samples in the opened format; silence when none are given.
  void Play(QByteArray pcm, AtEnd atEnd = AtEnd::Loop);

  // The next call of `operation`, or its n-th since this input was made
  // (counted from 1, failed calls included), returns `result` and does nothing.
  void FailNext(Operation operation, Result result);
  void FailCall(Operation operation, int n, Result result);

  // While started: the next `count` buffers of the PCM go to the receiver
  // now, as one bunch (or as missing buffers of silence).
  void Deliver(int count = 1, bool missing = false);
  // While started: `count` buffers are recorded but kept; Stop hands them over.
  void Record(int count);
  int Recorded() const { return recorded_; }

  const std::vector<Call>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  static const char* Name(Operation operation);
  bool IsOpen() const { return receiver_ != nullptr; }
  bool IsStarted() const { return started_; }
  std::uint64_t Delivered() const { return delivered_; }

  Result Query(const SoundFormat& format) override;
  Result Open(const SoundFormat& format, int bufferFrames, SoundReceiver& receiver) override;
  Result Start() override;
  Result Stop() override;
  Result Close() override;
  std::uint64_t DroppedBytes() const override { return 0; }

 private:
  // The result to give when this call is to fail, else Ok.
  Result Injected(Operation operation);
  Result Log(Operation operation, Result result);
  void HandOver(int count, bool missing);

  SoundReceiver* receiver_ = nullptr;
  std::size_t bufferBytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  QByteArray pcm_;
  AtEnd atEnd_ = AtEnd::Loop;
  std::uint64_t position_ = 0;
  std::uint64_t delivered_ = 0;
  int recorded_ = 0;
  bool started_ = false;
  std::vector<Call> calls_;
  std::map<Operation, int> callCounts_;
  std::map<std::pair<Operation, int>, Result> failures_;
};

}  // namespace veltrom::platform::testing
