// The panel order: the order list of panel-order mode, its clicks, the
// overlay of old and new numbers, revert and end, action 49 that applies
// a new order, and the renumbering of the global-variable nodes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "execneighbours.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanelord.h"
#include "kxsave.h"
#include "kxselect.h"
#include "mgdebug.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"

using namespace kx::panel;

namespace {

constexpr int32 kModControlBit = 0x1;
constexpr int32 kJustCentre = 16;

// Returns 0 so that a failing function can report and leave in one statement, as PanelOrderApply
// does.
int32 Assert(int32 line, const char *what) {
  DBAssert(__FILE__, line, what);
  return 0;
}

// Gives a plain pointer read out of the VI's handle. PrepareOrdering fetches it afresh after its
// allocations instead of keeping the first one.
InstrRec *VIRecOf(OHeap heap) {
  UHandle vi = kx::HeapVI(heap);
  return vi && *vi ? reinterpret_cast<InstrRec *>(*vi) : nullptr;
}

// word counts 32-bit words from the start of the root's body, so word 3 needs a body of 16 bytes.
// A shorter root is left untouched without an error.
void SetRoot(OHeap heap, int32 word, int32 value) {
  const int32 root = OHeapRoot(heap);
  if (kx::ObjBodyFits(heap, root, 4 * (word + 1))) kx::OHeapWord(heap, root + 4 * word) = value;
}

// Entries 1 .. N of the list; N.
int32 CountOf(OHeap heap, int32 list) { return std::max<int32>(0, ObjListCount(heap, list) - 2); }
int32 OwnerOf(OHeap heap, int32 list) { return ObjListEntry(heap, list, 0); }
// The last entry of the order list is a one-word data object that holds the 1-based position the
// next click will fill. With N controls the list has N + 2 entries: the owner at 0, the controls
// at 1 to N and this object at N + 1.
int32 CounterObj(OHeap heap, int32 list) { return ObjListEntry(heap, list, ObjListCount(heap, list) - 1); }

// Gives 0 when the owner's body is too short for the field or the field holds no valid list, so
// callers need only test for 0.
int32 DdoList(OHeap heap, int32 owner) {
  const int32 list = kx::ObjBodyFits(heap, owner, kClusterDdoList + 4) ? Word(heap, owner, kClusterDdoList) : 0;
  return list && ObjListIsValid(heap, list) ? list : 0;
}

// The field's pointer is kept as a 32-bit heap word. It is widened through uInt32 so that a value
// with its top bit set isn't sign-extended.
TRec NumberField(OHeap heap) {
  return reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(RootWord(heap, kRootFocusTextWord))));
}

void InvalToolbars(OHeap heap) {
  if (auto *h = PanelHooks().invalToolbars) h(heap);
}

// The bounds of an entry: a controller's (or a diagram constant's) control
// asked with its hidden flag cleared for the call.
Rect EntryBounds(OHeap heap, int32 obj) {
  Rect r{};
  int32 target = obj;
  const int32 cls = ClassOf(heap, obj);
  if ((cls == kClassFPDataController || cls == kClassBDConstant) &&
      kx::ObjBodyFits(heap, obj, sizeof(FrontPanelDataControllerRec)))
    target = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj)->ddo;
  // An entry without a header gives the empty rectangle, which Contains can't match, so such an
  // entry takes no clicks.
  if (!HasHdr(heap, target)) return r;
  int32 &flags = kx::PartHdr(heap, target)->flags;
  const int32 kept = flags;
  if (target != obj) flags &= ~kPFlagHidden;
  if (ObjSlotIsErrorMethod(ClassOf(heap, target), kMsgGetBounds))
    r = kx::PartHdr(heap, target)->bounds;
  else
    ObjSendGetBounds(heap, target, &r, 0);
  // The whole flags word is put back, through a header looked up anew, so the restore doesn't lean
  // on the reference taken before the bounds call.
  kx::PartHdr(heap, target)->flags = kept;
  return r;
}

