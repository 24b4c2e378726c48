// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/programme_loudness.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace veltrom::scan {
namespace {

// BS.1770's loudness of a K-weighted mean square.
double Loudness(double power) { return power > 0.0 ? -0.691 + 10.0 * std::log10(power) : -HUGE_VAL; }

// The rates libebur128 takes, and so every rate a file's loudness was ever measured at.
constexpr int MinimumRate = 16;
constexpr int MaximumRate = 2822400;

// The mean square of a block at -70 LUFS: blocks below it are silence to the gates.
const double AbsoluteGatePower = std::pow(10.0, (-70.0 + 0.691) / 10.0);
constexpr double BinsPerLu = 200.0;
constexpr double LuAboveGate = 110.0;  // to +40 LUFS; louder blocks share the last bin
constexpr auto BinCount = static_cast<std::size_t>(LuAboveGate * BinsPerLu);

// The bin of a power at or above the gate; an infinite one in the last.
std::size_t BinOf(double power) {
  const double above = std::floor(10.0 * std::log10(power / AbsoluteGatePower) * BinsPerLu);
  return static_cast<std::size_t>(std::min(above, static_cast<double>(BinCount - 1)));
}

// A second-order section, b over a with a[0] = 1.
struct Biquad {
  std::array<double, 3> b;
  std::array<double, 3> a;
};

// BS.1770-4's K-weighting is two sections, given for 48 kHz: a high shelf
// modelling the head, then the RLB high-pass. Their analogue prototypes
// (corner, gain, Q), mapped by the bilinear transform, give them at any rate.
Biquad HeadShelf(int rate) {
  const double k = std::tan(std::numbers::pi * 1681.974450955533 / rate);
  const double q = 0.7071752369554196;
  const double high = std::pow(10.0, 3.999843853973347 / 20.0);  // the shelf's gain, +4 dB
  const double band = std::pow(high, 0.4996667741545416);
  const double norm = 1.0 + k / q + k * k;
  return {{(high + band * k / q + k * k) / norm, 2.0 * (k * k - high) / norm, (high - band * k / q + k * k) / norm},
          {1.0, 2.0 * (k * k - 1.0) / norm, (1.0 - k / q + k * k) / norm}};
}

// Its numerator is left as the recommendation gives it at 48 kHz, unscaled:
// the 0.691 dB taken off every loudness makes up for the gain.
Biquad RlbHighPass(int rate) {
  const double k = std::tan(std::numbers::pi * 38.13547087602444 / rate);
  const double q = 0.5003270373238773;
  const double norm = 1.0 + k / q + k * k;
  return {{1.0, -2.0, 1.0}, {1.0, 2.0 * (k * k - 1.0) / norm, (1.0 - k / q + k * k) / norm}};
}

// The product of two quadratics in z^-1.
std::array<double, 5> Product(const std::array<double, 3>& p, const std::array<double, 3>& q) {
  std::array<double, 5> r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) r[i + j] += p[i] * q[j];
  return r;
}

// Denormals, which the filters' tails decay into after a loud passage, cost
// a hundred times a plain multiply; flushed to zero while the filters run.
class FlushDenormals {
 public:
#if defined(__SSE2__)
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // flush to zero, denormals are zero
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// A group's lanes as one vector of the compiler's, split by it into what the
// machine has (two doubles with SSE2).
template <std::size_t Lanes>
struct LaneVector;
template <>
struct LaneVector<2> {
  using Type = double __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct LaneVector<4> {
  using Type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct LaneVector<8> {
  using Type = double __attribute__((vector_size(8 * sizeof(double))));
};

// Runs one group's channels through the K-weighting, side by side, as one
// fourth-order filter (direct form II, as libebur128 runs it), and gives
// each frame's power summed over the lanes by weight into `power`, added to
// what is there unless `first`. Gives the sum of them.
template <std::size_t Lanes, typename Sample>
double FilterGroup(std::array<std::array<double, 8>, 4>& state, const std::array<std::size_t, 8>& channel,
                   const std::array<double, 8>& weight, const std::array<double, 5>& b,
                   const std::array<double, 5>& a, const Sample* samples, std::size_t fileChannels,
                   std::size_t frames, double fullScaleInverse, float* power, bool first) {
  using Vector = typename LaneVector<Lanes>::Type;
  Vector v1{}, v2{}, v3{}, v4{}, w{};
  std::size_t at[Lanes];
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    v1[lane] = state[0][lane];
    v2[lane] = state[1][lane];
    v3[lane] = state[2][lane];
    v4[lane] = state[3][lane];
    w[lane] = weight[lane];
    at[lane] = channel[lane];
  }
  Vector sum{};
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const Sample* in = samples + frame * fileChannels;
    Vector x;
    for (std::size_t lane = 0; lane < Lanes; ++lane) x[lane] = static_cast<double>(in[at[lane]]) * fullScaleInverse;
    // The newest value last, so that each frame waits on the one before for
    // one multiply and one subtraction only.
    const Vector v0 = x - a[4] * v4 - a[3] * v3 - a[2] * v2 - a[1] * v1;
    const Vector y = b[0] * v0 + b[1] * v1 + b[2] * v2 + b[3] * v3 + b[4] * v4;
    v4 = v3;
    v3 = v2;
    v2 = v1;
    v1 = v0;
    const Vector p = w * y * y;
    sum += p;
    double framePower = 0.0;
    for (std::size_t lane = 0; lane < Lanes; ++lane) framePower += p[lane];
    power[frame] = static_cast<float>(first ? framePower : power[frame] + framePower);
  }
  double total = 0.0;
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    state[0][lane] = v1[lane];
    state[1][lane] = v2[lane];
    state[2][lane] = v3[lane];
    state[3][lane] = v4[lane];
    total += sum[lane];
  }
  return total;
}

}  // namespace

