// The listbox's items as lines of text in its edit label: filled for
// in-place editing (and for anyone who shows the items as text), and taken
// back into the items when the edit ends.
#include <cstring>
#include <string>
#include <vector>

#include "ctrlattr.h"
#include "kxctrlneighbours.h"
#include "kxlistbox.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace {

std::string NameOf(const LBDItem &it) {
  if (!it.name || !*it.name || DSGetHandleSize(it.name) < 4) return {};
  int32 n = *reinterpret_cast<const int32 *>(*it.name);
  const int32 room = DSGetHandleSize(it.name) - 4;
  n = n < 0 ? 0 : n > room ? room : n;
  return std::string(reinterpret_cast<const char *>(*it.name + 4), size_t(n));
}


// The lines of a text: split at line feeds (a carriage return before one,
// or alone, ends a line too); an empty text has none.
std::vector<std::string> Lines(const char *p, int32 n) {
  std::vector<std::string> out;
  if (n <= 0) return out;
  std::string cur;
  for (int32 i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

TRec ListboxLabelText(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r || !r->label || !kx::ObjLive(heap, r->label, kLabelText + 4)) return nullptr;
  const int32 word = kx::OHeapWord(heap, r->label + kLabelText);
  if (!word) return nullptr;
  TRec te = reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(word)));
  // A damaged heap's word is no record.
  const UHandle h = reinterpret_cast<UHandle>(te);
  if (!DSIsValidHandle(h) && !AZIsValidHandle(h)) return nullptr;
  return te;
}

int32 ListboxFillText(OHeap heap, int32 lb) {
  LBD *d = ListboxData(heap, lb);
  TRec te = ListboxLabelText(heap, lb);
  if (!d || !te) return 0;
  std::string text;
  for (int32 i = 0, n = ListboxItemCount(d); i < n; ++i) {
    if (i) text.push_back('\n');
    text += NameOf(*ListboxItemAt(d, i));
  }
  if (TSetTextBytes(te, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size())) != mgNoErr) return 16;
  TRecalc(te);
  d = ListboxData(heap, lb);
  // The top item's line at the label's top.
  TScrollToLine(te, d->topItem, 1, 0);
  return 0;
}

int32 ListboxSetItemsFromText(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  TRec te = ListboxLabelText(heap, lb);
  if (!r || !te) return 0;
  if (kx::UndoBackupObj(heap, r->label) != mgNoErr) return 16;
  te = ListboxLabelText(heap, lb);
  LBD *d = ListboxData(heap, lb);
  int32 result = 0;
  if (d) {
    LStrHandle h = TGetText(te);
    const int32 n = h && *h ? (*h)->cnt : 0;
    const std::vector<std::string> lines = Lines(n > 0 ? reinterpret_cast<const char *>((*h)->str) : "", n);
    const int32 old = ListboxItemCount(d);
    bool changed = int32(lines.size()) != old;
    for (int32 i = 0; !changed && i < old; ++i) changed = NameOf(*ListboxItemAt(d, i)) != lines[size_t(i)];
    if (changed) {
      const int32 m = int32(lines.size());
      if (ListboxResizeItems(heap, lb, m)) return 16;
      d = ListboxData(heap, lb);
      bool backedUp = m != old;  // the resize backed the whole array up
      for (int32 i = 0; i < m; ++i) {
        LBDItem &it = *ListboxItemAt(d, i);
        if (m != old) {
          it.flags = 0;
          it.glyph = 0;
        }
        if (NameOf(it) == lines[size_t(i)] && it.name) continue;
        if (!backedUp) {
          if (auto *f = CtrlHooks().backUpData; f && f(heap, lb, kBackupListboxItems, -1)) return 16;
          backedUp = true;
          d = ListboxData(heap, lb);
        }
        if (!ListboxSetItemName(*ListboxItemAt(d, i), lines[size_t(i)])) {
          // The item count goes back; the names stored stay.
          ListboxResizeItems(heap, lb, old);
          return 16;
        }
      }
      result = 0x40;
    }
  }
  // In every case the label is emptied and the view follows its scroll.
  int32 line = 0;
  TGetTopLine(te, &line);
  TSetTextBytes(te, nullptr, 0);
  if (d) {
    d->topItem = uInt16(line < 0 ? 0 : line > 0xFFFF ? 0xFFFF : line);
    ListboxClampTop(heap, lb);
  }
  ctrlattr::Inval(heap, lb);
  return result;
}
