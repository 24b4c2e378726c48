// Messages posted to a form, handled by its event loop in posting order, in
// nested (modal) loops as well.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace veltrom::platform {

// A window message: a message number and two parameters, as a posted event.
class PostedMessage : public QEvent {
 public:
  PostedMessage(unsigned message, quintptr wParam, quintptr lParam)
      : QEvent(Type()), message_(message), wParam_(wParam), lParam_(lParam) {}

  // The event type of every posted message, registered once per process.
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  unsigned message() const { return message_; }
  quintptr wParam() const { return wParam_; }
  quintptr lParam() const { return lParam_; }

 private:
  unsigned message_;
  quintptr wParam_;
  quintptr lParam_;
};

// Safe from any thread: the event is queued for `target`'s thread.
inline void PostMessage(QObject* target, unsigned message, quintptr wParam, quintptr lParam) {
  QCoreApplication::postEvent(target, new PostedMessage(message, wParam, lParam));
}

}  // namespace veltrom::platform
