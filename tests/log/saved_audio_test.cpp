// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/saved_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "buffer_builder.h"

namespace veltrom::logger {
namespace {

// Checks a saved audio file against the raw bytes it was fed, reading it back through libsndfile,
// and checks the error for a path that cannot be created. The first test writes inside a block, so
// the writer is destroyed before the file is opened for reading; the second expects the
// constructor to throw.
TEST(SavedAudio, HoldsExactlyTheBytesGivenAsStereo16BitAt48kHz) {
  std::string folder = (std::filesystem::temp_directory_path() / "veltrom-saved-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/air.wav";
  std::vector<std::uint8_t> given;
  {
    SavedAudio audio(path);
    for (int buffer = 0; buffer < 3; ++buffer) {
      const auto bytes = measure::testing::MakeBuffer(
          [=](int frame) { return std::pair{buffer * 1000 + frame - 300, -32768 + frame * 7}; });
      EXPECT_TRUE(audio.Append(bytes));
      given.insert(given.end(), bytes.begin(), bytes.end());
      audio.Sync();
    }
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << "a short file is a WAV, not RF64";
  std::vector<std::uint8_t> read(given.size());
  // Three buffers of 600 frames make 1800. The call counts frames, not samples, so it fills 3600
  // shorts, the 7200 bytes of the vector.
  EXPECT_EQ(sf_readf_short(file, reinterpret_cast<short*>(read.data()), 1800), 1800);
  sf_close(file);
  EXPECT_EQ(read, given);
  std::filesystem::remove_all(folder);
}

TEST(SavedAudio, FileThatCannotBeMadeIsNamed) {
  try {
    SavedAudio audio("/nonexistent-folder/air.wav");
    // Reached only if the constructor returns without throwing.
    FAIL() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent-folder/air.wav"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace veltrom::logger
