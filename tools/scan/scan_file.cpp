// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/scan_file.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "measure/level_detector.h"
#include "scan/channel_layout.h"
#include "scan/container_source.h"
#include "scan/frame_source.h"
#include "scan/halves_reader.h"
#include "scan/rate_converter.h"
#include "scan/sound_file.h"
#include "scan/stream_meter.h"

namespace veltrom::scan {
namespace {

using measure::SampleRate;

FileScan Scan(const std::string& path, const ScanOptions& options, const ProgressSink& progress);

}  // namespace

ScanOutcome ScanFile(const std::string& path, const ScanOptions& options,
                     const ProgressSink& progress) {
  ScanOutcome outcome;
  try {
    outcome.scan = Scan(path, options, progress);
  } catch (const NotAudioError& error) {
    outcome.error = path + ": " + error.what();
    outcome.notAudio = true;
  } catch (const FileError& error) {
    outcome.error = path + ": " + error.what();
  }
  return outcome;
}

namespace {

constexpr sf_count_t ReadFrames = 48000;  // 1 s at the meter's rate

// Where what is read of a file goes on the meter's side: the chosen
// channels, brought to the 16-bit stereo stream at 48 kHz. It also lends
// the room each read goes into. Given `convertedLoudness`, the converter
// takes every channel, and that meter measures them as converted.
class MeterFeed {
 public:
  MeterFeed(const SF_INFO& info, ChannelChoice channels, StreamMeter& meter,
            RateConverter* converter, LoudnessMeter* convertedLoudness)
      : fileChannels_(info.channels),
        channels_(channels),
        stereoAsIs_(info.channels == 2 && channels.a == 0 && channels.b == 1),
        meter_(meter),
        converter_(converter),
        convertedLoudness_(convertedLoudness),
        takeConverted_([this](std::span<const float> converted) {
          if (convertedLoudness_ != nullptr) {
            convertedLoudness_->Add(converted);
            PickChannels(converted, fileChannels_, channels_, floats_);
            converted = floats_;
          }
          meter_.TakeFloat(converted, channels_.StreamChannels());
        }) {}

  template <typename Sample>
  std::span<Sample> Room();

  // Integer files at the meter's rate go through libsndfile's own 16-bit
  // conversion, exact for 16-bit files and the quickest way through.
  void Take(std::span<const std::int16_t> samples) {
    if (stereoAsIs_) {
      meter_.Commit(samples.size() / 2);  // read straight into the meter's batch
      return;
    }
    PickChannels(samples, fileChannels_, channels_, shorts_);
    meter_.Take(shorts_, channels_.StreamChannels());
  }

  // Loudness wants every bit of a 24- or 32-bit file; the meter still sees
  // the top 16 of them, which is what libsndfile's 16-bit reading gives.
  void Take(std::span<const std::int32_t> samples) {
    PickChannels(samples, fileChannels_, channels_, ints_);
    shorts_.resize(ints_.size());
    std::transform(ints_.begin(), ints_.end(), shorts_.begin(),
                   [](std::int32_t sample) { return static_cast<std::int16_t>(sample >> 16); });
    meter_.Take(shorts_, channels_.StreamChannels());
  }

  void Take(std::span<const float> samples) {
    if (convertedLoudness_ != nullptr) {
      converter_->Convert(samples, false, takeConverted_);
      return;
    }
    PickChannels(samples, fileChannels_, channels_, picked_);
    if (converter_)
      converter_->Convert(picked_, false, takeConverted_);
    else
      meter_.TakeFloat(picked_, channels_.StreamChannels());
  }

  // Drains what the converter still holds.
  void End() {
    if (converter_) converter_->Convert({}, true, takeConverted_);
  }

