// SPDX-License-Identifier: GPL-3.0-or-later
// The logger's core fed buffers directly, with the stamps a sound input
// would give them.
#include "log/interval_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "buffer_builder.h"
#include "measure/meter.h"

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;
using measure::testing::MakeBuffer;
using measure::testing::Steady;

constexpr auto BufferLength = 12500us;

// 2026-12-18 07:00:00 UTC: on an hour, and so on every interval's boundary.
const Clock::time_point Hour = Clock::time_point(1797577200s);

// A 1 kHz sine on both channels at `dbfs`, continuing in phase from buffer to buffer.
std::vector<std::uint8_t> Sine(double dbfs, int buffer) {
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
  return MakeBuffer([=](int frame) {
    const double t = (buffer * measure::FramesPerBuffer + frame) / 48000.0;
    const int sample = static_cast<int>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * t)));
    return std::pair{sample, sample};
  });
}

struct Fixture {
  explicit Fixture(std::chrono::seconds interval = 2s) {
    RecorderSetup setup;
    setup.interval = interval;
    setup.source = "meter.monitor";
    setup.host = "studio";
    recorder = std::make_unique<IntervalRecorder>(
        setup, [this](const IntervalRecord& record) { records.push_back(record); },
        [this](std::span<const std::uint8_t> bytes) { audio.insert(audio.end(), bytes.begin(), bytes.end()); });
  }
  void Record(const std::vector<std::uint8_t>& bytes, Clock::time_point at) {
    recorder->Take({bytes, false, at});
  }
  void Miss(Clock::time_point at) {
    const std::vector<std::uint8_t> loud = Steady(32767, 32767);  // never to be metered
    recorder->Take({loud, true, at});
  }
  // `count` sine buffers back to back from `from`; returns where they end.
  Clock::time_point Tone(double dbfs, Clock::time_point from, int count) {
    for (int i = 0; i < count; ++i) Record(Sine(dbfs, i), from + i * BufferLength);
    return from + count * BufferLength;
  }

  std::vector<IntervalRecord> records;
  std::vector<std::uint8_t> audio;
  std::unique_ptr<IntervalRecorder> recorder;
};

void ExpectAccounted(const IntervalRecord& record) {
  EXPECT_NEAR(record.meteredSeconds + record.missingSeconds, record.durationSeconds, 0.0125)
      << TimeText(record.start);
}

TEST(IntervalRecorder, RecordsEachIntervalOnUtcBoundariesWithTheMetersFigures) {
  Fixture fixture;
  // Starts 100 ms into the hour's first 2 s interval; 480 buffers run 6 s, to 6.1 s.
  const Clock::time_point end = fixture.Tone(-23.0, Hour + 100ms, 480);
  fixture.recorder->Finish();

  ASSERT_EQ(fixture.records.size(), 4u);
  const std::vector<std::pair<Clock::time_point, double>> expected{
      {Hour + 100ms, 1.9}, {Hour + 2s, 2.0}, {Hour + 4s, 2.0}, {Hour + 6s, 0.1}};
  measure::Meter meter;  // the same buffers through the meter directly
  meter.BuildScaleTable();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const IntervalRecord& record = fixture.records[i];
    EXPECT_EQ(record.start, expected[i].first) << i;
    EXPECT_NEAR(record.durationSeconds, expected[i].second, 1e-9) << i;
    EXPECT_EQ(record.missingSeconds, 0.0) << i;
    EXPECT_EQ(record.source, "meter.monitor");
    EXPECT_EQ(record.hourStart, Hour);
    EXPECT_TRUE(record.hourPartial) << "the hour's first 100 ms were not metered";
    ExpectAccounted(record);
  }
  EXPECT_EQ(end, Hour + 6100ms);

  // -23 dBFS sine on both channels reads -23 LUFS (EBU Tech 3341, case 1).
  EXPECT_NEAR(fixture.records[1].integrated, -23.0, 0.1);
  EXPECT_NEAR(fixture.records[1].maxMomentary, -23.0, 0.1);
  EXPECT_NEAR(fixture.records[2].maxShortTerm, -23.0, 0.1);
  EXPECT_NEAR(fixture.records[2].hourIntegrated, -23.0, 0.1);
  ASSERT_EQ(fixture.records[1].truePeaks.size(), 2u);
  EXPECT_NEAR(fixture.records[1].truePeaks[0], -23.0, 0.2);
  // A 100 ms remnant holds no 400 ms block of its own.
  EXPECT_TRUE(std::isinf(fixture.records[3].integrated));

  std::int32_t highest = 0;
  for (int i = 0; i < 480; ++i) {
    meter.MeterBuffer(Sine(-23.0, i));
    highest = std::max(highest, meter.NeedleA());
  }
  EXPECT_EQ(fixture.records[2].highestA, highest);
  EXPECT_EQ(fixture.records[2].highestB, highest);
  EXPECT_EQ(fixture.audio.size(), 480u * measure::BytesPerBuffer) << "the saved audio is every buffer metered";
}

