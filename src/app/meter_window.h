// The main window, Form1: the meter face, the needles and the lamp, live from
// the sound input.
#pragma once

#include <QLabel>
#include <QString>

#include "app/settings_dialog.h"
#include "capture/capture.h"
#include "display/needles.h"
#include "measure/ballistics.h"
#include "measure/scale_law.h"
#include "platform/form.h"

namespace veltrom::app {

// The persisted settings; the defaults are those of a first run.
struct MeterSettings {
  QString cal = QStringLiteral(" 0");  // calibration in dB as typed, leading space included
  bool amber = true;                    // carried through, nothing else
  bool OnTop = false;                   // the window stays above others
  bool ShowMS = true;                   // the mode strip is shown
  bool Msix = true;                     // M = (A+B) - 6 dB; clear: - 3 dB
  qint32 left = 200;                    // window position in screen pixels
  qint32 top = 200;
};

inline const QString MainCaption = QStringLiteral("  PPM");
inline constexpr int MeterWidth = 436;
inline constexpr int HeightWithStrip = 360;
inline constexpr int HeightWithoutStrip = 268;

class MeterWindow : public platform::Form {
 public:
  // `Form2` is the settings dialog whose calibration field the meter reads.
  explicit MeterWindow(SettingsDialog& Form2, capture::Halt halt = capture::ReportAndHalt);

  const MeterSettings& Settings() const { return settings_; }
  const measure::MeterState& Meter() const { return meter_; }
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
  void LoadSettings();
  void ApplyOnTop();
  void ApplyStripHeight();
  measure::Followers MeasureBuffer(std::span<const std::uint8_t> buffer);
  void ShowBuffer(const measure::Followers& followers);
  void ReadCalibrationField();

  SettingsDialog& Form2_;
  MeterSettings settings_;
  measure::MeterMode mode_;
  measure::MeterState meter_;
  measure::ScaleTable ScaleTable_{};
  display::NeedleTips tips_;
  measure::CalibrationReader calibrationReader_;
  std::int32_t CalDivisor_ = 50;
  capture::Capture capture_;
};

}  // namespace veltrom::app
