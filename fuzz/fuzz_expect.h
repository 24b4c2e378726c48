// SPDX-License-Identifier: GPL-3.0-or-later
// A broken invariant in a fuzz target is reported as a crash: the reason goes
// to stderr and abort() makes libFuzzer save the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace veltrom::fuzz {

inline void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace veltrom::fuzz
