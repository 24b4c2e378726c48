// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures drawn in code: the program's icon and the mode switch.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "display/icon.h"
#include "app/mode_switch.h"

namespace veltrom {
namespace {

bool IsCream(QColor c) { return c.red() > 180 && c.green() > 170 && c.blue() > 120; }
bool IsRed(QColor c) { return c.red() > 60 && c.green() < 40 && c.blue() < 40; }

TEST(Icon, TwinNeedleMeterOnBlack) {
  const QImage icon = display::MeterIconImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(icon.pixelColor(31, 31), QColor(Qt::black));
  int white = 0, red = 0, green = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QColor c = icon.pixelColor(x, y);
      white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
      red += c.red() > 200 && c.green() < 60;
      green += c.green() > 150 && c.red() < 60;
    }
  }
  EXPECT_GT(white, 10);  // the scale marks
  EXPECT_GT(red, 5);
  EXPECT_GT(green, 5);
}

struct SliderCase {
  app::SwitchPosition position;
  int sliderX;  // a column through the slider
  int bodyX;    // a column of body the slider leaves free
};

// A red body, darker at its ends, with the cream slider where it belongs.
TEST(SwitchPictures, SliderLeftMiddleRightOnARedBody) {
  for (const SliderCase c : {SliderCase{app::SwitchPosition::AB, 12, 35},
                             SliderCase{app::SwitchPosition::MS, 35, 15},
                             SliderCase{app::SwitchPosition::SideBoost, 58, 35}}) {
    const QImage picture = app::SwitchPicture(c.position);
    ASSERT_EQ(picture.size(), QSize(70, 50));
    EXPECT_TRUE(IsCream(picture.pixelColor(c.sliderX, 25))) << c.sliderX;
    const QColor body = picture.pixelColor(c.bodyX, 25);
    EXPECT_TRUE(IsRed(body)) << c.bodyX;
    for (const int x : {12, 35, 58})
      if (x != c.sliderX) {
        EXPECT_FALSE(IsCream(picture.pixelColor(x, 25))) << x;
      }
  }
  const QImage picture = app::SwitchPicture(app::SwitchPosition::AB);
  EXPECT_GT(picture.pixelColor(35, 25).red(), picture.pixelColor(64, 25).red());
}

}  // namespace
}  // namespace veltrom
