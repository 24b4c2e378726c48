// SPDX-License-Identifier: GPL-3.0-or-later
// The settings as the running meter uses them: the dialog opened by a right
// press with the meter live behind it, OK and cancel, the mode switch, the
// lamp reset, and the position kept at close, by the close box or an end
// from outside.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <string>

#include "app/meter_window.h"
#include "display/colours.h"
#include "event_loop_support.h"
#include "dialog_controls.h"
#include "running_meter.h"

namespace veltrom::app {
namespace {

using platform::testing::OnNextModal;
using platform::testing::WaitFor;

QString FileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class SettingsInUse : public testing::RunningMeter {
 protected:
  // A right press on the face opens the dialog; `inside` runs while it is open.
  void RightPress(std::function<void()> inside) {
    OnNextModal([inside = std::move(inside)](QWidget&) { inside(); });
    QTest::mousePress(&meterWindow, Qt::RightButton, {}, QPoint(100, 150));
    QTest::mouseRelease(&meterWindow, Qt::RightButton, {}, QPoint(100, 150));
  }
};

// Typing in the open dialog moves the meter at once; OK keeps the text and
// writes all five values, in their order.
TEST_F(SettingsInUse, LiveCalibrationWhileOpenAndOkWritesTheFiveValues) {
  Start();
  Buffers(2);
  ASSERT_EQ(meterWindow.Meter().NeedleA(), 130);  // " 0"
  bool shown = false;
  RightPress([&] {
    shown = true;
    EXPECT_EQ(dialog.calibration->text(), " 0");
    EXPECT_TRUE(dialog.strip->isChecked());
    EXPECT_FALSE(dialog.onTop->isChecked());
    EXPECT_TRUE(dialog.minusSix->isChecked());
    EXPECT_EQ(dialog.version->text(), "Veltrom Version 1.2");
    dialog.calibration->setText(" -12");
    Buffers(1);
    EXPECT_EQ(meterWindow.Meter().NeedleA(), 234);
    EXPECT_EQ(dialog.headroom->text(), "4 dB");
    dialog.calibration->setText("x");
    Buffers(1);
    EXPECT_EQ(dialog.calibration->palette().color(QPalette::Base), QColor(255, 0, 0));
    dialog.calibration->setText(" -12");
    dialog.onTop->setChecked(true);
    dialog.minusThree->setChecked(true);
    dialog.ok->click();
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(meterWindow.Settings().cal, " -12");
  EXPECT_TRUE(meterWindow.Settings().onTop);
  EXPECT_FALSE(meterWindow.Settings().msix);
  EXPECT_EQ(FileText(path),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
            "\"cal\"=\" -12\"\n\"amber\"=dword:00000001\n\"ShowMS\"=dword:00000001\n"
            "\"ontop\"=dword:00000001\n\"Msix\"=dword:00000000\n\n");
}

// Closing by the title bar is cancel: the calibration, on-top and matrix
// choices are dropped, but the strip follows its box all the same.
TEST_F(SettingsInUse, CancelDropsTheChoicesButTheStripFollowsItsBox) {
  Start();
  RightPress([&] {
    dialog.calibration->setText("-20");
    dialog.onTop->setChecked(true);
    dialog.minusThree->setChecked(true);
    dialog.strip->setChecked(false);
    settingsDialog.close();
  });
  EXPECT_EQ(dialog.calibration->text(), " 0");
  EXPECT_EQ(meterWindow.Settings().cal, " 0");
  EXPECT_FALSE(meterWindow.Settings().onTop);
  EXPECT_TRUE(meterWindow.Settings().msix);
  EXPECT_FALSE(meterWindow.Settings().showStrip);
  EXPECT_EQ(meterWindow.OuterHeight(), 268);
  EXPECT_FALSE(QFile::exists(path));  // nothing written
}

TEST_F(SettingsInUse, LeftAndMiddlePressesDoNotOpenTheDialog) {
  Start();
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
    QTest::mouseClick(&meterWindow, button, {}, QPoint(100, 150));
    EXPECT_FALSE(settingsDialog.isVisible());
  }
}

struct SwitchCase {
  int x;
  SwitchPosition position;
  bool midSide, sideBoost;
};

// Zones 0-20, 21-42, 43-64 of the switch as shown; every button moves it.
TEST_F(SettingsInUse, SwitchPositionsAndNeedleColours) {
  Start();
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    using enum SwitchPosition;
    for (const SwitchCase c : {SwitchCase{43, SideBoost, true, true}, {21, MS, true, false},
                               {20, AB, false, false}, {64, SideBoost, true, true},
                               {42, MS, true, false}, {0, AB, false, false}}) {
      QTest::mousePress(strip.modeSwitch, button, {}, QPoint(c.x, 18));
      QTest::mouseRelease(strip.modeSwitch, button, {}, QPoint(c.x, 18));
      EXPECT_EQ(meterWindow.Switch(), c.position) << c.x;
      EXPECT_EQ(meterWindow.Mode().midSide, c.midSide) << c.x;
      EXPECT_EQ(meterWindow.Mode().sideBoost, c.sideBoost) << c.x;
      EXPECT_FALSE(settingsDialog.isVisible());
    }
  }
  QTest::mouseClick(strip.modeSwitch, Qt::LeftButton, {}, QPoint(30, 18));  // M/S
  Buffers(1);
  // A full-scale square on A alone: M and S both at 16364 under -6 dB.
  const display::DialPoint tip = display::PointOnDial(
      display::DialCentre, 170, measure::ScaleAngle(meterWindow.Meter().NeedleA()));
  EXPECT_EQ(At(tip.x, tip.y), display::White);
}

// A click on the face puts the lamp out, one on a label does not; during a
// lasting overload the next buffer lights it again.
TEST_F(SettingsInUse, LampResetByAClickOnTheFaceOnly) {
  Start();
  Buffers(2);
  ASSERT_EQ(At(386, 60), display::LampLit);
  for (QLabel* label : {strip.ab, strip.sideBoost, strip.ms})
    QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(At(386, 60), display::LampLit);
  QTest::mouseClick(&meterWindow, Qt::LeftButton, {}, QPoint(100, 150));
  EXPECT_EQ(At(386, 60), display::LampDark);
  Buffers(1);
  EXPECT_EQ(At(386, 60), display::LampLit);
}

TEST_F(SettingsInUse, CloseKeepsThePositionForTheNextRun) {
  Start();
  meterWindow.move(-40, 123);
  meterWindow.close();
  QApplication::processEvents();
  ASSERT_FALSE(meterWindow.isVisible());
  EXPECT_TRUE(FileText(path).contains("\"left\"=dword:ffffffd8\n\"top\"=dword:0000007b\n"));
}

// Ended from outside with the dialog open: the dialog goes as cancelled,
// then the window closes after its drain and keeps its position.
TEST_F(SettingsInUse, AnEndFromOutsideCancelsTheDialogAndKeepsThePosition) {
  Start();
  meterWindow.move(77, 88);
  RightPress([&] {
    dialog.calibration->setText("-20");
    meterWindow.CloseAtSessionEnd();
  });
  ASSERT_TRUE(WaitFor([&] { return meterWindow.Closed(); })) << "the window never closed";
  EXPECT_FALSE(meterWindow.isVisible());
  EXPECT_FALSE(settingsDialog.isVisible());
  EXPECT_EQ(meterWindow.Settings().cal, " 0");
  EXPECT_EQ(FileText(path),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
            "\"left\"=dword:0000004d\n\"top\"=dword:00000058\n\n");
  EXPECT_EQ(meterWindow.ExitStatus(), 0);
}

// Ended from outside, with a position that cannot be kept: no box, which no
// one would answer, but a line on stderr and exit status 1.
TEST_F(SettingsInUse, AnEndFromOutsideTellsAPositionItCannotKeepOnStderr) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a settings file\n");
  }
  Start();
  // A box would hold the close in its own loop: answered here, and counted.
  int boxes = 0;
  QTimer boxWatch;
  QObject::connect(&boxWatch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++boxes;
      box->button(QMessageBox::Ok)->click();
    }
  });
  boxWatch.start(5);
  ::testing::internal::CaptureStderr();
  meterWindow.CloseAtSessionEnd();
  const bool closed = WaitFor([&] { return meterWindow.Closed(); });
  const std::string told = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed) << "the window never closed";
  EXPECT_EQ(boxes, 0);
  EXPECT_NE(told.find("veltrom: Failed to set data for 'left'\n"), std::string::npos) << told;
  EXPECT_EQ(meterWindow.ExitStatus(), 1);
}

