// In-place analysis of the data controllers: the bookkeeping records made
// for compilation, use counts, and the decisions that let a reader reuse
// its source's buffer (kxclump.h).
#include "kxclump.h"

#include <cstdint>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::W;

namespace {

CompileContext *Ctx() { return ActiveCompile(); }

// Null means that there is no active compile, no controller or no record yet. Callers take it as
// nothing to do.
BookkeepRec *RecOf(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  return c && heap && dco ? DCOBookkeepRec(*c, heap, dco) : nullptr;
}

// Outside a compile the condition comes back unchanged and nothing is reported, so callers can
// branch on the result either way.
bool Check(bool ok, int32 line, const char *what) {
  CompileContext *c = Ctx();
  return c ? CompCheck(*c, ok, "ipcmeths", line, what) : ok;
}

// The direction the terminal forwarding CompInitBK gave (1 source, 2 sink):
// slot 51 carries no argument.
int32 gInitBKMode = 0;

int32 TermOwner(OHeap heap, int32 term) { return W(heap, term, offsetof(TerminalRec, owner)); }

// A null heap also gives 0, so callers need to test only the returned id.
int32 TermDCO(OHeap heap, int32 term, OHeap *dh) {
  int32 dco = 0;
  *dh = nullptr;
  GetTermDataController(heap, term, dh, &dco);
  return *dh ? dco : 0;
}

// ---- Terminal, Front Panel Terminal ----

// Where a panel terminal lies decides how its controller's datum may be
// shared. A control read inside a structure is marked written (0x2000,
// 0x400); inside a loop it is read again on every iteration, so its
// buffer is never handed to a writer (0x1000). An indicator that is
// unwired or lies inside a case structure or a For Loop is written
// (0x2001) rather than sharing its source's buffer.
void PanelTerminalPlace(OHeap heap, int32 term, OHeap dh, int32 dco, BookkeepRec *r) {
  bool inStructure = false, inLoop = false, inCaseOrFor = false;
  int32 node = TermOwner(heap, term);
  // The flags gather over all enclosing levels. For a control in a case structure inside a While
  // Loop, the first step sets inStructure and inCaseOrFor, the second inLoop. The depth limit ends
  // the climb if the owner links run in a circle.
  for (int32 depth = 0; node && depth < 4096; ++depth) {
    const int32 diagram = W(heap, node, kNodeOwner);
    const int32 structure = kxtp::Is(heap, diagram, kClassDiagram) ? W(heap, diagram, kNodeOwner) : 0;
    if (!structure || !kxtp::Is(heap, structure, kClassStructureNode)) break;
    inStructure = true;
    const bool forLoop = kxtp::Is(heap, structure, kClassForLoop);
    inLoop = inLoop || forLoop || kxtp::Is(heap, structure, kClassWhileLoop);
    inCaseOrFor = inCaseOrFor || forLoop || kxtp::Is(heap, structure, kClassSelect);
    node = structure;
  }
  if (!(W(dh, dco, 0) & kDCOOutput)) {
    if (inStructure) r->flags |= kBKWritesInput | kBKGenMark400;
    if (inLoop) r->flags |= kBKNeverInPlace;
  } else if (inCaseOrFor || TypePropTermDir(heap, term) != 2) {
    r->flags |= kBKWritesInput | kBKGenMark1;
  }
}

int32 TermCompInitBK(OHeap heap, int32 term) {
  const int32 dir = TypePropTermDir(heap, term);
  kxtp::SetW(heap, term, kTermInPlace, 0);
  OHeap dh = nullptr;
  const int32 dco = TermDCO(heap, term, &dh);
  if (!dco) return 0;
  const int32 saved = gInitBKMode;
  // The mode is saved and restored around the send, so a nested send cannot leave its own
  // direction behind for the outer one.
  gInitBKMode = dir;
  ObjSendCompInitBK(dh, dco);
  gInitBKMode = saved;
  BookkeepRec *r = RecOf(dh, dco);
  // A class may decline to make a record at this stage, as ConstantCompInitBK does. There is then
  // nothing to fill in.
  if (!r) return 0;
  // InplaceDecision looks up the clump set of a reader and of its source through ownerNode.
  r->ownerNode = TermOwner(heap, term);
  if (kxtp::Is(heap, term, kClassFPTerminal) && kxtp::Is(dh, dco, kClassFPDataController))
    PanelTerminalPlace(heap, term, dh, dco, r);
  return 0;
}

int32 TermCompMark(OHeap heap, int32 term, ObjArg arg, ObjArg) {
  const int32 dir = TypePropTermDir(heap, term);
  kxtp::SetW(heap, term, kTermInPlace, 0);
  OHeap dh = nullptr;
  const int32 dco = TermDCO(heap, term, &dh);
  if (!dco) return 0;
  ObjSendCompMark(dh, dco, arg, dir);
  if (BookkeepRec *r = RecOf(dh, dco)) {
    // Placing the terminal a second time does no harm, since PanelTerminalPlace only adds flags.
    if (kxtp::Is(heap, term, kClassFPTerminal) && kxtp::Is(dh, dco, kClassFPDataController))
      PanelTerminalPlace(heap, term, dh, dco, r);
    r->ownerNode = TermOwner(heap, term);
    r->lastUseSet = 0;
    // A controller already linked, such as a formula output computed in its input's storage,
    // shares one buffer with its partner. Both records therefore get the same owner and a cleared
    // last use.
    if (BookkeepRec *p = r->inplaceDCO ? RecOf(r->inplaceHeap, r->inplaceDCO) : nullptr) {
      p->ownerNode = r->ownerNode;
      p->lastUseSet = 0;
    }
  }
  return 0;
}

// The last terminal of the terminal's in-place chain.
int32 TermCompInPlace(OHeap heap, int32 term, ObjArg, ObjArg, ObjArg) {
  int32 at = term;
  // A chain longer than the heap has terminals runs in a circle.
  for (int32 steps = 0; steps < (1 << 24); ++steps) {
    const int32 next = W(heap, at, kTermInPlace);
    // A zero link and a link to itself both end the chain. On a bad link the last good terminal is
    // returned, so callers still get a usable id.
    if (!next || next == at) return at;
    if (!kxtp::Is(heap, next, kClassTerminal)) {
      Check(false, __LINE__, "in-place partner is not a terminal");
      return at;
    }
    at = next;
  }
  Check(false, __LINE__, "in-place chain of terminals runs in a circle");
  return at;
}

int32 TermCompDirCheck(OHeap heap, int32 srcTerm, ObjArg sinkHeapArg, ObjArg sinkArg, ObjArg passArg) {
  OHeap sinkHeap = reinterpret_cast<OHeap>(sinkHeapArg.Ptr<void>());
  const int32 sink = sinkArg.Int();
  // kTermInPlace holds a bare id without a heap, so a link can only join terminals of the same
  // heap.
  if (!Check(sinkHeap == heap, __LINE__, "the sink lies in another heap")) return 0;
  OHeap dh = nullptr, sh = nullptr, rh = nullptr;
  const int32 dst = TermDCO(heap, sink, &dh), src = TermDCO(heap, srcTerm, &sh);
  if (!dst || !src) return 0;
  int32 root = 0;
  // The decision is made against the root of the source's chain, because that record holds the use
  // count of the shared buffer. The terminal link below still names the direct source.
  ObjSendCompInPlace(sh, src, &rh, &root);
  if (!rh || !root) return 0;
  if (InplaceDecision(rh, root, dh, dst, passArg.Int())) kxtp::SetW(heap, sink, kTermInPlace, srcTerm);
  return 0;
}

int32 TermCompKind(OHeap heap, int32 term, ObjArg kind, ObjArg agg, ObjArg count) {
  OHeap dh = nullptr;
  const int32 dco = TermDCO(heap, term, &dh);
  return dco ? ObjSendCompKind(dh, dco, kind, agg, count) : 0;
}

// ---- Data controllers ----

int32 DCOCompInPlace(OHeap heap, int32 dco, ObjArg rootHeap, ObjArg root, ObjArg) {
  OHeap rh = nullptr;
  int32 r = 0;
  InplaceRoot(heap, dco, &rh, &r);
  // Either out pointer may be null, and the root is still found and the chain shortened.
  if (rootHeap.Ptr<OHeap>()) *rootHeap.Ptr<OHeap>() = rh;
  if (root.Ptr<int32>()) *root.Ptr<int32>() = r;
  return 1;
}

int32 DCOCompAddUses(OHeap heap, int32 dco, ObjArg n, ObjArg, ObjArg) {
  // This builds up the use count that InplaceDecision takes down again, one reader at a time.
  if (BookkeepRec *r = RecOf(heap, dco)) r->useCount = int16(r->useCount + n.Int());
  return 0;
}

int32 DCOCompInitBK(OHeap heap, int32 dco) {
  if (CompileContext *c = Ctx()) MakeBookkeepRecMode(*c, heap, dco, gInitBKMode);
  return 1;
}

template <int32 K>
int32 KindIs(OHeap, int32, ObjArg kind, ObjArg, ObjArg) {
  // Only the kind is answered; the agg and count arguments are left untouched.
  if (kind.Ptr<int32>()) *kind.Ptr<int32>() = K;
  return 0;
}

int32 PanelDCOCompInitBK(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  // An existing record keeps its flags, so the first send settles the direction by which the
  // controller is treated.
  const bool had = DCOBookkeepRec(*c, heap, dco) != nullptr;
  BookkeepRec *r = MakeBookkeepRecMode(*c, heap, dco, gInitBKMode);
  if (!r || had) return 0;
  const int16 dsw = H(heap, dco, offsetof(DataControllerRec, dsw));
  // All three bits of 0xE0 must be set to escape the mark: 0x260 gives 0x60 and is marked as
  // written, while 0x2E0 gives 0xE0 and is not.
  if ((dsw & 0x200) && (dsw & 0xE0) != 0xE0) r->flags |= kBKWritesInput;
  if (gInitBKMode == 2) {
    r->flags &= ~kBKSharedRead;
    if (H(heap, dco, offsetof(FrontPanelDataControllerRec, conNum)) == -1) r->flags |= 0x1400;
    return 0;
  }
  // MakeBookkeepRecMode skips these flags in mode 1, so a coerced source gets them here.
  if (dsw & kDSWCoerce) r->flags |= 0x6100;
  r->flags |= kBKInsideBundle;
  r->flags |= (W(heap, dco, 0) & kDCOLends) ? kBKNoGiveToReader : (kBKSharedRead | kBKInsideBundle);
  if (W(heap, dco, 0) & 0x40) r->flags |= kBKWritesInput;
  return 0;
}

// A controller reached only through the self node of a structure's
// diagram (a loop's iteration number, the inner side of an indexing
// tunnel) gets its record there, by its class's rule, with the
// terminal's direction; one that has its record keeps it.
int32 DCOCompMark(OHeap heap, int32 dco, ObjArg, ObjArg dir) {
  CompileContext *c = Ctx();
  if (!c || DCOBookkeepRec(*c, heap, dco)) return 0;
  const int32 saved = gInitBKMode;
  // This message does carry the direction, but the CompInitBK it leads to does not, so it is
  // handed over through gInitBKMode.
  gInitBKMode = dir.Int();
  ObjSendCompInitBK(heap, dco);
  gInitBKMode = saved;
  return 0;
}

// A constant gets no record at this stage. ConstantCompMark makes it when the constant is marked.
int32 ConstantCompInitBK(OHeap, int32) { return 0; }

int32 ConstantCompMark(OHeap heap, int32 dco, ObjArg, ObjArg) {
  CompileContext *c = Ctx();
  if (!c || DCOBookkeepRec(*c, heap, dco)) return 0;
  // A constant's value must survive its readers, so no writer may take over its buffer: pass 0 of
  // InplaceDecision refuses to link to a source with this flag.
  if (BookkeepRec *r = MakeBookkeepRec(*c, heap, dco)) r->flags |= kBKNeverInPlace;
  return 0;
}

int32 PanelDCOCompMark(OHeap heap, int32 dco, ObjArg arg, ObjArg dir) {
  if (dir.Int() == 1 && arg.Int())
    if (BookkeepRec *r = RecOf(heap, dco)) r->flags |= kBKNeverInPlace;
  return 0;
}

// Front Panel: every controller of its panel, by its direction.
int32 FrontPanelCompInitBK(OHeap heap, int32 panel) {
  for (int32 dco : PanelDCOs(heap, panel)) {
    const int32 saved = gInitBKMode;
    // The mode comes from the controller's own output bit and not from a terminal. It matters only
    // for a controller that has no record yet.
    gInitBKMode = (W(heap, dco, 0) & kDCOOutput) ? 1 : 2;
    ObjSendCompInitBK(heap, dco);
    gInitBKMode = saved;
  }
  return 0;
}

// This ends the CompDirCheck that InplaceDecision sends when a source's count reaches zero, for
// controllers whose class has no rule of its own.
int32 NullDirCheck(OHeap, int32, ObjArg, ObjArg, ObjArg) { return 0; }

}  // namespace

