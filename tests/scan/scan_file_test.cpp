// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/scan_file.h"

#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "measure/ballistics.h"
#include "measure/scale_law.h"
#include "scan/stereo_metering.h"
#include "scan_test_support.h"

namespace veltrom::scan {
namespace {

using measure::Followers;
using measure::LampCommand;
using test_support::FollowerAfter;
using test_support::SettledFollower;
using test_support::SquareAt;

constexpr double FullScaleSample = 32767.0;

class ScanFileTest : public test_support::ScratchFolderTest {
 protected:
  static ScanOptions WithCal(const char* cal) {
    ScanOptions options;
    options.calDivisor = measure::ReadCalibration(cal, '.').calDivisor;
    return options;
  }

  static std::int32_t HighestNeedleA(const FileScan& scan) {
    std::int32_t highest = 0;
    for (const BufferRow& row : scan.buffers) highest = std::max(highest, row.needleA);
    return highest;
  }
};

TEST_F(ScanFileTest, FullScaleSquareOnAReadsAsWorkedOutByHand) {
  struct Case {
    const char* cal;
    std::int32_t position;
  };
  // The square's magnitude is 32767 throughout, so every buffer's follower
  // stops at 32748, the first value less than 20 below it.
  // cal 0: divisor 50, index 32748 / 50 = 654, on the segment 653..1037 that
  //   climbs from 130: position 130, the tick of mark 4.
  // cal -12: divisor 13, index 2519, on 1626..2598 from 204 to 237:
  //   204 + 893 x 33 / 972 = 234.3, position 234.
  const Case cases[] = {{"0", 130}, {"-12", 234}};
  const std::string path = WritePcm16("square.wav", 48000, 2, 48000, [](long frame) {
    return std::vector<double>{SquareAt(frame, FullScaleSample), 0.0};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cal);
    const ScanOutcome outcome = ScanFile(path, WithCal(c.cal));
    ASSERT_TRUE(outcome.scan) << outcome.error;
    const FileScan& scan = *outcome.scan;
    EXPECT_EQ(scan.path, path);
    EXPECT_DOUBLE_EQ(scan.durationSeconds, 1.0);
    ASSERT_EQ(scan.buffers.size(), 80u);
    for (const BufferRow& row : scan.buffers) {
      EXPECT_EQ(row.followers, (Followers{32748, 0}));
      EXPECT_EQ(row.lamp, LampCommand::On);
      // Needles rise at once, and a silent B rests on the lowest position.
      EXPECT_EQ(row.needleA, c.position);
      EXPECT_EQ(row.needleB, 1);
    }
    EXPECT_EQ(scan.samplePeakA, 32767);
    EXPECT_EQ(scan.samplePeakB, 0);
  }
}

// Two loud buffers from buffer `first`, then silence. Also with the burst
// just before 5 s, where the meter's state must carry on unbroken from one
// stretch of the file to the next, however the file is read.
TEST_F(ScanFileTest, LampHoldsForThirtyQuietBuffersAndNeedleFallsOneABuffer) {
  for (const long first : {0L, 398L}) {
    SCOPED_TRACE(first);
    const long loudFrom = first * 600;
    const long loudTo = loudFrom + 2 * 600;
    const std::string path =
        WritePcm16("burst.wav", 48000, 1, loudTo + 35 * 600, [&](long frame) {
          return std::vector<double>{
              frame >= loudFrom && frame < loudTo ? SquareAt(frame, FullScaleSample) : 0.0};
        });

    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    ASSERT_TRUE(outcome.scan) << outcome.error;
    const std::vector<BufferRow>& rows = outcome.scan->buffers;
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(first + 37));
    for (std::size_t b = static_cast<std::size_t>(first); b < rows.size(); ++b) {
      SCOPED_TRACE(b);
      const std::size_t i = b - static_cast<std::size_t>(first);
      // Lit by both loud buffers; then the hold of 30 counts down through
      // buffers 2..31 and the lamp is put out on the last of them, and again
      // on every quiet buffer after.
      const LampCommand lamp = i < 2    ? LampCommand::On
                               : i < 31 ? LampCommand::None
                                        : LampCommand::Off;
      EXPECT_EQ(rows[b].lamp, lamp);
      const std::int32_t needle = i < 2 ? 130 : 130 - static_cast<std::int32_t>(i - 1);
      EXPECT_EQ(rows[b].needleA, needle);
      EXPECT_EQ(rows[b].needleB, needle);
    }
  }
}

// Loudness reads deeper files at full depth in the same pass; the meter
// must still see what libsndfile's own 16-bit reading gives.
TEST_F(ScanFileTest, LoudnessLeavesTheMeteringOfAnyFileAsItWas) {
  const auto noise = [](long frame) {
    const auto hash = [](long k) { return static_cast<double>((k * 2654435761L) % 16000000L) - 8000000.0; };
    return std::vector<double>{hash(frame), hash(frame + 7)};
  };
  const std::string files[] = {
      WritePcm24("deep.wav", 48000, 2, 30000, noise),
      WritePcm16("plain.wav", 48000, 2, 30000,
                 [&](long frame) {
                   const std::vector<double> deep = noise(frame);
                   return std::vector<double>{std::floor(deep[0] / 256), std::floor(deep[1] / 256)};
                 }),
      WriteFloat("float.wav", 44100, 2, 30000,
                 [&](long frame) {
                   const std::vector<double> deep = noise(frame);
                   return std::vector<double>{deep[0] / 8388608.0, deep[1] / 8388608.0};
                 }),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    ScanOptions withLoudness;
    withLoudness.loudness = true;
    const ScanOutcome plain = ScanFile(path, ScanOptions{});
    const ScanOutcome measured = ScanFile(path, withLoudness);
    ASSERT_TRUE(plain.scan && measured.scan) << plain.error << measured.error;
    EXPECT_FALSE(plain.scan->loudness);
    EXPECT_TRUE(measured.scan->loudness);
    ASSERT_EQ(plain.scan->buffers.size(), measured.scan->buffers.size());
    for (std::size_t i = 0; i < plain.scan->buffers.size(); ++i) {
      EXPECT_EQ(plain.scan->buffers[i].followers, measured.scan->buffers[i].followers) << i;
      EXPECT_EQ(plain.scan->buffers[i].needleA, measured.scan->buffers[i].needleA) << i;
    }
    EXPECT_EQ(plain.scan->samplePeakA, measured.scan->samplePeakA);
    EXPECT_EQ(plain.scan->samplePeakB, measured.scan->samplePeakB);
  }
}

// A plain stereo file of 10 s or more is read in two halves at once, the
// second from the buffer nearest its middle on, and only overload and
// needles go through it in order; with loudness it is read in one stream.
// A burst that ends where the second half starts, so that the lamp's hold
// and the needles' fall carry over into it, and B's peak in the second half
// must come out the same either way, in a whole file and in one cut short,
// whose last buffer is short too. Progress still climbs steadily to the end.
TEST_F(ScanFileTest, FileReadInTwoHalvesMetersAsReadInOneStream) {
  constexpr long Frames = 10 * 48000 + 1234;  // the second half starts at frame 240600
  const auto burstAcrossTheMiddle = [](long frame) {
    const bool burst = frame >= 238800 && frame < 240600;
    const bool peakB = frame >= 400000 && frame < 400100;
    return std::vector<double>{SquareAt(frame, burst ? 32767.0 : 3000.0),
                               SquareAt(frame + 5, peakB ? 20000.0 : 1500.0)};
  };
  const std::string whole = WritePcm16("whole.wav", 48000, 2, Frames, burstAcrossTheMiddle);
  const std::string cut = WritePcm16("cut.wav", 48000, 2, Frames + 48000, burstAcrossTheMiddle);
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) + 2);  // and half a frame
  for (const std::string& path : {whole, cut}) {
    SCOPED_TRACE(path);
    ScanOptions inOneStream;
    inOneStream.loudness = true;
    std::vector<double> fractions;
    const ScanOutcome halves = ScanFile(
        path, ScanOptions{}, [&](const ScanProgress& progress) { fractions.push_back(progress.fractionDone); });
    const ScanOutcome stream = ScanFile(path, inOneStream);
    ASSERT_TRUE(halves.scan && stream.scan) << halves.error << stream.error;
    const FileScan& a = *halves.scan;
    const FileScan& b = *stream.scan;
    EXPECT_DOUBLE_EQ(a.durationSeconds, Frames / 48000.0);
    EXPECT_EQ(a.promisedSeconds, b.promisedSeconds);
    EXPECT_EQ(a.promisedSeconds.has_value(), path == cut);
    ASSERT_EQ(a.buffers.size(), 803u);  // 481234 / 600 = 802.06
    ASSERT_EQ(a.buffers.size(), b.buffers.size());
    for (std::size_t i = 0; i < a.buffers.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a.buffers[i].followers, b.buffers[i].followers);
      EXPECT_EQ(a.buffers[i].lamp, b.buffers[i].lamp);
      EXPECT_EQ(a.buffers[i].needleA, b.buffers[i].needleA);
      EXPECT_EQ(a.buffers[i].needleB, b.buffers[i].needleB);
    }
    EXPECT_EQ(a.buffers[400].lamp, LampCommand::On);
    EXPECT_EQ(a.buffers[401].lamp, LampCommand::None);  // held
    EXPECT_EQ(a.buffers[401].needleA, a.buffers[400].needleA - 1);  // falling
    EXPECT_EQ(a.samplePeakA, 32767);
    EXPECT_EQ(a.samplePeakB, 20000);
    EXPECT_EQ(a.samplePeakA, b.samplePeakA);
    EXPECT_EQ(a.samplePeakB, b.samplePeakB);
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), path == cut ? Frames / (Frames + 48000.0) : 1.0);
  }
}

