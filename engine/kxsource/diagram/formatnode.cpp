// Format Into String and Scan From String on the diagram (kxformatnode.h).
#include "kxformatnode.h"

#include <cstring>
#include <initializer_list>

#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxgrownode.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"

// Builds, resizes, checks and disposes of two diagram nodes that turn values into text and text
// into values, and reads their format strings. A node has fixed controllers followed by growable
// arguments. Their terminals sit both on the controller's own list and on the node's list, and the
// creation, rollback and removal code keeps the two in step. One walker splits a format string
// into conversions, and both the counting and the checking against argument types rest on it.
// FindFormatString follows wires back to a constant and may ask the process-wide hooks returned
// here for its text. RegisterFormatNodeMethods installs the consistency checks for the node and
// controller classes.
FormatNodeNeighbours &FormatNodeHooks() {
  static FormatNodeNeighbours hooks;
  return hooks;
}

namespace {

// The reference points into *heap as it is at this moment, so it holds only while the heap stays
// where it is. Fetch it again after a call that may allocate.
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }
Rect &Bounds(OHeap heap, int32 node) { return *reinterpret_cast<Rect *>(*heap + node + kNodeBounds); }

// Returns a copy, so callers may remove or dispose of entries in the heap list while they loop
// over the result. A zero or invalid list reads as empty, which lets disposal run on half-built
// objects.
std::vector<int32> ListOf(OHeap heap, int32 list) {
  std::vector<int32> v;
  if (!list || !ObjListIsValid(heap, list)) return v;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}

int32 ArgClass(int32 nodeClass) { return nodeClass == kClassScanFromString ? kClassScanfArg : kClassPrintfArg; }
bool IsScan(OHeap heap, int32 node) { return OHeapObjClass(heap, node) == kClassScanFromString; }
// Argument rows start where the fixed terminals end: the lowest rectangles in kScanFixed reach
// down to 28, those in kFormatFixed to 20. Change a table and this together.
int32 FirstRowTop(bool scan) { return scan ? 28 : 20; }

struct Fixed {
  Rect r;  // relative to the node's top-left corner
  int32 stdType;
  bool output;
};
constexpr int32 kStdString = 15, kStdU32 = 7, kStdErrorCluster = 80;
// The order matters: FormatNodeCreate walks the table from the top, so an entry's index is also
// its place in the fixed list and its terminal's place at the front of the node's terminal list.
// Rectangles read top, left, bottom, right.
constexpr Fixed kScanFixed[kScanFixedCount] = {
    {{0, 10, 12, 22}, kStdString, false},      {{0, 0, 12, 10}, kStdString, false},
    {{0, 22, 12, 32}, kStdString, true},       {{12, 0, 20, 16}, kStdU32, false},
    {{12, 16, 20, 32}, kStdU32, true},         {{20, 0, 28, 16}, kStdErrorCluster, false},
    {{20, 16, 28, 32}, kStdErrorCluster, true}};
constexpr Fixed kFormatFixed[kFormatFixedCount] = {{{0, 10, 12, 22}, kStdString, false},
                                                   {{0, 0, 12, 10}, kStdString, false},
                                                   {{0, 22, 12, 32}, kStdString, true},
                                                   {{12, 0, 20, 16}, kStdErrorCluster, false},
                                                   {{12, 16, 20, 32}, kStdErrorCluster, true}};

// A controller's terminal rectangle and hot point: inputs take wires at
// their left edge, outputs at their right edge, half way down.
void PlaceDCO(OHeap heap, int32 dco, const Rect &r, bool output) {
  std::memcpy(*heap + dco + kDCOTermBounds, &r, sizeof r);
  // A Point holds the vertical value first. An output with top 90, bottom 98 and right 116 gets
  // the hot point 94 down, 116 across.
  const Point hot{int16((r.top + r.bottom) / 2), output ? r.right : r.left};
  std::memcpy(*heap + dco + kDCOHotPoint, &hot, sizeof hot);
}

Rect RowRect(OHeap heap, int32 node, int32 k) {
  const Rect &b = Bounds(heap, node);
  Rect r;
  // Rows are measured from the node's top, so moving the bottom edge in SetFormatArgCount leaves
  // the existing rows where they are.
  r.top = int16(b.top + FirstRowTop(IsScan(heap, node)) + k * kFormatRowHeight);
  r.bottom = int16(r.top + kFormatRowHeight);
  r.left = b.left;
  r.right = int16(b.left + kFormatRowWidth);
  return r;
}

