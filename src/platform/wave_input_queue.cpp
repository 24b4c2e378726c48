#include "platform/wave_input_queue.h"

#include "platform/message.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veltrom::platform {

void WaveInQueue::Open(QObject* target, HWAVEIN handle) {
  target_ = target;
  handle_ = handle;
  dropped_ = 0;
}

void WaveInQueue::Close() {
  // Without touching them: a program that destroys the device while buffers
  // are queued may well have freed those first.
  queue_.clear();
  target_ = nullptr;
}

MMRESULT WaveInQueue::Prepare(WaveHeader* header) {
  if (header == nullptr || header->lpData == nullptr || header->dwBufferLength == 0) {
    return MMSYSERR_INVALPARAM;
  }
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInQueue::Unprepare(WaveHeader* header) {
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInQueue::Add(WaveHeader* header) {
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  queue_.push_back(header);
  return MMSYSERR_NOERROR;
}

qint64 WaveInQueue::HeadRemaining() const {
  if (queue_.empty()) return 0;
  const WaveHeader* head = queue_.front();
  return qint64{head->dwBufferLength} - head->dwBytesRecorded;
}

void WaveInQueue::Write(const char* data, qint64 size) {
  while (size > 0 && !queue_.empty()) {
    WaveHeader* head = queue_.front();
    const qint64 part = std::min(size, HeadRemaining());
    char* to = head->lpData + head->dwBytesRecorded;
    if (data != nullptr) {
      std::memcpy(to, data, static_cast<size_t>(part));
      data += part;
    } else {
      std::memset(to, 0, static_cast<size_t>(part));
    }
    head->dwBytesRecorded += static_cast<quint32>(part);
    size -= part;
    if (HeadRemaining() == 0) Finish();
  }
  dropped_ += static_cast<quint64>(size);
}

void WaveInQueue::HandBackAll() {
  while (!queue_.empty()) Finish();
}

void WaveInQueue::Finish() {
  WaveHeader* header = queue_.front();
  queue_.pop_front();
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  // A window that went away without closing the device gets nothing.
  if (target_) {
    PostMessage(target_, MM_WIM_DATA, reinterpret_cast<quintptr>(handle_),
                reinterpret_cast<quintptr>(header));
  }
}

WaveInPacer::WaveInPacer(std::function<qint64(qint64)> produce) : produce_(std::move(produce)) {
  timer_.setSingleShot(true);
  // The default coarse timer may be 5% late: a third of a 12.5 ms buffer's
  // allowed jitter.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void WaveInPacer::Start(const WaveFormat& format, qint64 firstWait) {
  framesPerSecond_ = format.nSamplesPerSec;
  bytesPerFrame_ = std::max<qint64>(format.nBlockAlign, 1);
  framesGiven_ = 0;
  clock_.start();
  Arm(firstWait);
}

void WaveInPacer::Stop() { timer_.stop(); }

void WaveInPacer::Tick() {
  // In microseconds: frames stay exact for years without overflowing.
  const qint64 elapsedUs = clock_.nsecsElapsed() / 1000;
  const qint64 due = elapsedUs * framesPerSecond_ / 1'000'000;
  const qint64 frames = due - framesGiven_;
  framesGiven_ = due;
  Arm(produce_(frames * bytesPerFrame_));
}

void WaveInPacer::Arm(qint64 bytes) {
  if (framesPerSecond_ <= 0) return;
  // Nothing to wait for (no buffer queued): tick at the meter's buffer time,
  // an eightieth of a second.
  if (bytes <= 0) bytes = framesPerSecond_ * bytesPerFrame_ / 80;
  const qint64 frames = (bytes + bytesPerFrame_ - 1) / bytesPerFrame_;
  // Rounded up, here and below: a tick before the buffer is due finishes nothing.
  const qint64 dueUs =
      ((framesGiven_ + frames) * 1'000'000 + framesPerSecond_ - 1) / framesPerSecond_;
  const qint64 waitUs = dueUs - clock_.nsecsElapsed() / 1000;
  timer_.start(static_cast<int>(std::max<qint64>((waitUs + 999) / 1000, 0)));
}

}  // namespace veltrom::platform
