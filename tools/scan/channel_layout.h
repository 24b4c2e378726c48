// SPDX-License-Identifier: GPL-3.0-or-later
// Where each of a file's channels plays, as its own channel map says or, where
// it says nothing, as its format's order gives it; and what follows from
// that: each channel's weight in the loudness, and the two the needles read.
#pragma once

#include <sndfile.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_file.h"

namespace veltrom::scan {

enum class Position {
  Mono,
  FrontLeft,      // +30 degrees
  FrontRight,     // -30
  Centre,         // 0
  LeftOfCentre,   // between centre and front left
  RightOfCentre,
  Lfe,
  SurroundLeft,   // +110: the surrounds of 5.1 and of quad
  SurroundRight,
  SideLeft,       // +90: the side surrounds of 7.1
  SideRight,
  BackLeft,       // +135 to +150: the back surrounds of 7.1
  BackRight,
  BackCentre,     // 180
  Height,         // 30 degrees up or more
  Unknown,        // the file does not say
};

// ITU-R BS.1770-4, table 3: a channel weighs 1.41 (+1.5 dB) where it stands
// less than 30 degrees up and 60 to 120 degrees to the side, else 1.0; the
// LFE channel is left out. The code is libebur128's for the same position,
// which it weighs the same.
struct PositionWeight {
  Position position;
  std::string_view name;
  int loudnessChannel;  // libebur128's enum channel
  double weight;
};
const PositionWeight& WeightOf(Position position);

// Where the layout was read from; only FileOrder leaves it untold.
enum class LayoutSource { ChannelMap, VorbisOrder, ItuOrder, FileOrder };

struct ChannelLayout {
  std::vector<Position> positions;  // one per file channel
  LayoutSource source = LayoutSource::FileOrder;
};

// `channelMap` is libsndfile's SF_CHANNEL_MAP_ value for each channel, or
// empty when the file carries none.
ChannelLayout LayoutFrom(int format, int channels, std::span<const int> channelMap);
ChannelLayout LayoutOf(SNDFILE* file, const SF_INFO& info);

// For a layout that cannot be told: how it is measured instead.
std::string FileOrderWarning(int channels);

// The file channels that feed A and B, counted from 0. When both are the
// same channel it is carried once and copied to both only at the end.
struct ChannelChoice {
  int a = 0;
  int b = 0;

  int StreamChannels() const { return a == b ? 1 : 2; }
};

// The channels `asked` for, else the front pair, else (a mono file) its one
// channel to both, else the first two. Throws a FileError for a channel the
// file does not have.
ChannelChoice NeedleChannels(const ChannelLayout& layout, const std::optional<ChannelPair>& asked);

// The weight of each file channel in the loudness, as above.
std::vector<double> LoudnessWeights(const ChannelLayout& layout);
// libebur128's channel for each file channel, which weighs it the same: the
// loudness is held to libebur128's figures with these.
std::vector<int> LoudnessChannels(const ChannelLayout& layout);

// Takes the chosen channels out of interleaved file frames: one sample a
// frame when both needles read the same channel, else A, B pairs.
template <typename Sample>
void PickChannels(std::span<const Sample> fileSamples, int fileChannels, ChannelChoice choice,
                  std::vector<Sample>& picked) {
  const std::size_t frames = fileSamples.size() / static_cast<std::size_t>(fileChannels);
  const int streamChannels = choice.StreamChannels();
  picked.resize(frames * static_cast<std::size_t>(streamChannels));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const Sample* in = fileSamples.data() + frame * fileChannels;
    Sample* out = picked.data() + frame * streamChannels;
    out[0] = in[choice.a];
    if (streamChannels == 2) out[1] = in[choice.b];
  }
}

}  // namespace veltrom::scan