// A file that cannot be read is never replaced: the run uses the values of a
// key that cannot be opened, OK reports the failed write, and the close still
// closes after reporting the position it could not keep.
TEST_F(SettingsInUse, AnUnreadableFileSurvivesAndTheWindowStillCloses) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a settings file\n\x01\x02");
  }
  const QString before = FileText(path);
  Start();
  EXPECT_TRUE(meterWindow.Settings().onTop);
  EXPECT_FALSE(meterWindow.Settings().showStrip);
  EXPECT_EQ(meterWindow.OuterHeight(), 268);
  std::vector<QString> boxes;
  const auto answerBox = [&] {
    OnNextModal([&](QWidget& window) {
      if (auto* box = qobject_cast<QMessageBox*>(&window)) {
        boxes.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
  };
  RightPress([&] {
    answerBox();
    dialog.ok->click();
  });
  QApplication::processEvents();
  answerBox();
  meterWindow.close();
  QApplication::processEvents();
  EXPECT_FALSE(meterWindow.isVisible());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Failed to set data for 'cal'");
  EXPECT_EQ(boxes[1], "Failed to set data for 'left'");
  EXPECT_EQ(FileText(path), before);
}

}  // namespace
}  // namespace veltrom::app

namespace veltrom::app {
namespace {

// Escape does nothing and Enter presses OK only while OK has the focus.
TEST_F(SettingsInUse, EscapeDoesNothingAndEnterNeedsTheFocusOnOk) {
  Start();
  bool stillOpen = false;
  RightPress([&] {
    dialog.calibration->setFocus();
    QTest::keyClick(dialog.calibration, Qt::Key_Escape);
    QTest::keyClick(dialog.calibration, Qt::Key_Return);
    stillOpen = settingsDialog.isVisible();
    dialog.calibration->setText("-8");
    dialog.ok->setFocus();
    QTest::keyClick(dialog.ok, Qt::Key_Return);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(settingsDialog.isVisible());
  EXPECT_EQ(meterWindow.Settings().cal, "-8");  // closed by OK
}

// Tab goes from the field to the on-top box, then to the chosen matrix option
// (not the first one), the strip's box and OK.
TEST_F(SettingsInUse, TabReachesTheChosenMatrixOption) {
  Start();
  for (const bool msix : {true, false}) {
    QWidget* second = nullptr;
    QWidget* third = nullptr;
    RightPress([&] {
      const auto closeAfter = qScopeGuard([&] { settingsDialog.close(); });
      // The dialog is modal as soon as it shows, but takes the keyboard focus
      // only when the window system activates it, and a loaded machine can
      // get to that after the dialog's first round of events.
      ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &settingsDialog; }))
          << "the dialog never became active";
      (msix ? dialog.minusSix : dialog.minusThree)->setChecked(true);
      dialog.calibration->setFocus();
      ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == dialog.calibration; }))
          << "the calibration field never took the focus";
      // Where Tab moved the focus to; null when it stayed.
      const auto tab = [] {
        QWidget* const from = QApplication::focusWidget();
        QTest::keyClick(from, Qt::Key_Tab);
        return WaitFor([from] { return QApplication::focusWidget() != from; })
                   ? QApplication::focusWidget()
                   : nullptr;
      };
      tab();
      second = tab();
      third = tab();
    });
    EXPECT_EQ(second, msix ? dialog.minusSix : dialog.minusThree) << "msix " << msix;
    EXPECT_EQ(third, dialog.strip) << "msix " << msix;
  }
}

