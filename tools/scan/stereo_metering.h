// SPDX-License-Identifier: GPL-3.0-or-later
// The steps both readers of a file take on the 16-bit stereo stream the
// sound server would deliver: a meter set up from the options, the sample
// peaks of a stretch, needles and lamp driven buffer by buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/meter.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

// Largest magnitudes of A and B, 0 to 32768.
struct SamplePeaks {
  std::int32_t a = 0;
  std::int32_t b = 0;
};

// Of interleaved A, B samples, in the widest vector lanes the processor has.
SamplePeaks PeaksOf(std::span<const std::int16_t> samples);

// Float samples (1.0 = full scale) as the sound server turns them into s16:
// scaled by 32768, rounded to the nearest (a tie to the even), pinned at the
// rails beyond full scale, and NaN as silence; libsamplerate's
// src_float_to_short_array, which it is held to, written in vector lanes.
// `converted` holds as many samples as `samples`.
void ConvertToS16(std::span<const float> samples, std::span<std::int16_t> converted);

// A meter set as `options` say, its scale table built.
measure::Meter MeterFor(const ScanOptions& options);

// Overload and needles, buffer after buffer, as live.
void TakeInOrder(measure::Meter& meter, std::span<const measure::Followers> followers,
                 std::vector<BufferRow>& rows);

// Maps the pages of `bytes` at `data` ahead of their first writing. Fresh
// memory is otherwise mapped page by page as it is first written, a fault
// each; one call for the whole range costs a fraction of that (0.7 us a
// page instead of 11 on the virtual machine of the benchmarks). Only a
// hint: a kernel without it leaves the pages to be mapped as before.
void MapAhead(const void* data, std::size_t bytes);

}  // namespace veltrom::scan
