// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/application.h"

#include "platform/windows/message_box.h"

#include <QEvent>
#include <QtGlobal>
#include <QMetaObject>

#include <exception>
#include <utility>

namespace veltrom::platform {
namespace {

std::exception_ptr relayed;

// The meter updates a small window 60 to 80 times a second. Through shared
// memory, Qt's X11 backing store waits on the X server after every flush
// before it paints into the segment again, a round trip each time; sending
// each update's few kilobytes over the connection costs the meter and the X
// server about half as much (bench/compare-meters, side by side). Only
// before the connection opens; a value the user set is left alone.
int& WithoutSharedMemoryImages(int& argc) {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  return argc;
}

}  // namespace

void RelayException(std::exception_ptr error) {
  if (qobject_cast<Application*>(QCoreApplication::instance()) == nullptr) {
    std::rethrow_exception(error);
  }
  relayed = std::move(error);
}

Application::Application(int& argc, char** argv)
    : QApplication(WithoutSharedMemoryImages(argc), argv) {}

void Application::SetTitle(const QString& title) {
  title_ = title;
  setApplicationName(title);
}

void Application::ShowException(const QString& message) {
  MessageBox(message, Title(), MessageIcon::Error);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    const bool handled = QApplication::notify(receiver, event);
    if (relayed) std::rethrow_exception(std::exchange(relayed, nullptr));
    return handled;
  } catch (const std::exception& error) {
    Report(QString::fromUtf8(error.what()), event);
  } catch (...) {
    Report(tr("An unknown exception was raised."), event);
  }
  return false;
}

void Application::Report(const QString& message, const QEvent* during) {
  if (during->type() == QEvent::Paint) {
    // A box's loop opened in the middle of a paint would let further paints
    // of the same window start inside this one; it opens right after.
    QMetaObject::invokeMethod(
        this, [this, message] { ShowException(message); }, Qt::QueuedConnection);
    return;
  }
  ShowException(message);
}

}  // namespace veltrom::platform
