// Filled buffers that the input holds until their audio is due on screen,
// and which of them go back when.
//
// A buffer that changes nothing shown needs no slot of its own: it goes as
// soon as a buffer behind it has filled, and the thread sets no wake-up for
// it. So on silence or a steady tone the thread wakes once a server block,
// not once a buffer. Until the next one fills, the newest stays held, and
// the input has one to hand back at once when the window has to draw its
// moving parts again; it is at most a block late, which nothing on screen
// shows.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "platform/sound/sound_input.h"

namespace veltrom::platform {

class HeldBuffers {
 public:
  using Clock = std::chrono::steady_clock;

  // `soon`: a buffer due this soon may go already, sparing a wake-up of its own.
  explicit HeldBuffers(Clock::duration soon) : soon_(soon) {}

  void Hold(SoundBuffer& buffer, Clock::time_point due, bool changesNothing);
  // The next buffer to go at `now`, in filling order; null while none may.
  SoundBuffer* NextToGo(Clock::time_point now);
  // The oldest held buffer, whether it may go or not; null when none is held.
  SoundBuffer* TakeOldest();
  // When the thread has to wake for the next buffer: none while the oldest
  // changes nothing.
  std::optional<Clock::time_point> WakeAt() const;
  bool IsEmpty() const { return held_.empty(); }
  void Clear() { held_.clear(); }

 private:
  struct Held {
    SoundBuffer* buffer;
    Clock::time_point due;
    bool changesNothing;
  };

  Clock::duration soon_;
  std::deque<Held> held_;
};

}  // namespace veltrom::platform
