// The connector pane: terminals and their assignment, orientation, the
// pattern list and the choice of a pattern, re-assignment across a pattern
// change, drawing and the connector type.
//
// Panes come from VI files: every read of a terminal goes through one check
// of the whole record (its count within the object, its links within the
// count), so that a damaged pane is never read past its end.
#include "kxconpane.h"

#include <algorithm>
#include <cstring>

#include "bigendian.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// CPAN resources hold one pattern record each, fetched by pattern id. CPSO, read with id 0, holds
// the list of those ids in palette order.
constexpr int32 kCPAN = kx::FourCC("CPAN"), kCPSO = kx::FourCC("CPSO");
constexpr int32 kFPConPaneWord = 48;  // the Front Panel's pane
// A bit in the Front Panel's first word. ConPaneAutoPattern clears it when it finds it set, so the
// automatic choice of a pattern gets one try per setting of the bit.
constexpr int32 kFPTopFlagNew = 0x10000;
constexpr int32 kPartCaption = 82;

// Permutation after an operation (rows p, columns op) and its reduction by
// the symmetry class (rows p, columns s).
constexpr uInt8 kAfterOp[8][3] = {{1, 4, 6}, {2, 5, 7}, {3, 6, 4}, {0, 7, 5},
                                  {7, 0, 2}, {4, 1, 3}, {5, 2, 0}, {6, 3, 1}};
// The ten columns match the range 0 to 9 that ConPaneNextPermutation accepts for s, and every
// entry is itself 0 to 7, so a result can serve as the next p.
constexpr uInt8 kReduce[8][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 0, 1}, {2, 2, 2, 0, 2, 2, 0, 0, 0, 0},
    {3, 3, 3, 1, 3, 3, 1, 0, 0, 1}, {4, 0, 2, 0, 3, 1, 1, 0, 4, 4}, {5, 3, 1, 1, 2, 0, 0, 0, 4, 5},
    {6, 2, 0, 0, 1, 3, 1, 0, 4, 4}, {7, 1, 3, 1, 0, 2, 0, 0, 4, 5}};

// The entries keep the order of the CPSO list, because a palette item or menu sub-item number k
// means entries[k - 1]. Columns and rows are derived from the number of entries in
// InitConPanePatterns.
struct PatternList {
  std::vector<ConPanePattern> entries;
  int32 columns = 0, rows = 0;
};
// Shared by the pattern search, the palette and the pop-up menu. While it is empty,
// ConPaneFindPattern returns 0 and the palette has no cell to hit.
PatternList gPatterns;

// Objects are named by their offset in the heap block, and the address is formed from *heap at
// each call. Take the pointer again after a call that can allocate, as ConPaneApplyOp does after
// its backup.
uInt8 *Rec(OHeap heap, int32 pane) { return reinterpret_cast<uInt8 *>(*heap + pane); }
// Makes no range check; n must already be known to lie below the count that ConPaneCount returns.
uInt8 *Term(OHeap heap, int32 pane, int32 n) { return Rec(heap, pane) + kCPHead + kCPTermSize * n; }
// The word is the heap offset of the terminal's controller, 0 when unassigned. It can name an
// object that is no longer a controller, so pass it through LiveDco before following it.
int32 &TermDco(OHeap heap, int32 pane, int32 n) {
  return *reinterpret_cast<int32 *>(Term(heap, pane, n) + kCPTermDco);
}
// When kCPTermLinked is set, the low byte is the number of another terminal. The value is signed,
// so mask it with 0xFFFF when widening it into a connector type word.
int16 &TermFlags(OHeap heap, int32 pane, int32 n) {
  return *reinterpret_cast<int16 *>(Term(heap, pane, n) + kCPTermFlags);
}
int16 &TermState(OHeap heap, int32 pane, int32 n) {
  return *reinterpret_cast<int16 *>(Term(heap, pane, n) + kCPTermState);
}
// Copied bytewise, since a record may also sit in a plain byte vector, and returned by value, so
// the result stays good if the heap block moves.
Rect TermRect(const uInt8 *rec, int32 n) {
  Rect r;
  std::memcpy(&r, rec + kCPHead + kCPTermSize * n + kCPTermRect, sizeof r);
  return r;
}
Rect Bounds(const uInt8 *rec) {
  Rect r;
  std::memcpy(&r, rec + kCPBounds, sizeof r);
  return r;
}

// The controller named by a terminal, when it is a live controller.
int32 LiveDco(OHeap heap, int32 dco) {
  // The liveness and size test comes before the class test, which needs a real object to look at.
  // Callers treat the 0 result as an unassigned terminal.
  return dco && kx::ObjLive(heap, dco, int32(sizeof(FrontPanelDataControllerRec))) &&
                 OHeapObjClass(heap, dco) == kClassFPDataController
             ? dco
             : 0;
}
// Checks nothing: dco must come from LiveDco, PanelDcos or ConPaneTermController and must not be
// 0.
FrontPanelDataControllerRec *Dco(OHeap heap, int32 dco) {
  return kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
}

// A pane that fails ConPaneLive has a count of 0, so this rejects a damaged or missing pane as
// well as a bad number. The line is the caller's, to make the assertion useful.
bool InRange(OHeap heap, int32 pane, int32 n, int32 line) {
  if (n >= 0 && n < ConPaneCount(heap, pane)) return true;
  DBAssert("conpane", line, "connector terminal out of range");
  return false;
}

void Modified(OHeap heap) {
  if (UHandle vi = kx::HeapVI(heap)) kx::VIDocMod(vi, kConPaneDocMod);
}

// Must run before the object is written, or undo would record the changed state. A failure is
// asserted but does not stop the edit.
void Backup(OHeap heap, int32 obj, int32 line) {
  if (kx::UndoBackupObj(heap, obj) != mgNoErr) DBAssert("conpane", line, "connector pane backup failed");
}

// Reads the panel's place without any check, so FrontPanel must have returned a panel first. The
// reference points into the heap block and should not be kept across calls.
int32 &FPWord(OHeap heap, int32 at) {
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  return kx::OHeapWord(heap, fp + at);
}
// Asks for an object long enough to hold the pane's word, so a nonzero result lets the caller read
// or write that word.
int32 FrontPanel(OHeap heap) {
  if (!heap || !OHeapRoot(heap)) return 0;
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  return kx::ObjLive(heap, fp, kFPConPaneWord + 4) ? fp : 0;
}

// The pattern record of a resource in native order, empty when missing.
std::vector<uInt8> LoadPatternRecord(int32 id) {
  UHandle h = nullptr;
  if (!MainResChain() || RGet(MainResChain(), kCPAN, id, &h) || !h) return {};
  // Once detached, the handle no longer belongs to the resource file, so it can be copied and
  // disposed of here.
  if (RDetach(h)) return {};
  std::vector<uInt8> rec(*h, *h + AZGetHandleSize(h));
  AZDisposeHandle(h);
  // The byte order is put right first, because ConPaneRecordValid reads the terminal flags as
  // native 16-bit values.
  if (!ConPaneStandardizeSized(rec.data(), int32(rec.size()), 0) ||
      !ConPaneRecordValid(rec.data(), int32(rec.size())))
    return {};
  return rec;
}