// A new list object; 0 when memory runs out.
int32 NewList(OHeap heap) {
  const int32 list = kx::UndoNewObj(heap, 8, kClassList);
  if (list) W(heap, list, 0) = 0;
  return list;
}
int32 NewObj(OHeap heap, int32 cls) {
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  const int32 obj = rec ? kx::UndoNewObj(heap, rec->instanceSize, cls) : 0;
  // Zeroed fields mean "not there" to the rest of the code: a list of 0 is made on demand by
  // Append and skipped by the disposal functions, and an ownerSig of 0 is a terminal without a
  // wire.
  if (obj) std::memset(*heap + obj, 0, size_t(rec->instanceSize));
  return obj;
}

// Disposes of a controller with its terminals and its terminal list.
void DisposeDCO(OHeap heap, int32 dco) {
  // Accepts 0, so a caller can clean up after a failed NewDCO without a test. The node's lists are
  // not touched: the caller takes the terminals and the controller off them first, or disposes of
  // those lists as well.
  if (!dco) return;
  const int32 list = W(heap, dco, offsetof(DataControllerRec, termList));
  for (int32 t : ListOf(heap, list)) kx::UndoDisposeObj(heap, t);
  if (list) kx::UndoDisposeObj(heap, list);
  kx::UndoDisposeObj(heap, dco);
}

MgErr Append(OHeap heap, int32 obj, int32 at, int32 entry) {
  int32 list = W(heap, obj, at);
  if (!list) {
    list = NewList(heap);
    if (!list) return mFullErr;
    W(heap, obj, at) = list;
  }
  const MgErr err = kx::UndoListInsert(heap, &list, entry, ObjListCount(heap, list));
  // The insert gets the address of the list variable and may change it, so the value is stored
  // back before the error is returned.
  W(heap, obj, at) = list;
  return err;
}

// A controller of the node with its terminals (each with its flags), the
// terminals appended to the node's list. 0 when memory runs out (nothing
// of it is left).
int32 NewDCO(OHeap heap, int32 node, int32 cls, TypeID type, int32 flags, std::initializer_list<int32> termFlags) {
  // Links the controller to its node through owner, but puts it on neither of the node's
  // controller lists. That is left to the caller, since arguments and fixed controllers go on
  // different ones.
  const int32 dco = NewObj(heap, cls);
  if (!dco) return 0;
  auto *r = kx::ObjRec<DataControllerRec>(heap, dco);
  r->owner = node;
  r->flags = flags;
  r->typeDesc = type;
  const int32 list = NewList(heap);
  if (!list) {
    kx::UndoDisposeObj(heap, dco);
    return 0;
  }
  W(heap, dco, offsetof(DataControllerRec, termList)) = list;
  std::vector<int32> made;
  for (int32 f : termFlags) {
    const int32 t = NewObj(heap, kClassTerminal);
    if (!t || Append(heap, dco, offsetof(DataControllerRec, termList), t)) {
      // If the append failed, t is not yet on the controller's list and DisposeDCO would miss it,
      // so it is disposed of here. Terminals from earlier rounds leave the node's list first, or
      // the node would keep entries for dead objects.
      if (t) kx::UndoDisposeObj(heap, t);
      for (int32 m : made) ObjListRemove(heap, W(heap, node, kNodeTermList), m);
      DisposeDCO(heap, dco);
      return 0;
    }
    auto *tr = kx::ObjRec<TerminalRec>(heap, t);
    tr->owner = node;
    tr->dco = dco;
    tr->flags = f;
    made.push_back(t);
    if (Append(heap, node, kNodeTermList, t)) {
      for (int32 m : made) ObjListRemove(heap, W(heap, node, kNodeTermList), m);
      // By now t is on the controller's list, so DisposeDCO frees it together with the others.
      DisposeDCO(heap, dco);
      return 0;
    }
  }
  return dco;
}