 private:
  int fileChannels_;
  ChannelChoice channels_;
  bool stereoAsIs_;  // the file's two channels feed A and B as they are
  StreamMeter& meter_;
  RateConverter* converter_;  // none at the meter's rate
  LoudnessMeter* convertedLoudness_;
  RateConverter::Sink takeConverted_;
  std::vector<float> picked_;
  std::vector<std::int16_t> readShorts_;
  std::vector<std::int32_t> readInts_;
  std::vector<float> readFloats_;
  std::vector<std::int16_t> shorts_;  // what is left for the meter
  std::vector<std::int32_t> ints_;
  std::vector<float> floats_;
};

template <>
std::span<std::int16_t> MeterFeed::Room<std::int16_t>() {
  if (stereoAsIs_) return meter_.Room();
  readShorts_.resize(static_cast<std::size_t>(ReadFrames * fileChannels_));
  return readShorts_;
}
template <>
std::span<std::int32_t> MeterFeed::Room<std::int32_t>() {
  readInts_.resize(static_cast<std::size_t>(ReadFrames * fileChannels_));
  return readInts_;
}
template <>
std::span<float> MeterFeed::Room<float>() {
  readFloats_.resize(static_cast<std::size_t>(ReadFrames * fileChannels_));
  return readFloats_;
}

// What a file's header says of its length, for the progress report and the
// warning for a file cut short; what is read decides the rest.
struct FileLength {
  FileLength() = default;  // a length nobody promised
  FileLength(SNDFILE* file, const SF_INFO& info)
      : promisedFrames(PromisedFrames(file, info)),
        promisedSeconds(promisedFrames ? static_cast<double>(*promisedFrames) / info.samplerate : 0.0),
        // libsndfile's own count is bounded by the file's size, unlike a header's promise.
        known(info.frames > 0 && info.frames < SF_COUNT_MAX),
        frames(info.frames) {}

