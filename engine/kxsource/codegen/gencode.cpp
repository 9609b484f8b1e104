// The code-generation driver and the code buffer (kxcodegen.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxufp.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"

namespace {

// Turns one VI into an i386 code segment. GenVICode resets the shared gState through GenBeginCode,
// opens the labels and runs two passes over one fixed list of procedures; the emit functions
// append bytes at pc in a growing buffer. GenCodeTrailer then adds the list of run-time
// references, the labels are patched, and GenEndCode copies the buffer into a segment. Errors are
// sticky bits in gState.errors: after the first one pc still advances but no more bytes are
// stored, so generators need not test each call, and GenEndCode makes no segment.
CodeGenState gState;

// The table's entries are optional, so each use tests the pointer first and does without it or
// takes a built-in fallback.
CodeGenNeighbours &N() { return CodeGenHooks(); }

void Stat(const char *name, bool start) {
  if (N().compileStat) N().compileStat(name, start ? 1 : 0);
}

void Busy() {
  if (N().setBusyCursor) N().setBusyCursor(1);
}

// A procedure whose generator is not built yet answers 0.
void EmptyProcedure(CodeGenState &g, int32 proc, int32 pass) {
  // The second pass emits nothing here, so the labels of the upper half of the range stay unplaced
  // unless someone else places them; GenVICode does so for kProcInit.
  if (pass != 0) return;
  GenDefineLabel(g.procBase + proc);
  GenSaveAllEnter();
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  GenRestoreAllReturn();
}

void Procedure(CodeGenState &g, int32 proc, int32 pass, const char *stat) {
  Stat(stat, true);
  if (N().genProcedure)
    N().genProcedure(g, proc, pass);
  else
    EmptyProcedure(g, proc, pass);
  Stat(stat, false);
}

void RunCode(CodeGenState &g, InstrHandle vi, int32 pass, OHeap bd) {
  InstrRec *r = Rec(vi);
  // The state is tested at generation time: an idle VI gets its real code, any other gets a
  // procedure that reports a failure when called.
  if ((r->execState & kVIStateMask) == viIdle) {
    g.errorExit = 0;
    const char *stat = pass == 0 ? "NormalExecutionCode" : "ProxyGoProc";
    Stat(stat, true);
    if (N().genRunCodeEntry) {
      N().genRunCodeEntry(g, pass);
    } else {
      GenDefineLabel(g.procBase + kProcRunCode);
      GenSaveAllEnter();
    }
    // The diagram is generated in pass 0 alone. The panel parts frame it in a fixed order: 0 and 1
    // on either side of the first clump's label, 2 and 3 on either side of the label that ends the
    // diagram.
    if (pass == 0 && Rec(vi)->viType == kVITypeNormal) {
      if (N().genPanelPart) N().genPanelPart(g, 0);
      GenDefineLabel(kLabelFirstClump);
      if (N().genPanelPart) N().genPanelPart(g, 1);
      if (N().genDiagram && bd) N().genDiagram(g, bd);
      if (N().genPanelPart) N().genPanelPart(g, 2);
      GenDefineLabel(kLabelDiagramEnd);
      if (N().genPanelPart) N().genPanelPart(g, 3);
    } else {
      // Adding the pass gives the second pass a label number of its own; placing kLabelDiagramEnd
      // twice would be a compiler error.
      GenDefineLabel(kLabelDiagramEnd + pass);
    }
    // An exit generator ends the procedure itself.
    if (N().genRunCodeExit) {
      N().genRunCodeExit(g, pass);
    } else {
      EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
      GenRestoreAllReturn();
    }
    Stat(stat, false);
  } else {
    // A broken VI still gets its procedure: it reports when it is run.
    GenDefineLabel(g.procBase + kProcRunCode);
    GenSaveAllEnter();
    GenRuntimeFailure("gencode", 341, "GenVICode");
    EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
    GenRestoreAllReturn();
  }
}

}  // namespace

CodeGenState &GenState() { return gState; }

CodeGenNeighbours &CodeGenHooks() {
  static CodeGenNeighbours table;
  return table;
}

// Returns ok unchanged, so callers can use it as a condition. A failure does not stop generation:
// it sets kGenErrReported, which makes GenEndCode mark the VI as bad instead of giving it code.
bool GenCheck(bool ok, const char *file, int32 line, const char *what) {
  if (ok) return true;
  kx::RecordRaised({kx::RaisedFailure::Assertion, file, line, 0, what ? what : ""});
  DBPrintf("Failure in the code generator: \"%s\" line %ld: %s", file, long(line), what ? what : "");
  gState.errors |= kGenErrReported;
  return false;
}

