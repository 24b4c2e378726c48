// SPDX-License-Identifier: GPL-3.0-or-later
// Sound input that pushes: it owns its buffers and hands each one, as soon as
// it is filled and in recording order, to one receiver. Nothing is lent and
// given back. Calls are made, and buffers handed over, on the GUI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace veltrom::platform {

// Interleaved little-endian PCM.
struct SoundFormat {
  int channels = 0;
  int rate = 0;  // frames a second
  int bitsPerSample = 0;

  constexpr int BytesPerFrame() const { return channels * bitsPerSample / 8; }
  friend bool operator==(const SoundFormat&, const SoundFormat&) = default;
};

// The one format the meters record.
inline constexpr SoundFormat StereoPcm48k{2, 48000, 16};

using SoundClock = std::chrono::steady_clock;

// One buffer as the input hands it over; its bytes are valid only during the
// call that hands it over.
struct SoundBuffer {
  std::span<const std::uint8_t> bytes;  // exactly one buffer's frames
  // Audio that was not there, all or part of it (the server away, a stretch
  // it dropped): the bytes are silence standing in for it, to move the
  // needles to rest; never to be counted as heard.
  bool missing = false;
  // When the first frame was recorded, as near as the input can tell.
  SoundClock::time_point recordedAt{};
  // Buffers the input holds already and hands over right after this one: a
  // receiver that paces what it shows can tell how far behind it is.
  int following = 0;
};

class SoundReceiver {
 public:
  // Must not call back into the input that hands the buffer over.
  virtual void Receive(const SoundBuffer& buffer) noexcept = 0;

 protected:
  ~SoundReceiver() = default;
};

class SoundInput {
 public:
  enum class Result {
    Ok,
    UnsupportedFormat,  // the input cannot record this format
    NoServer,           // no sound server answered in time
    StreamRefused,      // the server answered, but would not record for us
    AlreadyOpen,
    NotOpen,
  };

  virtual ~SoundInput() = default;

  // Whether Open would take this format, without opening: Ok,
  // UnsupportedFormat, or why the input cannot be had at all.
  virtual Result Query(const SoundFormat& format) = 0;
  // Buffers of `bufferFrames` frames go to `receiver` from Start until Stop.
  virtual Result Open(const SoundFormat& format, int bufferFrames, SoundReceiver& receiver) = 0;
  virtual Result Start() = 0;
  // Every whole buffer the input has received is handed over before Stop
  // returns; what is left of a part-filled one, and what the server still
  // holds, is dropped. Start resumes with what is recorded from then on.
  virtual Result Stop() = 0;
  virtual Result Close() = 0;

  // Recorded audio that never reached the receiver since Open, in bytes.
  virtual std::uint64_t DroppedBytes() const = 0;
};

}  // namespace veltrom::platform