// A new argument after the last one, in row k. 0 when memory runs out.
int32 AddArg(OHeap heap, int32 node, int32 k) {
  const bool scan = IsScan(heap, node);
  // Type 0 leaves the argument untyped. A Scan argument has two terminals, the plain input first
  // and then the one flagged as output; FormatArgSanity expects exactly this number.
  const int32 dco = scan ? NewDCO(heap, node, kClassScanfArg, 0, 0, {0, kFormatArgOutputTerm})
                         : NewDCO(heap, node, kClassPrintfArg, 0, 0, {0});
  if (!dco) return 0;
  // NewDCO has already put the terminals on the node's list, so a failure here has to take them
  // off before the controller goes.
  if (Append(heap, node, kFormatArgList, dco)) {
    for (int32 t : ListOf(heap, W(heap, dco, offsetof(DataControllerRec, termList))))
      ObjListRemove(heap, W(heap, node, kNodeTermList), t);
    DisposeDCO(heap, dco);
    return 0;
  }
  PlaceDCO(heap, dco, RowRect(heap, node, k), false);
  return dco;
}

// Removes the last argument with its terminals.
void RemoveLastArg(OHeap heap, int32 node) {
  // Does not look at wires and does not move the node's bottom edge; SetFormatArgCount does both
  // around this call.
  const std::vector<int32> args = FormatNodeArgs(heap, node);
  if (args.empty()) return;
  const int32 dco = args.back();
  for (int32 t : ListOf(heap, W(heap, dco, offsetof(DataControllerRec, termList))))
    ObjListRemove(heap, W(heap, node, kNodeTermList), t);
  int32 list = W(heap, node, kFormatArgList);
  kx::UndoListDeleteAt(heap, &list, int32(args.size()) - 1);
  W(heap, node, kFormatArgList) = list;
  DisposeDCO(heap, dco);
}

void DisposeNode(OHeap heap, int32 node) {
  // Also runs on a node whose creation stopped half way, where lists may be 0. Controllers go
  // first because they are found through the lists. The terminals go with their controllers, so
  // the node's terminal list is disposed of without visiting its entries.
  for (int32 d : FormatNodeArgs(heap, node)) DisposeDCO(heap, d);
  for (int32 d : FormatNodeFixed(heap, node)) DisposeDCO(heap, d);
  for (int32 at : {int32(kFormatArgList), int32(kFormatFixedList), int32(kNodeTermList)})
    if (W(heap, node, at)) kx::UndoDisposeObj(heap, W(heap, node, at));
  kx::UndoDisposeObj(heap, node);
}

bool IsDigit(uInt8 c) { return c >= '0' && c <= '9'; }
uInt8 Lower(uInt8 c) { return c >= 'A' && c <= 'Z' ? uInt8(c - 'A' + 'a') : c; }

}  // namespace

bool IsFormatNodeClass(int32 cls) { return cls == kClassScanFromString || cls == kClassFormatIntoString; }
int32 FormatNodeFixedCount(int32 cls) {
  return cls == kClassScanFromString ? kScanFixedCount : cls == kClassFormatIntoString ? kFormatFixedCount : 0;
}

std::vector<int32> FormatNodeArgs(OHeap heap, int32 node) { return ListOf(heap, W(heap, node, kFormatArgList)); }
std::vector<int32> FormatNodeFixed(OHeap heap, int32 node) { return ListOf(heap, W(heap, node, kFormatFixedList)); }

// Meant for arguments. A fixed controller keeps its direction in its own flags and its terminal's
// flags are 0, so a fixed output would be returned here as an input.
int32 FormatArgInput(OHeap heap, int32 arg) {
  for (int32 t : ListOf(heap, W(heap, arg, offsetof(DataControllerRec, termList))))
    if (!(kx::ObjRec<TerminalRec>(heap, t)->flags & kFormatArgOutputTerm)) return t;
  return 0;
}
// Gives 0 for a Format argument, whose single terminal carries no output flag.
int32 FormatArgOutput(OHeap heap, int32 arg) {
  for (int32 t : ListOf(heap, W(heap, arg, offsetof(DataControllerRec, termList))))
    if (kx::ObjRec<TerminalRec>(heap, t)->flags & kFormatArgOutputTerm) return t;
  return 0;
}