// The window's mode follows the order mode: edit mode is left for its
// time and taken again after it. A VI with a title of its own shows it with
// its name beside it outside edit mode, so its windows are retitled.
void SetModeAndRetitle(OHeap heap, bool ordering) {
  InstrRec *vi = VIRecOf(heap);
  if (!vi) return;
  if (ordering)
    vi->state |= kVIStateRunMode;
  else
    vi->state &= ~kVIStateRunMode;
  if (vi->title) VIUpdateWindowTitles(reinterpret_cast<InstrHandle>(kx::HeapVI(heap)));
  InvalToolbars(heap);
}

// The bottom and right edges are outside: with left 10 and right 20, h = 19 hits and h = 20
// misses. Two boxes that share an edge therefore never both claim a point.
bool Contains(const Rect &r, Point p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

std::string Number(int32 n) { return std::to_string(n); }

void ShowNumber(OHeap heap, int32 n) {
  TRec te = NumberField(heap);
  if (!te) return;
  const std::string s = Number(n);
  TDeactivate(te, 0);
  TSetTextBytes(te, reinterpret_cast<const uInt8 *>(s.data()), static_cast<int32>(s.size()));
  // The whole number is left selected, so that typing replaces it instead of adding to it.
  TSelectText(te, 0, static_cast<int32>(s.size()));
  TActivate(te, 0);
}

// The number in the field, -1 when there is none.
int32 FieldNumber(OHeap heap) {
  TRec te = NumberField(heap);
  LStrHandle t = te ? TGetText(te) : nullptr;
  if (!t || !*t) return -1;
  int32 n = 0;
  bool any = false;
  for (int32 i = 0; i < (*t)->cnt; ++i) {
    const uInt8 c = (*t)->str[i];
    // Spaces are skipped wherever they stand and another non-digit ends the number: "1 2" reads as
    // 12, "12a" as 12 and "a12" as -1.
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    // Capped on each digit, so a long run of digits can't overflow: the largest value before the
    // cap is 1000000 * 10 + 9.
    n = std::min<int32>(n * 10 + (c - '0'), 1000000);
    any = true;
  }
  return any ? n : -1;
}

void DrawNumber(const Rect &box, int32 n, DColor fg, DColor bg) {
  // One pixel is left free on each side, so the fill doesn't paint over a frame drawn along the
  // box's edge.
  Rect inner{static_cast<int16>(box.top + 1), static_cast<int16>(box.left + 1), static_cast<int16>(box.bottom - 1),
             static_cast<int16>(box.right - 1)};
  DSelectNormPen(bg, bg);
  DPaintRect(&inner);
  const std::string s = Number(n);
  TBox(&inner, kJustCentre, reinterpret_cast<const uInt8 *>(s.data()), static_cast<int32>(s.size()), gAppFont, fg, bg,
       fg, bg);
}

void Frame(const Rect &r) {
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&r);
}

}  // namespace

Point PanelOrderBoxSize(int32 count, int32 *digits) {
  // The width follows the number of controls, not the single number, so that the boxes of one list
  // are all of one size. 12 controls measure "99"; from 100 upwards the text stays at three
  // digits.
  const int32 d = count <= 9 ? 1 : count <= 99 ? 2 : 3;
  if (digits) *digits = d;
  Point size{0, 0};
  TTextSize(reinterpret_cast<const uInt8 *>("999"), d, gAppFont, &size);
  // TTextSize gives (v, h) = (height, width).
  return Point{static_cast<int16>(size.v + 2), static_cast<int16>(size.h + 4)};
}

// The old number sits in the bottom right corner of the bounds. With bottom 100, right 200 and a
// size of 12 by 20, the box runs from 88 to 100 and from 180 to 200.
Rect PanelOrderOldBox(const Rect &b, Point size) {
  return Rect{static_cast<int16>(b.bottom - size.v), static_cast<int16>(b.right - size.h), b.bottom, b.right};
}

