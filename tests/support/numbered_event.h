// SPDX-License-Identifier: GPL-3.0-or-later
// An event that carries only a number, posted to show the order in which
// posted events are handled.
#pragma once

#include <QCoreApplication>
#include <QEvent>

namespace veltrom::platform::testing {

class NumberedEvent : public QEvent {
 public:
  explicit NumberedEvent(int number) : QEvent(Type()), number_(number) {}

  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  int Number() const { return number_; }

 private:
  int number_;
};

inline void PostNumbered(QObject* target, int number) {
  QCoreApplication::postEvent(target, new NumberedEvent(number));
}

inline int NumberOf(const QEvent& event) { return static_cast<const NumberedEvent&>(event).Number(); }

}  // namespace veltrom::platform::testing