int32 CurrentInitBKMode() { return gInitBKMode; }

BookkeepRec *MakeBookkeepRecMode(CompileContext &c, OHeap heap, int32 dco, int32 mode) {
  // The mode counts only when the record is made; a later call with another mode gets the same
  // record unchanged.
  if (BookkeepRec *had = DCOBookkeepRec(c, heap, dco)) return had;
  BookkeepRec *r = MakeBookkeepRec(c, heap, dco);
  if (!r) return nullptr;
  const int16 dsw = H(heap, dco, offsetof(DataControllerRec, dsw));
  if (mode == 1) {
    const TypeID id = W(heap, dco, offsetof(DataControllerRec, typeDesc));
    ConstTDPtr td = id > 0 ? TMGetTypeDescAt(heap, id, 0) : nullptr;
    const int32 code = td ? TDCode(td) : 0;
    if (code == 0x3F || code == 0x4F) r->flags |= kBKGenMark400;
  } else if (dsw & kDSWCoerce) {
    r->flags |= 0x6100;
  }
  // A constant datum keeps its buffer in either mode, since a writer would change a value that is
  // meant to stay.
  if (dsw & kDSWConstant) r->flags |= kBKNeverInPlace;
  return r;
}

void InplaceRoot(OHeap heap, int32 dco, OHeap *rootHeap, int32 *root) {
  *rootHeap = heap;
  *root = dco;
  CompileContext *c = Ctx();
  if (!c) return;
  // First walk: find the root; second walk: link every record to it.
  OHeap h = heap;
  int32 d = dco;
  // A chain without a circle cannot take more steps than there are records, so passing this limit
  // proves a circle. After a failed check, the controller reached so far serves as the root.
  const int32 limit = c->bk.book.used + 1;
  int32 steps = 0;
  for (BookkeepRec *r = DCOBookkeepRec(*c, h, d); r && r->inplaceDCO; r = DCOBookkeepRec(*c, h, d)) {
    if (!Check(!(r->inplaceHeap == h && r->inplaceDCO == d), __LINE__, "in-place link to itself")) break;
    if (!Check(++steps <= limit, __LINE__, "in-place chain runs in a circle")) break;
    h = r->inplaceHeap;
    d = r->inplaceDCO;
  }
  *rootHeap = h;
  *root = d;
  OHeap at = heap;
  int32 atDCO = dco;
  for (int32 i = 0; i < steps; ++i) {
    BookkeepRec *r = DCOBookkeepRec(*c, at, atDCO);
    if (!r) break;
    // The old link is saved before it is overwritten, as the walk still needs it. With A linked to
    // B and B to C, both A and B end up linked straight to C, and later lookups take one step.
    const OHeap nh = r->inplaceHeap;
    const int32 nd = r->inplaceDCO;
    r->inplaceHeap = h;
    r->inplaceDCO = d;
    at = nh;
    atDCO = nd;
  }
}

