// The compile driver (kxcompiler.h).
#include "kxcompiler.h"

#include <cstring>

#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxbreakpts.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxfixlinks.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprogress.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "kxconpane.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

// PropagateAllVIs holds this at 1 for the length of its walk, and CompileAllVIs clears it once its
// pass is done.
Bool32 typePropPending = 0;
int32 sanityCheckLevel = 0;
Bool32 gPrintCompileStats = 0;

// The table is built on the first call, so hooks can be filled in from start-up code in other
// modules whatever order that runs in. A hook may be left null, and the code here tests for that
// before calling one.
CompilerNeighbours &CompilerHooks() {
  static CompilerNeighbours table;
  return table;
}

// ---- The context ----

namespace {
// Object methods get no context argument, so they reach the compile under way through this
// pointer. It is null when no compile is active, and callers such as FixTermBufferLinks have to
// allow for that.
CompileContext *gActive = nullptr;
}

CompileContext *ActiveCompile() { return gActive; }
// The previous context is kept and put back by the destructor, so one compile may start inside
// another as long as the scopes end in reverse order.
ActiveCompileScope::ActiveCompileScope(CompileContext &c) : saved_(gActive) { gActive = &c; }
ActiveCompileScope::~ActiveCompileScope() { gActive = saved_; }

// Returns the tested condition instead of stopping, so the caller must leave the damaged object
// alone itself. The error bit left in the context is what makes the compile fail later:
// CompileVICode reads c.errors after allocation and again after code generation.
bool CompCheck(CompileContext &c, bool ok, const char *file, int32 line, const char *what) {
  if (ok) return true;
  // Reachable from a VI file: the compile fails, the engine goes on.
  const char *slash = std::strrchr(file, '/');
  kx::RecordRaised({kx::RaisedFailure::Assertion, slash ? slash + 1 : file, line, 0, what ? what : ""});
  DBPrintf("Failure in the compiler: \"%s\" line %ld: %s", file, long(line), what ? what : "");
  c.errors |= kCompErrReported;
  return false;
}

namespace {

CompilerNeighbours &N() { return CompilerHooks(); }

OHeap Heap(UHandle h) { return reinterpret_cast<OHeap>(h); }

void Step(InstrHandle vi, int32 step) {
  if (N().compileStep) N().compileStep(vi, step);
}

// The busy cursor, armed once per operation; the first value is kept.
class BusyCursor {
 public:
  // Calls after the first do nothing. A second call to the hook would overwrite kept_ with the
  // busy cursor itself, and the user's cursor could not be brought back.
  void Arm() {
    if (armed_) return;
    armed_ = true;
    kept_ = N().setBusyCursor ? N().setBusyCursor(1) : 0;
  }
  // Clearing armed_ first lets a function restore the cursor early without the destructor
  // restoring it a second time.
  void Restore() {
    if (!armed_) return;
    armed_ = false;
    if (N().restoreBusyCursor) N().restoreBusyCursor(kept_);
  }
  ~BusyCursor() { Restore(); }