Rect PanelOrderNewBox(const Rect &b, Point size) {
  Rect r = PanelOrderOldBox(b, size);
  // Two pixels less than the width, so the new box overlaps the old one by two columns. For an old
  // box from 180 to 200 the new one runs from 162 to 182.
  const int16 shift = static_cast<int16>(size.h - 2);
  r.left = static_cast<int16>(r.left - shift);
  r.right = static_cast<int16>(r.right - shift);
  return r;
}

int32 PanelOrderList(OHeap heap) {
  const int32 list = RootWord(heap, kRootOrderListWord);
  return list && ObjListIsValid(heap, list) ? list : 0;
}

// Builds the order list as a working copy of the owner's list, which itself stays unchanged until
// the order is applied. The root words are written only once the list, the counter and the number
// field all exist, so a failure on the way leaves no order mode behind.
MgErr PrepareOrdering(OHeap heap, int32 owner) {
  InstrRec *vi = VIRecOf(heap);
  if (!vi) return mgArgErr;
  if (const int32 old = RootWord(heap, kRootOrderListWord)) {
    DBPrintf("In PrepareOrdering, bad vi->orderList 0x%04lx", static_cast<unsigned long>(old));
    return mgArgErr;
  }
  const int32 ddo = DdoList(heap, owner);
  if (!ddo) return mgArgErr;
  // The root's focus text word is about to take the number field, so the present keyboard focus is
  // ended first.
  kx::HeapKillKbdFocus(heap);
  const int32 n = ObjListCount(heap, ddo);
  // Room for the count word, the owner, n controls and the counter: n + 3 words, or 32 bytes for
  // five controls.
  int32 list = NewOHeapObj(heap, 4 * (n + 3), kClassList);
  const int32 counter = NewOHeapObj(heap, 4, kClassDataObject);
  if (!list || !counter) {
    if (list) DisposeOHeapObj(heap, list);
    if (counter) DisposeOHeapObj(heap, counter);
    return mFullErr;
  }
  kx::OHeapWord(heap, list) = 0;
  // Position 1, which the field shows as 0: positions in the list count from 1, the numbers on
  // screen from 0.
  kx::OHeapWord(heap, counter) = 1;
  // The insert takes the list by address and may hand back another one, so only the value after
  // the last insert goes into the root.
  MgErr err = ObjListInsert(heap, &list, owner, 0);
  for (int32 i = 0; !err && i < n; ++i) err = ObjListInsert(heap, &list, ObjListEntry(heap, DdoList(heap, owner), i), i + 1);
  if (!err) err = ObjListInsert(heap, &list, counter, n + 1);
  Rect field{0, 0, 16, 40};
  TRec te = err ? nullptr : TNew(&field, 0, reinterpret_cast<const uInt8 *>("0"), 1, gAppFont, kDColorBlack, kDColorWhite);
  if (err || !te) {
    DisposeOHeapObj(heap, list);
    DisposeOHeapObj(heap, counter);
    return mFullErr;
  }
  SetRoot(heap, kRootOrderListWord, list);
  SetRoot(heap, kRootFocusTextWord, static_cast<int32>(reinterpret_cast<uintptr_t>(te)));
  vi = VIRecOf(heap);
  vi->state |= kVIStatePanelOrder;
  if (!IsPanelHeap(heap)) vi->state |= kVIStateOrderDiagram;
  // Needs the field already stored in the root, as ShowNumber finds it there.
  ShowNumber(heap, 0);
  SetModeAndRetitle(heap, true);
  if (Wind w = PanelWindow(heap)) {
    Rect all{-32767, -32767, 32767, 32767};
    WInvalRect(w, &all);
    SetCursorByIndex(kCursorOrderMove, static_cast<int32>(reinterpret_cast<uintptr_t>(w)));
  }
  return mgNoErr;
}

