// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/rate_converter.h"

#include <string>

#include "measure/level_detector.h"
#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

// Resamples interleaved floats from the file's rate to the meter's through one soxr stream.
// Convert feeds the resampler until the input is used up and hands each piece of output to the
// sink. The filter's state carries over from call to call, so a stream's chunks go in order, the
// call with endOfInput last.
constexpr std::size_t ConvertedFramesPerCall = 8192;  // room for a call of the converter

}  // namespace

RateConverter::RateConverter(int fileRate, int channels)
    : channels_(channels), output_(ConvertedFramesPerCall * static_cast<std::size_t>(channels)) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  quality.passband_end = 0.93;  // see the header
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler_.reset(soxr_create(fileRate, measure::SampleRate, static_cast<unsigned>(channels), &error,
                               &io, &quality, &runtime));
  if (error != nullptr || !resampler_) {
    throw FileError("cannot convert " + std::to_string(fileRate) + " Hz to " +
                    std::to_string(measure::SampleRate) + " Hz (" + (error ? error : "") + ")");
  }
}

void RateConverter::Convert(std::span<const float> samples, bool endOfInput, const Sink& take) {
  const float* input = samples.data();
  std::size_t inputFrames = samples.size() / static_cast<std::size_t>(channels_);
  while (true) {
    std::size_t used = 0;
    std::size_t made = 0;
    // No input at all tells the converter that the stream has ended.
    if (const soxr_error_t error = soxr_process(resampler_.get(), inputFrames > 0 ? input : nullptr,
                                                inputFrames, &used, output_.data(),
                                                ConvertedFramesPerCall, &made))
      throw FileError(std::string("rate converter: ") + error);
    // The span points into output_, which the next round overwrites, so the sink must use or copy
    // it before returning. It can be empty, when the filter has taken input but made nothing yet.
    take(std::span<const float>(output_).first(made * static_cast<std::size_t>(channels_)));
    input += used * static_cast<std::size_t>(channels_);
    inputFrames -= used;
    // Between chunks it is enough that the input is used up; at the end the loop goes on until a
    // call makes nothing, which shows the filter is empty.
    if (inputFrames == 0 && (!endOfInput || made == 0)) break;
  }
}

}  // namespace veltrom::scan
