// SPDX-License-Identifier: GPL-3.0-or-later
// The program: its title, its message loop, and the standard error box for
// exceptions that escape a handler.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

namespace veltrom::platform {

// For handlers run below Qt's own code, which frees nothing an exception
// unwinds past: keeps `error` for Application::notify to report once the
// event is over. Outside an Application it is thrown again at once.
void RelayException(std::exception_ptr error);

// An exception escaping any event or message handler is caught at that event
// and shown in the standard error box (error icon, OK, the title as caption,
// the exception's message as text); the loop then goes on with the next
// event.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  // The program's name (the window class the task bar groups by) and the
  // caption of the error box. Kept apart from Qt's display name, which X11
  // would append to every window's caption, and the main window is found
  // by its exact caption.
  QString Title() const { return title_; }
  void SetTitle(const QString& title);

  void ShowException(const QString& message);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void Report(const QString& message, const QEvent* during);

  QString title_;
};

}  // namespace veltrom::platform
