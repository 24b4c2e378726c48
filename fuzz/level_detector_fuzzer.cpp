// Any bytes as a capture buffer. The detector screens frames four at a time
// and walks only the groups that may lift a follower; whatever the samples,
// it must give what the rules applied plainly, frame by frame, give.
//
// Input: the first byte picks the mode (bit 0: M/S matrix, bit 1: the -6 dB
// matrix, bits 2-3: how far off alignment the buffer lies); the rest is the
// buffer. A rest shorter than a buffer must be refused, and is then also
// metered repeated to a whole buffer, so a few bytes make a steady signal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz_expect.h"
#include "measure/level_detector.h"

namespace {

using veltrom::fuzz::Expect;
using namespace veltrom::measure;

void ExpectPlainRules(std::span<const std::uint8_t> buffer, bool MSMode, bool Msix);
bool RefusesShortBuffer(std::span<const std::uint8_t> buffer, bool MSMode, bool Msix);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool MSMode = (data[0] & 1) != 0;
  const bool Msix = (data[0] & 2) != 0;
  const std::size_t misalignment = (data[0] >> 2) & 3;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);

  if (rest.size() >= MeasuredBytes) {
    ExpectPlainRules(rest, MSMode, Msix);
    return 0;
  }
  Expect(RefusesShortBuffer(rest, MSMode, Msix), "a buffer short of 597 frames is refused");

  std::vector<std::uint8_t> storage(misalignment + BytesPerBuffer, 0);
  const std::span<std::uint8_t> repeated(storage.data() + misalignment, BytesPerBuffer);
  for (std::size_t i = 0; !rest.empty() && i < repeated.size(); ++i)
    repeated[i] = rest[i % rest.size()];
  ExpectPlainRules(repeated, MSMode, Msix);
  return 0;
}

namespace {

Followers PlainRules(std::span<const std::uint8_t> bytes, bool MSMode, bool Msix) {
  long followerA = 0;
  long followerB = 0;
  for (int k = 0; k < MeasuredFrames; ++k) {
    const long a = static_cast<std::int16_t>(bytes[4 * k] | (bytes[4 * k + 1] << 8));
    const long b = static_cast<std::int16_t>(bytes[4 * k + 2] | (bytes[4 * k + 3] << 8));
    long m = std::labs(a);
    long s = std::labs(b);
    if (MSMode && Msix) {
      m = std::labs(a + b) / 2;
      s = std::labs(a - b) / 2;
    } else if (MSMode) {
      m = (std::labs(a + b) / 141) * 100;
      s = (std::labs(a - b) * 100) / 141;
    }
    if (m > followerA) followerA += (m - followerA) / 20;
    if (s > followerB) followerB += (s - followerB) / 20;
  }
  return {static_cast<int>(followerA), static_cast<int>(followerB)};
}

void ExpectPlainRules(std::span<const std::uint8_t> buffer, bool MSMode, bool Msix) {
  const Followers measured = MeasureBuffer(buffer, MSMode, Msix);
  Expect(measured == PlainRules(buffer, MSMode, Msix),
         "the detector gives the followers of the plain frame-by-frame rules");
  // The choice of matrix must not matter while none is applied.
  if (!MSMode)
    Expect(MeasureBuffer(buffer, false, !Msix) == measured, "Msix matters only under the matrix");
}

bool RefusesShortBuffer(std::span<const std::uint8_t> buffer, bool MSMode, bool Msix) {
  try {
    MeasureBuffer(buffer, MSMode, Msix);
  } catch (const std::invalid_argument&) {
    return true;
  }
  return false;
}

}  // namespace
