// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/level_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "buffer_builder.h"
#include "reference_detector.h"

namespace veltrom::measure {
namespace {

using testing::FrameRule;
using testing::MakeBuffer;

struct DetectorCase {
  std::string name;
  Matrix matrix;
  FrameRule frames;
  Followers expected;
};

// Keeps test listings readable: the case's name instead of its bytes.
void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.name; }

FrameRule Steady(int a, int b) {
  return [=](int) { return std::pair{a, b}; };
}

class DetectorTable : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(DetectorTable, GivesTheFollowersWorkedOutByHand) {
  const DetectorCase& c = GetParam();
  EXPECT_EQ(MeasureBuffer(MakeBuffer(c.frames), c.matrix), c.expected);
}

// A steady magnitude m settles a follower at m - 19: it rises by (m - F) div 20
// until the distance is below 20. Under the -6 dB matrix M = |A+B| div 2 and
// S = |A-B| div 2; under -3 dB M = (|A+B| div 141) * 100, S = (|A-B| * 100) div 141.
INSTANTIATE_TEST_SUITE_P(
    Signals, DetectorTable,
    ::testing::Values(
        DetectorCase{"SilenceAB", Matrix::AB, Steady(0, 0), {0, 0}},
        DetectorCase{"SilenceMinusSix", Matrix::MinusSixDb, Steady(0, 0), {0, 0}},
        DetectorCase{"SilenceMinusThree", Matrix::MinusThreeDb, Steady(0, 0), {0, 0}},
        DetectorCase{"FullScaleSquareOnA", Matrix::AB, Steady(32767, 0), {32748, 0}},
        DetectorCase{"AlternatingFullScaleOnA", Matrix::AB,
                     [](int k) { return std::pair{k % 2 ? -32767 : 32767, 0}; }, {32748, 0}},
        DetectorCase{"MostNegativeSampleCounts32768", Matrix::AB, Steady(-32768, 0), {32749, 0}},
        DetectorCase{"MagnitudeNineteenNeverMoves", Matrix::AB, Steady(19, 19), {0, 0}},
        DetectorCase{"MagnitudeTwentyRisesByOne", Matrix::AB, Steady(20, 20), {1, 1}},
        DetectorCase{"MagnitudeThirtyNineSettlesAtTwenty", Matrix::AB, Steady(39, -39), {20, 20}},
        DetectorCase{"LastThreeFramesAreNeverMeasured", Matrix::AB,
                     [](int k) { return k >= 597 ? std::pair{30000, 30000} : std::pair{0, 0}; },
                     {0, 0}},
        // Only frame 596 of the loud ones counts: 0 + 30000 div 20.
        DetectorCase{"Frame596IsTheLastMeasured", Matrix::AB,
                     [](int k) { return k >= 596 ? std::pair{30000, 30000} : std::pair{0, 0}; },
                     {1500, 1500}},
        DetectorCase{"OneKilohertzSine", Matrix::AB,
                     [](int k) {
                       const double s = std::sin(2 * std::numbers::pi * 1000 * k / 48000);
                       return std::pair{static_cast<int>(std::nearbyint(32767 * s)),
                                        static_cast<int>(std::nearbyint(16000 * s))};
                     },
                     {32449, 15839}},
        DetectorCase{"MinusSixInPhaseIsAllM", Matrix::MinusSixDb, Steady(20000, 20000), {19981, 0}},
        DetectorCase{"MinusSixAntiPhaseIsAllS", Matrix::MinusSixDb, Steady(20000, -20000), {0, 19981}},
        DetectorCase{"MinusSixOneSidedSplitsEvenly", Matrix::MinusSixDb, Steady(32767, 0),
                     {16364, 16364}},
        DetectorCase{"MinusThreeMBelowOneStepIsZero", Matrix::MinusThreeDb, Steady(70, 70), {0, 0}},
        // |A+B| = 142: 142 div 141 = 1, so M jumps to 100 and settles at 81.
        DetectorCase{"MinusThreeMMovesInStepsOfHundred", Matrix::MinusThreeDb, Steady(71, 71),
                     {81, 0}},
        DetectorCase{"MinusThreeInPhase", Matrix::MinusThreeDb, Steady(10000, 10000), {14081, 0}},
        DetectorCase{"MinusThreeAntiPhase", Matrix::MinusThreeDb, Steady(10000, -10000), {0, 14165}},
        // 65534 div 141 * 100 = 46400 and 65535 * 100 div 141 = 46478: beyond what a
        // 16-bit follower holds, so these catch a follower that wraps.
        DetectorCase{"MinusThreeFullScaleMIsNotWrapped", Matrix::MinusThreeDb, Steady(32767, 32767),
                     {46381, 0}},
        DetectorCase{"MinusThreeFullScaleSIsNotWrapped", Matrix::MinusThreeDb, Steady(32767, -32768),
                     {0, 46459}}),
    [](const auto& info) { return info.param.name; });

// The settings' variant chooses between the two matrices only; without the
// switch's M/S it changes nothing.
TEST(Detector, MsixChangesNothingWithoutTheMatrix) {
  const auto buffer = testing::Steady(20000, -12000);
  EXPECT_EQ(MeasureBuffer(buffer, MatrixFor(false, true)), (Followers{19981, 11981}));
  EXPECT_EQ(MeasureBuffer(buffer, MatrixFor(false, false)), (Followers{19981, 11981}));
  EXPECT_EQ(MeasureBuffer(buffer, MatrixFor(true, true)), (Followers{3981, 15981}));
  EXPECT_EQ(MeasureBuffer(buffer, MatrixFor(true, false)), (Followers{5581, 22676}));
}

// Frame order matters: a loud frame late in the buffer has less time to pull
// the follower up than the same frame early. Catches a detector that takes
// the block maximum instead of following frame by frame.
TEST(Detector, FollowsFramesInOrder) {
  const auto early = MakeBuffer([](int k) { return k == 0 ? std::pair{30000, 0} : std::pair{100, 0}; });
  const auto late = MakeBuffer([](int k) { return k == 596 ? std::pair{30000, 0} : std::pair{100, 0}; });
  EXPECT_EQ(MeasureBuffer(early, Matrix::AB).followerA, 1500);
  // 100 settles the follower at 81 first; then 81 + (30000 - 81) div 20 = 1576.
  EXPECT_EQ(MeasureBuffer(late, Matrix::AB).followerA, 1576);
}

TEST(Detector, RefusesABufferShorterThanTheMeasuredFrames) {
  const std::vector<std::uint8_t> shortBuffer(MeasuredBytes - 1);
  EXPECT_THROW(MeasureBuffer(shortBuffer, Matrix::AB), std::invalid_argument);
  const std::vector<std::uint8_t> justEnough(MeasuredBytes);
  EXPECT_EQ(MeasureBuffer(justEnough, Matrix::MinusThreeDb), (Followers{0, 0}));
}

}  // namespace
}  // namespace veltrom::measure

