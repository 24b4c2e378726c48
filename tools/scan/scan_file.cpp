#include "scan/scan_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "measure/level_detector.h"

namespace veltrom::scan {
namespace {

using measure::BytesPerBuffer;
using measure::FramesPerBuffer;
using measure::SampleRate;

constexpr sf_count_t ReadFrames = 48000;       // 1 s at the meter's rate
constexpr long ConvertedFramesPerCall = 8192;  // room for a call of the rate converter
// Buffers go to the measuring thread in batches of 1 s, one read's worth, in
// a ring of a few: small enough that a batch is still in the cache when it is
// measured, and that the ring costs little to set up for a short file.
constexpr std::int64_t BatchFrames = 80 * FramesPerBuffer;
constexpr std::size_t BatchesInRing = 4;
// From this length on, a stereo file at the meter's rate is read in two
// halves at once (see ScanInHalves); below it a second thread and handle
// cost more than they save.
constexpr sf_count_t FramesForHalves = 10 * SampleRate;

// Thrown while a file is read; ScanFile turns it into the outcome's error.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

FileScan Scan(const std::string& path, const ScanOptions& options, const ProgressSink& progress);

}  // namespace

ScanOutcome ScanFile(const std::string& path, const ScanOptions& options,
                     const ProgressSink& progress) {
  ScanOutcome outcome;
  try {
    outcome.scan = Scan(path, options, progress);
  } catch (const FileError& error) {
    outcome.error = path + ": " + error.what();
  }
  return outcome;
}

namespace {

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

struct RateConverterDeleter {
  void operator()(SRC_STATE* state) const { src_delete(state); }
};
using RateConverterState = std::unique_ptr<SRC_STATE, RateConverterDeleter>;

// The file channels that feed A and B, counted from 0. When both are the
// same channel it is carried once and copied to both only at the end.
struct ChannelChoice {
  int a = 0;
  int b = 0;

