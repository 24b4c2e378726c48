// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/halves_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "measure/level_detector.h"
#include "scan/sound_file.h"
#include "scan/stereo_metering.h"

namespace veltrom::scan {
namespace {

using measure::BytesPerBuffer;
using measure::FramesPerBuffer;

constexpr sf_count_t ReadFrames = 48000;  // 1 s at the meter's rate

// A stretch of a stereo file at the meter's rate, read into a batch of its
// own and measured there. It starts on a buffer's first frame.
struct Stretch {
  sf_count_t first = 0;  // frame
  sf_count_t frames = 0;
  sf_count_t framesRead = 0;  // less than `frames` when the file gave out first
  SamplePeaks peaks;
};

// A second handle on the file opened as `info` and `status`, standing at
// frame `half`; none when the file changed meanwhile or cannot be opened twice.
SoundFile SecondHandleAt(const std::string& path, const SF_INFO& info, const struct stat& status,
                         sf_count_t half);

// Reads `stretch` from `file`, which stands at its first frame, and puts the
// followers of its buffers into `followers` at the place of its first
// buffer; a short last buffer is padded with silence. `onRead` hears of
// every read.
void MeasureStretch(SNDFILE* file, measure::Matrix matrix, std::span<measure::Followers> followers,
                    Stretch& stretch, const std::function<void(sf_count_t)>& onRead);

}  // namespace

std::optional<sf_count_t> ScanInHalves(const std::string& path, SNDFILE* file, const SF_INFO& info,
                                       const struct stat& status, const ScanOptions& options,
                                       const std::function<void(sf_count_t)>& reportProgress,
                                       FileScan& scan) {
  const sf_count_t half = info.frames / 2 / FramesPerBuffer * FramesPerBuffer;
  const SoundFile second = SecondHandleAt(path, info, status, half);
  if (!second) return std::nullopt;

  measure::Meter meter = MeterFor(options);
  const measure::Matrix matrix = meter.CurrentMatrix();  // for both halves; the meter moves on with the first
  const auto buffers = static_cast<std::size_t>((info.frames + FramesPerBuffer - 1) / FramesPerBuffer);
  std::vector<measure::Followers> followers;
  followers.reserve(buffers);
  MapAhead(followers.data(), buffers * sizeof(measure::Followers));  // before it is set to zero
  followers.resize(buffers);
  const std::span<measure::Followers> allFollowers(followers);
  std::vector<BufferRow> rows;
  rows.reserve(buffers);

  Stretch early;
  early.frames = half;
  Stretch late;
  late.first = half;
  late.frames = info.frames - half;
  std::atomic<sf_count_t> lateRead = 0;
  std::exception_ptr lateFailure;
  {
    const std::jthread lateReader([&] {
      try {
        MeasureStretch(second.get(), matrix, allFollowers, late,
                       [&](sf_count_t got) { lateRead.fetch_add(got, std::memory_order_relaxed); });
      } catch (...) {
        lateFailure = std::current_exception();
      }
    });
    MapAhead(rows.data(), buffers * sizeof(BufferRow));  // once the second half is under way
    MeasureStretch(file, matrix, allFollowers, early, [&](sf_count_t) {
      reportProgress(early.framesRead + lateRead.load(std::memory_order_relaxed));
    });
    // The first half's overload and needles while the second is still read.
    if (early.framesRead == early.frames) TakeInOrder(meter, allFollowers.first(half / FramesPerBuffer), rows);
  }
  if (lateFailure) std::rethrow_exception(lateFailure);
  for (SNDFILE* handle : {file, second.get()}) {
    if (sf_error(handle) != SF_ERR_NO_ERROR) throw FileError(ReadErrorText(handle));
  }

  // Cut short in the first half, the file is metered as far as that goes.
  const bool whole = early.framesRead == early.frames;
  const sf_count_t framesRead = whole ? early.frames + late.framesRead : early.framesRead;
  reportProgress(framesRead);
  const auto metered = static_cast<std::size_t>((framesRead + FramesPerBuffer - 1) / FramesPerBuffer);
  TakeInOrder(meter, allFollowers.first(metered).subspan(rows.size()), rows);

  scan.durationSeconds = static_cast<double>(framesRead) / info.samplerate;
  scan.buffers = std::move(rows);
  scan.samplePeakA = whole ? std::max(early.peaks.a, late.peaks.a) : early.peaks.a;
  scan.samplePeakB = whole ? std::max(early.peaks.b, late.peaks.b) : early.peaks.b;
  return framesRead;
}

namespace {

SoundFile SecondHandleAt(const std::string& path, const SF_INFO& info, const struct stat& status,
                         sf_count_t half) {
  SF_INFO secondInfo{};
  struct stat secondStatus {};
  SoundFile second;
  try {
    second = OpenSoundFile(path, secondInfo, secondStatus);
  } catch (const FileError&) {
    return nullptr;
  }
  const bool sameFile = secondStatus.st_dev == status.st_dev && secondStatus.st_ino == status.st_ino &&
                        secondInfo.frames == info.frames && secondInfo.format == info.format &&
                        secondInfo.channels == info.channels && secondInfo.samplerate == info.samplerate;
  if (!sameFile || sf_seek(second.get(), half, SEEK_SET) != half) return nullptr;
  return second;
}

void MeasureStretch(SNDFILE* file, measure::Matrix matrix, std::span<measure::Followers> followers,
                    Stretch& stretch, const std::function<void(sf_count_t)>& onRead) {
  const auto batchSamples = 2 * static_cast<std::size_t>(ReadFrames);
  const auto batch = std::make_unique_for_overwrite<std::int16_t[]>(batchSamples);
  MapAhead(batch.get(), batchSamples * sizeof(std::int16_t));
  while (stretch.framesRead < stretch.frames) {
    const sf_count_t wanted = std::min(ReadFrames, stretch.frames - stretch.framesRead);
    const sf_count_t got = sf_readf_short(file, batch.get(), wanted);
    if (got <= 0) break;
    const auto samples = std::span(batch.get(), 2 * static_cast<std::size_t>(got));
    const SamplePeaks peaks = PeaksOf(samples);
    stretch.peaks = {std::max(stretch.peaks.a, peaks.a), std::max(stretch.peaks.b, peaks.b)};
    const auto buffers = static_cast<std::size_t>((got + FramesPerBuffer - 1) / FramesPerBuffer);
    std::fill(batch.get() + samples.size(), batch.get() + 2 * buffers * FramesPerBuffer, std::int16_t{0});
    // Samples lie in memory as capture delivers them: little-endian, A then B.
    static_assert(std::endian::native == std::endian::little);
    measure::MeasureBuffers({reinterpret_cast<const std::uint8_t*>(batch.get()), buffers * BytesPerBuffer},
                            matrix,
                            followers.subspan(static_cast<std::size_t>(
                                                  (stretch.first + stretch.framesRead) / FramesPerBuffer),
                                              buffers));
    stretch.framesRead += got;
    onRead(got);
    // Read short, the file has ended: what follows would not join on.
    if (got < wanted) break;
  }
}

}  // namespace
}  // namespace veltrom::scan