GatedBlocks::GatedBlocks() : bins_(static_cast<Bin*>(std::calloc(BinCount, sizeof(Bin)))) {
  if (!bins_) throw std::bad_alloc();
}

void GatedBlocks::Add(double power) {
  if (!(power >= AbsoluteGatePower)) return;
  const std::size_t index = BinOf(power);
  bins_[index].power += power;
  ++bins_[index].blocks;
  if (blocks_ == 0 || index < lowest_) lowest_ = index;
  if (blocks_ == 0 || index > highest_) highest_ = index;
  power_ += power;
  ++blocks_;
}

double GatedBlocks::Integrated() const {
  if (blocks_ == 0) return -HUGE_VAL;
  double power = 0.0;
  std::uint64_t blocks = 0;
  for (std::size_t bin = FirstBinFrom(power_ / static_cast<double>(blocks_) * 0.1); bin <= highest_; ++bin) {
    power += bins_[bin].power;
    blocks += bins_[bin].blocks;
  }
  return blocks > 0 ? Loudness(power / static_cast<double>(blocks)) : -HUGE_VAL;
}

double GatedBlocks::Range() const {
  if (blocks_ == 0) return 0.0;
  const std::size_t first = FirstBinFrom(power_ / static_cast<double>(blocks_) * 0.01);
  std::uint64_t blocks = 0;
  for (std::size_t bin = first; bin <= highest_; ++bin) blocks += bins_[bin].blocks;
  if (blocks == 0) return 0.0;
  // The blocks in order of loudness, counted from 0: those at the percentiles, as libebur128 rounds them.
  const auto low = static_cast<std::uint64_t>(static_cast<double>(blocks - 1) * 0.1 + 0.5);
  const auto high = static_cast<std::uint64_t>(static_cast<double>(blocks - 1) * 0.95 + 0.5);
  double lowPower = 0.0;
  double highPower = 0.0;
  std::uint64_t below = 0;  // blocks in the bins before
  for (std::size_t bin = first; bin <= highest_; ++bin) {
    const Bin& here = bins_[bin];
    if (here.blocks == 0) continue;
    const double mean = here.power / static_cast<double>(here.blocks);
    if (below <= low && low < below + here.blocks) lowPower = mean;
    if (below <= high && high < below + here.blocks) {
      highPower = mean;
      break;
    }
    below += here.blocks;
  }
  return 10.0 * std::log10(highPower / lowPower);
}

std::size_t GatedBlocks::FirstBinFrom(double power) const {
  if (power < AbsoluteGatePower) return lowest_;
  const std::size_t bin = BinOf(power);
  if (bin < lowest_) return lowest_;
  const Bin& gated = bins_[bin];
  return gated.blocks > 0 && gated.power / static_cast<double>(gated.blocks) >= power ? bin : bin + 1;
}

ProgrammeLoudness::ProgrammeLoudness(int rate, std::span<const double> weights)
    : channels_(weights.size()),
      stepFrames_(static_cast<std::size_t>(std::lround(rate * LoudnessStepSeconds))),
      framePower_(ShortTermSteps * stepFrames_, 0.0f),
      maxMomentary_(-HUGE_VAL),
      maxShortTerm_(-HUGE_VAL) {
  if (channels_ == 0 || rate < MinimumRate || rate > MaximumRate)
    throw std::runtime_error("cannot measure the loudness of " + std::to_string(channels_) + " channels at " +
                             std::to_string(rate) + " Hz");
  const Biquad shelf = HeadShelf(rate);
  const Biquad highPass = RlbHighPass(rate);
  b_ = Product(shelf.b, highPass.b);
  a_ = Product(shelf.a, highPass.a);
  std::vector<std::size_t> weighed;  // the channels that count, in groups of up to 8
  for (std::size_t c = 0; c < weights.size(); ++c)
    if (weights[c] > 0.0) weighed.push_back(c);
  for (std::size_t first = 0; first < weighed.size(); first += 8) {
    ChannelGroup group;
    const std::size_t count = std::min<std::size_t>(8, weighed.size() - first);
    group.lanes = count <= 2 ? 2 : count <= 4 ? 4 : 8;
    for (std::size_t lane = 0; lane < group.lanes; ++lane) {
      group.channel[lane] = weighed[first + (lane < count ? lane : 0)];
      group.weight[lane] = lane < count ? weights[group.channel[lane]] : 0.0;
    }
    groups_.push_back(group);
  }
}

