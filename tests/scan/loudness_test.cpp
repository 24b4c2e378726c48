// SPDX-License-Identifier: GPL-3.0-or-later
// Loudness and true peak of generated signals whose figures follow from
// ITU-R BS.1770 and EBU Tech 3341/3342, with those documents' tolerances.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "scan/channel_layout.h"
#include "scan/programme_loudness.h"
#include "scan/scan_file.h"
#include "scan/true_peak.h"
#include "scan_test_support.h"

namespace veltrom::scan {
namespace {

constexpr double Inf = HUGE_VAL;
constexpr double NotChecked = NAN;  // a figure the case is not about
constexpr double LoudnessTolerance = 0.1;  // LU, EBU Tech 3341 for its stationary signals
constexpr double RangeTolerance = 1.0;     // LU, EBU Tech 3342
// dB, EBU Tech 3341 for true peaks: an oversampling meter may read low.
constexpr double TruePeakBelow = 0.4;
constexpr double TruePeakAbove = 0.2;

double Amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A sine of `hertz` at `dbfs` (peak re full scale), sampled at `rate`, with
// the phase in radians at frame 0.
double Sine(long frame, int rate, double hertz, double dbfs, double phase = 0.0) {
  return Amplitude(dbfs) * std::sin(2.0 * std::numbers::pi * hertz * frame / rate + phase);
}

// White noise, up to full scale, from a hash of the frame and the channel:
// the same samples however often and in whatever order they are asked for.
double Noise(long frame, int channel) {
  auto x = static_cast<std::uint32_t>(2 * frame + channel);
  x = (x ^ (x >> 16)) * 0x7feb352du;
  x = (x ^ (x >> 15)) * 0x846ca68bu;
  x ^= x >> 16;
  return static_cast<double>(x) / 2147483648.0 - 1.0;
}

struct LoudnessCase {
  std::string signal;  // and why the figures are what they are
  int rate;
  int channels;
  double seconds;
  std::function<std::vector<double>(long frame)> frames;  // full scale 1.0
  double integrated;
  double maxMomentary;
  double maxShortTerm;
  double range;
  std::vector<double> truePeaks;
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::vector<int> channelMap = {};  // written into the file; none when empty
};

void PrintTo(const LoudnessCase& c, std::ostream* os) { *os << c.signal; }

class LoudnessTable : public test_support::ScratchFolderTest,
                      public ::testing::WithParamInterface<LoudnessCase> {};

void ExpectLevel(double actual, double expected, double below, double above, const char* what) {
  if (std::isnan(expected)) return;
  if (std::isinf(expected)) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  EXPECT_GE(actual, expected - below) << what;
  EXPECT_LE(actual, expected + above) << what;
}

TEST_P(LoudnessTable, MeasuresWhatTheStandardsGive) {
  const LoudnessCase& c = GetParam();
  const bool ogg = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
  const std::string path = WriteEncoded(ogg ? "signal.ogg" : "signal.wav", c.format, c.rate, c.channels,
                                        std::lround(c.seconds * c.rate), c.frames, c.channelMap);
  ScanOptions options;
  options.loudness = true;
  const ScanOutcome outcome = ScanFile(path, options);
  ASSERT_TRUE(outcome.scan) << outcome.error;
  ASSERT_TRUE(outcome.scan->loudness);
  const LoudnessFigures& loudness = *outcome.scan->loudness;
  ExpectLevel(loudness.integrated, c.integrated, LoudnessTolerance, LoudnessTolerance, "integrated");
  ExpectLevel(loudness.maxMomentary, c.maxMomentary, LoudnessTolerance, LoudnessTolerance,
              "momentary");
  ExpectLevel(loudness.maxShortTerm, c.maxShortTerm, LoudnessTolerance, LoudnessTolerance,
              "short-term");
  ExpectLevel(loudness.range, c.range, RangeTolerance, RangeTolerance, "range");
  ASSERT_EQ(loudness.truePeaks.size(), c.truePeaks.size());
  for (std::size_t channel = 0; channel < c.truePeaks.size(); ++channel)
    ExpectLevel(loudness.truePeaks[channel], c.truePeaks[channel], TruePeakBelow, TruePeakAbove,
                "true peak");
  // One short-term reading every 0.1 s, the last step included.
  EXPECT_EQ(loudness.shortTerm.size(), static_cast<std::size_t>(std::ceil(c.seconds * 10 - 1e-9)));
}

// The true-peak detector of our own, written in vector lanes, against
// libebur128's, which it stands in for: each channel of each signal of the
// table, at the signal's own rate, fed in uneven chunks.
TEST_P(LoudnessTable, TruePeaksKeepToLibebur128WithinAHundredthOfADecibel) {
  const LoudnessCase& c = GetParam();
  const auto frames = static_cast<std::size_t>(std::lround(c.seconds * c.rate));
  const auto channels = static_cast<std::size_t>(c.channels);
  std::vector<float> interleaved(frames * channels);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::vector<double> frame = c.frames(static_cast<long>(k));
    for (std::size_t ch = 0; ch < channels; ++ch) interleaved[k * channels + ch] = static_cast<float>(frame[ch]);
  }
  ebur128_state* reference = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(c.rate),
                                          EBUR128_MODE_TRUE_PEAK);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(ebur128_add_frames_float(reference, interleaved.data(), frames), EBUR128_SUCCESS);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    TruePeakDetector detector(c.rate);
    std::vector<float> channel;
    constexpr std::size_t Chunk = 4801;  // not a whole number of vector lanes
    for (std::size_t start = 0; start < frames; start += Chunk) {
      channel.clear();
      for (std::size_t k = start; k < std::min(frames, start + Chunk); ++k) channel.push_back(interleaved[k * channels + ch]);
      detector.Process(channel);
    }
    double expected = 0.0;
    ebur128_true_peak(reference, static_cast<unsigned>(ch), &expected);
    SCOPED_TRACE(::testing::Message() << "channel " << ch + 1);
    if (expected == 0.0) {
      EXPECT_EQ(detector.Read(), 0.0);
    } else {
      EXPECT_NEAR(20.0 * std::log10(detector.Read()), 20.0 * std::log10(expected), 0.01);
    }
  }
  ebur128_destroy(&reference);
}