 private:
  bool armed_ = false;
  int32 kept_ = 0;
};

void SetVIBad(InstrHandle vi, Bool32 bad) {
  if (N().setVIBadAndCallers)
    N().setVIBadAndCallers(vi, bad);
  else if (LinkNeighbourHooks().setVIBadAndCallers)
    LinkNeighbourHooks().setVIBadAndCallers(vi);
}

// Without the hook only the state bits of execState are replaced and its other bits stay. A
// deferred compile becomes a needed one here, since the reason for putting it off ends when the VI
// is idle.
void SetIdle(InstrHandle vi) {
  if (N().viSetIdle) {
    N().viSetIdle(vi);
    return;
  }
  InstrRec *r = Rec(vi);
  r->execState = (r->execState & ~kVIStateMask) | viIdle;
  if (r->state & kVIStateCompileDeferred) {
    r->state &= ~kVIStateCompileDeferred;
    r->state |= kVIStateCompileNeeded;
  }
}

bool WantsCompile(InstrHandle vi) { return (Rec(vi)->state & kVIStateWantsCompile) != 0; }

void RelinkParallel(InstrHandle vi, BusyCursor *cursor) {
  InstrRec *r = Rec(vi);
  // A VI whose compile failed keeps the flag, so the relink is still owed after a later compile
  // that succeeds. The flag is cleared before the link call, so each request is served once.
  if ((r->flags & kVIFlagSaveParallel) && !(r->flags & kVIFlagCompileBad)) {
    if (cursor) cursor->Arm();
    Rec(vi)->flags &= ~kVIFlagSaveParallel;
    LinkRelinkDataSpace(vi, 1);
  }
}

// Form 0 builds the map kept in connTM and form 1 the caption map kept in connCaptTM. The result
// may be null, and otherwise the caller has to install or dispose of it.
UHandle MakeConnType(InstrHandle vi, int32 form) {
  if (N().makeVIConnType) return N().makeVIConnType(vi, form);
  return VIHasConnector(vi) ? MakeVIConnType(vi, form == 1) : nullptr;
}

// Without a hook or a panel the result is 0, which the callers treat as a list with no
// controllers.
int32 PanelControllerList(OHeap fp) {
  auto *f = FPExecHooks().controllerList;
  return f && fp ? f(fp) : 0;
}

}  // namespace

// ---- The entries ----

void CompileAllVIs() {
  BusyCursor cursor;
  if (N().clearCompileStats) N().clearCompileStats(0);
  int32 n = 0;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    if (!WantsCompile(vi)) continue;
    cursor.Arm();
    n += 1;
    int32 m = 0;
    // The VIs still waiting are counted afresh each time, because a compile can change which
    // others want one. If this is the second VI compiled and three more wait, progress shows 2 of
    // 5.
    for (InstrHandle after = NextVIInList(vi); after; after = NextVIInList(after))
      if (WantsCompile(after)) m++;
    ProgressCompiling(vi, nullptr, n, n + m);
    CompileVIStep(vi);
  }
  if (N().printCompileStats) N().printCompileStats(nullptr);
  // CompileVIStep does not relink, so parallel VIs are relinked here in a second pass, after each
  // waiting VI has had its compile.
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) RelinkParallel(vi, &cursor);
  typePropPending = 0;
}

void CompileVI(InstrHandle vi) {
  if (!vi) return;
  CompileVIStep(vi);
  RelinkParallel(vi, nullptr);
}

void CompileVIStep(InstrHandle vi) {
  if (!vi) return;
  InstrRec *r = Rec(vi);
  if (r->fpHeap && (r->state & kVIStateEndsFocus)) {
    kx::HeapKillKbdFocus(Heap(r->fpHeap));
    if (Rec(vi)->bdHeap) kx::HeapKillKbdFocus(Heap(Rec(vi)->bdHeap));
  }
  // The record is fetched again after calls that may move the handle's block. The same holds
  // throughout: a pointer from Rec is not to be kept across such calls.
  r = Rec(vi);
  if ((r->flags & kVIFlagInTransaction) && !(r->flags & kVIFlagNoCompaction)) {
    // Without a code generator no compile is owed, so none is marked.
    if (!N().genVICode) return;
    DBPrintf("*** Skipped compile of %p because transaction in progress", r->name);
    // Marking the VI "Compile bad" also keeps the request alive: if that is its only broken bit,
    // CompileVICode turns it back into a needed compile on a later call.
    Rec(vi)->flags |= kVIFlagCompileBad;
    SetVIBad(vi, 1);
    return;
  }
  // A compile owed to a VI whose diagram is still in its file (stored code
  // that failed its check) loads the diagram first.
  r = Rec(vi);
  if (!r->bdHeap && !(r->flags & kVIFlagNoDiagram) && (r->state & kVIStateCompileNeeded) && r->viPath) GetBDHeap(vi);
  BusyCursor cursor;
  cursor.Arm();
  // Types go first because CompileVICode returns without compiling while kVIStateTypePropNeeded is
  // set.
  if (N().propagateVITypes) N().propagateVITypes(vi);
  CompileVICode(vi);
}