// Lists the live controllers in the order of the panel's own list. That order matters: it becomes
// the element order of the cluster in MakeVIConnType, and the first one gives the type of a
// control VI.
std::vector<int32> PanelDcos(OHeap heap) {
  std::vector<int32> out;
  const int32 fp = FrontPanel(heap);
  if (!fp || !kx::ObjBodyFits(heap, fp, kClusterDdoList + 4)) return out;
  const int32 list = kx::OHeapWord(heap, fp + kClusterDdoList);
  if (!list || !kx::ObjLive(heap, list, 4)) return out;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) {
    int32 e = ObjListEntry(heap, list, i);
    // An entry may be the controller itself or an object it owns. One step up to the owner is
    // tried, and an entry that still gives no controller is left out.
    if (!LiveDco(heap, e) && kx::ObjLive(heap, e, int32(sizeof(ObjPartHeader)))) e = kx::PartHdr(heap, e)->owner;
    if (LiveDco(heap, e)) out.push_back(e);
  }
  return out;
}

// Replaces the Front Panel's pane by `made`, disposing the old one.
void InstallPane(OHeap heap, int32 old, int32 made) {
  // An old pane of 0 means the panel had none. The new pane should have its terminals assigned by
  // now, since this step just swaps the reference.
  if (old && kx::UndoDisposeObj(heap, old) != mgNoErr) DBAssert("conpane", __LINE__, "connector pane disposal failed");
  const int32 fp = FrontPanel(heap);
  // The panel is backed up as well as the panes, so that undo also brings back the word that names
  // the old pane.
  Backup(heap, fp, __LINE__);
  FPWord(heap, kFPConPaneWord) = made;
  Modified(heap);
}

void UnassignAll(OHeap heap, int32 pane) { ConPaneUnassignTerm(heap, pane, -1); }

}  // namespace

// ---- The record ----

bool ConPaneRecordValid(const uInt8 *record, int32 size) {
  if (!record || size < kCPHead) return false;
  // The count is a single byte, 0 to 255, so the size computed from it cannot overflow.
  const int32 n = record[kCPCount];
  if (kCPHead + kCPTermSize * n > size) return false;
  for (int32 i = 0; i < n; ++i) {
    int16 flags;
    std::memcpy(&flags, record + kCPHead + kCPTermSize * i + kCPTermFlags, 2);
    // Holding the link below the count here lets other code use the low byte as a terminal index
    // without testing it again.
    if ((flags & kCPTermLinked) && (flags & 0xFF) >= n) return false;
  }
  return true;
}

// The tests run from cheap to deep, and each needs the one before it: a live object, then its
// class, then the whole record against the object's real size.
bool ConPaneLive(OHeap heap, int32 pane) {
  return heap && pane && kx::ObjLive(heap, pane, kCPHead) && OHeapObjClass(heap, pane) == kClassConnectorPane &&
         ConPaneRecordValid(Rec(heap, pane), GetOHeapObjSize(heap, pane));
}

// A damaged pane gives 0 just as a missing one does, so callers handle both as a panel without a
// pane.
int32 ConPanePaneOf(OHeap heap) {
  const int32 fp = FrontPanel(heap);
  const int32 pane = fp ? kx::OHeapWord(heap, fp + kFPConPaneWord) : 0;
  return ConPaneLive(heap, pane) ? pane : 0;
}

// Returns 0 for an invalid pane, which makes loops over the terminals do nothing. Each call checks
// the whole record again, so loops here read the count once.
int32 ConPaneCount(OHeap heap, int32 pane) { return ConPaneLive(heap, pane) ? Rec(heap, pane)[kCPCount] : 0; }

// Makes the pane but does not attach it to the panel; the caller assigns its terminals and then
// calls InstallPane. Returns 0 with rFNotFound when the pattern cannot be loaded, or mFullErr when
// no object can be made.
int32 ConPaneNewFromPattern(OHeap heap, int32 patternId, MgErr *err) {
  MgErr ignored = mgNoErr;
  if (!err) err = &ignored;
  *err = mgNoErr;
  const std::vector<uInt8> rec = LoadPatternRecord(patternId);
  if (rec.empty()) {
    *err = rFNotFound;
    return 0;
  }
  const int32 pane = kx::UndoNewObj(heap, int32(rec.size()), kClassConnectorPane);
  if (!pane) {
    *err = mFullErr;
    return 0;
  }
  std::memcpy(Rec(heap, pane), rec.data(), rec.size());
  // The pane remembers the id it was made from. ConPaneAutoPattern compares it with its own
  // choice, and MakeVIConnType derives the pattern word from it.
  std::memcpy(Rec(heap, pane) + kCPId, &patternId, 4);
  // Controller words in a resource cannot be offsets into this heap, so each terminal starts
  // unassigned.
  for (int32 i = 0; i < rec[kCPCount]; ++i) TermDco(heap, pane, i) = 0;
  return pane;
}

// ---- Assignment ----

void ConPaneAssignTerm(OHeap heap, int32 pane, int32 n, int32 dco) {
  // A number out of range is asserted, while a controller that is not live is ignored quietly.
  if (!InRange(heap, pane, n, __LINE__) || !LiveDco(heap, dco)) return;
  Backup(heap, pane, __LINE__);
  Backup(heap, dco, __LINE__);
  // The link runs both ways: the terminal holds the controller's offset and the controller holds
  // the terminal's number. Change both together, after both backups.
  TermDco(heap, pane, n) = dco;
  Dco(heap, dco)->conNum = static_cast<int16>(n);
  // A new assignment starts in class 2. ConPaneReassign puts the saved class back afterwards.
  Dco(heap, dco)->dco.flags |= kDCOAssigned | kDCOClass2;
  Modified(heap);
}

// A negative n clears every terminal, and an n at or past the count is asserted and ignored. The
// VI is marked modified even when the terminal was already empty.
void ConPaneUnassignTerm(OHeap heap, int32 pane, int32 n) {
  const int32 count = ConPaneCount(heap, pane);
  if (n >= count) {
    DBAssert("conpane", __LINE__, "connector terminal out of range");
    return;
  }
  auto clear = [&](int32 t) {
    const int32 dco = LiveDco(heap, TermDco(heap, pane, t));
    // An empty terminal is left as it stands, without a backup. One that names a dead controller
    // is still cleared below, with just the controller's side skipped.
    if (!TermDco(heap, pane, t)) return false;
    Backup(heap, pane, __LINE__);
    if (dco) {
      Backup(heap, dco, __LINE__);
      Dco(heap, dco)->conNum = -1;
      Dco(heap, dco)->dco.flags &= ~(kDCOAssigned | kDCOClass1 | kDCOClass2);
    }
    TermDco(heap, pane, t) = 0;
    TermFlags(heap, pane, t) = 0;
    return true;
  };
  if (n >= 0) {
    if (clear(n)) {
      // A terminal linked to n must not go on pointing at it. The mask drops the link bit and the
      // low byte and keeps the rest: with n = 3, 0x0503 becomes 0x0100. The search ends at the
      // first such link, and clear(n) has already backed up the pane.
      for (int32 t = 0; t < count; ++t)
        if (t != n && (TermFlags(heap, pane, t) & kCPTermLinked) && (TermFlags(heap, pane, t) & 0xFF) == n) {
          TermFlags(heap, pane, t) = static_cast<int16>(TermFlags(heap, pane, t) & 0xFB00);
          break;
        }
    }
  } else {
    for (int32 t = 0; t < count; ++t) clear(t);
  }
  Modified(heap);
}

// Unlike InRange, this makes no assertion for a bad number, so it can be asked about any terminal
// and answers 0.
int32 ConPaneTermController(OHeap heap, int32 pane, int32 n) {
  if (n < 0 || n >= ConPaneCount(heap, pane)) return 0;
  return LiveDco(heap, TermDco(heap, pane, n));
}