// libebur128 over a whole programme, as veltrom-scan once measured it: the
// windows read at the end of every 100 ms step and where the programme ends.
LoudnessFigures Libebur128Figures(int rate, std::span<const int> channels, std::span<const float> interleaved) {
  LoudnessFigures figures{-HUGE_VAL, 0.0, -HUGE_VAL, -HUGE_VAL, {}, {}};
  ebur128_state* state = ebur128_init(static_cast<unsigned>(channels.size()), static_cast<unsigned long>(rate),
                                      EBUR128_MODE_I | EBUR128_MODE_LRA);
  if (state == nullptr) {
    ADD_FAILURE() << "libebur128 refuses " << channels.size() << " channels at " << rate << " Hz";
    return figures;
  }
  for (std::size_t c = 0; c < channels.size(); ++c) ebur128_set_channel(state, static_cast<unsigned>(c), channels[c]);
  const auto read = [&] {
    double momentary = 0.0;
    double shortTerm = 0.0;
    ebur128_loudness_momentary(state, &momentary);
    ebur128_loudness_shortterm(state, &shortTerm);
    figures.maxMomentary = std::max(figures.maxMomentary, momentary);
    figures.maxShortTerm = std::max(figures.maxShortTerm, shortTerm);
    figures.shortTerm.push_back(static_cast<float>(shortTerm));
  };
  const std::size_t step = static_cast<std::size_t>(std::lround(rate * LoudnessStepSeconds));
  const std::size_t frames = interleaved.size() / channels.size();
  for (std::size_t at = 0; at < frames; at += step) {
    EXPECT_EQ(ebur128_add_frames_float(state, interleaved.data() + at * channels.size(), std::min(step, frames - at)),
              EBUR128_SUCCESS);
    read();
  }
  ebur128_loudness_global(state, &figures.integrated);
  ebur128_loudness_range(state, &figures.range);
  ebur128_destroy(&state);
  return figures;
}

// Powers below the smallest normal double, which the filters' tails decay
// into long after a sound has ended, are flushed to zero by ours, as
// denormals cost a hundredfold; libebur128 squares them unflushed.
void ExpectSameLoudness(double ours, double reference, const char* what) {
  const double flushed = -0.691 + 10.0 * std::log10(DBL_MIN);
  if (std::isinf(reference))
    EXPECT_EQ(ours, reference) << what;
  else if (reference < flushed)
    EXPECT_LT(ours, flushed) << what;
  else
    EXPECT_NEAR(ours, reference, 0.01) << what;
}