// Runs in two halves. Up to step 7 it settles whether a compile is owed and may return; from step
// 8 on it is committed, and each path must clear kVIStateCompileUnderWay, end the heap marks it
// began and dispose of the bookkeeping. The middle part goes from compacted heaps through
// bookkeeping, clumping and allocation to code generation, then sets up the new data space.
void CompileVICode(InstrHandle vi) {
  if (!vi) return;
  CompilerNeighbours &n = N();
  Step(vi, 1);
  ProcessUpdateQueue(Rec(vi)->ds, vi, 0);
  Step(vi, 2);
  // With no diagram there is nothing to compile from, so an owed compile makes the VI bad and the
  // request is dropped.
  if (Rec(vi)->flags & kVIFlagNoDiagram) {
    if (Rec(vi)->state & kVIStateCompileNeeded) {
      SetVIBad(vi, 1);
      Rec(vi)->state &= ~kVIStateCompileNeeded;
    }
    return;
  }
  Step(vi, 3);
  if (Rec(vi)->flags & kVIFlagNoCompaction) return;
  // Without a code generator nothing is compiled and nothing is changed:
  // the VI keeps the code it was saved with, and its requests stay for the
  // compiler to come.
  if (!n.genVICode) return;
  Step(vi, 4);
  // Every exit below this line has to clear the flag again.
  Rec(vi)->flags |= kVIFlagAllowDocMods;
  // This snapshot steers the rest of the compile. A VI that is bad but owes a compile still gets
  // code, though without clumping, terminal buffer links or debug marks, which are done for viIdle
  // only.
  uInt32 e = Rec(vi)->execState & kVIStateMask;
  bool converted = false;
  Step(vi, 5);
  // "Compile bad" as the only broken bit means nothing but an earlier compile stands in the way,
  // so the VI is made idle and tried again. A VI with other broken bits keeps its bad state.
  if (e == viBad && (Rec(vi)->flags & kVIBrokenMask) == kVIFlagCompileBad) {
    Rec(vi)->flags &= ~kVIFlagCompileBad;
    Rec(vi)->state |= kVIStateCompileNeeded;
    SetIdle(vi);
    e = viIdle;
    converted = true;
  }
  Step(vi, 6);
  if (e != viBad && (Rec(vi)->state & kVIStateCompileDeferred)) Rec(vi)->state |= kVIStateCompileNeeded;
  Step(vi, 7);
  // Types not yet propagated, no compile owed, or a VI neither bad nor idle: the request bits are
  // left as they are, so the compile can happen later.
  if ((Rec(vi)->state & kVIStateTypePropNeeded) || !(Rec(vi)->state & kVIStateCompileNeeded) ||
      (e != viBad && e != viIdle)) {
    Step(vi, 30);
    Rec(vi)->flags &= ~kVIFlagAllowDocMods;
    return;
  }
  Step(vi, 8);
  BusyCursor cursor;
  cursor.Arm();
  // Decided before the panel may be loaded below, so a VI that came in without its panel draws no
  // button at either end.
  const bool toolbar = Rec(vi)->viType == kVITypeNormal && Rec(vi)->fpHeap && !(Rec(vi)->buttHid & 1);
  if (toolbar && n.drawVIToolbarButton) n.drawVIToolbarButton(vi, 14, 0);
  Step(vi, 9);
  Rec(vi)->state &= ~(kVIStateCompileNeeded | kVIStateCompileDeferred);
  // A bad VI owes another compile once it is idle, as this one leaves out the idle-only steps.
  if (e == viBad) Rec(vi)->state |= kVIStateCompileDeferred;
  Rec(vi)->state |= kVIStateCompileUnderWay;

  CompileContext c;
  c.vi = vi;
  ActiveCompileScope scope(c);
  bool haveHeaps = false, failed = false;
  OHeap fp = nullptr, bd = nullptr;
  Step(vi, 10);
  if (!Rec(vi)->fpHeap) {
    LoadFPHeap(vi);
    cursor.Arm();
  }
  fp = Heap(Rec(vi)->fpHeap);
  bd = fp ? GetBDHeap(vi) : nullptr;
  if (!fp || !bd) failed = true;
  if (!failed) {
    haveHeaps = true;
    Step(vi, 11);
    // Taken before the broken bits are cleared, for comparison at step 25. A converted VI counts
    // as broken although SetIdle has already changed its state.
    const bool wasBroken = (Rec(vi)->flags & kVIBrokenMask) || converted;
    Step(vi, 12);
    // Compaction moves objects, so it has to be finished before bookkeeping starts: the records
    // hold heap offsets such as inplaceDCO, which a later move would leave stale.
    SetOHeapCompactFloor(fp, 0);
    SetOHeapCompactFloor(bd, 0);
    CompactOHeap(fp, HeapCompactFixup);
    CompactOHeap(bd, HeapCompactFixup);
    if (sanityCheckLevel >= 1 && n.sanityCheckVIHeaps) n.sanityCheckVIHeaps(vi);
    SetOHeapCompactFloor(fp, 1);
    SetOHeapCompactFloor(bd, 1);
    Step(vi, 13);
    const bool hadDS = Rec(vi)->ds != nullptr;
    if (hadDS) DSOf(Rec(vi)->ds)->shrunkFlag = 1;
    Step(vi, 14);
    if (OHeap scratch = ScratchHeap()) {
      EmptyOHeap(scratch);
      TrimOHeap(scratch);
    }
    Step(vi, 15);
    BeginOHeapMarks(fp, 2);
    BeginOHeapMarks(bd, 2);
    Step(vi, 16);
    if (InitBookkeeping(c, vi) != mgNoErr) {
      failed = true;
    } else {
      Step(vi, 17);
      if (e == viIdle && n.clumpVI && n.clumpVI(c, vi) != 0 && n.viDocModCallers)
        n.viDocModCallers(vi, kDocModConnType);
      Step(vi, 18);
      if (Rec(vi)->flags & kVIFlagParallel) {
        Rec(vi)->flags |= kVIFlagSaveParallel;
        // A VI compiled for the first time has no data space and so no
        // clones to take back; the linker would call that a broken link.
        if (Rec(vi)->ds) LinkRelinkDataSpace(vi, 0);
      }
      Step(vi, 19);
      // Only a data space that was there at the start is disposed of, and not one belonging to a
      // VI marked "Compile bad". The context remembers it for the commit.
      if (hadDS && Rec(vi)->ds && !(Rec(vi)->flags & kVIFlagCompileBad)) {
        ExecDisposeDS(DSOf(Rec(vi)->ds));
        c.alloc.oldRunDisposed = true;
      }
      Step(vi, 20);
      // "Compiler Bug" goes with "Compile bad": a compile that succeeds
      // leaves neither (a failed one sets them again below).
      Rec(vi)->flags &= ~(kVIFlagCompileBad | kVIFlagCompilerBug);
      // Saved across allocation and merged back afterwards, so the fact is not lost if the
      // allocation pass starts c.alloc over.
      const bool keepRunDisposed = c.alloc.oldRunDisposed;
      MgErr allocErr = mgNoErr;
      if (n.allocateVI) {
        allocErr = n.allocateVI(c, vi);
      } else {
        DSAllocFresh(c, vi);
      }
      c.alloc.oldRunDisposed = c.alloc.oldRunDisposed || keepRunDisposed;
      // An allocation pass that failed, or left a failed check behind, still
      // closes its allocation: the half-built data space goes and the old
      // one comes back, instead of being kept open and leaked.
      if (allocErr != mgNoErr || c.errors) {
        if (allocErr != mgNoErr) c.errors |= kCompErrAllocFailed;
        Rec(vi)->flags |= kVIFlagCompileBad;
        DSAllocCommit(c, vi);
      } else {
        Step(vi, 21);
        // Has to follow allocation, because FixTermBufferLinks checks the data space offsets that
        // allocation gave the records.
        if (e == viIdle) IterOHeapObjs(bd, FixTermBufferLinks);
        Step(vi, 22);
        int32 result = n.genVICode(c, vi);
        // A failed check only sets a bit and lets the generator run on, so a result of 0 with
        // errors recorded is turned into 1.
        if (c.errors) result = result ? result : 1;
        DSAllocCommit(c, vi);
        if (OHeap scratch = ScratchHeap()) {
          EmptyOHeap(scratch);
          TrimOHeap(scratch);
        }
        // Read after the commit, which may put another data space in place.
        UHandle dsh = Rec(vi)->ds;
        DataSpace *ds = DSOf(dsh);
        Step(vi, 23);
        if (result != 0) {
          Rec(vi)->flags |= kVIFlagCompileBad;
          // "Compiler Bug" is added only when a check failed; a generator that merely returns an
          // error leaves "Compile bad" alone.
          if (c.errors & kCompErrReported) Rec(vi)->flags |= kVIFlagCompilerBug;
          if (ds) ds->dsHandle = dsh;
        } else if (ds) {
          Step(vi, 24);
          VISyncExecFlags(dsh);
          // The data space is looked up through its handle for each call, since ds would be stale
          // if one of them moved the block.
          ExecAttachCode(Rec(vi)->cs, DSOf(dsh));
          ExecInitDSCodePtrs(DSOf(dsh));
          ExecInitDS(DSOf(dsh));
          ExecConstantProc(DSOf(dsh));
          if (e == viIdle && (Rec(vi)->state & kVIStateDebugging) && n.applyDebugMarks)
            n.applyDebugMarks(vi, DSOf(dsh));
          const Bool32 recording = Rec(vi)->fpHeap ? 1 : ((Rec(vi)->flags & kVIFlagRecordDS) ? 1 : 0);
          ExecAttachFPHeap(DSOf(dsh), Rec(vi)->fpHeap, recording);
          if (OHeap panel = Heap(Rec(vi)->fpHeap)) {
            const int32 list = PanelControllerList(panel);
            const int32 count = list ? ObjListCount(panel, list) : 0;
            for (int32 i = 0; i < count; ++i) {
              const int32 dco = ObjListEntry(panel, list, i);
              // An empty entry or one whose body is too short is passed over, because the cast
              // below reads a whole record.
              if (!dco || !kx::ObjBodyFits(panel, dco, int32(sizeof(FrontPanelDataControllerRec)))) continue;
              FPReadDCOTransfer(panel, dco, nullptr);
              // Computed after FPReadDCOTransfer, so a heap block moved by that call does no harm.
              const auto *rec = reinterpret_cast<const FrontPanelDataControllerRec *>(*panel + dco);
              if (!(rec->dco.flags & 1) && rec->conNum == -1) FPWriteDCOTransfer(panel, dco);
            }
          }
          if (Rec(vi)->state & kVIStateDebugMarks) {
            // Bit 0 is stepping and bit 1 is highlighting, so a VI with both states on passes 3.
            const uInt8 bits = uInt8(((Rec(vi)->state & kVIStateStepBits) ? 1 : 0) |
                                     ((Rec(vi)->state & kVIStateHilite) ? 2 : 0));
            SetNodeDebugFlags(DSOf(dsh), -1, bits, 1);
          }
        }
        kx::VIDocMod(vi, kDocModCompiled);
      }
      Step(vi, 25);
      const bool nowBroken = (Rec(vi)->flags & kVIBrokenMask) != 0;
      // Callers are told only when brokenness has changed. A converted VI is the exception: its
      // state was altered at step 5, so the outcome is reported either way.
      if (nowBroken != wasBroken || converted) SetVIBad(vi, nowBroken);
      Step(vi, 26);
      if (!(Rec(vi)->flags & kVIFlagCompileBad)) {
        // Without a data space the request stays set for a later compile.
        if ((Rec(vi)->state & kVIStateResetDefaults) && Rec(vi)->ds) {
          Rec(vi)->state &= ~kVIStateResetDefaults;
          ExecSetAllDefaults(DSOf(Rec(vi)->ds), 0);
        }
        if (OHeap panel = Heap(Rec(vi)->fpHeap)) {
          if (auto *suspend = VIManagerHooks().panelCheckRangeSuspend) suspend(panel, OHeapRoot(panel), 1);
          const int32 list = PanelControllerList(panel);
          const int32 count = list ? ObjListCount(panel, list) : 0;
          for (int32 i = 0; i < count; ++i)
            if (const int32 dco = ObjListEntry(panel, list, i)) ObjSendInval(panel, dco, 1);
        }
      }
      Step(vi, 27);
      Rec(vi)->state &= ~(kVIStateCompileNeeded | kVIStateCompileUnderWay);
      if (n.undoMarkCompiled) n.undoMarkCompiled(vi);
      DisposeBookkeeping(c);
      PropagatePriorities(vi);
    }
  }
  // Covers missing heaps and failed bookkeeping only; failed allocation or code generation ends
  // through steps 25 to 27. DisposeBookkeeping can therefore get a context on which
  // InitBookkeeping never ran.
  if (failed) {
    Step(vi, 28);
    Rec(vi)->flags |= kVIFlagCompileBad;
    Rec(vi)->state &= ~kVIStateCompileUnderWay;
    SetVIBad(vi, 1);
    DisposeBookkeeping(c);
  }
  Step(vi, 29);
  if (haveHeaps) {
    EndOHeapMarks(fp);
    EndOHeapMarks(bd);
  }
  if (toolbar && n.drawVIToolbarButton) {
    const int32 glyph = n.viToolbarSlotGlyph ? n.viToolbarSlotGlyph(Heap(Rec(vi)->fpHeap), 1) : 0;
    n.drawVIToolbarButton(vi, glyph, 0);
  }
  cursor.Restore();
  Step(vi, 30);
  Rec(vi)->flags &= ~kVIFlagAllowDocMods;
}

