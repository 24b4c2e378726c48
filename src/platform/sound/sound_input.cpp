#include "platform/sound/sound_input.h"

#include "platform/sound/pulse_sound_input.h"

#include <QCoreApplication>
#include <QPointer>

namespace veltrom::platform {
namespace {

QPointer<SoundInput>& GivenInput() {
  static QPointer<SoundInput> input;
  return input;
}

}  // namespace

QEvent::Type BufferDoneEvent::Type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void SetSoundInput(SoundInput* input) { GivenInput() = input; }

SoundInput& CurrentSoundInput() {
  if (GivenInput()) return *GivenInput();
  // A QPointer, so that a later application object gets an input of its own.
  static QPointer<SoundInput> soundServer;
  if (!soundServer) soundServer = new PulseSoundInput(QCoreApplication::instance());
  return *soundServer;
}

}  // namespace veltrom::platform
