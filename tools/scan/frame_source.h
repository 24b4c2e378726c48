// SPDX-License-Identifier: GPL-3.0-or-later
// What the file meter's one read loop reads interleaved frames from: an
// audio file through libsndfile, or a container's audio track through FFmpeg.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace veltrom::scan {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // Up to `frames` frames into `samples`; fewer, or none, at the end.
  // Integer reading is for libsndfile's PCM files, which alone are read so.
  virtual sf_count_t Read(std::int16_t* samples, sf_count_t frames) = 0;
  virtual sf_count_t Read(std::int32_t* samples, sf_count_t frames) = 0;
  virtual sf_count_t Read(float* samples, sf_count_t frames) = 0;

  // Why reading stopped before the end, in our words; empty when it did not.
  virtual std::string ErrorText() const = 0;
};

class SoundFileSource final : public FrameSource {
 public:
  explicit SoundFileSource(SNDFILE* file) : file_(file) {}

  sf_count_t Read(std::int16_t* samples, sf_count_t frames) override {
    return sf_readf_short(file_, samples, frames);
  }
  sf_count_t Read(std::int32_t* samples, sf_count_t frames) override {
    return sf_readf_int(file_, samples, frames);
  }
  sf_count_t Read(float* samples, sf_count_t frames) override {
    return sf_readf_float(file_, samples, frames);
  }
  std::string ErrorText() const override;

 private:
  SNDFILE* file_;
};

}  // namespace veltrom::scan
