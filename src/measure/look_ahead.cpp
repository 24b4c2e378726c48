#include "measure/look_ahead.h"

namespace veltrom::measure {
namespace {

// The lamp as its commands leave it: lit from an overload until its hold
// has run out.
bool LampLit(const MeterState& state) { return state.overloadHold > 0; }

}  // namespace

bool LookAhead::ChangesNothing(std::span<const std::uint8_t> buffer) {
  if (ahead_ == 0) state_ = meter_.State();
  ++ahead_;
  const MeterState before = state_;
  const LampCommand lamp = meter_.Advance(meter_.Measure(buffer), state_);
  // Off comes with every quiet buffer once the hold is over, and On with
  // every overloaded one: only a command that turns the lamp shows.
  const bool lampTurns = lamp != LampCommand::None && (lamp == LampCommand::On) != LampLit(before);
  return !lampTurns && state_.needleA == before.needleA && state_.needleB == before.needleB;
}

void LookAhead::Taken() {
  if (ahead_ > 0) --ahead_;
}

}  // namespace veltrom::measure
