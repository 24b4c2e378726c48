// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace veltrom::platform {

void MessageBox(const QString& text, const QString& caption, MessageIcon icon) {
  auto box = std::make_unique<QMessageBox>(
      icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
      QMessageBox::Ok, QApplication::activeWindow());
  const QPointer<QMessageBox> alive = box.get();
  box->exec();
  // A handler run inside the box's loop may have deleted the window the box
  // belongs to, and the box with it.
  if (!alive) static_cast<void>(box.release());
}

}  // namespace veltrom::platform
