// Forms on a real X server with a window manager (run by
// scripts/private-desktop): activation as another program takes the focus
// and gives it back, minimising, the frame, and painting.
#include "x11_support.h"
#include "event_loop_support.h"
#include "platform/form.h"

#include "platform/message_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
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

  bool Activate() const {
    return !id_.isEmpty() &&
           Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                            id_.section(QLatin1Char('\n'), 0, 0)})
               .isEmpty();
  }

 private:
  QProcess process_;
  QString id_;
};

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

}  // namespace
}  // namespace veltrom::platform