bool InplaceDecision(OHeap srcHeap, int32 src, OHeap dstHeap, int32 dst, int32 pass) {
  BookkeepRec *S = RecOf(srcHeap, src), *D = RecOf(dstHeap, dst);
  if (!S || !D || (srcHeap == dstHeap && src == dst)) return false;
  // The count on entry is kept so that the end of the function can tell a count that fell to zero
  // in this call from one that was zero already.
  const int32 u = S->useCount;
  bool result = false;
  auto lastUse = [&] {
    const int32 l = NodeClumpSetWord(D->ownerNode);
    // lastUseSet gathers the readers that lie outside the source's own clump set. Starting at 0, a
    // reader in set 5 makes it 5, a second one in 5 keeps it, and one in 7 turns it into -1, which
    // means mixed.
    if (NodeClumpSetWord(S->ownerNode) != l) S->lastUseSet = (S->lastUseSet == 0 || S->lastUseSet == l) ? l : -1;
    return l;
  };
  // The count does not go below zero. A refused decrement returns false, which also stops the
  // condition it stands in.
  auto decrement = [&] {
    if (!Check(S->useCount > 0, __LINE__, "use count below 0")) return false;
    S->useCount--;
    return true;
  };
  auto link = [&] {
    D->inplaceHeap = srcHeap;
    D->inplaceDCO = src;
  };
  // Pass 0 handles readers that write. The order of the tests matters: decrement changes the
  // count, so it must come after the flag tests, and the test for zero after it. With two uses
  // left, the first writer uses one up and gets no link; only the last reader can take the buffer.
  if (pass == 0) {
    if ((D->flags & kBKWritesInput) && !(D->flags & kBKSharedRead) && !(S->flags & kBKNoGiveToReader) && decrement() &&
        S->useCount == 0) {
      const int32 l = lastUse();
      S->ownerNode = D->ownerNode;
      if (D->flags & kBKNoGiveToReader) S->flags |= kBKNoGiveToReader;
      // The use is already consumed here. If this test fails, the reader is simply not linked and
      // the source's count stays at zero.
      if (!(D->flags & kBKNotACopy) && !(S->flags & kBKNeverInPlace) && (S->lastUseSet == 0 || S->lastUseSet == l)) {
        link();
        D->spare = kBKSpareTookBuffer;
        if (D->useCount) {
          // The reader's own uses now fall on the source's buffer. A source with count 1 and a
          // reader with count 3 end at 3 and 0, so the buffer stays in use until those three are
          // done.
          S->useCount = int16(S->useCount + D->useCount);
          D->useCount = 0;
        }
        S->lastUseSet = 0;
        result = true;
      }
    }
  } else if (pass == 1) {
    if (D->flags & kBKWritesInput) {
      // A writer linked in pass 0 hands its marks to the source whose storage it overwrites. The
      // source then counts as written and loses its constant mark.
      if (D->inplaceHeap == srcHeap && D->inplaceDCO == src) {
        S->flags |= D->flags & kBKCarryToSource;
        D->flags &= ~kBKWritesInput;
        kxtp::SetH(srcHeap, src, offsetof(DataControllerRec, dsw),
                   H(srcHeap, src, offsetof(DataControllerRec, dsw)) & ~kDSWConstant);
        S->flags |= kBKWritesInput;
      }
    } else {
      // A reader that does not write shares the buffer in any case. These flags decide only
      // whether its use is taken off and its own uses are moved to the source.
      if (!(D->flags & (kBKSharedRead | kBKNoGiveToReader)) && !(S->flags & kBKNoGiveToReader) && decrement()) {
        lastUse();
        if (D->useCount) S->useCount = int16(S->useCount + D->useCount);
      }
      link();
      result = true;
    }
  } else {
    // Any other pass uses up one use and makes no link.
    decrement();
  }
  // This is sent once the last use is gone. If the reader's uses were moved to the source, the
  // count is above zero again and the message waits for them.
  if (u > 0 && S->useCount == 0) ObjSendCompDirCheck(srcHeap, src, dstHeap, dst, pass);
  return result;
}

