// SPDX-License-Identifier: GPL-3.0-or-later
// Capture on the main window: opens and starts the sound input, which hands
// every buffer to the window, and on a close request drains and closes it
// before the window may close.
#pragma once

#include <QString>

#include <functional>

#include "platform/sound/sound_input.h"

namespace veltrom::capture {

// Shows a fixed failure text and ends the program; it does not return.
using Halt = std::function<void(const QString& text)>;

// The message box titled " Peak Programme Meter Error", then the end of the
// process with exit status 1, at once: nothing of the failed step runs on.
[[noreturn]] void ReportAndHalt(const QString& text);

class Capture {
 public:
  // Buffers of `bufferFrames` frames go to `receiver` from StartCapture
  // until the close.
  Capture(platform::SoundInput& input, platform::SoundReceiver& receiver, int bufferFrames,
          Halt halt = ReportAndHalt);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens the input and starts recording; a step that fails halts with its text.
  void StartCapture();
  // Every close request: every buffer the input has received is handed to
  // the receiver, then the input is closed and the window may close.
  bool CloseQuery();

  bool Running() const { return running_; }

 private:
  platform::SoundInput& input_;
  platform::SoundReceiver& receiver_;
  int bufferFrames_;
  Halt halt_;
  bool running_ = false;
};

// The failure texts, shown verbatim.
namespace texts {
inline const QString BadFormat = QStringLiteral(
    "WaveInOpen Error. Your soundcard may not be suitable for this program or there may be a "
    "hardware problem.");
inline const QString InUse = QStringLiteral(
    "WaveInOpen Error. Soundcard input channel may be in use by another program.");
inline const QString StartFailed = QStringLiteral("Start error");
inline const QString HaltCaption = QStringLiteral(" Peak Programme Meter Error");
}  // namespace texts

}  // namespace veltrom::capture
