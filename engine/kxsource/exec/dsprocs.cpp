// The calls into a VI's compiled procedures and the attachment of its code.
#include <cstring>

#include "execneighbours.h"
#include "kxcode.h"
#include "kxfpexec.h"
#include "kxrunctl.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

bool CodeBad(DataSpace *ds) { return ds->vi && (Rec(ds->vi)->flags & kVIFlagCompileBad); }

// Wrapper results.
constexpr MgErr kProcBadCode = 2;
constexpr MgErr kProcMissing = 1;

enum class Missing { Asserted, Fine };

// The shared rule: bad code is never entered, a missing procedure is
// asserted and answers 1, otherwise the procedure's result.
intptr_t CallProc(DataSpace *ds, ExecProcSlot slot, intptr_t a, intptr_t b, intptr_t c, bool assertBad,
                  Missing missing, intptr_t missingResult, intptr_t badResult) {
  if (!ds || ds->verifier != kDataSpaceTag) {
    DBAssert(__FILE__, __LINE__, "data space procedure: not a data space");
    return kProcMissing;
  }
  if (CodeBad(ds)) {
    if (assertBad) DBAssert(__FILE__, __LINE__, "data space procedure called for a VI with bad code");
    return badResult;
  }
  CodeAddr proc = ds->procs[slot];
  if (!proc) {
    if (missing == Missing::Asserted) DBAssert(__FILE__, __LINE__, "data space procedure missing");
    return missingResult;
  }
  return intptr_t(CallGeneratedCode(proc, ds, a, b, c));
}

MgErr Plain(DataSpace *ds, ExecProcSlot slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  return MgErr(CallProc(ds, slot, a, b, c, false, Missing::Asserted, kProcMissing, kProcBadCode));
}

bool KindHasCode(int16 viType) {
  switch (viType) {
    case kVITypeProbe:
    case kVITypeNormal:
    case kVITypeInDiagram:
    case kVITypeControl:
    case kVITypeDocument:
    case kVITypeProxyCaller:
    case kVITypeProxy:
      return true;
    default:
      return false;
  }
}

void ClearProcs(DataSpace *ds) { std::memset(ds->procs, 0, sizeof ds->procs); }

// Stored code that fails a check is not run: a VI with a diagram (loaded
// or in its file) is compiled again from it (compile needed), one without
// stays bad.
constexpr uInt32 kVIStateCompileNeeded = 0x2000;
void MarkCodeBad(DataSpace *ds) {
  if (!ds->vi) return;
  Rec(ds->vi)->flags |= kVIFlagCompileBad | kVIFlagCompilerBug;
  // A diagram still in the VI's file (a run-time engine loads it when it
  // is needed) counts: the compile loads it.
  const InstrRec *r = Rec(ds->vi);
  if (r->bdHeap || (r->viPath && !(r->flags & kVIFlagNoDiagram))) Rec(ds->vi)->state |= kVIStateCompileNeeded;
}

}  // namespace

MgErr ExecGoProc(DataSpace *ds) {
  return MgErr(CallProc(ds, viCodeGoProc, 0, 0, 0, true, Missing::Asserted, kProcMissing, kProcBadCode));
}
QElement *ExecRetryProc(DataSpace *ds) {
  return reinterpret_cast<QElement *>(CallProc(ds, viCodeRetryProc, 0, 0, 0, true, Missing::Asserted, 0, 0));
}
QElement *ExecResumeProc(DataSpace *ds) {
  return reinterpret_cast<QElement *>(CallProc(ds, viCodeResumeProc, 0, 0, 0, true, Missing::Asserted, 0, 0));
}
MgErr ExecResetProc(DataSpace *ds, QElement *qe) {
  MgErr err = MgErr(CallProc(ds, viCodeResetProc, reinterpret_cast<intptr_t>(qe), 0, 0, true, Missing::Asserted,
                             kProcMissing, kProcBadCode));
  if (ds && ds->verifier == kDataSpaceTag) {
    while (QElement *h = ds->hiliteList) {
      ds->hiliteList = h->hiliteLink;
      h->hiliteLink = nullptr;
    }
  }
  return err;
}
MgErr ExecDisposeDS(DataSpace *ds) {
  return MgErr(CallProc(ds, viCodeDisposeProc, 0, 0, 0, false, Missing::Fine, 0, 0));
}
MgErr ExecLoadProc(DataSpace *ds) { return Plain(ds, viCodeLoadProc); }
MgErr ExecSaveProc(DataSpace *ds) { return Plain(ds, viCodeSaveProc); }
MgErr ExecErrorStop(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  MgErr err = Plain(ds, viCodeErrorStopProc, a, b, c);
  return err == kProcBadCode || err == kProcMissing ? err : 0;
}
MgErr ExecConstantProc(DataSpace *ds) { return Plain(ds, viCodeConstantProc); }
MgErr ExecRngChkProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  return MgErr(CallProc(ds, viCodeRngChkProc, a, b, c, false, Missing::Fine, 0, 0));
}
MgErr ExecSetAllDefaults(DataSpace *ds, intptr_t a) { return Plain(ds, viCodeSetAllDfltsProc, a); }
MgErr ExecDCOCopyProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  return Plain(ds, viCodeDCOCopyProc, a, b, c);
}
MgErr ExecDCOCopyToOpProc(DataSpace *ds, intptr_t a, intptr_t b) { return Plain(ds, viCodeDCOCopyToOpProc, a, b); }
MgErr ExecDCOCopyFrOpProc(DataSpace *ds, intptr_t a, intptr_t q) { return Plain(ds, viCodeDCOCopyFrOpProc, a, q); }

