// The settings dialog's controls, found as a user finds them: by what they
// are, not through the dialog's insides.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "settings/settings_dialog.h"

namespace veltrom::app::testing {

struct DialogControls {
  explicit DialogControls(const settings::SettingsDialog& dialog)
      : version(Find<QLabel>(dialog, "versionLabel")),
        calibration(Find<QLineEdit>(dialog, "calibrationField")),
        headroom(Find<QLabel>(dialog, "headroomLabel")),
        minusSix(Find<QRadioButton>(dialog, "minusSixOption")),
        minusThree(Find<QRadioButton>(dialog, "minusThreeOption")),
        onTop(Find<QCheckBox>(dialog, "onTopBox")),
        strip(Find<QCheckBox>(dialog, "stripBox")),
        ok(Find<QPushButton>(dialog, "okButton")) {}

  QLabel* version;
  QLineEdit* calibration;
  QLabel* headroom;
  QRadioButton* minusSix;
  QRadioButton* minusThree;
  QCheckBox* onTop;
  QCheckBox* strip;
  QPushButton* ok;

 private:
  template <typename Control>
  static Control* Find(const settings::SettingsDialog& dialog, const char* name) {
    auto* control = dialog.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::logic_error(std::string("no control named ") + name);
    return control;
  }
};

}  // namespace veltrom::app::testing