TEST(IntervalRecorder, BufferBelongsToTheIntervalItsFirstFrameLiesIn) {
  Fixture fixture;
  // The third buffer starts 5 ms before the 2 s boundary and ends 7.5 ms after it.
  const Clock::time_point first = Hour + 2s - 5ms - 2 * BufferLength;
  fixture.Tone(-20.0, first, 4);
  fixture.recorder->Finish();
  ASSERT_EQ(fixture.records.size(), 2u);
  EXPECT_NEAR(fixture.records[0].meteredSeconds, 0.0375, 1e-9);
  EXPECT_EQ(fixture.records[1].start, Hour + 2s + 7500us) << "the next starts with its first frame";
}

TEST(IntervalRecorder, MissingBufferIsCountedAndNeverMetered) {
  Fixture fixture;
  Clock::time_point at = fixture.Tone(-40.0, Hour, 40);
  const std::int32_t quiet = *[&] {
    fixture.recorder->Finish();
    return fixture.records.back().highestA;
  }();
  fixture.records.clear();
  for (int i = 0; i < 40; ++i, at += BufferLength) fixture.Miss(at);
  fixture.Tone(-40.0, at, 40);
  fixture.recorder->Finish();

  ASSERT_EQ(fixture.records.size(), 1u);
  const IntervalRecord& record = fixture.records[0];
  EXPECT_NEAR(record.missingSeconds, 0.5, 1e-9);
  EXPECT_NEAR(record.meteredSeconds, 0.5, 1e-9);
  EXPECT_LE(record.highestA, quiet) << "the full-scale bytes of the missing buffers were metered";
  EXPECT_EQ(record.overloadedBuffers, 0u);
  EXPECT_LT(record.truePeaks[0], -30.0);
  EXPECT_TRUE(record.hourPartial);
  EXPECT_EQ(fixture.audio.size(), 80u * measure::BytesPerBuffer);
  ExpectAccounted(record);
}

TEST(IntervalRecorder, IntervalWithNothingButMissingTimeHasNoFigures) {
  Fixture fixture;
  for (int i = 0; i < 20; ++i) fixture.Miss(Hour + i * BufferLength);
  fixture.recorder->Finish();
  ASSERT_EQ(fixture.records.size(), 1u);
  EXPECT_FALSE(fixture.records[0].highestA.has_value());
  EXPECT_TRUE(std::isinf(fixture.records[0].maxMomentary));
  EXPECT_TRUE(std::isinf(fixture.records[0].truePeaks[1]));
  EXPECT_TRUE(std::isinf(fixture.records[0].hourIntegrated));
}

