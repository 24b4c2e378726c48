// SPDX-License-Identifier: GPL-3.0-or-later
// The moving parts: two needles and the overload lamp, drawn straight onto
// the canvas for every buffer that moves them, without repainting the face.
#pragma once

#include "display/dial.h"
#include "platform/windows/canvas.h"

namespace veltrom::display {

// The needles' end points as last drawn. A face paint puts both at the dial
// centre: a needle of no length, with nothing on screen to erase.
struct NeedleTips {
  DialPoint tipA;  // A (or M) needle
  DialPoint tipB;  // B (or S) needle

  void Rest() { tipA = tipB = DialCentre; }
};

// Erases the needles where they were, by putting back the face there, and
// draws them at the new scale angles, all inside the needle clip (0, 0)-(360,
// 214), whose lower edge hides them behind the bezel. Red and green in A/B,
// white and yellow under the matrix; the A needle lies on top.
void DrawNeedles(platform::Canvas& canvas, NeedleTips& tips, double angleA, double angleB,
                 bool midSide);

// The lamp in the box (W - 60, 50)-(W - 40, 70), lit or dark, outlined in
// black as wide as a needle.
void DrawOverloadLamp(platform::Canvas& canvas, int W, bool on);

}  // namespace veltrom::display
