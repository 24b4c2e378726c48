// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's event loop, woken every 12.5 ms (a buffer's time) by a precise
// single-shot timer, each deadline set again from the one before, as the
// meter window paces its needles: what the floor benchmarks run their work on.
#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>


namespace veltrom::bench {

// Runs the loop until `each` has run `count` times, a buffer's time apart.
inline void RunEveryBuffer(int count, const std::function<void()>& each) {
  using Clock = std::chrono::steady_clock;
  constexpr auto Step = std::chrono::microseconds{12'500};
  int left = count;
  Clock::time_point next = Clock::now() + Step;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  const auto arm = [&] {
    timer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()),
                         std::chrono::milliseconds(0)));
  };
  QObject::connect(&timer, &QTimer::timeout, [&] {
    each();
    if (--left == 0) {
      QCoreApplication::quit();
      return;
    }
    next += Step;
    arm();
  });
  arm();
  QCoreApplication::exec();
}

}  // namespace veltrom::bench
