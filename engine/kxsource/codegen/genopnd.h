// Questions about operands that the back end's operations ask before they
// choose their instructions (kxbackend.h's operand model).
#pragma once

#include <initializer_list>

#include "kxbackend.h"

namespace genop {

inline int32 W16(Opnd o) { return o & 0xFFFF; }
inline bool Special(Opnd o) { return W16(o) == kOpLabel || W16(o) == kOpImm || W16(o) == kOpPtrInd; }
inline int32 Mode(Opnd o) { return o & 0x78; }
inline int32 Reg(Opnd o) { return o & 7; }
inline bool IsImm(Opnd o) { return W16(o) == kOpImm; }
inline bool IsPtrInd(Opnd o) { return W16(o) == kOpPtrInd; }
inline bool IsRegDir(Opnd o) { return !Special(o) && Mode(o) == kModeReg && (W16(o) & 0x0780) == 0; }
inline bool IsReg(Opnd o, int32 r) { return IsRegDir(o) && Reg(o) == r; }
inline bool IsMem(Opnd o) {
  if (Special(o) || (o & 0x80)) return false;
  const int32 m = Mode(o);
  return m == kModeInd || m == kModeIndOff || m == kModeIndexed || m == kModeBaseIndex || m == kModeAbs;
}
// The registers a memory operand computes its address from, as a bit set.
inline uInt32 AddressRegs(Opnd o) {
  if (!IsMem(o)) return 0;
  switch (Mode(o)) {
    case kModeInd:
    case kModeIndOff: return 1u << Reg(o);
    case kModeIndexed: return 1u << Reg(o);
    case kModeBaseIndex: return 1u << Reg(o) | 1u << ((W16(o) >> 8) & 7);
    default: return 0;
  }
}
inline bool BasedOn(Opnd o, int32 r) { return (AddressRegs(o) >> r) & 1; }
// Memory addressed from ESP, which every push moves.
inline bool OnStack(Opnd o) { return BasedOn(o, kESP); }
// The registers an operand reads: its own register or its address's.
inline uInt32 UsedRegs(Opnd o) { return IsRegDir(o) ? 1u << Reg(o) : AddressRegs(o); }
// The same ESP-based operand after ESP went down by `bytes`.
inline void PastBytes(Opnd &o, int32 &disp, int32 bytes) {
  if (!OnStack(o) || bytes == 0) return;
  if (Mode(o) == kModeInd) {
    o = (o & ~0x78) | kModeIndOff;
    disp = 0;
  }
  disp += bytes;
}
// ... after `pushes` more 4-byte pushes.
inline void PastPushes(Opnd &o, int32 &disp, int32 pushes) { PastBytes(o, disp, 4 * pushes); }
// The first of the candidates that is not in `busy`, or -1.
inline int32 FreeOf(uInt32 busy, std::initializer_list<int32> candidates) {
  for (int32 r : candidates)
    if (!((busy >> r) & 1)) return r;
  return -1;
}

// The number codes with the marked variants (16 + n) folded onto n.
inline int32 NumCode(int32 type) {
  if (type == 33) return 33;
  if (type >= 17 && type <= 30) return type - 16;
  return type;
}
inline bool IsSignedInt(int32 type) {
  const int32 t = NumCode(type);
  return t >= 1 && t <= 4;
}
inline bool IsIntType(int32 type) {
  const int32 t = NumCode(type);
  return (t >= 1 && t <= 8) || t == 112;
}
inline bool IsFloatType(int32 type) {
  const int32 t = NumCode(type);
  return t >= 9 && t <= 11;
}
inline bool IsComplexType(int32 type) {
  const int32 t = NumCode(type);
  return t >= 12 && t <= 14;
}
inline bool IsNumeric(int32 type) {
  const int32 t = NumCode(type);
  return t >= 1 && t <= 14;
}

}  // namespace genop
