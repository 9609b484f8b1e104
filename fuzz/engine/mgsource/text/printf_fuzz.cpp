// Format strings from outside through the formatter. The first byte chooses
// the arguments: every slot null, or every slot the address of a zero-filled
// block (an empty string of every form, a zero number of every type, a
// rectangle of zeros, a handle whose master pointer is null); the second
// byte chooses the output size of the bounded run; the rest is the format.
// Measuring and formatting must agree for every good format, and nothing
// may be written beyond the output size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failurelog.h"
#include "mgmemory.h"
#include "printfcore.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

alignas(16) uInt8 gZeros[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == 0;
  }();
  Check(started);
  if (size < 2) return 0;
  uInt32 slots[40];
  const uInt32 slot = (data[0] & 1) ? static_cast<uInt32>(reinterpret_cast<uintptr_t>(gZeros)) : 0;
  for (uInt32 &s : slots) s = slot;
  const int32 bounded = data[1];
  // A copy of exactly the format, so that reading past its end is caught.
  std::vector<uInt8> format(data + 2, data + size);
  const int32 length = static_cast<int32>(format.size());

  // The unbounded run is capped at 64 KiB, which wide fields still overflow.
  constexpr int32 kCap = 1 << 16;
  kx::ClearRaisedFailures();
  const int32 measured = kx::SPrintSlots(nullptr, kCap, format.data(), length, slots, 40);
  Check(measured >= 0 && measured <= kCap);
  const bool badFormat = kx::CountRaised(kx::RaisedFailure::Assertion) > 0;
  std::vector<char> out(static_cast<size_t>(measured) + 16, '\x5A');
  const int32 written = kx::SPrintSlots(out.data(), measured, format.data(), length, slots, 40);
  // A bad format may end the measuring pass at a point the formatting pass,
  // stopping at the measured size, never reaches; the entry points catch
  // that with their own check.
  Check(written == measured || (badFormat && written < measured));
  for (size_t i = static_cast<size_t>(measured); i < out.size(); ++i) Check(out[i] == '\x5A');

  std::vector<char> small(static_cast<size_t>(bounded) + 16, '\x5A');
  const int32 n = kx::SPrintSlots(small.data(), bounded, format.data(), length, slots, 40);
  Check(n >= 0 && n <= bounded);
  for (size_t i = static_cast<size_t>(bounded); i < small.size(); ++i) Check(small[i] == '\x5A');
  Check(kx::SPrintSlots(nullptr, bounded, format.data(), length, slots, 40) == n);
  kx::ClearRaisedFailures();
  return 0;
}
