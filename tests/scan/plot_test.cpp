// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a run, read back pixel by pixel: the scale's rows, the
// needles' colours at their heights, and the lamp's stretch.
#include "scan/plot.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "measure/ballistics.h"
#include "measure/scale_law.h"
#include "scan_test_support.h"

namespace veltrom::scan {
namespace {

using PixelTest = std::function<bool(QRgb)>;

constexpr double SecondsPerBuffer = 0.0125;
constexpr double FullScaleSample = 32767.0;

bool IsRed(QRgb p) { return qRed(p) >= 200 && qGreen(p) <= 90 && qBlue(p) <= 90; }
bool IsGreen(QRgb p) { return qGreen(p) >= 170 && qRed(p) <= 90 && qBlue(p) <= 90; }
bool IsWhite(QRgb p) { return qRed(p) >= 200 && qGreen(p) >= 200 && qBlue(p) >= 200; }
bool IsYellow(QRgb p) { return qRed(p) >= 200 && qGreen(p) >= 200 && qBlue(p) <= 90; }
// The scale's rows: neutral, lighter than the ground, darker than any needle.
bool IsGridGrey(QRgb p) {
  return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) >= 60 && qRed(p) < 200;
}
// The lamp's red laid thinly over the black ground or the grey time lines.
bool IsLampShade(QRgb p) {
  return qRed(p) >= 50 && qRed(p) < 200 && qGreen(p) <= 40 && qBlue(p) <= 40;
}

double Sine(long frame, double dbfs) {
  return FullScaleSample * std::pow(10.0, dbfs / 20.0) *
         std::sin(2.0 * std::numbers::pi * 1000.0 * frame / 48000.0);
}

// At calibration -12: 1 s quiet (A -27 dBFS and B -33 dBFS, both below mark
// 1, apart and clear of its line), 1 s loud (A -6 dBFS, about mark 5.5; B -14
// dBFS, about 3.5), a quarter of a second of full-scale square that lights
// the lamp, then 1.25 s of silence in which the lamp goes out after its
// 375 ms hold.
PlotNotes AtCalMinus12() {
  PlotNotes notes;
  notes.calibrationLevel = -12.0;
  return notes;
}

class PlotTest : public test_support::ScratchFolderTest {
 protected:
  static constexpr double LoudFrom = 1.0;
  static constexpr double BurstFrom = 2.0;
  static constexpr double BurstTo = 2.25;
  static constexpr double LampOutBy = 2.7;
  static constexpr double Length = 3.5;

  void SetUp() override {
    ScratchFolderTest::SetUp();
    programme_ =
        WritePcm16("programme.wav", 48000, 2, static_cast<long>(Length * 48000), [](long frame) {
          const double seconds = frame / 48000.0;
          if (seconds < LoudFrom) return std::vector<double>{Sine(frame, -27), Sine(frame, -33)};
          if (seconds < BurstFrom) return std::vector<double>{Sine(frame, -6), Sine(frame, -14)};
          if (seconds < BurstTo) {
            const double square = test_support::SquareAt(frame, FullScaleSample);
            return std::vector<double>{square, square};
          }
          return std::vector<double>{0.0, 0.0};
        });
  }

  FileScan Scan(measure::MeterMode mode) const {
    ScanOptions options;
    options.calDivisor = measure::ReadCalibration("-12", '.').calDivisor;
    options.mode = mode;
    ScanOutcome outcome = ScanFile(programme_, options);
    EXPECT_TRUE(outcome.scan) << outcome.error;
    return outcome.scan ? *outcome.scan : FileScan{};
  }

  // The rows of the trace area in pixel column `x` that pass `test`.
  static std::vector<int> RowsIn(const QImage& image, const PlotFrame& frame, int x,
                                 const PixelTest& test) {
    std::vector<int> rows;
    const QRectF area = frame.TraceArea();
    for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y)
      if (test(image.pixel(x, y))) rows.push_back(y);
    return rows;
  }