void EndPanelOrdering(OHeap heap) {
  if (Wind w = PanelWindow(heap)) {
    Rect all{-32767, -32767, 32767, 32767};
    WInvalRect(w, &all);
  }
  // The field goes before PanelOrderEnd runs, and its root word is cleared so that NumberField no
  // longer finds it.
  if (TRec te = NumberField(heap)) TDispose(te);
  SetRoot(heap, kRootFocusTextWord, 0);
  // Read before PanelOrderEnd, which clears the root word this depends on.
  const bool ordering = PanelOrderList(heap) != 0;
  PanelOrderEnd(heap);
  if (ordering) SetModeAndRetitle(heap, false);
}

void PanelOrderClick(OHeap heap, WEvent *e) {
  const int32 list = PanelOrderList(heap);
  if (!list || !e) {
    const uInt32 state = VIState(heap);
    // The assertion is for a heap whose kind disagrees with the state: a panel heap while the
    // diagram flag is set, or a diagram heap while it is clear.
    if ((state & kVIStatePanelOrder) && (IsPanelHeap(heap) == ((state & kVIStateOrderDiagram) != 0)))
      Assert(__LINE__, "the panel order's heap does not match its state");
    return;
  }
  const int32 mods = e->data[kEvWordModifiers];
  Wind w = PanelWindow(heap);
  if (e->kind == weMouseIdle) {
    SetCursorByIndex((mods & kModControlBit) ? kCursorOrderSet : kCursorOrderMove, static_cast<int32>(reinterpret_cast<uintptr_t>(w)));
    // Idle events keep coming while the mouse is over the drawing area.
    const int32 fp = FrontPanelOf(heap);
    if (w && fp && kx::ObjBodyFits(heap, fp, kFPIdleRgn + 4)) {
      const Rect area = HeapDrawingArea(heap);
      int32 &idle = kx::OHeapWord(heap, fp + kFPIdleRgn);
      UHandle region = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(idle)));
      // The region is made once and kept in a word of the front panel; later idle events only set
      // it to the present drawing area.
      if (!region) {
        region = WRgnNew(&area);
        kx::OHeapWord(heap, fp + kFPIdleRgn) = static_cast<int32>(reinterpret_cast<uintptr_t>(region));
      } else {
        WRgnSet(region, &area);
      }
      if (region) WSetIdleRgn(w, region, 1);
    }
    return;
  }
  if (e->kind != weMouseDown) return;
  Point where{};
  std::memcpy(&where, &e->data[kEvWordPoint], sizeof where);
  const int32 n = CountOf(heap, list);
  int32 hit = 0;
  // The loop doesn't stop at the first match, so where controls overlap the one latest in the
  // order takes the click.
  for (int32 i = 1; i <= n; ++i)
    if (Contains(EntryBounds(heap, ObjListEntry(heap, list, i)), where)) hit = i;
  if (!hit) return;
  const int32 counterObj = CounterObj(heap, list);
  int32 counter = kx::OHeapWord(heap, counterObj);
  if (mods & kModControlBit) {
    // A control-click moves nothing: it only makes the clicked control's position the next one to
    // fill, so the field shows that control's present number.
    counter = hit;
    InvalToolbars(heap);
  } else {
    const int32 obj = ObjListEntry(heap, list, hit);
    const int32 typed = FieldNumber(heap);
    // A typed number counts from 0 and a position from 1, so a typed 0 means position 1. Without a
    // readable number the stored counter decides.
    int32 target = NumberField(heap) && typed >= 0 ? typed + 1 : counter;
    // With five controls a typed 9 becomes 10 and then 5. The upper limit also keeps the insert in
    // front of the counter object, which must stay last.
    target = std::clamp<int32>(target, 1, n);
    if (!ObjListRemove(heap, list, obj)) {
      DBPrintf("Delete didn't work for object 0x%04lx", static_cast<unsigned long>(obj));
      return;
    }
    // The control is already out of the list, so target is its final position: in A B C D, a click
    // on D with target 2 gives A D B C.
    int32 at = list;
    if (ObjListInsert(heap, &at, obj, target)) {
      Assert(__LINE__, "the panel order could not take its control back");
      return;
    }
    if (at != list) SetRoot(heap, kRootOrderListWord, at);
    PanelOrderInvalNumbers(heap, at, hit, target);
    // The next click goes on behind this control, so clicking the controls in turn numbers them in
    // sequence. After the last position the clamp below holds the counter at n.
    counter = target + 1;
  }
  counter = std::clamp<int32>(counter, 1, n);
  // The list is read from the root again, since the insert may have replaced it.
  kx::OHeapWord(heap, CounterObj(heap, PanelOrderList(heap))) = counter;
  ShowNumber(heap, counter - 1);
}