// The headroom label grows with its text, so a long one is not cut off; and
// the dialog opens centred on the screen.
TEST_F(SettingsInUse, HeadroomShowsWholeAndTheDialogOpensCentred) {
  Start();
  QRect frame;
  QString headroom;
  int shown = 0, needed = 0;
  RightPress([&] {
    frame = settingsDialog.frameGeometry();
    dialog.calibration->setText("-123.456789");
    headroom = dialog.headroom->text();
    shown = dialog.headroom->width();
    needed = dialog.headroom->fontMetrics().horizontalAdvance(headroom);
    settingsDialog.close();
  });
  EXPECT_EQ(headroom, "115.456789 dB");
  EXPECT_GE(shown, needed);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NEAR(frame.x() + settingsDialog.OuterWidth() / 2, screen.center().x(), 1);
  EXPECT_NEAR(frame.y() + settingsDialog.OuterHeight() / 2, screen.center().y(), 1);
}

// Every press of the switch repaints the face, which wipes the needles until
// the next buffer; the mode holds while the strip is hidden.
TEST_F(SettingsInUse, SwitchRepaintsAndTheModeOutlastsAHiddenStrip) {
  Start();
  Buffers(1);
  const display::DialPoint tip =
      display::PointOnDial(display::DialCentre, 150, measure::ScaleAngle(meterWindow.Meter().NeedleA()));
  ASSERT_EQ(At(tip.x, tip.y), display::NeedleRed);
  QTest::mouseClick(strip.modeSwitch, Qt::LeftButton, {}, QPoint(50, 18));
  EXPECT_EQ(At(tip.x, tip.y), display::Black);
  RightPress([&] {
    dialog.strip->setChecked(false);
    settingsDialog.close();
  });
  EXPECT_EQ(meterWindow.OuterHeight(), 268);
  EXPECT_TRUE(meterWindow.Mode().midSide);
  EXPECT_TRUE(meterWindow.Mode().sideBoost);
}

// A stored calibration that is not text stops the creation there: the error
// box names it, capture never starts, and the window may still be closed.
TEST_F(SettingsInUse, ACalibrationOfAnotherTypeStopsCreationBeforeCapture) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brakmoor\\Veltrom]\n"
               "\"cal\"=dword:00000001\n\n");
  }
  QString shown;
  OnNextModal([&](QWidget& window) {
    if (auto* box = qobject_cast<QMessageBox*>(&window)) {
      shown = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  meterWindow.Create();
  EXPECT_EQ(shown, "Invalid data type for 'cal'");
  EXPECT_FALSE(device.IsOpen());
  // What loading had set before it stopped stays: on top, amber, -6 dB.
  EXPECT_TRUE(meterWindow.Settings().onTop);
  EXPECT_TRUE(meterWindow.Settings().amber);
  EXPECT_TRUE(meterWindow.Settings().msix);
  meterWindow.Show();
  QApplication::processEvents();
  EXPECT_TRUE(meterWindow.close());
}

}  // namespace
}  // namespace veltrom::app
