// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/needles.h"

#include <map>
#include <utility>

#include "display/colours.h"

namespace veltrom::display {
namespace {

constexpr int NeedlePenWidth = 4;
const QRect NeedleClip = platform::EdgeRect(0, 0, 360, 214);

// The pixels of a needle from its pivot to a tip `reach` away, as the
// canvas draws a line of the needle's width, found once for each tip: the
// needles stand at one of 256 places, and stamping a shape costs a fraction
// of stroking it. Spans are relative to the pivot.
const platform::PixelSpans& NeedleShape(QPoint reach) {
  static std::map<std::pair<int, int>, platform::PixelSpans> shapes;
  const auto key = std::pair{reach.x(), reach.y()};
  if (const auto found = shapes.find(key); found != shapes.end()) return found->second;
  constexpr int Margin = NeedleLength + NeedlePenWidth;
  const QPoint pivot(Margin, Margin);
  platform::PixelSpans spans =
      platform::Canvas::SpansOf(QSize(2 * Margin + 1, 2 * Margin + 1), [&](platform::Canvas& c) {
        c.pen = {White, NeedlePenWidth, Qt::SolidLine};
        c.DrawLine(pivot, pivot + reach);
      });
  for (platform::RowSpan& span : spans) {
    span.y -= pivot.y();
    span.left -= pivot.x();
    span.right -= pivot.x();
  }
  return shapes.emplace(key, std::move(spans)).first->second;
}

QPoint At(DialPoint point) { return {point.x, point.y}; }

// The needle from `pivot` to `tip`, in `colour`, or, without one, the face
// put back where it lay.
void Stamp(platform::Canvas& canvas, DialPoint pivot, DialPoint tip, const QColor* colour) {
  const platform::PixelSpans& shape = NeedleShape(At(tip) - At(pivot));
  if (colour != nullptr)
    canvas.FillSpans(shape, At(pivot), *colour);
  else
    canvas.RestoreFace(shape, At(pivot));
}

}  // namespace

void DrawNeedles(platform::Canvas& canvas, NeedleTips& tips, double angleA, double angleB,
                 bool midSide) {
  canvas.SetClipRect(NeedleClip);
  Stamp(canvas, SidePivot, tips.tipB, nullptr);
  Stamp(canvas, DialCentre, tips.tipA, nullptr);

  const QColor colourB = midSide ? NeedleYellow : NeedleGreen;
  const QColor colourA = midSide ? White : NeedleRed;
  tips.tipB = PointOnDial(SidePivot, NeedleLength, angleB);
  Stamp(canvas, SidePivot, tips.tipB, &colourB);
  tips.tipA = PointOnDial(DialCentre, NeedleLength, angleA);
  Stamp(canvas, DialCentre, tips.tipA, &colourA);

  canvas.ClearClip();
}

void DrawOverloadLamp(platform::Canvas& canvas, int W, bool on) {
  canvas.brush.color = on ? LampLit : LampDark;
  canvas.pen.color = Black;
  canvas.pen.width = NeedlePenWidth;
  canvas.pen.style = Qt::SolidLine;
  canvas.DrawEllipse(platform::EdgeRect(W - 60, 50, W - 40, 70));
}

}  // namespace veltrom::display
