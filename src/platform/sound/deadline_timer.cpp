#include "platform/sound/deadline_timer.h"

#include <glib.h>

#include <utility>

namespace veltrom::platform {
namespace {

using Clock = DeadlineTimer::Clock;

// glib hands the source around as its GSource, which comes first.
struct TimerSource {
  GSource source;
  DeadlineTimer* timer;
};

// The loop's wait is in whole milliseconds: rounded up, so that the timer
// never wakes the thread before its deadline only to wait again.
gint MillisecondsUntil(Clock::time_point deadline) {
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<gint>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// The deadline is asked for at every iteration rather than given to glib as
// a ready time: setting one signals the context's wake-up descriptor, an
// extra pass of the loop for every buffer.
struct DeadlineTimer::Functions {
  static gboolean Prepare(GSource* source, gint* timeout) {
    const DeadlineTimer& timer = *reinterpret_cast<TimerSource*>(source)->timer;
    if (!timer.active_) return FALSE;
    *timeout = MillisecondsUntil(timer.deadline_);
    return *timeout == 0;
  }

  static gboolean Check(GSource* source) {
    const DeadlineTimer& timer = *reinterpret_cast<TimerSource*>(source)->timer;
    return timer.active_ && Clock::now() >= timer.deadline_;
  }

  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    DeadlineTimer& timer = *reinterpret_cast<TimerSource*>(source)->timer;
    timer.active_ = false;  // single-shot; the callback may start it again
    // A copy runs: the callback may destroy the timer, and its own closure.
    const std::function<void()> timeout = timer.timeout_;
    timeout();
    return G_SOURCE_CONTINUE;
  }

  static constexpr GSourceFuncs Table{Prepare, Check, Dispatch, nullptr, nullptr, nullptr};
};

DeadlineTimer::DeadlineTimer(std::function<void()> timeout) : timeout_(std::move(timeout)) {
  static GSourceFuncs functions = Functions::Table;  // glib wants it writable and lasting
  source_ = g_source_new(&functions, sizeof(TimerSource));
  reinterpret_cast<TimerSource*>(source_)->timer = this;
  g_source_attach(source_, nullptr);  // the default context, which Qt's dispatcher runs
}

DeadlineTimer::~DeadlineTimer() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void DeadlineTimer::Start(Clock::time_point deadline) {
  deadline_ = deadline;
  active_ = true;
}

void DeadlineTimer::Stop() { active_ = false; }

}  // namespace veltrom::platform
