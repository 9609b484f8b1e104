// Points in the int32 form that events and stored records carry.
#pragma once

#include "mgtypes.h"

namespace kx {
/* A point in its int32 form (v in the low half, h in the high half). */
inline int32 PointToInt32(Point p) {
  return (int32)(((uint32)(uint16)p.h << 16) | (uint16)p.v);
}
inline Point Int32ToPoint(int32 v) {
  return Point{(int16)(uint16)((uint32)v & 0xFFFFu), (int16)(uint16)((uint32)v >> 16)};
}
inline Point MakePoint(int32 h, int32 v) { return Point{(int16)v, (int16)h}; }
}  // namespace kx