  int StreamChannels() const { return a == b ? 1 : 2; }
};

ChannelChoice ChooseChannels(int fileChannels, const std::optional<ChannelPair>& asked);

// Opens `path` for reading, or says in plain words why it cannot be metered.
// `status` is the file's as it was opened.
SoundFile OpenSoundFile(const std::string& path, SF_INFO& info, struct stat& status);
std::string OpenErrorText(int error);  // for an errno of open()
// libsndfile's messages end in a full stop, which does not fit inside ours.
std::string WithoutFullStop(std::string text);

// A data chunk of this length was never closed by the program writing it,
// as when a WAV is streamed through a pipe: it promises nothing.
constexpr std::uint32_t UnknownChunkLength = 0xffffffff;

// The frames the file's header promises, when it says.
std::optional<sf_count_t> PromisedFrames(SNDFILE* file, const SF_INFO& info);
int BytesPerSample(int format);  // 0 for compressed formats

// Takes the chosen channels out of interleaved file frames.
void PickChannels(std::span<const float> fileSamples, int fileChannels, ChannelChoice choice,
                  std::vector<float>& picked);

// Maps the pages of `bytes` at `data` ahead of their first writing. Fresh
// memory is otherwise mapped page by page as it is first written, a fault
// each; one call for the whole range costs a fraction of that (0.7 us a
// page instead of 11 on the virtual machine of the benchmarks). Only a
// hint: a kernel without it leaves the pages to be mapped as before.
void MapAhead(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;  // whole pages only
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Files whose samples are integers, which libsndfile brings to 16 bits itself.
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

// Takes the chosen channels out of interleaved 16-bit file frames as A, B pairs.
void PickStereo(std::span<const std::int16_t> fileSamples, int fileChannels, ChannelChoice choice,
                std::vector<std::int16_t>& stereo) {
  const std::size_t frames = fileSamples.size() / fileChannels;
  stereo.resize(2 * frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    stereo[2 * frame] = fileSamples[frame * fileChannels + choice.a];
    stereo[2 * frame + 1] = fileSamples[frame * fileChannels + choice.b];
  }
}

// The file's length in 48 kHz frames, to the nearest. The converter's own
// output strays from it by a frame or so, depending even on the number of
// channels; held to this, the buffer count follows from the file alone.
std::int64_t LengthAtMeterRate(std::int64_t frames, int rate) {
  return (frames * SampleRate + rate / 2) / rate;
}

// Largest magnitudes of A and B, 0 to 32768.
struct SamplePeaks {
  std::int32_t a = 0;
  std::int32_t b = 0;
};

using Sse2Lanes = std::int16_t __attribute__((vector_size(16)));
using Avx2Lanes = std::int16_t __attribute__((vector_size(32)));

// Of interleaved A, B samples, a vector of them at a time (even lanes A, odd B).
template <typename Lanes>
[[gnu::always_inline]] inline SamplePeaks PeaksInLanes(std::span<const std::int16_t> samples) {
  constexpr std::size_t SamplesPerLanes = sizeof(Lanes) / sizeof(std::int16_t);
  Lanes high{}, low{};
  std::size_t i = 0;
  for (; i + SamplesPerLanes <= samples.size(); i += SamplesPerLanes) {
    Lanes lanes;
    std::memcpy(&lanes, &samples[i], sizeof lanes);
    high = lanes > high ? lanes : high;
    low = lanes < low ? lanes : low;
  }
  SamplePeaks peaks;
  for (std::size_t lane = 0; lane < SamplesPerLanes; lane += 2) {
    peaks.a = std::max({peaks.a, std::int32_t{high[lane]}, -std::int32_t{low[lane]}});
    peaks.b = std::max({peaks.b, std::int32_t{high[lane + 1]}, -std::int32_t{low[lane + 1]}});
  }
  for (; i + 1 < samples.size(); i += 2) {  // whole frames, so i stays even
    peaks.a = std::max(peaks.a, std::abs(std::int32_t{samples[i]}));
    peaks.b = std::max(peaks.b, std::abs(std::int32_t{samples[i + 1]}));
  }
  return peaks;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Half the instructions of SSE2's 16-byte lanes. Chosen when called rather
// than by an ifunc, whose resolver runs before a sanitizer's run time is set
// up (ThreadSanitizer crashes in it).
[[gnu::target("avx2")]] SamplePeaks PeaksInAvx2Lanes(std::span<const std::int16_t> samples) {
  return PeaksInLanes<Avx2Lanes>(samples);
}
#endif

SamplePeaks PeaksOf(std::span<const std::int16_t> samples) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return PeaksInAvx2Lanes(samples);
#endif
  return PeaksInLanes<Sse2Lanes>(samples);
}

// Cuts the 16-bit stereo stream the sound server would deliver into capture
// buffers and meters each one. Buffers are gathered in batches, which one
// measuring thread, started once for the whole stream, takes in order while
// the next batches are read: it finds each batch's followers, then drives
// overload and needles with them, buffer by buffer, as live.
class StreamMeter {
 public:
  // `expectedFrames`, the stream's length when known, makes room for its rows.
  StreamMeter(const ScanOptions& options, std::int64_t expectedFrames);
  ~StreamMeter();
  StreamMeter(const StreamMeter&) = delete;
  StreamMeter& operator=(const StreamMeter&) = delete;

  // Interleaved A, B frames.
  void Take(std::span<const std::int16_t> frames);

  // Room for interleaved A, B frames straight in the batch, so that a
  // stereo file is read where it is metered; Commit says how many came. A
  // full batch is handed over only when more frames come, so that the
  // stream's end can still be trimmed in Finish.
  std::span<std::int16_t> Room();
  void Commit(std::size_t frames);

  // Float samples (1.0 = full scale) of one channel, fed to both A and B, or
  // of two: scaled by 32768 and clipped, as the sound server turns float into
  // s16, so a float file above full scale pins at the rails instead of wrapping.
  void TakeFloat(std::span<const float> samples, int channels);

  // Ends the stream after `streamFrames` frames, trimming or padding with
  // silence what came before, meters the last, short buffer and hands the
  // readings over to `scan`.
  void Finish(std::int64_t streamFrames, FileScan& scan);

 private:
  struct Batch {
    // A, B, A, B, ... as captured. Left unset: every frame measured is
    // either read or padded with silence first.
    std::unique_ptr<std::int16_t[]> samples;
    std::int64_t frames = 0;
  };

  Batch& Filling() { return batches_[handedOver_ % BatchesInRing]; }
  // Hands the batch being filled to the measuring thread, and waits until
  // the next one in the ring is free again.
  void HandOver();
  // Tells the measuring thread that no more batches come, and waits for it.
  void EndMeasuring();
  // The measuring thread: batch after batch until the stream ends.
  void MeasureBatches();
  void MeasureBatch(const Batch& batch);

  // Set up before the measuring thread starts, then its own until it ends.
  measure::Meter meter_;
  std::vector<measure::Followers> followers_;  // of the batch being measured
  std::vector<BufferRow> rows_;
  SamplePeaks peaks_;

  std::array<Batch, BatchesInRing> batches_;
  std::int64_t framesTaken_ = 0;  // the reader's
  std::vector<short> converted_;
  std::vector<std::int16_t> stereo_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handedOver_ = 0;  // batches given to the measuring thread; written by the reader
  std::uint64_t measured_ = 0;    // of them, those it is done with
  bool ended_ = false;
  std::exception_ptr failure_;  // what stopped the measuring thread, if anything
  std::jthread measuring_;  // last, so that it starts once all else is in place
};

// Brings a stream to 48 kHz, chunk by chunk, as the sound server would
// before the meter ever sees it.
class RateConverter {
 public:
  RateConverter(int fileRate, int channels);

  // Converts `samples` and hands what comes out to `meter`. With
  // `endOfInput` it also drains what the filter still holds.
  void Convert(std::span<const float> samples, bool endOfInput, StreamMeter& meter);

 private:
  RateConverterState state_;
  int channels_;
  double ratio_;
  std::vector<float> output_;
};

// A meter set as `options` say, its scale table built.
measure::Meter MeterFor(const ScanOptions& options) {
  measure::Meter meter;
  meter.BuildScaleTable();
  meter.SetMode(options.mode, options.msix);
  meter.SetCalDivisor(options.calDivisor);
  return meter;
}

// Overload and needles, buffer after buffer, as live.
void TakeInOrder(measure::Meter& meter, std::span<const measure::Followers> followers,
                 std::vector<BufferRow>& rows) {
  for (const measure::Followers& buffer : followers) {
    const measure::LampCommand lamp = meter.Take(buffer);
    rows.push_back({buffer, lamp, meter.NeedleA(), meter.NeedleB()});
  }
}

// A stretch of a stereo file at the meter's rate, read into a batch of its
// own and measured there. It starts on a buffer's first frame.
struct Stretch {
  sf_count_t first = 0;  // frame
  sf_count_t frames = 0;
  sf_count_t framesRead = 0;  // less than `frames` when the file gave out first
  SamplePeaks peaks;
};

// Reads `stretch` from `file`, which stands at its first frame, and puts the
// followers of its buffers into `followers` at the place of its first
// buffer; a short last buffer is padded with silence. `onRead` hears of
// every read.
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

// Reading is what a plain stereo file's metering waits for, and one core
// reads only so fast: the second half of the file is read and measured on
// another core, through a handle of its own, while the first is, and only
// overload and needles go through the buffers in order. Gives up, for the
// file to be read in one stream, when the second handle cannot be had;
// otherwise gives the frames read, and the readings in `scan`.
std::optional<sf_count_t> ScanInHalves(const std::string& path, SNDFILE* file, const SF_INFO& info,
                                       const struct stat& status, const ScanOptions& options,
                                       const std::function<void(sf_count_t)>& reportProgress,
                                       FileScan& scan) {
  SF_INFO secondInfo{};
  struct stat secondStatus {};
  SoundFile second;
  try {
    second = OpenSoundFile(path, secondInfo, secondStatus);
  } catch (const FileError&) {
    return std::nullopt;
  }
  const bool sameFile = secondStatus.st_dev == status.st_dev && secondStatus.st_ino == status.st_ino &&
                        secondInfo.frames == info.frames && secondInfo.format == info.format &&
                        secondInfo.channels == info.channels && secondInfo.samplerate == info.samplerate;
  const sf_count_t half = info.frames / 2 / FramesPerBuffer * FramesPerBuffer;
  if (!sameFile || sf_seek(second.get(), half, SEEK_SET) != half) return std::nullopt;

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
    if (sf_error(handle) != SF_ERR_NO_ERROR)
      throw FileError(std::string("cannot read: ") + WithoutFullStop(sf_strerror(handle)));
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

FileScan Scan(const std::string& path, const ScanOptions& options, const ProgressSink& progress) {
  SF_INFO info{};
  struct stat status {};
  const SoundFile file = OpenSoundFile(path, info, status);

  const ChannelChoice channels = ChooseChannels(info.channels, options.channels);
  // libsndfile's own count is bounded by the file's size, unlike a header's promise.
  const bool lengthKnown = info.frames > 0 && info.frames < SF_COUNT_MAX;

  // The header's length drives the progress report and the warning for a
  // file cut short; what is read decides the rest, so a file cut short is
  // metered as far as it goes.
  const std::optional<sf_count_t> promisedFrames = PromisedFrames(file.get(), info);
  const double fileSeconds =
      promisedFrames ? static_cast<double>(*promisedFrames) / info.samplerate : 0.0;
  const auto reportProgress = [&](sf_count_t framesRead) {
    if (progress && promisedFrames && *promisedFrames > 0)
      progress({fileSeconds, std::min(1.0, static_cast<double>(framesRead) / *promisedFrames)});
  };
  const auto finished = [&](FileScan scan, sf_count_t framesRead) {
    scan.path = path;
    scan.mode = options.mode;
    if (promisedFrames && framesRead < *promisedFrames) scan.promisedSeconds = fileSeconds;
    return scan;
  };
  const bool stereoAsIs = info.channels == 2 && channels.a == 0 && channels.b == 1;

  if (stereoAsIs && info.samplerate == SampleRate && IsIntegerPcm(info.format) && !options.loudness &&
      lengthKnown && info.frames >= FramesForHalves && info.seekable) {
    FileScan scan;
    if (const std::optional<sf_count_t> framesRead =
            ScanInHalves(path, file.get(), info, status, options, reportProgress, scan))
      return finished(std::move(scan), *framesRead);
  }

  StreamMeter meter(options, lengthKnown ? LengthAtMeterRate(info.frames, info.samplerate) : 0);
  std::optional<RateConverter> converter;
  if (info.samplerate != SampleRate) converter.emplace(info.samplerate, channels.StreamChannels());
  std::optional<LoudnessMeter> loudness;
  if (options.loudness) {
    try {
      loudness.emplace(info.channels, info.samplerate);
    } catch (const std::runtime_error& error) {
      throw FileError(error.what());
    }
  }

  const auto fileSamples = [&](sf_count_t frames) {
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels);
  };

  sf_count_t framesRead = 0;
  sf_count_t got = 0;
  if (!converter && IsIntegerPcm(info.format) &&
      (!loudness || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)) {
    // Integer files at the meter's rate go through libsndfile's own 16-bit
    // conversion, exact for 16-bit files and the quickest way through.
    std::vector<std::int16_t> samples(stereoAsIs ? 0 : fileSamples(ReadFrames));
    std::vector<std::int16_t> stereo;
    while (true) {
      // A stereo file is read straight into the meter's batch.
      const std::span<std::int16_t> into = stereoAsIs ? meter.Room() : std::span(samples);
      sf_count_t wanted = std::min<sf_count_t>(ReadFrames, static_cast<sf_count_t>(into.size()) / info.channels);
      // Asked for more than is left, libsndfile zero-fills the rest of the
      // room, which at the end of a file is untouched memory: pages mapped
      // only to be written over.
      if (lengthKnown) wanted = std::min(wanted, info.frames - framesRead);
      if (wanted == 0) break;
      got = sf_readf_short(file.get(), into.data(), wanted);
      if (got <= 0) break;
      const auto read = std::span<const std::int16_t>(into).first(fileSamples(got));
      if (loudness) loudness->Add(read);
      if (stereoAsIs) {
        meter.Commit(static_cast<std::size_t>(got));
      } else {
        PickStereo(read, info.channels, channels, stereo);
        meter.Take(stereo);
      }
      reportProgress(framesRead += got);
    }
  } else if (!converter && IsIntegerPcm(info.format)) {
    // Loudness wants every bit of a 24- or 32-bit file; the meter still sees
    // the top 16 of them, which is what libsndfile's 16-bit reading gives.
    std::vector<std::int32_t> samples(fileSamples(ReadFrames));
    std::vector<std::int16_t> shorts;
    std::vector<std::int16_t> stereo;
    while ((got = sf_readf_int(file.get(), samples.data(), ReadFrames)) > 0) {
      const auto read = std::span<const std::int32_t>(samples).first(fileSamples(got));
      loudness->Add(read);
      shorts.resize(read.size());
      std::transform(read.begin(), read.end(), shorts.begin(),
                     [](std::int32_t sample) { return static_cast<std::int16_t>(sample >> 16); });
      PickStereo(shorts, info.channels, channels, stereo);
      meter.Take(stereo);
      reportProgress(framesRead += got);
    }
  } else {
    std::vector<float> samples(fileSamples(ReadFrames));
    std::vector<float> picked;
    while (true) {
      got = sf_readf_float(file.get(), samples.data(), ReadFrames);
      const bool endOfInput = got <= 0;
      const auto read = std::span<const float>(samples).first(endOfInput ? 0 : fileSamples(got));
      if (loudness && !read.empty()) loudness->Add(read);
      PickChannels(read, info.channels, channels, picked);
      if (converter)
        converter->Convert(picked, endOfInput, meter);
      else
        meter.TakeFloat(picked, channels.StreamChannels());
      if (endOfInput) break;
      reportProgress(framesRead += got);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    throw FileError(std::string("cannot read: ") + WithoutFullStop(sf_strerror(file.get())));

  FileScan scan;
  scan.durationSeconds = static_cast<double>(framesRead) / info.samplerate;
  meter.Finish(LengthAtMeterRate(framesRead, info.samplerate), scan);
  if (loudness) scan.loudness = loudness->Finish();
  return finished(std::move(scan), framesRead);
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
    throw FileError("is not an audio file that libsndfile reads (" +
                    WithoutFullStop(sf_strerror(nullptr)) + ")");
  }
  if (info.samplerate <= 0 || info.channels <= 0)
    throw FileError("gives no sample rate or no channels");
  return file;
}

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

void PickChannels(std::span<const float> fileSamples, int fileChannels, ChannelChoice choice,
                  std::vector<float>& picked) {
  const std::size_t frames = fileSamples.size() / fileChannels;
  const int streamChannels = choice.StreamChannels();
  picked.resize(frames * streamChannels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = fileSamples.data() + frame * fileChannels;
    float* out = picked.data() + frame * streamChannels;
    out[0] = in[choice.a];
    if (streamChannels == 2) out[1] = in[choice.b];
  }
}

StreamMeter::StreamMeter(const ScanOptions& options, std::int64_t expectedFrames)
    : meter_(MeterFor(options)) {
  followers_.resize(static_cast<std::size_t>(BatchFrames / FramesPerBuffer));
  rows_.reserve(static_cast<std::size_t>((expectedFrames + FramesPerBuffer - 1) / FramesPerBuffer));
  for (Batch& batch : batches_)
    batch.samples = std::make_unique_for_overwrite<std::int16_t[]>(2 * static_cast<std::size_t>(BatchFrames));
  measuring_ = std::jthread([this] { MeasureBatches(); });
}

StreamMeter::~StreamMeter() { EndMeasuring(); }  // after an error, with batches still handed over

std::span<std::int16_t> StreamMeter::Room() {
  if (Filling().frames == BatchFrames) HandOver();
  const Batch& batch = Filling();
  return std::span(batch.samples.get(), 2 * static_cast<std::size_t>(BatchFrames))
      .subspan(static_cast<std::size_t>(2 * batch.frames));
}

void StreamMeter::Commit(std::size_t frames) {
  Filling().frames += static_cast<std::int64_t>(frames);
  framesTaken_ += static_cast<std::int64_t>(frames);
}

void StreamMeter::Take(std::span<const std::int16_t> frames) {
  while (!frames.empty()) {
    const std::span<std::int16_t> room = Room();
    const std::size_t taken = std::min(room.size(), frames.size());
    std::copy_n(frames.begin(), taken, room.begin());
    frames = frames.subspan(taken);
    Commit(taken / 2);
  }
}

void StreamMeter::TakeFloat(std::span<const float> samples, int channels) {
  converted_.resize(samples.size());
  src_float_to_short_array(samples.data(), converted_.data(), static_cast<int>(samples.size()));
  if (channels == 2) {
    Take(converted_);
    return;
  }
  stereo_.resize(2 * converted_.size());
  for (std::size_t i = 0; i < converted_.size(); ++i) stereo_[2 * i] = stereo_[2 * i + 1] = converted_[i];
  Take(stereo_);
}

void StreamMeter::Finish(std::int64_t streamFrames, FileScan& scan) {
  if (framesTaken_ > streamFrames) {
    // Only ever the converter's last few frames, so still in the batch being
    // filled, which is not yet handed over: they never count.
    Batch& last = Filling();
    last.frames -= std::min(framesTaken_ - streamFrames, last.frames);
    framesTaken_ = streamFrames;
  }
  // Silence, which changes no peak, to the stream's length and then to the
  // end of the last buffer: a short last buffer ends in silence, not in what
  // an earlier batch left there.
  const std::int64_t paddedFrames =
      (streamFrames + FramesPerBuffer - 1) / FramesPerBuffer * FramesPerBuffer;
  while (framesTaken_ < paddedFrames) {
    const std::span<std::int16_t> room = Room();
    const auto missing = static_cast<std::size_t>(
        std::min<std::int64_t>(paddedFrames - framesTaken_, static_cast<std::int64_t>(room.size() / 2)));
    std::fill_n(room.begin(), 2 * missing, std::int16_t{0});
    Commit(missing);
  }
  if (Filling().frames > 0) HandOver();
  EndMeasuring();
  if (failure_) std::rethrow_exception(failure_);
  scan.buffers = std::move(rows_);
  scan.samplePeakA = peaks_.a;
  scan.samplePeakB = peaks_.b;
}

void StreamMeter::HandOver() {
  std::unique_lock lock(mutex_);
  ++handedOver_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return handedOver_ - measured_ < BatchesInRing; });
  Filling().frames = 0;
}

void StreamMeter::EndMeasuring() {
  if (!measuring_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  measuring_.join();
}

void StreamMeter::MeasureBatches() {
  // While the first batch is read.
  for (const Batch& batch : batches_)
    MapAhead(batch.samples.get(), 2 * static_cast<std::size_t>(BatchFrames) * sizeof(std::int16_t));
  MapAhead(rows_.data(), rows_.capacity() * sizeof(BufferRow));
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return measured_ < handedOver_ || ended_; });
    if (measured_ == handedOver_) return;  // ended, and every batch measured
    const Batch& batch = batches_[measured_ % BatchesInRing];
    lock.unlock();
    try {
      if (!failure_) MeasureBatch(batch);
    } catch (...) {
      failure_ = std::current_exception();  // for Finish; the reader carries on to the end
    }
    lock.lock();
    ++measured_;
    changed_.notify_all();
  }
}