// ---- Highlight and points ----

int32 ConPaneHiliteTerm(OHeap heap, int32 pane, int32 n) {
  // All highlights are cleared first, so at most one terminal stays lit; an n outside the pane,
  // such as -1, just clears. There is no backup and no modified mark here.
  const int32 count = ConPaneCount(heap, pane);
  if (!count) return 0;
  for (int32 t = 0; t < count; ++t) TermState(heap, pane, t) &= ~kCPTermHilite;
  if (n < 0 || n >= count) return 0;
  TermState(heap, pane, n) |= kCPTermHilite;
  return LiveDco(heap, TermDco(heap, pane, n));
}

int32 ConPaneHilitedTerm(OHeap heap, int32 pane) {
  for (int32 t = 0, count = ConPaneCount(heap, pane); t < count; ++t)
    if (TermState(heap, pane, t) & kCPTermHilite) return t;
  return -1;
}

// The point is in the pane's own coordinates. Right and bottom edges are excluded, so on a border
// shared by two terminals the point belongs to the one that starts there. Returns -1 between
// terminals or for an invalid pane.
int32 ConPaneTermAtPoint(OHeap heap, int32 pane, Point where) {
  const int32 count = ConPaneCount(heap, pane);
  for (int32 t = 0; t < count; ++t) {
    const Rect r = TermRect(Rec(heap, pane), t);
    if (where.v >= r.top && where.v < r.bottom && where.h >= r.left && where.h < r.right) return t;
  }
  return -1;
}

// ---- Orientation ----

int32 ConPaneNextPermutation(int32 p, int32 op, int32 s) {
  // Numbers outside the tables leave the permutation as it is, cut to three bits, instead of
  // reading past a row.
  if (op < 0 || op > 2 || s < 0 || s > 9) return p & 7;
  // For p = 2, op = 0 and s = 3, the first table gives 3 and the second reduces that to 1.
  return kReduce[kAfterOp[p & 7][op]][s];
}

void ConPaneApplyOp(OHeap heap, int32 pane, int32 op) {
  if (!ConPaneLive(heap, pane)) return;
  const uInt8 *rec = Rec(heap, pane);
  const int32 p = rec[kCPPermutation] & 7;
  const int32 q = ConPaneNextPermutation(p, op, rec[kCPSymmetry]);
  // The symmetry class can make an operation land on the same permutation. Nothing is backed up
  // then, so no empty undo step arises here.
  if (q == p) return;
  Backup(heap, pane, __LINE__);
  // The record's address is formed anew, because the backup above may have moved the heap block
  // that rec points into.
  ConPaneSetPermutation(Rec(heap, pane), GetOHeapObjSize(heap, pane), q);
}

// ---- Patterns ----

ConPaneClass ConPaneClassify(const uInt8 *record, int32 size) {
  // An invalid record returns the class as constructed, without counting anything.
  ConPaneClass c;
  if (!ConPaneRecordValid(record, size)) return c;
  const Rect pane = Bounds(record);
  const int32 centre = (pane.left + pane.right) / 2;
  c.nConns = record[kCPCount];
  for (int32 t = 0; t < c.nConns; ++t) {
    const Rect r = TermRect(record, t);
    const bool right = r.right > centre, left = r.left < centre;
    // True when the terminal touches exactly one side. One that spans the full width touches both,
    // so it is not an edge terminal and falls through to the tests against the centre.
    const bool edge = (r.left == pane.left) != (r.right == pane.right);
    if (edge) {
      if (r.left == pane.left) ++c.leftCount;
      else ++c.rightCount;
      continue;
    }
    // Take a pane from 0 to 32, centre 16. A terminal at 8 to 16 does not pass the centre and
    // counts as inner left, one at 16 to 24 as inner right. One at 8 to 24 crosses it and counts
    // as middle, adding to neither leftCount nor rightCount.
    if (!right) {
      ++c.leftCount;
      ++c.innerLeft;
    } else if (left) {
      ++c.innerMiddle;
    } else {
      ++c.rightCount;
      ++c.innerRight;
    }
  }
  return c;
}

// Fills the shared list and must run before the pattern search or the palette is used. A missing
// order list fails the whole call; a missing single pattern is asserted and skipped.
MgErr InitConPanePatterns() {
  gPatterns = {};
  UHandle order = nullptr;
  if (!MainResChain() || RGet(MainResChain(), kCPSO, 0, &order) || !order || RDetach(order)) {
    DBAssert("conpane", __LINE__, "the connector pattern order is missing");
    return rFNotFound;
  }
  const int32 size = AZGetHandleSize(order);
  std::vector<int32> ids;
  const int32 count = size >= 4 ? kx::LoadBE<int32>(*order) : 0;
  // The count is not trusted beyond the handle's size. With 12 bytes and a count of 5, two ids are
  // read, since the third would end at byte 16.
  for (int32 i = 0; i < count && 4 + 4 * (i + 1) <= size; ++i) ids.push_back(kx::LoadBE<int32>(*order + 4 + 4 * i));
  AZDisposeHandle(order);
  for (int32 id : ids) {
    const std::vector<uInt8> rec = LoadPatternRecord(id);
    if (rec.empty()) {
      DBAssert("conpane", __LINE__, "a connector pattern is missing");
      continue;
    }
    gPatterns.entries.push_back({id, ConPaneClassify(rec.data(), int32(rec.size()))});
  }
  const int32 n = int32(gPatterns.entries.size());
  // The smallest square side that holds all entries, then the fewest rows of that width. Ten
  // patterns give 4 columns and 3 rows; none gives 0 and 0.
  int32 c = 0;
  while (c * c < n) ++c;
  int32 r = 0;
  while (c * r < n) ++r;
  gPatterns.columns = c;
  gPatterns.rows = r;
  return mgNoErr;
}

void DisposeConPanePatterns() { gPatterns = {}; }
// The reference is to the shared list itself, which InitConPanePatterns and DisposeConPanePatterns
// replace.
const std::vector<ConPanePattern> &ConPanePatterns() { return gPatterns.entries; }
int32 ConPanePaletteColumns() { return gPatterns.columns; }
int32 ConPanePaletteRows() { return gPatterns.rows; }

// Prefers a pattern with exactly nTerms terminals and the wanted number on the left, as it stands
// or mirrored, with the fewest inner terminals. Failing that, it takes the exact count with the
// nearest left side, and failing that the first larger pattern. Returns 0 when nothing fits;
// mirrored tells the caller to apply operation 2.
int32 ConPaneFindPattern(int32 nTerms, int32 nInputs, Bool32 *mirrored, Bool32 *exact) {
  int32 best = 0, bestCost = 0x7FFFFFFF, bestDistance = 0x7FFFFFFF;
  bool bestMirrored = false, matched = false, sawExactCount = false;
  for (const ConPanePattern &p : gPatterns.entries) {
    const ConPaneClass &c = p.cls;
    if (c.nConns != nTerms) {
      // The first larger pattern in list order is held, not the one closest in size.
      if (c.nConns > nTerms && !best && !sawExactCount) {
        best = p.id;
        bestMirrored = false;
      }
      continue;
    }
    if (!sawExactCount) {
      // A larger pattern taken before gives way to the first exact count.
      sawExactCount = true;
      best = 0;
    }
    // With 4 terminals and 3 inputs, a pattern with 3 on the left fits directly, and one with 1 on
    // the left fits once mirrored. When both hold, as with 2 of 4, the direct reading wins.
    const bool direct = c.leftCount == nInputs, mirror = c.leftCount == nTerms - nInputs;
    if (direct || mirror) {
      const int32 cost = c.innerLeft + c.innerMiddle + c.innerRight;
      // The first real match replaces any candidate chosen by distance. After that a strictly
      // lower cost is needed, so equal patterns keep list order.
      if (!matched || cost < bestCost) {
        best = p.id;
        bestMirrored = !direct;
        bestCost = cost;
      }
      matched = true;
      continue;
    }
    if (matched) continue;
    // With 5 terminals, 4 inputs and 2 on the left, d1 is 2 and d2 is 1, so the mirrored form is
    // nearer. Both share one best distance, and a tie keeps the earlier, unmirrored choice.
    const int32 d1 = std::abs(nInputs - c.leftCount), d2 = std::abs(nTerms - nInputs - c.leftCount);
    if (d1 < bestDistance) {
      best = p.id, bestMirrored = false, bestDistance = d1;
    }
    if (d2 < bestDistance) {
      best = p.id, bestMirrored = true, bestDistance = d2;
    }
  }
  if (mirrored) *mirrored = best && bestMirrored;
  if (exact) *exact = matched;
  return best;
}

