// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the tests that need a real X server with a window manager.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/windows/application.h"

// libdbus, which Qt's X11 support uses, keeps a buffer it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "needs an X server with a window manager: run it with scripts/private-desktop\n");
    return 1;
  }
  veltrom::platform::Application application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
