// SPDX-License-Identifier: GPL-3.0-or-later
// Loudness and true peak as EBU R 128 (ITU-R BS.1770) measures them, on a
// file's own channels at its own rate: a programme's by filters of our own
// (programme_loudness.h), a live one's by libebur128.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "scan/true_peak.h"

namespace veltrom::scan {

// How often the momentary and short-term loudness are read: EBU Tech 3341
// asks a meter for at least ten readings a second.
inline constexpr double LoudnessStepSeconds = 0.1;

// -inf stands for "nothing to measure": digital silence, or a programme
// whose every block lies below the gate.
struct LoudnessFigures {
  double integrated = 0.0;    // LUFS, gated
  double range = 0.0;         // LU, EBU Tech 3342
  double maxMomentary = 0.0;  // LUFS, the highest 400 ms window, read every step
  double maxShortTerm = 0.0;  // LUFS, the highest 3 s window, read every step
  std::vector<double> truePeaks;  // dBTP, one per file channel
  std::vector<float> shortTerm;   // LUFS at the end of each step, for the plot
};

// A live programme's loudness, as a logger reads it interval by interval:
// one libebur128 state, in histogram mode, so that memory stays the same
// however long it runs. Fed and read by one thread, a buffer at a time.
class RunningLoudness {
 public:
  // What the state measures; each costs only when asked for.
  enum Measures : unsigned {
    Windows = 1u << 0,   // momentary and short-term, read every LoudnessStepSeconds
    Gated = 1u << 1,     // integrated loudness and loudness range
    TruePeaks = 1u << 2, // per channel, oversampled
  };

  // The highest of each since the last TakeMaxima; -inf for none.
  struct Maxima {
    double momentary = 0.0;          // LUFS
    double shortTerm = 0.0;          // LUFS
    std::vector<double> truePeaks;   // dBTP, one per channel
  };

  // Throws std::runtime_error when libebur128 cannot take the format.
  RunningLoudness(int channels, int rate, unsigned measures);
  ~RunningLoudness();
  RunningLoudness(const RunningLoudness&) = delete;
  RunningLoudness& operator=(const RunningLoudness&) = delete;

  // Interleaved frames, full scale 32768. Throws std::runtime_error when
  // libebur128 runs out of memory.
  void Add(std::span<const std::int16_t> frames);
  // The oversampling filter of the true peaks carries the last quarter of a
  // millisecond before a take into the peaks after it: the waveform there is
  // drawn from both sides of the boundary.
  Maxima TakeMaxima();
  // Of everything added; -inf while every block lies below the gate.
  double Integrated() const;
  double Range() const;  // LU

 private:
  struct State;
  void AddToState(const std::int16_t* samples, std::size_t frames);
  void ReadWindows();

  std::unique_ptr<State> state_;
  int channels_;
  unsigned measures_;
  std::size_t stepFrames_;     // frames between two readings of the windows
  std::size_t framesToStep_;   // left until the next reading
  Maxima maxima_;              // since the last TakeMaxima
  // The mean square of each of the last 30 steps, K-weighted and summed over
  // the channels: a 400 ms window is the mean of the last 4, a 3 s window of
  // all 30, so each reading costs a step's samples instead of 3 s of them.
  std::array<double, 30> stepPowers_{};
  std::size_t stepsRead_ = 0;
};

// Fed interleaved frames of every channel of the file, in order, in any
// sample type libsndfile reads. The loudness and the true peaks are found on
// other cores while the caller reads on: frames are gathered into chunks of a
// second, and an Add that fills one returns once the chunk before is taken,
// and hands this one over.
class LoudnessMeter {
 public:
  // `weights`, one per file channel: BS.1770-4's weight for where it plays
  // (0 for the LFE, which is left out of the loudness).
  LoudnessMeter(int rate, std::span<const double> weights);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void Add(std::span<const std::int16_t> frames);  // full scale 32768
  void Add(std::span<const std::int32_t> frames);  // full scale 2^31
  void Add(std::span<const float> frames);         // full scale 1.0

  // Waits for the last frames and reads the figures. Call once.
  LoudnessFigures Finish();

 private:
  using Samples =
      std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<float>>;
  class Lane;

  template <typename Sample>
  void Hand(std::span<const Sample> frames);
  void HandOver();  // the chunk being filled
  void RunLane(Lane& lane);
  void Stop();

  int channels_;              // of the file
  std::size_t chunkSamples_;  // from which a chunk is handed over: a second's worth
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::array<Samples, 2> chunks_;  // one being measured while the next is filled
  // Two, so that a lane done with a chunk wakes none of the others, and
  // only the last lane done wakes the caller.
  std::condition_variable chunkHanded_;  // the lanes wait on it
  std::condition_variable lanesDone_;    // the caller waits on it
  std::mutex mutex_;               // guards the three below
  std::size_t chunksHanded_ = 0;   // chunk n lies in chunks_[n % 2]
  int lanesBusy_ = 0;              // lanes still on the last chunk handed over
  bool stopping_ = false;          // no more chunks will come
  std::vector<std::jthread> threads_;
};

}  // namespace veltrom::scan
