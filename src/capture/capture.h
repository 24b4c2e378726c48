// Capture on the main window: opens the sound input, keeps three buffers
// queued with it, hands each returned buffer to the meter and puts a fresh one
// in its place, and on a close request drains the input before the window
// may close.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "measure/level_detector.h"
#include "platform/sound/sound_input.h"

namespace veltrom::capture {

inline constexpr int QueuedBuffers = 3;
inline constexpr std::uint32_t DeclaredBytes = measure::BytesPerBuffer;  // 2400 lent to the input
inline constexpr std::size_t AllocatedBytes = DeclaredBytes + 1;        // 2401 allocated

// What the meter does with each returned buffer, split where the buffer's
// memory is given back.
struct BufferSteps {
  // Measurement, while the buffer's bytes are still ours.
  std::function<measure::Followers(std::span<const std::uint8_t> buffer)> Measure;
  // Overload, needles and drawing, after the buffer has been released.
  std::function<void(const measure::Followers& followers)> Show;
  // Asks the window to close once the drain is over.
  std::function<void()> CloseWindow;
  // Optional: asked of each buffer as it is recorded, in order, long before
  // it comes back; whether showing it will change nothing on screen. The
  // input may then hand it back without a wake-up of its own.
  std::function<bool(std::span<const std::uint8_t> buffer)> ChangesNothing;
};

// Shows a fixed failure text and ends the program; it does not return.
using Halt = std::function<void(const QString& text)>;

// The message box titled " Peak Programme Meter Error", then the end of the
// process with exit status 1, at once: nothing of the failed step runs on.
[[noreturn]] void ReportAndHalt(const QString& text);

class Capture {
 public:
  // BufferDoneEvents go to `window`, which hands them to BufferDone.
  Capture(QObject* window, BufferSteps steps, Halt halt = ReportAndHalt);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens the input, queues three buffers and starts recording.
  void StartCapture();
  // One returned buffer: measured, released, shown, then replaced or, while
  // stopping, counted towards the close.
  void BufferDone(platform::SoundBuffer& buffer);
  // Every close request: stops the input and answers whether the window may
  // close yet.
  bool CloseQuery();

  // Not null exactly while an input is open.
  platform::SoundInput* Input() const { return input_; }
  bool Stopping() const { return stopping_; }
  bool CloseAllowed() const { return closeAllowed_; }
  int BuffersOutstanding() const { return buffersOutstanding_; }

 private:
  struct Buffer;
  void QueueBuffer(const QString& prepareFailed, const QString& queueFailed);

  QObject* window_;
  BufferSteps steps_;
  Halt halt_;
  platform::SoundInput* input_ = nullptr;
  bool started_ = false;       // an input was opened in this run
  bool stopping_ = false;      // a close was requested; buffers are not replaced
  bool closeAllowed_ = false;  // every buffer is back and the input closed
  int buffersOutstanding_ = 0; // lent to the input, not yet handled
  // The buffers the input holds, each owned here until handled.
  std::unordered_map<platform::SoundBuffer*, std::unique_ptr<Buffer>> buffers_;
};

// The failure texts, shown verbatim.
namespace texts {
inline const QString BadFormat = QStringLiteral(
    "WaveInOpen Error. Your soundcard may not be suitable for this program or there may be a "
    "hardware problem.");
inline const QString InUse = QStringLiteral(
    "WaveInOpen Error. Soundcard input channel may be in use by another program.");
inline const QString PrepareFailed = QStringLiteral("InPrepare error");
inline const QString QueueFailed = QStringLiteral("Add buffer error");
inline const QString StartFailed = QStringLiteral("Start error");
inline const QString UnprepareFailed = QStringLiteral("In-UnPrepare error");
inline const QString RequeuePrepareFailed = QStringLiteral("In Prepare error 2");
inline const QString RequeueFailed = QStringLiteral("Add buffer error 2");
inline const QString HaltCaption = QStringLiteral(" Peak Programme Meter Error");
}  // namespace texts

}  // namespace veltrom::capture