// ---- Keeping assignments ----

std::vector<ConPaneSaved> ConPaneSaveAssignments(OHeap heap, int32 pane) {
  // Must run before the terminals are unassigned, which wipes the controller words and class bits
  // kept here. The index in the result is the old terminal's number, so empty terminals get an
  // entry too.
  std::vector<ConPaneSaved> out;
  for (int32 t = 0, n = ConPaneCount(heap, pane); t < n; ++t) {
    const int32 dco = LiveDco(heap, TermDco(heap, pane, t));
    out.push_back({dco, TermFlags(heap, pane, t), TermState(heap, pane, t), TermRect(Rec(heap, pane), t),
                   dco ? Dco(heap, dco)->dco.flags : 0});
  }
  return out;
}

// Pairs old and new terminals by place instead of number: the pair with the nearest centres is
// matched first, then the next nearest among those left. newPane must be unassigned beforehand,
// and it may be the same object the list was saved from.
void ConPaneReassign(OHeap heap, int32 newPane, const std::vector<ConPaneSaved> &saved, int32 hitTerm, int32 op) {
  const int32 n = ConPaneCount(heap, newPane), m = int32(saved.size());
  if (!n || !m) return;
  constexpr int32 kExcluded = 0x7FFF;
  auto centre = [](const Rect &r) {
    return Point{static_cast<int16>((r.top + r.bottom) / 2), static_cast<int16>((r.left + r.right) / 2)};
  };
  // One row per old terminal and one column per new one. A cell left at kExcluded cannot be
  // chosen, because the search asks for a strictly smaller value.
  std::vector<int32> table(size_t(m) * n, kExcluded);
  for (int32 o = 0; o < m; ++o) {
    // Empty terminals and the one being removed keep an excluded row, so the removed terminal's
    // control ends up without a connection.
    if (!saved[o].dco || (op == kReassignRemove && o == hitTerm)) continue;
    const Point a = centre(saved[o].rect);
    for (int32 t = 0; t < n; ++t) {
      // The terminal just added stays free, even if an old one lay close to it.
      if (op == kReassignAdd && t == hitTerm) continue;
      const Point b = centre(TermRect(Rec(heap, newPane), t));
      const int16 dv = static_cast<int16>(a.v - b.v), dh = static_cast<int16>(a.h - b.h);
      table[size_t(o) * n + t] = static_cast<int16>(dv * dv + dh * dh);
    }
  }
  // Each round uses up one old terminal, so m rounds are enough. Equal distances go to the lower
  // old number, then the lower new one.
  for (int32 round = 0; round < m; ++round) {
    int32 best = kExcluded, bo = -1, bt = -1;
    for (int32 o = 0; o < m; ++o)
      for (int32 t = 0; t < n; ++t)
        if (table[size_t(o) * n + t] < best) best = table[size_t(o) * n + t], bo = o, bt = t;
    // No usable pair is left. With fewer new terminals than controls, the remaining controls stay
    // unassigned.
    if (bo < 0) break;
    // Taking out the whole row and column keeps each control and each new terminal to a single
    // match.
    for (int32 t = 0; t < n; ++t) table[size_t(bo) * n + t] = kExcluded;
    for (int32 o = 0; o < m; ++o) table[size_t(o) * n + bt] = kExcluded;
    const int32 dco = LiveDco(heap, saved[bo].dco);
    if (!dco) continue;
    ConPaneAssignTerm(heap, newPane, bt, dco);
    // ConPaneAssignTerm has just set class 2. The saved class replaces it, including the case
    // where neither bit was set.
    Dco(heap, dco)->dco.flags =
        (Dco(heap, dco)->dco.flags & ~(kDCOClass1 | kDCOClass2)) | (saved[bo].dcoFlags & (kDCOClass1 | kDCOClass2));
  }
}

// Returns 0 when done and 1 when refused.
int32 ConPaneAddRemoveTerm(OHeap heap, int32 item, Point where) {
  const int32 pane = ConPanePaneOf(heap);
  if (!pane || (item != kReassignAdd && item != kReassignRemove)) return 1;
  const ConPaneClass c = ConPaneClassify(Rec(heap, pane), GetOHeapObjSize(heap, pane));
  const Rect b = Bounds(Rec(heap, pane));
  const bool leftHalf = where.h <= (b.left + b.right) / 2;
  const int32 delta = item == kReassignAdd ? 1 : -1;
  // The half that was clicked decides which side changes. With 4 terminals, 2 of them on the left,
  // adding on the left asks for 5 with 3 inputs, and adding on the right for 5 with 2.
  const int32 want = c.nConns + delta, inputs = c.leftCount + (leftHalf ? delta : 0);
  if (want < 0) return 1;
  Bool32 mirrored = 0;
  const int32 id = ConPaneFindPattern(want, inputs, &mirrored, nullptr);
  if (!id) return 1;
  const std::vector<ConPaneSaved> saved = ConPaneSaveAssignments(heap, pane);
  // A removal is hit-tested in the old pane, the only one that has that terminal; an addition is
  // tested below in the new pane.
  const int32 removed = item == kReassignRemove ? ConPaneTermAtPoint(heap, pane, where) : -1;
  UnassignAll(heap, pane);
  const int32 made = ConPaneNewFromPattern(heap, id);
  if (!made) return 1;
  // The orientation must be settled before the hit test and the matching, since both go by the
  // terminals' rectangles.
  if (mirrored) ConPaneApplyOp(heap, made, 2);
  const int32 hit = item == kReassignAdd ? ConPaneTermAtPoint(heap, made, where) : removed;
  ConPaneReassign(heap, made, saved, hit, item);
  InstallPane(heap, pane, made);
  return 0;
}

// A negative op leaves the new pane in its pattern's stored orientation. The panel may have no
// pane yet: the saved list is then empty and there is nothing to dispose of.
MgErr ConPaneChangePattern(OHeap heap, int32 patternId, int32 op, Point where) {
  const int32 pane = ConPanePaneOf(heap);
  const std::vector<ConPaneSaved> saved = ConPaneSaveAssignments(heap, pane);
  if (pane) UnassignAll(heap, pane);
  const int32 made = ConPaneNewFromPattern(heap, patternId);
  if (!made) return mFullErr;
  if (op >= 0) ConPaneApplyOp(heap, made, op);
  // With kReassignKeep the hit terminal is not consulted, so every saved control competes for a
  // place.
  ConPaneReassign(heap, made, saved, ConPaneTermAtPoint(heap, made, where), kReassignKeep);
  InstallPane(heap, pane, made);
  return mgNoErr;
}

