// The engine's own procedures of a data space (kxrunprocs.h).
#include "kxrunprocs.h"

#include <atomic>
#include <cstring>

#include "execneighbours.h"
#include "kxcode.h"
#include "kxexec.h"
#include "kxinstrrec.h"
#include "kxkernel.h"
#include "kxrunctl.h"
#include "mgdebug.h"

namespace {

// Fills a data space's procedure table with C procedures and starts and ends its runs through
// them. CGoProc and CRetryProc re-arm an element in the enter state at the trampoline, which
// passes the data space and the element to the dispatcher. The dispatcher calls the run code,
// taken from the proxy target's data space if there is one, and calls Done when the element comes
// back. The counter below is shared by the two background-slice functions near the end.
std::atomic<int32> gInBackgroundSlice{0};

// The word of the proxy parameter table that says whose code runs.
constexpr int32 kParamCodeOwner = kVIParamKeepVI;

CodeAddr Addr(void (*f)()) { return reinterpret_cast<CodeAddr>(f); }
template <class F>
CodeAddr Addr(F *f) {
  return reinterpret_cast<CodeAddr>(f);
}

bool IsOwnElement(DataSpace *ds, QElement *qe) { return qe == &ds->goElement || qe == &ds->entry.topElement; }

// Null when there is no proxy target or its data space lacks the tag; callers then fall back to ds
// itself.
DataSpace *CodeOwner(DataSpace *ds) {
  DataSpace *owner = ds->proxyTarget ? DSOf(ds->proxyTarget) : nullptr;
  return owner && owner->verifier == kDataSpaceTag ? owner : nullptr;
}

KX_CODE_ENTRY intptr_t ReturnZeroProc(DataSpace *) { return 0; }
KX_CODE_ENTRY void DoNothingProc(DataSpace *) {}

KX_CODE_ENTRY intptr_t CGoProc(DataSpace *ds) {
  ds->goElement.cState = kCStateEnter;
  ds->goElement.pc = Addr(RunProcTrampoline);
  return 0;
}

KX_CODE_ENTRY QElement *CRetryProc(DataSpace *ds) {
  QElement *top = &ds->entry.topElement;
  top->cState = kCStateEnter;
  top->pc = Addr(RunProcTrampoline);
  return top;
}

// Unlike CRetryProc, this continues at whatever the run-code slot holds, which is the trampoline
// only if the full table was installed.
KX_CODE_ENTRY QElement *CResumeProc(DataSpace *ds) {
  QElement *top = &ds->entry.topElement;
  top->cState = kCStateEnter;
  top->pc = ds->procs[viCodeRunCode];
  return top;
}

// The element leaves the entry queue first; the reset then uses the owner's data space but this
// data space's go element.
KX_CODE_ENTRY intptr_t CResetProc(DataSpace *ds, QElement *qe) {
  RemQEVIEntry(qe, &ds->entry);
  DataSpace *owner = CodeOwner(ds);
  return ExecResetProc(owner ? owner : ds, &ds->goElement);
}

KX_CODE_ENTRY intptr_t PostResetProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  PostReset(ds, reinterpret_cast<UHandle>(c), int32(a), int32(b));
  return 0;
}

// With no caller element, or only the go element, the error is posted as a reset here; otherwise
// it passes to the caller's data space.
KX_CODE_ENTRY intptr_t CallerErrorStopProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  QElement *caller = ds->entry.curElem;
  if (!caller || caller == &ds->goElement) {
    PostReset(ds, reinterpret_cast<UHandle>(c), int32(a), int32(b));
    return 0;
  }
  return caller->dsPtr ? ExecErrorStop(caller->dsPtr, a, b, c) : 0;
}