int32 FormatNodeCreate(OHeap heap, int32 cls, Point center, int32 n) {
  if (!IsFormatNodeClass(cls) || !heap) return 0;
  if (n < 1) n = 1;
  const bool scan = cls == kClassScanFromString;
  const int32 node = NewObj(heap, cls);
  if (!node) return 0;
  // A list is tried only if the one before it was made, so a nonzero fixed proves that all three
  // exist. They are stored in the node before the test so that DisposeNode finds those that were
  // made.
  const int32 terms = NewList(heap), args = terms ? NewList(heap) : 0, fixed = args ? NewList(heap) : 0;
  W(heap, node, kNodeTermList) = terms;
  W(heap, node, kFormatArgList) = args;
  W(heap, node, kFormatFixedList) = fixed;
  if (!fixed) {
    DisposeNode(heap, node);
    return 0;
  }
  // 32 wide, centred: 8n + 29 (Scan) or 8n + 21 (Format) high.
  Rect &b = Bounds(heap, node);
  // With center.v = 100 and n = 2, a Scan node runs from 100 - 8 - 14 = 78 to 100 + 8 + 15 = 123,
  // a height of 45.
  b.left = int16(center.h - 16);
  b.right = int16(center.h + 16);
  b.top = int16(center.v - 4 * n - (scan ? 14 : 10));
  b.bottom = int16(center.v + 4 * n + (scan ? 15 : 11));
  const Fixed *table = scan ? kScanFixed : kFormatFixed;
  const int32 count = FormatNodeFixedCount(cls);
  for (int32 i = 0; i < count; ++i) {
    const TypeID type = TMAddStdType(heap, table[i].stdType);
    const int32 flags = kFormatDCOFixed | (table[i].output ? kFormatDCOOutput : 0);
    const int32 dco = type ? NewDCO(heap, node, ArgClass(cls), type, flags, {0}) : 0;
    if (!dco || Append(heap, node, kFormatFixedList, dco)) {
      // A controller that could not be appended is on no list DisposeNode would search, so it is
      // disposed of separately. If the type or NewDCO failed, dco is 0 and this does nothing.
      DisposeDCO(heap, dco);
      DisposeNode(heap, node);
      return 0;
    }
    // The bounds are fetched again instead of used through b, which was taken before the
    // allocations in this loop. With the node's top at 78 and left at 84, the table entry {12, 16,
    // 20, 32} becomes top 90, left 100, bottom 98, right 116.
    const Rect &nb = Bounds(heap, node);
    Rect r = table[i].r;
    r.top = int16(r.top + nb.top);
    r.bottom = int16(r.bottom + nb.top);
    r.left = int16(r.left + nb.left);
    r.right = int16(r.right + nb.left);
    PlaceDCO(heap, dco, r, table[i].output);
  }
  // Arguments come after the fixed controllers, so the fixed terminals keep the first places in
  // the node's terminal list. FindFormatString takes an index into that list.
  for (int32 k = 0; k < n; ++k)
    if (!AddArg(heap, node, k)) {
      DisposeNode(heap, node);
      return 0;
    }
  return node;
}

// Returns the count the node ends up with, which can be higher than asked for, or -1 on failure.
int32 SetFormatArgCount(OHeap heap, int32 node, int32 n) {
  if (!heap || !IsFormatNodeClass(OHeapObjClass(heap, node))) return -1;
  if (n < 1) n = 1;
  std::vector<int32> args = FormatNodeArgs(heap, node);
  const int32 had = int32(args.size());
  if (n == had) return had;
  if (n < had) {
    // Never past an argument whose input is wired.
    int32 keep = n;
    // Searches from the end for the last wired input. With 5 arguments, n = 2 and the argument at
    // index 3 wired, keep becomes 4: one argument goes and 4 is returned.
    for (int32 k = had - 1; k >= n; --k) {
      const int32 in = FormatArgInput(heap, args[size_t(k)]);
      if (in && kx::ObjRec<TerminalRec>(heap, in)->ownerSig) {
        keep = k + 1;
        break;
      }
    }
    if (keep >= had) return had;
    // The backup comes before the first change to the node, and after the early returns, so a call
    // that changes nothing makes none.
    if (kx::UndoBackupObj(heap, node)) return -1;
    for (int32 k = had; k > keep; --k) RemoveLastArg(heap, node);
    Bounds(heap, node).bottom = int16(Bounds(heap, node).bottom - (had - keep) * kFormatRowHeight);
    return keep;
  }
  if (kx::UndoBackupObj(heap, node)) return -1;
  for (int32 k = had; k < n; ++k) {
    if (!AddArg(heap, node, k)) {
      // Undoes the k - had arguments added so far. The bottom edge has not moved yet, so it needs
      // no repair.
      for (int32 j = k; j > had; --j) RemoveLastArg(heap, node);
      return -1;
    }
  }
  Bounds(heap, node).bottom = int16(Bounds(heap, node).bottom + (n - had) * kFormatRowHeight);
  return n;
}