  // How many pixels of row `y` across the trace area pass `test`.
  static int CountInRow(const QImage& image, const PlotFrame& frame, int y, const PixelTest& test) {
    int count = 0;
    const QRectF area = frame.TraceArea();
    for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x)
      if (test(image.pixel(x, y))) ++count;
    return count;
  }

  std::string programme_;
};

TEST_F(PlotTest, ScaleMarksAreRowsAcrossThePicture) {
  const FileScan scan = Scan({});
  const QImage image = DrawPlot(scan, AtCalMinus12());
  ASSERT_EQ(image.size(), QSize(PlotWidth, PlotHeight));

  const PlotFrame frame(scan.buffers.size() * SecondsPerBuffer);
  ASSERT_LT(frame.YAt(measure::ScaleMarks[7]), frame.YAt(measure::ScaleMarks[1])) << "7 on top";
  const int width = static_cast<int>(frame.TraceArea().width());
  for (int mark = 1; mark <= 7; ++mark) {
    SCOPED_TRACE(mark);
    const int row = static_cast<int>(frame.YAt(measure::ScaleMarks[mark]));
    EXPECT_GT(CountInRow(image, frame, row, IsGridGrey), width * 8 / 10);
    // Halfway to the next tick there is no line.
    const int between = static_cast<int>(
        frame.YAt((measure::ScaleMarks[mark] + measure::ScaleMarks[mark + 1]) / 2.0));
    EXPECT_LT(CountInRow(image, frame, between, IsGridGrey), width / 20);
  }
}

