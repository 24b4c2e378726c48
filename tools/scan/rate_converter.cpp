#include "scan/rate_converter.h"

#include <string>

#include "measure/level_detector.h"
#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

constexpr long ConvertedFramesPerCall = 8192;  // room for a call of the rate converter

}  // namespace

RateConverter::RateConverter(int fileRate, int channels)
    : channels_(channels),
      ratio_(static_cast<double>(measure::SampleRate) / fileRate),
      output_(static_cast<std::size_t>(ConvertedFramesPerCall) * channels) {
  if (!src_is_valid_ratio(ratio_)) {
    throw FileError("cannot convert " + std::to_string(fileRate) + " Hz to " +
                    std::to_string(measure::SampleRate) + " Hz");
  }
  int error = 0;
  state_.reset(src_new(SRC_SINC_BEST_QUALITY, channels, &error));
  if (!state_) throw FileError(std::string("rate converter: ") + src_strerror(error));
}

void RateConverter::Convert(std::span<const float> samples, bool endOfInput, StreamMeter& meter) {
  static constexpr float NoInput = 0.0f;  // the converter wants a pointer even for no frames
  SRC_DATA data{};
  data.data_in = samples.empty() ? &NoInput : samples.data();
  data.input_frames = static_cast<long>(samples.size() / channels_);
  data.end_of_input = endOfInput ? 1 : 0;
  data.src_ratio = ratio_;
  while (true) {
    data.data_out = output_.data();
    data.output_frames = ConvertedFramesPerCall;
    if (const int error = src_process(state_.get(), &data))
      throw FileError(std::string("rate converter: ") + src_strerror(error));
    meter.TakeFloat(
        std::span(output_).first(static_cast<std::size_t>(data.output_frames_gen) * channels_),
        channels_);

    data.data_in += data.input_frames_used * channels_;
    data.input_frames -= data.input_frames_used;
    const bool drained = !endOfInput || data.output_frames_gen == 0;
    if (data.input_frames == 0 && drained) break;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0)
      throw FileError("rate converter: stopped taking input");
  }
}

}  // namespace veltrom::scan
