// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/canvas.h"

#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace veltrom::platform {
namespace {

// Copies pixels of a row, columns left to right - 1, from one RGB32 image
// to another, where both have them. Rows are found from the first, not asked
// of the images one by one: each scanLine() checks whether the image must
// be copied before it is written, and a needle is a few hundred rows.
class RowCopier {
 public:
  // `to` is detached (if it shares its pixels) before `from` is read.
  RowCopier(QImage& to, const QImage& from)
      : to_(to.bits()),
        toStride_(to.bytesPerLine()),
        from_(from.constBits()),
        fromStride_(from.bytesPerLine()),
        width_(std::min(to.width(), from.width())),
        height_(std::min(to.height(), from.height())) {}

  void operator()(int y, int left, int right) const {
    right = std::min(right, width_);
    if (y >= height_ || left >= right) return;
    std::memcpy(to_ + y * toStride_ + left * 4, from_ + y * fromStride_ + left * 4,
                static_cast<std::size_t>(right - left) * 4);
  }

 private:
  uchar* to_;
  qsizetype toStride_;
  const uchar* from_;
  qsizetype fromStride_;
  int width_;
  int height_;
};

// The faces were laid out with Arial and MS Sans Serif; Liberation Sans has
// Arial's metrics, and MS Sans Serif's bitmaps have no better stand-in here.
void SubstituteLayoutFonts() {
  static const bool done = [] {
    const QString sans = QStringLiteral("Liberation Sans");
    QFont::insertSubstitution(QStringLiteral("Arial"), sans);
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), sans);
    return true;
  }();
  Q_UNUSED(done);
}

// Wide pens are round.
QPen ToQPen(const CanvasPen& pen) {
  if (pen.width <= 1) return QPen(QBrush(pen.color), 1, pen.style, Qt::SquareCap, Qt::MiterJoin);
  return QPen(QBrush(pen.color), pen.width, pen.style, Qt::RoundCap, Qt::RoundJoin);
}

