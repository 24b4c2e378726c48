// A sound input that plays given PCM instead of recording, for tests: it
// keeps a log of the calls made to it and fails the ones it is told to fail,
// which a real sound server cannot be made to do on demand. Select it with
// SetSoundInput().
#pragma once

#include "platform/sound/sound_buffer_queue.h"
#include "platform/sound/sound_input.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace veltrom::platform::testing {


class ScriptedSoundInput final : public SoundInput {
 public:
  enum class Operation { Query, Open, Prepare, Queue, Start, Unprepare, Reset, Close };
  struct Call {
    Operation operation;
    SoundBuffer* buffer;  // null for calls without one
    Result result;
    bool operator==(const Call&) const = default;
  };
  // OnDemand: buffers fill only through Feed/CompleteNext. BufferRate: they
  // fill in real time once started, as from a sound card, which drops what
  // comes while no buffer is queued.
  enum class Pacing { OnDemand, BufferRate };
  enum class AtEnd { Loop, Silence };

  explicit ScriptedSoundInput(QObject* parent = nullptr);
  ~ScriptedSoundInput() override;

  // Interleaved samples in the opened format; silence when none are given.
  void Play(QByteArray pcm, AtEnd atEnd = AtEnd::Loop);
  void SetPacing(Pacing pacing);

  // The next call of `operation`, or its n-th since this input was made
  // (counted from 1, failed calls included), returns `result` and does nothing.
  void FailNext(Operation operation, Result result);
  void FailCall(Operation operation, int n, Result result);

  // While started: the next `bytes` of the PCM into the queued buffers now.
  void Feed(std::uint64_t bytes);
  // While started: fills the head buffer and hands it back now; null when
  // there is none.
  SoundBuffer* CompleteNext();

  const std::vector<Call>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  static const char* Name(Operation operation);
  bool IsOpen() const { return open_; }
  bool IsStarted() const { return started_; }

  Result Query(const SoundFormat& format) override;
  Result Open(const SoundFormat& format, QObject* window) override;
  Result Prepare(SoundBuffer& buffer) override;
  Result Queue(SoundBuffer& buffer) override;
  Result Start() override;
  Result Unprepare(SoundBuffer& buffer) override;
  Result Reset() override;
  Result Close() override;
  std::uint64_t DroppedBytes() const override { return dropped_; }
  void HandBackHeld() override { ++heldAsked_; }

  // What the window says of a buffer of `pcm` (a buffer's worth), asked as a
  // pacing input asks it when the buffer fills.
  bool ChangesNothing(const QByteArray& pcm);
  // How often the window asked for the buffers an input holds back.
  int HeldAsked() const { return heldAsked_; }

 private:
  // The result to give when this call is to fail, else Ok.
  Result Injected(Operation operation);
  Result Log(Operation operation, SoundBuffer* buffer, Result result);
  std::uint64_t Produce(std::uint64_t bytes);

  SoundBufferQueue queue_;
  BufferPacer pacer_;
  SoundFormat format_ = StereoPcm48k;
  QByteArray pcm_;
  AtEnd atEnd_ = AtEnd::Loop;
  std::uint64_t position_ = 0;
  std::uint64_t dropped_ = 0;
  Pacing pacing_ = Pacing::OnDemand;
  bool open_ = false;
  bool started_ = false;
  int heldAsked_ = 0;
  std::vector<Call> calls_;
  std::map<Operation, int> callCounts_;
  std::map<std::pair<Operation, int>, Result> failures_;
};

}  // namespace veltrom::platform::testing
