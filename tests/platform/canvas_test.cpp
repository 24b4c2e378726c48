// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas draws by the layouts' rules, pixel for pixel, keeps its pen,
// brush and font, honours the clip rectangle and tells which area it touched.
#include "platform/windows/canvas.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Stands in the global namespace because QRect does; GoogleTest looks for the printer there and
// would not find it inside veltrom::platform.
void PrintTo(const QRect& rect, std::ostream* os) {
  *os << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << "x" << rect.height()
      << ")";
}

namespace veltrom::platform {
namespace {

// Three different colours, so that a pixel tells whether the pen, the brush or nothing reached it.
const QColor Background = Qt::white;
const QColor PenColour = Qt::black;
const QColor BrushColour = Qt::red;

class CanvasTest : public ::testing::Test {
 protected:
  // Reports are united into one bounding rectangle, since a case may draw more than once, as the
  // two meeting lines do.
  CanvasTest()
      : canvas_(QSize(60, 40), Background,
                [this](const QRect& rect) { touched_ = touched_ ? *touched_ | rect : rect; }) {
    canvas_.pen.color = PenColour;
    canvas_.brush.color = BrushColour;
  }

  QColor At(int x, int y) const { return canvas_.Surface().pixelColor(x, y); }

  Canvas canvas_;
  // All that the drawings so far reported.
  std::optional<QRect> touched_;
};

struct Probe {
  int x;
  int y;
  QColor expected;
};

// One drawing on a fresh canvas of 60 by 40 and the pixels that settle its shape. The probes sit
// on both sides of an edge, so a shape one pixel too large or too small fails.
struct DrawingCase {
  std::string name;
  std::function<void(Canvas&)> draw;
  std::vector<Probe> probes;
};

void PrintTo(const DrawingCase& c, std::ostream* os) { *os << c.name; }

// Both tests below run for every case, so a new drawing gets its pixels and its reported rectangle
// checked together.
class DrawingTest : public CanvasTest, public ::testing::WithParamInterface<DrawingCase> {};

TEST_P(DrawingTest, ColoursExactlyTheGdiPixels) {
  GetParam().draw(canvas_);
  for (const Probe& probe : GetParam().probes) {
    // Compared as text so that a failure prints colours in the form #ff0000.
    EXPECT_EQ(At(probe.x, probe.y).name().toStdString(), probe.expected.name().toStdString())
        << "at (" << probe.x << ", " << probe.y << ")";
  }
}

// Every pixel the drawings changed lies in the rectangles they reported, and
// these are no more than a pixel or two larger.
TEST_P(DrawingTest, ReportsTheRectangleItTouched) {
  // QImage shares its pixels until one side is written to, so this copy keeps the state before the
  // drawing.
  const QImage before = canvas_.Surface();
  GetParam().draw(canvas_);
  QRect changed;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      // Uniting with the null rectangle yields the other one, so the first changed pixel starts
      // the box without pulling in the origin.
      if (before.pixel(x, y) != canvas_.Surface().pixel(x, y)) changed |= QRect(x, y, 1, 1);
    }
  }
  // With no changed pixel, the containment checks below would say nothing about the drawing.
  ASSERT_FALSE(changed.isEmpty());
  ASSERT_TRUE(touched_.has_value());
  EXPECT_TRUE(touched_->contains(changed)) << ::testing::PrintToString(changed);
  // The slack is needed because a report may include a pixel the drawing leaves out, such as the
  // end point of a line.
  EXPECT_TRUE(changed.adjusted(-2, -2, 2, 2).contains(*touched_))
      << ::testing::PrintToString(changed);
}

