// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/sound_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "measure/level_detector.h"
#include "scan/frame_source.h"

namespace veltrom::scan {
namespace {

// A data chunk of this length was never closed by the program writing it,
// as when a WAV is streamed through a pipe: it promises nothing.
constexpr std::uint32_t UnknownChunkLength = 0xffffffff;

std::string OpenErrorText(int error);  // for an errno of open()
int NotAudioCode(int error);           // of libsndfile's error code once it gave up
int BytesPerSample(int format);        // 0 for compressed formats

}  // namespace

// libsndfile tries every file whose first bytes could start an MPEG frame
// with libmpg123, which writes its notes and warnings straight to stderr
// ("Note: Trying to resync...", "... Duh...") unless the handle is told to
// keep quiet, and libsndfile never tells it. Every handle is made here
// instead, the same as libmpg123 makes it, and told so. The program's own
// definition is the one the dynamic linker binds libsndfile's call to.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error) {
  using MakeHandle = mpg123_handle* (*)(const char*, int*);
  static const auto make = reinterpret_cast<MakeHandle>(dlsym(RTLD_NEXT, "mpg123_new"));
  if (make == nullptr) {
    if (error != nullptr) *error = MPG123_ERR;
    return nullptr;
  }
  mpg123_handle* handle = make(decoder, error);
  if (handle != nullptr) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  return handle;
}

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
    const int error = NotAudioCode(sf_error(nullptr));
    const std::string text = "is not an audio file that libsndfile reads (" + WithoutFullStop(sf_error_number(error)) + ")";
    // A format it knows but finds broken (a WAV cut inside its header) is a damaged delivery.
    if (error == SF_ERR_UNRECOGNISED_FORMAT) throw NotAudioError(text);
    throw FileError(text);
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

std::string ReadErrorText(SNDFILE* file) {
  // What libsndfile calls an internal error while reading is a decoder
  // (MP3's, Vorbis's, FLAC's) that cannot make sense of the bytes.
  constexpr int DecoderGaveUp = 29;  // libsndfile's code for "Unspecified internal error"
  return "cannot read: " + (sf_error(file) == DecoderGaveUp ? std::string("the audio in it is damaged")
                                                            : WithoutFullStop(sf_strerror(file)));
}

std::string SoundFileSource::ErrorText() const {
  return sf_error(file_) == SF_ERR_NO_ERROR ? std::string() : ReadErrorText(file_);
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

int NotAudioCode(int error) {
  // The file is open and regular by now. What libsndfile says of the file
  // system at this point ("File does not exist or is not a regular file")
  // comes from its MP3 decoder giving up on bytes that only began like an
  // MPEG frame: to the user, that is a format not recognised.
  constexpr int NotARegularFile = 7;  // libsndfile's code for that text
  if (error == SF_ERR_SYSTEM || error == NotARegularFile) return SF_ERR_UNRECOGNISED_FORMAT;
  return error;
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
