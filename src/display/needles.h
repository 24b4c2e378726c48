// The moving parts: two needles and the overload lamp, drawn straight onto
// the canvas for every buffer, without repainting the face.
#pragma once

#include "display/dial.h"
#include "platform/canvas.h"

namespace veltrom::display {

// The needles' end points as last drawn. A face paint puts both at the dial
// centre, so that the next erase runs below the needle clip and changes nothing.
struct NeedleTips {
  DialPoint TipA;  // A (or M) needle
  DialPoint TipB;  // B (or S) needle

  void Rest() { TipA = TipB = DialCentre; }
};

// Erases the needles where they were, restores the ticks they crossed and
// draws them at the new scale angles, all inside the needle clip (0, 0)-(360,
// 214), whose lower edge hides them behind the bezel. Red and green in A/B,
// white and yellow under the matrix; the A needle lies on top. Leaves the pen
// in the A colour, width 4, and the brush black.
void DrawNeedles(platform::Canvas& canvas, NeedleTips& tips, double angleA, double angleB,
                 bool MSMode);

// The lamp in the box (W - 60, 50)-(W - 40, 70), outlined with the pen's
// current width. Leaves the brush in the lamp colour and the pen black.
void DrawOverloadLamp(platform::Canvas& canvas, int W, bool on);

}  // namespace veltrom::display
