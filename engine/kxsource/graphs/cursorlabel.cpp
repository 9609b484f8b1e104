// Cursor labels: the font they are drawn in and their measured size, and
// the column widths of the cursor display taken from the same texts.
#include <algorithm>
#include <cstring>

#include "kxcursorpal.h"
#include "kxcursors.h"
#include "kxgraphneighbours.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace {

// Measures the name label of a graph's cursors and keeps the height and width in each cursor
// record. The font comes from the name text in the cursor display's row, with the application font
// as the fallback. MeasureCursorLabels makes the graph's backup, creates one font reference,
// measures the records with it and disposes it at the end.
constexpr int32 kNameTextPart = 11;

// A new reference to a font (the caller disposes it).
FontID CopyFont(FontID font) {
  uInt8 name[256] = {0};
  int16 size = 0, style = 0, weight = 0;
  TGetFontInfo(font, name, &size, &style, &weight);
  return TNewFont(name, size, style, weight);
}

}  // namespace

FontID GetCursorLabelFont(OHeap heap, int32 graph) {
  const int32 display = CursorDisplayOf(heap, graph);
  const int32 row = display ? CursorDisplayRow(heap, display) : 0;
  const int32 name = row ? CursorRowControl(heap, row, kRowName) : 0;
  const int32 text = name ? ObjFindPart(heap, name, kNameTextPart, 0) : 0;
  const TRec te = text ? kx::panel::TextRecOf(heap, text) : nullptr;
  return CopyFont(te ? TGetFont(te) : gAppFont);
}

Point CursorLabelTextSize(const uInt8 *text, int32 len, FontID font) {
  Point size{0, 0};
  if (len > 0 && text) TTextSize(text, len, font, &size);
  return size;
}

Bool32 CursorMeasureLabel(GraphCursorRec *cursor, FontID font) {
  if (!cursor) return 0;
  int32 len = 0;
  const uInt8 *bytes = nullptr;
  // The name handle holds a 4-byte length and then the characters. The length is clamped to what
  // the handle can hold: a 10-byte handle that claims 20 characters yields 6, and a negative
  // length yields 0.
  if (cursor->name && *cursor->name && DSGetHandleSize(cursor->name) >= 4) {
    std::memcpy(&len, *cursor->name, 4);
    len = len < 0 ? 0 : std::min(len, DSGetHandleSize(cursor->name) - 4);
    bytes = *cursor->name + 4;
  }
  // An empty name still has the height of a line.
  Point size = CursorLabelTextSize(bytes, len, font);
  if (len == 0) {
    int16 ascent = 0, descent = 0, leading = 0;
    TGetFontMetrics(font, &ascent, &descent, &leading);
    size = Point{static_cast<int16>(ascent + descent + leading), 0};
  }
  const bool changed = size.v != cursor->txHeight || size.h != cursor->txWidth;
  cursor->txHeight = size.v, cursor->txWidth = size.h;
  // The new size is stored in either case; 1 is returned only when it differs and the name is
  // shown.
  return changed && (cursor->flags & kCursorShowName) ? 1 : 0;
}

MgErr MeasureCursorLabels(OHeap heap, int32 graph, Bool32 *changed) {
  if (changed) *changed = 0;
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n)) return mgNoErr;
  if (MgErr err = GraphBackUp(heap, graph, kBackupCursorList, 0)) return err;
  const FontID font = GetCursorLabelFont(heap, graph);
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  bool any = false;
  // The |= does not short-circuit, so the records after the first changed one are still measured.
  for (int32 i = 0; c && i < n; ++i) any |= CursorMeasureLabel(c + i, font) != 0;
  TDisposeFont(font);
  if (changed) *changed = any ? 1 : 0;
  return mgNoErr;
}
