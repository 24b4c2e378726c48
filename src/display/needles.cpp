#include "display/needles.h"

#include "display/colours.h"
#include "display/meter_face.h"

namespace veltrom::display {
namespace {

constexpr int NeedlePenWidth = 4;
const QRect NeedleClip = platform::Rect(0, 0, 360, 214);

void DrawLine(platform::Canvas& canvas, DialPoint from, DialPoint to) {
  canvas.MoveTo(from.x, from.y);
  canvas.LineTo(to.x, to.y);
}

}  // namespace

void DrawNeedles(platform::Canvas& canvas, NeedleTips& tips, double angleA, double angleB,
                 bool MSMode) {
  const QColor colourA = MSMode ? White : NeedleRed;
  const QColor colourB = MSMode ? NeedleYellow : NeedleGreen;
  canvas.SetClipRect(NeedleClip);

  // Same lines, same width as when drawn: the erase covers them exactly.
  canvas.Pen.Color = Black;
  DrawLine(canvas, SidePivot, tips.TipB);
  DrawLine(canvas, DialCentre, tips.TipA);
  DrawTicks(canvas);

  canvas.Pen.Width = NeedlePenWidth;
  canvas.Pen.Color = colourB;
  tips.TipB = PointOnDial(SidePivot, NeedleLength, angleB);
  DrawLine(canvas, SidePivot, tips.TipB);
  canvas.Pen.Color = colourA;
  tips.TipA = PointOnDial(DialCentre, NeedleLength, angleA);
  DrawLine(canvas, DialCentre, tips.TipA);

  canvas.ClearClip();
}

void DrawOverloadLamp(platform::Canvas& canvas, int W, bool on) {
  canvas.Brush.Color = on ? LampLit : LampDark;
  canvas.Pen.Color = Black;
  canvas.Ellipse(W - 60, 50, W - 40, 70);
}

}  // namespace veltrom::display
