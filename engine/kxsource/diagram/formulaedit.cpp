// The Formula Box on the diagram (kxformulabox.h): its methods and those
// of its variable boxes.
#include "kxformulabox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxgrownode.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "mgrsrc.h"
#include "mgtextedit.h"

namespace {

// The string list that PopupText reads. A popup item's id is also its string's index in this list,
// so the ids and the list must stay in step.
constexpr int32 kListPopup = 300;
// What FormulaBoxAddVariable answers on failure. Its success answer is 1, so callers compare with
// 1 and not with zero.
constexpr MgErr kAddFailed = 17;
// The answer of UndoBackupObj that means the edit must not go ahead. Backup turns it into false;
// FBoxODispose hands it on to its own caller.
constexpr int32 kBackupRefused = 16;

// Box and Var give raw pointers into the heap block, which may move when an object is made or
// grows. After such a call the pointer must be fetched again from the offset, which is why much of
// the code calls Box or Var anew for each access.
FormulaBoxRec *Box(OHeap heap, int32 node) { return kx::ObjRec<FormulaBoxRec>(heap, node); }
FormulaBoxDCORec *Var(OHeap heap, int32 dco) { return kx::ObjRec<FormulaBoxDCORec>(heap, dco); }
// The size is checked before the class, so that an offset of 0 or of a smaller object is turned
// down before its fields are read as a FormulaBoxRec.
bool IsBox(OHeap heap, int32 node) {
  return kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))) && OHeapObjClass(heap, node) == kClassFormulaBox;
}
bool IsVar(OHeap heap, int32 dco) {
  return kx::ObjBodyFits(heap, dco, int32(sizeof(FormulaBoxDCORec))) && OHeapObjClass(heap, dco) == kClassFormulaBoxDCO;
}
// Text records are kept in the heap objects as 32-bit words. A zero word, or one that is no longer
// a valid handle, reads as no text, so callers need only test for null.
TRec TextOf(int32 word) {
  auto te = reinterpret_cast<TRec>(word);
  return te && DSIsValidHandle(reinterpret_cast<UHandle>(te)) ? te : nullptr;
}
TRec NodeText(OHeap heap, int32 node) { return TextOf(Box(heap, node)->text); }
TRec NameText(OHeap heap, int32 dco) { return TextOf(Var(heap, dco)->vblName); }
// The text of a text record ("" without one).
std::string Chars(TRec te) {
  // Three things may be absent: the record, its text handle, or the block behind the handle. Each
  // gives "", and a negative count is taken as 0 before it becomes a size.
  LStrHandle t = te ? TGetText(te) : nullptr;
  return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), size_t(std::max<int32>(0, (*t)->cnt))) : "";
}

void DocMod(OHeap heap, uInt32 code) { kx::VIDocMod(kx::HeapVI(heap), code); }

std::string PopupText(int32 id) {
  uInt8 text[256];
  // A nonzero result means the string could not be read. The string comes with its length in byte
  // 0 and its characters from byte 1, at most 255 of them, which the 256-byte buffer just holds.
  if (GetMainResString(kListPopup, id, text)) return "";
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

// A positive distance shrinks the rectangle on all four sides: top 0, left 0, bottom 40, right 60
// inset by 7 becomes 7, 7, 33, 53.
Rect Inset(Rect r, int32 d) {
  DInsetRect(&r, d, d);
  return r;
}
Point Centre(const Rect &r) { return Point{int16((r.top + r.bottom) / 2), int16((r.left + r.right) / 2)}; }

// The node's terminals and their controllers, in order.
std::vector<int32> Terms(OHeap heap, int32 node) {
  // The offsets are copied out of the heap list, so a caller may remove variables while it loops
  // over the result, as FBoxODispose and FBoxOTrackSelect do. A missing or invalid list gives an
  // empty vector.
  std::vector<int32> out;
  const int32 list = Box(heap, node)->termList;
  if (!list || !ObjListIsValid(heap, list)) return out;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) out.push_back(ObjListEntry(heap, list, i));
  return out;
}
int32 DCOOf(OHeap heap, int32 term) {
  return kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, term)->dco : 0;
}
// Goes from the node's terminals to their controllers, keeping the terminals' order. A terminal
// whose controller is not a formula variable is left out.
std::vector<int32> Vars(OHeap heap, int32 node) {
  std::vector<int32> out;
  for (int32 t : Terms(heap, node))
    if (IsVar(heap, DCOOf(heap, t))) out.push_back(DCOOf(heap, t));
  return out;
}
// A variable is given one terminal, the first entry of its own list. The answer is 0 while the
// list is missing or empty, as it is between Init and the first Append.
int32 TermOf(OHeap heap, int32 dco) {
  const int32 list = Var(heap, dco)->dco.termList;
  return list && ObjListIsValid(heap, list) && ObjListCount(heap, list) > 0 ? ObjListEntry(heap, list, 0) : 0;
}

// A list word of an object: the entry appended (the list made when
// missing). The heap may move while the list grows: the word is read and
// written by offset.
MgErr Append(OHeap heap, int32 obj, int32 at, int32 entry) {
  int32 list = kx::OHeapWord(heap, obj + at);
  // A new list starts as 8 bytes whose first word, the count, must be set to 0 before anything is
  // inserted.
  if (!list) {
    list = NewOHeapObj(heap, 8, kClassList);
    if (!list) return mFullErr;
    kx::OHeapWord(heap, list) = 0;
  }
  const MgErr err = ObjListInsert(heap, &list, entry, ObjListCount(heap, list));
  // ObjListInsert takes the list by address and may change it, so the word is written back even
  // when the insert failed. A list just made here then still belongs to the object.
  kx::OHeapWord(heap, obj + at) = list;
  return err;
}
// Does nothing when the list is missing or the entry is not in it, so it can be used on a variable
// that was only partly linked.
void Remove(OHeap heap, int32 obj, int32 at, int32 entry) {
  int32 list = kx::OHeapWord(heap, obj + at);
  if (!list || !ObjListIsValid(heap, list)) return;
  const int32 k = ObjListFind(heap, list, entry);
  if (k >= 0) ObjListDeleteAt(heap, list, k);
}

// The object is made through the undo record and its whole body is cleared. The callers count on
// this: flags, lists and text words that they do not set read as none. The answer is 0 when there
// is no room.
int32 NewObject(OHeap heap, int32 cls) {
  const int32 size = ObjClassRecByIndex(cls)->instanceSize;
  const int32 obj = kx::UndoNewObj(heap, size, cls);
  if (obj) std::memset(*heap + obj, 0, size_t(GetOHeapObjSize(heap, obj)));
  return obj;
}

// A text record made by an editing method, freed by its class's Unload.
TRec NewText(const Rect &r, int32 mode, const uInt8 *bytes, int32 length) {
  TRec te = TNew(&r, mode, bytes, length, gAppFont, kDColorBlack, kDColorWhite);
  if (te) kx::LoadNoteMade(te);
  return te;
}

// ---- Geometry ----

