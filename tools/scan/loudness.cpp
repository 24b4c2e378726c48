// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "scan/programme_loudness.h"

namespace veltrom::scan {
namespace {

struct EbuStateDeleter {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using EbuState = std::unique_ptr<ebur128_state, EbuStateDeleter>;

EbuState NewState(int channels, int rate, int mode) {
  EbuState state(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode));
  if (!state) {
    throw std::runtime_error("libebur128 cannot measure " + std::to_string(channels) +
                             " channels at " + std::to_string(rate) + " Hz");
  }
  return state;
}

double Decibels(double amplitude) { return 20.0 * std::log10(amplitude); }

// What a sample of each type is at full scale, inverted.
template <typename Sample>
constexpr double FullScaleInverse() {
  if constexpr (std::is_same_v<Sample, std::int16_t>) return 1.0 / 32768.0;
  else if constexpr (std::is_same_v<Sample, std::int32_t>) return 1.0 / 2147483648.0;
  else return 1.0;
}

}  // namespace

// The share of the work one thread does: the true peaks of some of the
// channels and, on the first lane, the programme's loudness, which costs
// about what one channel's true peak does.
class LoudnessMeter::Lane {
 public:
  // `weights` given, the lane also measures the programme's gated loudness,
  // range, momentary and short-term.
  Lane(std::vector<int> channels, int fileChannels, int rate, std::span<const double> weights)
      : fileChannels_(fileChannels),
        channels_(std::move(channels)),
        truePeaks_(channels_.size(), TruePeakDetector(rate)) {
    if (!weights.empty()) programme_.emplace(rate, weights);
  }

  // Called on the lane's thread, a chunk at a time.
  void Take(const Samples& chunk) {
    std::visit([this](const auto& samples) { TakeSamples(std::span(samples)); }, chunk);
  }

  // Called on the caller's thread once the lane is stopped.
  void Read(LoudnessFigures& figures) {
    if (programme_) programme_->Finish(figures);
    for (std::size_t c = 0; c < channels_.size(); ++c)
      figures.truePeaks[static_cast<std::size_t>(channels_[c])] = Decibels(truePeaks_[c].Read());
  }

 private:
  template <typename Sample>
  void TakeSamples(std::span<const Sample> samples) {
    if (programme_) programme_->Add(samples);
    const auto fileChannels = static_cast<std::size_t>(fileChannels_);
    const std::size_t frames = samples.size() / fileChannels;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
      const auto channel = static_cast<std::size_t>(channels_[c]);
      channel_.resize(frames);
      for (std::size_t frame = 0; frame < frames; ++frame)
        channel_[frame] = static_cast<float>(samples[frame * fileChannels + channel] * FullScaleInverse<Sample>());
      truePeaks_[c].Process(channel_);
    }
  }

  int fileChannels_;                            // interleaved in each chunk
  std::vector<int> channels_;                   // file channels whose true peaks this lane finds
  std::vector<TruePeakDetector> truePeaks_;     // one per channel of channels_
  std::vector<float> channel_;                  // one of them out of a chunk, 1.0 = full scale
  std::optional<ProgrammeLoudness> programme_;  // on the first lane
};

