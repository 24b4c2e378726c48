// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/windows/message_box.h"

namespace veltrom::capture {

using platform::SoundInput;
using Result = SoundInput::Result;

void ReportAndHalt(const QString& text) {
  MessageBox(text, texts::HaltCaption, platform::MessageIcon::None);
  std::fflush(nullptr);
  // Not 0: whatever started the meter (a session manager, a launcher, a
  // test) must learn that it failed.
  std::_Exit(1);
}

Capture::Capture(SoundInput& input, platform::SoundReceiver& receiver, int bufferFrames, Halt halt)
    : input_(input), receiver_(receiver), bufferFrames_(bufferFrames), halt_(std::move(halt)) {}

void Capture::StartCapture() {
  // Only a refused format is caught here; any other trouble shows at the open.
  if (input_.Query(platform::StereoPcm48k) == Result::UnsupportedFormat) halt_(texts::BadFormat);
  if (input_.Open(platform::StereoPcm48k, bufferFrames_, receiver_) != Result::Ok)
    halt_(texts::InUse);
  if (input_.Start() != Result::Ok) halt_(texts::StartFailed);
  running_ = true;
}

bool Capture::CloseQuery() {
  if (running_) {
    input_.Stop();
    input_.Close();
    running_ = false;
  }
  return true;
}

}  // namespace veltrom::capture