// The width of a name in its text's font.
int32 NameWidth(TRec te) {
  // Adds up the widths of the single characters. No text gives 0, so the box made by NameBox
  // shrinks to its margins.
  LStrHandle t = te ? TGetText(te) : nullptr;
  const FontID font = te ? TGetFont(te) : gAppFont;
  int32 w = 0, h = 0;
  for (int32 i = 0; t && *t && i < (*t)->cnt; ++i) {
    int32 ch = 0, cw = 0;
    kx::CharSize(font, (*t)->str[i], &ch, &cw);
    w += cw;
    h = std::max(h, ch);
  }
  return w;
}
// Measures a space and not the name, so an empty name still gets the height of a full line.
int32 NameHeight(TRec te) {
  int32 h = 0, w = 0;
  kx::CharSize(te ? TGetFont(te) : gAppFont, ' ', &h, &w);
  return h;
}

enum Side { kTop, kLeft, kBottom, kRight };

// The side of the node a box sits on: the nearest to its centre.
Side SideOf(const Rect &bounds, const Rect &box) {
  // The distances stand in the order of the Side enum, so the index of the smallest one is the
  // side. On a tie the first wins: a centre 10 from the top and 10 from the left counts as top.
  // Changing the enum means changing this array.
  const Point c = Centre(box);
  const int32 d[4] = {std::abs(c.v - bounds.top), std::abs(c.h - bounds.left), std::abs(c.v - bounds.bottom),
                      std::abs(c.h - bounds.right)};
  return Side(std::min_element(d, d + 4) - d);
}

// The box moved onto the node's border: on a top or bottom side it keeps
// its horizontal place and is centred on the side's line; likewise for the
// left and right sides. It never reaches past the corners.
Rect OntoBorder(const Rect &bounds, Rect box) {
  const int32 w = box.right - box.left, h = box.bottom - box.top;
  // std::clamp is undefined when the upper limit is below the lower. That happens when the box is
  // longer than the side it sits on; it is then put at the side's top or left corner.
  auto clamp = [](int32 v, int32 lo, int32 hi) { return hi < lo ? lo : std::clamp(v, lo, hi); };
  switch (SideOf(bounds, box)) {
    case kTop:
    case kBottom: {
      const int32 line = SideOf(bounds, box) == kTop ? bounds.top : bounds.bottom;
      // With bounds 0, 0, 100, 200 (top, left, bottom, right) and a box -6, 170, 10, 210, the
      // centre is 2 from the top and 10 from the right, so the top is chosen. The left edge is
      // held to 200 - 40 = 160 and the box becomes -8, 160, 8, 200.
      const int32 left = clamp(box.left, bounds.left, bounds.right - w);
      // Half the height is taken off and the full height added back, so an odd size survives: a
      // height of 15 runs from 7 above the line to 8 below it.
      box = Rect{int16(line - h / 2), int16(left), int16(line - h / 2 + h), int16(left + w)};
      break;
    }
    default: {
      const int32 line = SideOf(bounds, box) == kLeft ? bounds.left : bounds.right;
      const int32 top = clamp(box.top, bounds.top, bounds.bottom - h);
      box = Rect{int16(top), int16(line - w / 2), int16(top + h), int16(line - w / 2 + w)};
      break;
    }
  }
  return box;
}

// A variable's box, its wire end and its name placed anew.
void PlaceBox(OHeap heap, int32 dco, const Rect &box) {
  // The box, the wire end at its centre and the name's rectangle must agree. Code that moves or
  // resizes an existing box should come through here and not set termBounds alone.
  FormulaBoxDCORec *v = Var(heap, dco);
  v->termBounds = box;
  v->termHotPoint = Centre(box);
  if (TRec te = NameText(heap, dco)) {
    const Rect r = Inset(box, kFVarMargin);
    TSetRect(te, &r);
  }
}

// A plain move that does not look at the node's border. It suits a node that moves as a whole;
// otherwise the caller has to use OntoBorder afterwards.
void OffsetBox(OHeap heap, int32 dco, int32 dh, int32 dv) {
  Rect box = Var(heap, dco)->termBounds;
  DOffsetRect(&box, dh, dv);
  PlaceBox(heap, dco, box);
}

// The size of a box around the variable's name.
Rect NameBox(OHeap heap, int32 dco, Point centre) {
  TRec te = NameText(heap, dco);
  // The margin on both sides and 2 more in each direction. FormulaBoxAddVariable uses the same sum
  // for its two spaces, so a new box and a remeasured one come out alike. The size may grow or
  // shrink, but the centre stays.
  const int32 w = NameWidth(te) + 2 * kFVarMargin + 2, h = NameHeight(te) + 2 * kFVarMargin + 2;
  return Rect{int16(centre.v - h / 2), int16(centre.h - w / 2), int16(centre.v - h / 2 + h), int16(centre.h - w / 2 + w)};
}

// ---- Formula Box ----

int32 FBoxOInit(OHeap heap, int32 node, ObjArg boundsArg, ObjArg whereArg, ObjArg) {
  const Rect *given = boundsArg.Ptr<Rect>();
  const Point *where = whereArg.Ptr<Point>();
  // The list and the text are made before the record is touched, so a failure leaves the node
  // unchanged and needs only the list given back. The record pointer is fetched after these
  // allocations, since they may move the heap.
  const int32 list = NewOHeapObj(heap, 8, kClassList);
  if (!list) return mFullErr;
  kx::OHeapWord(heap, list) = 0;
  Rect b{};
  // A given rectangle that is not empty wins. Otherwise a box of the standard size is centred on
  // the given point, or on 0, 0 without one.
  if (given && !DEmptyRect(given)) {
    b = *given;
  } else {
    const Point at = where ? *where : Point{0, 0};
    b = Rect{int16(at.v - kFBoxNewHeight / 2), int16(at.h - kFBoxNewWidth / 2),
             int16(at.v - kFBoxNewHeight / 2 + kFBoxNewHeight), int16(at.h - kFBoxNewWidth / 2 + kFBoxNewWidth)};
  }
  const Rect area = Inset(b, kFBoxTextInset);
  TRec te = NewText(area, kFBoxTextMode, nullptr, 0);
  if (!te) {
    ObjDispose(heap, list);
    return mFullErr;
  }
  FormulaBoxRec *r = Box(heap, node);
  r->termList = list;
  r->bounds = b;
  r->contRect = area;
  r->fg = kFBoxBandColour;
  r->bg = kFBoxTextColour;
  r->text = reinterpret_cast<int32>(te);
  return mgNoErr;
}

int32 FBoxODump(OHeap heap, int32 node, ObjArg out, ObjArg) {
  std::string *text = out.Ptr<std::string>();
  if (!text || !IsBox(heap, node)) return 0;
  const FormulaBoxRec &r = *Box(heap, node);
  char line[160];
  std::snprintf(line, sizeof line, "flags=0x%lx\nowner=%ld\ntermList=%ld\nbounds=[%d, %d, %d, %d]\n",
                static_cast<unsigned long>(r.flags), long(r.owner), long(r.termList), r.bounds.top, r.bounds.left,
                r.bounds.bottom, r.bounds.right);
  *text += line;
  std::snprintf(line, sizeof line, "contRect=(%d,%d,%d,%d)\nerrOfst=%d\ngErrCode=%d\nfg=0x%06lx, bg=0x%06lx\n",
                r.contRect.top, r.contRect.left, r.contRect.bottom, r.contRect.right, int(r.errOfstLong),
                int(r.gErrCode), static_cast<unsigned long>(r.fg), static_cast<unsigned long>(r.bg));
  *text += line;
  if (TRec te = NodeText(heap, node)) *text += "text='" + Chars(te) + "'\n";
  return 0;
}

