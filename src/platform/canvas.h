// A drawing surface with the GDI's rules: a pen, a brush and a font that keep
// their settings, boxes whose right and bottom edges stay outside, lines that
// leave out their end point, and no antialiasing, so that a face designed
// pixel by pixel comes out as designed.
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

namespace veltrom::platform {

// A rectangle given by its edges as the VCL gives it: right and bottom lie
// just outside.
inline QRect Rect(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

struct CanvasPen {
  QColor Color = Qt::black;
  // 0 draws as 1. Lines wider than 1 have round ends and joins, as a wide
  // GDI pen does.
  int Width = 1;
  Qt::PenStyle Style = Qt::SolidLine;
};

struct CanvasBrush {
  QColor Color = Qt::white;
};

struct CanvasFont {
  // "Arial" and "MS Sans Serif" are drawn with Liberation Sans, at the same
  // pixel height.
  QString Name = QStringLiteral("MS Sans Serif");
  // As the VCL's Height: below 0 the em height in pixels, above 0 the height
  // of the whole character cell.
  int Height = -11;
  QColor Color = Qt::black;
  bool Bold = false;
  bool Italic = false;

  // Sizes in points, at the 96 pixels per inch the VCL assumes.
  void SetSize(int points) { Height = -((points * 96 + 36) / 72); }
  int Size() const { return ((Height < 0 ? -Height : Height) * 72 + 48) / 96; }
};

class Canvas {
 public:
  // `changed` hears of every rectangle a drawing touched (already cut to the
  // surface and the clip rectangle).
  Canvas(QSize size, QColor background, std::function<void(const QRect&)> changed = {});

  CanvasPen Pen;
  CanvasBrush Brush;
  CanvasFont Font;

  void FillRect(const QRect& rect);
  // Outlined with the pen, filled with the brush, inside the box
  // (x1, y1)-(x2, y2) whose right and bottom edges stay outside.
  void Rectangle(int x1, int y1, int x2, int y2);
  void Ellipse(int x1, int y1, int x2, int y2);
  void Polygon(const QPolygon& points);

  void MoveTo(int x, int y);
  // From the pen position up to, but without, (x, y) for a 1-pixel pen.
  void LineTo(int x, int y);
  QPoint PenPos() const { return penPos_; }

  // The text's top-left corner at (x, y), on an opaque background of the
  // brush colour; the pen position moves to the end of the text.
  void TextOut(int x, int y, const QString& text);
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

  const QImage& Surface() const { return surface_; }
  // The drawing stays where it was; new area takes `background`.
  void Resize(QSize size, QColor background);
  void Clear(QColor background);

 private:
  template <typename Draw>
  void Paint(QRect touched, Draw&& draw);
  QRect Widened(const QRect& path) const;

  QImage surface_;
  QImage face_;  // shares the surface's pixels until either is drawn on
  std::function<void(const QRect&)> changed_;
  std::optional<QRect> clip_;
  QPoint penPos_;
};

}  // namespace veltrom::platform
