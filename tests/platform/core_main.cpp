// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the tests that need Qt's event loop but no window: the sound
// input and the capture post their buffers as events.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
