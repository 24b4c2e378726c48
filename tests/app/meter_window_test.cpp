// SPDX-License-Identifier: GPL-3.0-or-later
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
  meterWindow.Create();
  EXPECT_EQ(meterWindow.windowTitle(), "  PPM");
  EXPECT_EQ(meterWindow.OuterHeight(), 360);
  EXPECT_FALSE(meterWindow.isVisible());
  EXPECT_TRUE(device.IsStarted());
  EXPECT_TRUE(meterWindow.Capture().Running());
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 0);
}

TEST_F(MeterWindowTest, ShownAtTheStoredPlaceAndWidthOnce) {
  Start();
  EXPECT_EQ(meterWindow.pos().x(), 200);
  EXPECT_EQ(meterWindow.pos().y(), 200);
  EXPECT_EQ(meterWindow.OuterWidth(), 436);
  meterWindow.move(300, 310);
  settingsDialog.Finish(platform::DialogResult::None);
  QTimer::singleShot(0, &settingsDialog, [this] { settingsDialog.Finish(platform::DialogResult::Cancel); });
  settingsDialog.ShowModal();
  QApplication::processEvents();
  EXPECT_EQ(meterWindow.pos().x(), 300);  // back from the dialog: not placed again
  EXPECT_EQ(meterWindow.pos().y(), 310);
}

// Calibration " 0": divisor 50, index 654, position 130; the lamp lights
// on a follower above 27520; the headroom shows "-8 dB".
TEST_F(MeterWindowTest, BuffersMoveTheNeedlesAndLightTheLamp) {
  Start();
  Buffers(4);
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 130);
  EXPECT_EQ(meterWindow.Meter().NeedleB(), 1);
  EXPECT_EQ(dialog.headroom->text(), "-8 dB");
  EXPECT_EQ(At(386, 60), display::LampLit);
}

// A buffer that would draw the needles and the lamp just as they are draws
// nothing, and waits; once the face has been painted over them, a waiting
// buffer draws them again at once, with no new audio.
TEST_F(MeterWindowTest, AFacePaintBringsBackTheNeedlesAndLampOfASteadySignal) {
  Start();
  Buffers(4);
  const QImage steady = meterWindow.Canvas().Surface().copy();
  ASSERT_GT(meterWindow.Schedule().Held(), 0u);
  meterWindow.Repaint();
  QApplication::processEvents();
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 130);
  EXPECT_EQ(meterWindow.Canvas().Surface(), steady);
}

// A bunch is shown once it is in, all but its last buffer, which a user's
// action takes at once to show its effect.
TEST_F(MeterWindowTest, ABunchIsShownOnceInAndAnActionTakesItsLastBufferAtOnce) {
  Start();
  Buffers(4);  // full scale on A: the needle stands at 130
  device.Play(QByteArray(2400, '\0'));
  device.Deliver(3);  // silence: the needle falls a position a buffer
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 128);
  EXPECT_EQ(meterWindow.Schedule().Held(), 1u);
  dialog.calibration->setText("0");  // the same calibration, typed anew
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 127);
  EXPECT_EQ(meterWindow.Schedule().Held(), 0u);
  device.Deliver(3);
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 125);
}

TEST_F(MeterWindowTest, TheFieldIsTheLiveCalibration) {
  Start();
  dialog.calibration->setText(" -12");  // divisor 13: index 2519, position 234
  Buffers(1);
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 234);
  EXPECT_EQ(dialog.headroom->text(), "4 dB");
  dialog.calibration->setText("abc");  // no number: level 0, field red, label kept
  Buffers(2);  // the first shows once the second is in
  EXPECT_EQ(meterWindow.Meter().NeedleA(), 233);  // target 130 lies below: one position down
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
  meterWindow.Repaint();
  EXPECT_EQ(dialog.calibration->text(), " 0");
  QTimer::singleShot(0, &settingsDialog, [this] {
    dialog.calibration->setText("-2");
    meterWindow.Repaint();
    EXPECT_EQ(dialog.calibration->text(), "-2");
    settingsDialog.Finish(platform::DialogResult::Cancel);
  });
  settingsDialog.ShowModal();
}

TEST_F(MeterWindowTest, CloseMetersWhatTheInputHasThenTheWindowCloses) {
  Start();
  Buffers(2);
  device.Record(3);
  EXPECT_TRUE(meterWindow.close());
  EXPECT_EQ(meterWindow.Counts().metered, 5u);
  EXPECT_FALSE(meterWindow.isVisible());
  EXPECT_FALSE(meterWindow.Capture().Running());
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(MeterWindowTest, AFailedOpenHaltsWithItsTextBeforeTheWindowShows) {
  device.FailNext(ScriptedSoundInput::Operation::Open, platform::SoundInput::Result::AlreadyOpen);
  try {
    meterWindow.Create();
    FAIL() << "the open should have halted";
  } catch (const Halted& halt) {
    EXPECT_EQ(halt.text, capture::texts::InUse);
  }
  EXPECT_FALSE(meterWindow.isVisible());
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
  meterWindow.OnMouseDown = [&](Qt::MouseButton, QPoint) { ++pressesOnTheWindow; };
  for (QLabel* control : {strip.ab, strip.sideBoost, strip.ms, strip.modeSwitch}) {
    EXPECT_LE(control->geometry().bottom(), meterWindow.height() - 1) << control->text().toStdString();
    QTest::mouseClick(control, Qt::LeftButton);
    QTest::mouseClick(control, Qt::RightButton);
  }
  EXPECT_EQ(pressesOnTheWindow, 0);
  for (QLabel* stored : strip.pictures)
    EXPECT_GE(stored->x(), meterWindow.width());
  QTest::mouseClick(&meterWindow, Qt::LeftButton, {}, QPoint(100, 150));
  EXPECT_EQ(pressesOnTheWindow, 1);
  EXPECT_EQ(strip.ms->text(), "M/S");
  EXPECT_EQ(strip.sideBoost->text(), "S +20dB");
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
