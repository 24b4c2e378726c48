// SPDX-License-Identifier: GPL-3.0-or-later
// Stay-on-top as the program sees it, and finding its own windows; what a
// window manager makes of it is checked under X11 (topmost_x11_test.cpp).
#include "platform/windows/topmost.h"

#include "platform/windows/form.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace veltrom::platform {
namespace {

TEST(StayOnTopTest, SetBeforeTheWindowExistsGoesWithItsCreation) {
  Form form;
  SetStayOnTop(form, true);
  EXPECT_TRUE(StaysOnTop(form));
  form.Show();
  ASSERT_NE(form.windowHandle(), nullptr);
  EXPECT_TRUE(form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(StayOnTopTest, ChangesAShownWindowInPlace) {
  Form form;
  form.Show();
  const WId id = form.winId();
  const QWindow* handle = form.windowHandle();
  for (const bool on : {true, false, true}) {
    SetStayOnTop(form, on);
    EXPECT_EQ(StaysOnTop(form), on);
    EXPECT_EQ(form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowHandle(), handle) << "not re-created";
    EXPECT_EQ(form.winId(), id);
  }
  // The widget's own flags agree, so re-creating the window keeps the state.
  form.hide();
  form.setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  form.Show();
  EXPECT_TRUE(form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
}  // namespace veltrom::platform
