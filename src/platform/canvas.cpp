#include "platform/canvas.h"

#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace veltrom::platform {
namespace {

// The faces were laid out with Windows fonts; Liberation Sans has Arial's
// metrics, and MS Sans Serif's bitmaps have no better stand-in here.
void SubstituteWindowsFonts() {
  static const bool done = [] {
    const QString sans = QStringLiteral("Liberation Sans");
    QFont::insertSubstitution(QStringLiteral("Arial"), sans);
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), sans);
    return true;
  }();
  Q_UNUSED(done);
}

// Wide GDI pens are round.
QPen ToQPen(const CanvasPen& pen) {
  if (pen.Width <= 1) return QPen(QBrush(pen.Color), 1, pen.Style, Qt::SquareCap, Qt::MiterJoin);
  return QPen(QBrush(pen.Color), pen.Width, pen.Style, Qt::RoundCap, Qt::RoundJoin);
}

QFont ToQFont(const CanvasFont& font) {
  QFont result(font.Name);
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  result.setStyleStrategy(QFont::NoAntialias);
  const int pixels = std::max(std::abs(font.Height), 1);
  result.setPixelSize(pixels);
  if (font.Height > 0) {
    // A positive height is the whole cell; scale the em down to fit it.
    const int cell = QFontMetrics(result).height();
    if (cell > 0) result.setPixelSize(std::max(pixels * pixels / cell, 1));
  }
  return result;
}

// A 1-pixel outline of a QRect covers its width + 1 columns: one less keeps
// it inside the box, right and bottom edges excluded.
QRect OutlineOf(const QRect& box) { return box.adjusted(0, 0, -1, -1); }

// The pixels from a to b in either order, both included (QRect::normalized
// would drop one row or column of a reversed rectangle).
QRect Span(QPoint a, QPoint b) {
  return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The box (x1, y1)-(x2, y2) in either order, right and bottom edges outside.
QRect BoxOf(int x1, int y1, int x2, int y2) {
  return Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

}  // namespace

Canvas::Canvas(QSize size, QColor background, std::function<void(const QRect&)> changed)
    : surface_(size, QImage::Format_RGB32), changed_(std::move(changed)) {
  SubstituteWindowsFonts();
  surface_.fill(background);
  face_ = surface_;
}

void Canvas::FillRect(const QRect& rect) {
  const QRect box = rect.normalized();
  Paint(box, [&](QPainter& painter) { painter.fillRect(box, Brush.Color); });
}

void Canvas::Rectangle(int x1, int y1, int x2, int y2) {
  const QRect box = BoxOf(x1, y1, x2, y2);
  if (box.isEmpty()) return;
  Paint(Widened(box), [&](QPainter& painter) { painter.drawRect(OutlineOf(box)); });
}

void Canvas::Ellipse(int x1, int y1, int x2, int y2) {
  const QRect box = BoxOf(x1, y1, x2, y2);
  if (box.isEmpty()) return;
  Paint(Widened(box), [&](QPainter& painter) { painter.drawEllipse(OutlineOf(box)); });
}

void Canvas::Polygon(const QPolygon& points) {
  if (points.isEmpty()) return;
  Paint(Widened(points.boundingRect()), [&](QPainter& painter) { painter.drawPolygon(points); });
}

void Canvas::MoveTo(int x, int y) { penPos_ = QPoint(x, y); }

void Canvas::LineTo(int x, int y) {
  const QPoint from = penPos_;
  const QPoint to(x, y);
  penPos_ = to;
  const QRect path = Span(from, to);
  Paint(Widened(path), [&](QPainter& painter) {
    // A 1-pixel GDI line leaves out its last pixel. Qt's flat cap leaves out
    // whichever end it rasterises last, so the pixel is cut out instead.
    if (Pen.Width <= 1) {
      painter.setClipRegion(QRegion(path) - QRegion(to.x(), to.y(), 1, 1), Qt::IntersectClip);
    }
    painter.drawLine(from, to);
  });
}

void Canvas::TextOut(int x, int y, const QString& text) {
  const QFont font = ToQFont(Font);
  const QFontMetrics metrics(font);
  const QRect cell(x, y, metrics.horizontalAdvance(text), metrics.height());
  penPos_ = QPoint(cell.x() + cell.width(), y);
  Paint(cell, [&](QPainter& painter) {
    painter.fillRect(cell, Brush.Color);
    painter.setFont(font);
    painter.setPen(Font.Color);
    painter.drawText(x, y + metrics.ascent(), text);
  });
}

QSize Canvas::TextExtent(const QString& text) const {
  const QFontMetrics metrics(ToQFont(Font));
  return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void Canvas::SetClipRect(const QRect& rect) { clip_ = rect.normalized(); }

void Canvas::ClearClip() { clip_.reset(); }

void Canvas::KeepFace() { face_ = surface_; }

void Canvas::RestoreFace(const QRect& rect) {
  QRect area = rect.normalized() & surface_.rect() & face_.rect();
  if (clip_) area &= *clip_;
  if (area.isEmpty()) return;
  // Row by row: a plain copy, without a painter's set-up for every strip.
  const auto bytes = static_cast<std::size_t>(area.width()) * 4;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    std::memcpy(surface_.scanLine(y) + area.left() * 4, face_.constScanLine(y) + area.left() * 4,
                bytes);
  }
  if (changed_) changed_(area);
}

void Canvas::Resize(QSize size, QColor background) {
  if (size == surface_.size()) return;
  QImage resized(size, QImage::Format_RGB32);
  resized.fill(background);
  QPainter(&resized).drawImage(0, 0, surface_);
  surface_ = std::move(resized);
  face_ = surface_;
}

void Canvas::Clear(QColor background) {
  surface_.fill(background);
  face_ = surface_;
  if (changed_) changed_(surface_.rect());
}

template <typename Draw>
void Canvas::Paint(QRect touched, Draw&& draw) {
  {
    QPainter painter(&surface_);
    painter.setPen(ToQPen(Pen));
    painter.setBrush(Brush.Color);
    if (clip_) painter.setClipRect(*clip_);
    draw(painter);
  }
  touched &= surface_.rect();
  if (clip_) touched &= *clip_;
  if (!touched.isEmpty() && changed_) changed_(touched);
}

// A wide pen reaches beyond the path it follows.
QRect Canvas::Widened(const QRect& path) const {
  const int margin = Pen.Width > 1 ? Pen.Width / 2 + 1 : 0;
  return path.adjusted(-margin, -margin, margin, margin);
}

}  // namespace veltrom::platform
