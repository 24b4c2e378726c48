// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/topmost.h"

#include <QWidget>
#include <QWindow>

namespace veltrom::platform {

void SetStayOnTop(QWidget& window, bool on) {
  // QWidget::setWindowFlag would unmap and re-create a shown window; the
  // QWindow's flag goes to the window manager as a state change instead.
  if (QWindow* handle = window.windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, on);
  // The widget's own flags must agree without re-creating it, for when it
  // is created again (or for the first time) and for StaysOnTop.
  window.overrideWindowFlags(window.windowFlags().setFlag(Qt::WindowStaysOnTopHint, on));
}

bool StaysOnTop(const QWidget& window) {
  return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

}  // namespace veltrom::platform
