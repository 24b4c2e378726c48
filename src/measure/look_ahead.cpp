#include "measure/look_ahead.h"

namespace veltrom::measure {
namespace {

// The lamp as its commands leave it: lit from an overload until its hold
// has run out.
bool LampLit(const MeterState& state) { return state.overloadHold > 0; }

}  // namespace

bool LookAhead::ChangesNothing(std::span<const std::uint8_t> buffer) {
  if (foreseen_.empty()) state_ = meter_.State();
  const Followers followers = meter_.Measure(buffer);
  foreseen_.push_back({buffer.data(), meter_.CurrentMatrix(), followers});
  const MeterState before = state_;
  const LampCommand lamp = meter_.Advance(followers, state_);
  // Off comes with every quiet buffer once the hold is over, and On with
  // every overloaded one: only a command that turns the lamp shows.
  const bool lampTurns = lamp != LampCommand::None && (lamp == LampCommand::On) != LampLit(before);
  return !lampTurns && state_.needleA == before.needleA && state_.needleB == before.needleB;
}

Followers LookAhead::Measure(std::span<const std::uint8_t> buffer) {
  if (foreseen_.empty() || foreseen_.front().bytes != buffer.data()) {
    // Not a buffer asked about (one handed back part-recorded by a reset):
    // what was foreseen no longer lines up, and the next answer starts
    // again from the meter.
    foreseen_.clear();
    return meter_.Measure(buffer);
  }
  const Foreseen next = foreseen_.front();
  foreseen_.pop_front();
  return next.matrix == meter_.CurrentMatrix() ? next.followers : meter_.Measure(buffer);
}

}  // namespace veltrom::measure
