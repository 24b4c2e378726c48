// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the program's 32 x 32 icon, drawn in code, as a PNG for installing.
//   render-icon OUTPUT.png
#include <QImage>

#include <cstdio>

#include "display/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render-icon OUTPUT.png\n");
    return 2;
  }
  if (!veltrom::display::MeterIconImage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "render-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
