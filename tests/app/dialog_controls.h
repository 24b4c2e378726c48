// SPDX-License-Identifier: GPL-3.0-or-later
// The controls of the settings dialog and of the meter window's mode strip,
// found as a user finds them: by what they are, not through the windows'
// insides.
#pragma once

#include <QCheckBox>
#include <QWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "settings/settings_dialog.h"

#include <array>
#include <stdexcept>
#include <string>

namespace veltrom::app::testing {

// findChild searches the whole tree below the window by type and object name, so a control of
// another type counts as missing too. Throwing here names the control, where a null pointer would
// crash later in a test. The result is non-const even from a const window, so tests can type and
// click through it.
template <typename Control>
Control* FindControl(const QWidget& window, const char* name) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  if (control == nullptr) throw std::logic_error(std::string("no control named ") + name);
  return control;
}

// The names are those SettingsDialog's constructor sets, so a renamed control throws here. The
// dialog owns the controls: the pointers hold only while it lives.
struct DialogControls {
  explicit DialogControls(const settings::SettingsDialog& dialog)
      : version(FindControl<QLabel>(dialog, "versionLabel")),
        calibration(FindControl<QLineEdit>(dialog, "calibrationField")),
        headroom(FindControl<QLabel>(dialog, "headroomLabel")),
        minusSix(FindControl<QRadioButton>(dialog, "minusSixOption")),
        minusThree(FindControl<QRadioButton>(dialog, "minusThreeOption")),
        onTop(FindControl<QCheckBox>(dialog, "onTopBox")),
        strip(FindControl<QCheckBox>(dialog, "stripBox")),
        ok(FindControl<QPushButton>(dialog, "okButton")) {}

  QLabel* version;
  QLineEdit* calibration;
  QLabel* headroom;
  QRadioButton* minusSix;
  QRadioButton* minusThree;
  QCheckBox* onTop;
  QCheckBox* strip;
  QPushButton* ok;
};

// All seven are labels, so only the names tell them apart; the pictures keep the order ab, ms,
// sideBoost.
struct StripControls {
  explicit StripControls(const QWidget& meterWindow)
      : ab(FindControl<QLabel>(meterWindow, "abLabel")),
        ms(FindControl<QLabel>(meterWindow, "msLabel")),
        sideBoost(FindControl<QLabel>(meterWindow, "sideBoostLabel")),
        modeSwitch(FindControl<QLabel>(meterWindow, "modeSwitch")),
        pictures{FindControl<QLabel>(meterWindow, "abPicture"),
                 FindControl<QLabel>(meterWindow, "msPicture"),
                 FindControl<QLabel>(meterWindow, "sideBoostPicture")} {}

  QLabel* ab;
  QLabel* ms;
  QLabel* sideBoost;
  QLabel* modeSwitch;
  std::array<QLabel*, 3> pictures;  // the stored ones, beyond the client area
};

}  // namespace veltrom::app::testing