QFont ToQFont(const CanvasFont& font) {
  QFont result(font.family);
  result.setBold(font.bold);
  result.setItalic(font.italic);
  result.setStyleStrategy(QFont::NoAntialias);
  const int pixels = std::max(std::abs(font.height), 1);
  result.setPixelSize(pixels);
  if (font.height > 0) {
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

}  // namespace

Canvas::Canvas(QSize size, QColor background, std::function<void(const QRect&)> changed)
    : surface_(size, QImage::Format_RGB32), changed_(std::move(changed)) {
  SubstituteLayoutFonts();
  surface_.fill(background);
  face_ = surface_;
}

void Canvas::FillRect(const QRect& rect) {
  const QRect box = rect.normalized();
  Paint(box, [&](QPainter& painter) { painter.fillRect(box, brush.color); });
}

void Canvas::DrawRectangle(const QRect& box) {
  if (box.isEmpty()) return;
  Paint(Widened(box), [&](QPainter& painter) { painter.drawRect(OutlineOf(box)); });
}

void Canvas::DrawEllipse(const QRect& box) {
  if (box.isEmpty()) return;
  Paint(Widened(box), [&](QPainter& painter) { painter.drawEllipse(OutlineOf(box)); });
}

void Canvas::DrawPolygon(const QPolygon& points) {
  if (points.isEmpty()) return;
  Paint(Widened(points.boundingRect()), [&](QPainter& painter) { painter.drawPolygon(points); });
}

void Canvas::DrawLine(QPoint from, QPoint to) {
  const QRect path = Span(from, to);
  Paint(Widened(path), [&](QPainter& painter) {
    // A 1-pixel line leaves out its last pixel. Qt's flat cap leaves out
    // whichever end it rasterises last, so the pixel is cut out instead.
    if (pen.width <= 1) {
      painter.setClipRegion(QRegion(path) - QRegion(to.x(), to.y(), 1, 1), Qt::IntersectClip);
    }
    painter.drawLine(from, to);
  });
}

void Canvas::DrawText(QPoint at, const QString& text) {
  const QFont qfont = ToQFont(font);
  const QFontMetrics metrics(qfont);
  const QRect cell(at, QSize(metrics.horizontalAdvance(text), metrics.height()));
  Paint(cell, [&](QPainter& painter) {
    painter.fillRect(cell, brush.color);
    painter.setFont(qfont);
    painter.setPen(font.color);
    painter.drawText(at.x(), at.y() + metrics.ascent(), text);
  });
}

QSize Canvas::TextExtent(const QString& text) const {
  const QFontMetrics metrics(ToQFont(font));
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
  const RowCopier copy(surface_, face_);
  for (int y = area.top(); y <= area.bottom(); ++y) copy(y, area.left(), area.right() + 1);
  if (changed_) changed_(area);
}

PixelSpans Canvas::SpansOf(QSize size, const std::function<void(Canvas&)>& draw) {
  Canvas scratch(size, Qt::black);
  draw(scratch);
  PixelSpans spans;
  const QRgb background = QColor(Qt::black).rgb();
  for (int y = 0; y < size.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(scratch.surface_.constScanLine(y));
    for (int x = 0; x < size.width();) {
      if (row[x] == background) {
        ++x;
        continue;
      }
      const int left = x;
      while (x < size.width() && row[x] != background) ++x;
      spans.push_back({y, left, x});
    }
  }
  return spans;
}

// Calls `apply(row, left, right)` for each span moved by `offset` and cut to
// the surface and the clip; answers the rectangle they covered. A needle is
// a few hundred spans, so the loop keeps to plain integers.
template <typename Apply>
QRect Canvas::EachSpan(const PixelSpans& spans, QPoint offset, Apply&& apply) {
  const QRect limit = clip_ ? *clip_ & surface_.rect() : surface_.rect();
  int top = INT_MAX, bottom = INT_MIN, leftmost = INT_MAX, rightmost = INT_MIN;
  for (const RowSpan& span : spans) {
    const int y = span.y + offset.y();
    if (y < limit.top() || y > limit.bottom()) continue;
    const int left = std::max(span.left + offset.x(), limit.left());
    const int right = std::min(span.right + offset.x(), limit.right() + 1);
    if (left >= right) continue;
    apply(y, left, right);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    leftmost = std::min(leftmost, left);
    rightmost = std::max(rightmost, right);
  }
  if (top > bottom) return QRect();
  return QRect(QPoint(leftmost, top), QPoint(rightmost - 1, bottom));
}

void Canvas::FillSpans(const PixelSpans& spans, QPoint offset, QColor colour) {
  const QRgb pixel = colour.rgb();
  // Rows found from the first, as RowCopier finds them.
  uchar* const bits = surface_.bits();
  const qsizetype stride = surface_.bytesPerLine();
  const QRect covered = EachSpan(spans, offset, [&](int y, int left, int right) {
    auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
    std::fill(row + left, row + right, pixel);
  });
  if (!covered.isEmpty() && changed_) changed_(covered);
}

void Canvas::RestoreFace(const PixelSpans& spans, QPoint offset) {
  const QRect covered = EachSpan(spans, offset, RowCopier(surface_, face_));
  if (!covered.isEmpty() && changed_) changed_(covered);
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
    painter.setPen(ToQPen(pen));
    painter.setBrush(brush.color);
    if (clip_) painter.setClipRect(*clip_);
    draw(painter);
  }
  touched &= surface_.rect();
  if (clip_) touched &= *clip_;
  if (!touched.isEmpty() && changed_) changed_(touched);
}

// A wide pen reaches beyond the path it follows.
QRect Canvas::Widened(const QRect& path) const {
  const int margin = pen.width > 1 ? pen.width / 2 + 1 : 0;
  return path.adjusted(-margin, -margin, margin, margin);
}

}  // namespace veltrom::platform
