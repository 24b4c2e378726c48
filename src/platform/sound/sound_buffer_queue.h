// What every sound input does the same way: the queue of lent buffers, their
// flags, their filling and their BufferDoneEvents; and a clock that makes up
// audio at the format's pace where no sound card gives any.
#pragma once

#include "platform/sound/sound_input.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace veltrom::platform {

class SoundBufferQueue {
 public:
  // Given each buffer that fills; without it, each is handed back at once.
  using Filled = std::function<void(SoundBuffer& buffer)>;
  void SetFilled(Filled filled) { filled_ = std::move(filled); }

  // BufferDoneEvents go to `window`.
  void Open(QObject* window);
  // Forgets the queued buffers, without events: the input is going away.
  void Close();

  static SoundInput::Result Prepare(SoundBuffer& buffer);
  static SoundInput::Result Unprepare(SoundBuffer& buffer);
  SoundInput::Result Queue(SoundBuffer& buffer);

  bool IsEmpty() const { return queue_.empty(); }
  // Bytes the queued buffers can still take.
  std::uint64_t Room() const;
  // Bytes the head buffer still needs; 0 when none is queued.
  std::uint32_t HeadRemaining() const;
  SoundBuffer* Head() const { return queue_.empty() ? nullptr : queue_.front(); }

  // Copies recorded bytes into the queued buffers in order (null `data`
  // stands for silence); each buffer that fills is done. Returns how many
  // bytes were taken: never more than Room().
  std::uint64_t Write(const std::uint8_t* data, std::uint64_t size);
  // Every queued buffer back now, with what it holds.
  void HandBackAll();
  // How a BufferDoneEvent reaches the window.
  enum class Delivery {
    Posted,
    // Handled at once, which saves the event loop a round a buffer; posted
    // all the same while an earlier one is still on its way, so that the
    // window sees them in order. Only from the event loop's own callbacks,
    // never inside a call the window made.
    Now,
  };
  // Its BufferDoneEvent, for a buffer out of the queue.
  void HandBack(SoundBuffer& buffer, Delivery delivery = Delivery::Posted);

 private:
  void Finish();

  Filled filled_;
  QPointer<QObject> window_;
  std::deque<SoundBuffer*> queue_;
  // BufferDoneEvents posted and not yet handled; each one counts itself out.
  std::shared_ptr<int> posted_ = std::make_shared<int>(0);
};

// Calls `produce(bytes)` with the bytes that became due since the last call,
// at the format's byte rate counted from Start() so that rounding never
// accumulates; `produce` answers how many bytes the next call should wait for
// (the rest of the head buffer), so that buffers finish on time.
class BufferPacer {
 public:
  explicit BufferPacer(std::function<std::uint64_t(std::uint64_t bytes)> produce);

  void Start(const SoundFormat& format, std::uint64_t firstWait);
  void Stop();
  bool IsActive() const { return timer_.isActive(); }

 private:
  void Tick();
  void Arm(std::uint64_t bytes);

  std::function<std::uint64_t(std::uint64_t)> produce_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::int64_t framesPerSecond_ = 0;
  std::int64_t bytesPerFrame_ = 1;
  std::int64_t framesGiven_ = 0;
};

}  // namespace veltrom::platform
