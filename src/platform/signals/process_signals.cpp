// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/signals/process_signals.h"

#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace veltrom::platform {

ProcessSignals::ProcessSignals(std::initializer_list<int> taken) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : taken) {
    struct sigaction inherited {};
    // With no new action given this only queries; a signal found ignored stays out of the set, so
    // it is neither blocked nor read here.
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  // Blocked before the descriptor exists, so none can slip through between.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0 ||
      (descriptor_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
    throw std::runtime_error(std::string("cannot take over the process signals: ") +
                             std::strerror(errno));
  }
}

ProcessSignals::~ProcessSignals() {
  // The notifier goes first, so that it never watches a closed descriptor, whose number may be
  // reused.
  notifier_.reset();
  ::close(descriptor_);
}

void ProcessSignals::Deliver(std::function<void(int signal)> handler) {
  handler_ = std::move(handler);
  // A signal blocked since construction is still pending, so it makes the descriptor readable and
  // reaches the handler once the loop runs.
  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
}

void ProcessSignals::ReadPending() {
  signalfd_siginfo info;
  // One activation may stand for several signals; the descriptor is non-blocking, so the read
  // after the last one fails and ends the loop.
  while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (handler_) handler_(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace veltrom::platform
