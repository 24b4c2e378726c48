// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: calibration, always on top, the M/S matrix variant and
// the mode strip. Its calibration field is also the meter's live
// calibration: the meter follows what is typed there while the dialog is
// open, the field is red while its text is no number, and the headroom the
// calibration leaves is shown beside it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

#include "measure/ballistics.h"
#include "platform/windows/form.h"
#include "settings/settings_store.h"

namespace veltrom::settings {

inline const QString VersionText = QStringLiteral("Veltrom Version 1.2");

class SettingsDialog : public platform::Form {
 public:
  explicit SettingsDialog(QWidget* parent = nullptr);

  // What the dialog shows as chosen.
  struct Choices {
    QString cal;     // the calibration as typed
    bool onTop;      // always on top
    bool showStrip;  // the mode strip under the meter
    bool msix;       // M = (A+B) - 6 dB; -3 dB when clear
  };

  // Version, calibration, both boxes and the matrix option, from `settings`.
  void Fill(const MeterSettings& settings);
  Choices Chosen() const;
  // Puts a calibration into the field, as typing it would.
  void ShowCalibration(const QString& cal);

  // What the field's text reads as, now and at every change of it.
  measure::Calibration CurrentCalibration() const { return calibration_; }
  std::function<void(const measure::Calibration& calibration)> OnCalibrationChanged;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CalibrationTyped(const QString& text);

  char decimalSeparator_;  // of the user's locale, read once
  measure::Calibration calibration_;
  QLabel* versionLabel_;
  QLineEdit* calibrationField_;
  QLabel* headroomLabel_;
  QRadioButton* minusSixOption_;
  QRadioButton* minusThreeOption_;
  QCheckBox* onTopBox_;
  QCheckBox* stripBox_;
  QPushButton* okButton_;
};

}  // namespace veltrom::settings
