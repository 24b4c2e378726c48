// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a day's records, read back pixel by pixel.
#include "log/day_plot.h"

#include <gtest/gtest.h>

#include <QImage>

#include "scan/plot.h"

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

// Draws two one-minute records as a picture and checks it by the colours found in single pixel
// columns. PlotOfRecords turns the records and their hour summaries into a plot, DrawIntervalPlot
// paints it, and a PlotFrame built for the same length in seconds tells where a time or level
// should lie. The colour tests accept ranges, not exact values, so a line blended a little with
// its ground still counts.
bool IsRed(QRgb p) { return qRed(p) >= 200 && qGreen(p) <= 90 && qBlue(p) <= 90; }
bool IsGreen(QRgb p) { return qGreen(p) >= 170 && qRed(p) <= 90 && qBlue(p) <= 90; }
bool IsLoudnessBlue(QRgb p) { return qBlue(p) >= 200 && qRed(p) <= 120; }
// The gap's bluish grey laid thinly over the black ground: the ground and the
// scale's lines are neutral.
bool IsGapShade(QRgb p) { return qRed(p) >= 40 && qRed(p) < 100 && qBlue(p) > qRed(p); }

IntervalRecord Minute(Clock::time_point start, std::int32_t a, std::int32_t b, double shortTerm, double missing) {
  IntervalRecord record;
  record.start = start;
  record.durationSeconds = 60.0;
  record.source = "air.monitor";
  record.host = "studio";
  record.highestA = a;
  record.highestB = b;
  record.maxShortTerm = shortTerm;
  record.missingSeconds = missing;
  record.meteredSeconds = 60.0 - missing;
  return record;
}

// Leaves out the area's first and last rows, where a border could be mistaken for a trace. The
// rows are counted from the top of the image, not of the area, so they compare directly with what
// YAt and YAtLufs return.
std::vector<int> RowsWhere(const QImage& image, int x, const QRectF& area, bool (*test)(QRgb)) {
  std::vector<int> rows;
  for (int y = static_cast<int>(area.top()) + 1; y < static_cast<int>(area.bottom()); ++y)
    if (test(image.pixel(x, y))) rows.push_back(y);
  return rows;
}

TEST(DayPlot, EachIntervalDrawsItsNeedlesAndLoudnessAndGapsAreShaded) {
  const Clock::time_point seven = Clock::time_point(1797577200s);
  const std::vector<IntervalRecord> records{
      Minute(seven, 130, 90, -23.0, 0.0),
      Minute(seven + 60s, 170, 110, -12.0, 30.0),
  };
  const scan::IntervalPlot plot = PlotOfRecords(records, SummariseHours(records, std::nullopt));
  EXPECT_DOUBLE_EQ(plot.seconds, 120.0);
  const QImage image = scan::DrawIntervalPlot(plot, scan::PlotNotes{});
  const scan::PlotFrame frame(plot.seconds);

  struct Case {
    double seconds;
    std::int32_t a, b;
    double lufs;
    bool gap;
  };
  // Clear of the time axis's lines, every 10 s.
  for (const Case& c : {Case{25.0, 130, 90, -23.0, false}, Case{95.0, 170, 110, -12.0, true}}) {
    SCOPED_TRACE(c.seconds);
    // 25 s falls in the first record and 95 s in the second, 35 s after its start.
    const int x = static_cast<int>(frame.XAt(c.seconds));
    const std::vector<int> red = RowsWhere(image, x, frame.TraceArea(), IsRed);
    const std::vector<int> green = RowsWhere(image, x, frame.TraceArea(), IsGreen);
    const std::vector<int> blue = RowsWhere(image, x, frame.LoudnessArea(), IsLoudnessBlue);
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(green.empty());
    ASSERT_FALSE(blue.empty());
    // Each pixel found must be near the expected level, so a stray mark of the same colour
    // elsewhere in the column fails as well.
    for (const int y : red) EXPECT_NEAR(y, frame.YAt(c.a), 2.0);
    for (const int y : green) EXPECT_NEAR(y, frame.YAt(c.b), 2.0);
    for (const int y : blue) EXPECT_NEAR(y, frame.YAtLufs(c.lufs), 2.0);
    // Neutral scale lines and the needles' traces do not pass IsGapShade, so even a column shaded
    // from top to bottom is not counted whole; more than half is asked for.
    const std::size_t shaded = RowsWhere(image, x, frame.TraceArea(), IsGapShade).size();
    if (c.gap) {
      EXPECT_GT(shaded, frame.TraceArea().height() / 2);
    } else {
      EXPECT_EQ(shaded, 0u);
    }
  }
}

}  // namespace
}  // namespace veltrom::logger
