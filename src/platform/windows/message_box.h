// SPDX-License-Identifier: GPL-3.0-or-later
// The program's standard message box.
#pragma once

#include <QString>

namespace veltrom::platform {

enum class MessageIcon { None, Error };

// Modal, with an OK button, over the program's active window (so it stays
// above a window kept on top). Returns when OK is pressed or the box is
// closed; posted messages keep being handled meanwhile.
void MessageBox(const QString& text, const QString& caption, MessageIcon icon = MessageIcon::None);

}  // namespace veltrom::platform
