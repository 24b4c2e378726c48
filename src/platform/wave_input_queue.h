// What every wave-input device does the same way: the queue of buffers, their
// flags, their filling and their MM_WIM_DATA; and a clock that hands out bytes
// at a sound card's pace where no sound card does.
#pragma once

#include "platform/wave_input.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

namespace veltrom::platform {

class WaveInQueue {
 public:
  // MM_WIM_DATA goes to `target` with `handle` as wParam.
  void Open(QObject* target, HWAVEIN handle);
  // Forgets any queued buffer, without a message: the device is going away.
  void Close();

  static MMRESULT Prepare(WaveHeader* header);
  static MMRESULT Unprepare(WaveHeader* header);
  MMRESULT Add(WaveHeader* header);

  bool IsEmpty() const { return queue_.empty(); }
  // Bytes the head buffer still needs; 0 when none is queued.
  qint64 HeadRemaining() const;
  WaveHeader* Head() const { return queue_.empty() ? nullptr : queue_.front(); }

  // Recorded bytes into the queued buffers in order; each that fills is done.
  // `data` null stands for silence. What no buffer takes is counted as dropped.
  void Write(const char* data, qint64 size);
  // Every queued buffer back now, with what it holds.
  void HandBackAll();

  quint64 DroppedBytes() const { return dropped_; }

 private:
  void Finish();

  QPointer<QObject> target_;
  HWAVEIN handle_ = nullptr;
  std::deque<WaveHeader*> queue_;
  quint64 dropped_ = 0;
};

// Calls `produce(bytes)` with the bytes that became due since the last call,
// at the format's byte rate counted from Start() so that rounding never
// accumulates; `produce` answers how many bytes the next call should wait for
// (the rest of the head buffer), so that buffers finish on time.
class WaveInPacer {
 public:
  explicit WaveInPacer(std::function<qint64(qint64 bytes)> produce);

  void Start(const WaveFormat& format, qint64 firstWait);
  void Stop();
  bool IsActive() const { return timer_.isActive(); }

 private:
  void Tick();
  void Arm(qint64 bytes);

  std::function<qint64(qint64)> produce_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 framesPerSecond_ = 0;
  qint64 bytesPerFrame_ = 1;
  qint64 framesGiven_ = 0;
};

}  // namespace veltrom::platform