// The same pane is kept and turned. Controls are then matched by place again, so each goes to the
// terminal nearest its old position and may get a different number.
MgErr ConPaneTurnKeeping(OHeap heap, int32 op) {
  const int32 pane = ConPanePaneOf(heap);
  if (!pane) return mgArgErr;
  const std::vector<ConPaneSaved> saved = ConPaneSaveAssignments(heap, pane);
  UnassignAll(heap, pane);
  ConPaneApplyOp(heap, pane, op);
  ConPaneReassign(heap, pane, saved, -1, kReassignKeep);
  return mgNoErr;
}

MgErr ConPaneAutoPattern(OHeap heap) {
  const int32 fp = FrontPanel(heap);
  if (!fp || !(kx::OHeapWord(heap, fp) & kFPTopFlagNew)) return mgNoErr;
  // Cleared before the tests below, so the try is used up even when no pattern is installed.
  kx::OHeapWord(heap, fp) &= ~kFPTopFlagNew;
  const std::vector<int32> dcos = PanelDcos(heap);
  int32 inputs = 0;
  for (int32 d : dcos) {
    // One connected controller is enough to leave the pane alone. Past this loop no panel
    // controller holds a terminal, which is why nothing is saved or reassigned below.
    if (Dco(heap, d)->conNum >= 0) return mgNoErr;
    if (!(Dco(heap, d)->dco.flags & 1)) ++inputs;
  }
  Bool32 mirrored = 0;
  const int32 id = ConPaneFindPattern(int32(dcos.size()), inputs, &mirrored, nullptr);
  const int32 old = ConPanePaneOf(heap);
  int32 oldId = 0;
  if (old) std::memcpy(&oldId, Rec(heap, old) + kCPId, 4);
  if (!id || id == oldId) return mgNoErr;
  const int32 made = ConPaneNewFromPattern(heap, id);
  if (!made) return mFullErr;
  if (mirrored) ConPaneApplyOp(heap, made, 2);
  InstallPane(heap, old, made);
  return mgNoErr;
}

// ---- The connector type ----

namespace {

using Bytes = std::vector<uInt8>;

// The address is taken after the resize, which may have moved the vector's storage.
void Put16(Bytes &b, int32 v) {
  b.resize(b.size() + 2);
  kx::TDPut16(b.data() + b.size() - 2, v);
}

// Returns a copy, so the caller can rename it or append it freely. Empty means the type is missing
// or shorter than a descriptor's four-byte head, and callers give up on it.
Bytes TypeOf(OHeap heap, int32 dco) {
  ConstTDPtr td = TMGetTypeDesc(heap, Dco(heap, dco)->dco.typeDesc);
  if (!td || TDSize(td) < 4) return {};
  return Bytes(td, td + TDSize(td));
}

// The text of a control's part (trimmed), empty when none.
Bytes PartText(OHeap heap, int32 control, int32 partId) {
  // The result starts with its length byte, so an empty text has size 1 and a missing part size 0.
  // Callers therefore test for a size above 1.
  uInt8 buf[256] = {0};
  const int32 part = control ? ObjFindPart(heap, control, partId, 0) : 0;
  if (!part || !ObjGetTextPart(heap, part, buf)) return {};
  PStrTrimSpace(buf);
  return Bytes(buf, buf + 1 + buf[0]);
}

// A copy of the descriptor named `name` (a length-byte string).
Bytes Named(const Bytes &td, const Bytes &name) {
  // Cuts the descriptor at its name offset and writes the new name there, so an old name is
  // replaced and not doubled.
  const int32 at = TDNameOffset(td.data());
  if (at < 4 || at > int32(td.size())) return td;
  Bytes out(td.begin(), td.begin() + at);
  out.insert(out.end(), name.begin(), name.end());
  // Descriptors keep an even length. Four bytes of head and a two-letter name make 4 + 3 = 7,
  // padded to 8.
  if (out.size() % 2) out.push_back(0);
  out[3] |= kTDFlagName;
  // The size must fit a positive 16-bit word; a descriptor that would outgrow it is returned with
  // its old name.
  if (out.size() > 0x7FFF) return td;
  kx::TDPut16(out.data(), int32(out.size()));
  return out;
}

// Fills in the size word that the builders leave as 0 at the front, so it must come after the last
// append. False means the type is too long to describe.
bool Finish(Bytes &b) {
  if (b.size() > 0x7FFF) return false;
  kx::TDPut16(b.data(), int32(b.size()));
  return true;
}

UHandle ToHandle(const Bytes &b) {
  UHandle h = DSNewHandle(int32(b.size()));
  if (!h) {
    DBMgErr("conpane", __LINE__, mFullErr, "no memory for the connector type");
    return nullptr;
  }
  std::memcpy(*h, b.data(), b.size());
  return h;
}

}  // namespace

// The two special VI types take their connector type from the panel's controls, so they count as
// having one even without a pane.
bool VIHasConnector(InstrHandle vi) {
  if (!vi || !*vi || !Rec(vi)->fpHeap) return false;
  const int32 type = Rec(vi)->viType;
  return type == 4 || type == kVITypeControl || ConPanePaneOf(reinterpret_cast<OHeap>(Rec(vi)->fpHeap)) != 0;
}

