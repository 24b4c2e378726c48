// SPDX-License-Identifier: GPL-3.0-or-later
// libpulse's events on the GUI thread, with no thread of their own and no
// hand-over of every fragment: libpulse's glib main loop runs them on a main
// context of their own, and that context is run from inside the GUI thread's
// event loop (Qt's dispatcher on Linux is glib's). Because the context is
// their own, opening can also wait on it alone, handling the sound server's
// events and nothing else while the window is still being made.
#pragma once

#include <chrono>
#include <functional>

struct pa_glib_mainloop;
struct pa_mainloop_api;
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace veltrom::platform {

class SoundServerLoop {
 public:
  SoundServerLoop();
  ~SoundServerLoop();
  SoundServerLoop(const SoundServerLoop&) = delete;
  SoundServerLoop& operator=(const SoundServerLoop&) = delete;

  // For pa_context_new. Everything made on it must be freed before the loop.
  pa_mainloop_api* Api() const;

  // Handles the sound server's events, and only those, until `settled`
  // answers true (true) or `timeout` has passed (false). Not from inside a
  // libpulse callback.
  bool WaitUntil(const std::function<bool()>& settled, std::chrono::milliseconds timeout);

  // Whether the GUI thread's event loop runs glib's default context, which
  // this loop needs (it does unless Qt was told otherwise, e.g. QT_NO_GLIB).
  static bool RunsInsideTheEventLoop();

 private:
  GMainContext* context_;
  pa_glib_mainloop* mainloop_;
  GSource* bridge_;  // runs context_ from the default context's iterations
};

}  // namespace veltrom::platform
