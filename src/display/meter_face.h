// The meter face: black ground, nine ticks, numerals 1 to 7 and the bezel.
// Drawn on paint only; per buffer only the needles and the lamp change.
#pragma once

#include "platform/canvas.h"

namespace veltrom::display {

// The outer width and height of the main window, read at each drawing: the
// bezel follows the width, the ground covers the whole outer size.
struct WindowSize {
  int W = 436;
  int H = 360;
};

// Ground, ticks, numerals and bezel. Leaves the pen black, width 2, the brush
// black and the font Arial 16 point white.
void DrawFace(platform::Canvas& canvas, WindowSize size);

// The nine ticks. Leaves the pen white, width 2, and the brush black.
void DrawTicks(platform::Canvas& canvas);

// One tick at a scale angle in degrees.
void DrawTick(platform::Canvas& canvas, double angle);

// Numerals and bezel. The numerals' opaque background takes the brush as it
// was left; the bezel outline keeps the pen's width. Leaves the pen black, the
// brush black and the font Arial 16 point white.
void DrawLegend(platform::Canvas& canvas, int W);

}  // namespace veltrom::display