TEST_F(ScanFileTest, EveryStartedBufferIsMetered) {
  struct Case {
    long frames;
    std::size_t buffers;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {599, 1}, {600, 1}, {601, 2}, {1200, 2}, {1201, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string path = WritePcm16("length.wav", 48000, 2, c.frames, [](long) {
      return std::vector<double>{100.0, -100.0};
    });
    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    ASSERT_TRUE(outcome.scan) << outcome.error;
    EXPECT_EQ(outcome.scan->buffers.size(), c.buffers);
    EXPECT_DOUBLE_EQ(outcome.scan->durationSeconds, c.frames / 48000.0);
  }
}

TEST_F(ScanFileTest, ShortLastBufferIsPaddedWithSilence) {
  // Loud all through, so that a last buffer still holding the previous
  // buffer's frames would settle at 32748 like the first.
  const std::string path = WritePcm16("610.wav", 48000, 2, 610, [](long) {
    return std::vector<double>{FullScaleSample, 0.0};
  });

  const ScanOutcome outcome = ScanFile(path, ScanOptions{});
  ASSERT_TRUE(outcome.scan) << outcome.error;
  ASSERT_EQ(outcome.scan->buffers.size(), 2u);
  EXPECT_EQ(outcome.scan->buffers[0].followers, (Followers{32748, 0}));
  EXPECT_EQ(outcome.scan->buffers[1].followers, (Followers{FollowerAfter(32767, 10), 0}));
}

TEST_F(ScanFileTest, ChosenChannelsFeedAAndB) {
  struct Case {
    int fileChannels;
    std::optional<ChannelPair> channels;
    std::int32_t a;
    std::int32_t b;
  };
  // Channel k of each file holds a steady 1000 x k.
  const Case cases[] = {
      {1, std::nullopt, 1000, 1000},  // mono feeds both
      {2, std::nullopt, 1000, 2000},      {2, ChannelPair{2, 1}, 2000, 1000},
      {2, ChannelPair{2, 2}, 2000, 2000}, {4, ChannelPair{3, 1}, 3000, 1000},
      {1, ChannelPair{1, 1}, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fileChannels << " channels");
    const std::string path = WritePcm16("channels.wav", 48000, c.fileChannels, 600, [&](long) {
      std::vector<double> frame;
      for (int k = 1; k <= c.fileChannels; ++k) frame.push_back(1000.0 * k);
      return frame;
    });
    ScanOptions options;
    options.channels = c.channels;
    const ScanOutcome outcome = ScanFile(path, options);
    ASSERT_TRUE(outcome.scan) << outcome.error;
    ASSERT_EQ(outcome.scan->buffers.size(), 1u);
    EXPECT_EQ(outcome.scan->buffers[0].followers,
              (Followers{SettledFollower(c.a), SettledFollower(c.b)}));
    EXPECT_EQ(outcome.scan->samplePeakA, c.a);
    EXPECT_EQ(outcome.scan->samplePeakB, c.b);
  }
}

TEST_F(ScanFileTest, NeedlesReadTheFrontPairWhereverTheFileLaysItOut) {
  struct Case {
    std::string layout;
    int format;
    int channels;
    std::vector<int> channelMap;  // written into the file; none when empty
    NeedleChannel a;
    NeedleChannel b;
    bool told;  // else a warning, and every channel in file order
  };
  const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const int wavex = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  const Case cases[] = {
      {"mono: its one channel to both", wav, 1, {}, {1, "mono"}, {1, "mono"}, true},
      {"stereo", wav, 2, {}, {1, "front left"}, {2, "front right"}, true},
      {"5.1 without a map: the ITU order", wav, 6, {}, {1, "front left"}, {2, "front right"}, true},
      {"7.1 without a map: the ITU order", wav, 8, {}, {1, "front left"}, {2, "front right"}, true},
      {"5.1 with a channel mask", wavex, 6, {}, {1, "front left"}, {2, "front right"}, true},
      {"a mask with centre and surrounds but no front pair: the first two", wavex, 3,
       {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
       {1, "centre"}, {2, "surround left"}, true},
      {"Vorbis 5.1: the centre second", vorbis, 6, {}, {1, "front left"}, {3, "front right"}, true},
      {"three channels and no map", wav, 3, {}, {1, "unknown"}, {2, "unknown"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string path = WriteEncoded(c.format == vorbis ? "layout.ogg" : "layout.wav", c.format, 48000,
                                          c.channels, 4800, [&](long frame) {
      std::vector<double> samples;
      for (int k = 1; k <= c.channels; ++k) samples.push_back(0.03 * k * std::sin(frame * 0.1));
      return samples;
    }, c.channelMap);
    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    ASSERT_TRUE(outcome.scan) << outcome.error;
    EXPECT_EQ(outcome.scan->needles[0], c.a);
    EXPECT_EQ(outcome.scan->needles[1], c.b);
    EXPECT_EQ(outcome.scan->layoutWarning.has_value(), !c.told);
    EXPECT_EQ(outcome.scan->channels, c.channels);
  }
}

TEST_F(ScanFileTest, ChannelsThatAreNotThereAreAnError) {
  struct Case {
    int fileChannels;
    std::optional<ChannelPair> channels;
    std::string reason;
  };
  const Case cases[] = {
      {2, ChannelPair{3, 1}, "--channels 3,1 asks for channel 3, but the file has 2 channels"},
      {1, ChannelPair{1, 2}, "--channels 1,2 asks for channel 2, but the file has 1 channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = WritePcm16("many.wav", 48000, c.fileChannels, 600, [&](long) {
      return std::vector<double>(c.fileChannels, 0.0);
    });
    ScanOptions options;
    options.channels = c.channels;
    const ScanOutcome outcome = ScanFile(path, options);
    EXPECT_FALSE(outcome.scan);
    EXPECT_EQ(outcome.error, path + ": " + c.reason);
  }
}

TEST_F(ScanFileTest, ModeAndMatrixReachTheCore) {
  struct Case {
    const char* name;
    measure::MeterMode mode;
    bool msix;
    std::int32_t magnitudeA;  // what the detector follows on its A (or M) side
    std::int32_t magnitudeB;
    std::int32_t boost;
  };
  // A = 16000, B = 15000: A+B = 31000, A-B = 1000.
  const Case cases[] = {
      {"ab", {false, false}, true, 16000, 15000, 1},
      {"ab, m3db changes nothing", {false, false}, false, 16000, 15000, 1},
      {"ms -6 dB", {true, false}, true, 31000 / 2, 1000 / 2, 1},
      {"ms -3 dB", {true, false}, false, (31000 / 141) * 100, (1000 * 100) / 141, 1},
      {"ms20", {true, true}, true, 31000 / 2, 1000 / 2, measure::SideBoostFactor},
  };
  const std::string path = WritePcm16("mode.wav", 48000, 2, 600, [](long) {
    return std::vector<double>{16000.0, 15000.0};
  });
  measure::ScaleTable table{};
  measure::BuildScaleTable(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.mode = c.mode;
    options.msix = c.msix;
    const ScanOutcome outcome = ScanFile(path, options);
    ASSERT_TRUE(outcome.scan) << outcome.error;
    ASSERT_EQ(outcome.scan->buffers.size(), 1u);
    const BufferRow& row = outcome.scan->buffers[0];
    const std::int32_t followerA = SettledFollower(c.magnitudeA);
    const std::int32_t followerB = SettledFollower(c.magnitudeB);
    EXPECT_EQ(row.followers, (Followers{followerA, followerB}));
    EXPECT_EQ(row.needleA, table[followerA / 50]);
    EXPECT_EQ(row.needleB, table[std::min(followerB / 50 * c.boost, measure::TopIndex)]);
  }
}

TEST_F(ScanFileTest, FileAt44100IsConvertedAndReadsLikeTheSameToneAt48000) {
  const auto tone = [](int rate) {
    return [rate](long frame) {
      const double phase = 2.0 * std::numbers::pi * 1000.0 * frame / rate;
      return std::vector<double>{std::round(0.9 * FullScaleSample * std::sin(phase)), 0.0};
    };
  };
  constexpr long Frames44k = 45000;
  const std::string at44k = WritePcm16("44k.wav", 44100, 2, Frames44k, tone(44100));
  const std::string at48k = WritePcm16("48k.wav", 48000, 2, 48980, tone(48000));

  const ScanOutcome converted = ScanFile(at44k, ScanOptions{});
  const ScanOutcome native = ScanFile(at48k, ScanOptions{});
  ASSERT_TRUE(converted.scan) << converted.error;
  ASSERT_TRUE(native.scan) << native.error;

  // 45000 frames last as long as 48979.6 frames at 48 kHz; to the nearest
  // frame 48980, which make 81.6 buffers, so 82.
  EXPECT_EQ(converted.scan->buffers.size(), 82u);
  EXPECT_DOUBLE_EQ(converted.scan->durationSeconds, Frames44k / 44100.0);
  EXPECT_NEAR(HighestNeedleA(*converted.scan), HighestNeedleA(*native.scan), 1);
  EXPECT_EQ(converted.scan->samplePeakB, 0);
}

// The file meter's converter is measured against libsamplerate's best one,
// which it replaced: each signal, at each rate, is metered once as the file
// meter converts it and once as a 48 kHz file that libsamplerate made of it.
TEST_F(ScanFileTest, OtherRatesMeterAsTheBestConverterWouldWithinATenthOfADecibel) {
  struct Signal {
    const char* name;
    std::function<double(double seconds)> at;  // 1.0 = full scale, clipped already
  };
  // Pink-ish noise: white noise through Paul Kellet's economy filter, seeded.
  std::minstd_rand random(1770);
  std::vector<double> pink(2 * 192000);
  double b0 = 0, b1 = 0, b2 = 0;
  for (double& sample : pink) {
    const double white = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    sample = 0.12 * (b0 + b1 + b2 + white * 0.1848);
  }
  const double twoPi = 2.0 * std::numbers::pi;
  const Signal signals[] = {
      {"1 kHz at -12 dBFS", [&](double t) { return 0.25 * std::sin(twoPi * 1000.0 * t); }},
      // 20 Hz to 20 kHz in 2 s, exponentially: the phase integrates the frequency.
      {"sweep to 20 kHz at -6 dBFS",
       [&](double t) {
         const double k = std::log(1000.0) / 2.0;
         return 0.5 * std::sin(twoPi * 20.0 * (std::exp(k * t) - 1.0) / k);
       }},
      {"pink noise", [&](double t) { return pink[static_cast<std::size_t>(t * 192000.0) % pink.size()]; }},
      {"bursts of 3 kHz clipped 6 dB over full scale",
       [&](double t) {
         const double s = std::fmod(t, 0.5) < 0.1 ? 2.0 * std::sin(twoPi * 3000.0 * t) : 0.0;
         return std::clamp(s, -1.0, 1.0);
       }},
  };
  for (const int rate : {44100, 88200, 96000, 192000}) {
    for (const Signal& signal : signals) {
      SCOPED_TRACE(::testing::Message() << signal.name << " at " << rate << " Hz");
      const long frames = 2 * rate;
      std::vector<float> file(static_cast<std::size_t>(2 * frames));
      for (long k = 0; k < frames; ++k) {
        const double s = signal.at(static_cast<double>(k) / rate);
        file[2 * k] = static_cast<float>(s);
        file[2 * k + 1] = static_cast<float>(0.5 * s);  // B 6 dB under A
      }
      const std::string path = WriteFloat("file.wav", rate, 2, frames, [&](long k) {
        return std::vector<double>{file[2 * k], file[2 * k + 1]};
      });

      const long converted = (frames * 48000 + rate / 2) / rate;
      std::vector<float> best(static_cast<std::size_t>(2 * converted) + 64);
      SRC_DATA data{};
      data.data_in = file.data();
      data.input_frames = frames;
      data.data_out = best.data();
      data.output_frames = static_cast<long>(best.size() / 2);
      data.src_ratio = 48000.0 / rate;
      ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 2), 0);
      best.resize(static_cast<std::size_t>(2 * converted), 0.0f);
      std::vector<short> bestShorts(best.size());
      src_float_to_short_array(best.data(), bestShorts.data(), static_cast<int>(best.size()));
      const std::string reference = WritePcm16("best.wav", 48000, 2, converted, [&](long k) {
        return std::vector<double>{static_cast<double>(bestShorts[2 * k]), static_cast<double>(bestShorts[2 * k + 1])};
      });

      const ScanOutcome ours = ScanFile(path, ScanOptions{});
      const ScanOutcome theirs = ScanFile(reference, ScanOptions{});
      ASSERT_TRUE(ours.scan && theirs.scan) << ours.error << theirs.error;
      ASSERT_EQ(ours.scan->buffers.size(), theirs.scan->buffers.size());
      // 0.1 dB, or two steps of the 16-bit stream where a follower is too low for that to be one.
      const auto near = [](std::int32_t a, std::int32_t b) {
        return std::abs(a - b) <= std::max(2.0, 0.0116 * std::max(a, b));  // 10^(0.1/20) - 1
      };
      for (std::size_t buffer = 0; buffer < ours.scan->buffers.size(); ++buffer) {
        const Followers mine = ours.scan->buffers[buffer].followers;
        const Followers best = theirs.scan->buffers[buffer].followers;
        ASSERT_TRUE(near(mine.followerA, best.followerA) && near(mine.followerB, best.followerB))
            << "buffer " << buffer << ": " << mine.followerA << ", " << mine.followerB << " against " << best.followerA << ", " << best.followerB;
      }
      EXPECT_NEAR(HighestNeedleA(*ours.scan), HighestNeedleA(*theirs.scan), 1);
    }
  }
}

TEST_F(ScanFileTest, FloatAboveFullScaleClipsInsteadOfWrapping) {
  // 2.0 is twice full scale: clipped it is 32767 all through, a follower of
  // 32748 and position 130 at cal 0 as for the square above; wrapped it
  // would be near silence. A second of it is 80 buffers at either rate,
  // though the converter's own output runs a frame long for two channels.
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string path = WriteFloat("hot.wav", rate, 2, rate, [](long) {
      return std::vector<double>{2.0, 0.0};
    });
    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    ASSERT_TRUE(outcome.scan) << outcome.error;
    const FileScan& scan = *outcome.scan;
    ASSERT_EQ(scan.buffers.size(), 80u);
    EXPECT_EQ(scan.buffers[40].followers, (Followers{32748, 0}));
    EXPECT_EQ(HighestNeedleA(scan), 130);
    EXPECT_GE(scan.samplePeakA, 32767);
  }
}

