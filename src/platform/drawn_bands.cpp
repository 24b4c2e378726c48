#include "platform/drawn_bands.h"

#include <algorithm>

namespace veltrom::platform {

void DrawnBands::Add(const QRect& rect) {
  if (rect.isEmpty()) return;
  const int first = BandOf(rect.top());
  const int last = BandOf(rect.bottom());
  if (static_cast<std::size_t>(last) >= bands_.size()) bands_.resize(last + 1);
  for (int band = first; band <= last; ++band) {
    const int top = std::max(rect.top(), band * Rows);
    const int bottom = std::min(rect.bottom(), band * Rows + Rows - 1);
    const QRect part(QPoint(rect.left(), top), QPoint(rect.right(), bottom));
    QRect& gathered = bands_[band];
    gathered = gathered.isNull() ? part : gathered.united(part);
  }
  empty_ = false;
}

// Bands that meet and span the same columns become one rectangle, so that
// the region is in the form Qt itself keeps regions in.
QRegion DrawnBands::Take() {
  std::vector<QRect> rects;
  for (QRect& band : bands_) {
    if (band.isNull()) continue;
    if (!rects.empty() && rects.back().bottom() + 1 == band.top() &&
        rects.back().left() == band.left() && rects.back().right() == band.right()) {
      rects.back().setBottom(band.bottom());
    } else {
      rects.push_back(band);
    }
    band = QRect();
  }
  empty_ = true;
  QRegion region;
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

}  // namespace veltrom::platform