// The programme's loudness of our own, in vector lanes, against libebur128's,
// which it stands in for: every signal of the table at its own rate, the
// channels weighed by where the file says they play, fed in uneven chunks.
TEST_P(LoudnessTable, ProgrammeLoudnessKeepsToLibebur128WithinAHundredthOfALu) {
  const LoudnessCase& c = GetParam();
  const std::vector<double> rendered = test_support::Render(c.channels, std::lround(c.seconds * c.rate), c.frames);
  const std::vector<float> interleaved(rendered.begin(), rendered.end());
  const ChannelLayout layout = LayoutFrom(c.format, c.channels, c.channelMap);
  const LoudnessFigures reference = Libebur128Figures(c.rate, LoudnessChannels(layout), interleaved);

  ProgrammeLoudness programme(c.rate, LoudnessWeights(layout));
  const std::size_t chunk = 4801 * static_cast<std::size_t>(c.channels);  // ends mid-step, mid-window
  for (std::size_t at = 0; at < interleaved.size(); at += chunk)
    programme.Add(std::span(interleaved).subspan(at, std::min(chunk, interleaved.size() - at)));
  LoudnessFigures ours;
  programme.Finish(ours);

  ExpectSameLoudness(ours.integrated, reference.integrated, "integrated");
  ExpectSameLoudness(ours.range, reference.range, "range");
  ExpectSameLoudness(ours.maxMomentary, reference.maxMomentary, "momentary");
  ExpectSameLoudness(ours.maxShortTerm, reference.maxShortTerm, "short-term");
  ASSERT_EQ(ours.shortTerm.size(), reference.shortTerm.size());
  for (std::size_t step = 0; step < ours.shortTerm.size(); ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step + 1);
    ExpectSameLoudness(ours.shortTerm[step], reference.shortTerm[step], "short-term reading");
  }
}

// -23 dBFS of 1 kHz on the one channel `hot` of `channels`, the others silent.
std::function<std::vector<double>(long)> OnChannel(int channels, int hot, int rate = 48000) {
  return [=](long k) {
    std::vector<double> frame(static_cast<std::size_t>(channels), 0.0);
    frame[static_cast<std::size_t>(hot - 1)] = Sine(k, rate, 1000, -23);
    return frame;
  };
}

// True peaks of -23 dBTP on channel `hot` alone, or not checked where a lossy
// coder stands between.
std::vector<double> PeakOn(int channels, int hot, double others = -Inf, double peak = -23.0) {
  std::vector<double> peaks(static_cast<std::size_t>(channels), others);
  peaks[static_cast<std::size_t>(hot - 1)] = peak;
  return peaks;
}

constexpr double Surround = -26.0 + 1.49;

// A WAV's channel mask for 7.1 lists its channels in the mask's own order:
// the backs (rear) before the sides.
const std::vector<int> SevenOneMask = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                       SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                       SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};  // one channel weighing 1.41: 10 log10 1.41 = 1.49 dB more