// ---- The code buffer ----

void GenReserveCode(int32 n) {
  CodeGenState &g = gState;
  if ((g.errors & kGenErrCodeMemory) || !g.code) return;
  // The sum is taken in 64 bits so that a huge n cannot wrap past the test; the limit of
  // 0x40000000 bytes keeps later offsets well inside an int32.
  if (n < 0 || int64_t(g.pc) + n > 0x40000000) {
    g.errors |= kGenErrCodeMemory;
    return;
  }
  if (g.pc + n <= g.capacity) return;
  // At least n rounded up to whole steps; and at least half the block
  // again, so that a large procedure is not copied once per step.
  int32 grow = (n + kGenCodeGrowStep - 1) / kGenCodeGrowStep * kGenCodeGrowStep;
  // Half the block is rounded up to whole steps as well. With a step of 100 and a capacity of
  // 1000, a request for 1 more byte gives grow 100 and half 500, so the block becomes 1500.
  const int32 half = (g.capacity / 2 + kGenCodeGrowStep - 1) / kGenCodeGrowStep * kGenCodeGrowStep;
  if (grow < half) grow = half;
  int32 want = g.capacity + grow;
  // Growing from the capacity is not enough when pc already stands beyond it, so the size is then
  // taken from pc itself.
  if (want < g.pc + n) want = (g.pc + n + kGenCodeGrowStep - 1) / kGenCodeGrowStep * kGenCodeGrowStep;
  if (DSSetHSzClr(g.code, want) != mgNoErr) {
    g.errors |= kGenErrCodeMemory;
    return;
  }
  g.capacity = want;
}

void GenEmitBytes(const void *bytes, int32 n) {
  CodeGenState &g = gState;
  if (n <= 0) return;
  if (!g.errors) GenReserveCode(n);
  // The handle is dereferenced after the reserve, because growing the block may move it; a pointer
  // taken earlier could be stale.
  if (!g.errors && g.code) std::memcpy(*g.code + g.pc, bytes, size_t(n));
  // pc moves on even after an error, so offsets stay monotonic and GenSetPC does not raise a
  // second, misleading failure.
  g.pc += n;
}

int32 GenEmitLong(int32 value) {
  // The answer is the offset of the value itself, not the pc after it, so a caller can come back
  // and patch the four bytes.
  const int32 at = gState.pc;
  GenEmitBytes(&value, 4);
  return at;
}

void GenSetPC(int32 offset) {
  CodeGenState &g = gState;
  // Moves forward only, since going back would overwrite finished code. The gap is reserved but
  // nothing is stored in it here.
  if (offset < g.pc) {
    GenCheck(false, "gencode", 2195, "GenSetPC behind pc");
    return;
  }
  if (!g.errors) GenReserveCode(offset - g.pc);
  g.pc = offset;
}

const uInt8 *GenCodeBytes() { return gState.code && !(gState.errors & kGenErrCodeMemory) ? *gState.code : nullptr; }

void GenCodeTrailer() {
  CodeGenState &g = gState;
  // The loader reads the list as words: it starts on a word boundary, the
  // gap filled with NOPs.
  while (g.pc & 3) EncByte(kNop);
  GenDefineLabel(kLabelTrailer);
  // The header holds the list's offset, which is how GenEndCallable finds the references again. It
  // is written after the padding, when pc is the true start of the list.
  if (!g.errors && g.code && g.capacity >= 12) std::memcpy(*g.code + kCodeSegRelocList, &g.pc, 4);
  // Each reference takes two words and a single zero word ends the list, so two references need 2
  // * 8 + 4 = 20 bytes.
  for (const KXRTPatch &p : g.relocs) {
    GenEmitLong(p.offset);
    GenEmitLong(p.kxrtIndex);
  }
  GenEmitLong(0);
}

void GenKXRTRef(int32 kxrtIndex, int32 fieldPC) {
  CodeGenState &g = gState;
  // An offset of 0 would look like the zero that ends the list, so a field must start at 1 or
  // later; one beyond pc cannot belong to emitted code.
  if (fieldPC < 1 || fieldPC > g.pc) {
    GenCompilerError("cs ext ref bad pc: pc=0x%lx", long(fieldPC));
    return;
  }
  if (g.errors) return;
  try {
    g.relocs.push_back({fieldPC, kxrtIndex});
  } catch (const std::bad_alloc &) {
    g.errors |= kGenErrLists;
  }
}