TEST_F(ScanFileTest, FloatFullScaleIsOne) {
  const std::string path = WriteFloat("scale.wav", 48000, 2, 600, [](long) {
    return std::vector<double>{0.5, -1.0};
  });
  const ScanOutcome outcome = ScanFile(path, ScanOptions{});
  ASSERT_TRUE(outcome.scan) << outcome.error;
  EXPECT_EQ(outcome.scan->samplePeakA, 16384);
  EXPECT_EQ(outcome.scan->samplePeakB, 32768);
  EXPECT_EQ(outcome.scan->buffers[0].followers,
            (Followers{SettledFollower(16384), SettledFollower(32768)}));
}

// The float stream's conversion to s16, in vector lanes, against
// libsamplerate's, which it stands in for: sample for sample on the values
// where a rounding or a rail could go either way, then on noise and ties
// across the whole range, a length that leaves a tail past the last 8.
TEST(ConvertToS16, KeepsToLibsamplerateSampleForSample) {
  constexpr float Step = 1.0f / 32768.0f;  // one step of s16
  std::vector<float> samples = {
      0.0f, -0.0f, 1.0f, -1.0f,
      0.5f * Step, 1.5f * Step, 2.5f * Step, -0.5f * Step, -1.5f * Step,  // ties go to the even
      32766.5f * Step, 32766.75f * Step, 32767.5f * Step,  // just under the top rail, and on it
      -32767.5f * Step, -32768.5f * Step,                  // the bottom rail
      2.0f, -2.0f, 1e30f, -1e30f, HUGE_VALF, -HUGE_VALF,  // beyond full scale: pinned
      NAN, 1e-40f, -1e-40f,                               // not a number, denormals
  };
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> noise(-1.1f, 1.1f);
  std::uniform_int_distribution<int> ties(-32768, 32767);
  for (int i = 0; i < 2000; ++i) samples.push_back(noise(generator));
  for (int i = 0; i < 2000; ++i) samples.push_back((static_cast<float>(ties(generator)) + 0.5f) * Step);
  samples.resize(samples.size() / 8 * 8 + 5);

  std::vector<short> expected(samples.size());
  src_float_to_short_array(samples.data(), expected.data(), static_cast<int>(samples.size()));
  std::vector<std::int16_t> converted(samples.size());
  ConvertToS16(samples, converted);
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(converted[i], expected[i]) << "sample " << i << ": " << samples[i] * 32768.0f << " steps";
}