// Points each terminal of the diagram at the terminal whose buffer it uses: itself by default, or
// one of the controller its bookkeeping record links to. Objects that are no terminals, undo
// copies and truncated bodies are skipped.
int32 FixTermBufferLinks(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls != kClassTerminal && cls != kClassFPTerminal) return 0;
  CompilerNeighbours &n = N();
  if (n.isUndoBackupObj && n.isUndoBackupObj(heap, obj)) return 0;
  if (!kx::ObjBodyFits(heap, obj, int32(sizeof(TerminalRec)))) return 0;
  // The address is worked out anew at each use because the calls below can move the heap's block.
  auto term = [&] { return reinterpret_cast<TerminalRec *>(*heap + obj); };
  term()->inPlace = obj;
  if (term()->flags & 0x80000) {
    if (n.cbRegisterTerm) n.cbRegisterTerm(heap, obj);
    ObjSendInval(heap, obj, 0);
    term()->flags &= ~0x80000;
  }
  CompileContext *c = ActiveCompile();
  if (!c) return 0;
  OHeap dcoHeap = heap;
  // A front panel terminal sits in the diagram, but its controller lives in the panel heap of the
  // same VI.
  if (cls == kClassFPTerminal) {
    InstrHandle vi = kx::HeapVI(heap);
    dcoHeap = vi ? Heap(Rec(vi)->fpHeap) : nullptr;
  }
  const int32 dco = term()->dco;
  if (!dcoHeap || !dco || !kx::ObjBodyFits(dcoHeap, dco, 4)) return 0;
  // The word eight bytes before the controller holds its record's address. It goes through
  // CheckBookkeepRec before use, and a null answer is handled as having no record.
  const int32 word = kx::OHeapWord(dcoHeap, dco - 8);
  BookkeepRec *rec = word ? CheckBookkeepRec(*c, reinterpret_cast<const void *>(intptr_t(word))) : nullptr;
  if (!rec) {
    if (n.errDialog)
      n.errDialog(kErrNoBookkeeping, nullptr);
    else
      DBPrintf("error %ld: a terminal's controller has no bookkeeping record", long(kErrNoBookkeeping));
    return 0;
  }
  if (rec->inplaceHeap && kx::ObjBodyFits(rec->inplaceHeap, rec->inplaceDCO, int32(sizeof(DataControllerRec)))) {
    const auto *linked = reinterpret_cast<const DataControllerRec *>(*rec->inplaceHeap + rec->inplaceDCO);
    const int32 list = linked->termList;
    const int32 count = list && ObjListIsValid(rec->inplaceHeap, list) ? ObjListCount(rec->inplaceHeap, list) : 0;
    // The last terminal in the linked controller's list is taken: with two terminals that is entry
    // 1. An empty or invalid list leaves the terminal pointing at itself.
    if (count > 0) term()->inPlace = ObjListEntry(rec->inplaceHeap, list, count - 1);
  }
  const auto *d = reinterpret_cast<const DataControllerRec *>(*dcoHeap + dco);
  // A wired terminal needs real storage unless its controller has flag 0x8, so an offset inside
  // the data space header fails the check and with it the compile.
  if (term()->ownerSig && !(d->flags & 0x8))
    COMP_CHECK(*c, rec->dsOffset >= kDataSpaceHeaderSize);
  return 0;
}