// ---- The format string ----

namespace {

// Calls `take` with each conversion in order.
template <class Take>
void WalkConversions(const uInt8 *text, int32 length, Take &&take) {
  if (!text || length <= 0) return;
  const uInt8 *p = text, *end = text + length;
  while (p < end) {
    if (*p == '\\') {
      // A backslash takes the next byte with it, so a '%' behind one starts no conversion. A lone
      // backslash at the end is stepped over by itself.
      p += (end - p >= 2) ? 2 : 1;
      continue;
    }
    if (*p != '%') {
      ++p;
      continue;
    }
    FormatConversion c;
    // start is the offset of the '%' and end is one past the last byte: in "x %5.2f" they are 2
    // and 7.
    c.start = int32(p - text);
    ++p;
    if (p >= end) {
      // A '%' at the very end: a conversion without its letter.
      c.end = length;
      take(c);
      break;
    }
    // A doubled percent sign is literal text, but only with nothing in between: "%5%" is reported
    // as a conversion with the letter '%', which FormatCheckArgs answers with 82.
    if (*p == '%') {
      ++p;
      continue;
    }
    const uInt8 *q = p;
    // A decimal point specification is skipped without being reported, as it uses no argument. The
    // scan works on the copy q, so p still stands behind the '%' when there is no match.
    if (ScanForDecPtSpec(&q, end, nullptr)) {
      p = q;
      continue;
    }
    while (p < end && (*p == '+' || *p == '-' || *p == '0' || *p == '^')) ++p;
    while (p < end && IsDigit(*p)) ++p;
    if (p < end && *p == '.') {
      ++p;
      while (p < end && IsDigit(*p)) ++p;
    }
    if (p < end && *p == '{') {
      c.unit = true;
      while (p < end && *p != '}') ++p;
      if (p >= end) {
        // A unit block left open: the walk ends with the string.
        c.end = length;
        take(c);
        break;
      }
      ++p;
    }
    if (p < end && (*p == 'l' || *p == 'L')) ++p;
    if (p >= end) {
      c.end = length;
      take(c);
      break;
    }
    if (*p == '[') {
      c.letter = '[';
      ++p;
      if (p < end && *p == '^') ++p;
      // A ']' right after "[" or "[^" belongs to the set and does not close it. In "%[^]a]" the
      // second ']' closes, so the conversion is 6 bytes long.
      if (p < end && *p == ']') ++p;
      while (p < end && *p != ']') p += (*p == '\\' && end - p >= 2) ? 2 : 1;
      if (p >= end) {
        c.end = length;
        take(c);
        break;
      }
      ++p;
    } else {
      // Lowered so that "%D" and "%d" are checked alike.
      c.letter = Lower(*p);
      ++p;
    }
    c.end = int32(p - text);
    take(c);
  }
}

}  // namespace

std::vector<FormatConversion> FormatConversions(const uInt8 *text, int32 length) {
  std::vector<FormatConversion> out;
  WalkConversions(text, length, [&](const FormatConversion &c) { out.push_back(c); });
  return out;
}

// Gives the number of arguments the string calls for: "%d of %s, 100%%" counts 2.
int32 CountFormatSpecifiers(const uInt8 *text, int32 length) {
  int32 n = 0;
  WalkConversions(text, length, [&](const FormatConversion &) { ++n; });
  return n;
}

int32 CountFormatSpecifiers(LStrHandle format) {
  if (!format || !*format) return 0;
  return CountFormatSpecifiers((*format)->str, (*format)->cnt);
}

namespace {

bool NumericCode(int32 c) { return c >= 1 && c <= 30; }
bool UnitCode(int32 c) { return c >= 25 && c <= 30; }
bool NumericLetter(uInt8 l) {
  return l == 'b' || l == 'd' || l == 'e' || l == 'f' || l == 'g' || l == 'o' || l == 'u' || l == 'x';
}
bool FloatLetter(uInt8 l) { return l == 'e' || l == 'f' || l == 'g'; }
bool StringLetter(uInt8 l) { return l == 's' || l == '['; }

}  // namespace