namespace {
// VIs saved by these versions lost the no-shrink mark on the types of their
// panel controllers that hold handles; the VI's own data space gets it back.
constexpr uInt32 kNoShrinkLostFirst = 0x05008009, kNoShrinkLostLast = 0x05018000;

void FixNoShrinkFlags(DataSpace *ds) {
  InstrRec *r = Rec(ds->vi);
  if (r->ds != ds->dsHandle || r->kxVers < kNoShrinkLostFirst || r->kxVers > kNoShrinkLostLast) return;
  for (int32 i = 0; i < ds->nDCOs; ++i) {
    DCOEntry *e = DCOEntryAt(ds, i);
    if (!e || e->flat) continue;
    ConstTDPtr td = DCOValueType(ds, i);
    if (!td) continue;
    if (td[3] & kTDFlagNoShrink1) continue;
    DBPrintf("SETTING cleared tdNoShrinkMask in dco %d of \"%z\"", i, r->viPath);
    const_cast<TDPtr>(td)[3] |= kTDFlagNoShrink1;
  }
}
}  // namespace

MgErr ExecInitDS(DataSpace *ds) {
  if (CodeBad(ds)) {
    ClearProcs(ds);
    return kProcBadCode;
  }
  InstrRec *r = Rec(ds->vi);
  if (!KindHasCode(r->viType)) return 0;
  ds->viPriority = r->priority;
  ds->priority = r->priority;
  ds->dsPrefEClass = r->prefExecSystem;
  ds->dsExecSystemIndex = ExecSlotIndex(ds->priority, ds->dsPrefEClass);
  ds->dsESysIdxs = ExecSlotMapRow(ds->priority);
  ds->threaded = ExecMultiThreaded();
  MgErr err = Plain(ds, viCodeInitProc);
  if (!err) FixNoShrinkFlags(ds);
  return err;
}

MgErr ExecInitDSCodePtrs(DataSpace *ds) {
  // Bad code fills no slots: its procedure is not looked for again in the
  // segment (that ran code whose check had failed).
  if (CodeBad(ds)) {
    ClearProcs(ds);
    return kProcBadCode;
  }
  InstrRec *r = Rec(ds->vi);
  if (!KindHasCode(r->viType)) return 0;
  CodeAddr proc = ds->procs[viCodeInitCodePtrsProc];
  if (!proc && r->cs && *r->cs) {
    int32 offset = 0;
    std::memcpy(&offset, *r->cs, sizeof offset);
    if (offset >= kCodeSegHeaderSize && offset < CodeSegmentSize(r->cs)) proc = *r->cs + offset;
    ds->procs[viCodeInitCodePtrsProc] = proc;
  }
  if (!proc) {
    DBAssert(__FILE__, __LINE__, "ExecInitDSCodePtrs: no procedure to fill the slots");
    return kProcMissing;
  }
  return MgErr(CallGeneratedCode(proc, ds, 0, 0, 0));
}

void ExecAttachCode(UHandle codeBlock, DataSpace *ds) {
  if (!codeBlock || !*codeBlock || !ds) return;
  // A segment installed writable becomes executable on every way out (by
  // the patching when there is one).
  struct Seal {
    UHandle cs;
    ~Seal() {
      if (!SealCodeSegment(cs)) DBAssert(__FILE__, __LINE__, "installed code could not be made executable");
    }
  } seal{codeBlock};
  UPtr code = *codeBlock;
  const int32 size = CodeSegmentSize(codeBlock);
  // The block comes from a file: every offset in its header must lie
  // inside it.
  if (size < kCodeSegHeaderSize) {
    DBPrintf("code block of %ld bytes has no header", long(size));
    MarkCodeBad(ds);
    return;
  }
  int32 entry = 0, relocs = 0;
  std::memcpy(&entry, code + kCodeSegInitCodePtrs, 4);
  std::memcpy(&relocs, code + kCodeSegRelocList, 4);
  if (entry < kCodeSegHeaderSize || entry >= size) {
    DBPrintf("code block entry outside the block: ofst=0x%lx", static_cast<unsigned long>(uInt32(entry)));
    ds->procs[viCodeInitCodePtrsProc] = nullptr;
    MarkCodeBad(ds);
    return;
  }
  ds->procs[viCodeInitCodePtrsProc] = code + entry;
  if (CodeBad(ds) || relocs == 0) return;
  if (CodeSegRelocListOffset(code, size) < 0) {
    DBPrintf("relocation list outside the block: ofst=0x%lx", static_cast<unsigned long>(uInt32(relocs)));
    MarkCodeBad(ds);
    return;
  }
  const auto *list = reinterpret_cast<const KXRTPatch *>(code + relocs);
  // Code made against entries the table no longer serves is not run: the
  // VI is compiled again from its diagram.
  if (KXRTListUsesRetiredBounded(list, size - relocs)) {
    DBPrintf("code uses retired run-time entries: compiled again");
    MarkCodeBad(ds);
    return;
  }
  CodeSegmentPatch patch(codeBlock);
  if (!patch.ok() || PatchKXRTRefsBounded(list, size - relocs, code, size)) MarkCodeBad(ds);
}
