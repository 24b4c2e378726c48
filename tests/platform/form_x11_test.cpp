// SPDX-License-Identifier: GPL-3.0-or-later
// Forms on a real X server with a window manager (run by
// scripts/private-desktop): activation as another program takes the focus
// and gives it back, minimising, the frame, and painting.
#include "x11_support.h"
#include "event_loop_support.h"
#include "platform/windows/form.h"

#include "platform/windows/message_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <utility>

namespace veltrom::platform {
namespace {

using testing::OnNextModal;
using testing::Hex;
using testing::Tool;
using testing::WaitFor;

bool IsActive(const QWidget& window) { return QApplication::activeWindow() == &window; }

// Another program's window on the same desktop.
class OtherProgram {
 public:
  OtherProgram() {
    process_.start(QStringLiteral("xmessage"),
                   {QStringLiteral("-title"), QStringLiteral("OtherProgram"), QStringLiteral("other")});
    WaitFor([this] {
      id_ = Tool(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^OtherProgram$")});
      return !id_.isEmpty();
    });
  }
  ~OtherProgram() {
    process_.kill();
    process_.waitForFinished();
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Over `window`, and active, so that leaving uncovers it.
  bool Cover(const QWidget& window) const {
    const QRect frame = window.frameGeometry().adjusted(-20, -20, 20, 20);
    return !id_.isEmpty() &&
           Tool(QStringLiteral("xdotool"),
                {QStringLiteral("windowsize"), Id(), QString::number(frame.width()),
                 QString::number(frame.height()), QStringLiteral("windowmove"), Id(),
                 QString::number(frame.x()), QString::number(frame.y()),
                 QStringLiteral("windowactivate"), QStringLiteral("--sync"), Id()})
               .isEmpty();
  }

  bool Activate() const {
    return !id_.isEmpty() &&
           Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                            Id()})
               .isEmpty();
  }

 private:
  QString Id() const { return id_.section(QLatin1Char('\n'), 0, 0); }

  QProcess process_;
  QString id_;
};

bool Gone(const QString& title) {
  return Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), title})
      .isEmpty();
}

// Lets queued events and paints happen.
void Settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

QImage OnScreen(const QWidget& window) { return window.screen()->grabWindow(window.winId()).toImage(); }

// A black form shown, active, and done with its first paint.
void ShowBlack(Form& form, int& onPaints) {
  form.SetBackground(Qt::black);
  form.OnPaint = [&onPaints] { ++onPaints; };
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return onPaints == 1 && IsActive(form); }));
  Settle(200);
}

// What the sound input's buffers do: draw while the program's own event is
// handled.
void FillGreenForOwnEvent(Form& form, const QRect& box) {
  form.OnPostedEvent = [&form, box](QEvent&) {
    form.Canvas().brush.color = Qt::green;
    form.Canvas().FillRect(box);
  };
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&form, &event);
}

void Activate(const QWidget& window) {
  Tool(QStringLiteral("xdotool"),
       {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window.winId())});
}

// A real window manager takes its time: a longer watch on modal windows.
class FormX11Test : public testing::ModalTest {
 protected:
  FormX11Test() : ModalTest(60000) {}
};

// One run through what a user does with the meter's window.
TEST_F(FormX11Test, ActivatesOnlyInPlaceOfNoneOrAnotherNonModalForm) {
  Form main;
  main.setWindowTitle(QStringLiteral("Main"));
  int mainActivations = 0;
  main.OnActivate = [&] { ++mainActivations; };
  main.Show();
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(mainActivations, 1) << "first shown";

  {
    OtherProgram other;
    ASSERT_TRUE(other.Activate());
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == nullptr; }));
    Activate(main);
    ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
    EXPECT_EQ(mainActivations, 1) << "back from another program";
  }

  main.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return main.isMinimized() && !IsActive(main); }));
  Activate(main);
  ASSERT_TRUE(WaitFor([&] { return IsActive(main) && !main.isMinimized(); }));
  EXPECT_EQ(mainActivations, 1) << "back from minimised";

  OnNextModal([](QWidget& box) { box.close(); });
  MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(mainActivations, 1) << "back from a message box";

  Form dialog;
  dialog.setWindowTitle(QStringLiteral("Dialog"));
  int dialogActivations = 0;
  dialog.OnActivate = [&] { ++dialogActivations; };
  OnNextModal([&](QWidget&) {
    EXPECT_TRUE(WaitFor([&] { return IsActive(dialog); }));
    dialog.Finish(DialogResult::Ok);
  });
  EXPECT_EQ(dialog.ShowModal(), DialogResult::Ok);
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(dialogActivations, 1) << "in place of the main form";
  EXPECT_EQ(mainActivations, 1) << "back from a modal form";

  Form other;
  other.setWindowTitle(QStringLiteral("Other form"));
  other.Show();
  ASSERT_TRUE(WaitFor([&] { return IsActive(other); }));
  Activate(main);
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(mainActivations, 2) << "in place of another non-modal form";
}