// Pairs conversions with arguments by position. The answer is 0 or a code from 81 to 84, and
// errArg counts from 1. Entries in args get a state of 2 with a newCode when a free argument
// should change type, and 3 when a settled type does not fit; others are left as they came in, so
// the caller sets their starting values.
int32 FormatCheckArgs(const uInt8 *text, int32 length, std::vector<FormatCheckArg> *args, bool scan,
                      int32 *errArg) {
  if (errArg) *errArg = 0;
  const int32 count = args ? int32(args->size()) : 0;
  int32 seen = 0, answer = 0;
  for (const FormatConversion &c : FormatConversions(text, length)) {
    if (seen >= count) {
      // Running out of arguments ends the check at once and replaces an earlier error: "%d %d %d"
      // with two numeric arguments answers 84 with errArg 3.
      answer = 84;
      if (errArg) *errArg = seen + 1;
      return answer;
    }
    FormatCheckArg &a = (*args)[size_t(seen)];
    ++seen;
    int32 err = 0;
    // The order of the tests counts: an unknown letter is answered before its unit block is looked
    // at. A unit block on a string conversion passes this stage when formatting but not when
    // scanning.
    if (!NumericLetter(c.letter) && !StringLetter(c.letter)) {
      err = 82;
    } else if (c.unit && (scan || !StringLetter(c.letter)) && !(UnitCode(a.code) && !a.free)) {
      // A unit block reads only for a number with unit.
      err = scan ? 82 : 81;
    } else if (NumericLetter(c.letter)) {
      if (!NumericCode(a.code) && a.code != kTDBool) {
        if (a.free) {
          // A free argument takes its type from the letter: "%g" gives kTDF64, "%x" gives kTDI32.
          a.newCode = FloatLetter(c.letter) ? kTDF64 : kTDI32;
          a.state = 2;
        } else {
          a.state = 3;
          err = 81;
        }
      }
    } else {
      // The byte string type can be written out as text but not scanned into, hence the test on
      // scan.
      const bool fits = (a.code >= kTDEnum8 && a.code <= kTDEnum32) || a.code == kTDBool || a.code == kTDString ||
                        a.code == kTDPath || (a.code == kTDByteStr37 && !scan);
      if (!fits) {
        if (a.free) {
          a.newCode = kTDString;
          a.state = 2;
        } else {
          a.state = 3;
          err = 81;
        }
      }
    }
    // The loop goes on after an error so that later arguments still get their state. With several
    // errors, the last one is reported.
    if (err) {
      answer = err;
      if (errArg) *errArg = seen;
    }
  }
  // Leftover arguments are reported only when nothing else was wrong: "%d" with three numeric
  // arguments answers 83 with errArg 2.
  if (!answer && seen < count) {
    answer = 83;
    if (errArg) *errArg = seen + 1;
  }
  return answer;
}

int32 FormatAnswerFlag(int32 answer) {
  switch (answer) {
    case 81: return kFormatNodeMismatch;
    case 82: return kFormatNodeUnknownConv;
    case 83: return kFormatNodeTooFew;
    case 84: return kFormatNodeTooMany;
    default: return 0;
  }
}

int32 FormatNodeErrorMessage(int32 flags) {
  // Several flags can be set but one message is shown, so the order of these tests is the order of
  // precedence.
  if (flags & kFormatNodeMismatch) return 20051;
  if (flags & kFormatNodeUnknownConv) return 20052;
  if (flags & kFormatNodeTooMany) return 20053;
  if (flags & kFormatNodeTooFew) return 20054;
  return 0;
}

