// SPDX-License-Identifier: GPL-3.0-or-later
// The signals that end a process politely (a log-off, `kill`, Ctrl+C, a
// closed terminal), taken off their default of ending it on the spot and
// handed to the event loop like any other event.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace veltrom::platform {

// Holds the `taken` signals back from their default action for the whole process and
// reads them through a descriptor (signalfd), so a handler runs on the GUI
// thread, between events, where it may do anything a close does. A signal
// the process was started with ignored stays ignored: whoever started it so
// (nohup, a shell's background job for Ctrl+C) asked for it to go on.
//
// Construct before any thread starts (before the application object: Qt and
// the sound server's library start threads of their own), since a thread
// inherits the blocked set from the one that starts it, and a signal
// delivered to a thread that does not block it still ends the process.
class ProcessSignals {
 public:
  explicit ProcessSignals(std::initializer_list<int> taken);
  ~ProcessSignals();
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  // From the event loop on, each signal that arrives runs `handler` with its
  // number, once per signal sent (the kernel merges a signal sent again
  // before the first was read). Needs the application object.
  void Deliver(std::function<void(int signal)> handler);

 private:
  void ReadPending();

  int descriptor_ = -1;
  std::function<void(int signal)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace veltrom::platform
