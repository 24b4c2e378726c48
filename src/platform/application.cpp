/*
 * Runs the event loop and turns exceptions raised while an event is delivered into an error box,
 * after which the loop goes on. RelayException parks an exception instead; notify raises it again
 * once a delivery returns, and Report shows it.
 */
#include "platform/application.h"

#include "platform/form.h"
#include "platform/message_box.h"

#include <QEvent>
#include <QMetaObject>

#include <exception>
#include <utility>

namespace veltrom::platform {
namespace {

// Holds one exception at most: a second parked before notify collects the first replaces it.
std::exception_ptr relayed;

}  // namespace

void RelayException(std::exception_ptr error) {
  // With no Application there is no notify to collect the error, so it is thrown at the caller.
  if (qobject_cast<Application*>(QCoreApplication::instance()) == nullptr) {
    std::rethrow_exception(error);
  }
  relayed = std::move(error);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

void Application::SetTitle(const QString& title) {
  title_ = title;
  setApplicationName(title);
}

int Application::Run(Form& mainForm) {
  mainForm.ShowCentred();
  return exec();
}

void Application::ShowException(const QString& message) {
  MessageBox(message, Title(), MessageIcon::Error);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    const bool handled = QApplication::notify(receiver, event);
    // Emptied before the throw, or the next event would raise the same error again.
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
