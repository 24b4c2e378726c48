// SPDX-License-Identifier: GPL-3.0-or-later
// libebur128 alone over a file, for bench/scan-vs-sox to set beside
// veltrom-scan --loudness: the same mode (gated loudness, range, true peak)
// and the same readings of momentary and short-term loudness every 0.1 s,
// the way a program that uses the library straightforwardly measures a file
// (one state, one thread), reading the 16-bit samples of the bench's files.
// Usage: ebur128_alone FILE   (prints the figures, to be seen to agree)
#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ebur128_alone FILE\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "ebur128_alone: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  ebur128_state* state =
      ebur128_init(static_cast<unsigned>(info.channels), static_cast<unsigned long>(info.samplerate),
                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  const auto step = static_cast<sf_count_t>(std::lround(info.samplerate * 0.1));
  std::vector<short> samples(static_cast<std::size_t>(step * info.channels));
  double maxMomentary = -HUGE_VAL;
  double maxShortTerm = -HUGE_VAL;
  sf_count_t got = 0;
  while ((got = sf_readf_short(file, samples.data(), step)) > 0) {
    ebur128_add_frames_short(state, samples.data(), static_cast<std::size_t>(got));
    double momentary = 0.0;
    double shortTerm = 0.0;
    ebur128_loudness_momentary(state, &momentary);
    ebur128_loudness_shortterm(state, &shortTerm);
    maxMomentary = std::max(maxMomentary, momentary);
    maxShortTerm = std::max(maxShortTerm, shortTerm);
  }
  double integrated = 0.0;
  double range = 0.0;
  ebur128_loudness_global(state, &integrated);
  ebur128_loudness_range(state, &range);
  std::printf("integrated %.1f LUFS, range %.1f LU, max momentary %.1f LUFS, max short-term %.1f LUFS, true peak",
              integrated, range, maxMomentary, maxShortTerm);
  for (int channel = 0; channel < info.channels; ++channel) {
    double peak = 0.0;
    ebur128_true_peak(state, static_cast<unsigned>(channel), &peak);
    std::printf(" %.1f", 20.0 * std::log10(peak));
  }
  std::printf(" dBTP\n");
  ebur128_destroy(&state);
  sf_close(file);
  return 0;
}
