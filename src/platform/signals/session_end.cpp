// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/signals/session_end.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <utility>

namespace veltrom::platform {
namespace {

// Qt ends the program with exit() when it loses the display (X11's
// connection broken), from deep in its event handling: no event, no close,
// only the handlers exit() runs on its way out.
const SessionEndSteps* watched = nullptr;

void KeepWhatIsLeftAtExit() {
  if (watched != nullptr && !watched->Closed()) watched->KeepWhatIsLeft();
}

}  // namespace

SessionEnd::SessionEnd() : signals_{SIGTERM, SIGINT, SIGHUP} {}

SessionEnd::~SessionEnd() { watched = nullptr; }

void SessionEnd::Watch(SessionEndSteps steps) {
  steps_ = std::move(steps);
  signals_.Deliver([this](int) { steps_.Close(); });
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest,
                   [this](QSessionManager& manager) { CommitData(manager); });
  QObject::connect(qGuiApp, &QGuiApplication::saveStateRequest, [](QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
  });
  static const bool registered = std::atexit(KeepWhatIsLeftAtExit) == 0;
  if (registered) watched = &steps_;
}

// The session manager ends the session once every client has answered, and
// may end the process any time after: the close must be over by the answer.
// The loop below carries it through (the drain's buffers come as events),
// for as long as a close takes and no longer.
void SessionEnd::CommitData(QSessionManager& manager) {
  manager.setRestartHint(QSessionManager::RestartNever);
  if (steps_.Closed()) return;
  steps_.Close();
  const QDeadlineTimer deadline(LongestCloseMs);
  QEventLoop loop;
  QTimer::singleShot(LongestCloseMs, &loop, [] {});  // wakes the wait below at the deadline
  while (!steps_.Closed() && !deadline.hasExpired()) {
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace veltrom::platform