// What the stamps do to the records: wandering, a gap, a step of the clock.
TEST(IntervalRecorder, StampsThatSkipBecomeMissingTimeAndClockStepsStartAfresh) {
  struct Case {
    const char* what;
    Clock::duration jump;  // added to the second stretch's stamps
    std::vector<Clock::time_point> starts;
    double missingTotal;
  };
  const Clock::time_point secondAt = Hour + 1s;  // where the second stretch would start
  const std::vector<Case> cases{
      {"stamps 1.5 s late for a while (catching up after a stall) are no gap", 1500ms, {Hour}, 0.0},
      {"a 20 s gap (a suspend) fills the intervals it covers", 20s,
       {Hour, Hour + 2s, Hour + 4s, Hour + 6s, Hour + 8s, Hour + 10s, Hour + 12s, Hour + 14s,
        Hour + 16s, Hour + 18s, Hour + 20s},
       20.0},
      {"the clock set back a minute: a new interval at the new time", -60s, {Hour, Hour - 59s}, 0.0},
      {"the clock set two days ahead: no empty records for them", 48h, {Hour, Hour + 48h + 1s}, 0.0},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    fixture.Tone(-20.0, Hour, 80);
    fixture.Tone(-20.0, secondAt + c.jump, 40);
    fixture.recorder->Finish();
    ASSERT_EQ(fixture.records.size(), c.starts.size()) << c.what;
    double missing = 0.0;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(fixture.records[i].start, c.starts[i]) << c.what << ", record " << i;
      ExpectAccounted(fixture.records[i]);
      missing += fixture.records[i].missingSeconds;
    }
    EXPECT_NEAR(missing, c.missingTotal, 1e-9) << c.what;
  }
}

// The input stamps each block of buffers from when it arrived, and blocks
// arrive early and late by tens of milliseconds.
TEST(IntervalRecorder, WanderingStampsNeitherCutTheAudioNorMoveTheBoundaries) {
  Fixture fixture;
  for (int i = 0; i < 800; ++i) {  // 10 s, in blocks of eight buffers
    const auto wander = (i / 8) % 2 == 0 ? 75ms : -40ms;
    fixture.Record(Sine(-20.0, i), Hour + i * BufferLength + wander);
  }
  fixture.recorder->Finish();
  ASSERT_EQ(fixture.records.size(), 6u);
  for (std::size_t i = 1; i < fixture.records.size(); ++i) {
    const IntervalRecord& record = fixture.records[i];
    EXPECT_EQ(record.missingSeconds, 0.0) << i;
    EXPECT_NEAR(std::chrono::duration<double>(record.start - (Hour + i * 2s)).count(), 0.0, 0.050) << i;
    ExpectAccounted(record);
  }
}

TEST(IntervalRecorder, StampsThatStayAheadAreMissingAudioOnceTheyHaveLasted) {
  Fixture fixture(60s);
  fixture.Tone(-20.0, Hour, 80);
  fixture.Tone(-20.0, Hour + 1s + 800ms, 1200);  // 0.8 s the input did not flag, then 15 s
  fixture.recorder->Finish();
  ASSERT_EQ(fixture.records.size(), 1u);
  EXPECT_NEAR(fixture.records[0].missingSeconds, 0.8, 0.0125);
  ExpectAccounted(fixture.records[0]);
}

TEST(IntervalRecorder, NewHourStartsItsLoudnessAfresh) {
  Fixture fixture(60s);
  // The last minute of one hour loud, the first of the next quiet.
  fixture.Tone(-10.0, Hour - 60s, 4800);
  fixture.Tone(-30.0, Hour, 4800);
  fixture.recorder->Finish();
  ASSERT_EQ(fixture.records.size(), 2u);
  EXPECT_NEAR(fixture.records[0].hourIntegrated, -10.0, 0.1);
  EXPECT_NEAR(fixture.records[1].hourIntegrated, -30.0, 0.1);
  EXPECT_EQ(fixture.records[1].hourStart, Hour);
  EXPECT_FALSE(fixture.records[1].hourPartial);
}

TEST(IntervalRecorder, FinishWithNothingTakenWritesNothing) {
  Fixture fixture;
  fixture.recorder->Finish();
  EXPECT_TRUE(fixture.records.empty());
}

}  // namespace
}  // namespace veltrom::logger
