// SPDX-License-Identifier: GPL-3.0-or-later
// The loudness of a whole programme as ITU-R BS.1770-4 and EBU Tech 3341 and
// 3342 define it: integrated, range, and the momentary and short-term
// windows read every step. Written here, channels side by side in vector
// lanes, because libebur128's filter loop and its re-summing of whole windows
// cost more than everything else a file's loudness scan does; held to
// libebur128's figures within 0.01 LU (the loudness table's differential test).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "scan/loudness.h"

namespace veltrom::scan {

// The 400 ms blocks (or the 3 s ones) that pass the absolute gate of
// -70 LUFS, by loudness, in bins of 1/200 LU: each bin keeps the count and
// the summed power of its blocks, so that the memory stays the same however
// long the programme, and all that is lost is where a relative gate or a
// percentile falls inside a bin, less than 0.005 LU.
class GatedBlocks {
 public:
  GatedBlocks();

  // A block's mean square, K-weighted and summed over the channels by weight.
  void Add(double power);

  // LUFS, gated 10 LU below the blocks' own loudness; -inf with no block.
  double Integrated() const;
  // LU: the 10th to the 95th percentile of the blocks that lie no more than
  // 20 LU below their own loudness (EBU Tech 3342); 0 with no block.
  double Range() const;

 private:
  struct Bin {
    double power;  // summed over its blocks
    std::uint64_t blocks;
  };
  struct FreeBins {
    void operator()(Bin* bins) const { std::free(bins); }
  };

  // The first bin whose blocks count as at or above `power`: a bin the gate
  // falls in counts by its blocks' mean.
  std::size_t FirstBinFrom(double power) const;

  // From calloc: fresh pages, zero until written, so that only the pages of
  // the levels a programme reaches are ever mapped.
  std::unique_ptr<Bin[], FreeBins> bins_;
  std::size_t lowest_ = 0;   // the bins any block lies in are these and those between
  std::size_t highest_ = 0;
  double power_ = 0.0;       // of all blocks
  std::uint64_t blocks_ = 0;
};

// Fed interleaved frames of every channel of a programme, in order, on one
// thread; read once at the end.
class ProgrammeLoudness {
 public:
  // `weights`, one per channel: BS.1770-4's weight for where it plays; 0
  // leaves a channel out (the LFE). Throws std::runtime_error for a rate
  // the filters cannot be set for, or no channel.
  ProgrammeLoudness(int rate, std::span<const double> weights);

  void Add(std::span<const std::int16_t> frames);  // full scale 32768
  void Add(std::span<const std::int32_t> frames);  // full scale 2^31
  void Add(std::span<const float> frames);         // full scale 1.0

  // Fills in the integrated loudness, the range, the highest momentary and
  // short-term loudness and the short-term reading of every step; a short
  // last step is read where the programme ends. Call once.
  void Finish(LoudnessFigures& figures);

 private:
  static constexpr std::size_t MomentarySteps = 4;    // 400 ms
  static constexpr std::size_t ShortTermSteps = 30;   // 3 s
  static constexpr std::size_t RangeBlockSteps = 10;  // a 3 s block for the range every second, as libebur128

  // Up to 8 channels filtered side by side, one in each vector lane; lanes
  // beyond the group's channels repeat its first with no weight.
  struct ChannelGroup {
    std::size_t lanes = 0;              // 2, 4 or 8
    std::array<std::size_t, 8> channel{};  // in the frame, for each lane
    std::array<double, 8> weight{};
    std::array<std::array<double, 8>, 4> state{};  // the filter's last four inner values, newest first
  };

  template <typename Sample>
  void AddFrames(const Sample* samples, std::size_t frames, double fullScaleInverse);
  template <typename Sample>
  void FilterStep(const Sample* samples, std::size_t frames, double fullScaleInverse);
  void EndStep();
  // The summed power of the last `steps` steps, reaching back into
  // silence before the programme, with the step being filled standing for
  // its own frames and the tail of the oldest.
  double WindowPower(std::size_t steps) const;
  void Read(double momentaryPower, double shortTermPower);

  std::size_t channels_;    // in a frame
  std::size_t stepFrames_;  // frames in 100 ms, rounded
  std::array<double, 5> b_{};  // the K-weighting's numerator, both filters in one
  std::array<double, 5> a_{};  // its denominator, a_[0] = 1
  std::vector<ChannelGroup> groups_;
  // The weighted power of every frame of the last ShortTermSteps steps, a
  // step's frames to a slot; the step being filled overwrites the oldest.
  // Only the windows read where the programme ends, mid-step, are summed
  // from these: floats do, in half the memory.
  std::vector<float> framePower_;
  std::array<double, ShortTermSteps> stepPower_{};  // summed over each of the last steps, oldest overwritten
  double filling_ = 0.0;        // summed power of the step being filled
  std::size_t filled_ = 0;      // its frames so far
  std::uint64_t steps_ = 0;     // ended
  double maxMomentary_;         // LUFS
  double maxShortTerm_;
  std::vector<float> shortTerm_;  // LUFS, one reading a step
  GatedBlocks blocks_;            // 400 ms, for the integrated loudness
  GatedBlocks rangeBlocks_;       // 3 s, for the range
};

}  // namespace veltrom::scan
