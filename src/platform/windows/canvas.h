// SPDX-License-Identifier: GPL-3.0-or-later
// A drawing surface with the rules the meter's pictures were designed pixel by
// pixel under: boxes whose right and bottom edges stay outside, lines that
// leave out their end point, round ends on wide lines, and no antialiasing.
// The pen, brush and font are plain settings that each drawing reads; a
// drawing that needs one sets it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace veltrom::platform {

// A rectangle given by its edges, the right and bottom ones just outside, as
// the meter's layouts give them.
inline QRect EdgeRect(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

struct CanvasPen {
  QColor color = Qt::black;
  // 0 draws as 1. Lines wider than 1 have round ends.
  int width = 1;
  Qt::PenStyle style = Qt::SolidLine;
};

struct CanvasBrush {
  QColor color = Qt::white;
};

struct CanvasFont {
  // "Arial" and "MS Sans Serif" are drawn with Liberation Sans, at the same
  // pixel height.
  QString family = QStringLiteral("MS Sans Serif");
  // Below 0 the em height in pixels, above 0 the height of the whole
  // character cell.
  int height = -11;
  QColor color = Qt::black;
  bool bold = false;
  bool italic = false;

  // Sizes in points, at the 96 pixels per inch the layouts assume.
  void SetPointSize(int points) { height = -((points * 96 + 36) / 72); }
  int PointSize() const { return ((height < 0 ? -height : height) * 72 + 48) / 96; }
};

// Pixels as runs along rows: row `y`, columns `left` to `right` - 1.
struct RowSpan {
  int y;
  int left;
  int right;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
using PixelSpans = std::vector<RowSpan>;

class Canvas {
 public:
  // `changed` hears of every rectangle a drawing touched (already cut to the
  // surface and the clip rectangle).
  Canvas(QSize size, QColor background, std::function<void(const QRect&)> changed = {});

  CanvasPen pen;
  CanvasBrush brush;
  CanvasFont font;

  void FillRect(const QRect& rect);
  // Outlined with the pen, filled with the brush, inside `box`.
  void DrawRectangle(const QRect& box);
  void DrawEllipse(const QRect& box);
  void DrawPolygon(const QPolygon& points);
  // From `from` up to, but without, `to` for a 1-pixel pen.
  void DrawLine(QPoint from, QPoint to);
  // The text's top-left corner at `at`, on an opaque background of the brush
  // colour.
  void DrawText(QPoint at, const QString& text);
  QSize TextExtent(const QString& text) const;

  // Drawing lands only inside the clip rectangle until it is cleared.
  void SetClipRect(const QRect& rect);
  void ClearClip();

  // The surface as it is now is the face that moving parts are drawn over
  // (the form keeps it after each paint); until then the face is the
  // background.
  void KeepFace();
  // Puts the face back inside `rect` (and the clip): erasing is a copy, so
  // nothing depends on what earlier drawing left in the pen or the brush.
  void RestoreFace(const QRect& rect);

  // The pixels `draw` paints on a canvas of `size`, as spans: a shape found
  // once with the canvas's own rules and stamped again and again, with no
  // painter to set up and no path to stroke each time.
  static PixelSpans SpansOf(QSize size, const std::function<void(Canvas&)>& draw);
  // Those pixels, moved by `offset` and cut to the surface and the clip,
  // filled with `colour`, or put back as the face has them.
  void FillSpans(const PixelSpans& spans, QPoint offset, QColor colour);
  void RestoreFace(const PixelSpans& spans, QPoint offset);

  const QImage& Surface() const { return surface_; }
  // The drawing stays where it was; new area takes `background`.
  void Resize(QSize size, QColor background);
  void Clear(QColor background);

 private:
  template <typename Draw>
  void Paint(QRect touched, Draw&& draw);
  template <typename Apply>
  QRect EachSpan(const PixelSpans& spans, QPoint offset, Apply&& apply);
  QRect Widened(const QRect& path) const;

  QImage surface_;
  QImage face_;  // shares the surface's pixels until either is drawn on
  std::function<void(const QRect&)> changed_;
  std::optional<QRect> clip_;
};

}  // namespace veltrom::platform