// Builds one of three shapes: a cluster of all panel controls for type 4, the first control's type
// for a control VI, and a function type from the pane otherwise. Returns null on failure, and also
// when captions are asked for and no connected control has one.
UHandle MakeVIConnType(InstrHandle vi, Bool32 withCaptions) {
  if (!vi || !*vi) return nullptr;
  OHeap heap = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  if (!heap) return nullptr;
  const int32 type = Rec(vi)->viType;
  if (type == 4) {
    Bytes b = {0, 0, uInt8(kTDCluster), 0, 0, 0};
    const std::vector<int32> dcos = PanelDcos(heap);
    kx::TDPut16(b.data() + 4, int32(dcos.size()));
    for (int32 d : dcos) {
      const Bytes t = TypeOf(heap, d);
      if (t.empty()) return nullptr;
      b.insert(b.end(), t.begin(), t.end());
    }
    return Finish(b) ? ToHandle(b) : nullptr;
  }
  if (type == kVITypeControl) {
    const std::vector<int32> dcos = PanelDcos(heap);
    // An empty panel gives a bare four-byte descriptor of code 0 instead of a failure.
    Bytes t = dcos.empty() ? Bytes{4, 0, 0, 0} : TypeOf(heap, dcos[0]);
    if (t.empty()) return nullptr;
    if (!(Rec(vi)->flags & 0x100000)) return ToHandle(t);
    Bytes b = {0, 0, uInt8(kTDNamedType), 0, 0, 0, 0, 0};
    int32 stamp = 0;
    if (Rec(vi)->flags & 0x200000) std::memcpy(&stamp, Rec(vi)->kindData, 4);
    // The stamp stays 0 unless the flag tested above says that kindData holds one. It comes before
    // the name, and the wrapped type follows the padded name.
    kx::TDPut32(b.data() + 4, stamp);
    const uInt8 *name = Rec(vi)->name;
    b.insert(b.end(), name, name + 1 + name[0]);
    if (b.size() % 2) b.push_back(0);
    b.insert(b.end(), t.begin(), t.end());
    return Finish(b) ? ToHandle(b) : nullptr;
  }
  const int32 pane = ConPanePaneOf(heap);
  if (!pane) {
    DBAssert("conpane", __LINE__, "a VI without a connector pane");
    return nullptr;
  }
  const uInt8 *rec = Rec(heap, pane);
  const int32 n = rec[kCPCount];
  int32 id = 0;
  std::memcpy(&id, rec + kCPId, 4);
  int32 flags = 0;
  if (Rec(vi)->state & 0x10) flags |= 0x100;
  if (!withCaptions) {
    OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
    const int32 top = bd && OHeapRoot(bd) ? kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) : 0;
    if (top && kx::ObjLive(bd, top, 4) && (kx::OHeapWord(bd, top) & 0x200)) flags |= 0x200;
  }
  if (Rec(vi)->flags & 0x20000) flags |= 0x400;
  // An eight-byte head is built here: size, code, flags, count and pattern word. The flags are
  // gathered as a 16-bit value whose high byte is stored, so 0x100 and 0x400 together give 5.
  Bytes b = {0, 0, uInt8(kTDFunction), uInt8(flags >> 8)};
  Put16(b, n);
  // The id comes from the file: the word keeps its low bits, as stored.
  Put16(b, int32(((uInt32(id) - uInt32(kFirstConPattern)) << 3) | (rec[kCPPermutation] & 7u)));
  std::vector<int32> dcos(n);
  for (int32 t = 0; t < n; ++t) {
    dcos[t] = ConPaneTermController(heap, pane, t);
    // Masked because the stored flags are signed. The class is added as 0x1000 or 0x800, the bits
    // that ConPaneCopyFromConnType turns back into class 1 and class 2.
    int32 word = TermFlags(heap, pane, t) & 0xFFFF;
    if (dcos[t]) {
      const int32 f = Dco(heap, dcos[t])->dco.flags;
      if (f & kDCOClass1) word += 0x1000;
      else if (f & kDCOClass2) word += 0x800;
    }
    Put16(b, word);
  }
  bool anyCaption = false;
  for (int32 t = 0; t < n; ++t) {
    if (!dcos[t]) {
      // An unassigned terminal still gets a descriptor, so that the n-th descriptor belongs to the
      // n-th flag word.
      b.insert(b.end(), {4, 0, 0, 0});
      continue;
    }
    Bytes td = TypeOf(heap, dcos[t]);
    if (td.empty()) {
      DBMgErr("conpane", __LINE__, mgArgErr, "a connector terminal's type is missing");
      return nullptr;
    }
    if (withCaptions) {
      const int32 control = Dco(heap, dcos[t])->ddo;
      Bytes name = PartText(heap, control, kPartCaption);
      // A caption comes first and the label stands in for a missing one. Labels alone do not set
      // anyCaption, so a VI without captions gives null below.
      if (name.size() > 1) anyCaption = true;
      else name = PartText(heap, control, kPartLabel);
      if (name.size() > 1) td = Named(td, name);
    }
    b.insert(b.end(), td.begin(), td.end());
  }
  if (withCaptions && !anyCaption) return nullptr;
  return Finish(b) ? ToHandle(b) : nullptr;
}

// ---- A pane like another VI's ----

namespace {

// The operations that turn a pane of permutation `from` into `to`, by the
// pattern's symmetry class; empty when none does (or none is needed).
std::vector<int32> OpsToPermutation(int32 from, int32 to, int32 symmetry) {
  struct Step {
    int32 p;
    std::vector<int32> ops;
  };
  // A breadth-first search in which the vector is both queue and result store. Seen states are
  // skipped, so at most eight steps are stored and the first hit is a shortest list. From 0 to 2
  // with symmetry 0 it gives operation 0 twice.
  std::vector<Step> frontier{{from & 7, {}}};
  bool seen[8] = {};
  seen[from & 7] = true;
  for (size_t i = 0; i < frontier.size(); ++i) {
    if (frontier[i].p == (to & 7)) return frontier[i].ops;
    for (int32 op = 0; op < 3; ++op) {
      const int32 q = ConPaneNextPermutation(frontier[i].p, op, symmetry);
      if (seen[q]) continue;
      seen[q] = true;
      // The operations are copied into next before the push, since growing the vector can move the
      // step they come from.
      Step next{q, frontier[i].ops};
      next.ops.push_back(op);
      frontier.push_back(next);
    }
  }
  return {};
}

}  // namespace

// Returns 1 for a type that does not fit this panel. The descriptor and its controls are checked
// in full before the first change to the heap, so a refusal leaves the panel as it was.
MgErr ConPaneCopyFromConnType(OHeap heap, ConstTDPtr conn, int32 size) {
  if (!FrontPanel(heap) || !conn || size < 8 || TDCode(conn) != kTDFunction) return 1;
  const int32 tdSize = TDSize(conn), count = TDCount(conn);
  // Eight bytes of head and two per terminal must fit, so 3 terminals need at least 14. Size is
  // the bytes really available, tdSize what the descriptor claims.
  if (tdSize < 8 || tdSize > size || count < 0 || 8 + 2 * count > tdSize) return 1;
  const int32 word = kx::TDGet16(conn + 6) & 0xFFFF;
  // Undoes the packing in MakeVIConnType: the fifth pattern after the first, in permutation 3, is
  // stored as 43; 43 >> 3 is 5 and 43 & 7 is 3.
  const int32 patternId = kFirstConPattern + (word >> 3);
  const std::vector<uInt8> pattern = LoadPatternRecord(patternId);
  if (pattern.empty() || pattern[kCPCount] != count) return 1;
  // Each connected terminal names a control of its direction, one control
  // per terminal.
  const std::vector<int32> dcos = PanelDcos(heap);
  std::vector<int32> chosen(static_cast<size_t>(count), 0);
  std::vector<int32> flags(static_cast<size_t>(count), 0);
  for (int32 t = 0, p = 8 + 2 * count; t < count; ++t) {
    if (p + 4 > tdSize) return 1;
    ConstTDPtr td = conn + p;
    const int32 n = TDSize(td);
    // An element must have a full head, an even length and an end within the type. The minimum of
    // 4 also makes sure that p moves forward.
    if (n < 4 || (n & 1) || p + n > tdSize) return 1;
    p += n;
    flags[size_t(t)] = kx::TDGet16(conn + 8 + 2 * t) & 0xFFFF;
    // A void element marks an unconnected terminal and needs no control.
    if (TDCode(td) == kTDVoid) continue;
    ConstPStr name = TDName(td);
    if (!name) return 1;
    const bool output = (flags[size_t(t)] & kCPTermOutput) != 0;
    int32 found = 0;
    for (int32 d : dcos) {
      // Bit 0 marks an indicator, so an output terminal accepts an indicator and an input terminal
      // a control.
      if (((Dco(heap, d)->dco.flags & 1) != 0) != output) continue;
      const Bytes label = PartText(heap, Dco(heap, d)->ddo, kPartLabel);
      // Both strings begin with their length byte. The sizes are compared first, then the bytes,
      // so upper and lower case must agree.
      if (label.size() == size_t(name[0]) + 1 && std::memcmp(label.data(), name, label.size()) == 0) {
        found = d;
        break;
      }
    }
    // Refuses a name with no control and a control wanted twice. The search stops at the first
    // label that fits, so two terminals of the same name and direction are refused too.
    if (!found || std::find(chosen.begin(), chosen.end(), found) != chosen.end()) return 1;
    chosen[size_t(t)] = found;
  }
  MgErr err = mgNoErr;
  const int32 made = ConPaneNewFromPattern(heap, patternId, &err);
  if (!made) return err == mFullErr ? mFullErr : 1;
  // The new pane starts in the permutation stored with its pattern and is turned step by step to
  // the one in the word.
  for (int32 op : OpsToPermutation(Rec(heap, made)[kCPPermutation], word & 7, Rec(heap, made)[kCPSymmetry]))
    ConPaneApplyOp(heap, made, op);
  const int32 old = ConPanePaneOf(heap);
  // Every controller is released, also those the new pane does not use, so none keeps a terminal
  // number from the old pane.
  for (int32 d : dcos) {
    Backup(heap, d, __LINE__);
    Dco(heap, d)->conNum = -1;
    Dco(heap, d)->dco.flags &= ~(kDCOAssigned | kDCOClass1 | kDCOClass2);
  }
  if (old) {
    Backup(heap, old, __LINE__);
    for (int32 t = 0, n = ConPaneCount(heap, old); t < n; ++t) TermDco(heap, old, t) = 0;
  }
  for (int32 t = 0; t < count; ++t) {
    const int32 d = chosen[size_t(t)];
    if (!d) continue;
    TermDco(heap, made, t) = d;
    // Just the output bit is carried over. A link to another terminal is not copied.
    TermFlags(heap, made, t) = static_cast<int16>(flags[size_t(t)] & kCPTermOutput);
    Dco(heap, d)->conNum = static_cast<int16>(t);
    // Written directly instead of through ConPaneAssignTerm, which would set class 2; here the
    // word decides, and neither bit is a valid outcome. The controllers were backed up in the loop
    // above.
    int32 assigned = kDCOAssigned;
    if (flags[size_t(t)] & 0x1000) assigned |= kDCOClass1;
    else if (flags[size_t(t)] & 0x800) assigned |= kDCOClass2;
    Dco(heap, d)->dco.flags |= assigned;
  }
  InstallPane(heap, old, made);
  return mgNoErr;
}

