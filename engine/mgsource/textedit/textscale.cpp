// Scaled copies of text-edit records (for drawing a record zoomed, as the
// picture player and printing do) and the debug listings of a record: its
// head, its style runs and its layout.
#include <algorithm>
#include <cstring>

#include "mgrect.h"
#include "mgstring.h"
#include "teimpl.h"

namespace kx {
namespace {

// x of the span [fromLo, fromLo + fromExtent) mapped into [toLo, toLo +
// toExtent), in 64 bits and kept within 32.
int32 Map(int32 x, int32 fromLo, int32 fromExtent, int32 toLo, int32 toExtent) {
  if (fromExtent == 0) return x;
  const int64 m = static_cast<int64>(toExtent) * (static_cast<int64>(x) - fromLo) / fromExtent + toLo;
  return static_cast<int32>(std::clamp<int64>(m, -0x7FFFFFFF, 0x7FFFFFFF));
}

void MapRect32(Rect32 *r, const Rect *from, const Rect *to) {
  const int32 fw = RectWidth(from), fh = RectHeight(from), tw = RectWidth(to), th = RectHeight(to);
  r->left = Map(r->left, from->left, fw, to->left, tw);
  r->right = Map(r->right, from->left, fw, to->left, tw);
  r->top = Map(r->top, from->top, fh, to->top, th);
  r->bottom = Map(r->bottom, from->top, fh, to->top, th);
}

FontID Rescale(FontID font, const Rect *from, const Rect *to) {
  const FontID scaled = TScaleFont(font, from, to);
  TDisposeFont(font);
  return scaled;
}

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

TRec TScaleText(TRec te, const Rect *from, const Rect *to) {
  if (!te || !*te || !from || !to) {
    DBAssert(__FILE__, __LINE__, "a text record and two frames are given");
    return nullptr;
  }
  TRec copy = TDuplicate(te, 0);
  if (!copy) {
    DBPrintf("Failed to TDuplicate text in TScaleText");
    return nullptr;
  }
  if (R(copy)->state & kTENoRoom) return copy;
  int32 v = 0, h = 0;
  TBarSizesOf(te, &v, &h);
  TRecordPtr r = R(copy);
  r->state |= kTEScaled;
  DMapRect(&r->view, from, to);
  MapRect32(&r->doc, from, to);
  // The bar sizes are a width and a height, mapped like the rectangles;
  // the copy keeps them in its selection fields.
  r->selStart = Map(v, 0, RectWidth(from), 0, RectWidth(to));
  r->selEnd = Map(h, 0, RectHeight(from), 0, RectHeight(to));
  R(copy)->current.font = Rescale(R(copy)->current.font, from, to);
  for (int32 i = 0; i < R(copy)->runCount; ++i) Runs(copy)[i].font = Rescale(Runs(copy)[i].font, from, to);
  MarkRecalc(copy);
  return copy;
}

void TDumpText(TRec te) {
  if (!te || !*te) return;
  const TRecordPtr r = R(te);
  DBPrintf("Text (0x%06lx) flags = 0x%04lx, mode = 0x%04lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(te)),
           static_cast<unsigned long>(r->state), static_cast<unsigned long>(r->mode));
  // The text quoted, at most 252 bytes; the closing quote only when it is whole.
  const int32 len = TextLen(te);
  const int32 shown = std::min<int32>(len, 252);
  uInt8 quoted[256];
  quoted[1] = '"';
  if (shown) std::memcpy(quoted + 2, TextBytes(te), static_cast<size_t>(shown));
  int32 n = 1 + shown;
  if (shown == len) quoted[++n] = '"';
  quoted[0] = static_cast<uInt8>(n);
  DBPrintf("text = 0x%06lx, len = %ld, %p", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(R(te)->text)),
           static_cast<long>(len), quoted);
  DBPrintf("view = (%d,%d,%d,%d), doc = (%ld,%ld,%ld,%ld)", r->view.left, r->view.top, r->view.right,
           r->view.bottom, static_cast<long>(r->doc.left), static_cast<long>(r->doc.top),
           static_cast<long>(r->doc.right), static_cast<long>(r->doc.bottom));
  DBPrintf("sels = %ld, sele = %ld, nFonts = %d", static_cast<long>(r->selStart), static_cast<long>(r->selEnd),
           static_cast<int>(r->runCount));
}

void TDumpRuns(TRec te) {
  if (!te || !*te) return;
  const TERun &c = R(te)->current;
  DBPrintf("Cur: ofst %3ld, id %2ld, colors 0x%06lx", static_cast<long>(c.offset), static_cast<long>(c.font),
           static_cast<unsigned long>(c.colour));
  for (int32 i = 0; i < R(te)->runCount; ++i) {
    const TERun &run = Runs(te)[i];
    DBPrintf("%3d: ofst %3ld, id %2ld, colors 0x%06lx", static_cast<int>(i), static_cast<long>(run.offset),
             static_cast<long>(run.font), static_cast<unsigned long>(run.colour));
  }
}

void TDumpLayout(TRec te) {
  if (!te || !*te || !Layout(te)) return;
  for (int32 i = 0; i < Layout(te)->lineCount; ++i) {
    const TELine &l = Lines(te)[i];
    DBPrintf("%3ld: ofst %3ld, a %2d, h %2d, w %3d, vw %3d", static_cast<long>(i), static_cast<long>(l.start), l.ascent,
             l.height, l.width, l.visibleWidth);
  }
}

}  // extern "C"
