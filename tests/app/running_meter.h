// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and the settings dialog over the scripted sound input, with
// a settings file of their own, offscreen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include "app/meter_window.h"
#include "dialog_controls.h"
#include "event_loop_support.h"
#include "scripted_sound_input.h"

namespace veltrom::app::testing {

// What a failure would show before the program ends; thrown so that the
// failing step stops there, as it would with the real halt.
struct Halted {
  QString text;
};

// A full-scale square wave on A, silence on B: follower 32748.
inline QByteArray SquareOnA() {
  QByteArray pcm;
  for (int frame = 0; frame < 600; ++frame) pcm.append("\xff\x7f\x00\x00", 4);
  return pcm;
}

class RunningMeter : public platform::testing::ModalTest {
 protected:
  RunningMeter() { device.Play(SquareOnA()); }

  // Both windows created, the meter shown and active: placed, as its first
  // activation places it. The window system activates it in its own time,
  // which on a loaded machine can be after the first round of events.
  void Start() {
    meterWindow.Create();
    settingsDialog.Create();
    meterWindow.Show();
    ASSERT_TRUE(platform::testing::WaitFor([this] { return meterWindow.isActiveWindow(); }))
        << "the meter window never became active";
  }

  // Hands `count` buffers over, one at a time, and lets the window handle them.
  void Buffers(int count) {
    for (int i = 0; i < count; ++i) {
      device.Deliver(1);
      QApplication::processEvents();
    }
  }

  QColor At(int x, int y) { return meterWindow.Canvas().Surface().pixelColor(x, y); }

  platform::testing::ScriptedSoundInput device;
  QTemporaryDir folder;
  QString path = folder.filePath(QStringLiteral("Veltrom.reg"));
  platform::Registry registry{path};
  settings::SettingsDialog settingsDialog;
  MeterWindow meterWindow{settingsDialog, registry, device,
                          [](const QString& text) { throw Halted{text}; }};
  DialogControls dialog{settingsDialog};
  StripControls strip{meterWindow};
};

}  // namespace veltrom::app::testing
