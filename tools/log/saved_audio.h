// SPDX-License-Identifier: GPL-3.0-or-later
// --save-audio: exactly the audio the records describe, buffer after buffer,
// as 16-bit stereo at 48 kHz. Missing buffers are left out, as they were
// never metered, so veltrom-scan run on the file meets the same buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veltrom::logger {

class SavedAudio {
 public:
  // Throws std::runtime_error naming the file and why it cannot be made.
  explicit SavedAudio(const std::string& path);
  ~SavedAudio();
  SavedAudio(const SavedAudio&) = delete;
  SavedAudio& operator=(const SavedAudio&) = delete;

  // Called by the sound input's thread for each buffer metered. Returns
  // false once writing failed (told once, by the caller).
  bool Append(std::span<const std::uint8_t> bytes);
  // The header brought up to date, so that what is on the disk so far reads
  // whole even if the program is killed before it closes the file.
  void Sync();

 private:
  struct File;
  std::unique_ptr<File> file_;
};

}  // namespace veltrom::logger
