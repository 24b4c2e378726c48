// Brings a stream to the meter's 48 kHz, chunk by chunk, as the sound server
// would before the meter ever sees it.
#pragma once

#include <samplerate.h>

#include <memory>
#include <span>
#include <vector>

#include "scan/stream_meter.h"

namespace veltrom::scan {

class RateConverter {
 public:
  // Throws a FileError when the rate cannot be converted.
  RateConverter(int fileRate, int channels);

  // Converts `samples` and hands what comes out to `meter`. With
  // `endOfInput` it also drains what the filter still holds.
  void Convert(std::span<const float> samples, bool endOfInput, StreamMeter& meter);

 private:
  struct StateDeleter {
    void operator()(SRC_STATE* state) const { src_delete(state); }
  };

  std::unique_ptr<SRC_STATE, StateDeleter> state_;
  int channels_;
  double ratio_;
  std::vector<float> output_;
};

}  // namespace veltrom::scan