TEST_F(ScanFileTest, WavCutShortIsMeteredAsFarAsItGoes) {
  constexpr long WrittenFrames = 6000;
  constexpr long KeptFrames = 2500;
  const std::string path = WritePcm16("cut.wav", 48000, 2, WrittenFrames, [](long) {
    return std::vector<double>{1000.0, 2000.0};
  });
  const auto headerBytes = std::filesystem::file_size(path) - WrittenFrames * 4;
  // Half a frame more, so the cut also splits a frame.
  std::filesystem::resize_file(path, headerBytes + KeptFrames * 4 + 2);

  const ScanOutcome outcome = ScanFile(path, ScanOptions{});
  ASSERT_TRUE(outcome.scan) << outcome.error;
  EXPECT_EQ(outcome.scan->buffers.size(), 5u);  // 2500 / 600 = 4.2
  EXPECT_DOUBLE_EQ(outcome.scan->durationSeconds, KeptFrames / 48000.0);
  EXPECT_EQ(outcome.scan->buffers[0].followers,
            (Followers{SettledFollower(1000), SettledFollower(2000)}));
}

TEST_F(ScanFileTest, WhatIsNoAudioFileGivesAnErrorNamingIt) {
  const std::string wav = WritePcm16("good.wav", 48000, 2, 600, [](long) {
    return std::vector<double>{0.0, 0.0};
  });
  const std::string headerOnly = PathOf("header-cut.wav");
  std::filesystem::copy_file(wav, headerOnly);
  std::filesystem::resize_file(headerOnly, 20);
  std::filesystem::create_directory(PathOf("folder.wav"));

  const std::string paths[] = {
      WriteText("notes.wav", "These are not samples.\n"),
      WriteText("zero-bytes.wav", ""),
      headerOnly,
      PathOf("folder.wav"),
      PathOf("missing.wav"),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    EXPECT_FALSE(outcome.scan);
    EXPECT_TRUE(outcome.error.starts_with(path + ": ")) << outcome.error;
    EXPECT_GT(outcome.error.size(), path.size() + 2) << "no reason given";
  }
}

