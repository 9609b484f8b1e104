// The table's scroll bars: drawn with the first row (column) shown, the
// visible count and a range one past the data, and tracked while pressed.
#include "ctrlattr.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtable.h"
#include "mgmemory.h"
#include "sbar.h"

namespace {

// The value's rows or columns (the owner's value when none is given).
int32 Count(OHeap heap, int32 t, bool rows, UHandle given = nullptr) {
  UHandle *v = given ? &given : TableValue(heap, t);
  if (!v || !*v || !**v || DSGetHandleSize(*v) < 8) return 0;
  const int32 n = reinterpret_cast<const int32 *>(**v)[rows ? 0 : 1];
  return n < 0 ? 0 : n;
}

struct Bar {
  Rect r{};
  bool vertical = false;
  int32 *first = nullptr;
  int32 visible = 0, range = 0;
};

bool BarOf(OHeap heap, int32 t, int32 id, Bar *b, UHandle value = nullptr) {
  TablePrivData *p = TablePriv(heap, t);
  const int32 part = p ? ObjFindPart(heap, t, id, 0) : 0;
  if (!part) return false;
  b->r = kx::PartHdr(heap, part)->bounds;
  b->vertical = id == kTableVScroll;
  b->first = b->vertical ? &p->topRow : &p->leftCol;
  b->visible = b->vertical ? p->visRows : p->visCols;
  b->range = TableScrollRange(*b->first, b->visible, Count(heap, t, b->vertical, value));
  return true;
}

}  // namespace

void TableDrawScrollBar(OHeap heap, int32 t, int32 id, UHandle value) {
  Bar b;
  if (!BarOf(heap, t, id, &b, value)) return;
  DrawSBar(&b.r, *b.first, b.visible, b.range, nullptr, nullptr, b.vertical ? 1 : 0);
}

int32 TableTrackScrollBar(OHeap heap, int32 t, int32 id, int32 kind, Point where) {
  Bar b;
  if (!BarOf(heap, t, id, &b)) return 0;
  const int32 answer = TrackSBarEvent(&b.r, where, kind, *b.first, b.visible, b.range, nullptr, nullptr,
                                      b.vertical ? 1 : 0);
  int32 result = 0;
  if (answer > 1 || (answer & int32(0x80000000u))) {
    const int32 next = TableScrollAnswer(*b.first, b.visible, answer);
    if (next != *b.first) {
      *b.first = next;
      // The cells follow (drawn by the panel's next update), and the index
      // display that shows this line.
      ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableCellArea, 0));
      ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableIndexDisplay, b.vertical ? 1 : 0));
      result = 0x10000;
    }
  }
  if (kind == 2) {
    // The bar is drawn again with its range.
    ctrlattr::Inval(heap, ObjFindPart(heap, t, id, 0));
    result |= 0x10000;
  }
  return result;
}
