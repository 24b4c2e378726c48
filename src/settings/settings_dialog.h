// The settings dialog, Form2: calibration, always on top, the M/S matrix and
// the mode strip. Its calibration field is also the meter's live source of
// the calibration, read for every buffer while the dialog is open or not.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/form.h"
#include "settings/settings_store.h"

namespace veltrom::settings {

inline const QString VersionText = QStringLiteral("Veltrom Version 1.2");

class SettingsDialog : public platform::Form {
 public:
  explicit SettingsDialog(QWidget* parent = nullptr);

  // The dialog's fields from `settings`: version, calibration, both boxes and
  // the matrix option.
  void Fill(const MeterSettings& settings);

  QFrame* Panel1;
  QLabel* Image1;   // the program's icon
  QLabel* Label1;   // version
  QLabel* Label2;   // credit
  QLabel* Label3;   // contact
  QFrame* Panel2;
  QLabel* Label9;
  QLabel* Label5;
  QLineEdit* Edit1;  // the calibration in dB, as typed
  QLabel* Label7;
  QLabel* Label6;
  QLabel* Label13;
  QLabel* Label14;   // the headroom the calibration leaves
  QGroupBox* GroupBox1;
  QRadioButton* RadioButton3;  // M = (A+B) - 6 dB
  QRadioButton* RadioButton4;  // M = (A+B) - 3 dB
  QCheckBox* CheckBox2;        // always on top
  QCheckBox* CheckBox1;        // show the mode strip
  QPushButton* Button1;        // OK

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace veltrom::settings
