// SPDX-License-Identifier: GPL-3.0-or-later
// The application: an exception escaping a handler ends up in the standard
// error box, and the message loop carries on.
#include "event_loop_support.h"
#include "platform/windows/application.h"

#include "platform/windows/form.h"
#include "numbered_event.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace veltrom::platform {
namespace {

using testing::OnNextModal;
using testing::WaitFor;

// The cast is unchecked: the test program's main must have created this Application, not a plain
// QApplication, before any test runs.
Application& App() { return *static_cast<Application*>(QCoreApplication::instance()); }

// What the error box showed.
struct ErrorBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
};

// Reads the next message box to open, runs `meanwhile` and presses OK.
void AnswerNextBox(std::optional<ErrorBox>& seen, std::function<void()> meanwhile = {}) {
  // The handler runs after this function has returned. It owns `meanwhile` but refers to `seen`,
  // so the caller's optional must outlive the box, and the call must come before whatever opens
  // it.
  OnNextModal([&seen, meanwhile = std::move(meanwhile)](QWidget& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    // A failed ASSERT leaves just this lambda, not the test; `seen` then stays empty, which the
    // test checks itself.
    ASSERT_NE(box, nullptr) << "not a message box";
    seen = ErrorBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                    box->isModal()};
    // The box is still open here, with its contents already recorded; the click has to come last
    // because it closes the box.
    if (meanwhile) meanwhile();
    box->button(QMessageBox::Ok)->click();
  });
}

class ApplicationTest : public testing::ModalTest {
 protected:
  // The error box takes its caption from the application's title, so the title is set afresh
  // before each test.
  ApplicationTest() { App().SetTitle(QStringLiteral("Veltrom test")); }
};

// Creation runs outside any loop; its error is reported there and the form
// is created all the same, as if its handler had ended at the error.
TEST_F(ApplicationTest, AnErrorInTheCreateHandlerIsReportedAndTheFormGoesOn) {
  Form form;
  form.OnCreate = [] { throw std::runtime_error("Invalid data type for 'cal'"); };
  std::optional<ErrorBox> seen;
  AnswerNextBox(seen);
  // Returns once the box has been answered, so `seen` can be checked without turning the loop.
  form.Create();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Veltrom test");
  EXPECT_EQ(seen->text, "Invalid data type for 'cal'");
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  form.Show();
  EXPECT_TRUE(form.isVisible());
}

struct ThrowCase {
  // Also becomes the test's name suffix, so it may hold only letters, digits and underscores and
  // must be unique.
  std::string name;
  // Makes `form` throw `thrown` from one of its handlers, once.
  std::function<void(Form& form, const std::function<void()>& thrown)> provoke;
};

