// The listbox's scroll bar (drawn with the rows, tracked while pressed)
// and the item under a pop-up click.
#include "ctrlattr.h"
#include "kxlistbox.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "mgdebug.h"
#include "sbar.h"

namespace {

int32 ContentPartOf(OHeap heap, int32 lb) {
  if (const int32 p = ObjFindPart(heap, lb, kListboxContentID, 0)) return p;
  return ObjFindPart(heap, lb, kListboxOldContentID, 0);
}

}  // namespace

void ListboxDrawScrollBar(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  Rect bar{};
  if (!r || !d || !ListboxContentRects(heap, lb, nullptr, &bar)) return;
  DrawSBar(&bar, d->topItem, r->numRows, ListboxItemCount(d), nullptr, nullptr, 1);
}

int32 ListboxTrackScrollBar(OHeap heap, int32 lb, int32 kind, Point where) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  Rect bar{};
  if (!r || !d || !ListboxContentRects(heap, lb, nullptr, &bar)) return 1;
  const int32 n = ListboxItemCount(d);
  const int32 top = d->topItem < n ? d->topItem : (n > 0 ? n - 1 : 0);
  const int32 answer = TrackSBarEvent(&bar, where, kind, top, r->numRows, n, nullptr, nullptr, 1);
  // A thumb position carries bit 31; the bar is vertical, so bit 30 is clear.
  if (answer == 0) return 1;
  if (!(answer & int32(0x80000000u)) && (answer == 4 || answer == 5 || answer > 7)) {
    DBAssert("listbox", __LINE__, "an unexpected scroll-bar answer");
    return 1;
  }
  Bool32 changed = 0;
  const int32 next = ListboxScrollBarTop(top, n, r->numRows, answer, &changed);
  if (!changed && next == d->topItem) return 1;
  d->topItem = uInt16(next);
  // The rows follow; the bar itself was drawn by its tracking.
  ctrlattr::Inval(heap, ContentPartOf(heap, lb));
  return 0x10001;
}

int32 ListboxPopupItem(OHeap heap, int32 lb, Point where) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  Rect content{};
  if (!r || !d || r->rowHeight <= 0) return -1;
  ListboxContentRects(heap, lb, &content, nullptr);
  if (where.v < content.top) return -1;
  const int32 item = (where.v - content.top) / r->rowHeight + d->topItem;
  return item >= 0 && item < ListboxItemCount(d) ? item : -1;
}