TEST_F(PlotTest, NeedlesShowInTheirColoursAtTheirHeights) {
  const FileScan scan = Scan({});
  const QImage image = DrawPlot(scan, AtCalMinus12());
  const PlotFrame frame(scan.buffers.size() * SecondsPerBuffer);

  struct Case {
    double seconds;  // clear of the time grid's lines at every half second
    std::int32_t BufferRow::*needle;
    PixelTest colour;
    const char* what;
  };
  const Case cases[] = {
      {0.6, &BufferRow::needleA, IsRed, "A, quiet"},
      {0.6, &BufferRow::needleB, IsGreen, "B, quiet"},
      {1.6, &BufferRow::needleA, IsRed, "A, loud"},
      {1.6, &BufferRow::needleB, IsGreen, "B, loud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BufferRow& row = scan.buffers.at(static_cast<std::size_t>(c.seconds / SecondsPerBuffer));
    const double expectedY = frame.YAt(row.*c.needle);
    const std::vector<int> rows =
        RowsIn(image, frame, static_cast<int>(frame.XAt(c.seconds)), c.colour);
    ASSERT_FALSE(rows.empty()) << "no trace in the column; expected near y " << expectedY;
    for (const int y : rows) EXPECT_NEAR(y, expectedY, 3.0);
  }
  // Quiet and loud are far apart: below mark 1 against about mark 5.5.
  EXPECT_LT(scan.buffers.at(48).needleA + 100, scan.buffers.at(128).needleA);
}

TEST_F(PlotTest, LampIsShadedWhereItWasLitAndNowhereElse) {
  const FileScan scan = Scan({});
  const QImage image = DrawPlot(scan, AtCalMinus12());
  const PlotFrame frame(scan.buffers.size() * SecondsPerBuffer);

  // High on the scale, where no needle came: only ground or shade.
  const int row = static_cast<int>(frame.YAt(250));
  const QRectF area = frame.TraceArea();
  for (int x = static_cast<int>(area.left()) + 1; x < static_cast<int>(area.right()); ++x) {
    const double seconds = (x - area.left()) / area.width() * frame.Seconds();
    const bool shaded = IsLampShade(image.pixel(x, row));
    if (seconds > BurstFrom + 0.02 && seconds < BurstTo + 0.3) {
      EXPECT_TRUE(shaded) << "lamp lit at " << seconds << " s";
    }
    if (seconds < BurstFrom - 0.02 || seconds > LampOutBy) {
      EXPECT_FALSE(shaded) << "lamp dark at " << seconds << " s";
    }
  }
}

TEST_F(PlotTest, MidSideNeedlesTakeTheMetersMidSideColours) {
  const FileScan scan = Scan({true, false});
  const QImage image = DrawPlot(scan, AtCalMinus12());
  const PlotFrame frame(scan.buffers.size() * SecondsPerBuffer);
  const int x = static_cast<int>(frame.XAt(1.6));
  EXPECT_FALSE(RowsIn(image, frame, x, IsWhite).empty()) << "no white M";
  EXPECT_FALSE(RowsIn(image, frame, x, IsYellow).empty()) << "no yellow S";
  EXPECT_TRUE(RowsIn(image, frame, x, IsRed).empty());
  EXPECT_TRUE(RowsIn(image, frame, x, IsGreen).empty());
}

bool IsLoudnessBlue(QRgb p) { return qBlue(p) >= 200 && qRed(p) <= 120 && qGreen(p) >= 150; }
// The orange laid thinly over the black ground where the target is missed.
bool IsMissedShade(QRgb p) { return qRed(p) >= 60 && qGreen(p) >= 30 && qBlue(p) <= 10; }

// 4 s: short-term loudness at -30 LUFS for 2 s, then -20 LUFS, against a
// target of -20 +-1 LU.
TEST(Plot, LoudnessPanelShowsShortTermLoudnessAndShadesWhereTheTargetIsMissed) {
  FileScan scan;
  scan.path = "loudness.wav";
  scan.durationSeconds = 4.0;
  scan.buffers.resize(320);
  LoudnessFigures loudness;
  for (int step = 0; step < 40; ++step) loudness.shortTerm.push_back(step < 20 ? -30.0f : -20.0f);
  scan.loudness = loudness;
  PlotNotes notes;
  notes.targetLufs = -20.0;
  notes.tolerance = 1.0;

  const QImage image = DrawPlot(scan, notes);
  ASSERT_EQ(image.size(), QSize(PlotWidth, PlotHeight + LoudnessPanelHeight));
  const PlotFrame frame(4.0);
  const QRectF area = frame.LoudnessArea();
  EXPECT_GT(area.top(), frame.TraceArea().bottom());
  EXPECT_LE(area.bottom(), PlotHeight + LoudnessPanelHeight);

  struct Case {
    double seconds;  // clear of the step where the level changes
    double lufs;
    bool missed;
  };
  const Case cases[] = {{1.0, -30.0, true}, {3.0, -20.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const int x = static_cast<int>(frame.XAt(c.seconds));
    std::vector<int> trace;
    int shaded = 0;
    for (int y = static_cast<int>(area.top()) + 1; y < static_cast<int>(area.bottom()); ++y) {
      if (IsLoudnessBlue(image.pixel(x, y))) trace.push_back(y);
      if (IsMissedShade(image.pixel(x, y))) ++shaded;
    }
    ASSERT_FALSE(trace.empty());
    for (const int y : trace) EXPECT_NEAR(y, frame.YAtLufs(c.lufs), 3.0);
    if (c.missed) {
      EXPECT_GT(shaded, area.height() / 2);
    } else {
      EXPECT_EQ(shaded, 0);
    }
  }
}

TEST(Plot, EmptyRunDrawsTheScaleAndNoTrace) {
  FileScan empty;
  empty.path = "empty.wav";
  const QImage image = DrawPlot(empty, {});
  ASSERT_EQ(image.size(), QSize(PlotWidth, PlotHeight));
  const PlotFrame frame(0.0);
  const QRectF area = frame.TraceArea();
  int needlePixels = 0;
  for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y)
    for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x)
      if (IsRed(image.pixel(x, y)) || IsGreen(image.pixel(x, y))) ++needlePixels;
  EXPECT_EQ(needlePixels, 0);
}

}  // namespace
}  // namespace veltrom::scan
