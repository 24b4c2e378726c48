// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound/sound_server_loop.h"

#include <glib.h>
#include <pulse/glib-mainloop.h>

#include <QAbstractEventDispatcher>

#include <new>
#include <vector>

namespace veltrom::platform {
namespace {

// A source in the default context that stands for a whole other context:
// the other context's descriptors are polled with the default context's, and
// its ready sources are dispatched in the default context's iterations.
struct Bridge {
  GSource source;  // first: glib hands the bridge around as this
  GMainContext* child;
  gint childWakeUp;  // the child's own wake-up descriptor, which is left out
  gint priority;
  bool checked;
  std::vector<GPollFD> queried;  // the child's descriptors, as it last asked for them
  std::vector<GPollFD> polled;   // the same, as registered with the default context
};

Bridge& BridgeOf(GSource* source) { return *reinterpret_cast<Bridge*>(source); }

bool SameDescriptors(const std::vector<GPollFD>& a, const std::vector<GPollFD>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].fd != b[i].fd) return false;
  return true;
}

// The descriptors a context polls, as g_main_context_query gives them.
std::vector<GPollFD> Query(GMainContext* context, gint priority, gint* timeout,
                           std::vector<GPollFD> into) {
  gint wanted;
  while ((wanted = g_main_context_query(context, priority, timeout, into.data(),
                                        static_cast<gint>(into.size()))) >
         static_cast<gint>(into.size())) {
    into.resize(static_cast<std::size_t>(wanted));
  }
  into.resize(static_cast<std::size_t>(wanted));
  return into;
}

gboolean BridgePrepare(GSource* source, gint* timeout) {
  Bridge& bridge = BridgeOf(source);
  bridge.checked = false;
  const gboolean ready = g_main_context_prepare(bridge.child, &bridge.priority);
  bridge.queried = Query(bridge.child, bridge.priority, timeout, std::move(bridge.queried));
  // glib signals a context's wake-up descriptor whenever one of its sources
  // is dispatched; nothing else signals the child, whose every iteration is
  // prepared here anyway, so polling it would only cost a loop a buffer.
  std::erase_if(bridge.queried, [&](const GPollFD& fd) { return fd.fd == bridge.childWakeUp; });
  // Registering a descriptor signals the default context's wake-up in turn:
  // they are registered anew only when the set changes, and their events are
  // updated in place, where the poll reads them.
  if (!SameDescriptors(bridge.queried, bridge.polled)) {
    for (GPollFD& fd : bridge.polled) g_source_remove_poll(source, &fd);
    bridge.polled = bridge.queried;
    for (GPollFD& fd : bridge.polled) g_source_add_poll(source, &fd);
  } else {
    for (std::size_t i = 0; i < bridge.polled.size(); ++i) {
      bridge.polled[i].events = bridge.queried[i].events;
      bridge.polled[i].revents = 0;
    }
  }
  return ready;
}

gboolean BridgeCheck(GSource* source) {
  Bridge& bridge = BridgeOf(source);
  bridge.checked = true;
  return g_main_context_check(bridge.child, bridge.priority, bridge.polled.data(),
                              static_cast<gint>(bridge.polled.size()));
}

gboolean BridgeDispatch(GSource* source, GSourceFunc, gpointer) {
  Bridge& bridge = BridgeOf(source);
  // A bridge whose child was ready at once is not checked by glib.
  if (!bridge.checked) BridgeCheck(source);
  g_main_context_dispatch(bridge.child);
  return G_SOURCE_CONTINUE;
}

void BridgeFinalize(GSource* source) {
  Bridge& bridge = BridgeOf(source);
  bridge.queried.~vector();
  bridge.polled.~vector();
}

GSourceFuncs BridgeFunctions{BridgePrepare, BridgeCheck, BridgeDispatch, BridgeFinalize,
                             nullptr, nullptr};

}  // namespace

SoundServerLoop::SoundServerLoop()
    : context_(g_main_context_new()), mainloop_(nullptr), bridge_(nullptr) {
  // This thread runs the context for good: the bridge prepares it from the
  // default context's iterations, which glib allows only to its owner.
  g_main_context_acquire(context_);
  // A fresh context polls only its wake-up descriptor.
  gint priority;
  gint timeout;
  g_main_context_prepare(context_, &priority);
  const std::vector<GPollFD> own = Query(context_, priority, &timeout, {});
  g_main_context_check(context_, priority, nullptr, 0);

  mainloop_ = pa_glib_mainloop_new(context_);
  bridge_ = g_source_new(&BridgeFunctions, sizeof(Bridge));
  Bridge& bridge = BridgeOf(bridge_);
  bridge.child = context_;
  bridge.childWakeUp = own.size() == 1 ? own.front().fd : -1;
  bridge.priority = G_PRIORITY_DEFAULT;
  bridge.checked = false;
  new (&bridge.queried) std::vector<GPollFD>();
  new (&bridge.polled) std::vector<GPollFD>();
  // A source that cannot recurse has its descriptors taken off and put back
  // around every dispatch, each time signalling the context's wake-up: a
  // second loop for every buffer. Nothing here runs a loop of its own.
  g_source_set_can_recurse(bridge_, TRUE);
  g_source_attach(bridge_, nullptr);
}

SoundServerLoop::~SoundServerLoop() {
  g_source_destroy(bridge_);
  g_source_unref(bridge_);
  pa_glib_mainloop_free(mainloop_);
  g_main_context_release(context_);
  g_main_context_unref(context_);
}

pa_mainloop_api* SoundServerLoop::Api() const { return pa_glib_mainloop_get_api(mainloop_); }

bool SoundServerLoop::WaitUntil(const std::function<bool()>& settled,
                                std::chrono::milliseconds timeout) {
  bool expired = false;
  GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      deadline,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(deadline, context_);
  while (!settled() && !expired) g_main_context_iteration(context_, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  return settled();
}

bool SoundServerLoop::RunsInsideTheEventLoop() {
  const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace veltrom::platform
