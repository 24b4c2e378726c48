// A single-shot timer on the GUI thread's glib context, set to a point in
// time. The release of every captured buffer waits on one: glib runs it
// straight from its own iteration, without the timer registry, timer event
// and signal that a QTimer costs at every wake-up.
#pragma once

#include <chrono>
#include <functional>

typedef struct _GSource GSource;

namespace veltrom::platform {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineTimer(std::function<void()> timeout);
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Fires once, at `deadline` or as soon after it as the loop gets to it
  // (at once for a deadline past), replacing any earlier deadline.
  void Start(Clock::time_point deadline);
  void Stop();
  bool IsActive() const { return active_; }

 private:
  struct Functions;  // glib's view of it

  std::function<void()> timeout_;
  GSource* source_;
  Clock::time_point deadline_;
  bool active_ = false;
};

}  // namespace veltrom::platform
