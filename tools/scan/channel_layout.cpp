// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/channel_layout.h"

#include <ebur128.h>

#include <algorithm>
#include <array>

#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

using enum Position;

// Gives every Position its weight in the loudness and its libebur128 channel, so the two stay side
// by side when LoudnessWeights and LoudnessChannels read them out. WeightOf indexes this table by
// the enumerator's value and never looks at the position field, so the rows must stand in the
// order of the enum: a position added in the middle of one needs its row at the same place in the
// other. A row left out would leave a zero weight at the end, with no compile error.
constexpr std::array<PositionWeight, 16> PositionWeights = {{
    {Mono, "mono", EBUR128_CENTER, 1.0},
    {FrontLeft, "front left", EBUR128_Mp030, 1.0},
    {FrontRight, "front right", EBUR128_Mm030, 1.0},
    {Centre, "centre", EBUR128_Mp000, 1.0},
    {LeftOfCentre, "left of centre", EBUR128_MpSC, 1.0},
    {RightOfCentre, "right of centre", EBUR128_MmSC, 1.0},
    {Lfe, "LFE", EBUR128_UNUSED, 0.0},
    {SurroundLeft, "surround left", EBUR128_Mp110, 1.41},
    {SurroundRight, "surround right", EBUR128_Mm110, 1.41},
    {SideLeft, "side left", EBUR128_Mp090, 1.41},
    {SideRight, "side right", EBUR128_Mm090, 1.41},
    {BackLeft, "back left", EBUR128_Mp135, 1.0},
    {BackRight, "back right", EBUR128_Mm135, 1.0},
    {BackCentre, "back centre", EBUR128_Mp180, 1.0},
    {Height, "height", EBUR128_Up000, 1.0},
    {Unknown, "unknown", EBUR128_Mp000, 1.0},
}};

// The orders a file follows when it carries no channel map, by count of channels.
std::vector<Position> VorbisOrder(int channels) {  // Ogg Vorbis and Opus: the centre second
  // Covers 1 to 8 channels; any other count returns an empty list, which LayoutFrom takes as "no
  // known order".
  switch (channels) {
    case 1: return {Mono};
    case 2: return {FrontLeft, FrontRight};
    case 3: return {FrontLeft, Centre, FrontRight};
    case 4: return {FrontLeft, FrontRight, SurroundLeft, SurroundRight};
    case 5: return {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight};
    case 6: return {FrontLeft, Centre, FrontRight, SurroundLeft, SurroundRight, Lfe};
    case 7: return {FrontLeft, Centre, FrontRight, SideLeft, SideRight, BackCentre, Lfe};
    case 8: return {FrontLeft, Centre, FrontRight, SideLeft, SideRight, BackLeft, BackRight, Lfe};
    default: return {};
  }
}

// Knows only 1, 2, 6 and 8 channels, so 3, 4, 5 and 7 come back empty. The order matters to the
// loudness: the fourth of six channels is the LFE here and weighs 0, while in VorbisOrder it is
// surround left and weighs 1.41.
std::vector<Position> ItuOrder(int channels) {  // ITU-R BS.775 and BS.2051, as WAV and FLAC lay them
  switch (channels) {
    case 1: return {Mono};
    case 2: return {FrontLeft, FrontRight};
    case 6: return {FrontLeft, FrontRight, Centre, Lfe, SurroundLeft, SurroundRight};
    case 8: return {FrontLeft, FrontRight, Centre, Lfe, SideLeft, SideRight, BackLeft, BackRight};
    default: return {};
  }
}

// One of libsndfile's positions. Its rear pair is 5.1's surrounds unless the
// file has side channels as well, which makes them 7.1's backs.
Position FromChannelMap(int position, bool hasSides) {
  switch (position) {
    case SF_CHANNEL_MAP_MONO: return Mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return FrontLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return FrontRight;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return Centre;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return LeftOfCentre;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return RightOfCentre;
    case SF_CHANNEL_MAP_LFE: return Lfe;
    // With side channels present the rear pair weighs 1.0 as backs, without them 1.41 as
    // surrounds, so a wrong hasSides changes the measured loudness.
    case SF_CHANNEL_MAP_REAR_LEFT: return hasSides ? BackLeft : SurroundLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT: return hasSides ? BackRight : SurroundRight;
    case SF_CHANNEL_MAP_REAR_CENTER: return BackCentre;
    case SF_CHANNEL_MAP_SIDE_LEFT: return SideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return SideRight;
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
    // The direction of a top channel is dropped, since all of them weigh 1.0.
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return Height;
    default: return Unknown;  // ambisonic components, or none
  }
}