void PanelOrderDrawNewNumbers(OHeap heap, int32 list) {
  const int32 n = CountOf(heap, list);
  const Point size = PanelOrderBoxSize(n, nullptr);
  for (int32 i = 1; i <= n; ++i) {
    const Rect b = EntryBounds(heap, ObjListEntry(heap, list, i));
    const Rect box = PanelOrderNewBox(b, size);
    Rect both = box;
    // One frame encloses both boxes, from the left of the new number to the right of the old one.
    both.right = PanelOrderOldBox(b, size).right;
    DrawNumber(box, i - 1, kDColorWhite, kDColorBlack);
    Frame(both);
  }
}

void PanelOrderDraw(OHeap heap) {
  const int32 list = PanelOrderList(heap);
  if (!list) return;
  const int32 owner = OwnerOf(heap, list);
  const int32 cls = ClassOf(heap, owner);
  if (cls != kClassFrontPanel && cls != kClassCluster) return;
  // For a cluster the window and the cluster's bounds are greyed together, then the cluster is
  // drawn again on top, so that it alone stands out. The numbers must come after this.
  if (cls == kClassCluster) {
    Rect grey{-32767, -32767, 32767, 32767};
    if (Wind w = PanelWindow(heap)) WGetPortRect(w, &grey);
    const Rect &c = kx::PartHdr(heap, owner)->bounds;
    grey = Rect{std::min(grey.top, c.top), std::min(grey.left, c.left), std::max(grey.bottom, c.bottom),
                std::max(grey.right, c.right)};
    DGrayOutRect(&grey, kDColorBlack);
    ObjSendDraw(heap, owner, nullptr, 0, kDrawNormal);
  }
  const int32 ddo = DdoList(heap, owner);
  const Point size = PanelOrderBoxSize(CountOf(heap, list), nullptr);
  // The old numbers come from the owner's own list, which clicks don't touch.
  for (int32 i = 0, n = ddo ? ObjListCount(heap, ddo) : 0; i < n; ++i) {
    const Rect b = EntryBounds(heap, ObjListEntry(heap, ddo, i));
    Frame(b);
    const Rect box = PanelOrderOldBox(b, size);
    DrawNumber(box, i, kOrderOldNumber, kDColorWhite);
  }
  // Last, because the new boxes overlap the old ones and their frame runs round both.
  PanelOrderDrawNewNumbers(heap, list);
}

// Invalidates the new-number boxes between two positions, the ones a move can change: a move from
// 5 to 2 redraws 2 to 5. The old numbers stay as they are. The range is cut to 1 .. n, so a caller
// may pass a wider one, as PanelOrderRevert does.
void PanelOrderInvalNumbers(OHeap heap, int32 list, int32 c, int32 d) {
  const int32 n = CountOf(heap, list);
  int32 lo = std::min(c, d), hi = std::max(c, d);
  // When both positions are equal, the following box is redrawn as well.
  if (c == d) hi = c + 1;
  const Point size = PanelOrderBoxSize(n, nullptr);
  if (Wind w = PanelWindow(heap))
    for (int32 i = std::max(1, lo); i <= std::min(n, hi); ++i) {
      const Rect box = PanelOrderNewBox(EntryBounds(heap, ObjListEntry(heap, list, i)), size);
      WInvalRect(w, &box);
    }
  InvalToolbars(heap);
}

