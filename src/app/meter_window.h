// SPDX-License-Identifier: GPL-3.0-or-later
// The meter window: the face, the needles and the overload lamp, live from
// the sound input, with the mode strip under them.
#pragma once

#include <QLabel>
#include <QString>

#include <array>
#include <optional>

#include "app/mode_switch.h"
#include "app/needle_schedule.h"
#include "capture/capture.h"
#include "display/needles.h"
#include "measure/meter.h"
#include "platform/sound/sound_input.h"
#include "platform/windows/form.h"
#include "platform/settings_file/registry.h"
#include "settings/settings_dialog.h"
#include "settings/settings_store.h"

namespace veltrom::app {

inline const QString MainCaption = QStringLiteral("  PPM");
inline constexpr int MeterWidth = 436;
inline constexpr int HeightWithStrip = 360;
inline constexpr int HeightWithoutStrip = 268;

class MeterWindow : public platform::Form, public platform::SoundReceiver {
 public:
  // `settingsDialog` is opened by a right click, and its calibration field is
  // the meter's live calibration; `registry` keeps the settings between runs;
  // `input` is recorded from once the window is created.
  MeterWindow(settings::SettingsDialog& settingsDialog, platform::Registry& registry,
              platform::SoundInput& input, capture::Halt halt = capture::ReportAndHalt);

  // Each buffer from the sound input, as it comes.
  void Receive(const platform::SoundBuffer& buffer) noexcept override;

  const settings::MeterSettings& Settings() const { return settings_; }
  SwitchPosition Switch() const { return switch_; }
  const measure::MeterMode& Mode() const { return mode_; }
  const measure::Meter& Meter() const { return meter_; }
  const capture::Capture& Capture() const { return capture_; }
  const NeedleSchedule& Schedule() const { return schedule_; }
  struct BufferCounts {
    std::uint64_t metered = 0;  // recorded buffers handed to the meter
    std::uint64_t missing = 0;  // stood in for audio that was not there
    // The recording time of the first and of the last buffer handed over.
    platform::SoundClock::time_point first{}, last{};
  };
  const BufferCounts& Counts() const { return counts_; }

  // The program is ended from outside (a signal, the session manager): the
  // close the close box starts, with an open settings dialog closed as
  // cancelled. No one is left to answer a box, so a position that cannot be
  // stored is told on stderr, and ExitStatus() turns 1.
  void CloseAtSessionEnd();
  // The display went away before the close: stores the place the window was
  // last known at.
  void KeepLastPosition();
  bool Closed() const { return closed_; }
  int ExitStatus() const { return exitStatus_; }

 private:
  void CreateControls();
  // The window's events.
  void Created();
  void PlaceOnce();
  void PaintFace();
  void ResetLamp();
  void Pressed(Qt::MouseButton button);
  void KeepPosition();
  void SwitchPressed(int x);

  void LoadSettings();
  void OpenSettings();
  void ApplyOnTop();
  void ApplyStripHeight();
  // What the meter has taken since last shown.
  void ShowTaken();
  void DrawNeedles();
  // After a user's action: the next buffer shows it now, not in its turn.
  void ShowNextNow();

  settings::SettingsDialog& settingsDialog_;
  platform::Registry& registry_;
  settings::MeterSettings settings_;
  SwitchPosition switch_ = SwitchPosition::AB;
  measure::MeterMode mode_;
  measure::Meter meter_;
  NeedleSchedule schedule_{meter_};
  display::NeedleTips tips_;
  // What the canvas shows of the moving parts over the face; empty when
  // nothing (after a paint). Drawing depends on nothing else, so a buffer
  // that would draw the same again draws nothing, and a steady signal costs
  // no drawing and no copy to the screen.
  struct DrawnNeedles {
    int needleA, needleB;
    bool midSide;
    friend bool operator==(const DrawnNeedles&, const DrawnNeedles&) = default;
  };
  std::optional<DrawnNeedles> needlesShown_;
  std::optional<bool> lampShown_;  // lit or dark
  bool takenUnshown_ = false;
  BufferCounts counts_;      // taken from the bunch coming in, drawn when it is all in
  // The switch as shown, and its three pictures: these lie beyond the
  // client area, where they are never seen.
  QLabel* switchControl_ = nullptr;
  std::array<QLabel*, 3> switchPictures_{};
  capture::Capture capture_;
  bool sessionEnding_ = false;
  bool closed_ = false;  // the close ran, the position stored or reported
  int exitStatus_ = 0;
};

}  // namespace veltrom::app
