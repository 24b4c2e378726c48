// SPDX-License-Identifier: GPL-3.0-or-later
// Every way the program is told to end from outside its window: the signals
// a log-off, `systemctl --user stop`, `kill`, Ctrl+C or a closed terminal
// send; the session manager's end of session (XSMP); and the display going
// away. Each runs the window's own close, so nothing it keeps is lost.
#pragma once

#include <functional>

#include "platform/signals/process_signals.h"

class QSessionManager;

namespace veltrom::platform {

// What ending the program asks of its main window.
struct SessionEndSteps {
  // Starts the close, as the window's close box does; asked again, it may
  // refuse again (the close is then already under way).
  std::function<void()> Close;
  // Whether the close is over.
  std::function<bool()> Closed;
  // The display is gone and the program ends at once, the close never run:
  // keep what can be kept without it.
  std::function<void()> KeepWhatIsLeft;
};

class SessionEnd {
 public:
  // Takes SIGTERM, SIGINT and SIGHUP over: construct before the application
  // object (ProcessSignals says why).
  SessionEnd();
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // From the event loop on, once the application object exists:
  // - a signal starts the close and the loop carries it through;
  // - the session manager's commit-data request runs the close to its end
  //   before it is answered, never cancels the end of the session and asks
  //   for no interaction (there is nothing to ask the user), and asks not to
  //   be started again at the next login (autostart is the desktop's job);
  // - a program ended for the loss of its display keeps what is left.
  void Watch(SessionEndSteps steps);

 private:
  // Longest a commit-data request waits for the close: the session manager
  // waits for the answer, and the desktop's end must not wait on the meter.
  static constexpr int LongestCloseMs = 800;

  void CommitData(QSessionManager& manager);

  ProcessSignals signals_;
  SessionEndSteps steps_;
};

}  // namespace veltrom::platform