void GenCompilerError(const char *format, long value) {
  uInt8 message[256], report[256];
  PPrintf(message, format, value);
  PPrintf(report, "Compiler error.  Report this problem to Quorvan Tech Support.\n\n%p", message);
  WAlert(report);
  // This bit is what later makes GenEndCode set kVIFlagCompilerBug, besides the plain flag for a
  // failed compile.
  gState.errors |= kGenErrReported;
}

void GenRuntimeFailure(const char *file, int32 line, const char *text) {
  CodeGenState &g = gState;
  // The texts need a place in the data space, which exists only while a compile context is set.
  if (!g.ctx) {
    GenCompilerError("run-time failure outside a compilation: line %ld", long(line));
    return;
  }
  CompileContext &c = *g.ctx;
  // The lengths count the closing zero: "gencode" takes 8 bytes and "GenVICode" takes 10.
  const int32 fileLen = int32(std::strlen(file)) + 1, textLen = int32(std::strlen(text)) + 1;
  const int32 fileAt = DSAllocBlock(c, fileLen, kTMEntryFlag, 1);
  const int32 textAt = DSAllocBlock(c, textLen, kTMEntryFlag, 1);
  const int32 lineAt = DSAllocBlock(c, 4, kTMEntryFlag, 4);
  // A failed allocation sets the context's errors, not ours; it is carried over here so that the
  // image is not written through offsets that were never granted.
  if (c.errors) g.errors |= kGenErrLists;
  if (!g.errors && c.alloc.dsHandle && lineAt + 4 <= c.alloc.dsCapacity) {
    UPtr image = *c.alloc.dsHandle;
    std::memcpy(image + fileAt, file, size_t(fileLen));
    std::memcpy(image + textAt, text, size_t(textLen));
    std::memcpy(image + lineAt, &line, 4);
  }
  // The two strings are named by their data-space offsets, while the line number travels as an
  // immediate value.
  const ExtCallArg args[3] = {{-8, kOpDS, fileAt, 0}, {3, kOpImm, line, 0}, {-8, kOpDS, textAt, 0}};
  GenCallKXRT(1041, 3, args);
}

// ---- The procedures that fill a data space's slots ----

void GenInitCodePtrs(InstrHandle, int32 pass) {
  CodeGenState &g = gState;
  // Pass 0 has already emitted both pointer procedures and numbered both halves of the label
  // range; pass 1 only shifts procBase to the upper half, where its procedures place their labels.
  if (pass != 0) {
    g.procBase += kGenProcSlots;
    return;
  }
  const int32 base = GenNewLabel();
  // Label base + k is computed throughout, so these numbers must be consecutive: nothing else may
  // take a label between the first call and the end of this loop.
  for (int32 i = 1; i < 2 * kGenProcSlots; ++i) GenNewLabel();
  g.procBase = base;
  // kLabelEntry is what the first word of the segment refers to.
  if (GenKeep2(kGenProcSlots, base) == base) GenDefineLabel(kLabelEntry);
  // VI_INITCODEPTRS
  GenDefineLabel(base + kProcInitCodePtrs);
  // Both halves' labels for this slot are placed at the same address, so either number leads to
  // this one procedure.
  GenDefineLabel(base + kGenProcSlots + kProcInitCodePtrs);
  GenSaveAllEnter();
  for (int32 k = 0; k < kGenProcSlots; ++k) {
    // These three slots get a null pointer instead of a label's address.
    if (k == 0 || k == 8 || k == 20)
      EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
    else
      GenLabelAddress(base + k, kEAX);
    // Slot k lives at data-space offset 20 + 4 * k, so slot 5 is at 40 and slot 17 at 88.
    EncMov(3, OpReg(kEAX), 0, kOpDS, 20 + 4 * k);
  }
  const ExtCallArg own[2] = {{3, OpReg(kEBP), 0, 0}, {3, kOpImm, 1, 0}};
  GenCallKXRT(1697, 2, own);
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);  // the engine reads the answer as an error code
  GenRestoreAllReturn();
  // VI_PCINITCODEPTRS
  GenDefineLabel(base + kProcProxyInitCodePtrs);
  GenDefineLabel(base + kGenProcSlots + kProcProxyInitCodePtrs);
  GenSaveAllEnter();
  // The proxy version fills three slots only, with labels of the upper half: offsets 40, 88 and 92
  // are slots 5, 17 and 18 by the formula above.
  GenLabelAddress(base + kGenProcSlots + kProcInit, kEAX);
  EncMov(3, OpReg(kEAX), 0, kOpDS, 40);
  GenLabelAddress(base + kGenProcSlots + kProcProxyInitCodePtrs, kEAX);
  EncMov(3, OpReg(kEAX), 0, kOpDS, 88);
  EncMov(3, OpReg(kEAX), 0, kOpDS, 92);
  const ExtCallArg proxy[2] = {{3, OpReg(kEBP), 0, 0}, {3, kOpImm, 0, 0}};
  GenCallKXRT(1697, 2, proxy);
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  GenRestoreAllReturn();
}

