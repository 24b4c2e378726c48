// Qt's event loop, woken every 12.5 ms (a buffer's time) by the live meter's
// DeadlineTimer, each deadline set again from the one before, as the sound
// input sets them: what the floor benchmarks run their work on.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

#include "platform/sound/deadline_timer.h"

namespace veltrom::bench {

// Runs the loop until `each` has run `count` times, a buffer's time apart.
inline void RunEveryBuffer(int count, const std::function<void()>& each) {
  using Clock = std::chrono::steady_clock;
  constexpr auto Step = std::chrono::microseconds{12'500};
  int left = count;
  Clock::time_point next = Clock::now() + Step;
  platform::DeadlineTimer* self = nullptr;
  platform::DeadlineTimer timer([&] {
    each();
    if (--left == 0) {
      QCoreApplication::quit();
      return;
    }
    next += Step;
    self->Start(next);
  });
  self = &timer;
  timer.Start(next);
  QCoreApplication::exec();
}

}  // namespace veltrom::bench