void PropagateAllVIs() {
  BusyCursor cursor;
  cursor.Arm();
  typePropPending = 1;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    bool wants = (Rec(vi)->state & kVIStateWantsTypeProp) != 0;
    if (UHandle tm = Rec(vi)->dsTM; !wants && tm && *tm && DSGetHandleSize(tm) >= 1)
      wants = ((*tm)[0] & 1) != 0;  // the low byte of the length word: 0xFFFF always qualifies
    if (wants && N().propagateVITypes) N().propagateVITypes(vi);
  }
  typePropPending = 0;
  if (N().errListShowVI) N().errListShowVI(nullptr);
  cursor.Restore();
  // Collected once after the whole walk, not after each VI.
  TMCollectGarbage();
}

// Returns the difference bits, 0 meaning unchanged. The new map is either installed, with the old
// one disposed of, or disposed of itself, so exactly one survives.
uInt16 UpdateConnTM(InstrHandle vi) {
  UHandle fresh = MakeConnType(vi, 0);
  // A map that could not be built is a difference, and the old one stays:
  // nothing is read against a missing map.
  if (!fresh || !*fresh) {
    if (fresh) DSDisposeHandle(fresh);
    return 0x100;
  }
  UHandle old = Rec(vi)->connTM;
  // Starting from 0x100 makes a VI that had no map yet count as changed, so the new map is
  // installed.
  int32 d = 0x100;
  if (old && *old) {
    d = TDCompareNamed(reinterpret_cast<ConstTDPtr>(*fresh), reinterpret_cast<ConstTDPtr>(*old));
    // A comparison that failed is never "unchanged".
    if (d & int32(0x80000000)) d = 0x100;
  }
  if (d != 0) {
    if (old) DSDisposeHandle(old);
    Rec(vi)->connTM = fresh;
    LinkRefreshVI(vi);
  } else {
    DSDisposeHandle(fresh);
  }
  // The 0x100 used for a first map or a failed comparison lies inside this mask and so refreshes
  // the captions too; a difference of 0x20 alone replaces the map but leaves them.
  if (d & 0x7FC0) UpdateConnCaptionTM(vi);
  return uInt16(d);
}

