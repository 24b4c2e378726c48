// Waiting in the event loop, and acting inside modal loops, for tests of
// windows that open their own loops.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace veltrom::platform::testing {

// Runs the event loop until `done` holds; false if it never did within 15 s
// (generous: a window manager under load can be slow to answer).
inline bool WaitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(15000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs `act` on the next modal window to open, from inside its loop.
inline void OnNextModal(std::function<void(QWidget&)> act) {
  auto* poll = new QTimer(qApp);
  QWidget* const before = QApplication::activeModalWidget();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, before, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == before || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    act(*modal);
  });
  poll->start(5);
}


// Counts the events of the given types that reach a widget.
class EventCount : public QObject {
 public:
  EventCount(QWidget& widget, std::initializer_list<QEvent::Type> types) : types_(types) {
    widget.installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (std::find(types_.begin(), types_.end(), event->type()) != types_.end()) ++count;
    return false;
  }

 private:
  std::vector<QEvent::Type> types_;
};

// Ends every event loop if a test's modal window is still open after a
// generous while, so that the test fails instead of hanging.
class ModalTest : public ::testing::Test {
 protected:
  explicit ModalTest(int milliseconds = 20000) {
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, [] {
      ADD_FAILURE() << "a modal window never closed";
      QCoreApplication::exit(1);
    });
    watchdog_.start(milliseconds);
  }

 private:
  QTimer watchdog_;
};

}  // namespace veltrom::platform::testing
