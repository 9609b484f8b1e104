// The debugging window's text: numbered messages broken into display lines
// and kept in 24 line slots that the rows show, oldest at the top.
#include "dbgwindow.h"

#include <cstdarg>
#include <cstring>

#include "debugtools.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"

namespace kx {
namespace {

constexpr int32 kSlots = 24;
// A message fills at most this many display lines; the rest is dropped.
constexpr int32 kMaxPieces = 8;
constexpr int32 kPrefixLength = 6;  // "%04ld: "
constexpr int32 kMessageRoom = 511;
constexpr int32 kWindowWidth = 500;
constexpr int16 kScreenOffset = 40;
constexpr int32 kWindowStyle = 12;
constexpr uInt32 kTextColour = 0x000000;
constexpr uInt32 kBackColour = 0xFFFFFF;
constexpr int32 kDrawEvent = 14;
constexpr int32 kCloseEvent = 15;

struct Slot {
  UHandle bytes;  // DS handle holding one display line
  int16 indent;
};

struct WindowState {
  DebugWindowHost *host = nullptr;
  bool open = false;
  Slot slots[kSlots] = {};
  int32 nextSlot = 0;
  int32 linesShown = 0;
  int16 wrapped = 0;
  int16 lineHeight = 0;
  int16 widths[256] = {};
  int32 counter = 0;
  Rect lineTemplate = {};
};

WindowState &W() {
  static WindowState *state = new WindowState;  // lives until the process ends
  return *state;
}

void FreeSlots() {
  for (Slot &s : W().slots) {
    if (s.bytes) DSDisposeHandle(s.bytes);
    s = Slot{};
  }
}

void Close() {
  WindowState &w = W();
  if (!w.open) return;
  if (w.host) w.host->Destroy();
  w.open = false;
  FreeSlots();
}

bool Open() {
  WindowState &w = W();
  if (!w.host) return false;
  for (Slot &s : w.slots) {
    s.bytes = DSNewHandle(0);
    s.indent = 0;
    if (!s.bytes) {
      FreeSlots();
      return false;
    }
  }
  w.host->FontMetrics(&w.lineHeight, w.widths);
  if (w.lineHeight <= 0) w.lineHeight = 1;
  w.counter = 0;
  w.nextSlot = 0;
  w.linesShown = 0;
  w.wrapped = 0;
  const Rect bounds{kScreenOffset, kScreenOffset,
                    static_cast<int16>(kScreenOffset + kSlots * w.lineHeight),
                    static_cast<int16>(kScreenOffset + kWindowWidth)};
  if (!w.host->Create("Debugging window", bounds, kWindowStyle)) {
    FreeSlots();
    return false;
  }
  w.lineTemplate = Rect{0, w.lineHeight, w.lineHeight,
                        static_cast<int16>(kWindowWidth - 2 * w.lineHeight)};
  w.open = true;
  return true;
}

// The slot that row r shows: once the rows have wrapped, the oldest line is
// at the top.
int32 SlotOfRow(int32 row) {
  const WindowState &w = W();
  return w.wrapped ? (row + w.nextSlot) % kSlots : row;
}

void DrawRow(int32 row) {
  WindowState &w = W();
  const Slot &s = w.slots[SlotOfRow(row)];
  const Rect box{static_cast<int16>(row * w.lineHeight), s.indent,
                 static_cast<int16>((row + 1) * w.lineHeight), w.lineTemplate.right};
  const int32 n = s.bytes ? DSGetHandleSize(s.bytes) : 0;
  w.host->DrawTextBox(box, n > 0 ? *s.bytes : nullptr, n > 0 ? n : 0, kTextColour, kBackColour);
}

void DrawRows(int32 first, int32 last) {
  WindowState &w = W();
  w.host->BeginDrawing();
  for (int32 r = first; r < last; ++r) DrawRow(r);
  w.host->EndDrawing();
}

void StoreLine(const uInt8 *bytes, int32 n, int16 indent) {
  WindowState &w = W();
  Slot &s = w.slots[w.nextSlot];
  // A slot that cannot take the line shows an empty one.
  if (DSSetHandleSize(s.bytes, n) == mgNoErr)
    std::memcpy(*s.bytes, bytes, static_cast<size_t>(n));
  else
    (void)DSSetHandleSize(s.bytes, 0);
  s.indent = indent;
  w.nextSlot = (w.nextSlot + 1) % kSlots;
}

void Show(ConstCStr format, va_list args) {
  WindowState &w = W();
  uInt8 text[kPrefixLength + kMessageRoom + 1];
  int32 n = SPrintfv(reinterpret_cast<CStr>(text + kPrefixLength), kMessageRoom, format,
                     StrLen(format), args);
  if (n < 0 || n > kMessageRoom) n = 0;
  uInt8 prefix[256];
  PPrintf(prefix, "%04ld: ", w.counter);
  std::memcpy(text, prefix + 1, kPrefixLength);  // a counter past 9999 loses the blank
  ++w.counter;
  const int32 total = kPrefixLength + n;

  int32 prefixWidth = 0;
  for (int32 i = 0; i < kPrefixLength; ++i) prefixWidth += w.widths[text[i]];
  const int32 available = w.lineTemplate.right - w.lineTemplate.left - prefixWidth;

  // Breaks fall before the byte that would pass the available width, at
  // any byte; a line always keeps at least one byte.
  int32 ends[kMaxPieces];
  int32 pieces = 0;
  int32 lineStart = kPrefixLength, sum = 0;
  for (int32 i = kPrefixLength; i < total && pieces < kMaxPieces; ++i) {
    const int32 width = w.widths[text[i]];
    if (sum + width > available && i > lineStart) {
      ends[pieces++] = i;
      lineStart = i;
      sum = 0;
    }
    sum += width;
  }
  if (pieces < kMaxPieces) ends[pieces++] = total;

  int32 start = 0;
  for (int32 p = 0; p < pieces; ++p) {
    StoreLine(text + start, ends[p] - start, static_cast<int16>(p == 0 ? 0 : prefixWidth));
    start = ends[p];
  }

  if (w.linesShown + pieces > kSlots) {
    w.wrapped = 1;
    DrawRows(0, kSlots);
  } else {
    DrawRows(w.linesShown, w.linesShown + pieces);
  }
  w.linesShown = w.linesShown > kSlots ? kSlots + 1 : w.linesShown + pieces;
}

}  // namespace

void SetDebugWindowHost(DebugWindowHost *host) {
  DebugMutexHold hold;
  Close();
  W().host = host;
}

void DebugWindowEvent(int32 kind) {
  DebugMutexHold hold;
  WindowState &w = W();
  if (!w.open) return;
  if (kind == kDrawEvent)
    DrawRows(0, w.linesShown < kSlots ? w.linesShown : kSlots);
  else if (kind == kCloseEvent)
    Close();
}

bool DebugWindowIsOpen() {
  DebugMutexHold hold;
  return W().open;
}

std::vector<DebugWindowRow> DebugWindowRows() {
  DebugMutexHold hold;
  const WindowState &w = W();
  std::vector<DebugWindowRow> rows;
  if (!w.open) return rows;
  const int32 shown = w.linesShown < kSlots ? w.linesShown : kSlots;
  for (int32 r = 0; r < shown; ++r) {
    const Slot &s = w.slots[SlotOfRow(r)];
    const int32 n = DSGetHandleSize(s.bytes);
    rows.push_back({std::string(reinterpret_cast<const char *>(*s.bytes), n > 0 ? n : 0), s.indent});
  }
  return rows;
}

}  // namespace kx

extern "C" {

int32 DbgPrintf(ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  DbgPrintfv(format, args);
  va_end(args);
  return 0;
}

int32 DbgPrintfv(ConstCStr format, va_list args) {
  kx::DebugMutexHold hold;
  if (!format) {
    kx::Close();
    return 0;
  }
  if (!kx::W().open && !kx::Open()) return 0;  // the message is dropped; the next one tries again
  kx::Show(format, args);
  return 0;
}

}  // extern "C"
