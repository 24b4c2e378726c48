#include "capture/capture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/message_box.h"

namespace veltrom::capture {

using namespace platform;

// A header and its data block. The block is cleared when allocated, so a
// buffer handed back partly recorded (by a reset) measures silence beyond
// what was recorded, never stale memory.
struct Capture::Buffer {
  WaveHeader header{};
  std::unique_ptr<char[]> data = std::make_unique<char[]>(AllocatedBytes);
};

void ReportAndHalt(const QString& text) {
  MessageBox(text, texts::HaltCaption, MessageIcon::None);
  std::fflush(nullptr);
  std::_Exit(0);
}

Capture::Capture(QObject* target, BufferSteps steps, Halt halt)
    : target_(target), steps_(std::move(steps)), halt_(std::move(halt)) {}

Capture::~Capture() = default;

void Capture::StartCapture() {
  format_ = WaveFormat{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  // Only a refused format is caught here; any other trouble shows at the open.
  if (waveInOpen(nullptr, 0, &format_, nullptr, 0, WAVE_FORMAT_QUERY) == WAVERR_BADFORMAT)
    halt_(texts::BadFormat);
  if (waveInOpen(&waveIn_, 0, &format_, target_, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR)
    halt_(texts::InUse);
  started_ = true;
  buffersOutstanding_ = 0;
  for (int i = 0; i < QueuedBuffers; ++i) QueueBuffer(texts::PrepareFailed, texts::AddFailed);
  if (waveInStart(waveIn_) != MMSYSERR_NOERROR) halt_(texts::StartFailed);
  stopping_ = false;
  closeAllowed_ = false;
}

void Capture::QueueBuffer(const QString& prepareFailed, const QString& addFailed) {
  auto buffer = std::make_unique<Buffer>();
  WaveHeader* header = &buffer->header;
  header->lpData = buffer->data.get();
  header->dwBufferLength = DeclaredBytes;
  if (waveInPrepareHeader(waveIn_, header, HeaderSize) != MMSYSERR_NOERROR) halt_(prepareFailed);
  buffers_.emplace(header, std::move(buffer));
  if (waveInAddBuffer(waveIn_, header, HeaderSize) != MMSYSERR_NOERROR) halt_(addFailed);
  ++buffersOutstanding_;
}

void Capture::MMWimData(const PostedMessage& message) {
  auto* header = reinterpret_cast<WaveHeader*>(message.lParam());
  const auto found = buffers_.find(header);
  if (found == buffers_.end()) return;  // not one of ours: nothing to hand back
  --buffersOutstanding_;
  if (waveInUnprepareHeader(waveIn_, header, HeaderSize) != MMSYSERR_NOERROR)
    halt_(texts::UnprepareFailed);

  // A failing step must not stall the buffer cycle: the buffer is still
  // released and replaced and the drain still completes; the error is
  // reported once the cycle is whole again.
  std::exception_ptr failure;
  measure::Followers followers;
  try {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
    followers = steps_.Measure({bytes, DeclaredBytes});
  } catch (...) {
    failure = std::current_exception();
  }
  buffers_.erase(found);
  if (!failure) {
    try {
      steps_.Show(followers);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  if (!stopping_) QueueBuffer(texts::RequeuePrepareFailed, texts::RequeueAddFailed);
  if (buffersOutstanding_ == 0) {
    waveInClose(waveIn_);
    waveIn_ = nullptr;
    closeAllowed_ = true;
    steps_.CloseWindow();
  }
  if (failure) std::rethrow_exception(failure);
}

void Capture::FormCloseQuery(bool& CanClose) {
  if (waveIn_ != nullptr) waveInReset(waveIn_);
  stopping_ = true;
  // A run whose capture never started has nothing to drain.
  CanClose = closeAllowed_ || !started_;
}

}  // namespace veltrom::capture