// Each lane takes every n-th channel's true peak, so that the lanes share the cores.
LoudnessMeter::LoudnessMeter(int rate, std::span<const double> weights)
    : channels_(static_cast<int>(weights.size())),
      chunkSamples_(static_cast<std::size_t>(rate) * weights.size()) {
  const int lanes = std::min(channels_, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  for (int lane = 0; lane < lanes; ++lane) {
    std::vector<int> share;
    for (int channel = lane; channel < channels_; channel += lanes) share.push_back(channel);
    lanes_.push_back(std::make_unique<Lane>(std::move(share), channels_, rate,
                                            lane == 0 ? weights : std::span<const double>()));
  }
  for (auto& lane : lanes_) threads_.emplace_back([this, &lane = *lane] { RunLane(lane); });
}

LoudnessMeter::~LoudnessMeter() { Stop(); }

void LoudnessMeter::Add(std::span<const std::int16_t> frames) { Hand(frames); }
void LoudnessMeter::Add(std::span<const std::int32_t> frames) { Hand(frames); }
void LoudnessMeter::Add(std::span<const float> frames) { Hand(frames); }

LoudnessFigures LoudnessMeter::Finish() {
  if (std::visit([](const auto& samples) { return !samples.empty(); }, chunks_[chunksHanded_ % 2])) HandOver();
  Stop();
  LoudnessFigures figures;
  figures.truePeaks.assign(static_cast<std::size_t>(channels_), -HUGE_VAL);
  for (const auto& lane : lanes_) lane->Read(figures);
  return figures;
}

// The chunk before the last may still be measured while this one is filled:
// they lie in different halves of chunks_.
template <typename Sample>
void LoudnessMeter::Hand(std::span<const Sample> frames) {
  Samples& chunk = chunks_[chunksHanded_ % 2];
  if (!std::holds_alternative<std::vector<Sample>>(chunk)) chunk = std::vector<Sample>();
  auto& samples = std::get<std::vector<Sample>>(chunk);
  samples.insert(samples.end(), frames.begin(), frames.end());
  if (samples.size() >= chunkSamples_) HandOver();
}

void LoudnessMeter::HandOver() {
  {
    std::unique_lock lock(mutex_);
    lanesDone_.wait(lock, [this] { return lanesBusy_ == 0; });
    ++chunksHanded_;
    lanesBusy_ = static_cast<int>(lanes_.size());
    chunkHanded_.notify_all();
  }
  // The lanes were done with the chunk before, whose half is filled next.
  std::visit([](auto& samples) { samples.clear(); }, chunks_[chunksHanded_ % 2]);
}

void LoudnessMeter::RunLane(Lane& lane) {
  for (std::size_t taken = 0;; ++taken) {
    {
      std::unique_lock lock(mutex_);
      chunkHanded_.wait(lock, [&] { return chunksHanded_ > taken || stopping_; });
      if (chunksHanded_ == taken) return;
    }
    lane.Take(chunks_[taken % 2]);
    std::lock_guard lock(mutex_);
    if (--lanesBusy_ == 0) lanesDone_.notify_one();
  }
}

void LoudnessMeter::Stop() {
  if (threads_.empty()) return;
  {
    std::unique_lock lock(mutex_);
    lanesDone_.wait(lock, [this] { return lanesBusy_ == 0; });
    stopping_ = true;
    chunkHanded_.notify_all();
  }
  threads_.clear();  // joins
}

struct RunningLoudness::State {
  EbuState ebu;
};

RunningLoudness::RunningLoudness(int channels, int rate, unsigned measures)
    : channels_(channels),
      measures_(measures),
      stepFrames_(static_cast<std::size_t>(std::lround(rate * LoudnessStepSeconds))),
      framesToStep_(stepFrames_) {
  int mode = 0;
  // The windows are formed from steps read off the momentary one (ReadWindows).
  if (measures & Windows) mode |= EBUR128_MODE_M;
  if (measures & Gated) mode |= EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
  if (measures & TruePeaks) mode |= EBUR128_MODE_TRUE_PEAK;
  state_ = std::make_unique<State>(State{NewState(channels, rate, mode)});
  TakeMaxima();
}

RunningLoudness::~RunningLoudness() = default;

// Called a buffer at a time: the windows are read where each step ends, so a
// step may span two buffers.
void RunningLoudness::Add(std::span<const std::int16_t> frames) {
  const std::int16_t* samples = frames.data();
  std::size_t left = frames.size() / static_cast<std::size_t>(channels_);
  if (!(measures_ & Windows)) {
    AddToState(samples, left);
    return;
  }
  while (left > 0) {
    const std::size_t taken = std::min(left, framesToStep_);
    AddToState(samples, taken);
    samples += taken * static_cast<std::size_t>(channels_);
    left -= taken;
    framesToStep_ -= taken;
    if (framesToStep_ == 0) {
      ReadWindows();
      framesToStep_ = stepFrames_;
    }
  }
}

RunningLoudness::Maxima RunningLoudness::TakeMaxima() {
  Maxima taken = std::move(maxima_);
  maxima_.momentary = -HUGE_VAL;
  maxima_.shortTerm = -HUGE_VAL;
  maxima_.truePeaks.assign(static_cast<std::size_t>(channels_), -HUGE_VAL);
  return taken;
}

double RunningLoudness::Integrated() const {
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(state_->ebu.get(), &lufs);
  return lufs;
}

double RunningLoudness::Range() const {
  double range = 0.0;
  ebur128_loudness_range(state_->ebu.get(), &range);
  return range;
}

void RunningLoudness::AddToState(const std::int16_t* samples, std::size_t frames) {
  if (frames == 0) return;
  if (ebur128_add_frames_short(state_->ebu.get(), samples, frames) != EBUR128_SUCCESS)
    throw std::runtime_error("libebur128 ran out of memory");
  if (!(measures_ & TruePeaks)) return;
  for (unsigned c = 0; c < static_cast<unsigned>(channels_); ++c) {
    double peak = 0.0;  // of these frames only
    ebur128_prev_true_peak(state_->ebu.get(), c, &peak);
    maxima_.truePeaks[c] = std::max(maxima_.truePeaks[c], Decibels(peak));
  }
}

// Called at the end of every step.
void RunningLoudness::ReadWindows() {
  constexpr std::size_t MomentarySteps = 4;
  double stepLoudness = -HUGE_VAL;
  ebur128_loudness_window(state_->ebu.get(), static_cast<unsigned long>(std::lround(LoudnessStepSeconds * 1000)),
                          &stepLoudness);
  // BS.1770's loudness is -0.691 + 10 log10 of the power.
  stepPowers_[stepsRead_++ % stepPowers_.size()] = std::pow(10.0, (stepLoudness + 0.691) / 10.0);
  // Before the first 3 s the windows reach back into silence, as libebur128's own do.
  double momentary = 0.0;
  double shortTerm = 0.0;
  for (std::size_t back = 1; back <= stepPowers_.size(); ++back) {
    const double power = stepsRead_ >= back ? stepPowers_[(stepsRead_ - back) % stepPowers_.size()] : 0.0;
    if (back <= MomentarySteps) momentary += power;
    shortTerm += power;
  }
  const auto loudness = [](double power) { return power > 0.0 ? -0.691 + 10.0 * std::log10(power) : -HUGE_VAL; };
  maxima_.momentary = std::max(maxima_.momentary, loudness(momentary / MomentarySteps));
  maxima_.shortTerm = std::max(maxima_.shortTerm, loudness(shortTerm / stepPowers_.size()));
}

}  // namespace veltrom::scan