// Unlike in UpdateConnTM, a missing new map is a valid result here: the old one is disposed of and
// the field becomes null. Two missing maps count as unchanged.
uInt16 UpdateConnCaptionTM(InstrHandle vi) {
  UHandle fresh = MakeConnType(vi, 1);
  UHandle old = Rec(vi)->connCaptTM;
  int32 d = 0;
  if (fresh && old) {
    d = TDCompareNamed(reinterpret_cast<ConstTDPtr>(*fresh), reinterpret_cast<ConstTDPtr>(*old));
    if (d & int32(0x80000000)) d = 0x100;
  } else if (fresh || old) {
    d = 0x100;
  }
  if (d != 0) {
    if (old) DSDisposeHandle(old);
    Rec(vi)->connCaptTM = fresh;
  } else if (fresh) {
    DSDisposeHandle(fresh);
  }
  return uInt16(d);
}

void CycleSanityCheckLevel() {
  // Goes 0, 1, 2 and back to 0. CompileVICode checks the heaps at 1 and 2 alike.
  sanityCheckLevel = (sanityCheckLevel + 1) % 3;
  DBPrintf("turning %s sanity checking",
           sanityCheckLevel == 0 ? "off" : sanityCheckLevel == 1 ? "on for compile/save" : "on");
}

void TogglePrintCompileStats() {
  gPrintCompileStats = !gPrintCompileStats;
  DBPrintf("Toggling gPrintCompileStats to %s", gPrintCompileStats ? "true" : "false");
}