// Every channel is Unknown, so each weighs 1.0 and NeedleChannels finds no front pair to prefer.
// `channels` must not be negative, as the cast would make it huge.
ChannelLayout InFileOrder(int channels) {
  return {std::vector<Position>(static_cast<std::size_t>(channels), Unknown), LayoutSource::FileOrder};
}

// The index of the first channel at that position, or -1; a later duplicate is never chosen.
int Find(const ChannelLayout& layout, Position position) {
  const auto found = std::find(layout.positions.begin(), layout.positions.end(), position);
  return found == layout.positions.end() ? -1 : static_cast<int>(found - layout.positions.begin());
}

}  // namespace

const PositionWeight& WeightOf(Position position) {
  return PositionWeights[static_cast<std::size_t>(position)];
}

ChannelLayout LayoutFrom(int format, int channels, std::span<const int> channelMap) {
  if (!channelMap.empty()) {
    // The whole map is searched before any channel is translated, because a rear channel may come
    // before the side channel that decides what it means.
    const bool hasSides = std::any_of(channelMap.begin(), channelMap.end(), [](int position) {
      return position == SF_CHANNEL_MAP_SIDE_LEFT || position == SF_CHANNEL_MAP_SIDE_RIGHT;
    });
    ChannelLayout layout{{}, LayoutSource::ChannelMap};
    for (const int position : channelMap) layout.positions.push_back(FromChannelMap(position, hasSides));
    // One channel that cannot be placed discards the whole map, rather than mixing known and
    // guessed positions. The format's order is not tried then, because the file did carry a map.
    if (Find(layout, Unknown) < 0) return layout;
    return InFileOrder(channels);
  }
  const int subtype = format & SF_FORMAT_SUBMASK;
  // Ogg alone is not enough: any other subtype in an Ogg container goes by ItuOrder.
  const bool vorbisOrder = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                           (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS);
  std::vector<Position> positions = vorbisOrder ? VorbisOrder(channels) : ItuOrder(channels);
  if (positions.empty()) return InFileOrder(channels);
  return {std::move(positions), vorbisOrder ? LayoutSource::VorbisOrder : LayoutSource::ItuOrder};
}

ChannelLayout LayoutOf(SNDFILE* file, const SF_INFO& info) {
  std::vector<int> channelMap(static_cast<std::size_t>(info.channels));
  const bool mapped = sf_command(file, SFC_GET_CHANNEL_MAP_INFO, channelMap.data(),
                                 static_cast<int>(channelMap.size() * sizeof(int))) == SF_TRUE;
  // The vector is still full of zeros when there is no map. Left in, they would pass for a map of
  // unknown positions, and a plain stereo WAV would end in file order instead of reaching
  // ItuOrder.
  if (!mapped) channelMap.clear();
  return LayoutFrom(info.format, info.channels, channelMap);
}

// The 1.0 named here is the weight in the table's Unknown row; change both together.
std::string FileOrderWarning(int channels) {
  return "the file does not say where its " + std::to_string(channels) +
         " channels play; measured in file order, each weighing 1.0";
}

ChannelChoice NeedleChannels(const ChannelLayout& layout, const std::optional<ChannelPair>& asked) {
  const int fileChannels = static_cast<int>(layout.positions.size());
  if (asked) {
    const int highest = std::max(asked->a, asked->b);
    if (std::min(asked->a, asked->b) < 1 || highest > fileChannels) {
      throw FileError("--channels " + std::to_string(asked->a) + "," + std::to_string(asked->b) +
                      " asks for channel " + std::to_string(highest) + ", but the file has " +
                      std::to_string(fileChannels) +
                      (fileChannels == 1 ? " channel" : " channels"));
    }
    // The command line counts channels from 1, the frames from 0: "3,4" becomes {2, 3}. The same
    // number twice is allowed and makes StreamChannels return 1.
    return {asked->a - 1, asked->b - 1};
  }
  if (fileChannels == 1) return {0, 0};
  const int left = Find(layout, FrontLeft);
  const int right = Find(layout, FrontRight);
  // The pair need not be adjacent: in six-channel Vorbis order the front pair is {0, 2}, with the
  // centre between them.
  if (left >= 0 && right >= 0) return {left, right};
  return {0, 1};
}

// One weight per file channel, in file order: a 5.1 WAV in ITU order gives 1, 1, 1, 0, 1.41, 1.41.
std::vector<double> LoudnessWeights(const ChannelLayout& layout) {
  std::vector<double> weights;
  for (const Position position : layout.positions) weights.push_back(WeightOf(position).weight);
  return weights;
}

std::vector<int> LoudnessChannels(const ChannelLayout& layout) {
  std::vector<int> channels;
  for (const Position position : layout.positions) channels.push_back(WeightOf(position).loudnessChannel);
  return channels;
}

}  // namespace veltrom::scan
