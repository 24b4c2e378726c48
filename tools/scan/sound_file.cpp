#include "scan/sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "measure/level_detector.h"

namespace veltrom::scan {
namespace {

// A data chunk of this length was never closed by the program writing it,
// as when a WAV is streamed through a pipe: it promises nothing.
constexpr std::uint32_t UnknownChunkLength = 0xffffffff;

std::string OpenErrorText(int error);  // for an errno of open()
int BytesPerSample(int format);        // 0 for compressed formats

}  // namespace

SoundFile OpenSoundFile(const std::string& path, SF_INFO& info, struct stat& status) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw FileError("cannot open: " + OpenErrorText(errno));
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    close(descriptor);
    throw FileError("cannot open: " + OpenErrorText(error));
  }
  if (S_ISDIR(status.st_mode)) {
    close(descriptor);
    throw FileError("is a directory");
  }
  if (S_ISREG(status.st_mode) && status.st_size == 0) {
    close(descriptor);
    throw FileError("is empty");
  }
  SoundFile file(sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE));  // closes it when done
  if (!file) {
    throw FileError("is not an audio file that libsndfile reads (" +
                    WithoutFullStop(sf_strerror(nullptr)) + ")");
  }
  if (info.samplerate <= 0 || info.channels <= 0)
    throw FileError("gives no sample rate or no channels");
  return file;
}

std::string WithoutFullStop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
    text.pop_back();
  return text;
}

std::optional<sf_count_t> PromisedFrames(SNDFILE* file, const SF_INFO& info) {
  std::optional<sf_count_t> frames;
  if (info.frames > 0 && info.frames < SF_COUNT_MAX) frames = info.frames;
  // libsndfile trims a WAV's or AIFF's length to the bytes the file holds;
  // what the header promised is the size of its data chunk.
  const int bytesPerFrame = BytesPerSample(info.format) * info.channels;
  SF_CHUNK_INFO chunk{};
  std::snprintf(chunk.id, sizeof chunk.id, "%s", "data");
  chunk.id_size = 4;
  SF_CHUNK_ITERATOR* iterator = bytesPerFrame > 0 ? sf_get_chunk_iterator(file, &chunk) : nullptr;
  if (iterator != nullptr && sf_get_chunk_size(iterator, &chunk) == SF_ERR_NO_ERROR &&
      chunk.datalen != 0 && chunk.datalen != UnknownChunkLength) {
    frames = std::max<sf_count_t>(frames.value_or(0), chunk.datalen / bytesPerFrame);
  }
  return frames;
}

bool IsIntegerPcm(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return true;
    default:
      return false;
  }
}

std::int64_t LengthAtMeterRate(std::int64_t frames, int rate) {
  return (frames * measure::SampleRate + rate / 2) / rate;
}

ChannelChoice ChooseChannels(int fileChannels, const std::optional<ChannelPair>& asked) {
  if (asked) {
    const int highest = std::max(asked->a, asked->b);
    if (std::min(asked->a, asked->b) < 1 || highest > fileChannels) {
      throw FileError("--channels " + std::to_string(asked->a) + "," + std::to_string(asked->b) +
                      " asks for channel " + std::to_string(highest) + ", but the file has " +
                      std::to_string(fileChannels) +
                      (fileChannels == 1 ? " channel" : " channels"));
    }
    return {asked->a - 1, asked->b - 1};
  }
  if (fileChannels == 1) return {0, 0};
  if (fileChannels == 2) return {0, 1};
  throw FileError("the file has " + std::to_string(fileChannels) +
                  " channels; choose two with --channels N,M");
}

namespace {

std::string OpenErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "no such file (a part of the path is not a folder)";
    case EACCES:
    case EPERM:
      return "permission denied";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}

int BytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;  // compressed: the chunk's size says nothing plain about frames
  }
}

}  // namespace
}  // namespace veltrom::scan
