// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/saved_audio.h"

#include <sndfile.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "measure/level_detector.h"

namespace veltrom::logger {

// Writes 16-bit stereo blocks to a sound file through libsndfile and keeps what is written so far
// readable. The constructor opens the file or throws, Append adds one block at a time, Sync pushes
// header and samples to the disk, and the destructor closes the file. A short write sets a flag
// that is never cleared: from then on Append returns false and Sync does nothing.
struct SavedAudio::File {
  SNDFILE* sound = nullptr;
  bool failed = false;
};

SavedAudio::SavedAudio(const std::string& path) : file_(std::make_unique<File>()) {
  SF_INFO info{};
  info.samplerate = measure::SampleRate;
  info.channels = 2;
  // RF64 where a day's audio needs it (WAV stops at 4 GiB, some six hours);
  // a shorter file is written as a WAV (WAVE_FORMAT_EXTENSIBLE).
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  file_->sound = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_->sound == nullptr)
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  sf_command(file_->sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

SavedAudio::~SavedAudio() {
  if (file_->sound != nullptr) sf_close(file_->sound);
}

bool SavedAudio::Append(std::span<const std::uint8_t> bytes) {
  if (file_->failed) return false;
  std::array<short, measure::FramesPerBuffer * 2> samples;
  // Capped at what the array holds, so the copy cannot overrun it; a trailing partial frame is
  // dropped.
  const std::size_t frames = std::min(bytes.size() / measure::BytesPerFrame, std::size_t{measure::FramesPerBuffer});
  std::memcpy(samples.data(), bytes.data(), frames * measure::BytesPerFrame);
  if (sf_writef_short(file_->sound, samples.data(), static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames))
    file_->failed = true;
  return !file_->failed;
}

void SavedAudio::Sync() {
  if (file_->failed) return;
  // Header first, so that the sync after it carries both to the disk.
  sf_command(file_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  sf_write_sync(file_->sound);
}

}  // namespace veltrom::logger