namespace veltrom::measure {
namespace {

// Signals that sit right at the edges the screening must not get wrong:
// steady levels just around each follower's rise, full scale of both signs,
// correlated and anti-correlated channels, bursts late in the buffer.
std::vector<std::uint8_t> EdgeBuffer(std::mt19937& random) {
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_int_distribution<int> shape(0, 6);
  std::uniform_real_distribution<double> level(0.0, 1.0);
  const int kind = shape(random);
  const double gain = level(random);
  const int steady = sample(random);
  std::vector<std::uint8_t> bytes(BytesPerBuffer);
  for (int k = 0; k < FramesPerBuffer; ++k) {
    int a = 0, b = 0;
    switch (kind) {
      case 0: a = sample(random), b = sample(random); break;
      case 1: a = static_cast<int>(gain * sample(random)), b = a; break;
      case 2: a = static_cast<int>(gain * sample(random)), b = -a - (k % 2); break;
      case 3: a = steady, b = (k % 7 == 0) ? -32768 : steady / 3; break;
      case 4: a = static_cast<int>(32767 * gain * std::sin(k * 0.13)),
              b = static_cast<int>(32767 * std::cos(k * 0.07 + gain)); break;
      case 5: a = k % 3 == 0 ? -32768 : 32767, b = k % 5 == 0 ? -32768 : 32767; break;
      default: a = k > 560 ? sample(random) : steady % 50, b = k % 61 == 0 ? 32767 : 0; break;
    }
    a = std::clamp(a, -32768, 32767);
    b = std::clamp(b, -32768, 32767);
    bytes[4 * k] = static_cast<std::uint8_t>(a & 0xff);
    bytes[4 * k + 1] = static_cast<std::uint8_t>((a >> 8) & 0xff);
    bytes[4 * k + 2] = static_cast<std::uint8_t>(b & 0xff);
    bytes[4 * k + 3] = static_cast<std::uint8_t>((b >> 8) & 0xff);
  }
  return bytes;
}

constexpr Matrix AllMatrices[] = {Matrix::AB, Matrix::MinusSixDb, Matrix::MinusThreeDb};

TEST(Detector, AgreesWithThePlainRulesOnManyBuffers) {
  std::mt19937 random(2024);
  for (int run = 0; run < 4000; ++run) {
    const std::vector<std::uint8_t> bytes = EdgeBuffer(random);
    for (const Matrix matrix : AllMatrices)
      ASSERT_EQ(MeasureBuffer(bytes, matrix), testing::ReferenceDetector(bytes, matrix))
          << "run " << run << " matrix " << static_cast<int>(matrix);
  }
}

// Buffers followed side by side, lane by lane, must each come out as alone;
// counts around the lanes' groups of four and eight leave some over.
TEST(Detector, ManyBuffersAtOnceGiveEachBuffersFollowers) {
  std::mt19937 random(77);
  for (const std::size_t count : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 23u, 64u}) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<std::uint8_t> buffer =
          i % 5 == 4 ? testing::Steady(-32768, -32768) : EdgeBuffer(random);
      bytes.insert(bytes.end(), buffer.begin(), buffer.end());
    }
    for (const Matrix matrix : AllMatrices) {
      SCOPED_TRACE(::testing::Message() << count << " buffers, matrix " << static_cast<int>(matrix));
      std::vector<Followers> followers(count);
      MeasureBuffers(bytes, matrix, followers);
      for (std::size_t i = 0; i < count; ++i) {
        const auto buffer = std::span(bytes).subspan(i * BytesPerBuffer, BytesPerBuffer);
        ASSERT_EQ(followers[i], testing::ReferenceDetector(buffer, matrix)) << "buffer " << i;
      }
    }
  }
}

TEST(Detector, ManyBuffersAtOnceTakeOnlyWholeBuffers) {
  const std::vector<std::uint8_t> bytes(2 * BytesPerBuffer + 4);
  std::vector<Followers> followers(2);
  EXPECT_THROW(MeasureBuffers(bytes, Matrix::AB, followers), std::invalid_argument);
  EXPECT_THROW(MeasureBuffers(std::span(bytes).first(BytesPerBuffer), Matrix::AB, followers),
               std::invalid_argument);
}

}  // namespace
}  // namespace veltrom::measure
