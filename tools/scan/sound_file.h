// SPDX-License-Identifier: GPL-3.0-or-later
// Opening an audio file for the file meter, what its header promises, and
// which of its channels feed the needles.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "scan/scan_file.h"

namespace veltrom::scan {

// Thrown while a file is opened or read; ScanFile turns it into the outcome's error.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file holds no audio that libsndfile knows: a picture, a text, random bytes.
class NotAudioError : public FileError {
 public:
  using FileError::FileError;
};

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// Opens `path` for reading, or throws a FileError saying in plain words why
// it cannot be metered. `status` is the file's as it was opened.
SoundFile OpenSoundFile(const std::string& path, SF_INFO& info, struct stat& status);

// A reason from libsndfile, shaped to stand inside one of ours.
std::string WithoutFullStop(std::string text);

// Why reading `file` failed.
std::string ReadErrorText(SNDFILE* file);

// The frames the file's header promises, when it says.
std::optional<sf_count_t> PromisedFrames(SNDFILE* file, const SF_INFO& info);

// Files whose samples are integers, which libsndfile brings to 16 bits itself.
bool IsIntegerPcm(int format);

// The file's length in 48 kHz frames, to the nearest. The converter's own
// output strays from it by a frame or so, depending even on the number of
// channels; held to this, the buffer count follows from the file alone.
std::int64_t LengthAtMeterRate(std::int64_t frames, int rate);

}  // namespace veltrom::scan
