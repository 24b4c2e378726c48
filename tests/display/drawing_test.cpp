// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel probes of the face, the needles and the lamp on a canvas the size of
// the main window's client area.
#include <gtest/gtest.h>

#include <QImage>

#include "display/colours.h"
#include "display/dial.h"
#include "display/meter_face.h"
#include "display/needles.h"
#include "measure/scale_law.h"

namespace veltrom::display {
namespace {

using measure::ScaleAngle;

constexpr WindowSize Outer{436, 360};
constexpr QSize Client{430, 331};  // the outer size less the classic frame margins

QColor At(const platform::Canvas& canvas, int x, int y) { return canvas.Surface().pixelColor(x, y); }
QColor At(const platform::Canvas& canvas, DialPoint p) { return At(canvas, p.x, p.y); }

// Whether `colour` is at `p` or one of its eight neighbours: a slanted line
// two pixels wide may fall either side of the exact point.
bool Near(const platform::Canvas& canvas, DialPoint p, QColor colour) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (At(canvas, p.x + dx, p.y + dy) == colour) return true;
  return false;
}

// The point `fraction` of the way from `from` to `to`.
DialPoint Along(DialPoint from, DialPoint to, double fraction) {
  return {static_cast<int>(from.x + fraction * (to.x - from.x) + 0.5),
          static_cast<int>(from.y + fraction * (to.y - from.y) + 0.5)};
}

class Face : public ::testing::Test {
 protected:
  // As the form paints: the face drawn, then kept to be put back under the
  // needles.
  Face() {
    DrawFace(canvas, Outer);
    canvas.KeepFace();
    tips.Rest();
  }
  platform::Canvas canvas{Client, QColor(90, 90, 90)};
  NeedleTips tips;
};

TEST_F(Face, GroundBezelBandsAndTicks) {
  EXPECT_EQ(At(canvas, 200, 150), Black);
  EXPECT_EQ(At(canvas, 218, 13), BezelTop);
  EXPECT_EQ(At(canvas, 10, 120), BezelSide);
  EXPECT_EQ(At(canvas, Outer.W - 10, 120), BezelSide);
  EXPECT_EQ(At(canvas, 218, 228), BezelBottom);
  EXPECT_EQ(At(canvas, 200, 300), Black);  // the ground covers the whole client area
  for (const int position : measure::ScaleMarks) {
    const double angle = ScaleAngle(position);
    EXPECT_TRUE(Near(canvas, PointOnDial(DialCentre, 190, angle), White)) << "tick " << position;
    EXPECT_FALSE(Near(canvas, PointOnDial(DialCentre, 165, angle), White))
        << "inside tick " << position;
  }
}

// Each numeral's text starts at its corner: white glyph pixels to the right
// of it, nothing white in the strip just left of it.
TEST_F(Face, NumeralsStartAtTheirCorners) {
  for (int n = 1; n <= 7; ++n) {
    const DialPoint corner =
        PointOnDial(DialCentre, NumeralRadius, ScaleAngle(measure::NumeralPositions[n - 1]));
    int whiteInside = 0, whiteLeft = 0;
    for (int y = corner.y; y < corner.y + 20; ++y) {
      for (int x = corner.x; x < corner.x + 14; ++x) whiteInside += At(canvas, x, y) == White;
      for (int x = corner.x - 6; x < corner.x; ++x) whiteLeft += At(canvas, x, y) == White;
    }
    EXPECT_GT(whiteInside, 10) << "numeral " << n;
    EXPECT_EQ(whiteLeft, 0) << "numeral " << n;
  }
}

// Whatever the pen, brush and font were left as by earlier drawing, each
// part of the face comes out the same: drawn on a canvas left in odd states,
// it matches the face drawn on a fresh one; and the legend drawn again over
// the face (as after OK in the settings dialog) changes no pixel.
TEST_F(Face, ComesOutTheSameWhateverWasDrawnBefore) {
  struct Leftover {
    const char* what;
    void (*leave)(platform::Canvas&);
  };
  const Leftover leftovers[] = {
      {"a lit lamp", [](platform::Canvas& c) { DrawOverloadLamp(c, Outer.W, true); }},
      {"a dark lamp", [](platform::Canvas& c) { DrawOverloadLamp(c, Outer.W, false); }},
      {"a needle's pen",
       [](platform::Canvas& c) {
         c.pen = {NeedleYellow, 4, Qt::SolidLine};
         c.brush.color = Black;
       }},
      {"a wide dashed pen, a bold italic font", [](platform::Canvas& c) {
         c.pen = {QColor(1, 2, 3), 9, Qt::DashLine};
         c.brush.color = QColor(200, 100, 50);
         c.font.bold = c.font.italic = true;
         c.font.color = QColor(10, 20, 30);
       }},
  };
  for (const Leftover& leftover : leftovers) {
    platform::Canvas odd{Client, QColor(90, 90, 90)};
    leftover.leave(odd);
    DrawFace(odd, Outer);
    EXPECT_EQ(odd.Surface(), canvas.Surface()) << "face after " << leftover.what;
    leftover.leave(odd);
    const QImage before = odd.Surface().copy();
    DrawLegend(odd, Outer.W);
    EXPECT_EQ(odd.Surface(), before) << "legend after " << leftover.what;
  }
}

struct NeedleCase {
  bool midSide;
  QColor a, b;
};

TEST_F(Face, NeedlesInTheColoursOfTheMode) {
  for (const NeedleCase c : {NeedleCase{false, NeedleRed, NeedleGreen},
                             NeedleCase{true, White, NeedleYellow}}) {
    DrawNeedles(canvas, tips, ScaleAngle(56), ScaleAngle(204), c.midSide);
    EXPECT_EQ(tips.tipA, (DialPoint{137, 103}));
    EXPECT_EQ(tips.tipB, (DialPoint{306, 105}));
    EXPECT_EQ(At(canvas, Along(DialCentre, tips.tipA, 0.9)), c.a) << "midSide " << c.midSide;
    EXPECT_EQ(At(canvas, Along(SidePivot, tips.tipB, 0.9)), c.b) << "midSide " << c.midSide;
  }
}

TEST_F(Face, ANeedleLiesOnTopOfB) {
  DrawNeedles(canvas, tips, ScaleAngle(130), ScaleAngle(130), false);
  // Both needles run nearly together; where they share pixels A shows.
  EXPECT_EQ(At(canvas, Along(DialCentre, tips.tipA, 0.5)), NeedleRed);
}

// Moving the needles puts back the ground and the tick they covered.
TEST_F(Face, EraseRestoresGroundAndTicks) {
  DrawNeedles(canvas, tips, ScaleAngle(56), ScaleAngle(56), false);
  const DialPoint onTickUnderNeedle = PointOnDial(DialCentre, 180, ScaleAngle(56));
  ASSERT_EQ(At(canvas, onTickUnderNeedle), NeedleRed);
  const DialPoint alongOldNeedle = Along(DialCentre, tips.tipA, 0.6);
  DrawNeedles(canvas, tips, ScaleAngle(200), ScaleAngle(210), false);
  EXPECT_EQ(At(canvas, onTickUnderNeedle), White);
  EXPECT_EQ(At(canvas, alongOldNeedle), Black);
}

// The needle clip: nothing at y >= 214 (the bezel's bottom band) or x >= 360.
TEST_F(Face, NeedleUpdatesStayInsideTheClip) {
  const QImage before = canvas.Surface().copy();
  for (const int position : {1, 60, 128, 200, 255})
    DrawNeedles(canvas, tips, ScaleAngle(position), ScaleAngle(255 - position), position % 2);
  const QImage& after = canvas.Surface();
  for (int y = 0; y < Client.height(); ++y) {
    for (int x = 0; x < Client.width(); ++x) {
      if (y >= 214 || x >= 360) {
        ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << "at " << x << ", " << y;
      }
    }
  }
}

// After a paint both tips rest at the centre: the first erase runs along
// y = 275, below the clip, and leaves the fresh face alone.
TEST_F(Face, FirstUpdateAfterAPaintErasesNothingVisible) {
  const QImage before = canvas.Surface().copy();
  DrawNeedles(canvas, tips, ScaleAngle(1), ScaleAngle(1), false);
  const DialPoint tip = tips.tipA;
  int changed = 0;
  for (int y = 0; y < 214; ++y)
    for (int x = 0; x < 360; ++x) changed += canvas.Surface().pixel(x, y) != before.pixel(x, y);
  EXPECT_GT(changed, 0);
  EXPECT_EQ(tip, (DialPoint{84, 140}));
  EXPECT_EQ(At(canvas, 218, 13), BezelTop);
}

// The outline is as wide as a needle whatever pen was left before: a lamp
// drawn right after a face paint looks as one drawn after the needles.
TEST(Lamp, LitDarkAndOutlinedInItsBox) {
  for (const int leftWidth : {1, 2, 4}) {
    platform::Canvas canvas{Client, White};
    canvas.pen.width = leftWidth;
    DrawOverloadLamp(canvas, Outer.W, true);
    EXPECT_EQ(At(canvas, 386, 60), LampLit);
    EXPECT_EQ(At(canvas, 377, 60), Black);   // the outline, four pixels wide
    EXPECT_EQ(At(canvas, 376, 50), White);   // the box's corner lies outside the circle
    EXPECT_EQ(At(canvas, 386, 71), White);   // below the box
    DrawOverloadLamp(canvas, Outer.W, false);
    EXPECT_EQ(At(canvas, 386, 60), LampDark);
  }
}

}  // namespace
}  // namespace veltrom::display
