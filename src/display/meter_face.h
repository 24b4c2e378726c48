// SPDX-License-Identifier: GPL-3.0-or-later
// The meter face: black ground, nine ticks, numerals 1 to 7 and the bezel.
// Drawn on paint only; per buffer only the needles and the lamp change.
#pragma once

#include "platform/windows/canvas.h"

namespace veltrom::display {

// The outer width and height of the main window, read at each drawing: the
// bezel follows the width, the ground covers the whole outer size.
struct WindowSize {
  int W = 436;
  int H = 360;
};

// Ground, ticks, numerals and bezel. Each drawing here sets the pen, brush
// and font it needs, so the face comes out the same whatever was drawn
// before it.
void DrawFace(platform::Canvas& canvas, WindowSize size);

// The nine ticks, white, two pixels wide.
void DrawTicks(platform::Canvas& canvas);

// One tick at a scale angle in degrees.
void DrawTick(platform::Canvas& canvas, double angle);

// Numerals, white on the ground's black, and the bezel's four bands, outlined
// in black two pixels wide.
void DrawLegend(platform::Canvas& canvas, int W);

}  // namespace veltrom::display