// The order of the tests matters. A bounds query is answered wherever the point is; the other
// kinds need the point inside the node. A click in the text area answers 15 with the text to edit,
// while a click on the band falls through to the plain 1.
int32 FBoxOHitTest(OHeap heap, int32 node, ObjArg request, ObjArg, ObjArg) {
  auto *r = request.Ptr<FormulaBoxHit>();
  if (!r || !IsBox(heap, node)) return 0;
  const FormulaBoxRec &box = *Box(heap, node);
  if (r->kind == kFBoxHitBounds) {
    r->bounds = box.bounds;
    return 2;
  }
  if (!DPtInRect(r->where, &box.bounds)) return 0;
  if (r->kind == kFBoxHitColours) {
    r->fg = box.fg;
    r->bg = box.bg;
    return 0x600;
  }
  if (r->kind == kFBoxHitClick && DPtInRect(r->where, &box.contRect)) {
    r->text = box.text;
    return 15;
  }
  return 1;
}

// Refits the text area; every edit of the node first backs it up.
bool Backup(OHeap heap, int32 obj) { return kx::UndoBackupObj(heap, obj) != kBackupRefused; }

// The smallest bounds: 41 x 41 grown to hold the widest and tallest box.
void MinimumSize(OHeap heap, int32 node, int32 *w, int32 *h) {
  *w = *h = kFBoxMinSize;
  // The largest box counts, not the sum of the boxes. With boxes 20 and 30 wide the minimum width
  // is kFBoxMinSize + 30 + 7, whichever sides they sit on.
  for (int32 dco : Vars(heap, node)) {
    const Rect b = Var(heap, dco)->termBounds;
    *w = std::max(*w, kFBoxMinSize + (b.right - b.left) + 7);
    *h = std::max(*h, kFBoxMinSize + (b.bottom - b.top) + 7);
  }
}

// Takes no backup of the bounds itself, so a caller that wants the resize undone must call Backup
// first, as the resize event does. FVarODoit also calls it with the node's present bounds, just to
// have the minimum size applied again.
int32 FBoxOSetBounds(OHeap heap, int32 node, ObjArg rectArg, ObjArg) {
  const Rect *asked = rectArg.Ptr<Rect>();
  if (!asked || !IsBox(heap, node)) return 0;
  // The old bounds are kept as a copy because the loop below has to judge each box's side against
  // them, not against the new rectangle.
  const Rect old = Box(heap, node)->bounds;
  Rect b = *asked;
  int32 minW = 0, minH = 0;
  MinimumSize(heap, node, &minW, &minH);
  // A side that would pass the minimum stops there; the side that moved
  // gives way.
  if (b.right - b.left < minW) {
    // Say the minimum is 68 and the node spans 0 to 100. Dragging the left side to 50 leaves only
    // 50, so the left side goes back to 100 - 68 = 32. Dragging the right side to 50 instead stops
    // it at 0 + 68.
    if (b.left != old.left) b.left = int16(b.right - minW);
    else b.right = int16(b.left + minW);
  }
  if (b.bottom - b.top < minH) {
    if (b.top != old.top) b.top = int16(b.bottom - minH);
    else b.bottom = int16(b.top + minH);
  }
  // Each box first travels with the side it was on, by as much as that side moved. Without this
  // step a box on a side dragged far away could lie nearer to another side and be put there by
  // OntoBorder.
  for (int32 dco : Vars(heap, node)) {
    const Rect box = Var(heap, dco)->termBounds;
    switch (SideOf(old, box)) {
      case kTop: OffsetBox(heap, dco, 0, b.top - old.top); break;
      case kBottom: OffsetBox(heap, dco, 0, b.bottom - old.bottom); break;
      case kLeft: OffsetBox(heap, dco, b.left - old.left, 0); break;
      default: OffsetBox(heap, dco, b.right - old.right, 0); break;
    }
    // A box keeps to the side it is on.
    PlaceBox(heap, dco, OntoBorder(b, Var(heap, dco)->termBounds));
  }
  // The bounds are stored before the refit, since FormulaBoxFitText reads them from the record.
  Box(heap, node)->bounds = b;
  FormulaBoxFitText(heap, node);
  return 0;
}

int32 FBoxOOffset(OHeap heap, int32 node, ObjArg deltaArg) {
  const Point *d = deltaArg.Ptr<Point>();
  if (!d || !IsBox(heap, node)) return 0;
  // Bounds, text area, text and boxes all move by the same delta. Their places relative to each
  // other do not change, so neither the border nor the text fit has to be worked out again.
  DOffsetRect(&Box(heap, node)->bounds, d->h, d->v);
  DOffsetRect(&Box(heap, node)->contRect, d->h, d->v);
  if (TRec te = NodeText(heap, node)) TOffsetRect(te, *d);
  for (int32 dco : Vars(heap, node)) OffsetBox(heap, dco, d->h, d->v);
  return 0;
}

// A variable's copy in another heap (or the same), with its name, type and
// terminal; 0 when it could not be made.
int32 CopyVariable(OHeap from, int32 dco, OHeap to, int32 copyNode, Point delta) {
  const int32 copy = ObjCopyToHeap(from, dco, to);
  if (!copy) return 0;
  FormulaBoxDCORec *v = Var(to, copy);
  // The copied body still holds the source's owner, list and name. These words are replaced or
  // cleared before anything else is made, so that giving up on the copy cannot free what the
  // source uses.
  v->dco.owner = copyNode;
  v->dco.termList = 0;
  v->vblName = 0;
  DOffsetRect(&v->termBounds, delta.h, delta.v);
  v->termHotPoint.h = int16(v->termHotPoint.h + delta.h);
  v->termHotPoint.v = int16(v->termHotPoint.v + delta.v);
  const TypeID type = Var(from, dco)->dco.typeDesc;
  // Type numbers belong to one heap. Within the same heap the number is shared; for another heap
  // the type is added there and the copy gets the new number.
  Var(to, copy)->dco.typeDesc = type && to != from ? TMAddTypeFrom(to, from, type) : type;
  if (TRec name = NameText(from, dco)) {
    TRec dup = TDuplicate(name, 0);
    if (!dup) return ObjDispose(to, copy), 0;
    TOffsetRect(dup, delta);
    kx::LoadNoteMade(dup);
    Var(to, copy)->vblName = reinterpret_cast<int32>(dup);
  }
  // The terminal is made new and entered in two lists. The variable's own list is what TermOf
  // reads; the node's list is what Vars walks. Both entries are needed for the copy to be found
  // from either end.
  const int32 term = NewObject(to, kClassTerminal);
  if (!term) return 0;
  kx::ObjRec<TerminalRec>(to, term)->owner = copyNode;
  kx::ObjRec<TerminalRec>(to, term)->dco = copy;
  kx::ObjRec<TerminalRec>(to, term)->flags = kFVarTermFlag;
  if (Append(to, copy, offsetof(DataControllerRec, termList), term) || Append(to, copyNode, kNodeTermList, term))
    return 0;
  return copy;
}