// ---- The driver ----

void GenBeginCode(CompileContext *c, InstrHandle vi) {
  CodeGenState &g = gState;
  // The whole state is replaced, including the code handle and the label table, so an earlier
  // generation must have been ended first and GenOpenLabels must come after this call.
  g = CodeGenState{};
  g.ctx = c;
  g.vi = vi;
  UfpReset();
  int32 size = kGenFreshCode;
  if (vi && Rec(vi)->cs && *Rec(vi)->cs) {
    // The size of the VI's present segment is the first guess for the new one, which spares
    // regrowing the buffer when a VI is compiled again.
    const int32 old = CodeSegmentSize(Rec(vi)->cs);
    if (old > 0) size = old;
  }
  g.code = DSNewHClr(size);
  if (!g.code) {
    g.errors |= kGenErrCodeMemory;
  } else {
    g.capacity = size;
  }
  try {
    g.relocs.reserve(64);
  } catch (const std::bad_alloc &) {
    g.errors |= kGenErrLists;
  }
  g.subroutineVI = vi && (Rec(vi)->flags & kVIFlagSubroutine);
}

// With a VI the new segment is stored in it and the answer is null; without one the caller gets
// the segment and must dispose of it. The buffer and lists are released on every path, so the
// bytes cannot be reached afterwards.
UHandle GenEndCode(InstrHandle vi) {
  CodeGenState &g = gState;
  UHandle made = nullptr;
  if (g.errors) {
    if (vi) {
      Rec(vi)->flags |= kVIFlagCompileBad;
      if (g.errors & kGenErrReported) Rec(vi)->flags |= kVIFlagCompilerBug;
    }
  } else if (g.code) {
    UPtr bytes = *g.code;
    std::memcpy(bytes + kCodeSegArch, "i386", 4);
    std::memcpy(bytes + kCodeSegMark, "code", 4);
    // The segment goes to code memory, trimmed to pc: written there once,
    // executable once its run-time references are patched (its attach, or
    // GenEndCallable), never writable while it is.
    if (NewCodeSegment(bytes, g.pc, &made, false) != mgNoErr) {
      g.errors |= kGenErrCodeMemory;
      made = nullptr;
      if (vi) Rec(vi)->flags |= kVIFlagCompileBad;
    } else if (vi) {
      // The old segment goes only once the new one exists; if making it fails, the VI keeps the
      // segment it had.
      if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
      Rec(vi)->cs = made;
      made = nullptr;
    }
  }
  if (g.code) DSDisposeHandle(g.code);
  g.code = nullptr;
  g.capacity = 0;
  g.relocs.clear();
  g.relocs.shrink_to_fit();
  g.conversionCache.clear();
  g.operationCache.clear();
  return made;
}

UHandle GenEndCallable() {
  const bool clean = gState.errors == 0;
  UHandle cs = GenEndCode(nullptr);
  if (!cs) return nullptr;
  int32 list = 0;
  // The offset read here was written by GenCodeTrailer, so the trailer must have been generated
  // before this call.
  std::memcpy(&list, *cs + kCodeSegRelocList, 4);
  bool patched = false;
  {
    // The inner block ends the patch object's life before the segment is disposed of or handed
    // out, so a returned segment is no longer writable.
    CodeSegmentPatch patch(cs);  // writable while it lives, executable after
    patched = patch.ok() && PatchKXRTRefsBounded(reinterpret_cast<const KXRTPatch *>(*cs + list),
                                                 CodeSegmentSize(cs) - list, *cs, CodeSegmentSize(cs)) == 0;
  }
  if (!clean || !patched) {
    DisposeCodeSegment(cs);
    return nullptr;
  }
  return cs;
}

