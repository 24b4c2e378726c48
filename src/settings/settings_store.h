// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's settings as kept under one registry key: what a run starts
// with, what the settings dialog saves, and where the window was closed.
#pragma once

#include "platform/settings_file/registry.h"

#include <QString>
#include <QtGlobal>

namespace veltrom::settings {

// The persisted settings, one field per stored value.
struct MeterSettings {
  QString cal;               // calibration in dB as typed (leading space kept)
  bool amber = false;        // carried through, nothing else reads it
  bool onTop = false;        // window stays above others ("OnTop")
  bool showStrip = false;    // mode strip shown ("ShowMS")
  bool msix = false;         // M = (A+B) - 6 dB when set, -3 dB when clear ("Msix")
  qint32 left = 0, top = 0;  // window position, screen pixels
  friend bool operator==(const MeterSettings&, const MeterSettings&) = default;
};

inline const QString SettingsKey = QStringLiteral("Software\\Brakmoor\\Veltrom\\");

// What a run holds before anything is read: on top, amber and the -6 dB
// matrix set, nothing else.
MeterSettings StartValues();

// Reads the stored settings. A value that is missing or of another type takes
// its fallback, except "cal": a "cal" of another type than text throws
// RegistryReadError, which the caller reports before giving up on the window,
// keeping the start values. A key that cannot be opened leaves every field
// at its start value, which for onTop, showStrip, left and top differs from
// the fallback a missing value gets.
MeterSettings LoadSettings(platform::Registry& registry);

// Whether the meter records in economical 100 ms blocks instead of prompt
// ones ("Economy", a dword only the settings file holds: no dialog shows it).
// Missing, unreadable or of another type: prompt.
bool LoadEconomy(platform::Registry& registry);

// After OK in the settings dialog: writes "cal", "amber", "ShowMS", "ontop"
// (the OnTop field, in lower case) and "Msix" in that order, all in one
// replacement of the file. The first write that fails throws
// RegistryWriteError and the rest are not attempted; when it is the file that
// cannot be saved, nothing is stored and the error names "cal".
void SaveDialogSettings(platform::Registry& registry, const MeterSettings& settings);

// At the final close: writes "left" then "top" in one replacement of the
// file, throwing RegistryWriteError (naming "left" when the file cannot be
// saved) as soon as one fails.
void SavePosition(platform::Registry& registry, qint32 left, qint32 top);

}  // namespace veltrom::settings