int32 FBoxOCopy(OHeap heap, int32 node, ObjArg target, ObjArg deltaArg, ObjArg) {
  // No target heap means a copy within the same heap.
  OHeap to = reinterpret_cast<OHeap>(target.Ptr<void>());
  if (!to) to = heap;
  const Point delta = deltaArg.Ptr<Point>() ? *deltaArg.Ptr<Point>() : Point{0, 0};
  if (!IsBox(heap, node)) return 0;
  const int32 copy = ObjCopyToHeap(heap, node, to);
  if (!copy) return 0;
  FormulaBoxRec *c = Box(to, copy);
  // As in CopyVariable, the words that name the source's objects are cleared at once, before the
  // allocations below.
  c->owner = c->label = c->description = 0;
  c->termList = 0;
  c->text = 0;
  DOffsetRect(&c->bounds, delta.h, delta.v);
  DOffsetRect(&c->contRect, delta.h, delta.v);
  if (TRec te = NodeText(heap, node)) {
    TRec dup = TDuplicate(te, 0);
    if (dup) {
      TOffsetRect(dup, delta);
      kx::LoadNoteMade(dup);
      Box(to, copy)->text = reinterpret_cast<int32>(dup);
    }
  }
  // The list is put in place before the variables are copied, because CopyVariable appends their
  // terminals to it.
  const int32 list = NewOHeapObj(to, 8, kClassList);
  if (list) {
    kx::OHeapWord(to, list) = 0;
    Box(to, copy)->termList = list;
  }
  for (int32 dco : Vars(heap, node)) CopyVariable(heap, dco, to, copy, delta);
  return copy;
}

int32 FBoxOTrackSelect(OHeap heap, int32 node, ObjArg a1, ObjArg a2) {
  if (!IsBox(heap, node)) return 0;
  bool changed = false;
  // A variable that reports itself deleted is taken out here and marked as a document change. One
  // that only changed size is just noted. The text area is then refitted once for all of them.
  for (int32 dco : Vars(heap, node)) {
    const int32 r = ObjSendTrackSelect(heap, dco, a1, a2);
    if (r & kTrackDeleted) {
      FormulaBoxRemoveVariable(heap, node, dco);
      DocMod(heap, kDocModFBoxRemoved);
      changed = true;
    } else if (r & kTrackChanged) {
      changed = true;
    }
  }
  if (changed) FormulaBoxFitText(heap, node);
  return changed ? kTrackChanged : 0;
}

// Answers the single bit 0x4 when at least one variable carries kFVarBad or 0x4, or when the node
// itself has a parse error or is broken.
int32 FBoxOShowTypeChanges(OHeap heap, int32 node) {
  if (!IsBox(heap, node)) return 0;
  int32 r = 0;
  for (int32 dco : Vars(heap, node))
    if (Var(heap, dco)->dco.flags & (kFVarBad | 0x4)) r |= 0x4;
  if (Box(heap, node)->flags & (kFBoxParseError | kFBoxBroken)) r |= 0x4;
  return r;
}

// Leaves the pen in the fill colour, so a caller that draws frames afterwards has to select black
// again.
void Paint(const Rect &r, uInt32 colour) {
  DSelectNormPen(DColor(colour), DColor(colour));
  DPaintRect(&r);
}

int32 FBoxODraw(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  if (!IsBox(heap, node)) return 0;
  // The record is copied, not pointed to, because drawing goes on to the text and sends messages
  // to the variables while the values are still in use.
  const FormulaBoxRec box = *Box(heap, node);
  const Rect area = Inset(box.bounds, kFBoxBandInset);
  Paint(area, box.bg);
  // The band between the bounds and the text area, side by side.
  const Rect band[4] = {{box.bounds.top, box.bounds.left, area.top, box.bounds.right},
                        {area.bottom, box.bounds.left, box.bounds.bottom, box.bounds.right},
                        {area.top, box.bounds.left, area.bottom, area.left},
                        {area.top, area.right, area.bottom, box.bounds.right}};
  // The top and bottom strips run the full width and the side strips only between them, so no
  // corner is painted twice.
  for (const Rect &r : band) Paint(r, box.fg);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&box.bounds);
  DFrameRect(&area);
  TRec te = NodeText(heap, node);
  const int32 root = OHeapRoot(heap);
  // The node has the focus when the focus word in the heap's root object equals its own text word.
  // The size check keeps a short root object from being read past its end.
  const bool focus = te && root && kx::ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1)) &&
                     kx::OHeapWord(heap, root + 4 * kRootFocusTextWord) == box.text;
  if (te && !focus) TDraw(te);
  for (int32 dco : Vars(heap, node)) ObjSendDraw(heap, dco);
  // The text being edited is drawn last, over the boxes.
  if (te && focus) TDraw(te);
  return 0;
}

int32 FBoxODispose(OHeap heap, int32 node) {
  if (!IsBox(heap, node)) return 0;
  // The backup comes first, so a refusal leaves the node whole. The variables go next, while the
  // node's list still exists for their terminals to be removed from. The list itself follows, and
  // its word is cleared so that nothing finds it again.
  if (kx::UndoBackupObj(heap, node) == kBackupRefused) return kBackupRefused;
  for (int32 dco : Vars(heap, node)) FormulaBoxRemoveVariable(heap, node, dco);
  if (const int32 list = Box(heap, node)->termList) ObjDispose(heap, list);
  Box(heap, node)->termList = 0;
  // Unload is sent only when the class has a real method in that slot.
  if (ObjSlotIsErrorMethod(kClassFormulaBox, kMsgUnload) == false) ObjSendUnload(heap, node);
  return 0;
}

int32 FBoxOPopup(OHeap heap, int32 node, ObjArg request);

void SetColour(OHeap heap, int32 node, int32 which, uInt32 colour) {
  // The two bits are tested separately, so one call can set both colours. The background is also
  // given to the text record, which keeps colours of its own.
  if (which & 0x200) {
    Box(heap, node)->bg = colour;
    if (TRec te = NodeText(heap, node)) {
      const TEColor ink = kDColorBlack, ground = colour;
      TSetColors(te, &ink, &ground, 0);
    }
  }
  if (which & 0x100) Box(heap, node)->fg = colour;
}

// Text events on the formula: activation takes the keyboard focus and
// selects the range clicked, deactivation ends the edit; keys edit the text
// (the navigation keys only move the insertion point).
int32 TextEvent(OHeap heap, int32 node, FormulaDoit &d) {
  TRec te = NodeText(heap, node);
  if (!te) return 0;
  // Kept from activation to deactivation, so a whole editing session marks the document once, at
  // its end, and not on each key. It is one variable for all nodes and relies on a single text
  // being edited at a time.
  static int32 modified = 0;
  switch (d.textEvent) {
    case kTextActivate:
      // When the focus is refused, the text is neither selected nor activated.
      if (kx::HeapSetKbdFocus(heap, node, 0, reinterpret_cast<UHandle>(te))) return 0;
      TSelectText(te, d.selStart, d.selEnd);
      TActivate(te, 0);
      modified = 0;
      return 0;
    case kTextDeactivate:
      TDeactivate(te, 0);
      kx::HeapKillKbdFocus(heap);
      if (modified) DocMod(heap, kDocModFBoxChanged);
      modified = 0;
      return 0;
    default: break;
  }
  // These keys need no backup and do not count as a change; copying is treated the same way below.
  const bool navigation = (d.key >= 4 && d.key <= 7) || (d.key >= 10 && d.key <= 13);
  if (d.key == kKeyClear) {
    DBAssert(__FILE__, __LINE__, "FBoxODoitMethod: the clear event is not expected");
    return 0;
  }
  if (d.key == kKeyCut) {
    // Cutting is turned down in a locked VI before a backup is made.
    UHandle vi = kx::HeapVI(heap);
    if (vi && (reinterpret_cast<InstrRec *>(*vi)->flags & kVIFlagLocked)) return 0;
  }
  // The backup must come before TKey, which changes the text in place.
  if (!navigation && d.key != kKeyCopy && !Backup(heap, node)) return 0;
  LStrHandle before = TGetText(te);
  const int32 oldLength = before && *before ? (*before)->cnt : 0;
  TKey(te, d.key, d.character, 0, 0);
  LStrHandle after = TGetText(te);
  // A change of length shows most edits, but typing one character over one selected character
  // leaves the length as it was. A nonzero typed character therefore counts as a change too.
  if (!navigation && d.key != kKeyCopy && (!after || !*after || (*after)->cnt != oldLength || d.character)) modified = 1;
  return 0;
}

