// Keeping a window above the others, and finding the program's own windows.
#pragma once

#include <QString>

class QWidget;

namespace veltrom::platform {

// Changes the stay-on-top state of a top-level window in place: the window is
// neither hidden, moved nor re-created (a window manager shows the state as
// _NET_WM_STATE_ABOVE).
void SetStayOnTop(QWidget& window, bool on);
bool StaysOnTop(const QWidget& window);

// The first of this program's top-level windows with that caption, or null.
// Other programs' windows are never looked at.
QWidget* FindWindow(const QString& caption);

}  // namespace veltrom::platform
