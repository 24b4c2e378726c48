// When each filled buffer goes to the window: one a buffer's time after the
// one before it, so that the needles move evenly however the sound server
// bunches its data.
//
// Servers send audio in blocks, and not always evenly: PipeWire's blocks
// follow its graph's quantum, so that one comes 5 to 40 ms later than the
// next. The schedule keeps a steady 12.5 ms step, late enough for the latest
// block of the last quarter second, and moves later at once when data comes
// after its slot. It creeps earlier again, never by more than the last
// quarter second's smallest margin allows, so that latency stays as low as
// the server's timing lets it be and a server clock running a little fast
// never builds a lag.
//
// Some PipeWire runs also drift in a sawtooth: blocks come about 1 % fast for
// several seconds, then one comes 15 to 25 ms late. The schedule follows that
// drift, so some buffers there land a few milliseconds off a straight line.
// Holding a straight line would need a cushion of the sawtooth's size, judged
// over many seconds, and every late hiccup on PulseAudio would then hold the
// needles back for seconds. Replaying recorded arrivals through such
// schedules gave no better balance. Nor did keeping the line through a lone
// late block (its buffers late, the next ones on the old line): measured on
// both servers, as many buffers or more landed off the line.
#pragma once

#include <chrono>
#include <optional>

namespace veltrom::platform {

class ReleaseSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // The step between buffers: 600 frames at 48 kHz.
  static constexpr Clock::duration Period = std::chrono::microseconds{12'500};
  // A buffer that has waited this long since its data came goes at once: a
  // block of eight buffers.
  static constexpr Clock::duration LongestWait = std::chrono::milliseconds{100};
  // Kept between the latest data and its slot when creeping earlier.
  static constexpr Clock::duration Margin = std::chrono::milliseconds{1};
  // The most the step shortens by, a buffer.
  static constexpr Clock::duration MostCreep = std::chrono::microseconds{500};
  // How long the smallest margin is gathered before the creep follows it.
  static constexpr Clock::duration Window = std::chrono::milliseconds{250};
  // A buffer due this soon may go at once: the first buffer of a block
  // whose slot is only a margin after the block came then goes with it,
  // sparing the thread a wake-up of its own. (PulseAudio's blocks come
  // within some 5 ms of their 100 ms step, so this catches about a quarter
  // of them.)
  static constexpr Clock::duration Soon = Margin + std::chrono::microseconds{500};

  // When the buffer whose last data came at `came` goes, asked at `now`
  // (never before `came`). `behind`: a backlog is pouring in, after a stall;
  // its buffers go at once, and the schedule starts again after them.
  Clock::time_point Due(Clock::time_point came, Clock::time_point now, bool behind);
  // The next buffer goes when its data comes: after a reset or a lost server.
  void Forget();

 private:
  void Restart(Clock::time_point at);

  std::optional<Clock::time_point> last_;  // the last buffer's slot
  Clock::duration creep_{0};               // the step's shortening, this window
  Clock::time_point windowStart_;
  Clock::duration smallestMargin_{Clock::duration::max()};
};

}  // namespace veltrom::platform