  std::optional<sf_count_t> promisedFrames;
  double promisedSeconds = 0.0;
  bool known = false;
  sf_count_t frames = 0;
};

// The one read loop: the file from start to end, in reads of up to 1 s,
// each handed to the loudness meter (when there is one) and to the meter.
// Gives the frames read. `limit` stops reading there: asked for
// more than is left, libsndfile zero-fills the rest of the room, which at
// the end of a file is untouched memory, pages mapped only to be written over.
template <typename Sample>
sf_count_t ReadStream(FrameSource& source, int fileChannels, sf_count_t limit,
                      MeterFeed& feed, LoudnessMeter* loudness,
                      const std::function<void(sf_count_t)>& reportProgress) {
  sf_count_t framesRead = 0;
  while (true) {
    const std::span<Sample> room = feed.Room<Sample>();
    sf_count_t wanted = std::min<sf_count_t>(ReadFrames, static_cast<sf_count_t>(room.size()) / fileChannels);
    wanted = std::min(wanted, limit - framesRead);
    if (wanted <= 0) break;
    const sf_count_t got = source.Read(room.data(), wanted);
    if (got <= 0) break;
    const auto read = std::span<const Sample>(room).first(static_cast<std::size_t>(got * fileChannels));
    if (loudness) loudness->Add(read);
    feed.Take(read);
    reportProgress(framesRead += got);
  }
  feed.End();
  return framesRead;
}

enum class SampleType { Short, Int, Float };

// The type libsndfile reads a file in: 16 bits where they are all the
// needles see and all that loudness needs, 32 where loudness wants more of
// an integer file, float for everything that is converted or not integer.
SampleType ReadAs(const SF_INFO& info, bool converted, bool loudness) {
  if (converted || !IsIntegerPcm(info.format)) return SampleType::Float;
  if (!loudness || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) return SampleType::Short;
  return SampleType::Int;
}

// None when loudness is not asked for.
std::unique_ptr<LoudnessMeter> LoudnessMeterFor(int rate, const ChannelLayout& layout, const ScanOptions& options) {
  if (!options.loudness) return nullptr;
  try {
    return std::make_unique<LoudnessMeter>(rate, LoudnessWeights(layout));
  } catch (const std::runtime_error& error) {
    throw FileError(error.what());
  }
}

// Meters the whole of `file` through one stream. Gives the frames read.
sf_count_t ScanInOneStream(FrameSource& source, const SF_INFO& info, const ChannelLayout& layout,
                           ChannelChoice channels, const FileLength& length, const ScanOptions& options,
                           const std::function<void(sf_count_t)>& reportProgress, FileScan& scan) {
  StreamMeter meter(options, length.known ? LengthAtMeterRate(info.frames, info.samplerate) : 0);
  // Above the meter's rate, the loudness of every channel is measured on the
  // stream converted to 48 kHz: the filters then cost what they cost at
  // 48 kHz, and what they measure stays within the EBU's tolerances (the
  // loudness table's 96 and 192 kHz rows).
  const bool loudnessConverted = options.loudness && info.samplerate > SampleRate;
  const std::unique_ptr<LoudnessMeter> loudness =
      LoudnessMeterFor(loudnessConverted ? SampleRate : info.samplerate, layout, options);
  std::optional<RateConverter> converter;
  if (info.samplerate != SampleRate)
    converter.emplace(info.samplerate, loudnessConverted ? info.channels : channels.StreamChannels());
  MeterFeed feed(info, channels, meter, converter ? &*converter : nullptr,
                 loudnessConverted ? loudness.get() : nullptr);
  LoudnessMeter* const loudnessAsRead = loudnessConverted ? nullptr : loudness.get();
  // PCM's length is exact; a compressed file's may be an estimate.
  const sf_count_t limit = length.known && IsIntegerPcm(info.format) ? info.frames : SF_COUNT_MAX;

  sf_count_t framesRead = 0;
  switch (ReadAs(info, converter.has_value(), options.loudness)) {
    case SampleType::Short:
      framesRead = ReadStream<std::int16_t>(source, info.channels, limit, feed, loudnessAsRead, reportProgress);
      break;
    case SampleType::Int:
      framesRead = ReadStream<std::int32_t>(source, info.channels, limit, feed, loudnessAsRead, reportProgress);
      break;
    case SampleType::Float:
      framesRead = ReadStream<float>(source, info.channels, limit, feed, loudnessAsRead, reportProgress);
      break;
  }
  if (const std::string error = source.ErrorText(); !error.empty()) throw FileError(error);

  scan.durationSeconds = static_cast<double>(framesRead) / info.samplerate;
  meter.Finish(LengthAtMeterRate(framesRead, info.samplerate), scan);
  if (loudness) scan.loudness = loudness->Finish();
  return framesRead;
}

// What the needles read and how the file was laid out, for the summary.
void Describe(FileScan& scan, const std::string& path, const ScanOptions& options, int fileChannels,
              const ChannelLayout& layout, ChannelChoice channels) {
  scan.path = path;
  scan.mode = options.mode;
  scan.channels = fileChannels;
  scan.needles = {NeedleChannel{channels.a + 1, std::string(WeightOf(layout.positions[channels.a]).name)},
                  NeedleChannel{channels.b + 1, std::string(WeightOf(layout.positions[channels.b]).name)}};
  if (layout.source == LayoutSource::FileOrder) scan.layoutWarning = FileOrderWarning(fileChannels);
}

// A video file's audio, which libsndfile could not read (`notAudio` says so
// when FFmpeg cannot either).
FileScan ScanContainer(const std::string& path, const ScanOptions& options, const NotAudioError& notAudio) {
  std::optional<ContainerSource> source;
  try {
    source.emplace(path, options.track);
  } catch (const NotAudioError&) {
    throw notAudio;
  }
  SF_INFO info{};
  info.samplerate = source->Rate();
  info.channels = source->Channels();
  const ChannelLayout layout = LayoutFrom(0, info.channels, source->ChannelMap());
  const ChannelChoice channels = NeedleChannels(layout, options.channels);
  FileScan scan;
  ScanInOneStream(*source, info, layout, channels, FileLength(), options, [](sf_count_t) {}, scan);
  Describe(scan, path, options, info.channels, layout, channels);
  return scan;
}

FileScan Scan(const std::string& path, const ScanOptions& options, const ProgressSink& progress) {
  SF_INFO info{};
  struct stat status {};
  SoundFile file;
  try {
    file = OpenSoundFile(path, info, status);
  } catch (const NotAudioError& notAudio) {
    return ScanContainer(path, options, notAudio);
  }
  if (options.track != 1) {
    throw FileError("--track " + std::to_string(options.track) + " asks for audio track " +
                    std::to_string(options.track) + ", but the file has 1");
  }
  const ChannelLayout layout = LayoutOf(file.get(), info);
  const ChannelChoice channels = NeedleChannels(layout, options.channels);
  const FileLength length(file.get(), info);
  const auto reportProgress = [&](sf_count_t framesRead) {
    if (progress && length.promisedFrames && *length.promisedFrames > 0) {
      progress({length.promisedSeconds,
                std::min(1.0, static_cast<double>(framesRead) / *length.promisedFrames)});
    }
  };

  FileScan scan;
  std::optional<sf_count_t> framesRead;
  const bool stereoAsIs = info.channels == 2 && channels.a == 0 && channels.b == 1;
  if (stereoAsIs && info.samplerate == SampleRate && IsIntegerPcm(info.format) && !options.loudness &&
      length.known && info.frames >= FramesForHalves && info.seekable) {
    framesRead = ScanInHalves(path, file.get(), info, status, options, reportProgress, scan);
  }
  if (!framesRead) {
    SoundFileSource source(file.get());
    framesRead = ScanInOneStream(source, info, layout, channels, length, options, reportProgress, scan);
  }
  Describe(scan, path, options, info.channels, layout, channels);
  if (length.promisedFrames && *framesRead < *length.promisedFrames) scan.promisedSeconds = length.promisedSeconds;
  return scan;
}

}  // namespace
}  // namespace veltrom::scan