void RegisterInplaceMethods() {
  for (int32 cls : {kClassTerminal, kClassFPTerminal}) {
    ObjSetMethod<kMsgCompInitBK>(cls, TermCompInitBK);
    ObjSetMethod<kMsgCompMark>(cls, TermCompMark);
    ObjSetMethod<kMsgCompInPlace>(cls, TermCompInPlace);
    ObjSetMethod<kSlotCompDirCheck>(cls, TermCompDirCheck);
    ObjSetMethod<kMsgCompKind>(cls, TermCompKind);
  }
  ObjSetMethod<kMsgCompInPlace>(kClassDataController, DCOCompInPlace);
  ObjSetMethod<kMsgCompAddUses>(kClassDataController, DCOCompAddUses);
  ObjSetMethod<kSlotCompDirCheck>(kClassDataController, NullDirCheck);
  ObjSetMethod<kMsgCompInitBK>(kClassDataController, DCOCompInitBK);
  ObjSetMethod<kMsgCompMark>(kClassDataController, DCOCompMark);
  ObjSetMethod<kMsgCompKind>(kClassDataController, KindIs<1>);
  ObjSetMethod<kMsgCompKind>(kClassBlockDiagDataController, KindIs<0>);
  ObjSetMethod<kMsgCompKind>(kClassFPDataController, KindIs<1>);
  ObjSetMethod<kMsgCompKind>(kClassBDConstant, KindIs<1>);
  ObjSetMethod<kMsgCompInitBK>(kClassFPDataController, PanelDCOCompInitBK);
  ObjSetMethod<kMsgCompMark>(kClassFPDataController, PanelDCOCompMark);
  // The two constant entries belong together: the first withholds the record that the general rule
  // would make, and the second makes it later.
  ObjSetMethod<kMsgCompInitBK>(kClassBDConstant, ConstantCompInitBK);
  ObjSetMethod<kMsgCompMark>(kClassBDConstant, ConstantCompMark);
  ObjSetMethod<kMsgCompInitBK>(kClassFrontPanel, FrontPanelCompInitBK);
}