// EdgeRect takes left, top, right and bottom, the last two lying outside: (0, 0, 10, 10) fills
// pixels 0 to 9. DrawPolygon differs in that its outline colours the given corner points
// themselves.
INSTANTIATE_TEST_SUITE_P(
    Operations, DrawingTest,
    ::testing::Values(
        DrawingCase{"FillRectLeavesRightAndBottomOut",
                    [](Canvas& c) { c.FillRect(EdgeRect(0, 0, 10, 10)); },
                    {{0, 0, BrushColour},
                     {9, 9, BrushColour},
                     {10, 10, Background},
                     {10, 9, Background},
                     {9, 10, Background}}},
        DrawingCase{"LineLeavesOutItsEndPoint",
                    [](Canvas& c) { c.DrawLine({0, 5}, {10, 5}); },
                    {{0, 5, PenColour}, {9, 5, PenColour}, {10, 5, Background}}},
        DrawingCase{"UpwardLineLeavesOutItsEndPoint",
                    [](Canvas& c) { c.DrawLine({5, 20}, {5, 2}); },
                    {{5, 20, PenColour}, {5, 3, PenColour}, {5, 2, Background}}},
        DrawingCase{"WidePenHasRoundEnds",
                    [](Canvas& c) {
                      // A width of 4 about row 10 covers rows 8 to 11, one row more above than
                      // below. The round ends likewise reach from column 8 to column 31.
                      c.pen.width = 4;
                      c.DrawLine({10, 10}, {30, 10});
                    },
                    // past both ends along the middle, but not at the corners
                    {{8, 10, PenColour},
                     {31, 10, PenColour},
                     {8, 8, Background},
                     {31, 8, Background},
                     {31, 11, Background},
                     {20, 8, PenColour},
                     {20, 11, PenColour},
                     {20, 12, Background}}},
        DrawingCase{"WideLinesMeetRound",
                    [](Canvas& c) {
                      // The lines are separate calls, so their round ends form the joint: a disc
                      // of radius 5 about (30, 10). A pixel 3 across and 3 up is 4.2 away and
                      // inside; 4 and 4 is 5.7 away and outside.
                      c.pen.width = 10;
                      c.DrawLine({10, 10}, {30, 10});
                      c.DrawLine({30, 10}, {30, 30});
                    },
                    // a mitre would reach the corner, a bevel not half-way
                    {{33, 7, PenColour}, {34, 6, Background}}},
        DrawingCase{"PolygonFilledWithBrushOutlinedWithPen",
                    [](Canvas& c) { c.DrawPolygon(QPolygon({{10, 5}, {40, 5}, {25, 35}})); },
                    {{10, 5, PenColour},
                     {25, 5, PenColour},
                     {40, 5, PenColour},
                     {25, 35, PenColour},
                     {25, 15, BrushColour},
                     {9, 5, Background},
                     {25, 36, Background}}},
        DrawingCase{"EllipseStaysInsideItsBox",
                    [](Canvas& c) { c.DrawEllipse(EdgeRect(10, 10, 31, 21)); },
                    {{10, 15, PenColour},
                     {30, 15, PenColour},
                     {31, 15, Background},
                     {20, 10, PenColour},
                     {20, 20, PenColour},
                     {20, 21, Background},
                     {9, 15, Background},
                     {20, 9, Background},
                     {20, 15, BrushColour},
                     {10, 10, Background}}},
        DrawingCase{"RectangleStaysInsideItsBox",
                    [](Canvas& c) { c.DrawRectangle(EdgeRect(10, 10, 30, 20)); },
                    {{10, 10, PenColour},
                     {29, 19, PenColour},
                     {29, 10, PenColour},
                     {30, 19, Background},
                     {29, 20, Background},
                     {20, 15, BrushColour}}},
        DrawingCase{"TextOnBrushColouredBackground",
                    [](Canvas& c) {
                      // The position is the top left corner of the text's cell. The glyph leaves
                      // that corner free, so the brush shows at (4, 6), while the pixels one to
                      // the left and one above stay untouched.
                      c.font.color = Qt::blue;
                      c.DrawText({4, 6}, QStringLiteral("H"));
                    },
                    {{4, 6, BrushColour}, {3, 6, Background}, {4, 5, Background}}}),
    [](const ::testing::TestParamInfo<DrawingCase>& info) { return info.param.name; });

TEST_F(CanvasTest, TextIsDrawnInTheFontColourWithinItsExtent) {
  canvas_.font.color = Qt::blue;
  canvas_.DrawText({5, 7}, QStringLiteral("Hg"));
  // The measured extent has to match the painted cell exactly: a pixel too small and brush colour
  // turns up outside, a pixel too large and background turns up inside.
  const QRect cell(QPoint(5, 7), canvas_.TextExtent(QStringLiteral("Hg")));
  bool inked = false;
  for (int y = 0; y < canvas_.Surface().height(); ++y) {
    for (int x = 0; x < canvas_.Surface().width(); ++x) {
      const QColor colour = At(x, y);
      if (cell.contains(x, y)) {
        inked = inked || colour == Qt::blue;
        // Allowing just these two colours also rules out smoothed glyph edges, which would bring
        // in shades between them.
        EXPECT_TRUE(colour == Qt::blue || colour == BrushColour) << x << ", " << y;
      } else {
        // Stops at the first stray pixel, since text that overflows its cell would otherwise
        // report hundreds.
        ASSERT_EQ(colour, Background) << x << ", " << y;
      }
    }
  }
  // A cell filled with the brush but holding no glyph would pass the loop.
  EXPECT_TRUE(inked);
}

// One operation's settings must not leak into the next: text is inked in the
// font colour, yet the following line is in the pen's, the following text in
// the same font again.
TEST_F(CanvasTest, PenBrushAndFontKeepTheirSettingsAcrossOperations) {
  canvas_.pen.color = Qt::green;
  canvas_.pen.width = 3;
  canvas_.brush.color = Qt::yellow;
  canvas_.font.color = Qt::blue;
  canvas_.font.family = QStringLiteral("Arial");
  canvas_.font.SetPointSize(12);
  // Measured before any drawing, to be compared with the same text afterwards; a font changed by
  // one of the operations would alter it.
  const QSize extent = canvas_.TextExtent(QStringLiteral("W"));

  canvas_.DrawText({0, 0}, QStringLiteral("W"));
  canvas_.DrawLine({5, 30}, {25, 30});
  canvas_.FillRect(EdgeRect(40, 30, 45, 35));

  EXPECT_EQ(At(15, 30), Qt::green);
  // A width of 3 about row 30 reaches one row to either side, so row 31 is coloured only if the
  // width has survived the text.
  EXPECT_EQ(At(15, 31), Qt::green) << "pen width 3";
  EXPECT_EQ(At(42, 32), Qt::yellow);
  EXPECT_EQ(canvas_.TextExtent(QStringLiteral("W")), extent);
  // The corner of the text's cell, filled with the brush even though the ink is blue.
  EXPECT_EQ(At(0, 0), Qt::yellow);
}