// Returns 0 when done, 1 for missing input, 2 when memory runs out and 3 for a type without a
// default conversion. The text is built in full first, so *out is untouched on 1 and 3.
int32 DefaultFormatString(OHeap heap, int32 node, LStrHandle *out) {
  if (!heap || !out || !W(heap, node, kFormatArgList)) return 1;
  std::string text;
  for (int32 arg : FormatNodeArgs(heap, node)) {
    const TypeID id = kx::ObjRec<DataControllerRec>(heap, arg)->typeDesc;
    const TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
    // An untyped argument has code 0 and gets "%f". For numbers, clearing bit 0x10 folds the codes
    // from 16 up onto the lower ones: 17 becomes 1 and gives "%d", 25 becomes 9 and gives "%f".
    const int32 code = td ? TDCode(TDStripNames(td)) : 0;
    const char *piece;
    if (code == 0)
      piece = "%f";
    else if ((code >= 1 && code <= 20) || (code >= 24 && code <= 30))
      piece = (code & ~0x10) < 9 ? "%d" : "%f";
    else if ((code >= kTDEnum8 && code <= kTDEnum32) || code == kTDBool || code == kTDString || code == kTDPath)
      piece = "%s";
    else
      return 3;
    if (!text.empty()) text += ' ';
    text += piece;
  }
  // The handle holds a 4-byte count and then the text without a terminator: "%d %f" needs 4 + 5 =
  // 9 bytes.
  const int32 n = int32(text.size());
  if (!*out) {
    *out = reinterpret_cast<LStrHandle>(DSNewHandle(4 + n));
    if (!*out) return 2;
  } else if (DSSetHandleSize(reinterpret_cast<UHandle>(*out), 4 + n) != mgNoErr) {
    return 2;
  }
  (**out)->cnt = n;
  if (n) std::memcpy((**out)->str, text.data(), size_t(n));
  return 0;
}

// k is an index into the node's whole terminal list, not an argument number. The result is null
// when the terminal is not a string or the walk meets anything but tunnels before a constant.
LStrHandle FindFormatString(OHeap heap, int32 node, int32 *constant, int32 k) {
  if (constant) *constant = 0;
  if (!heap || !IsFormatNodeClass(OHeapObjClass(heap, node))) return nullptr;
  const std::vector<int32> terms = ListOf(heap, W(heap, node, kNodeTermList));
  if (k < 0 || size_t(k) >= terms.size()) return nullptr;
  int32 term = terms[size_t(k)];
  {
    const TypeID id = kx::ObjRec<DataControllerRec>(heap, kx::ObjRec<TerminalRec>(heap, term)->dco)->typeDesc;
    const TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
    const int32 code = td ? TDCode(TDStripNames(td)) : 0;
    if (code != kTDString && code != kTDSubString) return nullptr;
  }
  // Back along the wires, through tunnels, to a constant. The walk is
  // bounded: a damaged diagram could lead in a circle.
  for (int32 step = 0; step < 256; ++step) {
    const int32 wire = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
    if (!wire) return nullptr;
    const std::vector<int32> wterms = ListOf(heap, W(heap, wire, 8));
    if (wterms.empty()) return nullptr;
    // The first terminal on a wire's list is taken as its source.
    const int32 source = wterms[0];
    OHeap dh = nullptr;
    int32 dco = 0;
    GetTermDataController(heap, source, &dh, &dco);
    if (!dco || dh != heap) return nullptr;
    if (!(kx::ObjRec<DataControllerRec>(heap, dco)->dsw & 0x1000)) return nullptr;
    const int32 cls = OHeapObjClass(heap, dco);
    if (ObjIsA(heap, dco, kClassBDConstant)) {
      // Set before the text is fetched, so a caller can get a constant together with a null
      // result, for example when no hook is installed.
      if (constant) *constant = dco;
      if (!kx::ObjRec<BDConstantRec>(heap, dco)->dsOffset) {
        auto *text = FormatNodeHooks().constantText;
        return text ? text(heap, dco) : nullptr;
      }
      const int32 at = ObjSendGetDataPtr(heap, dco, 0, 0, nullptr);
      if (!at) return nullptr;
      LStrHandle h = nullptr;
      // Copies the handle, not the text, so the caller shares the string with the constant's data.
      // The address comes as an int32; going through uInt32 prevents sign extension where pointers
      // are wider.
      std::memcpy(&h, reinterpret_cast<const void *>(uintptr_t(uInt32(at))), sizeof h);
      return h;
    }
    if (cls != kClassLoopTunnel && cls != kClassInnerLoopTunnel && cls != kClassSequenceTunnel) return nullptr;
    // The tunnel's terminal whose wire comes from outside.
    int32 next = 0;
    for (int32 t : ListOf(heap, W(heap, dco, offsetof(DataControllerRec, termList)))) {
      const int32 w = kx::ObjRec<TerminalRec>(heap, t)->ownerSig;
      const std::vector<int32> ts = w ? ListOf(heap, W(heap, w, 8)) : std::vector<int32>{};
      // Skips a terminal that is itself the source of its wire, as that side leads away from the
      // constant. The later test on sd also skips a wire fed by another terminal of the same
      // tunnel.
      if (ts.empty() || ts[0] == t) continue;
      OHeap sh = nullptr;
      int32 sd = 0;
      GetTermDataController(heap, ts[0], &sh, &sd);
      if (sd != dco) {
        next = t;
        break;
      }
    }
    if (!next) return nullptr;
    term = next;
  }
  return nullptr;
}

