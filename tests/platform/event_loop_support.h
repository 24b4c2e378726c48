// SPDX-License-Identifier: GPL-3.0-or-later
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

// Ends every event loop if one modal window stays open for a generous while,
// so that a test whose modal window never closes fails instead of hanging.
// Each time a modal window shows is timed on its own: a long test, or one
// slowed down by a busy machine or the sanitizers, opens many (the same
// dialog again and again) that each close at once.
class ModalTest : public ::testing::Test {
 protected:
  explicit ModalTest(int milliseconds = 20000) : limit_(milliseconds) {
    qApp->installEventFilter(&shows_);
    QObject::connect(&watchdog_, &QTimer::timeout, [this] { Check(); });
    watchdog_.start(100);
  }
  ~ModalTest() override { qApp->removeEventFilter(&shows_); }

 private:
  // Counts every window shown or hidden, so that a dialog shown again is
  // told apart from one that never closed.
  class WindowShows : public QObject {
   public:
    int count = 0;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
          watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        ++count;
      return false;
    }
  };

  void Check() {
    QWidget* const modal = QApplication::activeModalWidget();
    if (modal != watched_ || shows_.count != showsSeen_) {
      watched_ = modal;
      showsSeen_ = shows_.count;
      openFor_ = QDeadlineTimer(limit_);
    } else if (modal != nullptr && openFor_.hasExpired()) {
      ADD_FAILURE() << "a modal window never closed";
      watchdog_.stop();
      QCoreApplication::exit(1);
    }
  }

  int limit_;
  WindowShows shows_;
  QTimer watchdog_;
  QWidget* watched_ = nullptr;  // the modal window being timed; compared, never used
  int showsSeen_ = 0;
  QDeadlineTimer openFor_;
};

}  // namespace veltrom::platform::testing