void StreamMeter::MeasureBatch(const Batch& batch) {
  const auto frames = static_cast<std::size_t>(batch.frames);  // padding to whole buffers is silence
  const std::size_t buffers = (frames + FramesPerBuffer - 1) / FramesPerBuffer;
  const std::span<const std::int16_t> samples(batch.samples.get(), 2 * frames);
  const SamplePeaks peaks = PeaksOf(samples);
  peaks_.a = std::max(peaks_.a, peaks.a);
  peaks_.b = std::max(peaks_.b, peaks.b);
  // Samples lie in memory as capture delivers them: little-endian, A then B.
  static_assert(std::endian::native == std::endian::little);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(batch.samples.get());
  const std::span<measure::Followers> followers = std::span(followers_).first(buffers);
  meter_.Measure({bytes, buffers * BytesPerBuffer}, followers);
  TakeInOrder(meter_, followers, rows_);
}

RateConverter::RateConverter(int fileRate, int channels)
    : channels_(channels),
      ratio_(static_cast<double>(SampleRate) / fileRate),
      output_(static_cast<std::size_t>(ConvertedFramesPerCall) * channels) {
  if (!src_is_valid_ratio(ratio_)) {
    throw FileError("cannot convert " + std::to_string(fileRate) + " Hz to " +
                    std::to_string(SampleRate) + " Hz");
  }
  int error = 0;
  state_.reset(src_new(SRC_SINC_BEST_QUALITY, channels, &error));
  if (!state_) throw FileError(std::string("rate converter: ") + src_strerror(error));
}

void RateConverter::Convert(std::span<const float> samples, bool endOfInput, StreamMeter& meter) {
  static constexpr float NoInput = 0.0f;  // the converter wants a pointer even for no frames
  SRC_DATA data{};
  data.data_in = samples.empty() ? &NoInput : samples.data();
  data.input_frames = static_cast<long>(samples.size() / channels_);
  data.end_of_input = endOfInput ? 1 : 0;
  data.src_ratio = ratio_;
  while (true) {
    data.data_out = output_.data();
    data.output_frames = ConvertedFramesPerCall;
    if (const int error = src_process(state_.get(), &data))
      throw FileError(std::string("rate converter: ") + src_strerror(error));
    meter.TakeFloat(
        std::span(output_).first(static_cast<std::size_t>(data.output_frames_gen) * channels_),
        channels_);

    data.data_in += data.input_frames_used * channels_;
    data.input_frames -= data.input_frames_used;
    const bool drained = !endOfInput || data.output_frames_gen == 0;
    if (data.input_frames == 0 && drained) break;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0)
      throw FileError("rate converter: stopped taking input");
  }
}

}  // namespace

}  // namespace veltrom::scan
