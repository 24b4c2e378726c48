// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a capture buffer. The detector screens frames four at a time
// and walks only the groups that may lift a follower; whatever the samples,
// it must give what the rules applied plainly, frame by frame, give. Whole
// buffers measured together (side by side in vector lanes) must each give
// what they give alone.
//
// Input: the first byte picks the matrix (bits 0-1: A/B, -6 dB, -3 dB, and 3
// for A/B again; bits 2-3: how far off alignment the buffer lies); the rest is the
// buffer. A rest shorter than a buffer must be refused, and is then also
// metered repeated to a whole buffer, so a few bytes make a steady signal.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz_expect.h"
#include "measure/level_detector.h"
#include "reference_detector.h"

namespace {

using veltrom::fuzz::Expect;
using namespace veltrom::measure;

void ExpectPlainRules(std::span<const std::uint8_t> buffer, Matrix matrix);
bool RefusesShortBuffer(std::span<const std::uint8_t> buffer, Matrix matrix);
void ExpectManyAsOne(std::span<const std::uint8_t> bytes, Matrix matrix);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr Matrix Matrices[] = {Matrix::AB, Matrix::MinusSixDb, Matrix::MinusThreeDb, Matrix::AB};
  const Matrix matrix = Matrices[data[0] & 3];
  const std::size_t misalignment = (data[0] >> 2) & 3;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);

  if (rest.size() >= MeasuredBytes) {
    ExpectPlainRules(rest, matrix);
    ExpectManyAsOne(rest, matrix);
    return 0;
  }
  Expect(RefusesShortBuffer(rest, matrix), "a buffer short of 597 frames is refused");

  std::vector<std::uint8_t> storage(misalignment + BytesPerBuffer, 0);
  const std::span<std::uint8_t> repeated(storage.data() + misalignment, BytesPerBuffer);
  for (std::size_t i = 0; !rest.empty() && i < repeated.size(); ++i)
    repeated[i] = rest[i % rest.size()];
  ExpectPlainRules(repeated, matrix);
  return 0;
}

namespace {

void ExpectPlainRules(std::span<const std::uint8_t> buffer, Matrix matrix) {
  Expect(MeasureBuffer(buffer, matrix) == testing::ReferenceDetector(buffer, matrix),
         "the detector gives the followers of the plain frame-by-frame rules");
}

// The whole buffers in `bytes`, measured together (side by side in vector
// lanes where the matrix allows), each as it measures alone.
void ExpectManyAsOne(std::span<const std::uint8_t> bytes, Matrix matrix) {
  const std::size_t count = bytes.size() / BytesPerBuffer;
  if (count == 0) return;
  const auto whole = bytes.first(count * BytesPerBuffer);
  std::vector<Followers> together(count);
  MeasureBuffers(whole, matrix, together);
  for (std::size_t i = 0; i < count; ++i)
    Expect(together[i] == MeasureBuffer(whole.subspan(i * BytesPerBuffer, BytesPerBuffer), matrix),
           "buffers measured together give what each gives alone");
}

bool RefusesShortBuffer(std::span<const std::uint8_t> buffer, Matrix matrix) {
  try {
    MeasureBuffer(buffer, matrix);
  } catch (const std::invalid_argument&) {
    return true;
  }
  return false;
}

}  // namespace
