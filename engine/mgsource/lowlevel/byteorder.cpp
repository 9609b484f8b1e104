// Byte-order reversals in place. Fields in loaded files sit at any alignment,
// so every access goes through memcpy (plain moves on this processor).

#include <cstring>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgdebug.h"

namespace {

template <class U>
inline void ReverseInPlace(void *p) {
  U u;
  std::memcpy(&u, p, sizeof u);
  u = kx::detail::ByteSwap(u);
  std::memcpy(p, &u, sizeof u);
}

}  // namespace

extern "C" {

void SwapBW(void *p) {
  if (!p) return (void)DBAssert(__FILE__, __LINE__, "SwapBW of a null address");
  ReverseInPlace<uint16>(p);
}

void RevBL(void *p) {
  if (!p) return (void)DBAssert(__FILE__, __LINE__, "RevBL of a null address");
  ReverseInPlace<uint32>(p);
}

// Each 32-bit half reversed and the halves exchanged: the whole 8 bytes end
// up reversed.
void RevBQ(void *p) {
  if (!p) return (void)DBAssert(__FILE__, __LINE__, "RevBQ of a null address");
  ReverseInPlace<uint64>(p);
}

void SwapWL(void *p) {
  if (!p) return (void)DBAssert(__FILE__, __LINE__, "SwapWL of a null address");
  uint32 u;
  std::memcpy(&u, p, sizeof u);
  u = (u << 16) | (u >> 16);
  std::memcpy(p, &u, sizeof u);
}

}  // extern "C"
