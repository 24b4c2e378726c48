// SPDX-License-Identifier: GPL-3.0-or-later
// What veltrom-log's core costs a core: a file of the meter's format fed
// through the interval recorder buffer by buffer, as the sound input would
// hand it over, with its needles, lamp, loudness and true peaks. The CPU time
// taken over the audio's own length is the share of one core the logger
// spends on it live; the live glue (ten wake-ups a second) comes on top.
// Usage: log_core_cost FILE.wav   (16-bit stereo at 48 kHz; bench/log-cost makes them)
#include <sndfile.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "log/interval_recorder.h"
#include "measure/level_detector.h"

namespace {

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrom;
  if (argc != 2) {
    std::fprintf(stderr, "usage: log_core_cost FILE.wav\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr || info.channels != 2 || info.samplerate != measure::SampleRate) {
    std::fprintf(stderr, "log_core_cost: %s: not 16-bit stereo at 48 kHz\n", argv[1]);
    return 1;
  }
  std::vector<short> samples(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  const std::size_t buffers = samples.size() / 2 / measure::FramesPerBuffer;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());

  std::size_t records = 0;
  logger::IntervalRecorder recorder(logger::RecorderSetup{},
                                    [&](const logger::IntervalRecord&) { ++records; });
  const logger::Clock::time_point start = logger::Clock::now();
  const double before = CpuSeconds();
  for (std::size_t i = 0; i < buffers; ++i) {
    recorder.Take({std::span(bytes + i * measure::BytesPerBuffer, measure::BytesPerBuffer), false,
                   start + std::chrono::microseconds(12500 * i)});
  }
  recorder.Finish();
  const double cpu = CpuSeconds() - before;
  const double audio = buffers * 0.0125;
  std::printf("%s: %.0f s of audio, %zu records, %.3f s of CPU: %.3f %% of one core\n", argv[1], audio,
              records, cpu, 100.0 * cpu / audio);
  return 0;
}