void PanelOrderRevert(OHeap heap) {
  const int32 list = PanelOrderList(heap);
  if (!list) {
    Assert(__LINE__, "a panel order revert without an order list");
    return;
  }
  const int32 ddo = DdoList(heap, OwnerOf(heap, list));
  // Entry i lies at word i + 1, behind the count word. Only the controls' entries are overwritten;
  // the owner, the counter object and the counter's value stay.
  for (int32 i = 1, n = CountOf(heap, list); ddo && i <= n && i - 1 < ObjListCount(heap, ddo); ++i)
    kx::OHeapWord(heap, list + 4 * (i + 1)) = ObjListEntry(heap, ddo, i - 1);
  PanelOrderInvalNumbers(heap, list, 0, 1000);
}

// Copies the order list over the owner's list. Gives 0x100 when done, kDVMemFull when the undo
// copy fails, and 0 after an assertion; in the last two cases the owner's list is unchanged.
int32 PanelOrderApply(OHeap heap, int32 owner) {
  const int32 list = PanelOrderList(heap);
  const int32 ddo = DdoList(heap, owner);
  if (!list || !ddo || OwnerOf(heap, list) != owner) return Assert(__LINE__, "a new order without its order list");
  const int32 n = CountOf(heap, list);
  // The entries are overwritten in place and the count isn't, so both lists must be of the same
  // length.
  if (n != ObjListCount(heap, ddo)) return Assert(__LINE__, "the order list does not match its owner");
  // The undo copy has to be taken before the first entry is written, or it would hold the new
  // order.
  if (kx::UndoBackupObj(heap, ddo)) return kDVMemFull;
  for (int32 i = 0; i < n; ++i) kx::OHeapWord(heap, ddo + 4 * (i + 1)) = ObjListEntry(heap, list, i + 1);
  // Global-variable nodes store a position in the front panel's list, so the order inside a
  // cluster doesn't concern them.
  if (ClassOf(heap, owner) == kClassFrontPanel) RenumberGlobalRefs(heap);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000200u);
  return 0x100;
}

