// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the widget tests: an application object, on Qt's offscreen
// platform unless told otherwise, also when run by hand or listed at build
// time with no display around.
#include <gtest/gtest.h>

#include "platform/windows/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  veltrom::platform::Application application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
