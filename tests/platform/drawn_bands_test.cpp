// What drawing touched goes to the screen as one rectangle to a band of
// rows: everything touched is in it, a diagonal is not sent as its whole box,
// and the region comes out in the form Qt keeps regions in.
#include "platform/drawn_bands.h"

#include <QRegion>

#include <gtest/gtest.h>

#include <vector>

namespace veltrom::platform {
namespace {

constexpr int Rows = DrawnBands::Rows;

qint64 Area(const QRegion& region) {
  qint64 area = 0;
  for (const QRect& rect : region) area += qint64{rect.width()} * rect.height();
  return area;
}

TEST(DrawnBandsTest, ADiagonalGoesAsNarrowRectanglesAlongIt) {
  // A needle from bottom left to top right, as spans five pixels wide.
  DrawnBands bands;
  std::vector<QRect> spans;
  for (int y = 10; y < 10 + 8 * Rows; ++y) spans.emplace_back(200 - y, y, 5, 1);
  for (const QRect& span : spans) bands.Add(span);

  const QRegion region = bands.Take();
  for (const QRect& span : spans) EXPECT_TRUE(region.contains(span)) << span.y();
  EXPECT_LT(Area(region), Area(QRegion(region.boundingRect())) / 4);
  EXPECT_EQ(region.rectCount(), 9) << "a rectangle to a band the needle crosses";
}

TEST(DrawnBandsTest, WhatIsDrawnInOneBandGoesAsOneRectangle) {
  DrawnBands bands;
  bands.Add(QRect(10, 2, 5, 3));
  bands.Add(QRect(40, 6, 5, 3));
  EXPECT_EQ(bands.Take(), QRegion(QRect(QPoint(10, 2), QPoint(44, 8))));
}

TEST(DrawnBandsTest, ARectangleAcrossBandsComesBackWhole) {
  DrawnBands bands;
  const QRect lamp(30, Rows - 3, 21, 3 * Rows);
  bands.Add(lamp);
  const QRegion region = bands.Take();
  EXPECT_EQ(region, QRegion(lamp));
  EXPECT_EQ(region.rectCount(), 1);
}

TEST(DrawnBandsTest, TakingEmptiesIt) {
  DrawnBands bands;
  EXPECT_TRUE(bands.IsEmpty());
  bands.Add(QRect());
  EXPECT_TRUE(bands.IsEmpty()) << "nothing touched";
  bands.Add(QRect(0, 40, 10, 10));
  EXPECT_FALSE(bands.IsEmpty());
  EXPECT_FALSE(bands.Take().isEmpty());
  EXPECT_TRUE(bands.IsEmpty());
  EXPECT_TRUE(bands.Take().isEmpty());
  bands.Add(QRect(0, 0, 4, 4));
  EXPECT_EQ(bands.Take(), QRegion(QRect(0, 0, 4, 4))) << "nothing left of the last";
}

}  // namespace
}  // namespace veltrom::platform
