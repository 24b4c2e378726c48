// The main window, Form1: the meter face, the needles and the lamp, live from
// the sound input.
#pragma once

#include <QLabel>
#include <QString>

#include <optional>

#include "capture/capture.h"
#include "display/needles.h"
#include "measure/ballistics.h"
#include "measure/meter.h"
#include "platform/form.h"
#include "platform/registry.h"
#include "settings/settings_dialog.h"
#include "settings/settings_store.h"

namespace veltrom::app {

inline const QString MainCaption = QStringLiteral("  PPM");
inline constexpr int MeterWidth = 436;
inline constexpr int HeightWithStrip = 360;
inline constexpr int HeightWithoutStrip = 268;

class MeterWindow : public platform::Form {
 public:
  // `Form2` is the settings dialog whose calibration field the meter reads;
  // `registry` keeps the settings between runs.
  MeterWindow(settings::SettingsDialog& Form2, platform::Registry& registry,
              capture::Halt halt = capture::ReportAndHalt);

  const settings::MeterSettings& Settings() const { return settings_; }
  int SwitchPosition() const { return SwitchPosition_; }
  const measure::Meter& Meter() const { return meter_; }
  const measure::MeterMode& Mode() const { return mode_; }
  const capture::Capture& Capture() const { return capture_; }

  // The mode strip, in view while the window is 360 tall.
  QLabel* StaticText1;  // "A/B"
  QLabel* StaticText2;  // "S +20dB"
  QLabel* StaticText3;  // "M/S"
  QLabel* Image1;       // the switch as shown
  // The stored switch pictures, beyond the client area: sources for Image1.
  QLabel* Image2;  // slider left, A/B
  QLabel* Image3;  // slider right, S +20dB
  QLabel* Image4;  // slider in the middle, M/S

 private:
  void CreateControls();
  void FormCreate();
  void FormActivate();
  void FormPaint();
  void FormClick();
  void FormMouseDown(Qt::MouseButton button);
  void FormClose();
  void Image1MouseDown(int X);
  void LoadSettings();
  void ApplyOnTop();
  void ApplyStripHeight();
  void ShowBuffer(const measure::Followers& followers);
  void DrawNeedles();

  settings::SettingsDialog& Form2_;
  platform::Registry& registry_;
  settings::MeterSettings settings_;
  measure::MeterMode mode_;
  int SwitchPosition_ = -1;
  measure::Meter meter_;
  display::NeedleTips tips_;
  // What the canvas shows of the moving parts over the face; empty when
  // nothing (after a paint). Drawing depends on nothing else, so a buffer
  // that would draw the same again draws nothing, and a steady signal costs
  // no drawing and no copy to the screen.
  struct DrawnNeedles {
    int NeedleA, NeedleB;
    bool MSMode;
    friend bool operator==(const DrawnNeedles&, const DrawnNeedles&) = default;
  };
  std::optional<DrawnNeedles> needlesShown_;
  std::optional<bool> lampShown_;  // lit or dark
  capture::Capture capture_;
};

}  // namespace veltrom::app
