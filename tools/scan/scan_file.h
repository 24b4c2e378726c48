// SPDX-License-Identifier: GPL-3.0-or-later
// Meters one audio file the way the live meter sees the sound server's stream:
// 16-bit stereo at 48 kHz, cut into 600-frame buffers, through the measurement core.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/meter.h"
#include "scan/loudness.h"

namespace veltrom::scan {

// Two channels of a file, counted from 1, that feed A and B.
struct ChannelPair {
  int a = 1;
  int b = 2;

  friend bool operator==(const ChannelPair&, const ChannelPair&) = default;
};

struct ScanOptions {
  std::int32_t calDivisor = 50;  // as ReadCalibration gives it for the chosen level
  measure::MeterMode mode;
  bool msix = true;  // M = (A+B) - 6 dB; clear for -3 dB
  // Without it the needles read the file's front left and right (a mono
  // file's one channel both), or its first two channels where it does not
  // say which those are.
  std::optional<ChannelPair> channels;
  // Of a container (MXF, MOV, MP4) that FFmpeg reads, the audio track to
  // meter, counted from 1 among its audio tracks.
  int track = 1;
  // Also measure loudness and true peak, on all of the file's channels at
  // its own rate, in the same pass.
  bool loudness = false;
};

// What one buffer did to the meter.
struct BufferRow {
  measure::Followers followers;
  measure::LampCommand lamp = measure::LampCommand::None;
  std::int32_t needleA = 0;  // positions once the buffer has been taken
  std::int32_t needleB = 0;
};

// A file channel the needles read.
struct NeedleChannel {
  int channel = 1;       // counted from 1
  std::string position;  // where it plays: "front left", "centre", "unknown", ...

  friend bool operator==(const NeedleChannel&, const NeedleChannel&) = default;
};

struct FileScan {
  std::string path;
  int channels = 2;                        // the file's
  std::array<NeedleChannel, 2> needles{{{1, "front left"}, {2, "front right"}}};  // what A and B read
  std::optional<std::string> layoutWarning;  // when the file does not say where its channels play
  measure::MeterMode mode;       // how the needles were driven, for naming them
  double durationSeconds = 0.0;  // of the file as it was read, at its own rate
  std::vector<BufferRow> buffers;
  // Largest magnitudes in the 16-bit stream that was metered, 0 to 32768.
  std::int32_t samplePeakA = 0;
  std::int32_t samplePeakB = 0;
  // Set when the file ended before the length its header gives: what it
  // held is metered, and this is the length promised.
  std::optional<double> promisedSeconds;
  std::optional<LoudnessFigures> loudness;  // when asked for
};

// Either the file was metered as far as it goes, or `error` says why not in
// the words of whoever named it ("PATH: is a directory").
struct ScanOutcome {
  std::optional<FileScan> scan;
  std::string error;
  bool notAudio = false;  // the error is that the file holds no audio libsndfile knows
};

struct ScanProgress {
  double fileSeconds = 0.0;   // length of the whole file
  double fractionDone = 0.0;  // 0 to 1
};
using ProgressSink = std::function<void(const ScanProgress&)>;

// Reads, converts and meters the whole of `path`. Told to `progress`, when
// given, now and then while reading a file whose length is known.
ScanOutcome ScanFile(const std::string& path, const ScanOptions& options,
                     const ProgressSink& progress = {});

}  // namespace veltrom::scan
