// A wave-input device that plays given PCM instead of recording, for tests and
// demos: it keeps a log of the calls made to it and fails the ones it is told
// to fail. Select it with SetWaveInDevice().
#pragma once

#include "platform/wave_input.h"
#include "platform/wave_input_queue.h"

#include <QByteArray>

#include <map>
#include <utility>
#include <vector>

namespace veltrom::platform {

class ScriptedWaveIn final : public WaveInDevice {
 public:
  enum class Operation { Query, Open, Prepare, Add, Start, Unprepare, Reset, Close };
  struct Call {
    Operation operation;
    WaveHeader* header;  // null for calls without one
    MMRESULT result;
    bool operator==(const Call&) const = default;
  };
  // OnDemand: buffers fill only through Feed/CompleteNext. BufferRate: they
  // fill in real time once started, as from a sound card.
  enum class Pacing { OnDemand, BufferRate };
  enum class AtEnd { Loop, Silence };

  explicit ScriptedWaveIn(QObject* parent = nullptr);
  ~ScriptedWaveIn() override;

  // Interleaved samples in the opened format; silence when none are given.
  void Play(QByteArray pcm, AtEnd atEnd = AtEnd::Loop);
  void SetPacing(Pacing pacing);

  // The next call of `operation`, or its n-th since this device was made
  // (counted from 1, failed calls included), returns `result` and does nothing.
  void FailNext(Operation operation, MMRESULT result);
  void FailCall(Operation operation, int n, MMRESULT result);

  // While started: the next `bytes` of the PCM into the queued buffers now.
  void Feed(qint64 bytes);
  // While started: fills the head buffer and hands it back now; null when
  // there is none.
  WaveHeader* CompleteNext();

  const std::vector<Call>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  static const char* Name(Operation operation);
  bool IsOpen() const { return open_; }
  bool IsStarted() const { return started_; }

  MMRESULT Query(const WaveFormat& format) override;
  MMRESULT Open(const WaveFormat& format, QObject* target) override;
  MMRESULT Prepare(WaveHeader* header, quint32 size) override;
  MMRESULT Add(WaveHeader* header, quint32 size) override;
  MMRESULT Start() override;
  MMRESULT Unprepare(WaveHeader* header, quint32 size) override;
  MMRESULT Reset() override;
  MMRESULT Close() override;
  quint64 DroppedBytes() const override { return queue_.DroppedBytes(); }

 private:
  // The result to give when this call is to fail, else NOERROR.
  MMRESULT Injected(Operation operation);
  MMRESULT Log(Operation operation, WaveHeader* header, MMRESULT result);
  qint64 Produce(qint64 bytes);

  WaveInQueue queue_;
  WaveInPacer pacer_;
  WaveFormat format_ = StereoPcm48k;
  QByteArray pcm_;
  AtEnd atEnd_ = AtEnd::Loop;
  qint64 position_ = 0;
  Pacing pacing_ = Pacing::OnDemand;
  bool open_ = false;
  bool started_ = false;
  std::vector<Call> calls_;
  std::map<Operation, int> callCounts_;
  std::map<std::pair<Operation, int>, MMRESULT> failures_;
};

}  // namespace veltrom::platform
