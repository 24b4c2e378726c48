// What drawing touched since the screen was last asked to show it, gathered
// in bands of rows: each band one rectangle spanning all that was touched in
// its rows. A needle lying diagonally then goes to the window system as a few
// narrow rectangles along it, a quarter of the box around it; the window
// system copies the pixels of every rectangle it is given.
#pragma once

#include <QRect>
#include <QRegion>

#include <vector>

namespace veltrom::platform {

class DrawnBands {
 public:
  // Rows to a band: fewer hug a diagonal more closely, at the price of more
  // rectangles to copy one by one.
  static constexpr int Rows = 16;

  static constexpr int BandOf(int y) { return y / Rows; }

  // `rect` lies at or below the top row.
  void Add(const QRect& rect);
  bool IsEmpty() const { return empty_; }
  // What was gathered, and nothing is gathered any more.
  QRegion Take();

 private:
  std::vector<QRect> bands_;  // by band; a null rectangle where none was touched
  bool empty_ = true;
};

}  // namespace veltrom::platform
