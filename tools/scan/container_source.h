// SPDX-License-Identifier: GPL-3.0-or-later
// The audio of a file libsndfile does not read (MXF, MOV, MP4 and the other
// containers stations receive programmes in), one track of it, decoded by
// FFmpeg's libraries to floating point.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scan/frame_source.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace veltrom::scan {

class ContainerSource final : public FrameSource {
 public:
  // Opens audio track `track` (counted from 1 among the audio tracks).
  // Throws NotAudioError when FFmpeg does not know the file either, and a
  // FileError when it has no audio, or not that many audio tracks.
  ContainerSource(const std::string& path, int track);
  ~ContainerSource() override;
  ContainerSource(const ContainerSource&) = delete;
  ContainerSource& operator=(const ContainerSource&) = delete;

  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // libsndfile's SF_CHANNEL_MAP_ value of each channel, as the track's
  // layout gives it; empty when it gives none.
  const std::vector<int>& ChannelMap() const { return channelMap_; }

  sf_count_t Read(std::int16_t* samples, sf_count_t frames) override;  // never asked for
  sf_count_t Read(std::int32_t* samples, sf_count_t frames) override;  // never asked for
  sf_count_t Read(float* samples, sf_count_t frames) override;
  std::string ErrorText() const override { return error_; }

 private:
  void Close();       // what FFmpeg holds, given back
  bool DecodeMore();  // adds to pending_; false at the end, or on an error
  void TakeFrame();   // the decoded frame, interleaved, onto pending_

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;  // the track's index among all the container's streams
  int rate_ = 0;
  int channels_ = 0;
  std::vector<int> channelMap_;
  std::vector<float> pending_;  // decoded and not yet read, interleaved
  std::size_t pendingAt_ = 0;   // first sample of pending_ not yet read
  bool flushed_ = false;        // the decoder has been told that no packets follow
  std::string error_;
};

}  // namespace veltrom::scan
