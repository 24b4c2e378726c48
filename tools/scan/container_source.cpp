// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/container_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

// FFmpeg writes its own warnings to stderr; ours are the only words a user sees.
void SilenceFfmpeg() {
  // The log level belongs to the whole process, so setting it once serves every source, and
  // call_once holds when several threads open files together.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// FFmpeg's positions, as libsndfile names them.
std::vector<int> ChannelMapOf(const AVChannelLayout& layout) {
  static constexpr std::array<std::pair<AVChannel, int>, 17> Positions = {{
      {AV_CHAN_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_LEFT},
      {AV_CHAN_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_RIGHT},
      {AV_CHAN_FRONT_CENTER, SF_CHANNEL_MAP_FRONT_CENTER},
      {AV_CHAN_LOW_FREQUENCY, SF_CHANNEL_MAP_LFE},
      {AV_CHAN_BACK_LEFT, SF_CHANNEL_MAP_REAR_LEFT},
      {AV_CHAN_BACK_RIGHT, SF_CHANNEL_MAP_REAR_RIGHT},
      {AV_CHAN_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER},
      {AV_CHAN_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER},
      {AV_CHAN_BACK_CENTER, SF_CHANNEL_MAP_REAR_CENTER},
      {AV_CHAN_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_LEFT},
      {AV_CHAN_SIDE_RIGHT, SF_CHANNEL_MAP_SIDE_RIGHT},
      {AV_CHAN_TOP_CENTER, SF_CHANNEL_MAP_TOP_CENTER},
      {AV_CHAN_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_LEFT},
      {AV_CHAN_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_CENTER},
      {AV_CHAN_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT},
      {AV_CHAN_TOP_BACK_LEFT, SF_CHANNEL_MAP_TOP_REAR_LEFT},
      {AV_CHAN_TOP_BACK_RIGHT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
  }};
  // Layouts in another order do not state their positions by the standard mask; the empty map
  // tells the caller that none are known.
  if (layout.order != AV_CHANNEL_ORDER_NATIVE) return {};
  std::vector<int> map;
  for (int channel = 0; channel < layout.nb_channels; ++channel) {
    const AVChannel position = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(channel));
    const auto found = std::find_if(Positions.begin(), Positions.end(),
                                    [&](const auto& known) { return known.first == position; });
    // A position outside the table still takes its place, so that entry n goes on describing
    // channel n.
    map.push_back(found == Positions.end() ? SF_CHANNEL_MAP_INVALID : found->second);
  }
  return map;
}

// One sample of plane `plane` (or of the one interleaved plane) as float.
float SampleAt(const AVFrame& frame, AVSampleFormat format, int plane, std::size_t index) {
  // extended_data has a pointer for every plane, where the frame's data array ends at eight;
  // planar audio with more channels needs it.
  const std::uint8_t* data = frame.extended_data[plane];
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    // Unsigned, with silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 about 0.992.
    case AV_SAMPLE_FMT_U8P: return (data[index] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const std::int16_t*>(data)[index] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    // Divided in double, which holds every 32-bit integer exactly, so that rounding happens once,
    // on the way to float.
    case AV_SAMPLE_FMT_S32P: return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[index] / 2147483648.0);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
    default: return 0.0f;  // refused when the track was opened
  }
}

// The containers programmes are delivered in. FFmpeg guesses at far more
// (raw MP3 or text among them) from bytes that are no audio at all, which
// must stay "not audio".
bool IsContainer(const AVFormatContext& format) {
  // Each entry is the whole name FFmpeg gives a demuxer, commas included; "mp4" by itself would
  // match nothing.
  static constexpr std::array<std::string_view, 8> Containers = {
      "mov,mp4,m4a,3gp,3g2,mj2", "mxf", "matroska,webm", "avi", "mpegts", "mpeg", "asf", "flv"};
  return std::find(Containers.begin(), Containers.end(), std::string_view(format.iformat->name)) !=
         Containers.end();
}

// Must name the same formats as SampleAt: one added here alone would be read as silence.
bool CanConvert(AVSampleFormat format) {
  return format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P || format == AV_SAMPLE_FMT_S16 ||
         format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S32 || format == AV_SAMPLE_FMT_S32P ||
         format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_DBL ||
         format == AV_SAMPLE_FMT_DBLP;
}

}  // namespace

