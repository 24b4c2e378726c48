// SPDX-License-Identifier: GPL-3.0-or-later
// The converter on a thread of its own: what comes out, and a failure there.
#include "scan/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

// 2 s of a 1 kHz sine at 44.1 kHz on two channels, the second at half the level.
std::vector<float> StereoSine() {
  std::vector<float> samples;
  for (int frame = 0; frame < 88200; ++frame) {
    const auto s = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / 44100.0));
    samples.push_back(s);
    samples.push_back(s / 2);
  }
  return samples;
}

// Handed over in uneven chunks, the thread gives what the converter gives
// when called directly, in order, to the last frame it holds at the end.
TEST(ConvertingThread, GivesWhatTheConverterGivesInOrder) {
  const std::vector<float> input = StereoSine();
  std::vector<float> direct;
  RateConverter plain(44100, 2);
  const RateConverter::Sink collectDirect = [&](std::span<const float> out) {
    direct.insert(direct.end(), out.begin(), out.end());
  };
  plain.Convert(input, false, collectDirect);
  plain.Convert({}, true, collectDirect);

  std::vector<float> threaded;
  RateConverter converter(44100, 2);
  ConvertingThread thread(converter, [&](std::span<const float> out) {
    threaded.insert(threaded.end(), out.begin(), out.end());
  });
  constexpr std::size_t Chunk = 2 * 7919;
  for (std::size_t at = 0; at < input.size(); at += Chunk)
    thread.Add(std::span(input).subspan(at, std::min(Chunk, input.size() - at)));
  thread.Finish();
  EXPECT_EQ(threaded, direct);
}

// The reader carries on to the end of the file and hears of the failure there.
TEST(ConvertingThread, AFailureOnTheThreadReachesFinish) {
  const std::vector<float> input = StereoSine();
  RateConverter converter(44100, 2);
  ConvertingThread thread(converter, [](std::span<const float>) { throw FileError("no room left"); });
  for (int read = 0; read < 5; ++read) thread.Add(input);
  EXPECT_THROW(thread.Finish(), FileError);
}

}  // namespace
}  // namespace veltrom::scan
