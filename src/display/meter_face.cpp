// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/meter_face.h"

#include <QPolygon>
#include <QString>

#include "display/colours.h"
#include "display/dial.h"
#include "measure/scale_law.h"

namespace veltrom::display {
namespace {

// Paints the fixed face from back to front: ground, ticks, numerals, then the bezel bands. Ticks
// and numerals are placed by the scale law and the dial geometry, while the ground and bezel
// follow the window size. Pen, brush and font belong to the canvas, so what one step sets carries
// over into the next.
constexpr int NumeralPoints = 16;
constexpr int TickPenWidth = 2;
constexpr int BezelPenWidth = 2;

// The bezel's inner opening spans x 26 to W - 30 and y 26 to 214.
QPolygon TopBand(int W) { return QPolygon({{0, 0}, {26, 26}, {W - 30, 26}, {W - 4, 0}}); }
QPolygon LeftBand() { return QPolygon({{0, 0}, {26, 26}, {26, 214}, {0, 240}}); }
// At W = 436 this band spans x 406 to 432, and its slanted ends share their corners with the top
// and bottom bands.
QPolygon RightBand(int W) {
  return QPolygon({{W - 4, 0}, {W - 30, 26}, {W - 30, 214}, {W - 4, 240}});
}
QPolygon BottomBand(int W) { return QPolygon({{0, 240}, {26, 214}, {W - 30, 214}, {W - 4, 240}}); }

// Sets the fill only; the outline takes the pen the caller left on the canvas.
void DrawBand(platform::Canvas& canvas, const QPolygon& corners, QColor fill) {
  canvas.brush.color = fill;
  canvas.DrawPolygon(corners);
}

}  // namespace

void DrawFace(platform::Canvas& canvas, WindowSize size) {
  canvas.brush.color = Black;
  // Covers whatever was drawn before, so it has to come ahead of the ticks and legend.
  canvas.FillRect(QRect(0, 0, size.W, size.H));
  DrawTicks(canvas);
  DrawLegend(canvas, size.W);
}

void DrawTicks(platform::Canvas& canvas) {
  for (const int position : measure::ScaleMarks) DrawTick(canvas, measure::ScaleAngle(position));
}

void DrawTick(platform::Canvas& canvas, double angle) {
  canvas.pen.color = White;
  canvas.pen.width = TickPenWidth;
  canvas.pen.style = Qt::SolidLine;
  const DialPoint inner = PointOnDial(DialCentre, TickInnerRadius, angle);
  const DialPoint outer = PointOnDial(DialCentre, TickOuterRadius, angle);
  canvas.DrawLine({inner.x, inner.y}, {outer.x, outer.y});
}

void DrawLegend(platform::Canvas& canvas, int W) {
  canvas.brush.color = Black;  // behind the numerals
  for (int n = 1; n <= 7; ++n) {
    canvas.font.family = QStringLiteral("arial");
    canvas.font.SetPointSize(NumeralPoints);
    canvas.font.color = White;
    canvas.font.bold = canvas.font.italic = false;
    // Numerals count from 1 and the table from 0, so numeral 7 reads entry 6.
    const DialPoint corner = PointOnDial(
        DialCentre, NumeralRadius, measure::ScaleAngle(measure::NumeralPositions[n - 1]));
    canvas.DrawText({corner.x, corner.y}, QString::number(n));
  }
  // Set once for all four bands, since DrawBand changes only the brush.
  canvas.pen.color = Black;
  canvas.pen.width = BezelPenWidth;
  canvas.pen.style = Qt::SolidLine;
  DrawBand(canvas, TopBand(W), BezelTop);
  DrawBand(canvas, LeftBand(), BezelSide);
  DrawBand(canvas, RightBand(W), BezelSide);
  DrawBand(canvas, BottomBand(W), BezelBottom);
}

}  // namespace veltrom::display
