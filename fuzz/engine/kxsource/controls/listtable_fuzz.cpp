// A listbox and a table on a VI's panel in the started engine, their data
// records made from the input as a VI file could leave them, then worked
// through attribute writes and reads with arbitrary values, new values,
// the mouse and keys, and drawing on the engine's default port.
//
// The input: a header of 64 bytes laid over the table's private block (its
// counts, selection, active cell; the handles are made from what follows),
// then sections each led by a tag byte:
//   0 the table's attribute list: a count word, then entries as bytes;
//   1 the listbox's items: a count word, then {flags, glyph, name length,
//     name} records;
//   2 a listbox attribute (index byte, 8 bytes of datum);
//   3 a table attribute (index byte, 8 bytes of datum);
//   4 a mouse event (kind, row, column, modifiers);
//   5 a key (code, character);
//   6 a table value {rows, cols} and DisplayVal with the old value;
// a tag byte from 0xF0 up leads the sections of the edit labels:
//   0xF0 (even) the listbox's label text (length byte, bytes) taken as its
//     items, and the items put back as text;
//   0xF1 (odd) a table cell (row, column bytes) edited in place with a
//     text (length byte, bytes) and committed, then the text tool's
//     settings (flags, justification, colour word, style flags);
// from 0xF8 up a hit test (kind, point, modifiers) with the press it starts
//   tracked, and a navigation key (code index, the cells or an index
//   display).
// The run never crashes and never reads memory it does not own.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxlistbox.h"
#include "kxobjlist.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxpanel.h"
#include "kxtable.h"
#include "kxtableact.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "startedapp.h"
#include "wport.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    return true;
  }();
  (void)started;
}

struct Reader {
  const uint8_t *p;
  size_t n, at = 0;
  bool More(size_t k = 1) const { return at + k <= n; }
  uint8_t Byte() { return More() ? p[at++] : 0; }
  int32 Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return int32(v);
  }
};