// The window manager's frame is slimmer than the classic one here, so the
// client area stays what the classic frame leaves, and the frame sits where
// move() puts it.
TEST_F(FormX11Test, ClassicFrameIsTheFloorUnderTheWindowManagersFrame) {
  Form form;
  form.SetOuterWidth(360);
  form.SetOuterHeight(268);
  form.move(100, 50);
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return !form.windowHandle()->frameMargins().isNull(); }));
  const QMargins real = form.windowHandle()->frameMargins();
  ASSERT_LE(real.top(), 26) << "a frame thicker than the classic one is not what this checks";
  ASSERT_TRUE(WaitFor([&] { return form.pos().x() == 100 && form.pos().y() == 50; }));
  EXPECT_EQ(form.size(), QSize(354, 239));
  EXPECT_EQ(form.FrameMargins(), QMargins(3, 26, 3, 3));

  const QString info = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Hex(form.winId())});
  EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left X:  %1").arg(100 + real.left())))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left Y:  %1").arg(50 + real.top())))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Width: 354"))) << info.toStdString();
}

TEST_F(FormX11Test, DrawingReachesTheScreenWithoutRunningOnPaint) {
  Form form;
  form.SetBackground(Qt::black);
  int onPaints = 0;
  form.OnPaint = [&] { ++onPaints; };
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return onPaints == 1; }));

  Canvas& canvas = form.Canvas();
  canvas.pen.color = Qt::green;
  for (int i = 0; i < 80; ++i) {
    canvas.DrawLine({20, 20 + i}, {120, 20 + i});
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(WaitFor([&] {
    const QImage shown = form.screen()->grabWindow(form.winId()).toImage();
    return shown.pixelColor(119, 99) == Qt::green && shown.pixelColor(120, 99) == Qt::black;
  }));
  // Losing the focus to another program and getting it back paints nothing.
  {
    OtherProgram other;
    ASSERT_TRUE(other.Activate());
  }
  Activate(form);
  ASSERT_TRUE(WaitFor([&] { return IsActive(form); }));
  EXPECT_EQ(onPaints, 1);
}

// The needles are drawn for the sound input's buffers, the program's own
// events, up to 80 a second: that drawing goes straight into the window,
// with no paint. The window system's copy of the window lags behind then,
// so when another window has covered the form, what shows again is what was
// drawn, not that copy.
TEST_F(FormX11Test, DrawingForTheProgramsOwnEventGoesStraightIntoTheWindowAndSurvivesBeingCovered) {
  Form form;
  int onPaints = 0;
  ASSERT_NO_FATAL_FAILURE(ShowBlack(form, onPaints));
  const testing::EventCount paints(form, {QEvent::Paint});

  FillGreenForOwnEvent(form, EdgeRect(60, 70, 90, 80));
  QImage shown = OnScreen(form);
  EXPECT_EQ(shown.pixelColor(60, 70), Qt::green) << "on screen before the event loop runs again";
  EXPECT_EQ(shown.pixelColor(89, 79), Qt::green);
  EXPECT_EQ(shown.pixelColor(90, 80), Qt::black);
  EXPECT_EQ(paints.count, 0);

  {
    OtherProgram other;
    ASSERT_TRUE(other.Cover(form));
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == nullptr; }));
  }
  ASSERT_TRUE(WaitFor([] { return Gone(QStringLiteral("^OtherProgram$")); }));
  EXPECT_TRUE(WaitFor([&] {
    shown = OnScreen(form);
    return shown.pixelColor(60, 70) == Qt::green && shown.pixelColor(89, 79) == Qt::green &&
           shown.pixelColor(90, 80) == Qt::black;
  })) << "uncovered, the window shows " << shown.pixelColor(60, 70).name().toStdString();
  EXPECT_EQ(onPaints, 1) << "the face is not drawn again for it";
}

// A child widget stays on top of the form's drawing, straight or not.
TEST_F(FormX11Test, DrawingForTheProgramsOwnEventLeavesChildWidgetsOnTop) {
  Form form;
  QWidget child(&form);
  child.setGeometry(80, 90, 40, 30);
  child.setAutoFillBackground(true);
  QPalette red = child.palette();
  red.setColor(QPalette::Window, Qt::red);
  child.setPalette(red);
  int onPaints = 0;
  ASSERT_NO_FATAL_FAILURE(ShowBlack(form, onPaints));

  FillGreenForOwnEvent(form, EdgeRect(60, 70, 150, 140));
  EXPECT_TRUE(WaitFor([&] {
    const QImage shown = OnScreen(form);
    return shown.pixelColor(60, 70) == Qt::green && shown.pixelColor(149, 139) == Qt::green &&
           shown.pixelColor(80, 90) == Qt::red && shown.pixelColor(119, 119) == Qt::red;
  }));
}

}  // namespace
}  // namespace veltrom::platform
