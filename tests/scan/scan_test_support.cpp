// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan_test_support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "measure/level_detector.h"

// Builds test inputs and collects program results. A frame rule is rendered to interleaved
// doubles, which libsndfile writes into the fixture's scratch folder; the returned path can then
// go to a program run as a child process. Its stdout and stderr land in files under the scratch
// folder and are read back after it ends. Two small functions work out follower values by integer
// steps, for comparison with measured levels.
extern char** environ;

namespace veltrom::scan::test_support {
namespace {

// Closes the file on every way out of WriteSound, failed assertions included, so a path is only
// handed on once its file is closed.
struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// `samples` are in the file's own units, 16-bit values for PCM and 1.0 for
// full scale in a float file, or `normalised` to 1.0 for full scale in any
// format; they go in unclipped.
void WriteSound(const std::string& path, int format, int rate, int channels,
                const std::vector<double>& samples, bool normalised = false,
                std::vector<int> channelMap = {}) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
  ASSERT_TRUE(file) << path << ": " << sf_strerror(nullptr);
  sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, normalised ? SF_TRUE : SF_FALSE);
  if (!channelMap.empty()) {
    // The map goes in before any samples, so that it can reach the header. libsndfile wants one
    // int per channel and refuses another length, which fails here too.
    ASSERT_EQ(sf_command(file.get(), SFC_SET_CHANNEL_MAP_INFO, channelMap.data(),
                         static_cast<int>(channelMap.size() * sizeof(int))),
              SF_TRUE)
        << path << ": the format keeps no such channel map";
  }
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // Counts whole frames: 6 samples in 2 channels make 3. Zero channels never reach this division,
  // as sf_open refuses them.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  ASSERT_EQ(sf_writef_double(file.get(), samples.data(), frames), frames);
}

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<double> Render(int channels, long frames, const FrameRule& rule) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(frames) * channels);
  for (long frame = 0; frame < frames; ++frame) {
    const std::vector<double> values = rule(frame);
    if (static_cast<int>(values.size()) != channels) {
      // ADD_FAILURE, because the ASSERT macros need a void function. The empty result makes the
      // caller write a file of no frames, with the test already marked failed.
      ADD_FAILURE() << "the frame rule gives " << values.size() << " samples, not " << channels;
      return {};
    }
    samples.insert(samples.end(), values.begin(), values.end());
  }
  return samples;
}

void ScratchFolderTest::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "veltrom-scan-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the folder's real name is known only after this
  // call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
}

void ScratchFolderTest::TearDown() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing; it does not fail the test.
  std::filesystem::remove_all(folder_, ignored);
}

std::string ScratchFolderTest::WritePcm16(const std::string& name, int rate, int channels,
                                          long frames, const FrameRule& rule) const {
  return WriteWav(name, SF_FORMAT_PCM_16, rate, channels, frames, rule);
}

std::string ScratchFolderTest::WritePcm24(const std::string& name, int rate, int channels,
                                          long frames, const FrameRule& rule) const {
  return WriteWav(name, SF_FORMAT_PCM_24, rate, channels, frames, rule);
}

std::string ScratchFolderTest::WriteFloat(const std::string& name, int rate, int channels,
                                          long frames, const FrameRule& rule) const {
  return WriteWav(name, SF_FORMAT_FLOAT, rate, channels, frames, rule);
}

std::string ScratchFolderTest::WriteWav(const std::string& name, int sampleFormat, int rate,
                                        int channels, long frames, const FrameRule& rule) const {
  const std::string path = PathOf(name);
  WriteSound(path, SF_FORMAT_WAV | sampleFormat, rate, channels, Render(channels, frames, rule));
  return path;
}

// Unlike WriteWav, takes `format` whole, container included.
std::string ScratchFolderTest::WriteEncoded(const std::string& name, int format, int rate, int channels,
                                            long frames, const FrameRule& rule,
                                            const std::vector<int>& channelMap) const {
  const std::string path = PathOf(name);
  WriteSound(path, format, rate, channels, Render(channels, frames, rule), true, channelMap);
  return path;
}

std::string ScratchFolderTest::WriteText(const std::string& name, const std::string& text) const {
  const std::string path = PathOf(name);
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

double SquareAt(long frame, double amplitude) {
  return (frame / 24) % 2 == 0 ? amplitude : -amplitude;
}

// For magnitude 100 the follower goes 0, 5, 9, 13 and stops at 81: the remaining 19 divided by 20
// is 0. A magnitude below 20 never lifts it from 0.
std::int32_t FollowerAfter(std::int32_t magnitude, int frames) {
  std::int32_t follower = 0;
  for (int i = 0; i < frames; ++i)
    if (magnitude > follower) follower += (magnitude - follower) / 20;
  return follower;
}

std::int32_t SettledFollower(std::int32_t magnitude) {
  return FollowerAfter(magnitude, measure::MeasuredFrames);
}

RunResult RunScan(const std::vector<std::string>& arguments, const std::filesystem::path& scratch) {
  return RunProgram(VELTROM_SCAN_BINARY, arguments, scratch);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& scratch) {
  // Files, unlike pipes, cannot fill up and block the child while the parent just waits. Another
  // run with the same `scratch` overwrites them.
  const std::string outPath = (scratch / "run.stdout").string();
  const std::string errPath = (scratch / "run.stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // argv needs writable strings, hence the copies. `words` must be complete before pointers are
  // taken, since growing it could move the strings.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  RunResult result;
  pid_t child = 0;
  const int spawnError =
      posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (spawnError != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawnError);
    return result;
  }
  int waitStatus = 0;
  if (waitpid(child, &waitStatus, 0) != child) {
    ADD_FAILURE() << "lost the child process";
    return result;
  }
  result.exited = WIFEXITED(waitStatus);
  // The exit status means something only after a normal exit; a signal leaves -1, and the output
  // is still collected.
  result.status = result.exited ? WEXITSTATUS(waitStatus) : -1;
  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  return result;
}

// "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace veltrom::scan::test_support