TEST_F(ScanFileTest, FileWithoutFramesGivesNoBuffers) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string path = WritePcm16("empty.wav", rate, 2, 0, [](long) {
      return std::vector<double>{0.0, 0.0};
    });
    const ScanOutcome outcome = ScanFile(path, ScanOptions{});
    ASSERT_TRUE(outcome.scan) << outcome.error;
    EXPECT_TRUE(outcome.scan->buffers.empty());
    EXPECT_EQ(outcome.scan->durationSeconds, 0.0);
    EXPECT_EQ(outcome.scan->samplePeakA, 0);
  }
}

TEST_F(ScanFileTest, ProgressClimbsToTheWholeFile) {
  const std::string path =
      WritePcm16("two-seconds.wav", 44100, 1, 88200, [](long) { return std::vector<double>{0.0}; });
  std::vector<ScanProgress> reports;
  const ScanOutcome outcome = ScanFile(
      path, ScanOptions{}, [&](const ScanProgress& progress) { reports.push_back(progress); });
  ASSERT_TRUE(outcome.scan) << outcome.error;
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_DOUBLE_EQ(reports[i].fileSeconds, 2.0);
    if (i > 0) {
      EXPECT_GE(reports[i].fractionDone, reports[i - 1].fractionDone);
    }
  }
  EXPECT_DOUBLE_EQ(reports.back().fractionDone, 1.0);
}

}  // namespace
}  // namespace veltrom::scan