int32 GenVICode(CompileContext &c, InstrHandle vi) {
  CodeGenState &g = gState;
  GenBeginCode(&c, vi);
  GenOpenLabels(vi);
  if (N().clearCompileStats) N().clearCompileStats(vi);
  Stat("Total Code", true);
  Busy();
  OHeap bd = Rec(vi)->bdHeap ? reinterpret_cast<OHeap>(Rec(vi)->bdHeap) : nullptr;
  if (Rec(vi)->state & kVIStateDebugging) {
    // The debugger finds a node's entry from its diagram's base number:
    // numbered afresh here, so the bases always fit this compile's table.
    int32 nodes = 0, wires = 0;
    NumberDiagramObjects(vi, &nodes, &wires);
    if (COMP_CHECK(c, nodes <= c.bk.counts.nodes))
      g.nodeTable = DSAllocBlock(c, 4 * c.bk.counts.nodes + 4, kTMEntryFlag, 4);
    else
      g.errors |= kGenErrLists;
  }
  for (int32 pass = 0; pass < 2; ++pass) {
    g.pass = pass;
    g.curNode = 0;
    g.curHeap = bd;
    if (pass == 1) Stat("ProxyProcs", true);
    if (pass == 0) {
      GenCheck(g.pc == 0, "gencode", 297, "pc is 0 at the start");
      // The reference is noted before its field is emitted. The zero that follows is a placeholder
      // at offset 0, which GenCloseLabels overwrites with the entry's place.
      GenLabelRef(1, kLabelEntry);
      GenEmitLong(0);
      GenSetPC(kCodeSegHeaderSize);
    }
    Stat("CodePtrsProc", true);
    GenInitCodePtrs(vi, pass);
    Stat("CodePtrsProc", false);
    RunCode(g, vi, pass, bd);
    Busy();
    Stat("NormalExecutionCode", true);
    Stat("NormalExecutionCode", false);
    Procedure(g, kProcRetry, pass, "RetryProc");
    Procedure(g, kProcResume, pass, "ResumeProc");
    Procedure(g, kProcReset, pass, "ResetProc");
    Procedure(g, kProcDispose, pass, "DisposeProc");
    Stat("LoadSaveProc", true);
    Procedure(g, kProcLoad, pass, "LoadProc");
    Procedure(g, kProcSave, pass, "SaveProc");
    Stat("LoadSaveProc", false);
    Busy();
    Stat("ErrorProc", true);
    Stat("ErrorProc", false);
    Procedure(g, kProcConstant, pass, "ConstProc");
    Procedure(g, kProcRangeCheck, pass, "RangeCheck");
    Stat("CopyProc", true);
    Procedure(g, kProcDCOCopy, pass, "DCOCopy");
    Procedure(g, kProcDCOCopyToOp, pass, "DCOCopyToOp");
    Procedure(g, kProcDCOCopyFrOp, pass, "DCOCopyFrOp");
    Stat("CopyProc", false);
    Stat("DefaultProc", true);
    Procedure(g, kProcDCODefault, pass, "DCODefault");
    Procedure(g, kProcAllDefaults, pass, "AllDefaults");
    Stat("DefaultProc", false);
    // The proxy pointer procedure refers to the upper half's init label, which an empty procedure
    // never places. It is set here, so that both init labels share the code that comes next.
    if (pass == 0 && !N().genProcedure) GenDefineLabel(g.procBase + kGenProcSlots + kProcInit);
    Procedure(g, kProcInit, pass, "InitProc");
    Procedure(g, kProcReInit, pass, "ReInitProc");
    g.curNode = 0;
    g.curHeap = bd;
    if (pass == 1) Stat("ProxyProcs", false);
    Busy();
  }
  GenCodeTrailer();
  // Labels are resolved after the trailer, which places the last one, and before GenEndCode, which
  // gives up the buffer the patches are written to.
  GenCloseLabels();
  c.errors |= g.errors & (kGenErrReported | kGenErrLists);
  const uInt32 errors = g.errors;
  GenEndCode(vi);
  Stat("Total Code", false);
  if (gPrintCompileStats && N().printCompileStats) N().printCompileStats(vi);
  return errors ? 1 : 0;
}