void ProgrammeLoudness::Add(std::span<const std::int16_t> frames) {
  AddFrames(frames.data(), frames.size() / channels_, 1.0 / 32768.0);
}
void ProgrammeLoudness::Add(std::span<const std::int32_t> frames) {
  AddFrames(frames.data(), frames.size() / channels_, 1.0 / 2147483648.0);
}
void ProgrammeLoudness::Add(std::span<const float> frames) {
  AddFrames(frames.data(), frames.size() / channels_, 1.0);
}

void ProgrammeLoudness::Finish(LoudnessFigures& figures) {
  if (filled_ > 0) Read(WindowPower(MomentarySteps), WindowPower(ShortTermSteps));
  figures.integrated = blocks_.Integrated();
  figures.range = rangeBlocks_.Range();
  figures.maxMomentary = maxMomentary_;
  figures.maxShortTerm = maxShortTerm_;
  figures.shortTerm = std::move(shortTerm_);
}

// The frames a step at a time, the windows read at each step's end.
template <typename Sample>
void ProgrammeLoudness::AddFrames(const Sample* samples, std::size_t frames, double fullScaleInverse) {
  const FlushDenormals flush;
  while (frames > 0) {
    const std::size_t taken = std::min(frames, stepFrames_ - filled_);
    FilterStep(samples, taken, fullScaleInverse);
    samples += taken * channels_;
    frames -= taken;
    if (filled_ == stepFrames_) EndStep();
  }
}

template <typename Sample>
void ProgrammeLoudness::FilterStep(const Sample* samples, std::size_t frames, double fullScaleInverse) {
  float* power = framePower_.data() + steps_ % ShortTermSteps * stepFrames_ + filled_;
  if (groups_.empty()) std::fill_n(power, frames, 0.0f);
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    ChannelGroup& group = groups_[g];
    const auto filter = group.lanes == 2   ? FilterGroup<2, Sample>
                        : group.lanes == 4 ? FilterGroup<4, Sample>
                                           : FilterGroup<8, Sample>;
    filling_ += filter(group.state, group.channel, group.weight, b_, a_, samples, channels_, frames,
                       fullScaleInverse, power, g == 0);
  }
  filled_ += frames;
}

void ProgrammeLoudness::EndStep() {
  stepPower_[steps_ % ShortTermSteps] = filling_;
  ++steps_;
  filling_ = 0.0;
  filled_ = 0;
  double momentary = 0.0;
  double shortTerm = 0.0;
  for (std::size_t back = 1; back <= ShortTermSteps; ++back) {
    const double power = stepPower_[(steps_ + ShortTermSteps - back) % ShortTermSteps];
    if (back <= MomentarySteps) momentary += power;
    shortTerm += power;
  }
  momentary /= static_cast<double>(MomentarySteps * stepFrames_);
  shortTerm /= static_cast<double>(ShortTermSteps * stepFrames_);
  Read(momentary, shortTerm);
  if (steps_ >= MomentarySteps) blocks_.Add(momentary);
  if (steps_ >= ShortTermSteps && (steps_ - ShortTermSteps) % RangeBlockSteps == 0) rangeBlocks_.Add(shortTerm);
}

double ProgrammeLoudness::WindowPower(std::size_t steps) const {
  double power = filling_;
  for (std::size_t back = 1; back < steps; ++back)
    power += stepPower_[(steps_ + ShortTermSteps - back) % ShortTermSteps];
  const float* oldest = framePower_.data() + (steps_ + ShortTermSteps - steps) % ShortTermSteps * stepFrames_;
  for (std::size_t frame = filled_; frame < stepFrames_; ++frame) power += oldest[frame];
  return power / static_cast<double>(steps * stepFrames_);
}

void ProgrammeLoudness::Read(double momentaryPower, double shortTermPower) {
  maxMomentary_ = std::max(maxMomentary_, Loudness(momentaryPower));
  const double shortTerm = Loudness(shortTermPower);
  maxShortTerm_ = std::max(maxShortTerm_, shortTerm);
  shortTerm_.push_back(static_cast<float>(shortTerm));
}

}  // namespace veltrom::scan
