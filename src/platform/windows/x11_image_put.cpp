// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/x11_image_put.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace veltrom::platform {

struct X11ImagePut::Destination {
  xcb_connection_t* xcb;
  xcb_window_t window;
  xcb_gcontext_t gc;
  std::vector<std::uint8_t> rows;  // a rectangle's rows, packed for the request
};

namespace {

// 24-bit colour in 32-bit pixels in the host's byte order, as QImage's
// RGB32 holds them, on a window of that depth.
bool TakesImageAsItIs(xcb_connection_t* xcb, xcb_window_t window, const QImage& image) {
  if (image.format() != QImage::Format_RGB32 || image.devicePixelRatio() != 1.0) return false;
  const xcb_setup_t* setup = xcb_get_setup(xcb);
  if (setup->image_byte_order !=
      (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
    return false;
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr);
  if (geometry == nullptr) return false;
  const std::uint8_t depth = geometry->depth;
  std::free(geometry);
  if (depth != 24) return false;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem != 0;
       xcb_format_next(&format)) {
    if (format.data->depth == 24) return format.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

std::unique_ptr<X11ImagePut> X11ImagePut::For(QWidget& window, const QImage& image) {
  // The offscreen platform answers to X11 too when it was built with GLX,
  // with no connection of its own.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr ||
      x11->connection() == nullptr || !window.isWindow() || window.devicePixelRatio() != 1.0)
    return nullptr;
  xcb_connection_t* xcb = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (!TakesImageAsItIs(xcb, id, image)) return nullptr;
  const xcb_gcontext_t gc = xcb_generate_id(xcb);
  xcb_create_gc(xcb, gc, id, 0, nullptr);
  return std::unique_ptr<X11ImagePut>(
      new X11ImagePut(window, std::make_unique<Destination>(Destination{xcb, id, gc, {}})));
}

X11ImagePut::X11ImagePut(QWidget& window, std::unique_ptr<Destination> destination)
    : window_(window), destination_(std::move(destination)) {}

X11ImagePut::~X11ImagePut() {
  // The graphics context lives on the server until freed or the connection
  // closes, which it does with the application.
  if (qGuiApp != nullptr) xcb_free_gc(destination_->xcb, destination_->gc);
}

bool X11ImagePut::Put(const QImage& image, const QRect& rect) {
  const QRect part = rect & image.rect();
  if (part.isEmpty()) return true;
  if (static_cast<xcb_window_t>(window_.internalWinId()) != destination_->window ||
      window_.devicePixelRatio() != 1.0)
    return false;
  for (const QObject* child : window_.children()) {
    const auto* widget = qobject_cast<const QWidget*>(child);
    if (widget != nullptr && !widget->isWindow() && widget->isVisible() &&
        widget->geometry().intersects(part))
      return false;
  }
  // Rows packed one after the other, as the request carries them; a
  // rectangle too large for one request goes the usual way.
  const auto rowBytes = static_cast<std::size_t>(part.width()) * 4;
  constexpr std::size_t RequestHeader = 24;
  const std::size_t requestBytes = RequestHeader + rowBytes * static_cast<std::size_t>(part.height());
  if (requestBytes > std::size_t{xcb_get_maximum_request_length(destination_->xcb)} * 4) return false;
  std::vector<std::uint8_t>& rows = destination_->rows;
  rows.resize(rowBytes * static_cast<std::size_t>(part.height()));
  for (int y = 0; y < part.height(); ++y) {
    std::memcpy(rows.data() + rowBytes * static_cast<std::size_t>(y),
                image.constScanLine(part.y() + y) + part.x() * 4, rowBytes);
  }
  xcb_put_image(destination_->xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, destination_->window, destination_->gc,
                static_cast<std::uint16_t>(part.width()), static_cast<std::uint16_t>(part.height()),
                static_cast<std::int16_t>(part.x()), static_cast<std::int16_t>(part.y()), 0, 24,
                static_cast<std::uint32_t>(rows.size()), rows.data());
  xcb_flush(destination_->xcb);
  return true;
}

}  // namespace veltrom::platform