int32 FBoxODoit(OHeap heap, int32 node, ObjArg, ObjArg kindArg, ObjArg eventArg) {
  FormulaDoit *d = eventArg.Ptr<FormulaDoit>();
  if (!d || !IsBox(heap, node)) return 0;
  switch (kindArg.Int()) {
    case kFBoxDoPopup: {
      // The event is turned into a popup request in its second phase, so the choice runs through
      // the same code as a popup message. The new variable, if one was made, comes back through
      // the event's added field.
      FormulaPopup p;
      p.mode = kPopupChosen;
      p.chosen = d->chosen;
      p.where = d->where;
      const int32 r = FBoxOPopup(heap, node, &p);
      d->added = p.added;
      if (p.added) {
        // The new variable's name is selected for typing.
        if (TRec name = NameText(heap, p.added)) {
          kx::HeapSetKbdFocus(heap, p.added, 0, reinterpret_cast<UHandle>(name));
          // The end lies far past the text, which selects the whole name, so the first key typed
          // replaces the two spaces.
          TSelectText(name, 0, 0x7FFFFFFF);
          TActivate(name, 0);
        }
      }
      return r;
    }
    case kFBoxDoColourPick:
      DBPrintf("ColorSuck in FBoxODoitMethod");
      d->fg = Box(heap, node)->fg;
      d->bg = Box(heap, node)->bg;
      return 0x600;
    case kFBoxDoColourSet:
      if (!Backup(heap, node)) return 0;
      SetColour(heap, node, d->which, d->colour);
      return 256;
    case kFBoxDoResize: {
      // A refused backup drops the event before the bounds are touched; setting a colour works the
      // same way.
      if (!Backup(heap, node)) return 0;
      FBoxOSetBounds(heap, node, &d->rect, 0);
      DocMod(heap, kDocModFBoxResized);
      return 128;
    }
    case kFBoxDoText: return TextEvent(heap, node, *d);
    default:
      // A plain click: the text is refitted to the boxes there are now.
      FormulaBoxFitText(heap, node);
      return 0;
  }
}

// Works in two phases. With kPopupOffer it only fills in the items that fit the point: the scroll
// bar inside the text area, the two add items elsewhere. With kPopupChosen it carries out the
// chosen item.
int32 FBoxOPopup(OHeap heap, int32 node, ObjArg request) {
  auto *r = request.Ptr<FormulaPopup>();
  if (!r || !IsBox(heap, node)) return 0;
  const Rect area = Box(heap, node)->contRect;
  if (r->mode == kPopupOffer) {
    if (DPtInRect(r->where, &area)) {
      TRec te = NodeText(heap, node);
      int32 bar = 0, hbar = 0;
      if (te) TBarSizes(te, &bar, &hbar);
      FormulaPopupItem item{kFBoxItemScrollBar, PopupText(kFBoxItemScrollBar)};
      item.checked = te && (TGetMode(te) & kTextModeScrollBar);
      // Offered as usable only when the text area is at least two bars wide: with a bar of 16 it
      // needs 32.
      item.enabled = area.right - area.left >= 2 * bar;
      r->items.push_back(item);
    } else {
      r->items.push_back({0, ""});
      r->items.push_back({kFBoxItemAddInput, PopupText(kFBoxItemAddInput)});
      r->items.push_back({kFBoxItemAddOutput, PopupText(kFBoxItemAddOutput)});
    }
    return 0;
  }
  if (r->mode != kPopupChosen) return 0;
  switch (r->chosen) {
    case kFBoxItemScrollBar: {
      TRec te = NodeText(heap, node);
      if (!te || !Backup(heap, node)) return 0;
      const int32 mode = TGetMode(te);
      // Turning the bar off clears the small-bars bit as well; turning it on sets the scroll bar
      // bit alone.
      TSetMode(te, (mode & kTextModeScrollBar) ? mode & ~(kTextModeScrollBar | kTextModeSmallBars)
                                               : mode | kTextModeScrollBar,
               0);
      DocMod(heap, kDocModFBoxTextMode);
      return 1;
    }
    case kFBoxItemAddInput:
    case kFBoxItemAddOutput: {
      int32 made = 0;
      const int32 r1 = FormulaBoxAddVariable(heap, node, r->where, r->chosen == kFBoxItemAddInput, &made);
      // Only 1 means that a variable was made. Another answer goes back as it is, and the document
      // is not marked.
      if (r1 != 1) return r1;
      r->added = made;
      DocMod(heap, kDocModFBoxChanged);
      return 1;
    }
    default: return 0;
  }
}

// ---- FormulaBoxDCO ----

// Init of a variable: its box, its wire end, its name (two spaces) and its
// direction; its type the formula's float type.
int32 FVarOInit(OHeap heap, int32 dco, ObjArg boxArg, ObjArg hotArg, ObjArg outputArg) {
  const Rect *box = boxArg.Ptr<Rect>();
  // A missing rectangle is an error here, unlike in FBoxOInit, which falls back to a standard
  // size.
  if (!box || !IsVar(heap, dco)) return mgArgErr;
  static const uInt8 kTwoSpaces[2] = {' ', ' '};
  TRec name = NewText(Inset(*box, kFVarMargin), kFVarNameMode, kTwoSpaces, 2);
  if (!name) return mFullErr;
  std::vector<uInt8> f64 = kx::TDFromNotation("f64");
  // The notation gives the shape of the descriptor; byte 2 is then overwritten with the code from
  // FormulaFloatType, so the variables follow that function and not a fixed f64.
  f64[2] = uInt8(FormulaFloatType());
  const TypeID type = TMAddTypeDesc(heap, f64.data());
  if (!type) {
    // The name is not in the record yet, so it has to be freed here. A failed Init thus leaves
    // nothing behind for its caller to release.
    TDispose(name);
    return mFullErr;
  }
  FormulaBoxDCORec *v = Var(heap, dco);
  v->termBounds = *box;
  v->termHotPoint = hotArg.Ptr<Point>() ? *hotArg.Ptr<Point>() : Centre(*box);
  v->vblName = reinterpret_cast<int32>(name);
  v->dco.typeDesc = type;
  // The flag is only set, not cleared. An input relies on the cleared body that NewObject
  // provides.
  if (outputArg.Int()) v->dco.flags |= kFVarOutput;
  return mgNoErr;
}