void PanelOrderEnd(OHeap heap) {
  const int32 list = PanelOrderList(heap);
  if (!list) {
    Assert(__LINE__, "the panel order ended without an order list");
    return;
  }
  const int32 owner = OwnerOf(heap, list);
  const int32 ddo = DdoList(heap, owner);
  const int32 n = CountOf(heap, list);
  // Without an owner's list, or with a different count, the order counts as changed but isn't
  // applied by the test below.
  bool changed = !ddo || ObjListCount(heap, ddo) != n;
  for (int32 i = 0; !changed && i < n; ++i) changed = ObjListEntry(heap, ddo, i) != ObjListEntry(heap, list, i + 1);
  if (changed && ddo && ObjListCount(heap, ddo) == n) {
    std::vector<ObjPathStep> path;
    const int32 top = RootWord(heap, kRootTopWord);
    if (owner == top) {
      // The path names the object that gets the action, and an empty step ends it.
      path = {{owner, kx::FourCC(IsPanelHeap(heap) ? "FPSC" : "DIAG"), kSelf, 0}, {}};
    } else {
      // The owner is an element: through its controller when it has one.
      const int32 up = HasHdr(heap, owner) ? kx::PartHdr(heap, owner)->owner : 0;
      // up is the owner's own owner. If the top object's list holds it, the path goes from the top
      // through that entry to the owner; otherwise it starts at the owner itself.
      const int32 at = ListFind(heap, DdoList(heap, top), up);
      if (at >= 0)
        path = {{top, kx::FourCC("FPSC"), kHierarch, at}, {up, kx::FourCC("DCO "), kSelf, 0},
                {owner, kx::FourCC("DDO "), kSelf, 0}, {}};
      else
        path = {{owner, kx::FourCC("DDO "), kSelf, 0}, {}};
    }
    HitReply r{};
    HitReplyInit(&r, Point{0, 0});
    // The action must run while the root still holds the order list, because PanelOrderApply reads
    // the new order from there. Without a transaction hook it is sent straight to the path's first
    // object.
    if (auto *t = PanelHooks().doTransaction)
      t(heap, path.data(), kActionApplyOrder, &r, 0);
    else
      ObjSendDoit(heap, path[0].obj, kActionApplyOrder, path.data(), &r);
  }
  // Fetched before the list is disposed of, since the list is the only place that names the
  // counter object.
  const int32 counter = CounterObj(heap, PanelOrderList(heap));
  DisposeOHeapObj(heap, counter);
  DisposeOHeapObj(heap, PanelOrderList(heap));
  SetRoot(heap, kRootOrderListWord, 0);
  if (InstrRec *vi = VIRecOf(heap)) vi->state &= ~(kVIStatePanelOrder | kVIStateOrderDiagram);
  if (auto *dirty = PanelHooks().heapMarkBoundsDirty) dirty(heap);
  // A data range word with 0x100: the owner's type follows its order.
  if (IsDDOKind(heap, owner) && kx::ObjBodyFits(heap, owner, sizeof(DataDisplayObjectRec)) &&
      (kx::ObjRec<DataDisplayObjectRec>(heap, owner)->dsw & 0x100))
    if (auto *c = ExecNeighboursOf().compileAllVIs) c();
}

// Sets the control index in the global-variable nodes to their control's position in the front
// panel's list. If a control moves from 4 to 1, its nodes get 1 and those of the controls before
// at 1 to 3 get 2 to 4.
void RenumberGlobalRefs(OHeap heap) {
  InstrRec *vi = VIRecOf(heap);
  const int32 fp = FrontPanelOf(heap);
  const int32 ddo = DdoList(heap, fp);
  // A dialog's VI has no diagram, so nothing reads its controls.
  if (!vi || !ddo || vi->viType == kVITypeDialog) return;
  for (int32 n = 0, count = ObjListCount(heap, ddo); n < count; ++n) {
    const int32 dco = ObjListEntry(heap, ddo, n);
    if (!kx::ObjBodyFits(heap, dco, sizeof(DataControllerRec))) continue;
    const int32 refs = kx::ObjRec<DataControllerRec>(heap, dco)->termList;
    if (!refs || !ObjListIsValid(heap, refs) || ObjListCount(heap, refs) <= 1) continue;
    OHeap bd = GetBDHeap(reinterpret_cast<InstrHandle>(kx::HeapVI(heap)));
    if (!bd || !*bd) {
      Assert(__LINE__, "global references without their diagram");
      return;
    }
    for (int32 i = 0, m = ObjListCount(heap, refs); i < m; ++i) {
      // The list lies in the panel's heap, but its entries are objects of the diagram's heap, so
      // the node is read and written through bd.
      const int32 node = ObjListEntry(heap, refs, i);
      if (OHeapObjClass(bd, node) != kClassGlobalVariable || !kx::ObjBodyFits(bd, node, kGlobalNodeCtlIndex + 4))
        continue;
      // A node that already has the right index is left alone and needs no undo copy.
      if (kx::OHeapWord(bd, node + kGlobalNodeCtlIndex) == n) continue;
      if (kx::UndoBackupObj(bd, node)) return;
      kx::OHeapWord(bd, node + kGlobalNodeCtlIndex) = n;
      if (auto *fit = PanelHooks().fitNameBoxNode) fit(bd, node);
    }
  }
}
