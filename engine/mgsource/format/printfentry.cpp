// The entry points of the formatter: each delivers SPrintfv's text into one
// of the engine's string forms. Those that need an exact allocation measure
// first and format a second time into exactly the measured room, and check
// that both passes agree.
#include <cstdarg>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "printfcore.h"

namespace {

// "Unbounded" output: the largest count that still leaves room for a
// terminator or a long string's count.
constexpr int32 kUnbounded = 0x7FFFFFF0;

struct Format {
  ConstCStr text;
  int32 length;
};

Format FromCStr(ConstCStr f) { return {f, f ? StrLen(f) : 0}; }
Format FromPStr(ConstPStr f) { return {reinterpret_cast<ConstCStr>(f ? f + 1 : nullptr), f ? f[0] : 0}; }

// One pass of the formatter over a copy of the argument list, so that the
// caller's list can be read again.
int32 Pass(CStr out, int32 size, Format f, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int32 n = SPrintfv(out, size, f.text, f.length, copy);
  va_end(copy);
  return n;
}

int32 Measure(Format f, va_list args) { return Pass(nullptr, kUnbounded, f, args); }

// Formats into exactly the measured room and checks the count.
int32 FormatMeasured(CStr out, int32 measured, Format f, va_list args) {
  const int32 n = Pass(out, measured, f, args);
  DBASSERT(n == measured);
  return n;
}

int32 ToCBuffer(CStr buffer, Format f, va_list args) {
  const int32 n = Pass(buffer, kUnbounded, f, args);
  if (buffer) buffer[n] = 0;
  return n;
}

int32 ToPStr(PStr pstr, Format f, va_list args) {
  const int32 n = Pass(pstr ? reinterpret_cast<CStr>(pstr + 1) : nullptr, 255, f, args);
  if (pstr) pstr[0] = static_cast<uInt8>(n);
  return n;
}

// A temporary block of the measured size (at least one byte).
UPtr TempBlock(int32 n) { return AZNewPtr(n > 0 ? n : 1); }

}  // namespace

namespace kx {

UPtr PrintfToTempBlock(ConstCStr format, va_list args, int32 *measured, int32 *written) {
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  UPtr block = TempBlock(n);
  *measured = n;
  *written = 0;
  if (!block) return nullptr;
  const int32 nn = Pass(reinterpret_cast<CStr>(block), n, f, args);
  if (nn != n) {
    DBPrintf("n = %ld, nn=%ld", n, nn);
    DBASSERT(nn == n);
  }
  *written = nn;
  return block;
}

}  // namespace kx

extern "C" {

int32 SPrintf(CStr buffer, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  const int32 n = ToCBuffer(buffer, FromCStr(format), args);
  va_end(args);
  return n;
}

int32 SPrintfp(CStr buffer, ConstPStr format, ...) {
  va_list args;
  va_start(args, format);
  const int32 n = ToCBuffer(buffer, FromPStr(format), args);
  va_end(args);
  return n;
}

int32 PPrintf(PStr pstr, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  const int32 n = ToPStr(pstr, FromCStr(format), args);
  va_end(args);
  return n;
}

int32 PPrintfp(PStr pstr, ConstPStr format, ...) {
  va_list args;
  va_start(args, format);
  const int32 n = ToPStr(pstr, FromPStr(format), args);
  va_end(args);
  return n;
}

MgErr LStrPrintf(LStrHandle h, ConstCStr format, ...) {
  if (!h) return mgArgErr;
  va_list args;
  va_start(args, format);
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), n + 4);
  if (!err) (*h)->cnt = FormatMeasured(reinterpret_cast<CStr>((*h)->str), n, f, args);
  va_end(args);
  return err;
}

MgErr LStrAppendPrintf(LStrHandle h, ConstCStr format, ...) {
  if (!h || !*h || (*h)->cnt < 0) return mgArgErr;
  va_list args;
  va_start(args, format);
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  // The handle grows by the count; a handle smaller than its own string
  // first gets the room its string claims, so the text never lands outside.
  const UHandle uh = reinterpret_cast<UHandle>(h);
  int32 size = AZGetHandleSize(uh);
  if (size < (*h)->cnt + 4) size = (*h)->cnt + 4;
  MgErr err = n > kUnbounded - size ? mFullErr : AZSetHandleSize(uh, size + n);
  if (!err) {
    const int32 old = (*h)->cnt;
    (*h)->cnt = old + FormatMeasured(reinterpret_cast<CStr>((*h)->str + old), n, f, args);
  }
  va_end(args);
  return err;
}

UHandle HPrintf(UHandle h, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  if (!h) {
    h = AZNewHandle(n + 1);
  } else if (AZSetHandleSize(h, n + 1) != 0) {
    va_end(args);
    return h;  // unchanged
  }
  if (h) (*h)[FormatMeasured(reinterpret_cast<CStr>(*h), n, f, args)] = 0;
  va_end(args);
  return h;
}

int32 FPrintf(FileDesc fd, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  UPtr block = TempBlock(n);
  const int32 nn = block ? Pass(reinterpret_cast<CStr>(block), n, f, args) : 0;
  va_end(args);
  if (!block) return -1;
  int32 written = 0;
  FMWrite(fd, nn, &written, block);
  AZDisposePtr(block);
  return written < nn ? -1 : nn;
}

MgErr FPrintfErr(FileDesc fd, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  const Format f = FromCStr(format);
  const int32 n = Measure(f, args);
  UPtr block = n < 0 ? nullptr : TempBlock(n);
  const int32 nn = block ? Pass(reinterpret_cast<CStr>(block), n, f, args) : 0;
  va_end(args);
  if (n < 0) return fmtMeasureErr;
  if (!block) return mFullErr;
  const MgErr err = FMWrite(fd, nn, nullptr, block);
  AZDisposePtr(block);
  return err;
}

}  // extern "C"
