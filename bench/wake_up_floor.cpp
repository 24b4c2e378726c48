// SPDX-License-Identifier: GPL-3.0-or-later
// What 80 wake-ups a second cost this machine before any work is done: the
// floor under the live meter's own CPU, which hands a buffer to the window
// every 12.5 ms. Each way of waking runs on its own for SECONDS (default 20)
// and reports its CPU (user + system, % of one core) and context switches a
// second:
//   timerfd      a bare loop reading a periodic timerfd (the kernel's share)
//   glib         glib's main loop with one source woken at each deadline
//   qt-deadline  Qt's event loop (glib's dispatcher) with the meter's
//                DeadlineTimer, set again from each firing, as the input does
//   qt-timer     Qt's event loop with a precise single-shot QTimer, set again
//                from each firing, as the input did before DeadlineTimer
//
//   build/release/bench/wake_up_floor [SECONDS]
// A figure to read beside bench/compare-meters, not a test.
#include <glib.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "every_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Step = std::chrono::microseconds{12'500};

struct Usage {
  double cpuSeconds;
  long switches;
};

Usage Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

void Report(const char* name, const std::function<void(int wakeUps)>& run, int seconds) {
  const int wakeUps = seconds * 80;
  const Usage before = Now();
  const Clock::time_point start = Clock::now();
  run(wakeUps);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = Now();
  std::printf("%-12s %6.2f %% of a core  %6.1f switches/s  (%d wake-ups in %.1f s)\n", name,
              100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
              (after.switches - before.switches) / wall, wakeUps, wall);
  std::fflush(stdout);
}

void WithTimerfd(int wakeUps) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const itimerspec every{{0, 12'500'000}, {0, 12'500'000}};
  timerfd_settime(timer, 0, &every, nullptr);
  for (int i = 0; i < wakeUps; ++i) {
    std::uint64_t expirations;
    if (read(timer, &expirations, sizeof expirations) < 0) break;
  }
  close(timer);
}

struct GlibRun {
  int left;
  gint64 next;
  GMainLoop* loop;
};

void WithGlib(int wakeUps) {
  GMainContext* context = g_main_context_new();
  GlibRun run{wakeUps, g_get_monotonic_time() + 12'500, g_main_loop_new(context, FALSE)};
  static GSourceFuncs functions{
      nullptr, nullptr,
      [](GSource* source, GSourceFunc, gpointer data) -> gboolean {
        auto& run = *static_cast<GlibRun*>(data);
        if (--run.left == 0) g_main_loop_quit(run.loop);
        run.next += 12'500;
        g_source_set_ready_time(source, run.next);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  GSource* source = g_source_new(&functions, sizeof(GSource));
  g_source_set_callback(source, nullptr, &run, nullptr);
  g_source_set_ready_time(source, run.next);
  g_source_attach(source, context);
  g_main_loop_run(run.loop);
  g_source_destroy(source);
  g_source_unref(source);
  g_main_loop_unref(run.loop);
  g_main_context_unref(context);
}

void WithDeadlineTimer(int wakeUps) { veltrom::bench::RunEveryBuffer(wakeUps, [] {}); }

void WithQTimer(int wakeUps) {
  int left = wakeUps;
  Clock::time_point next = Clock::now() + Step;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  const auto startFor = [&] {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    timer.start(static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  };
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (--left == 0) {
      QCoreApplication::quit();
      return;
    }
    next += Step;
    startFor();
  });
  startFor();
  QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 20;
  QCoreApplication application(argc, argv);
  std::printf("80 wake-ups a second, %d s each; load average before: ", seconds);
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    double one = 0;
    if (std::fscanf(load, "%lf", &one) == 1) std::printf("%.2f", one);
    std::fclose(load);
  }
  std::printf("\n");
  Report("timerfd", WithTimerfd, seconds);
  Report("glib", WithGlib, seconds);
  Report("qt-deadline", WithDeadlineTimer, seconds);
  Report("qt-timer", WithQTimer, seconds);
}
