// The main window over the scripted sound input, offscreen: creation,
// placement, the live meter, the calibration field, and the close.
#include "app/meter_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "display/colours.h"
#include "scripted_sound_input.h"
#include "dialog_controls.h"
#include "running_meter.h"

namespace veltrom::app {
namespace {

using platform::testing::ScriptedSoundInput;

using testing::Halted;
using MeterWindowTest = testing::RunningMeter;

TEST_F(MeterWindowTest, CreationLoadsSettingsAndStartsCaptureBeforeShowing) {
  Form1.Create();
  EXPECT_EQ(Form1.Caption(), "  PPM");
  EXPECT_EQ(Form1.Height(), 360);
  EXPECT_FALSE(Form1.isVisible());
  EXPECT_TRUE(device.IsStarted());
  EXPECT_EQ(Form1.Capture().BuffersOutstanding(), 3);
  EXPECT_EQ(Form1.Meter().NeedleA(), 0);
}

TEST_F(MeterWindowTest, ShownAtTheStoredPlaceAndWidthOnce) {
  Start();
  EXPECT_EQ(Form1.Left(), 200);
  EXPECT_EQ(Form1.Top(), 200);
  EXPECT_EQ(Form1.Width(), 436);
  Form1.move(300, 310);
  Form2.SetModalResult(platform::mrNone);
  QTimer::singleShot(0, &Form2, [this] { Form2.SetModalResult(platform::mrCancel); });
  Form2.ShowModal();
  QApplication::processEvents();
  EXPECT_EQ(Form1.Left(), 300);  // back from the dialog: not placed again
  EXPECT_EQ(Form1.Top(), 310);
}

// Calibration " 0": divisor 50, index 654, position 130; the lamp lights
// on a follower above 27520; the headroom shows "-8 dB".
TEST_F(MeterWindowTest, BuffersMoveTheNeedlesAndLightTheLamp) {
  Start();
  Buffers(4);
  EXPECT_EQ(Form1.Meter().NeedleA(), 130);
  EXPECT_EQ(Form1.Meter().NeedleB(), 1);
  EXPECT_EQ(dialog.headroom->text(), "-8 dB");
  EXPECT_EQ(At(386, 60), display::LampLit);
  EXPECT_EQ(Form1.Capture().BuffersOutstanding(), 3);
}

// A buffer that would draw the needles and the lamp just as they are draws
// nothing; once the face has been painted over them, the same buffer must
// draw them again.
TEST_F(MeterWindowTest, AFacePaintBringsBackTheNeedlesAndLampOfASteadySignal) {
  Start();
  Buffers(4);
  const QImage steady = Form1.Canvas().Surface().copy();
  Form1.Repaint();
  QApplication::processEvents();
  ASSERT_NE(Form1.Canvas().Surface(), steady) << "the face paint should cover the needles";
  Buffers(1);
  EXPECT_EQ(Form1.Meter().NeedleA(), 130);
  EXPECT_EQ(Form1.Canvas().Surface(), steady);
}

TEST_F(MeterWindowTest, TheFieldIsTheLiveCalibration) {
  Start();
  dialog.calibration->setText(" -12");  // divisor 13: index 2519, position 234
  Buffers(1);
  EXPECT_EQ(Form1.Meter().NeedleA(), 234);
  EXPECT_EQ(dialog.headroom->text(), "4 dB");
  dialog.calibration->setText("abc");  // no number: level 0, field red, label kept
  Buffers(1);
  EXPECT_EQ(Form1.Meter().NeedleA(), 233);  // target 130 lies below: one position down
  EXPECT_EQ(dialog.headroom->text(), "4 dB");
  EXPECT_EQ(dialog.calibration->palette().color(QPalette::Base), QColor(255, 0, 0));
  dialog.calibration->setText("-12");
  Buffers(1);
  EXPECT_NE(dialog.calibration->palette().color(QPalette::Base), QColor(255, 0, 0));
}

// A paint puts the stored calibration back into the field, but not while
// the dialog is open and the user may be typing there.
TEST_F(MeterWindowTest, PaintWritesTheStoredCalibrationOnlyWhileTheDialogIsHidden) {
  Start();
  dialog.calibration->setText("-20");
  Form1.Repaint();
  EXPECT_EQ(dialog.calibration->text(), " 0");
  QTimer::singleShot(0, &Form2, [this] {
    dialog.calibration->setText("-2");
    Form1.Repaint();
    EXPECT_EQ(dialog.calibration->text(), "-2");
    Form2.SetModalResult(platform::mrCancel);
  });
  Form2.ShowModal();
}

TEST_F(MeterWindowTest, CloseDrainsTheBuffersThenTheWindowCloses) {
  Start();
  Buffers(2);
  EXPECT_FALSE(Form1.close());
  EXPECT_TRUE(Form1.isVisible());
  QApplication::processEvents();
  EXPECT_FALSE(Form1.isVisible());
  EXPECT_EQ(Form1.Capture().Input(), nullptr);
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(MeterWindowTest, AFailedOpenHaltsWithItsTextBeforeTheWindowShows) {
  device.FailNext(ScriptedSoundInput::Operation::Open, platform::SoundInput::Result::AlreadyOpen);
  try {
    Form1.Create();
    FAIL() << "the open should have halted";
  } catch (const Halted& halt) {
    EXPECT_EQ(halt.text, capture::texts::InUse);
  }
  EXPECT_FALSE(Form1.isVisible());
}

}  // namespace
}  // namespace veltrom::app

namespace veltrom::app {
namespace {

// The strip shows at 360 and its controls take their own presses; the stored
// switch pictures lie beyond the client area at any height.
TEST_F(MeterWindowTest, ModeStripInViewAndTakingItsOwnPresses) {
  Start();
  int pressesOnTheWindow = 0;
  Form1.OnMouseDown = [&](Qt::MouseButton, int, int) { ++pressesOnTheWindow; };
  for (QLabel* control : {Form1.StaticText1, Form1.StaticText2, Form1.StaticText3, Form1.Image1}) {
    EXPECT_LE(control->geometry().bottom(), Form1.ClientHeight() - 1) << control->text().toStdString();
    QTest::mouseClick(control, Qt::LeftButton);
    QTest::mouseClick(control, Qt::RightButton);
  }
  EXPECT_EQ(pressesOnTheWindow, 0);
  for (QLabel* stored : {Form1.Image2, Form1.Image3, Form1.Image4})
    EXPECT_GE(stored->x(), Form1.ClientWidth());
  QTest::mouseClick(&Form1, Qt::LeftButton, {}, QPoint(100, 150));
  EXPECT_EQ(pressesOnTheWindow, 1);
  EXPECT_EQ(Form1.StaticText3->text(), "M/S");
  EXPECT_EQ(Form1.StaticText2->text(), "S +20dB");
}

// The failure box, then the end of the program with exit status 1: a failure
// must not look like success to whatever started the meter. Run in a child
// process; the box is answered from a timer and says what it showed.
TEST(ReportAndHaltDeathTest, ShowsTheTextThenEndsWithExitStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QTimer::singleShot(50, [] {
          QWidget* box = QApplication::activeModalWidget();
          if (box == nullptr) std::_Exit(3);
          std::fprintf(stderr, "box [%s] [%s]\n", qPrintable(box->windowTitle()),
                       qPrintable(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))
                                      ->text()));
          box->close();
        });
        capture::ReportAndHalt(capture::texts::StartFailed);
      },
      ::testing::ExitedWithCode(1), "box \\[ Peak Programme Meter Error\\] \\[Start error\\]");
}

}  // namespace
}  // namespace veltrom::app
