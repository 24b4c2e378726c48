// Which recorded buffers will change nothing the meter shows: the needles
// stay where they stand and the lamp as it is. A live meter's sound input
// may hand such buffers back out of their slots, together with others, so
// that the thread wakes only for buffers that move something; on silence or
// a steady tone it then wakes once a server block instead of once a buffer.
//
// The meter takes its buffers some time after they were recorded, so the
// look-ahead runs its own copy of the meter's state over the buffers in
// between, with the meter's settings. A setting changed meanwhile can make
// it wrong for a buffer or two; such a buffer is then only shown a little
// early or late, never drawn wrong, and the copy is set right again as soon
// as the meter has caught up. What each buffer measured is kept for when the
// meter comes to take it, so that no buffer is measured twice.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "measure/meter.h"

namespace veltrom::measure {

class LookAhead {
 public:
  explicit LookAhead(const Meter& meter) : meter_(meter) {}

  // Asked once for each buffer as it is recorded, in order.
  bool ChangesNothing(std::span<const std::uint8_t> buffer);
  // A buffer's followers when the meter comes to take it, in recording
  // order, before the next buffer is asked about: as found when it was
  // recorded, unless the matrix has changed since.
  Followers Measure(std::span<const std::uint8_t> buffer);

 private:
  struct Foreseen {
    const std::uint8_t* bytes;
    Matrix matrix;
    Followers followers;
  };

  const Meter& meter_;
  MeterState state_;               // as the meter will stand after the last buffer asked about
  std::deque<Foreseen> foreseen_;  // asked about and not yet taken, oldest first
};

}  // namespace veltrom::measure
