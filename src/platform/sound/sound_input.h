// Sound input in the shape the meter's capture relies on: buffers are
// prepared, queued and recorded into one after another; each comes back once,
// in queue order, as a BufferDoneEvent posted to the window that opened the
// input, full or (after a reset) with what it holds. All calls are made from
// the GUI thread, and so are the events handled.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

namespace veltrom::platform {

// Interleaved little-endian PCM.
struct SoundFormat {
  int channels = 0;
  int rate = 0;           // frames a second
  int bitsPerSample = 0;

  constexpr int BytesPerFrame() const { return channels * bitsPerSample / 8; }
  friend bool operator==(const SoundFormat&, const SoundFormat&) = default;
};

// The one format the meter records.
inline constexpr SoundFormat StereoPcm48k{2, 48000, 16};

// A buffer as the capture lends it to the input: the input records into
// `bytes` and counts what it wrote in `recorded`. The flags are the input's
// bookkeeping, which the capture only reads.
struct SoundBuffer {
  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;      // bytes the input may fill
  std::uint32_t recorded = 0;  // bytes it filled
  bool prepared = false;       // between Prepare and Unprepare
  bool queued = false;         // the input's, from Queue until its BufferDoneEvent is posted
  bool done = false;           // handed back
};

// Posted to the window for every buffer the input has finished with.
class BufferDoneEvent : public QEvent {
 public:
  explicit BufferDoneEvent(SoundBuffer& buffer) : QEvent(Type()), buffer_(buffer) {}

  // Registered once per process.
  static QEvent::Type Type();
  SoundBuffer& Buffer() const { return buffer_; }

 private:
  SoundBuffer& buffer_;
};

class SoundInput : public QObject {
 public:
  enum class Result {
    Ok,
    UnsupportedFormat,  // the input cannot record this format
    NoServer,           // no sound server answered in time
    StreamRefused,      // the server answered, but would not record for us
    AlreadyOpen,
    NotOpen,
    InvalidBuffer,      // no bytes, or none to fill
    NotPrepared,
    StillQueued,        // the input holds the buffer, or (at close) buffers
  };

  using QObject::QObject;

  // Whether Open would take this format, without opening: Ok,
  // UnsupportedFormat, or why the input cannot be had at all.
  virtual Result Query(const SoundFormat& format) = 0;
  // BufferDoneEvents go to `window` until Close.
  virtual Result Open(const SoundFormat& format, QObject* window) = 0;
  virtual Result Prepare(SoundBuffer& buffer) = 0;
  // The buffer joins the end of the queue and is the input's until its
  // BufferDoneEvent.
  virtual Result Queue(SoundBuffer& buffer) = 0;
  // Recording runs into the queued buffers, the head first.
  virtual Result Start() = 0;
  virtual Result Unprepare(SoundBuffer& buffer) = 0;
  // Stops recording and hands every queued buffer back at once, each with
  // what it holds, in queue order. Start resumes.
  virtual Result Reset() = 0;
  // Refused with StillQueued while buffers are queued.
  virtual Result Close() = 0;

  // Recorded audio that never reached a buffer since Open, in bytes.
  virtual std::uint64_t DroppedBytes() const = 0;

  // Tells, for each buffer as it fills, in order, whether it will change
  // nothing the window shows. An input that hands its buffers back paced may
  // hand such a buffer back out of its slot, with others, and so wake the
  // thread only for buffers that move something. None set: every buffer counts.
  using ChangesNothing = std::function<bool(const SoundBuffer& buffer)>;
  void SetChangesNothing(ChangesNothing test) { changesNothing_ = std::move(test); }
  // The window has to draw again from the next buffer (its face was painted
  // over): whatever filled buffers the input still holds go back now.
  virtual void HandBackHeld() {}

 protected:
  bool ChangesNothingShown(const SoundBuffer& buffer) const {
    return changesNothing_ && changesNothing_(buffer);
  }

 private:
  ChangesNothing changesNothing_;
};

// The input the meter records from: the one given here, else the sound
// server's default source, made on first use as a child of the application
// object. The caller keeps ownership of a given input; nullptr goes back to
// the sound server.
void SetSoundInput(SoundInput* input);
SoundInput& CurrentSoundInput();

}  // namespace veltrom::platform
