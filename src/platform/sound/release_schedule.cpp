#include "platform/sound/release_schedule.h"

#include <algorithm>

namespace veltrom::platform {

ReleaseSchedule::Clock::time_point ReleaseSchedule::Due(Clock::time_point came,
                                                        Clock::time_point now, bool behind) {
  if (!last_ || behind || now - came >= LongestWait) {
    Restart(now);
    return now;
  }
  const Clock::time_point slot = *last_ + Period - creep_;
  if (came >= slot) {
    // Later than the schedule: it moves to the data, and gathers its margin anew.
    Restart(came);
    return came;
  }
  smallestMargin_ = std::min(smallestMargin_, slot - came);
  last_ = slot;
  if (slot - windowStart_ >= Window) {
    // Buffers a window: the creep moves the schedule earlier by at most the
    // margin every buffer of the last window had, less a safety margin.
    const auto buffers = std::max<Clock::rep>((slot - windowStart_) / Period, 1);
    const Clock::duration room = std::max(smallestMargin_ - Margin, Clock::duration{0});
    creep_ = std::min(MostCreep, room / buffers);
    windowStart_ = slot;
    smallestMargin_ = Clock::duration::max();
  }
  return slot;
}

void ReleaseSchedule::Forget() { last_.reset(); }

void ReleaseSchedule::Restart(Clock::time_point at) {
  last_ = at;
  creep_ = Clock::duration{0};
  windowStart_ = at;
  smallestMargin_ = Clock::duration::max();
}

}  // namespace veltrom::platform
