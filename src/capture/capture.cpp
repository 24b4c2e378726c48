#include "capture/capture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/windows/message_box.h"

namespace veltrom::capture {

using platform::SoundBuffer;
using platform::SoundInput;
using Result = SoundInput::Result;

// A buffer and its data block. The block is cleared when allocated, so a
// buffer handed back partly recorded (by a reset) measures silence beyond
// what was recorded, never stale memory.
struct Capture::Buffer {
  SoundBuffer sound{};
  std::unique_ptr<std::uint8_t[]> data = std::make_unique<std::uint8_t[]>(AllocatedBytes);
};

void ReportAndHalt(const QString& text) {
  MessageBox(text, texts::HaltCaption, platform::MessageIcon::None);
  std::fflush(nullptr);
  // Not 0: whatever started the meter (a session manager, a launcher, a
  // test) must learn that it failed.
  std::_Exit(1);
}

Capture::Capture(QObject* window, BufferSteps steps, Halt halt)
    : window_(window), steps_(std::move(steps)), halt_(std::move(halt)) {}

Capture::~Capture() {
  // The input outlives the window: it must not ask a capture that is gone.
  if (input_ != nullptr) input_->SetChangesNothing({});
}

void Capture::StartCapture() {
  SoundInput& input = platform::CurrentSoundInput();
  // Only a refused format is caught here; any other trouble shows at the open.
  if (input.Query(platform::StereoPcm48k) == Result::UnsupportedFormat) halt_(texts::BadFormat);
  if (input.Open(platform::StereoPcm48k, window_) != Result::Ok) halt_(texts::InUse);
  input_ = &input;
  if (steps_.ChangesNothing) {
    input.SetChangesNothing([this](const SoundBuffer& sound) {
      return steps_.ChangesNothing({sound.bytes, DeclaredBytes});
    });
  }
  started_ = true;
  buffersOutstanding_ = 0;
  for (int i = 0; i < QueuedBuffers; ++i) QueueBuffer(texts::PrepareFailed, texts::QueueFailed);
  if (input_->Start() != Result::Ok) halt_(texts::StartFailed);
  stopping_ = false;
  closeAllowed_ = false;
}

void Capture::QueueBuffer(const QString& prepareFailed, const QString& queueFailed) {
  auto buffer = std::make_unique<Buffer>();
  SoundBuffer& sound = buffer->sound;
  sound.bytes = buffer->data.get();
  sound.size = DeclaredBytes;
  if (input_->Prepare(sound) != Result::Ok) halt_(prepareFailed);
  buffers_.emplace(&sound, std::move(buffer));
  if (input_->Queue(sound) != Result::Ok) halt_(queueFailed);
  ++buffersOutstanding_;
}

void Capture::BufferDone(SoundBuffer& sound) {
  const auto found = buffers_.find(&sound);
  if (found == buffers_.end()) return;  // not one of ours: nothing to hand back
  --buffersOutstanding_;
  if (input_->Unprepare(sound) != Result::Ok) halt_(texts::UnprepareFailed);

  // A failing step must not stall the buffer cycle: the buffer is still
  // released and replaced and the drain still completes; the error is
  // reported once the cycle is whole again.
  std::exception_ptr failure;
  measure::Followers followers;
  try {
    followers = steps_.Measure({sound.bytes, DeclaredBytes});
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

  if (!stopping_) QueueBuffer(texts::RequeuePrepareFailed, texts::RequeueFailed);
  if (buffersOutstanding_ == 0) {
    input_->SetChangesNothing({});
    input_->Close();
    input_ = nullptr;
    closeAllowed_ = true;
    steps_.CloseWindow();
  }
  if (failure) std::rethrow_exception(failure);
}

bool Capture::CloseQuery() {
  if (input_ != nullptr) input_->Reset();
  stopping_ = true;
  // A run whose capture never started has nothing to drain.
  return closeAllowed_ || !started_;
}

}  // namespace veltrom::capture
