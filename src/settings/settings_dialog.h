// The settings dialog, Form2: for now the two controls the meter uses on
// every buffer, the calibration field and the headroom label.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include "platform/form.h"

namespace veltrom::app {

class SettingsDialog : public platform::Form {
 public:
  explicit SettingsDialog(QWidget* parent = nullptr);

  QLineEdit* Edit1;   // the calibration, read as the live source for every buffer
  QLabel* Label14;    // the headroom the calibration leaves
};

}  // namespace veltrom::app
