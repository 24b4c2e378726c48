// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the veltrom-scan tests: a scratch folder, audio files written on
// the spot, the detector's rule worked forward, and a way to run the binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veltrom::scan::test_support {

// One sample per channel, from the frame's index.
using FrameRule = std::function<std::vector<double>(long frame)>;

// The frames of `rule`, interleaved; a failure when it gives the wrong count of samples.
std::vector<double> Render(int channels, long frames, const FrameRule& rule);

// A test with its own folder, removed again afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  // 16-bit PCM WAV; the rule gives sample values (-32768..32767).
  std::string WritePcm16(const std::string& name, int rate, int channels, long frames,
                         const FrameRule& rule) const;
  // 24-bit PCM WAV; the rule gives sample values (-8388608..8388607).
  std::string WritePcm24(const std::string& name, int rate, int channels, long frames,
                         const FrameRule& rule) const;
  // 32-bit float WAV; the rule gives samples with 1.0 = full scale, unclipped.
  std::string WriteFloat(const std::string& name, int rate, int channels, long frames,
                         const FrameRule& rule) const;
  // Any format libsndfile writes (SF_FORMAT_OGG | SF_FORMAT_VORBIS, ...);
  // the rule gives samples with 1.0 = full scale. `channelMap` (libsndfile's
  // SF_CHANNEL_MAP_ values), when given, is written where the format keeps one.
  std::string WriteEncoded(const std::string& name, int format, int rate, int channels, long frames,
                           const FrameRule& rule, const std::vector<int>& channelMap = {}) const;
  std::string WriteText(const std::string& name, const std::string& text) const;
  // A WAV of libsndfile's SF_FORMAT_PCM_16, _PCM_24 or _FLOAT samples.
  std::string WriteWav(const std::string& name, int sampleFormat, int rate, int channels,
                       long frames, const FrameRule& rule) const;

  std::filesystem::path folder_;
};

// Frames of a 1 kHz square wave (24 frames up, 24 down at 48 kHz): every
// sample has the full `amplitude` as its magnitude.
double SquareAt(long frame, double amplitude);

// The follower that `frames` frames of a steady `magnitude` leave, from 0,
// by the detector's rule: each frame lifts it by a twentieth of the
// distance, rounded down.
std::int32_t FollowerAfter(std::int32_t magnitude, int frames);

// The follower of a whole buffer of a steady magnitude (597 measured frames).
std::int32_t SettledFollower(std::int32_t magnitude);

struct RunResult {
  bool exited = false;  // false when the process died of a signal
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built veltrom-scan with `arguments`, stdin from /dev/null, and
// collects what it wrote; `scratch` holds the captured streams.
RunResult RunScan(const std::vector<std::string>& arguments, const std::filesystem::path& scratch);
// The same for any program, found on the PATH.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& scratch);

// Splits text at newlines; a last line without one is kept too.
std::vector<std::string> Lines(const std::string& text);

}  // namespace veltrom::scan::test_support