// The C-routine slot: starts the generated run code of the go element's
// run (state 0) and ends the run when that code hands the element back
// (state 4).
KX_CODE_ENTRY intptr_t CRoutineDispatcher(DataSpace *ds, QElement *qe) {
  QElement *go = &ds->goElement;
  // A null or foreign element is treated as state 1, so it ends in the assertion below and starts
  // nothing.
  const int16 s = qe && IsOwnElement(ds, qe) ? qe->cState : int16(1);
  switch (s) {
    case kCStateEnter: {
      if (go->resetState == 1) {
        Done(ds);
        return 0;
      }
      DataSpace *owner = CodeOwner(ds);
      if (ds->pxPTabPtr) {
        // Must precede the fallback to ds below, after which owner is never null and the word
        // would always be 0xFFFF.
        const int32 word = owner ? 0xFFFF : 0;
        std::memcpy(ds->pxPTabPtr + kParamCodeOwner, &word, 4);
      }
      if (!owner) owner = ds;
      // Set before the call, so that the element's return takes the running case and ends the run
      // instead of starting it again.
      go->cState = kCStateRunning;
      go->homeEc = go->ec;
      QElement *current = qe->ec && qe->ec->current ? qe->ec->current : qe;
      CodeAddr run = owner->procs[viCodeRunCode];
      if (!run) {
        DBAssert(__FILE__, __LINE__, "C routine: the code owner has no run code");
        return 0;
      }
      return intptr_t(CallGeneratedCode(run, owner, reinterpret_cast<intptr_t>(current), 0, 0));
    }
    case kCStateRunning:
      Done(ds);
      return 0;
    case 1:
    case 2:
    case 3:
      DBAssert(__FILE__, __LINE__, "C routine: an element in a state it never takes");
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Entered with EBP the data space and EAX the element, by the scheduler
// (through CallGeneratedCode) or by a hand-back jump of generated code.
asm(R"(
  .text
  .globl RunProcTrampoline
  .type RunProcTrampoline, @function
RunProcTrampoline:
  pushl %eax
  pushl %ebp
  call *100(%ebp)
  addl $8, %esp
  ret
  .size RunProcTrampoline, .-RunProcTrampoline
)");

// With ownCode set, only the go, C-routine and error-stop slots are written and the rest keep
// their contents.
extern "C" KX_CODE_ENTRY DataSpace *VINormalInitCProcsHelper(DataSpace *ds, int32 ownCode) {
  if (!ds || ds->verifier != kDataSpaceTag) {
    DBAssert(__FILE__, __LINE__, "VINormalInitCProcsHelper: not a data space");
    return ds;
  }
  CodeAddr *p = ds->procs;
  p[viCodeGoProc] = Addr(CGoProc);
  p[viCodeCRoutine] = Addr(CRoutineDispatcher);
  if (ownCode) {
    p[viCodeErrorStopProc] = Addr(CallerErrorStopProc);
    return ds;
  }
  p[viCodeRetryProc] = Addr(CRetryProc);
  p[viCodeResumeProc] = Addr(CResumeProc);
  p[viCodeResetProc] = Addr(CResetProc);
  p[viCodeDisposeProc] = Addr(DoNothingProc);
  p[viCodeLoadProc] = Addr(ReturnZeroProc);
  p[viCodeSaveProc] = Addr(ReturnZeroProc);
  p[viCodeErrorStopProc] = Addr(PostResetProc);
  for (int32 k = viCodeConstantProc; k <= viCodeDCOCopyFrOpProc; ++k) p[k] = Addr(ReturnZeroProc);
  p[viCodeRunCode] = Addr(RunProcTrampoline);
  p[viCodeReInitProc] = Addr(DoNothingProc);
  return ds;
}

// A context in slot 0 counts as running only while the background-slice count is above zero.
int32 ExecIsRunningVI() {
  ExecContext *c = ExecCurrentContext();
  if (!c) return 0;
  if (c->slot != 0) return 1;
  return gInBackgroundSlice.load(std::memory_order_acquire) > 0 ? 1 : 0;
}

// Calls must be paired, since this is a count: two entries and one exit leave 1, still inside.
void ExecSetInBackgroundSlice(int32 inside) {
  if (inside)
    gInBackgroundSlice.fetch_add(1, std::memory_order_acq_rel);
  else
    gInBackgroundSlice.fetch_sub(1, std::memory_order_acq_rel);
}

// Each argument points at the profile field inside a QElement, so subtracting its offset recovers
// the element. Either may be null, and the stop hook runs before the start hook.
extern "C" KX_CODE_ENTRY void ProfileStopStartAccum(uInt8 *stop, uInt8 *start) {
  auto element = [](uInt8 *block) { return reinterpret_cast<QElement *>(block - offsetof(QElement, profile)); };
  const ExecNeighbours &n = ExecNeighboursOf();
  if (stop && n.profileStop) n.profileStop(element(stop));
  if (start && n.profileStart) n.profileStart(element(start));
}
