// SPDX-License-Identifier: GPL-3.0-or-later
// The meter draws only what changed, over a face it keeps; its pixels must
// be those that drawing everything anew would give, after any sequence of
// events. A random sequence of buffers, lamp resets, paints, dialog OKs and
// switch presses runs through the real window; after each step its surface
// is compared, pixel for pixel, with a reference drawn from scratch: the
// face, then the needles stroked as plain lines and the lamp, where a meter
// of the test's own says they stand. That meter takes the buffers the window
// has taken (a buffer that changes nothing waits in the window's schedule
// until a later one or a user's action takes it), with the settings of then.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <random>
#include <string>
#include <vector>

#include "display/colours.h"
#include "display/meter_face.h"
#include "display/needles.h"
#include "event_loop_support.h"
#include "measure/meter.h"
#include "running_meter.h"

namespace veltrom::app {
namespace {

using platform::testing::OnNextModal;

// A square wave at these magnitudes on A and B for a whole buffer.
QByteArray Square(int a, int b) {
  QByteArray pcm;
  for (int frame = 0; frame < 600; ++frame) {
    const int sign = frame % 2 ? -1 : 1;
    for (const int sample : {sign * a, sign * b}) {
      const auto word = static_cast<quint16>(static_cast<qint16>(sample));
      pcm.append(static_cast<char>(word & 0xff));
      pcm.append(static_cast<char>(word >> 8));
    }
  }
  return pcm;
}

class DrawingDifferential : public testing::RunningMeter {
 protected:
  // What the screen should show, kept apart from the window.
  struct Reference {
    measure::Meter meter;
    std::vector<QByteArray> delivered;
    std::size_t taken = 0;
    bool needlesShown = false;
    std::optional<bool> lampLit;  // none after a paint, until the lamp is drawn
  };

  void CatchUp() {
    const std::size_t windowTook = reference.delivered.size() - meterWindow.Schedule().Held();
    for (; reference.taken < windowTook; ++reference.taken) {
      const QByteArray& pcm = reference.delivered[reference.taken];
      const measure::LampCommand lamp = reference.meter.MeterBuffer(
          {reinterpret_cast<const std::uint8_t*>(pcm.constData()), 2400});
      if (lamp != measure::LampCommand::None) reference.lampLit = lamp == measure::LampCommand::On;
      reference.needlesShown = true;
    }
  }

  void Paint() {
    reference.meter.BuildScaleTable();
    reference.needlesShown = false;
    reference.lampLit.reset();
  }

  QImage Expected() {
    const QImage& actual = meterWindow.Canvas().Surface();
    platform::Canvas canvas(actual.size(), display::Black);
    display::DrawFace(canvas, {meterWindow.OuterWidth(), meterWindow.OuterHeight()});
    canvas.KeepFace();
    if (reference.needlesShown) {
      // Stroked as plain lines, B first, behind the bezel's bottom band.
      canvas.SetClipRect(platform::EdgeRect(0, 0, 360, 214));
      canvas.pen = {reference.meter.MidSide() ? display::NeedleYellow : display::NeedleGreen, 4,
                    Qt::SolidLine};
      Line(canvas, display::SidePivot, reference.meter.NeedleB());
      canvas.pen.color = reference.meter.MidSide() ? display::White : display::NeedleRed;
      Line(canvas, display::DialCentre, reference.meter.NeedleA());
      canvas.ClearClip();
    }
    if (reference.lampLit) display::DrawOverloadLamp(canvas, meterWindow.OuterWidth(), *reference.lampLit);
    return canvas.Surface();
  }

  static void Line(platform::Canvas& canvas, display::DialPoint pivot, int position) {
    const display::DialPoint tip =
        display::PointOnDial(pivot, display::NeedleLength, measure::ScaleAngle(position));
    canvas.DrawLine({pivot.x, pivot.y}, {tip.x, tip.y});
  }

  Reference reference;
};

TEST_F(DrawingDifferential, EveryStepShowsWhatDrawingEverythingWouldShow) {
  Start();
  Paint();  // the first show painted the face
  std::mt19937 random(20261216);
  const int levels[] = {0, 40, 900, 5000, 16000, 27000, 27600, 32767};
  std::uniform_int_distribution<int> level(0, 7);
  std::uniform_int_distribution<int> event(0, 19);
  const char* const calibrations[] = {" 0", "-12", "-20", "x", "6"};
  measure::MeterMode mode;
  bool msix = true;
  std::string history;
  for (int step = 0; step < 400; ++step) {
    const int kind = event(random);
    if (kind < 14) {  // a buffer, most often
      const int a = levels[level(random)], b = levels[level(random)];
      device.Play(Square(a, b));
      device.Deliver(1);
      reference.delivered.push_back(Square(a, b));
      QApplication::processEvents();
      history += "b";
    } else if (kind == 14) {  // the lamp reset
      QTest::mouseClick(&meterWindow, Qt::LeftButton, {}, QPoint(100, 150));
      reference.lampLit = false;
      history += "r";
    } else if (kind == 15) {  // the window system asks for the face
      meterWindow.Repaint();
      QApplication::processEvents();
      Paint();
      history += "p";
    } else if (kind == 16 || kind == 17) {  // OK in the settings dialog
      const char* cal = calibrations[random() % 5];
      msix = random() % 2 == 0;
      OnNextModal([&](QWidget&) {
        dialog.calibration->setText(QString::fromLatin1(cal));
        // The needles follow the field as it is typed: a buffer held from
        // before the dialog is taken now, with the matrix OK has not changed.
        reference.meter.SetCalDivisor(measure::ReadCalibration(cal, '.').calDivisor);
        CatchUp();
        (msix ? dialog.minusSix : dialog.minusThree)->setChecked(true);
        dialog.ok->click();
      });
      QTest::mouseClick(&meterWindow, Qt::RightButton, {}, QPoint(100, 150));
      QApplication::processEvents();
      reference.meter.SetCalDivisor(measure::ReadCalibration(cal, '.').calDivisor);
      reference.meter.SetMode(mode, msix);
      history += "o";
    } else {  // the mode switch: A/B, M/S or S + 20 dB, and a repaint
      const int zone = static_cast<int>(random() % 3);
      QTest::mouseClick(strip.modeSwitch, Qt::LeftButton, {}, QPoint(10 + 21 * zone, 18));
      QApplication::processEvents();
      mode = {zone > 0, zone == 2};
      reference.meter.SetMode(mode, msix);
      Paint();
      history += "s";
    }
    CatchUp();
    ASSERT_EQ(meterWindow.Canvas().Surface(), Expected()) << "after step " << step << ": " << history;
  }
}

}  // namespace
}  // namespace veltrom::app
