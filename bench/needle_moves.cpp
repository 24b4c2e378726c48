// SPDX-License-Identifier: GPL-3.0-or-later
// How many buffers a second move the needles, for a tone given as raw
// 48 kHz stereo 16-bit little-endian samples on standard input: the most
// redraws a second a meter that draws only what moved can make for it. The
// meter's own measurement, at its default settings, buffer by buffer.
//
//   sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 60 sine 1000 ... | needle_moves
// prints "55.7 of 80 buffers a second move the needles (3343 of 4800)".
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "measure/level_detector.h"
#include "measure/meter.h"

int main() {
  using namespace veltrom::measure;
  constexpr double BuffersASecond = double{SampleRate} / FramesPerBuffer;
  Meter meter;
  meter.BuildScaleTable();
  std::vector<std::uint8_t> buffer(BytesPerBuffer);
  long buffers = 0;
  long moving = 0;
  while (std::fread(buffer.data(), 1, buffer.size(), stdin) == buffer.size()) {
    const std::int32_t needleA = meter.NeedleA();
    const std::int32_t needleB = meter.NeedleB();
    meter.MeterBuffer(std::span<const std::uint8_t>(buffer));
    if (meter.NeedleA() != needleA || meter.NeedleB() != needleB) ++moving;
    ++buffers;
  }
  if (buffers == 0) {
    std::fprintf(stderr, "needle_moves: no whole buffer on standard input\n");
    return 1;
  }
  std::printf("%.1f of %.0f buffers a second move the needles (%ld of %ld)\n",
              BuffersASecond * static_cast<double>(moving) / static_cast<double>(buffers),
              BuffersASecond, moving, buffers);
  return 0;
}
