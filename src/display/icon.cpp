// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/icon.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace veltrom::display {
namespace {

// Draws the icon about one pivot near the bottom edge; marks and needle tips are both placed by
// radius and angle from straight up, negative to the left.
QPointF OnArc(QPointF centre, double radius, double degreesFromUp) {
  const double t = degreesFromUp * std::numbers::pi / 180.0;
  return {centre.x() + radius * std::sin(t), centre.y() - radius * std::cos(t)};
}

}  // namespace

QImage MeterIconImage() {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  const QPointF pivot(16, 28);
  painter.setPen(QPen(Qt::white, 1.5));
  for (int mark = 0; mark < 7; ++mark) {
    // Seven marks run from -45 to 45 degrees, with mark 3 straight up.
    const double angle = -45 + mark * 15;
    painter.drawLine(OnArc(pivot, 19, angle), OnArc(pivot, 24, angle));
  }
  // Turned on after the marks, so smoothing applies to the needles alone.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 221, 0), 2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(pivot, OnArc(pivot, 20, 20));
  painter.setPen(QPen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
  // Drawn last, so red lies over green at the shared pivot.
  painter.drawLine(pivot, OnArc(pivot, 20, -10));
  return image;
}

QIcon MeterIcon() { return QIcon(QPixmap::fromImage(MeterIconImage())); }

}  // namespace veltrom::display