// ---- Drawing ----

namespace {

// Saves the current pen and restores it when the scope ends, so nested uses unwind in the right
// order. Copying is barred because a second restore would bring back a stale pen.
class PenColour {
 public:
  PenColour(int32 pen, DColor c) {
    DSavePen(&saved_);
    if (pen == kNormalPen) DSelectNormPen(c, c == kDColorWhite ? kDColorWhite : kDColorBlack);
    else DSelectPen(pen, c, kDColorWhite);
  }
  ~PenColour() { DRestorePen(&saved_); }
  PenColour(const PenColour &) = delete;
  PenColour &operator=(const PenColour &) = delete;

 private:
  DPenSave saved_;
};

constexpr DColor kPaletteBack = 0xE0E0E0, kPaletteHilite = 0x0000FF;

// Terminal t's frame within r, widened to share borders with neighbours.
Rect PlacedTerm(const uInt8 *rec, int32 t, const Rect *r) {
  const Rect b = Bounds(rec);
  Rect q = TermRect(rec, t);
  // Makes neighbours draw their common border on the same pixels. In a pane 32 wide, a terminal
  // from 0 to 16 is framed to 17 and so shares column 16 with the next one, while one ending at 32
  // stays.
  if (q.right < b.right) ++q.right;
  if (q.bottom < b.bottom) ++q.bottom;
  // Just the top left corner of r is used: the pane is moved there, not scaled to it.
  const int16 dv = static_cast<int16>(r->top - b.top), dh = static_cast<int16>(r->left - b.left);
  return {static_cast<int16>(q.top + dv), static_cast<int16>(q.left + dh), static_cast<int16>(q.bottom + dv),
          static_cast<int16>(q.right + dh)};
}

// With isPane false the heap is not touched, so it may be null; terminals then get frames but no
// fill.
void DrawRecord(OHeap heap, const uInt8 *rec, int32 size, const Rect *r, bool isPane) {
  if (!ConPaneRecordValid(rec, size)) return;
  {
    PenColour frame(kNormalPen, kDColorBlack);
    DFrameRect(r);
  }
  for (int32 t = 0; t < rec[kCPCount]; ++t) {
    const Rect q = PlacedTerm(rec, t, r);
    Rect inside = q;
    ++inside.top, ++inside.left, --inside.bottom, --inside.right;
    int16 flags, state;
    int32 dco = 0;
    std::memcpy(&flags, rec + kCPHead + kCPTermSize * t + kCPTermFlags, 2);
    std::memcpy(&state, rec + kCPHead + kCPTermSize * t + kCPTermState, 2);
    std::memcpy(&dco, rec + kCPHead + kCPTermSize * t + kCPTermDco, 4);
    if (isPane) {
      dco = LiveDco(heap, dco);
      DColor c = kDColorWhite;
      if (dco) {
        ConstTDPtr td = TMGetTypeDesc(heap, Dco(heap, dco)->dco.typeDesc);
        // A connected control whose type cannot be found is drawn black.
        c = td ? static_cast<DColor>(TypeCodeColor(TDCode(td))) : kDColorBlack;
      } else if (state & kCPTermHilite) {
        c = kDColorBlack;
      }
      // An assigned terminal shows its highlight by a patterned pen in its type's colour, since
      // plain black is the highlight of an empty one. On a black and white screen every assigned
      // terminal is patterned.
      const bool patterned = dco && ((state & kCPTermHilite) || DIsBW());
      PenColour fill(patterned ? 88 : kNormalPen, c);
      DPaintRect(&inside);
    }
    // Frames come after the fill so that it cannot cover them. An output gets a second frame just
    // inside the first.
    PenColour black(kNormalPen, kDColorBlack);
    DFrameRect(&q);
    if (flags & kCPTermOutput) DFrameRect(&inside);
  }
}

}  // namespace

void ConPaneDraw(OHeap heap, int32 pane, const Rect *r) {
  if (!r || !ConPaneLive(heap, pane)) return;
  DrawRecord(heap, Rec(heap, pane), GetOHeapObjSize(heap, pane), r, true);
}

void ConPaneDrawPattern(const uInt8 *record, int32 size, const Rect *r) {
  if (r) DrawRecord(nullptr, record, size, r, false);
}

void DrawIconPane(OHeap heap, int32 pane, const Rect *r) {
  if (!heap || !r || r->right - r->left < 2 || r->bottom - r->top < 2) return;
  {
    PenColour black(kNormalPen, kDColorBlack);
    DMoveTo(r->left, r->top);
    DLineTo(r->left, r->bottom - 1);
    DLineTo(r->right - 1, r->bottom - 1);
  }
  // Leaves out the left column and the bottom row, where the lines were just drawn.
  const Rect inside{r->top, static_cast<int16>(r->left + 1), static_cast<int16>(r->bottom - 1), r->right};
  {
    PenColour white(kNormalPen, kDColorWhite);
    DPaintRect(&inside);
  }
  UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi) return;
  const InstrRec *rec = reinterpret_cast<const InstrRec *>(*vi);
  // The connector is drawn in a panel heap when its flag is set. In other heaps the icon is drawn
  // whatever the flag says.
  if ((rec->flags & 0x80) && OHeapKind(heap) == kOHeapKindFPHP) {
    ConPaneDraw(heap, pane, &inside);
  } else if (rec->icon) {
    IDraw(static_cast<ImageID>(rec->icon), nullptr, &inside, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  }
}

void ConPanePaletteSize(int32 titleHeight, int32 *width, int32 *height) {
  // A cell is 32 wide on a pitch of 36, with 4 more for the border: 6 columns give 220.
  if (width) *width = gPatterns.columns * 36 + 4;
  if (height) *height = titleHeight + gPatterns.rows * 36 + 4;
}