// A 1 kHz sine of peak A per channel has the mean square A^2 / 2. The
// K-weighting lifts 1 kHz by the 0.691 dB that BS.1770 takes off again, so
// two such channels read 20 log10 A LUFS, and one channel 3.01 dB less.
INSTANTIATE_TEST_SUITE_P(
    Signals, LoudnessTable,
    ::testing::Values(
        LoudnessCase{"1 kHz at -23 dBFS on both channels reads -23 LUFS throughout", 48000, 2, 10,
                     [](long k) {
                       const double s = Sine(k, 48000, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -23.0, -23.0, -23.0, 0.0, {-23.0, -23.0}},
        LoudnessCase{"the same sine at 44.1 kHz: measured at the file's own rate", 44100, 2, 10,
                     [](long k) {
                       const double s = Sine(k, 44100, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -23.0, -23.0, -23.0, 0.0, {-23.0, -23.0}},
        // Above 48 kHz the loudness is measured on the stream converted to 48 kHz.
        LoudnessCase{"the same sine at 96 kHz", 96000, 2, 10,
                     [](long k) {
                       const double s = Sine(k, 96000, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -23.0, -23.0, -23.0, 0.0, {-23.0, -23.0}},
        LoudnessCase{"997 Hz at full scale at 192 kHz: a true peak of 0 dBTP", 192000, 2, 5,
                     [](long k) {
                       const double s = Sine(k, 192000, 997, 0.0);
                       return std::vector<double>{s, s};
                     },
                     0.0, 0.0, 0.0, 0.0, {0.0, 0.0}},
        LoudnessCase{"a 5.1 surround at 96 kHz weighs 1.41", 96000, 6, 5, OnChannel(6, 5, 96000), Surround,
                     Surround, Surround, 0.0, PeakOn(6, 5)},
        LoudnessCase{"20 s at -20 dBFS, then 20 s at -30 dBFS, at 88.2 kHz: a range of 10 LU", 88200, 2, 40,
                     [](long k) {
                       const double s = Sine(k, 88200, 1000, k < 20 * 88200 ? -20 : -30);
                       return std::vector<double>{s, s};
                     },
                     -22.6, -20.0, -20.0, 10.0, {-20.0, -20.0}},
        LoudnessCase{"the sine on the left only: half the power, 3 dB less", 48000, 2, 10,
                     [](long k) { return std::vector<double>{Sine(k, 48000, 1000, -23), 0.0}; },
                     -26.0, -26.0, -26.0, 0.0, {-23.0, -Inf}},
        LoudnessCase{"a mono file is one channel, as BS.1770 counts it", 48000, 1, 10,
                     [](long k) { return std::vector<double>{Sine(k, 48000, 1000, -23)}; },
                     -26.0, -26.0, -26.0, 0.0, {-23.0}},
        LoudnessCase{"silence: every block lies below the -70 LUFS gate, so nothing is measured",
                     48000, 2, 5, [](long) { return std::vector<double>{0.0, 0.0}; },
                     -Inf, -Inf, -Inf, 0.0, {-Inf, -Inf}},
        // 97 whole blocks of the sine and three partly silent ones pass the
        // gates: -23 + 10 log10(98.5 / 100) = -23.07. (The 3 s windows across
        // the change widen the range, which is not this case's point.)
        LoudnessCase{"10 s of the sine, then 10 s of silence, which the gate leaves out", 48000, 2,
                     20,
                     [](long k) {
                       const double s = k < 480000 ? Sine(k, 48000, 1000, -23) : 0.0;
                       return std::vector<double>{s, s};
                     },
                     -23.07, -23.0, -23.0, NotChecked, {-23.0, -23.0}},
        // The 400 ms window holds the whole tone; the 3 s window a third of
        // it: -23 + 10 log10(1/3) = -27.8. Of the 400 ms blocks, 7 lie in the
        // tone and 6 partly, 10 blocks' worth, which the gates all keep:
        // -23 + 10 log10(10 / 13) = -24.1.
        LoudnessCase{"1 s of the sine between silences: momentary -23, short-term 4.8 dB lower",
                     48000, 2, 6,
                     [](long k) {
                       const double s = k >= 96000 && k < 144000 ? Sine(k, 48000, 1000, -23) : 0.0;
                       return std::vector<double>{s, s};
                     },
                     -24.14, -23.0, -27.77, 0.0, {-23.0, -23.0}},
        // Shorter than a 400 ms block, the file has no gated loudness, but
        // its windows are read where it ends: 250 of their 400 ms and 3 s.
        LoudnessCase{"0.25 s of the sine: no block to gate, the windows read at the end", 48000, 2, 0.25,
                     [](long k) {
                       const double s = Sine(k, 48000, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -Inf, -25.04, -33.79, 0.0, {-23.0, -23.0}},
        // Every 400 ms block at another level, for the gates and the
        // percentiles to fall among them: 187 of the 297 blocks pass the
        // relative gate; the 3 s blocks, each of three whole seconds, span
        // -37 to -35 dBFS at the 10th percentile and -14 to -12 at the 95th.
        LoudnessCase{"a sine rising 1 dB a second from -40 to -11 dBFS at 44.1 kHz: a range of 23 LU", 44100, 2,
                     30,
                     [](long k) {
                       const double s = Sine(k, 44100, 1000, -40.0 + static_cast<double>(k / 44100));
                       return std::vector<double>{s, s};
                     },
                     -17.05, -11.0, -11.92, 23.0, {-11.0, -11.0}},
        // No figure to expect from the standards; blocks a hair apart, where
        // a gate or a percentile may fall between two of them.
        LoudnessCase{"noise swelling and fading: blocks close together", 48000, 2, 20,
                     [](long k) {
                       const double swell = Amplitude(-30.0 + 20.0 * std::sin(k / 48000.0));
                       return std::vector<double>{swell * Noise(k, 0), swell * Noise(k, 1)};
                     },
                     NotChecked, NotChecked, NotChecked, NotChecked, {NotChecked, NotChecked}},
        // A float file keeps what lies above full scale.
        LoudnessCase{"the sine at +6 dBFS in a float file: +6 LUFS and +6 dBTP", 48000, 2, 5,
                     [](long k) {
                       const double s = Sine(k, 48000, 1000, 6.0);
                       return std::vector<double>{s, s};
                     },
                     6.0, 6.0, 6.0, 0.0, {6.0, 6.0}},
        LoudnessCase{"a 16-bit file, read as 16-bit samples", 48000, 2, 5,
                     [](long k) {
                       const double s = Sine(k, 48000, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -23.0, -23.0, -23.0, 0.0, {-23.0, -23.0}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        LoudnessCase{"a 24-bit file, read as 32-bit samples", 44100, 2, 5,
                     [](long k) {
                       const double s = Sine(k, 44100, 1000, -23);
                       return std::vector<double>{s, s};
                     },
                     -23.0, -23.0, -23.0, 0.0, {-23.0, -23.0}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        // EBU Tech 3342, case 1: the loudness range spans the two levels.
        LoudnessCase{"20 s at -20 dBFS, then 20 s at -30 dBFS: a range of 10 LU", 48000, 2, 40,
                     [](long k) {
                       const double s = Sine(k, 48000, 1000, k < 960000 ? -20 : -30);
                       return std::vector<double>{s, s};
                     },
                     -22.6, -20.0, -20.0, 10.0, {-20.0, -20.0}},
        // The crests of 997 Hz fall between samples: the sample peak stays
        // under full scale, the true peak reaches it.
        LoudnessCase{"997 Hz at full scale: a true peak of 0 dBTP", 48000, 2, 5,
                     [](long k) {
                       const double s = Sine(k, 48000, 997, 0.0);
                       return std::vector<double>{s, s};
                     },
                     0.0, 0.0, 0.0, 0.0, {0.0, 0.0}},
        // Sampled 45 degrees off its crests, a quarter-rate sine never shows
        // more than 1/sqrt 2 of its peak in a sample.
        LoudnessCase{"12 kHz at -6 dBFS, 45 degrees off: samples 3 dB under the true peak", 48000, 1,
                     5,
                     [](long k) {
                       return std::vector<double>{
                           Sine(k, 48000, 12000, -6.0206, std::numbers::pi / 4)};
                     },
                     NotChecked, NotChecked, NotChecked, NotChecked, {-6.02}},
        // BS.1770-4 weighs each channel by where it plays; a file without a
        // channel map is laid out in the ITU order: L R C LFE Ls Rs (Lb Rb).
        LoudnessCase{"5.1: a surround weighs 1.41, 1.5 dB more than a front channel", 48000, 6, 5,
                     OnChannel(6, 5), Surround, Surround, Surround, 0.0, PeakOn(6, 5)},
        LoudnessCase{"5.1: the LFE is left out of the loudness, not of the true peaks", 48000, 6, 5,
                     OnChannel(6, 4), -Inf, -Inf, -Inf, 0.0, PeakOn(6, 4)},
        LoudnessCase{"7.1 in the ITU order: channel 5 is a side surround, weighing 1.41", 48000, 8, 5,
                     OnChannel(8, 5), Surround, Surround, Surround, 0.0, PeakOn(8, 5)},
        LoudnessCase{"7.1 in the ITU order: channel 7 is a back surround, weighing 1.0, not dropped",
                     48000, 8, 5, OnChannel(8, 7), -26.0, -26.0, -26.0, 0.0, PeakOn(8, 7)},
        // More channels than a vector of lanes holds: filtered 8 and 4 side by side.
        LoudnessCase{"12 channels in file order: the 10th weighs 1.0 like any other", 48000, 12, 5,
                     OnChannel(12, 10), -26.0, -26.0, -26.0, 0.0, PeakOn(12, 10)},
        // A channel mask in canonical order puts the backs before the sides.
        LoudnessCase{"7.1 by its channel mask: channel 5 is a back surround, weighing 1.0", 48000, 8, 5,
                     OnChannel(8, 5), -26.0, -26.0, -26.0, 0.0, PeakOn(8, 5),
                     SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
                     SevenOneMask},
        LoudnessCase{"7.1 by its channel mask: channel 7 is a side surround, weighing 1.41", 48000, 8, 5,
                     OnChannel(8, 7), Surround, Surround, Surround, 0.0, PeakOn(8, 7),
                     SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
                     SevenOneMask},
        // Vorbis lays 5.1 out as L C R Ls Rs LFE: channel 4 is a surround,
        // where the ITU order has the LFE.
        LoudnessCase{"Vorbis 5.1: channel 4 is a surround", 48000, 6, 5, OnChannel(6, 4), Surround, Surround,
                     Surround, 0.0, PeakOn(6, 4, NotChecked, NotChecked), SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        LoudnessCase{"Vorbis 5.1: channel 6 is the LFE", 48000, 6, 5, OnChannel(6, 6), -Inf, -Inf, -Inf, 0.0,
                     PeakOn(6, 6, NotChecked, NotChecked), SF_FORMAT_OGG | SF_FORMAT_VORBIS}));

}  // namespace
}  // namespace veltrom::scan

namespace veltrom::scan {
namespace {

// 16-bit stereo frames of a 1 kHz sine at `dbfs` on both channels, `seconds` long.
std::vector<std::int16_t> StereoSine(double dbfs, double seconds) {
  std::vector<std::int16_t> frames;
  for (long frame = 0; frame < std::lround(seconds * 48000); ++frame) {
    const auto sample = static_cast<std::int16_t>(std::lround(32767.0 * Sine(frame, 48000, 1000.0, dbfs)));
    frames.push_back(sample);
    frames.push_back(sample);
  }
  return frames;
}

// A logger reads the maxima interval by interval while the gated loudness
// runs on; fed in buffer-sized pieces, as live.
TEST(RunningLoudness, MaximaStartAfreshAtEachTakeWhileTheGatedLoudnessRunsOn) {
  RunningLoudness loudness(2, 48000,
                           RunningLoudness::Windows | RunningLoudness::Gated | RunningLoudness::TruePeaks);
  const auto feed = [&](const std::vector<std::int16_t>& frames) {
    for (std::size_t at = 0; at < frames.size(); at += 1200)
      loudness.Add(std::span(frames).subspan(at, std::min<std::size_t>(1200, frames.size() - at)));
  };
  feed(StereoSine(-10.0, 4.0));
  const RunningLoudness::Maxima loud = loudness.TakeMaxima();
  EXPECT_NEAR(loud.momentary, -10.0, LoudnessTolerance);
  EXPECT_NEAR(loud.shortTerm, -10.0, LoudnessTolerance);
  ASSERT_EQ(loud.truePeaks.size(), 2u);
  EXPECT_NEAR(loud.truePeaks[1], -10.0, TruePeakBelow);

  feed(StereoSine(-30.0, 4.0));
  const RunningLoudness::Maxima change = loudness.TakeMaxima();
  EXPECT_LT(change.truePeaks[0], -10.0 - TruePeakBelow) << "the loud part's peak was taken before";
  feed(StereoSine(-30.0, 4.0));
  EXPECT_NEAR(loudness.TakeMaxima().truePeaks[0], -30.0, TruePeakBelow);
  // The quiet part lies 20 LU down, below the relative gate; of the 400 ms
  // blocks, 37 are loud and three straddle the change (3/4, 1/2 and 1/4 loud).
  EXPECT_NEAR(loudness.Integrated(), -10.0 + 10.0 * std::log10((37 + 0.75 + 0.5 + 0.25) / 40.0),
              LoudnessTolerance);
  EXPECT_TRUE(std::isinf(loudness.TakeMaxima().momentary)) << "nothing since";
}

}  // namespace
}  // namespace veltrom::scan