// A click in the box edits the name; a wiring query answers the box as the
// terminal's spot.
int32 FVarOHitTest(OHeap heap, int32 dco, ObjArg request, ObjArg, ObjArg) {
  // Answers 11 with the box for a wiring query, 15 with the name for a click, 1 for other kinds
  // and 0 when the point is outside.
  auto *r = request.Ptr<FormulaBoxHit>();
  if (!r || !IsVar(heap, dco)) return 0;
  const Rect box = Var(heap, dco)->termBounds;
  if (!DPtInRect(r->where, &box)) return 0;
  if (r->kind == kFBoxHitWiring) {
    r->bounds = box;
    return 11;
  }
  if (r->kind == kFBoxHitClick) {
    r->text = Var(heap, dco)->vblName;
    return 15;
  }
  return 1;
}

// Where a box moved by the delta lands on its node's border; false for a
// box without its node.
bool SlidOnBorder(OHeap heap, int32 dco, ObjArg deltaArg, int32 *node, Rect *box) {
  const Point *d = deltaArg.Ptr<Point>();
  *node = IsVar(heap, dco) ? Var(heap, dco)->dco.owner : 0;
  if (!d || !IsBox(heap, *node)) return false;
  *box = Var(heap, dco)->termBounds;
  // The side is chosen after the move, so a long drag can carry the box to another side. With
  // bounds 0, 0, 100, 200, a box centred at the middle of the top and moved down by 80 is 80 from
  // the top and 20 from the bottom, and lands on the bottom.
  DOffsetRect(box, d->h, d->v);
  *box = OntoBorder(Box(heap, *node)->bounds, *box);
  return true;
}

// The outline of a box being dragged, kept on the owner's border.
int32 FVarODragFrame(OHeap heap, int32 dco, ObjArg deltaArg, ObjArg, ObjArg) {
  int32 node = 0;
  Rect box{};
  // Only the outline is drawn. The variable's own box stays where it is until FVarOSelectInRect
  // places it by the same calculation.
  if (!SlidOnBorder(heap, dco, deltaArg, &node, &box)) return 0;
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&box);
  return 0;
}

int32 FVarODump(OHeap heap, int32 dco, ObjArg out, ObjArg) {
  std::string *text = out.Ptr<std::string>();
  if (!text || !IsVar(heap, dco)) return 0;
  const FormulaBoxDCORec &v = *Var(heap, dco);
  char line[160];
  std::snprintf(line, sizeof line, "flags=0x%lx\nowner=%ld\ntermList=%ld\ntypeDesc=%ld\ndsw=0x%x\n",
                static_cast<unsigned long>(v.dco.flags), long(v.dco.owner), long(v.dco.termList),
                long(v.dco.typeDesc), unsigned(uInt16(v.dco.dsw)));
  *text += line;
  *text += "vblName='" + Chars(NameText(heap, dco)) + "'\n";
  return 0;
}

int32 FVarODraw(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  if (!IsVar(heap, dco)) return 0;
  const FormulaBoxDCORec v = *Var(heap, dco);
  const int32 term = TermOf(heap, dco);
  // A highlighted terminal shows its variable inverted, white on black. A variable without a
  // terminal is drawn normally.
  const bool lit = term && (kx::ObjRec<TerminalRec>(heap, term)->flags & kTermHighlighted);
  const DColor ground = lit ? kDColorBlack : kDColorWhite, ink = lit ? kDColorWhite : kDColorBlack;
  Paint(v.termBounds, ground);
  if (TRec te = NameText(heap, dco)) {
    const TEColor textInk = ink, textGround = ground;
    TEColor oldInk = 0, oldGround = 0;
    // The name's own colours are saved and put back after drawing, so the highlight does not stay
    // in the text record.
    TGetColors(te, &oldInk, &oldGround);
    TSetColors(te, &textInk, &textGround, 0);
    TDraw(te);
    TSetColors(te, &oldInk, &oldGround, 0);
  }
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&v.termBounds);
  // An output has a double frame.
  if (v.dco.flags & kFVarOutput) {
    const Rect inner = Inset(v.termBounds, 1);
    DFrameRect(&inner);
  }
  return 0;
}

int32 FVarOSetBounds(OHeap heap, int32 dco, ObjArg, ObjArg) {
  if (!IsVar(heap, dco)) return 0;
  TRec te = NameText(heap, dco);
  LStrHandle t = te ? TGetText(te) : nullptr;
  // An empty name would leave almost nothing to click on. It gets two spaces, already selected so
  // that typing replaces them. This is also what becomes of a name from which FormulaFilterName
  // left nothing.
  if (te && (!t || !*t || (*t)->cnt == 0)) {
    static const uInt8 kTwoSpaces[2] = {' ', ' '};
    TSetTextBytes(te, kTwoSpaces, 2);
    TSelectText(te, 0, 2);
  }
  const int32 node = Var(heap, dco)->dco.owner;
  // The box is remeasured around its present centre and then put back on the border. Without an
  // owning node the border step is skipped.
  Rect box = NameBox(heap, dco, Centre(Var(heap, dco)->termBounds));
  if (IsBox(heap, node)) box = OntoBorder(Box(heap, node)->bounds, box);
  PlaceBox(heap, dco, box);
  return 0;
}

int32 FVarOOffset(OHeap heap, int32 dco, ObjArg deltaArg) {
  const Point *d = deltaArg.Ptr<Point>();
  if (!d || !IsVar(heap, dco)) return 0;
  OffsetBox(heap, dco, d->h, d->v);
  const int32 node = Var(heap, dco)->dco.owner;
  // The text area is refitted only when the variable itself is selected. A move of the whole node
  // goes through OffsetBox and does not come here.
  if (IsBox(heap, node) && kx::HeapIsObjSelected(heap, dco)) FormulaBoxFitText(heap, node);
  return 0;
}

// Slides the box along the side it sits on, never off it; the text area
// follows.
int32 FVarOSelectInRect(OHeap heap, int32 dco, ObjArg deltaArg, ObjArg, ObjArg) {
  int32 node = 0;
  Rect box{};
  if (!SlidOnBorder(heap, dco, deltaArg, &node, &box)) return 0;
  PlaceBox(heap, dco, box);
  FormulaBoxFitText(heap, node);
  return 0;
}

int32 FVarOPopup(OHeap heap, int32 dco, ObjArg request) {
  auto *r = request.Ptr<FormulaPopup>();
  if (!r || !IsVar(heap, dco)) return 0;
  const bool output = Var(heap, dco)->dco.flags & kFVarOutput;
  if (r->mode == kPopupOffer) {
    // Only the opposite direction is offered, together with removal.
    const int32 turn = output ? kFVarItemToInput : kFVarItemToOutput;
    r->items.push_back({turn, PopupText(turn)});
    r->items.push_back({kFVarItemRemove, PopupText(kFVarItemRemove)});
    return 0;
  }
  if (r->mode != kPopupChosen) return 0;
  if (r->chosen == kFVarItemRemove) {
    // The owner is read before the removal, after which the variable's record must not be used.
    const int32 node = Var(heap, dco)->dco.owner;
    if (!Backup(heap, dco)) return 0;
    if (IsBox(heap, node)) FormulaBoxRemoveVariable(heap, node, dco);
    DocMod(heap, kDocModFBoxRemoved);
    return kTrackDeleted;
  }
  // A choice that asks for the direction the variable already has fails both tests and answers 0,
  // with no backup and no change.
  if ((output && r->chosen == kFVarItemToInput) || (!output && r->chosen == kFVarItemToOutput)) {
    if (!Backup(heap, dco)) return 0;
    int32 &f = Var(heap, dco)->dco.flags;
    // The direction bit is flipped, and the two assignment marks are cleared because they were
    // worked out for the old direction.
    f = (f ^ kFVarOutput) & ~(kFVarUnassigned | kFVarInputAssigned);
    DocMod(heap, kDocModFBoxChanged);
    return 1;
  }
  return 0;
}