// GoogleTest finds this through the argument's namespace and prints the name where it would
// otherwise dump the object's bytes.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class HandlerThrowsTest : public ApplicationTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(HandlerThrowsTest, ErrorBoxShowsTheMessageAndTheLoopGoesOn) {
  Form form;
  int laterMessages = 0;
  int drawings = 0;
  // The event's number picks the effect: 3 draws while the box is open, 2 is counted after it has
  // closed, and 1 is left for the case that throws from this handler.
  form.OnPostedEvent = [&](QEvent& event) {
    if (testing::NumberOf(event) == 2) ++laterMessages;
    if (testing::NumberOf(event) == 3) {
      form.Canvas().DrawLine({0, drawings}, {100, drawings});
      ++drawings;
    }
  };
  form.Show();
  // Qt paints a window only once it is exposed, and the paint case depends on a paint arriving.
  ASSERT_TRUE(WaitFor([&] { return form.windowHandle()->isExposed(); }));

  // The meter's needles keep moving while the box is open.
  std::optional<ErrorBox> box;
  AnswerNextBox(box, [&] {
    for (int i = 0; i < 10; ++i) {
      testing::PostNumbered(&form, 3);
      // Waiting for each drawing before posting the next proves that all ten get through while the
      // box is up, not in one burst after it closes.
      EXPECT_TRUE(WaitFor([&] { return drawings == i + 1; }));
    }
  });
  int throws = 0;
  // The count goes up before the throw, as nothing after the throw would run.
  GetParam().provoke(form, [&] {
    ++throws;
    throw std::runtime_error("Device is busy");
  });
  // The posted event, the timer and the paint throw only when the loop turns, which this wait sees
  // to; the click has already thrown inside `provoke`, because sendEvent delivers at once.
  ASSERT_TRUE(WaitFor([&] { return box.has_value(); }));
  EXPECT_EQ(box->title, QStringLiteral("Veltrom test"));
  EXPECT_EQ(box->text, QStringLiteral("Device is busy"));
  EXPECT_EQ(box->icon, QMessageBox::Critical);
  EXPECT_EQ(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(box->modal);

  // Handled only if the loop has survived the exception. The count of throws then shows that the
  // box answered one throw and no second one followed.
  testing::PostNumbered(&form, 2);
  EXPECT_TRUE(WaitFor([&] { return laterMessages == 1; }));
  EXPECT_EQ(throws, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerThrowsTest,
    ::testing::Values(
        ThrowCase{"PostedEvent",
                  [](Form& form, const std::function<void()>& thrown) {
                    // Wraps the test's handler instead of replacing it. The capture copies the old
                    // handler before the assignment overwrites it; without the call to `previous`,
                    // numbers 2 and 3 would no longer be counted.
                    form.OnPostedEvent = [thrown, previous = form.OnPostedEvent](QEvent& event) {
                      if (testing::NumberOf(event) == 1) thrown();
                      previous(event);
                    };
                    testing::PostNumbered(&form, 1);
                  }},
        ThrowCase{"Timer",
                  [](Form& form, const std::function<void()>& thrown) {
                    // Here the exception leaves a functor run by Qt's timer, not one of the form's
                    // own handlers. With the form as context, the shot is dropped if the form goes
                    // first.
                    QTimer::singleShot(0, &form, thrown);
                  }},
        ThrowCase{"Click",
                  [](Form& form, const std::function<void()>& thrown) {
                    form.OnClick = thrown;
                    const QPointF at(10, 10);
                    QMouseEvent press(QEvent::MouseButtonPress, at, form.mapToGlobal(at),
                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                    // The release names the left button as its cause but lists no button as still
                    // held, as Qt reports a real one.
                    QMouseEvent release(QEvent::MouseButtonRelease, at, form.mapToGlobal(at),
                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                    QApplication::sendEvent(&form, &press);
                    QApplication::sendEvent(&form, &release);
                  }},
        // The box waits for the paint to end.
        ThrowCase{"Paint",
                  [](Form& form, const std::function<void()>& thrown) {
                    form.OnPaint = [thrown, done = false]() mutable {
                      // The flag is set before the throw, so later paints, such as one after the
                      // box closes, pass quietly instead of raising box after box.
                      if (!std::exchange(done, true)) thrown();
                    };
                    form.Invalidate();
                  }}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

TEST_F(ApplicationTest, ExceptionOfNoKnownTypeIsReportedToo) {
  Form form;
  std::optional<ErrorBox> box;
  AnswerNextBox(box);
  // An int has no what() to show, so the box falls back to a fixed text.
  form.OnPostedEvent = [](QEvent&) { throw 42; };
  testing::PostNumbered(&form, 1);
  ASSERT_TRUE(WaitFor([&] { return box.has_value(); }));
  EXPECT_EQ(box->text, QStringLiteral("An unknown exception was raised."));
  EXPECT_EQ(box->icon, QMessageBox::Critical);
}

// A query that throws has given no answer, and that counts as a refusal: close() returns false and
// OnClose is not run. The box is answered inside close(), so no wait is needed.
TEST_F(ApplicationTest, CloseQueryThatThrowsKeepsTheFormOpen) {
  Form form;
  form.Show();
  int closes = 0;
  form.OnCloseQuery = []() -> bool { throw std::runtime_error("Settings not saved"); };
  form.OnClose = [&] { ++closes; };
  std::optional<ErrorBox> box;
  AnswerNextBox(box);
  EXPECT_FALSE(form.close());
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, QStringLiteral("Settings not saved"));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(closes, 0);
}

TEST_F(ApplicationTest, TheShownMainFormIsActivatedAndClosingItEndsTheLoop) {
  Form main;
  bool activeWhenRunning = false;
  main.OnActivate = [&] {
    activeWhenRunning = main.isVisible();
    // Closing is put off to a turn of the loop. Activation may come while the form is being shown,
    // before exec() has started, and a quit at that point would be lost and leave exec() running.
    QTimer::singleShot(0, &main, &Form::close);
  };
  main.ShowCentred();
  EXPECT_EQ(App().exec(), 0);
  EXPECT_TRUE(activeWhenRunning);
  EXPECT_FALSE(main.isVisible());
}

}  // namespace
}  // namespace veltrom::platform
