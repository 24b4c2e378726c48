// SPDX-License-Identifier: GPL-3.0-or-later
// Rectangles of an image put straight into a widget's X11 window with one
// request each, past Qt's backing store: for drawing that changes a few
// kilobytes of a window many times a second. Qt's path for an update copies
// the rectangle into a server-side pixmap and then from there into the
// window, two requests and two wake-ups of the X server per update.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace veltrom::platform {

class X11ImagePut {
 public:
  // Null unless `window` is a top-level window on an X11 display that takes
  // the image's pixels as they are (24-bit colour in 32-bit pixels, the
  // host's byte order, one device pixel a pixel).
  static std::unique_ptr<X11ImagePut> For(QWidget& window, const QImage& image);
  ~X11ImagePut();
  X11ImagePut(const X11ImagePut&) = delete;
  X11ImagePut& operator=(const X11ImagePut&) = delete;

  // Puts `rect` of `image` at the same place in the window. False, and
  // nothing sent, when that would paint over a child widget, or the window
  // has gone from the display: the caller shows it the usual way then.
  bool Put(const QImage& image, const QRect& rect);

 private:
  struct Destination;
  X11ImagePut(QWidget& window, std::unique_ptr<Destination> destination);

  QWidget& window_;
  std::unique_ptr<Destination> destination_;
};

}  // namespace veltrom::platform
