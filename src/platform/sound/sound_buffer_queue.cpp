#include "platform/sound/sound_buffer_queue.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>

namespace veltrom::platform {
namespace {

class PostedBufferDone : public BufferDoneEvent {
 public:
  PostedBufferDone(SoundBuffer& buffer, std::shared_ptr<int> posted)
      : BufferDoneEvent(buffer), posted_(std::move(posted)) {
    ++*posted_;
  }
  ~PostedBufferDone() override { --*posted_; }

 private:
  std::shared_ptr<int> posted_;
};

}  // namespace

void SoundBufferQueue::Open(QObject* window) { window_ = window; }

void SoundBufferQueue::Close() {
  // Without touching them: a program that destroys the input while buffers
  // are queued may well have freed those first.
  queue_.clear();
  window_ = nullptr;
}

SoundInput::Result SoundBufferQueue::Prepare(SoundBuffer& buffer) {
  if (buffer.bytes == nullptr || buffer.size == 0) return SoundInput::Result::InvalidBuffer;
  buffer.prepared = true;
  return SoundInput::Result::Ok;
}

SoundInput::Result SoundBufferQueue::Unprepare(SoundBuffer& buffer) {
  if (buffer.queued) return SoundInput::Result::StillQueued;
  buffer.prepared = false;
  return SoundInput::Result::Ok;
}

SoundInput::Result SoundBufferQueue::Queue(SoundBuffer& buffer) {
  if (!buffer.prepared) return SoundInput::Result::NotPrepared;
  if (buffer.queued) return SoundInput::Result::StillQueued;
  buffer.queued = true;
  buffer.done = false;
  buffer.recorded = 0;
  queue_.push_back(&buffer);
  return SoundInput::Result::Ok;
}

std::uint64_t SoundBufferQueue::Room() const {
  std::uint64_t room = 0;
  for (const SoundBuffer* buffer : queue_) room += buffer->size - buffer->recorded;
  return room;
}

std::uint32_t SoundBufferQueue::HeadRemaining() const {
  if (queue_.empty()) return 0;
  return queue_.front()->size - queue_.front()->recorded;
}

std::uint64_t SoundBufferQueue::Write(const std::uint8_t* data, std::uint64_t size) {
  std::uint64_t taken = 0;
  while (taken < size && !queue_.empty()) {
    SoundBuffer& head = *queue_.front();
    const std::uint32_t part =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - taken, HeadRemaining()));
    std::uint8_t* to = head.bytes + head.recorded;
    if (data != nullptr)
      std::memcpy(to, data + taken, part);
    else
      std::memset(to, 0, part);
    head.recorded += part;
    taken += part;
    if (HeadRemaining() == 0) Finish();
  }
  return taken;
}

void SoundBufferQueue::HandBackAll() {
  while (!queue_.empty()) {
    SoundBuffer& buffer = *queue_.front();
    queue_.pop_front();
    HandBack(buffer);
  }
}

void SoundBufferQueue::HandBack(SoundBuffer& buffer, Delivery delivery) {
  buffer.queued = false;
  buffer.done = true;
  // A window that went away without closing the input gets nothing.
  if (!window_) return;
  if (delivery == Delivery::Now && *posted_ == 0) {
    BufferDoneEvent done(buffer);
    QCoreApplication::sendEvent(window_, &done);
  } else {
    QCoreApplication::postEvent(window_, new PostedBufferDone(buffer, posted_));
  }
}

void SoundBufferQueue::Finish() {
  SoundBuffer& buffer = *queue_.front();
  queue_.pop_front();
  if (filled_)
    filled_(buffer);
  else
    HandBack(buffer);
}

BufferPacer::BufferPacer(std::function<std::uint64_t(std::uint64_t)> produce)
    : produce_(std::move(produce)) {
  timer_.setSingleShot(true);
  // The default coarse timer may be 5% late: a third of a 12.5 ms buffer's
  // allowed jitter.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void BufferPacer::Start(const SoundFormat& format, std::uint64_t firstWait) {
  framesPerSecond_ = format.rate;
  bytesPerFrame_ = std::max(format.BytesPerFrame(), 1);
  framesGiven_ = 0;
  clock_.start();
  Arm(firstWait);
}

void BufferPacer::Stop() { timer_.stop(); }

void BufferPacer::Tick() {
  // In microseconds: frames stay exact for years without overflowing.
  const std::int64_t elapsedUs = clock_.nsecsElapsed() / 1000;
  const std::int64_t due = elapsedUs * framesPerSecond_ / 1'000'000;
  const std::int64_t frames = due - framesGiven_;
  framesGiven_ = due;
  Arm(produce_(static_cast<std::uint64_t>(frames * bytesPerFrame_)));
}

void BufferPacer::Arm(std::uint64_t bytes) {
  if (framesPerSecond_ <= 0) return;
  // Nothing to wait for (no buffer queued): tick at the meter's buffer time,
  // an eightieth of a second.
  if (bytes == 0) bytes = static_cast<std::uint64_t>(framesPerSecond_ * bytesPerFrame_ / 80);
  const std::int64_t frames =
      (static_cast<std::int64_t>(bytes) + bytesPerFrame_ - 1) / bytesPerFrame_;
  // Rounded up, here and below: a tick before the buffer is due finishes nothing.
  const std::int64_t dueUs =
      ((framesGiven_ + frames) * 1'000'000 + framesPerSecond_ - 1) / framesPerSecond_;
  const std::int64_t waitUs = dueUs - clock_.nsecsElapsed() / 1000;
  timer_.start(static_cast<int>(std::max<std::int64_t>((waitUs + 999) / 1000, 0)));
}

}  // namespace veltrom::platform