namespace {

// The method a class inherits in a slot (its parent's).
int32 ParentSanity(int32 parentClass, OHeap heap, int32 obj, ObjArg a, ObjArg b) {
  // Looks the method up by the given class, not by the object's own. Sending the message to the
  // object would reach the overriding check again and never end. A parent without such a method
  // counts as no error.
  const ObjClassRec *rec = ObjClassRecByIndex(parentClass);
  if (!rec || kMsgSanity >= rec->methodCount || ObjSlotIsErrorMethod(parentClass, kMsgSanity)) return 0;
  return reinterpret_cast<ObjMethodFor<kMsgSanity>>(rec->methods[kMsgSanity])(heap, obj, a, b);
}

// The node: its list of fixed controllers must be a list of live data
// controllers owned by the node (4 no list or a dead entry, 8 not a data
// controller, 0x10 another owner), each sane itself; then the growable
// node's check.
int32 FormatNodeSanity(OHeap heap, int32 node, ObjArg a, ObjArg b) {
  int32 bad = 0;
  const int32 list = W(heap, node, kFormatFixedList);
  // The size test comes first so that a damaged offset is caught before the list is read.
  if (!list || !kx::ObjBodyFits(heap, list, 4) || !ObjListIsValid(heap, list)) {
    bad |= 4;
  } else {
    for (int32 d : ListOf(heap, list)) {
      // An entry that does not fit in the heap or is of the wrong class is skipped after its bit
      // is set, because its owner field could not be read meaningfully.
      if (!kx::ObjBodyFits(heap, d, int32(sizeof(DataControllerRec)))) {
        bad |= 4;
        continue;
      }
      if (!ObjIsA(heap, d, kClassDataController)) {
        bad |= 8;
        continue;
      }
      if (kx::ObjRec<DataControllerRec>(heap, d)->owner != node) bad |= 0x10;
      bad |= ObjSendSanity(heap, d);
    }
  }
  return bad | ParentSanity(kClassGrowableNode, heap, node, a, b);
}

// An argument controller: one terminal (a Printf Arg, a fixed controller),
// two for a Scanf Arg's argument; then the data controller's check.
int32 FormatArgSanity(OHeap heap, int32 dco, ObjArg a, ObjArg b) {
  const int32 list = W(heap, dco, offsetof(DataControllerRec, termList));
  // A missing or damaged list gives -1, which matches neither expected count and so sets the error
  // bit.
  const int32 n = list && kx::ObjBodyFits(heap, list, 4) && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : -1;
  // The fixed controllers of a Scan node have the Scanf Arg class too but one terminal, so the
  // class alone does not decide; the fixed flag does.
  const bool two = OHeapObjClass(heap, dco) == kClassScanfArg &&
                   !(kx::ObjRec<DataControllerRec>(heap, dco)->flags & kFormatDCOFixed);
  const int32 bad = n == (two ? 2 : 1) ? 0 : 1;
  return bad | ParentSanity(kClassBlockDiagDataController, heap, dco, a, b);
}

}  // namespace

void RegisterFormatNodeMethods() {
  for (int32 cls : {kClassScanFromString, kClassFormatIntoString}) ObjSetMethod<kMsgSanity>(cls, FormatNodeSanity);
  // ArgClass gives fixed controllers the same classes as arguments, so these two registrations
  // cover both kinds.
  for (int32 cls : {kClassScanfArg, kClassPrintfArg}) ObjSetMethod<kMsgSanity>(cls, FormatArgSanity);
}
