// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/meter.h"

#include <algorithm>

namespace veltrom::measure {

// The qualified name is needed: unqualified, it would find this member, which takes no argument.
void Meter::BuildScaleTable() { measure::BuildScaleTable(scaleTable_); }

void Meter::SetMatrix(Matrix matrix) { matrix_ = matrix; }

void Meter::SetSideBoost(bool on) { sideBoost_ = on; }

void Meter::SetCalDivisor(std::int32_t calDivisor) { calDivisor_ = std::max(calDivisor, 1); }

void Meter::SetMode(MeterMode mode, bool Msix) {
  SetMatrix(MatrixFor(mode.midSide, Msix));
  SetSideBoost(mode.sideBoost);
}

// Moves the meter's own state, whereas Advance works on whatever state it is handed and so lets
// LookAhead run a copy.
LampCommand Meter::Take(Followers followers) {
  followers_ = followers;
  return Advance(followers, state_);
}

LampCommand Meter::Advance(Followers followers, MeterState& state) const {
  const LampCommand lamp = UpdateOverload(followers, state);
  // The boost setting is kept under A/B but has no effect there.
  MoveNeedles(followers, calDivisor_, MidSide() && sideBoost_, scaleTable_, state);
  return lamp;
}

}  // namespace veltrom::measure