// Name editing: activation justifies the name by the side of its box,
// deactivation filters it, keys reach it only when a name may hold them.
int32 FVarODoit(OHeap heap, int32 dco, ObjArg, ObjArg kindArg, ObjArg eventArg) {
  FormulaDoit *d = eventArg.Ptr<FormulaDoit>();
  if (!d || kindArg.Int() != kFBoxDoText || !IsVar(heap, dco)) return 0;
  TRec te = NameText(heap, dco);
  const int32 node = Var(heap, dco)->dco.owner;
  if (!te || !IsBox(heap, node)) return 0;
  // Taken before the event acts, so that the comparison at the end sees the filter and the
  // refilling of an empty name as well as typed keys.
  const std::string before = Chars(te);
  switch (d->textEvent) {
    case kTextActivate: {
      const Rect b = Box(heap, node)->bounds, box = Var(heap, dco)->termBounds;
      int32 just = kTEJustCentre;
      // A box on the left border is centred on its line and so reaches past it, which meets the
      // first test; the right border works likewise. Names on the top and bottom are centred
      // unless the box reaches a corner.
      if (box.left <= b.left) just = 0;
      else if (box.right >= b.right) just = kTEJustRight;
      TSetMode(te, (TGetMode(te) & ~kTEJustMask) | just, 0);
      TSelectText(te, d->selStart, d->selEnd);
      TActivate(te, 0);
      return 0;
    }
    case kTextDeactivate: {
      TDeactivate(te, 0);
      // The name may hold spaces until now. The filter runs when editing ends, and the text is
      // replaced only if something was dropped.
      const std::string kept = FormulaFilterName(before);
      if (kept != before) TSetTextBytes(te, reinterpret_cast<const uInt8 *>(kept.data()), int32(kept.size()));
      break;
    }
    default:
      if (!FormulaKeyAllowed(d->key, d->character)) return 0;
      TKey(te, d->key, d->character, 0, 0);
      break;
  }
  // Reached after a key or a deactivation; activation has already returned. The box is refitted
  // first, so that the resize below sees its new size.
  FVarOSetBounds(heap, dco, 0, 0);
  // An untouched new name is filtered from two spaces to nothing, refilled with two spaces and
  // compares equal, so the document is not marked. A name of "12" is filtered to nothing too, but
  // ends as two spaces and counts as changed.
  if (Chars(te) != before) {
    // The node is resized to its own bounds: a wider box may need more.
    const Rect bounds = Box(heap, node)->bounds;
    FBoxOSetBounds(heap, node, &bounds, 0);
    DocMod(heap, kDocModFBoxChanged);
  }
  return 0;
}

// While the name is edited a drag stays on the owner's border and a
// recalculation resizes the box: 0x80 when its bounds changed.
int32 FVarOTrackSelect(OHeap heap, int32 dco, ObjArg, ObjArg) {
  if (!IsVar(heap, dco)) return 0;
  const Rect before = Var(heap, dco)->termBounds;
  FVarOSetBounds(heap, dco, 0, 0);
  return DEqualRect(&before, &Var(heap, dco)->termBounds) ? 0 : kTrackChanged;
}

int32 FVarOCopy(OHeap heap, int32 dco, ObjArg target, ObjArg deltaArg, ObjArg ownerArg) {
  OHeap to = reinterpret_cast<OHeap>(target.Ptr<void>());
  if (!to) to = heap;
  const Point delta = deltaArg.Ptr<Point>() ? *deltaArg.Ptr<Point>() : Point{0, 0};
  // The third argument is the node that is to own the copy; its terminal is appended to that
  // node's list.
  return IsVar(heap, dco) ? CopyVariable(heap, dco, to, ownerArg.Int(), delta) : 0;
}

int32 FVarODispose(OHeap heap, int32 dco) {
  if (!IsVar(heap, dco)) return 0;
  // Releases only what hangs on the variable. The object itself is dropped by the caller, as
  // FormulaBoxAddVariable does when it has no terminal.
  ObjSendUnload(heap, dco);
  return 0;
}

// The messages of the tables above, which Extended Formula Box does not
// understand.
constexpr int kFormulaSlots[] = {kMsgDump,    kMsgInit,   kMsgHitTest,     kMsgDoit,  kMsgLoad,   kMsgUnload,
                                 kMsgSave,    kMsgDispose, kMsgDraw,       kMsgSetBounds, kMsgOffset, kMsgCopy,
                                 kMsgTrackSelect, kMsgPopup, kMsgPropType, kMsgShowTypeChanges, kMsgGenCode};

}  // namespace

Rect FormulaBoxBounds(OHeap heap, int32 node) { return IsBox(heap, node) ? Box(heap, node)->bounds : Rect{}; }
Rect FormulaVarBox(OHeap heap, int32 dco) { return IsVar(heap, dco) ? Var(heap, dco)->termBounds : Rect{}; }

bool FormulaKeyAllowed(int32 key, int32 character) {
  // These key codes pass without a look at the character.
  if (key == 1 || (key >= 4 && key <= 7) || (key >= 9 && key <= 11)) return true;
  // A key code of 0 means the character decides. Besides letters, digits and the underscore,
  // backspace (8) and delete (127) pass. A leading digit is let in here and dropped by
  // FormulaFilterName when editing ends.
  const int32 c = key ? key : character;
  return c == 8 || c == '_' || c == 127 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string FormulaFilterName(const std::string &name) {
  std::string out;
  for (char ch : name) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    const bool digit = ch >= '0' && ch <= '9';
    // A digit counts only after something has been kept: "2x_1" becomes "x_1", and "12" becomes
    // "".
    if (letter || ch == '_' || (digit && !out.empty())) out += ch;
  }
  return out;
}

void FormulaBoxRemoveVariable(OHeap heap, int32 node, int32 dco) {
  if (!IsBox(heap, node) || !IsVar(heap, dco)) return;
  // The terminal is looked up first, since the list that leads to it is disposed of below. It
  // leaves the node's list before it is dropped, so the node never points to a dead object. The
  // name is released by Unload while the variable still exists.
  const int32 term = TermOf(heap, dco);
  if (term) Remove(heap, node, kNodeTermList, term);
  ObjSendUnload(heap, dco);
  if (const int32 list = Var(heap, dco)->dco.termList) ObjDispose(heap, list);
  Var(heap, dco)->dco.termList = 0;
  if (term) kx::UndoDisposeObj(heap, term);
  kx::UndoDisposeObj(heap, dco);
}