TEST_F(CanvasTest, ClipRectangleCutsDrawingUntilCleared) {
  canvas_.SetClipRect(EdgeRect(0, 0, 10, 40));
  canvas_.DrawLine({0, 5}, {30, 5});
  EXPECT_EQ(At(9, 5), PenColour);
  EXPECT_EQ(At(10, 5), Background);
  ASSERT_TRUE(touched_.has_value());
  // The report is cut to the clip as well: the line runs to column 30, but the rectangle ends at
  // the clip's right edge, 10.
  EXPECT_EQ(*touched_, EdgeRect(0, 5, 10, 6));

  canvas_.ClearClip();
  // The fixture unites all reports, so the clipped line's rectangle would otherwise be part of the
  // next result.
  touched_.reset();
  canvas_.DrawLine({0, 8}, {30, 8});
  EXPECT_EQ(At(29, 8), PenColour);
  // The right edge is 31 because the report counts the end point at column 30, although the line
  // itself stops at 29.
  EXPECT_EQ(touched_, EdgeRect(0, 8, 31, 9));
}

TEST_F(CanvasTest, DrawingOutsideTheClipReportsNothing) {
  canvas_.SetClipRect(EdgeRect(0, 0, 10, 10));
  // From here on, only the fill can set it.
  touched_.reset();
  canvas_.FillRect(EdgeRect(20, 20, 30, 30));
  EXPECT_FALSE(touched_.has_value());
  EXPECT_EQ(At(25, 25), Background);
}

TEST_F(CanvasTest, ResizingKeepsTheDrawing) {
  canvas_.FillRect(EdgeRect(0, 0, 10, 10));
  // The colour given here fills just the area gained: (70, 45) lies outside the old 60 by 40 and
  // turns blue, while (30, 30) was blank before and stays white.
  canvas_.Resize(QSize(80, 50), Qt::blue);
  EXPECT_EQ(canvas_.Surface().size(), QSize(80, 50));
  EXPECT_EQ(At(5, 5), BrushColour);
  EXPECT_EQ(At(30, 30), Background);
  EXPECT_EQ(At(70, 45), Qt::blue);
}

// The height is points * 96 / 72, rounded and negated: 8 points make 10.67, so -11, and 11 * 72 /
// 96 = 8.25 reads back as 8.
TEST(CanvasFontTest, SizeInPointsIsAPixelHeightAt96PerInch) {
  CanvasFont font;
  for (const auto& [points, height] : {std::pair{8, -11}, {9, -12}, {10, -13}, {12, -16}}) {
    font.SetPointSize(points);
    EXPECT_EQ(font.height, height) << points << " pt";
    EXPECT_EQ(font.PointSize(), points) << points << " pt";
  }
}

TEST(CanvasFontTest, LayoutFontsAreDrawnWithLiberationSansAtTheSameHeight) {
  Canvas canvas(QSize(10, 10), Background);
  for (const char* name : {"Arial", "MS Sans Serif"}) {
    // QFontInfo tells which font was really found, where QFont would just repeat the name asked
    // for.
    EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(name))).family(), QStringLiteral("Liberation Sans"))
        << name;
  }
  // Negative, so the em is fixed at 13 pixels and the three names can be compared at one size.
  canvas.font.height = -13;
  canvas.font.family = QStringLiteral("Liberation Sans");
  const QSize liberation = canvas.TextExtent(QStringLiteral("Peak 4"));
  for (const char* name : {"Arial", "MS Sans Serif"}) {
    canvas.font.family = QString::fromLatin1(name);
    EXPECT_EQ(canvas.TextExtent(QStringLiteral("Peak 4")), liberation) << name;
  }
}

// A positive height is the whole character cell, a negative one the em only.
TEST(CanvasFontTest, PositiveHeightIsTheCellHeight) {
  Canvas canvas(QSize(10, 10), Background);
  canvas.font.family = QStringLiteral("Arial");
  canvas.font.height = 20;
  const int cell = canvas.TextExtent(QStringLiteral("H")).height();
  EXPECT_LE(cell, 20);
  // The cell may fall up to two pixels short of the height asked for but may not exceed it, or
  // text would outgrow its row.
  EXPECT_GE(cell, 18);
  canvas.font.height = -20;
  // With the em itself at 20 pixels, the cell around it, from ascent to descent, comes out taller.
  EXPECT_GT(canvas.TextExtent(QStringLiteral("H")).height(), 20);
}

}  // namespace
}  // namespace veltrom::platform
