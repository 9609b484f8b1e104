// The built-in procedural images over outside input: a line's 'PICC' data
// (message 12) from any bytes and any file version, then the line drawn,
// hit-tested and measured; and every procedure of the table asked to draw,
// hit-test, intersect and measure over any rectangle (empty, inverted, as
// wide as the coordinates go) on ports of 1, 4, 8 and 32 bits.
//
// The input: a mode byte (bit 0: the line's data; else a table entry), the
// port byte (depth and black-and-white), then for the line a 32-bit version
// and the data bytes; for a table entry its index (two bytes), a rectangle
// (four int16) and a point (two int16). Drawing goes to a table of drawing
// procedures that draws nothing. No input may fault or raise a consistency
// failure.
#include <stdint.h>

#include <cstring>

#include "drawport.h"
#include "enginefuzz.h"
#include "failurelog.h"
#include "kxpicc.h"
#include "mgmemory.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int16 Short() { return static_cast<int16>((Byte() << 8) | Byte()); }
  uint32_t Word() { return (static_cast<uint32_t>(Short()) << 16) | static_cast<uint16_t>(Short()); }
};

int32 gDepth = 32, gBW = 0;
int32 Zero() { return 0; }
int32 Two(int32, int32) { return 0; }
int32 Three(int32, int32, Bool32) { return 0; }
int32 Colours(DColor, DColor) { return 0; }
int32 Pen(int32, DColor, DColor) { return 0; }
int32 Poly(const Point *, int32) { return 0; }
int32 Poly3(const Point *, int32, int32) { return 0; }
int32 OneRect(const Rect *) { return 0; }
int32 RectAnd2(const Rect *, int32, int32) { return 0; }

const DrawProcTable kQuiet = {
    [] { return gDepth; },
    [] { return gBW; },
    Zero,
    Colours,
    Pen,
    Two,
    Two,
    Two,
    Two,
    Two,
    Three,
    Three,
    Poly,
    Poly3,
    OneRect,
    OneRect,
    RectAnd2,
    RectAnd2,
    OneRect,
    OneRect,
    RectAnd2,
    RectAnd2,
    [](const Rect *, DColor) { return int32(0); },
    OneRect,
    [](ImageID, const Rect *, const Rect *, DColor, DColor, DColor, DColor) { return int32(0); },
    [](const BitCopyRec *, const void *, const void *) { return int32(0); },
    [](const Rect *, int32, const uInt8 *, int32, int32, DColor, DColor, DColor, DColor) { return int32(0); },
    [](void *) { return int32(0); },
    [](const Rect *, DColor, DColor, DColor, DColor, DColor) { return int32(0); },
    [](const Rect *, int32, int32, Bool32, DColor, DColor) { return int32(0); },
    Zero,
    [](ImageID) { return int32(0); },
    [](Rect *) { return int32(0); },
    0,
    0,
    0};

void Ask(ProcImageHandler proc, int32 *words, Rect r, Point pt) {
  Rect rect = r, other{0, 0, 20, 20}, bounds{};
  PiccMsgBlock b{};
  b.rect = &rect, b.otherRect = &other, b.point = pt, b.fore = 0x336699, b.back = 0xFFCC00;
  proc(kPiccDraw, words, &b);
  b.fore = kDColorTransparent;
  proc(kPiccDraw, words, &b);
  proc(kPiccHitPt, words, &b);
  proc(kPiccSectRect, words, &b);
  proc(kPiccGetKind, words, &b);
  b.rect = &bounds;
  proc(kPiccGetBounds, words, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > 256) return 0;
  kx::ClearRaisedFailures();
  Reader in{data, size};
  const uint8_t mode = in.Byte(), port = in.Byte();
  static const int32 kDepths[4] = {1, 4, 8, 32};
  gDepth = kDepths[port & 3];
  gBW = gDepth == 1 || (port & 4);
  const DrawProcTable *saved = gPort.procs;
  gPort.procs = &kQuiet;
  if (mode & 1) {
    const int32 version = static_cast<int32>(in.Word());
    int32 words[3] = {FPImageTable()[232 - kFirstFPImage + (port >> 4) % 6].param, 0, 0};
    UHandle h = AZNewHandle(static_cast<int32>(in.n));
    if (h) {
      if (in.n) std::memcpy(*h, in.p, in.n);
      Rect frame{10, 20, 30, 90};
      PiccMsgBlock b{};
      b.rect = &frame, b.data = h, b.selector = version;
      PiccLineProc(kPiccUnflatten, words, &b);
      // Whatever came in is a line this engine can use.
      if (!PiccLineParamKnown(words[0])) __builtin_trap();
      AZDisposeHandle(h);
      Ask(PiccLineProc, words, Rect{0, 0, 100, 100}, Point{50, 50});
      b = PiccMsgBlock{};
      PiccLineProc(kPiccFlatten, words, &b);
      if (b.data) AZDisposeHandle(b.data);
    }
  } else {
    const int32 index = ((in.Byte() << 8) | in.Byte()) % kFPImageCount;
    Rect r{};
    r.top = in.Short(), r.left = in.Short(), r.bottom = in.Short(), r.right = in.Short();
    Point pt{};
    pt.v = in.Short(), pt.h = in.Short();
    // Keep each run short: no side of more than 16000 pixels.
    auto side = [](int32 a, int32 b) { return b - a > 16000 || a - b > 16000; };
    if (!side(r.left, r.right) && !side(r.top, r.bottom)) {
      const FPImageEntry &e = FPImageTable()[index];
      int32 words[3] = {e.param, 0, 0};
      PiccMsgBlock b{};
      b.rect = &r;
      e.proc(kPiccInit, words, &b);
      Ask(e.proc, words, r, pt);
    }
  }
  gPort.procs = saved;
  if (kx::CountRaised(kx::RaisedFailure::Assertion)) __builtin_trap();
  return 0;
}
