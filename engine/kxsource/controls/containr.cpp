// The container control: the file name of a control made for an OLE
// control class.
#include "kxcontainr.h"

#include <cstring>

#include "mgerrors.h"

// Builds a length-prefixed file name from the class name, cut at the first bracket, brace or
// comma: "Gauge (v2)" gives "Gauge.ctl". Any failure leaves out with length zero, provided out is
// not null.
MgErr OLEControlFileName(ConstPStr className, PStr out) {
  if (!out) return mgArgErr;
  out[0] = 0;
  if (!className) return mgArgErr;
  int32 n = 0;
  auto cut = [](uInt8 c) { return c == '(' || c == '{' || c == ','; };
  while (n < className[0] && !cut(className[1 + n])) ++n;
  while (n > 0 && className[n] == ' ') --n;
  // One byte holds the length, so four places stay free for the suffix.
  constexpr int32 kMaxStem = 255 - 4;
  if (n > kMaxStem) n = kMaxStem;
  bool onlyDots = true;
  for (int32 i = 0; i < n; ++i) {
    uInt8 c = className[1 + i];
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c)) c = '_';
    if (c != '.') onlyDots = false;
    out[1 + i] = c;
  }
  if (n == 0 || onlyDots) return mgArgErr;
  std::memcpy(out + 1 + n, ".ctl", 4);
  out[0] = static_cast<uInt8>(n + 4);
  return mgNoErr;
}