int32 FormulaBoxAddVariable(OHeap heap, int32 node, Point where, Bool32 isInput, int32 *made) {
  // Cleared at the start, so the caller reads 0 after a failure.
  if (made) *made = 0;
  if (!IsBox(heap, node)) return kAddFailed;
  const int32 dco = NewObject(heap, kClassFormulaBoxDCO);
  if (!dco) return kAddFailed;
  // The owner is set before Init is sent. The later methods find the node, and so the border,
  // through it.
  Var(heap, dco)->dco.owner = node;
  // Two spaces and the margins, centred on the point, onto the border.
  int32 sh = 0, sw = 0;
  kx::CharSize(gAppFont, ' ', &sh, &sw);
  const int32 w = 2 * sw + 2 * kFVarMargin + 2, h = sh + 2 * kFVarMargin + 2;
  Rect box{int16(where.v - h / 2), int16(where.h - w / 2), int16(where.v - h / 2 + h), int16(where.h - w / 2 + w)};
  box = OntoBorder(Box(heap, node)->bounds, box);
  const Point hot = Centre(box);
  // Init takes an output flag, so the input flag is turned round here.
  if (ObjSendInit(heap, dco, &box, &hot, isInput ? 0 : 1) != mgNoErr) {
    kx::UndoDisposeObj(heap, dco);
    return kAddFailed;
  }
  const int32 term = NewObject(heap, kClassTerminal);
  if (!term) {
    // From here on the variable holds a name, which must be released before the object is dropped.
    // After a failed Init the object alone was enough.
    FVarODispose(heap, dco);
    kx::UndoDisposeObj(heap, dco);
    return kAddFailed;
  }
  kx::ObjRec<TerminalRec>(heap, term)->owner = node;
  kx::ObjRec<TerminalRec>(heap, term)->dco = dco;
  kx::ObjRec<TerminalRec>(heap, term)->flags = kFVarTermFlag;
  // Both lists have to take the terminal. If one does not, the variable is removed again and the
  // node is left without it.
  if (Append(heap, dco, offsetof(DataControllerRec, termList), term) || Append(heap, node, kNodeTermList, term)) {
    FormulaBoxRemoveVariable(heap, node, dco);
    return kAddFailed;
  }
  if (TRec name = NameText(heap, dco)) TSelectText(name, 0, 0x7FFFFFFF);
  FormulaBoxFitText(heap, node);
  if (made) *made = dco;
  return 1;
}

void FormulaBoxFitText(OHeap heap, int32 node) {
  if (!IsBox(heap, node)) return;
  const Rect b = Box(heap, node)->bounds;
  // Starts 7 inside the bounds, and each box then pushes its side in to its inner edge. With
  // bounds 0, 0, 100, 200 and a left box ending at 15, the area goes from 7, 7, 93, 193 to 7, 15,
  // 93, 193, and after the last inset to 8, 16, 92, 192.
  Rect area = Inset(b, 7);
  for (int32 dco : Vars(heap, node)) {
    const Rect box = Var(heap, dco)->termBounds;
    switch (SideOf(b, box)) {
      case kTop: area.top = int16(std::max<int32>(area.top, box.bottom)); break;
      case kBottom: area.bottom = int16(std::min<int32>(area.bottom, box.top)); break;
      case kLeft: area.left = int16(std::max<int32>(area.left, box.right)); break;
      default: area.right = int16(std::min<int32>(area.right, box.left)); break;
    }
  }
  area = Inset(area, 1);
  // If the boxes leave less than half of the node in either direction, they are ignored and the
  // text runs beneath them. In a node 60 wide, boxes reaching to 20 and starting at 45 leave 21 to
  // 44, which is 23 and below 30, so the area becomes 8 to 52.
  if (area.right - area.left < (b.right - b.left) / 2 || area.bottom - area.top < (b.bottom - b.top) / 2)
    area = Inset(b, 8);
  // An unchanged area returns before the backup, so a plain click that alters nothing does not
  // back up the node.
  if (DEqualRect(&area, &Box(heap, node)->contRect)) return;
  if (!Backup(heap, node)) return;
  // The record and the text's own rectangle are set together; the hit test uses the first and the
  // text is drawn in the second.
  Box(heap, node)->contRect = area;
  if (TRec te = NodeText(heap, node)) TSetRect(te, &area);
}

// Fills the message tables of both classes. Some of these methods are also called directly, such
// as FBoxOSetBounds and FVarOSetBounds, so a method put in their slot here would not be used by
// those calls.
void RegisterFormulaBoxMethods() {
  ObjSetMethod<kMsgDump>(kClassFormulaBox, FBoxODump);
  ObjSetMethod<kMsgInit>(kClassFormulaBox, FBoxOInit);
  ObjSetMethod<kMsgHitTest>(kClassFormulaBox, FBoxOHitTest);
  ObjSetMethod<kMsgDoit>(kClassFormulaBox, FBoxODoit);
  ObjSetMethod<kMsgDispose>(kClassFormulaBox, FBoxODispose);
  ObjSetMethod<kMsgDraw>(kClassFormulaBox, FBoxODraw);
  ObjSetMethod<kMsgSetBounds>(kClassFormulaBox, FBoxOSetBounds);
  ObjSetMethod<kMsgOffset>(kClassFormulaBox, FBoxOOffset);
  ObjSetMethod<kMsgCopy>(kClassFormulaBox, FBoxOCopy);
  ObjSetMethod<kMsgTrackSelect>(kClassFormulaBox, FBoxOTrackSelect);
  ObjSetMethod<kMsgPopup>(kClassFormulaBox, FBoxOPopup);
  ObjSetMethod<kMsgShowTypeChanges>(kClassFormulaBox, FBoxOShowTypeChanges);

  ObjSetMethod<kMsgDump>(kClassFormulaBoxDCO, FVarODump);
  ObjSetMethod<kMsgInit>(kClassFormulaBoxDCO, FVarOInit);
  ObjSetMethod<kMsgHitTest>(kClassFormulaBoxDCO, FVarOHitTest);
  ObjSetMethod<kMsgDragFrame>(kClassFormulaBoxDCO, FVarODragFrame);
  ObjSetMethod<kMsgDoit>(kClassFormulaBoxDCO, FVarODoit);
  ObjSetMethod<kMsgDispose>(kClassFormulaBoxDCO, FVarODispose);
  ObjSetMethod<kMsgDraw>(kClassFormulaBoxDCO, FVarODraw);
  ObjSetMethod<kMsgSetBounds>(kClassFormulaBoxDCO, FVarOSetBounds);
  ObjSetMethod<kMsgOffset>(kClassFormulaBoxDCO, FVarOOffset);
  ObjSetMethod<kMsgCopy>(kClassFormulaBoxDCO, FVarOCopy);
  ObjSetMethod<kMsgSelectInRect>(kClassFormulaBoxDCO, FVarOSelectInRect);
  ObjSetMethod<kMsgTrackSelect>(kClassFormulaBoxDCO, FVarOTrackSelect);
  ObjSetMethod<kMsgPopup>(kClassFormulaBoxDCO, FVarOPopup);

  // The extended class gets the error method in each of these slots, so the messages do not reach
  // code that expects a FormulaBoxRec.
  for (int slot : kFormulaSlots) ObjSetErrorMethod(kClassExtendedFormulaBox, slot);
}
