#include "display/needles.h"

#include <algorithm>

#include "display/colours.h"

namespace veltrom::display {
namespace {

constexpr int NeedlePenWidth = 4;
const QRect NeedleClip = platform::Rect(0, 0, 360, 214);

void DrawLine(platform::Canvas& canvas, DialPoint from, DialPoint to) {
  canvas.MoveTo(from.x, from.y);
  canvas.LineTo(to.x, to.y);
}

// Every pixel a needle from `pivot` to `tip` covers: its round ends reach
// half the pen's width beyond the line.
QRect StripOf(DialPoint pivot, DialPoint tip) {
  constexpr int Reach = NeedlePenWidth / 2 + 1;
  return QRect(QPoint(std::min(pivot.x, tip.x) - Reach, std::min(pivot.y, tip.y) - Reach),
               QPoint(std::max(pivot.x, tip.x) + Reach, std::max(pivot.y, tip.y) + Reach));
}

}  // namespace

void DrawNeedles(platform::Canvas& canvas, NeedleTips& tips, double angleA, double angleB,
                 bool midSide) {
  canvas.SetClipRect(NeedleClip);
  canvas.RestoreFace(StripOf(SidePivot, tips.tipB));
  canvas.RestoreFace(StripOf(DialCentre, tips.tipA));

  canvas.Pen.Width = NeedlePenWidth;
  canvas.Pen.Style = Qt::SolidLine;
  canvas.Pen.Color = midSide ? NeedleYellow : NeedleGreen;
  tips.tipB = PointOnDial(SidePivot, NeedleLength, angleB);
  DrawLine(canvas, SidePivot, tips.tipB);
  canvas.Pen.Color = midSide ? White : NeedleRed;
  tips.tipA = PointOnDial(DialCentre, NeedleLength, angleA);
  DrawLine(canvas, DialCentre, tips.tipA);

  canvas.ClearClip();
}

void DrawOverloadLamp(platform::Canvas& canvas, int W, bool on) {
  canvas.Brush.Color = on ? LampLit : LampDark;
  canvas.Pen.Color = Black;
  canvas.Pen.Width = NeedlePenWidth;
  canvas.Pen.Style = Qt::SolidLine;
  canvas.Ellipse(W - 60, 50, W - 40, 70);
}

}  // namespace veltrom::display