namespace {
Rect Cell(const Rect *content, int32 i) {
  // Guards the division while no patterns are loaded. With 6 columns, item 7 is in column 1 of row
  // 1, which starts 38 from the top and left of the content.
  const int32 c = gPatterns.columns ? i % gPatterns.columns : 0, r = gPatterns.columns ? i / gPatterns.columns : 0;
  const int16 top = static_cast<int16>(content->top + 2 + 36 * r), left = static_cast<int16>(content->left + 2 + 36 * c);
  return {top, left, static_cast<int16>(top + 32), static_cast<int16>(left + 32)};
}
}  // namespace

void ConPanePaletteDraw(const Rect *content, int32 current) {
  if (!content) return;
  {
    PenColour back(kNormalPen, kPaletteBack);
    DPaintRect(content);
  }
  for (int32 i = 0; i < int32(gPatterns.entries.size()); ++i) {
    const Rect cell = Cell(content, i);
    // The list keeps just the id and class of a pattern, so its record is loaded again for each
    // drawing.
    const std::vector<uInt8> rec = LoadPatternRecord(gPatterns.entries[i].id);
    {
      PenColour white(kNormalPen, kDColorWhite);
      DPaintRect(&cell);
    }
    if (!rec.empty()) ConPaneDrawPattern(rec.data(), int32(rec.size()), &cell);
    if (gPatterns.entries[i].id == current) {
      Rect f = cell;
      // The frame grows into the gap around the cell, so it does not cover the pattern.
      f.top -= 2, f.left -= 2, f.bottom += 2, f.right += 2;
      PenColour hi(kNormalPen, kPaletteHilite);
      DFrameRect(&f);
    }
  }
}

int32 ConPanePaletteItemAt(const Rect *content, Point where) {
  if (!content || !gPatterns.columns) return 0;
  const int32 h = where.h - content->left - 2, v = where.v - content->top - 2;
  // Negative offsets must go before the division, which rounds toward zero and would put them in
  // the first cell.
  if (h < 0 || v < 0) return 0;
  const int32 c = h / 36, r = v / 36;
  // Each pitch of 36 ends in a gap of 4 that belongs to no cell, so an offset of 33 hits nothing.
  if (c >= gPatterns.columns || r >= gPatterns.rows || h % 36 >= 32 || v % 36 >= 32) return 0;
  const int32 item = r * gPatterns.columns + c + 1;
  // Item numbers start at 1, with 0 for no hit. The last row may be partly empty, so the number is
  // checked against the list.
  return item <= int32(gPatterns.entries.size()) ? item : 0;
}

// ---- The icon pane's pop-up menu ----

namespace {

constexpr uInt32 kVIFlagConnectorShown = 0x80;

struct PopupState {
  InstrHandle vi = nullptr;
  int32 pane = 0, term = -1, dco = 0;
  bool connectorItems = false, shown = false;
};

// Both the menu's contents and its action start from this state, so an item shown as disabled is
// judged by the same facts when it is carried out.
PopupState StateOf(OHeap heap, Point where, Bool32 inPanelWindow) {
  PopupState s;
  s.vi = reinterpret_cast<InstrHandle>(kx::HeapVI(heap));
  s.pane = ConPanePaneOf(heap);
  if (!s.vi || !*s.vi) return s;
  s.connectorItems = ::Rec(s.vi)->viType == kVITypeNormal && inPanelWindow;
  s.shown = (::Rec(s.vi)->flags & kVIFlagConnectorShown) != 0;
  s.term = ConPaneTermAtPoint(heap, s.pane, where);
  s.dco = s.term >= 0 ? ConPaneTermController(heap, s.pane, s.term) : 0;
  return s;
}

// The numbers are the sub-items of item 248; 3 means that neither class bit is set.
int32 ClassOf(OHeap heap, int32 dco) {
  const int32 f = Dco(heap, dco)->dco.flags;
  return (f & kDCOClass1) ? 1 : (f & kDCOClass2) ? 2 : 3;
}

}  // namespace

std::vector<ConPanePopupItem> ConPanePopupItems(OHeap heap, Point where, Bool32 inPanelWindow) {
  std::vector<ConPanePopupItem> items;
  const PopupState s = StateOf(heap, where, inPanelWindow);
  if (!s.vi) return items;
  const int32 type = ::Rec(s.vi)->viType;
  items.push_back({type == kVITypeControl ? 183 : type == kVITypeInDiagram ? 273 : 98, true, 0});
  items.push_back({97, true, 0});
  if (!s.connectorItems) return items;
  items.push_back({s.shown ? 43 : 96, true, 0});
  // These are listed even while the connector is hidden, but disabled.
  for (int32 item : {309, 310, 99, 102, 103, 104, 101}) items.push_back({item, s.shown, 0});
  items.push_back({100, s.shown && s.dco != 0, 0});
  items.push_back({248, s.shown && s.dco != 0, s.shown && s.dco ? ClassOf(heap, s.dco) : 0});
  return items;
}

// Returns 0 when done and 1 when refused. The conditions are tested again here instead of relying
// on the menu to have disabled the item.
int32 ConPanePopupDo(OHeap heap, int32 item, int32 subItem, Point where, Bool32 inPanelWindow) {
  const PopupState s = StateOf(heap, where, inPanelWindow);
  if (!s.vi || !s.connectorItems) return 1;
  if (item == 96 || item == 43) {
    // Item 96 shows the connector and item 43 hides it; asking for the state it already has is
    // refused.
    if ((item == 96) == s.shown) return 1;
    if (item == 96) {
      ::Rec(s.vi)->flags |= kVIFlagConnectorShown;
      (void)ConPaneAutoPattern(heap);
    } else {
      ::Rec(s.vi)->flags &= ~kVIFlagConnectorShown;
    }
    return 0;
  }
  if (!s.shown) return 1;
  switch (item) {
    case 309:
    case 310:
      return ConPaneAddRemoveTerm(heap, item, where);
    case 99: {
      const auto &list = ConPanePatterns();
      if (subItem < 1 || subItem > int32(list.size())) return 1;
      // The sub-item counts from 1 in the order of the pattern list, and -1 asks for no turn.
      return ConPaneChangePattern(heap, list[size_t(subItem - 1)].id, -1, where) == mgNoErr ? 0 : 1;
    }
    case 102:
    case 103:
    case 104:
      // The items do not follow the order of the operations: 102 is 0, 103 is 2 and 104 is 1.
      return ConPaneTurnKeeping(heap, item == 102 ? 0 : item == 103 ? 2 : 1) == mgNoErr ? 0 : 1;
    case 101:
      ConPaneUnassignTerm(heap, s.pane, -1);
      return 0;
    case 100:
      if (!s.dco) return 1;
      ConPaneUnassignTerm(heap, s.pane, s.term);
      return 0;
    case 248: {
      if (!s.dco || subItem < 1 || subItem > 3) return 1;
      if (subItem == 1 && (Dco(heap, s.dco)->dco.flags & 1)) return 1;  // an indicator is never required
      // Choosing the present class succeeds without a backup or a modified mark.
      if (subItem == ClassOf(heap, s.dco)) return 0;
      Backup(heap, s.dco, __LINE__);
      // The reference is taken after the backup, since it points into the heap block.
      int32 &f = Dco(heap, s.dco)->dco.flags;
      f = (f & ~(kDCOClass1 | kDCOClass2)) | (subItem == 1 ? kDCOClass1 : subItem == 2 ? kDCOClass2 : 0);
      Modified(heap);
      return 0;
    }
    default:
      return 1;
  }
}
