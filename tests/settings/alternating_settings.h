// SPDX-License-Identifier: GPL-3.0-or-later
// The two sets of settings settings_writer saves in turn, shared with the test
// that kills it.
#pragma once

#include "settings/settings_store.h"

#include <QString>

#include <array>

namespace veltrom::settings::testing {

// Every field differs between the two, so that a file holding some values of
// one and some of the other is told from both.
inline const std::array<MeterSettings, 2> AlternatingSettings = {
    MeterSettings{.cal = QStringLiteral(" -12"), .amber = true, .onTop = true, .showStrip = false,
                  .msix = true, .left = 100, .top = 50},
    MeterSettings{.cal = QStringLiteral("-20.5"), .amber = false, .onTop = false, .showStrip = true,
                  .msix = false, .left = -5, .top = 900},
};

}  // namespace veltrom::settings::testing
