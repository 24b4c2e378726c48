// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/dial.h"

#include <cmath>
#include <numbers>

#include "measure/scale_law.h"

namespace veltrom::display {

// Converts a scale angle to a pixel; the cosine is subtracted because y grows downwards, so 45 at
// radius 190 about (218, 275) gives (218, 85).
DialPoint PointOnDial(DialPoint centre, int radius, double scaleAngle) {
  const double t = measure::DialAngle(scaleAngle) * std::numbers::pi / 180.0;
  return {centre.x + static_cast<int>(std::nearbyint(radius * std::sin(t))),
          centre.y - static_cast<int>(std::nearbyint(radius * std::cos(t)))};
}

}  // namespace veltrom::display
