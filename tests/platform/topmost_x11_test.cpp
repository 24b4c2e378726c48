// SPDX-License-Identifier: GPL-3.0-or-later
// Stay-on-top on a real X server with a window manager (run by
// scripts/private-desktop): the window manager shows the state, and the
// window stays the same window, mapped and in place.
#include "x11_support.h"
#include "event_loop_support.h"
#include "platform/windows/topmost.h"

#include "platform/windows/form.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>

void PrintTo(const QPoint& point, std::ostream* os) { *os << "(" << point.x() << ", " << point.y() << ")"; }

namespace veltrom::platform {
namespace {

using testing::Hex;
using testing::Tool;
using testing::WaitFor;

bool Above(WId id) {
  return Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), Hex(id), QStringLiteral("_NET_WM_STATE")})
      .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

// What the X server says of the window: whether it is mapped and viewable,
// and where it is on the screen.
struct Placement {
  bool viewable = false;
  QPoint position;
};

Placement PlacementOf(WId id) {
  const QString info = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Hex(id)});
  const auto number = [&info](const QString& label) {
    const QRegularExpressionMatch match =
        QRegularExpression(label + QStringLiteral(":\\s*(-?\\d+)")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  };
  return {info.contains(QStringLiteral("Map State: IsViewable")),
          QPoint(number(QStringLiteral("Absolute upper-left X")),
                 number(QStringLiteral("Absolute upper-left Y")))};
}

TEST(TopmostX11Test, StayOnTopIsSetAndClearedInPlace) {
  Form form;
  form.setWindowTitle(QStringLiteral("Topmost"));
  form.move(200, 150);
  form.Show();
  ASSERT_TRUE(WaitFor([&] {
    return !form.windowHandle()->frameMargins().isNull() && form.pos().x() == 200 &&
           PlacementOf(form.winId()).viewable;
  }));
  const WId id = form.winId();
  const QPoint position = PlacementOf(id).position;
  ASSERT_FALSE(Above(id));
  const testing::EventCount visibility(form, {QEvent::Hide, QEvent::Show});

  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "set" : "cleared");
    SetStayOnTop(form, on);
    EXPECT_TRUE(WaitFor([&] { return Above(id) == on; }));
    EXPECT_EQ(StaysOnTop(form), on);
    EXPECT_EQ(form.winId(), id) << "the same window";
    const Placement placement = PlacementOf(id);
    EXPECT_TRUE(placement.viewable);
    EXPECT_EQ(placement.position, position);
    EXPECT_EQ(visibility.count, 0);
  }
}

}  // namespace
}  // namespace veltrom::platform
