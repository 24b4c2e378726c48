// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping a window above the others.
#pragma once

class QWidget;

namespace veltrom::platform {

// Changes the stay-on-top state of a top-level window in place: the window is
// neither hidden, moved nor re-created (a window manager shows the state as
// _NET_WM_STATE_ABOVE).
void SetStayOnTop(QWidget& window, bool on);
bool StaysOnTop(const QWidget& window);

}  // namespace veltrom::platform