int32 Control(OHeap heap, int32 fp, int32 cls, int32 partID, Rect bounds) {
  const int32 dco = NewOHeapObj(heap, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
  const int32 ctl = NewOHeapObj(heap, ObjClassRecByIndex(cls)->instanceSize, cls);
  const int32 part = NewOHeapObj(heap, ObjClassRecByIndex(kClassCosmetic)->instanceSize, kClassCosmetic);
  Check(dco && ctl && part);
  kx::OHeapWord(heap, dco + offsetof(FrontPanelDataControllerRec, ddo)) = ctl;
  kx::PartHdr(heap, dco)->owner = fp;
  kx::PartHdr(heap, ctl)->owner = dco;
  kx::PartHdr(heap, ctl)->bounds = bounds;
  kx::PartHdr(heap, part)->owner = ctl;
  kx::PartHdr(heap, part)->partID = int16(partID);
  kx::PartHdr(heap, part)->bounds = bounds;
  int32 parts = NewOHeapObj(heap, 8, kClassList);
  kx::OHeapWord(heap, parts) = 0;
  ObjListInsert(heap, &parts, part, 0);
  kx::ObjRec<GrouperObjectRec>(heap, ctl)->partsList = parts;
  int32 z = kx::OHeapWord(heap, fp + kClusterZPlaneList);
  ObjListInsert(heap, &z, dco, 0);
  kx::OHeapWord(heap, fp + kClusterZPlaneList) = z;
  return ctl;
}

// A handle of the given bytes behind a count word that may lie.
UHandle Counted(int32 count, const uint8_t *bytes, int32 n) {
  UHandle h = DSNewHClr(4 + n);
  if (!h) return nullptr;
  *reinterpret_cast<int32 *>(*h) = count;
  if (n) std::memcpy(*h + 4, bytes, size_t(n));
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size > 8192) return 0;
  static int serial = 0;
  uInt8 name[32];
  name[0] = uInt8(std::snprintf(reinterpret_cast<char *>(name + 1), sizeof name - 1, "List%d.vi", ++serial));
  InstrHandle vi = NewVICore(name, kVITypeNormal);
  Check(vi != nullptr);
  OHeap heap = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  std::vector<double> block(4096 / 8);
  auto *ds = reinterpret_cast<DataSpace *>(block.data());
  ExecAttachFPHeap(ds, reinterpret_cast<UHandle>(heap), 0);
  constexpr int32 kLBD = 1024, kPriv = 2048;
  const int32 lb = Control(heap, fp, kClassListbox, kListboxContentID, Rect{10, 10, 90, 150});
  const int32 t = Control(heap, fp, kClassTable, kTableCellArea, Rect{100, 10, 190, 190});
  ListboxObjRec *lr = ListboxRecOf(heap, lb);
  lr->dsOffset = kLBD;
  lr->tdOffset = 1;
  lr->rowHeight = 16;
  lr->numRows = 5;
  TableRec *tr = TableRecOf(heap, t);
  tr->privOffset = kPriv;
  tr->privTDOffset = 1;
  // The edit labels, each with a text record.
  const Rect labelRect{10, 10, 90, 150};
  TRec texts[2] = {TNew(&labelRect, 0, nullptr, 0, 0, 0, 0xFFFFFF), TNew(&labelRect, 0, nullptr, 0, 0, 0, 0xFFFFFF)};
  int32 labels[2] = {};
  for (int32 k = 0; k < 2; ++k) {
    labels[k] = NewOHeapObj(heap, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
    Check(labels[k] && texts[k]);
    kx::OHeapWord(heap, labels[k] + kLabelText) = static_cast<int32>(reinterpret_cast<uintptr_t>(texts[k]));
  }
  lr = ListboxRecOf(heap, lb);
  lr->label = labels[0];
  tr = TableRecOf(heap, t);
  tr->editLabel = labels[1];
  kx::PartHdr(heap, labels[1])->owner = t;
  auto *lbd = reinterpret_cast<LBD *>(reinterpret_cast<UPtr>(ds) + kLBD);
  auto *priv = reinterpret_cast<TablePrivData *>(reinterpret_cast<UPtr>(ds) + kPriv);
  Reader in{data, size};
  // The header over the private block's words (not its handles).
  for (int32 k = 0; k < 9 && in.More(4); ++k) reinterpret_cast<int32 *>(priv)[k] = in.Word();
  priv->activeRow = in.Word();
  priv->activeCol = in.Word();
  lr->listFlags = in.Word();
  lbd->topItem = uInt16(in.Word());
  UHandle value = nullptr, oldValue = nullptr;
  int32 single = 0;
  UHandle arrayValue = DSNewHClr(4);
  Wind saved = nullptr;
  const bool port = WSetup(kAppWind, &saved) == 0;
  while (in.More()) {
    const uint8_t lead = in.Byte();
    const uint8_t tag = lead >= 0xF8 ? uint8_t(9) : lead >= 0xF0 ? uint8_t(7 + (lead & 1)) : uint8_t(lead % 7);
    switch (tag) {
      case 9: {
        // The panel's road: a hit test of a kind at a point, the press it
        // starts tracked down and up, and a navigation key.
        HitTestMsg m{in.Byte() % 8, Point{int16(int8_t(in.Byte()) + 60), int16(int8_t(in.Byte()) + 100)}, in.Byte()};
        HitReply r{};
        HitReplyInit(&r, m.where);
        std::vector<ObjPathStep> path(kObjPathSteps);
        if (port && HeapHitTest(heap, &m, path.data(), &r) == kHROperate) {
          for (int32 k = 0; k + 1 < kObjPathSteps && path[size_t(k)].obj; ++k) {
            const int32 obj = path[size_t(k)].obj;
            if (obj != t && obj != lb) continue;
            for (int32 phase : {1, 3, 2}) {
              r.phase = phase;
              ObjSendDoit(heap, obj, 14, &path[size_t(k)], &r);
            }
            break;
          }
        }
        static constexpr int32 kCodes[] = {4, 5, 6, 7, 10, 38, 39, 40, 42, 43};
        const int32 code = kCodes[in.Byte() % 10];
        const int32 from = in.Byte() % 3;
        TableKeyNavigate(heap, t, code, from == 0 ? 0 : ObjFindPart(heap, t, kTableIndexDisplay, from - 1));
        tr = TableRecOf(heap, t);
        break;
      }
      case 7: {
        const int32 len = in.Byte();
        const int32 avail = int32(in.n - in.at) < len ? int32(in.n - in.at) : len;
        TSetTextBytes(texts[0], in.p + in.at, avail);
        in.at += size_t(avail);
        kx::PartHdr(heap, lb)->flags |= stdListEditLblMask;
        ListboxSetItemsFromText(heap, lb);
        ListboxFillText(heap, lb);
        TSetTextBytes(texts[0], nullptr, 0);
        break;
      }
      case 8: {
        const int32 row = int32(int8_t(in.Byte())) % 24, col = int32(int8_t(in.Byte())) % 24;
        TableBeginCellEdit(heap, t, row, col, nullptr, 0);
        const int32 len = in.Byte() % 32;
        const int32 avail = int32(in.n - in.at) < len ? int32(in.n - in.at) : len;
        TSetTextBytes(texts[1], in.p + in.at, avail);
        in.at += size_t(avail);
        TableEndCellEdit(heap, t, 1);
        TableTextSettings ts{in.Byte(), in.Byte(), uInt32(in.Word()), 0, in.Byte()};
        TableSetTextAttrs(heap, t, &ts);
        tr = TableRecOf(heap, t);
        break;
      }
      case 0: {
        const int32 count = in.Word();
        const int32 n = int32(in.Byte()) * 4;
        const int32 avail = int32(in.n - in.at) < n ? int32(in.n - in.at) : n;
        if (priv->attrList) DSDisposeHandle(priv->attrList);
        priv->attrList = Counted(count, in.p + in.at, avail);
        in.at += size_t(avail);
        break;
      }
      case 1: {
        const int32 count = in.Byte() % 40;
        const int32 claimed = in.Byte() % 2 ? count : int32(in.Byte());
        for (int32 i = 0; i < ListboxItemCount(lbd); ++i)
          if (UHandle h = ListboxItemAt(lbd, i)->name) DSDisposeHandle(h);
        if (lbd->items) DSDisposeHandle(lbd->items);
        lbd->items = DSNewHClr(4 + count * int32(sizeof(LBDItem)));
        if (!lbd->items) break;
        *reinterpret_cast<int32 *>(*lbd->items) = count;
        for (int32 i = 0; i < count; ++i) {
          LBDItem &it = reinterpret_cast<LBDItem *>(*lbd->items + 4)[i];
          it.flags = uInt32(in.Word());
          it.glyph = in.Word();
          const int32 len = in.Byte() % 16;
          it.name = DSNewHClr(4 + len);
          if (it.name) {
            *reinterpret_cast<int32 *>(*it.name) = in.Byte() % 2 ? len : len + 100;  // a lying length
            for (int32 k = 0; k < len; ++k) (*it.name)[4 + k] = in.Byte();
          }
        }
        *reinterpret_cast<int32 *>(*lbd->items) = claimed;
        if (claimed != count) {
          // The count word lies: only the handle's size bounds the items.
          for (int32 i = 0; i < count; ++i)
            if (UHandle h = reinterpret_cast<LBDItem *>(*lbd->items + 4)[i].name) DSDisposeHandle(h);
          DSSetHandleSize(lbd->items, 4);
          *reinterpret_cast<int32 *>(*lbd->items) = claimed;
        }
        break;
      }
      case 2:
      case 3: {
        const int32 index = in.Byte() % (tag == 2 ? 12 : 31);
        alignas(8) int32 datum[4] = {in.Word(), in.Word(), 0, 0};
        const bool read = datum[1] & 1;
        DDOAttrCallRec rec{};
        rec.readFlag = read;
        rec.lastItem = 1;
        rec.index = index;
        // Array attributes take a handle: names, symbols, disabled items,
        // headers.
        const bool handle = tag == 2 ? index >= 8 : (index == 20 || index == 21);
        UHandle h = nullptr;
        if (handle) {
          const int32 n = datum[0] & 7;
          std::vector<uint8_t> words(size_t(n) * 4);
          for (auto &b : words) b = in.Byte();
          if (!read) {
            if (tag == 2 && index == 8) {
              h = DSNewHClr(4 + 4 * n);
              if (h) {
                *reinterpret_cast<int32 *>(*h) = n;
                for (int32 k = 0; k < n; ++k) reinterpret_cast<UHandle *>(*h + 4)[k] = Counted(1, words.data() + k * 4, 1);
              }
            } else if (tag == 3) {
              h = DSNewHClr(4 + 4 * n);
              if (h) {
                *reinterpret_cast<int32 *>(*h) = n;
                for (int32 k = 0; k < n; ++k) reinterpret_cast<UHandle *>(*h + 4)[k] = Counted(2, words.data() + k * 4, 2);
              }
            } else {
              h = Counted(n, words.data(), 4 * n);
            }
          }
          rec.datum = &h;
        } else {
          rec.datum = datum;
        }
        if (tag == 2 && index > 10) {
          // Out of the group: reads are reported, writes ignored.
          rec.readFlag = 0;
        }
        if (tag == 2) ListboxAttr(heap, lb, index, &rec);
        else if (index < 30) TableAttrOp(heap, t, index, &rec);
        if (h) {
          const bool strings = (tag == 2 && index == 8) || tag == 3;
          const int32 n = *reinterpret_cast<int32 *>(*h);
          if (strings)
            for (int32 k = 0; k < n && 4 + 4 * k < DSGetHandleSize(h); ++k)
              if (UHandle s = reinterpret_cast<UHandle *>(*h + 4)[k]) DSDisposeHandle(s);
          DSDisposeHandle(h);
        }
        break;
      }
      case 4: {
        const int32 kind = (in.Byte() % 4) + 1;
        const Point where{int16(int8_t(in.Byte()) + 40), int16(int8_t(in.Byte()) + 60)};
        const int32 mods = in.Byte();
        void *v = (lr->listFlags & kListArrayValue) ? static_cast<void *>(&arrayValue) : static_cast<void *>(&single);
        ListboxMouse(heap, lb, v, kind, where, mods);
        break;
      }
      case 5: {
        const int32 code = in.Byte() % 45, ch = in.Byte();
        void *v = (lr->listFlags & kListArrayValue) ? static_cast<void *>(&arrayValue) : static_cast<void *>(&single);
        ListboxKey(heap, lb, v, code, ch);
        TableNav nav{};
        nav.row = priv->activeRow, nav.col = priv->activeCol;
        nav.topRow = priv->topRow, nav.leftCol = priv->leftCol;
        nav.lastRow = int32(std::min<int64_t>(int64_t(priv->topRow) + 3, INT32_MAX));
        nav.lastCol = int32(std::min<int64_t>(int64_t(priv->leftCol) + 3, INT32_MAX));
        std::memcpy(nav.sel, &priv->selRow0, sizeof nav.sel);
        if (code == 4 || code == 5 || code == 6 || code == 7 || code == 10 || (code >= 38 && code <= 43 && code != 41))
          TableNavigate(&nav, code);
        TableScrollAnswer(priv->topRow, priv->visRows, ch < 10 ? ch : int32(0x80000000u | uint32_t(in.Word())));
        break;
      }
      case 6: {
        const int32 rows = in.Byte() % 12, cols = in.Byte() % 12;
        UHandle v = DSNewHClr(8 + 4 * rows * cols);
        if (!v) break;
        reinterpret_cast<int32 *>(*v)[0] = rows;
        reinterpret_cast<int32 *>(*v)[1] = in.Byte() % 8 ? cols : cols + 50;  // a lying dimension
        for (int32 k = 0; k < rows * cols; ++k)
          if (in.Byte() & 1) reinterpret_cast<UHandle *>(*v + 8)[k] = Counted(1, in.p + (in.at < in.n ? in.at : 0), in.at < in.n ? 1 : 0);
        if (oldValue) {
          int32 n = reinterpret_cast<int32 *>(*oldValue)[0] * reinterpret_cast<int32 *>(*oldValue)[1];
          if (8 + 4 * int64_t(n) > DSGetHandleSize(oldValue)) n = (DSGetHandleSize(oldValue) - 8) / 4;
          for (int32 k = 0; k < n; ++k)
            if (UHandle s = reinterpret_cast<UHandle *>(*oldValue + 8)[k]) DSDisposeHandle(s);
          DSDisposeHandle(oldValue);
        }
        oldValue = value;
        value = v;
        if (port) {
          ObjSendDisplayVal(heap, t, oldValue ? &oldValue : nullptr, &value);
          ObjSendDisplayVal(heap, lb, nullptr, (lr->listFlags & kListArrayValue) ? static_cast<void *>(&arrayValue) : static_cast<void *>(&single));
          ListboxDrawContents(heap, lb, lbd, 0, 40, 4);
          TableDrawCells(heap, t, nullptr, value, 1);
        }
        tr = TableRecOf(heap, t);
        // Far cells are refused by the element limit (the unit tests show
        // it); near ones keep the run's values small enough to walk.
        tr->editRow = priv->activeRow % 64;
        tr->editCol = priv->activeCol % 64;
        TableCommitCellText(heap, t, &value, "x", 1);
        break;
      }
    }
  }
  // The focus and the edited-text mark go before the labels' records do.
  kx::HeapKillKbdFocus(heap);
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * 7) = 0;
  if (port) WRestore(saved);
  for (UHandle *h : {&value, &oldValue}) {
    if (!*h) continue;
    int32 n = reinterpret_cast<int32 *>(**h)[0] * reinterpret_cast<int32 *>(**h)[1];
    if (n < 0 || 8 + 4 * int64_t(n) > DSGetHandleSize(*h)) n = (DSGetHandleSize(*h) - 8) / 4;
    for (int32 k = 0; k < n; ++k)
      if (UHandle s = reinterpret_cast<UHandle *>(**h + 8)[k]) DSDisposeHandle(s);
    DSDisposeHandle(*h);
  }
  for (int32 i = 0; i < ListboxItemCount(lbd); ++i)
    if (UHandle h = ListboxItemAt(lbd, i)->name) DSDisposeHandle(h);
  if (lbd->items) DSDisposeHandle(lbd->items);
  for (int32 k = 0; k < 2; ++k) {
    kx::OHeapWord(heap, labels[k] + kLabelText) = 0;
    TDispose(texts[k]);
  }
  for (UHandle h : {priv->attrList, priv->rowHeaders, priv->colHeaders, arrayValue}) {
    if (!h) continue;
    if (h == priv->rowHeaders || h == priv->colHeaders) {
      int32 n = *reinterpret_cast<int32 *>(*h);
      if (n < 0 || 4 + 4 * int64_t(n) > DSGetHandleSize(h)) n = (DSGetHandleSize(h) - 4) / 4;
      for (int32 k = 0; k < n; ++k)
        if (UHandle s = reinterpret_cast<UHandle *>(*h + 4)[k]) DSDisposeHandle(s);
    }
    DSDisposeHandle(h);
  }
  if (UHandle fonts = reinterpret_cast<UHandle>(TableRecOf(heap, t)->fontList)) DSDisposeHandle(fonts);
  ExecAttachFPHeap(ds, nullptr, 0);
  DisposeVI(vi, 1);
  return 0;
}
