// Capture on the main window: opens the sound input, keeps three buffers
// queued with it, hands each returned buffer to the meter and puts a fresh one
// in its place, and on a close request drains the device before the window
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
#include "platform/message.h"
#include "platform/wave_input.h"

namespace veltrom::capture {

inline constexpr int QueuedBuffers = 3;
inline constexpr quint32 DeclaredBytes = measure::BytesPerBuffer;  // 2400 given to the device
inline constexpr std::size_t AllocatedBytes = DeclaredBytes + 1;   // 2401 allocated
inline constexpr quint32 HeaderSize = 32;                          // as the device calls expect

// What the meter does with each returned buffer, split where the buffer's
// memory is given back.
struct BufferSteps {
  // Calibration and measurement, while the buffer's bytes are still ours.
  std::function<measure::Followers(std::span<const std::uint8_t> buffer)> Measure;
  // Overload, needles and drawing, after the buffer has been released.
  std::function<void(const measure::Followers& followers)> Show;
  // Asks the window to close once the drain is over.
  std::function<void()> CloseWindow;
};

// Shows a fixed failure text and ends the program; it does not return.
using Halt = std::function<void(const QString& text)>;

// The message box titled " Peak Programme Meter Error", then the end of the
// process with exit code 0, at once: nothing of the failed step runs on.
[[noreturn]] void ReportAndHalt(const QString& text);

class Capture {
 public:
  // Buffer messages go to `target`, which hands them to MMWimData.
  Capture(QObject* target, BufferSteps steps, Halt halt = ReportAndHalt);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens device 0, queues three buffers and starts recording.
  void StartCapture();
  // One returned buffer: measured, released, shown, then replaced or, while
  // stopping, counted towards the close.
  void MMWimData(const platform::PostedMessage& message);
  // Every close request: resets the device and answers whether the window
  // may close yet.
  void FormCloseQuery(bool& CanClose);

  platform::HWAVEIN WaveIn() const { return waveIn_; }
  bool Stopping() const { return stopping_; }
  bool CloseAllowed() const { return closeAllowed_; }
  int BuffersOutstanding() const { return buffersOutstanding_; }

 private:
  struct Buffer;
  void QueueBuffer(const QString& prepareFailed, const QString& addFailed);

  QObject* target_;
  BufferSteps steps_;
  Halt halt_;
  platform::WaveFormat format_{};
  platform::HWAVEIN waveIn_ = nullptr;  // not null exactly while a device is open
  bool started_ = false;                // a device was opened in this run
  bool stopping_ = false;               // a close was requested; buffers are not replaced
  bool closeAllowed_ = false;           // every buffer is back and the device closed
  int buffersOutstanding_ = 0;          // added to the device, not yet handled
  // The buffers the device holds, each owned here until handled.
  std::unordered_map<platform::WaveHeader*, std::unique_ptr<Buffer>> buffers_;
};

// The failure texts, shown verbatim.
namespace texts {
inline const QString BadFormat = QStringLiteral(
    "WaveInOpen Error. Your soundcard may not be suitable for this program or there may be a "
    "hardware problem.");
inline const QString InUse = QStringLiteral(
    "WaveInOpen Error. Soundcard input channel may be in use by another program.");
inline const QString PrepareFailed = QStringLiteral("InPrepare error");
inline const QString AddFailed = QStringLiteral("Add buffer error");
inline const QString StartFailed = QStringLiteral("Start error");
inline const QString UnprepareFailed = QStringLiteral("In-UnPrepare error");
inline const QString RequeuePrepareFailed = QStringLiteral("In Prepare error 2");
inline const QString RequeueAddFailed = QStringLiteral("Add buffer error 2");
inline const QString HaltCaption = QStringLiteral(" Peak Programme Meter Error");
}  // namespace texts

}  // namespace veltrom::capture