// The destructor does not run when a constructor throws, so every failing step calls Close before
// its throw.
ContainerSource::ContainerSource(const std::string& path, int track) {
  SilenceFfmpeg();
  // After a failed open format_ is null, and the order of the test keeps IsContainer from
  // following it.
  if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0 || !IsContainer(*format_)) {
    Close();
    throw NotAudioError("is not an audio file that libsndfile or FFmpeg reads");
  }
  // Reads some way into the file, since formats such as MPEG streams have no header that describes
  // their streams.
  if (avformat_find_stream_info(format_, nullptr) < 0) {
    Close();
    throw FileError("cannot read: FFmpeg finds no streams in it");
  }
  int audioTracks = 0;
  for (unsigned stream = 0; stream < format_->nb_streams; ++stream) {
    if (format_->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // Counts on after the match, as the error below names the total. With video, audio, audio and
    // track 2, stream_ becomes 2.
    if (++audioTracks == track) stream_ = static_cast<int>(stream);
  }
  if (stream_ < 0) {
    Close();
    if (audioTracks == 0) throw FileError("holds no audio track");
    throw FileError("--track " + std::to_string(track) + " asks for audio track " + std::to_string(track) +
                    ", but the file has " + std::to_string(audioTracks));
  }
  const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  codec_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  // The order matters: pointers are tested before they are used, and the sample format is looked
  // at after the decoder is open, which may be what sets it.
  if (decoder == nullptr || codec_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
      avcodec_parameters_to_context(codec_, parameters) < 0 || avcodec_open2(codec_, decoder, nullptr) < 0 ||
      !CanConvert(codec_->sample_fmt)) {
    // Taken before Close, which frees the parameters along with format_.
    const std::string name = avcodec_get_name(parameters->codec_id);
    Close();
    throw FileError("cannot decode its audio track (" + name + ")");
  }
  rate_ = codec_->sample_rate;
  channels_ = codec_->ch_layout.nb_channels;
  channelMap_ = ChannelMapOf(codec_->ch_layout);
  // Read divides by channels_, so zero must not get past here.
  if (rate_ <= 0 || channels_ <= 0) {
    Close();
    throw FileError("gives no sample rate or no channels");
  }
}

ContainerSource::~ContainerSource() { Close(); }

void ContainerSource::Close() {
  // These calls accept null and leave null behind, so Close works however far the constructor
  // came.
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

sf_count_t ContainerSource::Read(std::int16_t*, sf_count_t) { return 0; }
sf_count_t ContainerSource::Read(std::int32_t*, sf_count_t) { return 0; }

sf_count_t ContainerSource::Read(float* samples, sf_count_t frames) {
  const auto wanted = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
  // The work is done in the condition. After the end or an error, what is already pending is still
  // handed out.
  while (pending_.size() - pendingAt_ < wanted && DecodeMore()) {
  }
  const std::size_t given = std::min(wanted, pending_.size() - pendingAt_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), given, samples);
  pendingAt_ += given;
  // TakeFrame adds whole frames and `wanted` is a multiple of the channels, so nothing is left
  // over in this division.
  return static_cast<sf_count_t>(given / static_cast<std::size_t>(channels_));
}

bool ContainerSource::DecodeMore() {
  // What was read is dropped before more comes, so that pending_ stays small.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
  pendingAt_ = 0;
  while (true) {
    // Asked for frames before it is sent a packet, because one packet may hold several and a full
    // decoder takes no more.
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      TakeFrame();
      return true;
    }
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) {
      error_ = "cannot read: the audio in it is damaged";
      return false;
    }
    // A flushed decoder that still asks for input will get none; without this the loop could go on
    // forever.
    if (flushed_) return false;
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      // The null packet makes the decoder give out the frames it held back, after which it answers
      // AVERROR_EOF.
      flushed_ = true;
      avcodec_send_packet(codec_, nullptr);  // drain what the decoder holds
      continue;
    }
    if (packet_->stream_index == stream_ && avcodec_send_packet(codec_, packet_) < 0 &&
        error_.empty()) {
      error_ = "cannot read: the audio in it is damaged";
    }
    // Also for packets of other streams, and before the return on error, or their buffers would
    // leak.
    av_packet_unref(packet_);
    if (!error_.empty()) return false;
  }
}

void ContainerSource::TakeFrame() {
  const auto format = static_cast<AVSampleFormat>(frame_->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const auto frames = static_cast<std::size_t>(frame_->nb_samples);
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t start = pending_.size();
  pending_.resize(start + frames * channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      // Planar audio has a plane for each channel, indexed by frame; interleaved audio has
      // everything in plane 0. In stereo, frame 2 of channel 1 lands at start + 5 either way.
      pending_[start + frame * channels + channel] =
          planar ? SampleAt(*frame_, format, static_cast<int>(channel), frame)
                 : SampleAt(*frame_, format, 0, frame * channels + channel);
    }
  }
  // The samples are copied by now, so the frame's buffers can go back.
  av_frame_unref(frame_);
}

}  // namespace veltrom::scan
