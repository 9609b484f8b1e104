// Calls of external code (kxgenextcode.h).
//
// A call-library-function node calls the function whose address the
// linker keeps in the node's XFun slot. Its rows are its return value (row
// 0) and its parameters; each row's data controller holds the datum both
// sides of the row share. Strings passed as C or length-byte strings are
// converted into a handle the node keeps (freed with the data space) and
// back after the call when their output side is wired; an array passed by
// pointer passes its first element. The call is made on a stack aligned to
// 16 bytes and the stack pointer is taken back from a saved copy after it,
// so a function declared with the wrong convention cannot unbalance the
// clump's stack.
//
// A serialised function (node flag 0x80) runs one call at a time through
// its unit: every way out of the node once the unit is held -- a failed
// conversion, a failed conversion back, an abort found after the wait --
// goes through the release, so a failure never leaves the unit held.
//
// A Code Interface Node calls entry 0 (INIT), 4 (DISPOSE), 8 (RESET) or 12
// (its run code) of its module. A module whose calls are serialised keeps
// its unit in its header; the run call holds it around the entry and
// releases it before the entry's error goes to the error exit. A
// subroutine VI cannot wait: it refuses a serialised module with error 72.
#include "kxgenextcode.h"

#include <cstring>
#include <string>
#include <vector>

#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxdiagwalk.h"
#include "kxextfunc.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgenprocs.h"
#include "kxgensubvi.h"
#include "kxgrownode.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjslots.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgdebug.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2;
enum : int32 { kRtLStrToXStr = 1453, kRtXStrToLStr = 1454, kRtGetSetKXInfo = 1649 };
// Flags of the string conversions: a length-byte string (else a C string),
// read at a pointer (else in a handle).
enum : int32 { kXStrLengthByte = 1, kXStrPointer = 2 };
// A clump element's execution context and reset word; the context's word
// that names the running module's instance data.
constexpr int32 kQEec = 40, kQEResetState = 34, kECInfoPtr = 60;
// Node flag: the function is not reentrant, its calls are serialised.
constexpr uInt32 kEFNSerialised = 0x80;
// The calling conventions of the node: the callee releases its arguments
// (standard), or the caller does (C); the call kinds they are pushed with.
enum : int32 { kConvStandard = 0, kConvC = 1, kCallCalleePops = 10, kCallCallerPops = 7 };
// Type codes of parameters passed by a pointer the node makes.
constexpr int32 kTDCStr = 0x34, kTDPStr = 0x35, kTDByPointer = 0x83;

int32 W(OHeap heap, int32 obj, int32 at) { return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0; }
void SetW(OHeap heap, int32 obj, int32 at, int32 v) {
  if (kx::ObjBodyFits(heap, obj, at + 4)) kx::OHeapWord(heap, obj + at) = v;
}
bool Wired(OHeap heap, int32 term) {
  return term && kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) &&
         kx::ObjRec<TerminalRec>(heap, term)->ownerSig != 0;
}
void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// The queue element of the node's clump (the compilation's current one
// when the node was not scheduled).
int32 NodeElement(OHeap heap, int32 node) {
  CodeGenState &g = GenState();
  if (!g.ctx) return g.clumpQE;
  const int32 word = W(heap, node, kNodeClumpNum);
  const auto *c = word ? reinterpret_cast<const ClumpRec *>(
                             CheckClumpRec(*g.ctx, reinterpret_cast<const void *>(intptr_t(word))))
                       : nullptr;
  return c && c->qeOffset >= kDataSpaceHeaderSize ? c->qeOffset : g.clumpQE;
}

// A slot for a handle of the application zone the node keeps from run to
// run: an opaque handle datum, emptied when the data space starts and
// freed with it. -1 when none can be had.
int32 KeptHandleSlot() {
  CodeGenState &g = GenState();
  if (!g.ctx || g.inSubroutine) return Temps(1);
  static const std::vector<uInt8> opaque = kx::TDFromNotation("h");
  int32 tm = 0;
  const int32 at = DSAllocTD(*g.ctx, opaque.data(), &tm, 0);
  if (at <= 0) {
    g.errors |= kGenErrExtTemps;
    return -1;
  }
  return at;
}

// One parameter of the function: its element of the function type, its
// row's datum and terminals, and the temporary its conversion uses.
struct ExtParam {
  ConstTDPtr elem = nullptr;
  int32 code = 0;
  TypedLocation at{kOpDS, 0, 0, nullptr};
  int32 outTerm = 0;
  int32 temp = -1;
};

bool IsHandleCode(int32 c) { return (c >= kTDString && c <= kTDByteStr) || c == kTDByteStr37 || c == kTDArray; }

// The push record of one parameter (ExtCallArg kinds: a type code, 7 a
// 32-bit value, -8 the address of the datum); false for a type the call
// cannot pass.
bool ArgOf(const ExtParam &p, ExtCallArg *a) {
  const int32 c = p.code;
  switch (c) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 10:
      *a = {c, p.at.operand, p.at.disp, 0};
      return true;
    case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDArray:
      *a = {3, p.at.operand, p.at.disp, 0};
      return true;
    case kTDCStr: case kTDPStr:
      *a = {c, kOpDS, p.temp, 0};
      return true;
    case 0: {
      // The row's own type decides.
      const int32 own = p.at.td ? TDCode(p.at.td) : -1;
      if (own < 0) return false;
      *a = IsHandleCode(own) ? ExtCallArg{3, p.at.operand, p.at.disp, 0} : ExtCallArg{-8, p.at.operand, p.at.disp, 0};
      return true;
    }
    case kTDByPointer: {
      const int32 inner = TDCode(p.elem + 4);
      if (inner == kTDArray) {
        *a = {7, kOpDS, p.temp, 0};
        return true;
      }
      if ((inner >= 1 && inner <= 3) || (inner >= 5 && inner <= 7) || inner == 9 || inner == 10) {
        *a = {-8, p.at.operand, p.at.disp, 0};
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

int32 StackBytes(const ExtCallArg &a) { return int16(a.kind) == 10 ? 8 : 4; }

// The unit of the node's XFun slot: op 1 acquires (the element may wait),
// 2 releases, 0 drops a waiting element.
void XFunUnit(int32 xfun, int32 qe, int32 op) { GenUnitAccess(kOpDS, xfun + kXFunUnit, qe, 0, op); }

}  // namespace

int32 GenCallExtFunc(OHeap heap, int32 node) {
  CodeGenState &g = GenState();
  const int32 xfun = W(heap, node, kEFNDSOffset);
  const int32 qe = g.clumpQE;
  ConstTDPtr func = TMGetTypeDesc(heap, W(heap, node, kEFNFuncTD));
  const int32 rows = GrowNodeRowCount(heap, node);
  if (!GenCheck(xfun >= kDataSpaceHeaderSize && func && TDCode(func) == kTDCluster && TDCount(func) >= 1 &&
                    TDCount(func) == rows,
                "gencode2", __LINE__, "a library call without its slot, type or rows"))
    return 0;
  const bool serial = (uInt32(W(heap, node, 0)) & kEFNSerialised) != 0;
  const int32 callType = W(heap, node, kEFNCallType);
  if (!GenCheck(callType == kConvStandard || callType == kConvC, "gencode2", 465, "a calling convention of 0 or 1"))
    return 0;

  // The parameters, their data and the conversions they need.
  std::vector<ExtParam> params(static_cast<size_t>(rows));
  ConstTDPtr e = func + 6;
  for (int32 i = 0; i < rows; ++i, e += TDSize(e)) {
    ExtParam &p = params[size_t(i)];
    p.elem = e;
    p.code = TDCode(e);
    p.at = GenDCOLocation(heap, GrowNodeRowDCO(heap, node, i));
    p.outTerm = GrowNodeRowTerm(heap, node, i, 1);
    if (i == 0) continue;
    if (p.code == kTDCStr || p.code == kTDPStr)
      p.temp = KeptHandleSlot();
    else if (p.code == kTDByPointer && TDCode(e + 4) == kTDArray)
      p.temp = Temps(1);
    else
      continue;
    if (p.temp == -1) {
      g.errors |= kGenErrExtTemps;
      DBPrintf("GenCallExtFunc: out of memory");
      return 0;
    }
  }
  // The push records (the first, for the return value, is not pushed).
  std::vector<ExtCallArg> args(static_cast<size_t>(rows));
  int32 bytes = 0;
  for (int32 i = 1; i < rows; ++i) {
    if (!ArgOf(params[size_t(i)], &args[size_t(i)])) {
      DBPrintf("GenExtFuncRunArgPush: bad arg type %ld", long(params[size_t(i)].code));
      g.errors |= kGenErrReported;
      return 0;
    }
    bytes += StackBytes(args[size_t(i)]);
  }
  const int32 errT = Temps(1);
  if (errT == -1) return 0;

  const int32 found = GenNewLabel(), go = GenNewLabel(), convFail = GenNewLabel(), fail = GenNewLabel(),
              release = GenNewLabel();
  // 1. The function must be there.
  EncCmp(I32, kOpImm, 0, kOpDS, xfun + kXFunAddress);
  Jcc(kCcNE, found);
  GenErrorExit(node, kErrAlways, kExtNotFound);
  GenDefineLabel(found);
  // 2. A serialised function: the unit, then the abort check after a wait.
  if (serial) {
    XFunUnit(xfun, qe, 1);
    EncCmp(I16, kOpImm, 1, kOpDS, qe + kQEResetState);
    Jcc(kCcNE, go);
    StoreImm(0, errT);
    Jmp(release);
  }
  GenDefineLabel(go);
  // 3. Strings into the node's handles, arrays by their first element.
  for (int32 i = 1; i < rows; ++i) {
    const ExtParam &p = params[size_t(i)];
    if (p.code == kTDCStr || p.code == kTDPStr) {
      Call(kRtLStrToXStr, {{I32, p.at.operand, p.at.disp}, TempAddr(p.temp), Imm(p.code == kTDPStr ? kXStrLengthByte : 0)});
      Test(kEAX);
      Jcc(kCcNE, convFail);
    } else if (p.temp != -1) {
      const int32 none = GenNewLabel(), done = GenNewLabel();
      Load32(p.at, kEAX);
      Test(kEAX);
      Jcc(kCcE, none);
      Ld(kEAX, 0, kEAX);
      AluImm(kAluAdd, FirstElementOffset(p.elem + 4), kEAX);
      Jmp(done);
      GenDefineLabel(none);
      MovImm(0, kEAX);
      GenDefineLabel(done);
      StT(kEAX, p.temp);
    }
  }
  // 4. The call, on a stack aligned for it; ESI (kept by the callee under
  // either convention) holds the stack pointer to come back to.
  MovRR(kESP, kESI);
  AluImm(kAluAnd, -16, kESP);
  if (const int32 pad = (16 - bytes % 16) % 16) EncLea(OpMem(kESP), -pad, R(kESP));
  const int32 popBytes =
      GenPushExtArgs(callType == kConvStandard ? kCallCalleePops : kCallCallerPops, rows - 1, args.data() + 1);
  const ExtParam &ret = params[0];
  const bool hasResult = ret.code != 0 && Wired(heap, ret.outTerm);
  GenExtCallReturn(xfun + kXFunAddress, ret.code, ret.at.operand, ret.at.disp, hasResult ? 1 : 0, popBytes);
  MovRR(kESI, kESP);
  if (hasResult && (ret.code == kTDCStr || ret.code == kTDPStr)) {
    Test(kEAX);
    Jcc(kCcNE, fail);
  }
  // 5. Strings back into their rows.
  for (int32 i = 1; i < rows; ++i) {
    const ExtParam &p = params[size_t(i)];
    if ((p.code != kTDCStr && p.code != kTDPStr) || !Wired(heap, p.outTerm)) continue;
    Call(kRtXStrToLStr, {Temp(p.temp), {-8, p.at.operand, p.at.disp}, Imm(p.code == kTDPStr ? kXStrLengthByte : 0)});
    Test(kEAX);
    Jcc(kCcNE, fail);
  }
  StoreImm(0, errT);
  Jmp(release);
  GenDefineLabel(convFail);
  MovImm(kExtConvertFailed, kEAX);
  GenDefineLabel(fail);
  StT(kEAX, errT);
  // 6. Every way out passes the release; an abort leaves the clump, an
  // error goes to the error exit.
  GenDefineLabel(release);
  if (serial) {
    XFunUnit(xfun, qe, 2);
    GenAbortCheck(heap, node);
  }
  LdT(errT, kEAX);
  GenErrorExit(node, kCondEQ, 0);
  // RESET (label node + 1): an element waiting for the unit leaves the wait.
  if (serial) {
    const int32 over = GenNewLabel();
    Jmp(over);
    GenDefineLabel(node + 1);
    XFunUnit(xfun, qe, 0);
    GenReturn();
    GenDefineLabel(over);
  }
  return 0;
}

int32 GenCallKXSB(OHeap heap, int32 node, int32 selector) {
  CodeGenState &g = GenState();
  std::string name;
  if (!CINModuleName(heap, node, &name) || name.empty() || !g.ctx) {
    GenCompilerError("GenCallKXSB: no module name (node 0x%lx)", long(node));
    return 0;
  }
  uInt8 pname[256];
  pname[0] = uInt8(name.size());
  std::memcpy(pname + 1, name.data(), name.size());
  const int32 r = DSExtRefIn(*g.ctx, pname, kLinkCodeKXSB, nullptr);
  if (g.ctx->errors || r < kDataSpaceHeaderSize) {
    g.errors |= kGenErrLists;
    return 0;
  }
  const bool run = selector == kKXSBRun;
  int32 inst = W(heap, node, kCINDsOffset);
  if (run) {
    inst = DSAllocBlock(*g.ctx, 4, 0, 4);
    SetW(heap, node, kCINDsOffset, inst);
  }
  if (inst < kDataSpaceHeaderSize) {
    GenCompilerError("GenCallKXSB: no dsOffset", 0);
    return 0;
  }
  const int32 qe = run ? g.clumpQE : NodeElement(heap, node);
  // The run call's answer waits here while the unit is released (the
  // procedures' calls have no error exit and keep no answer).
  const int32 errT = run ? Temps(1) : 0;
  if (errT == -1) return 0;
  const int32 loaded = GenNewLabel(), notLoaded = GenNewLabel(), oldModule = GenNewLabel(), go = GenNewLabel(),
              release = GenNewLabel(), versioned = GenNewLabel(), end = GenNewLabel();
  // 1. The module must be loaded.
  EncCmp(I32, kOpImm, 0, kOpDS, r);
  Jcc(kCcNE, loaded);
  MovImm(kExtNotFound, kEAX);
  Jmp(notLoaded);
  GenDefineLabel(loaded);
  // 2. The run call holds the module's unit; a subroutine VI cannot wait
  // for one and refuses a serialised module.
  if (run) {
    LdT(r, kEDI);
    if (g.subroutineVI) {
      EncCmp(I32, kOpImm, 0, OpMem(kEDI), kKXSBUnit);
      Jcc(kCcE, go);
      MovImm(kExtSubroutineSerial, kEAX);
      Jmp(notLoaded);
    } else {
      GenUnitAccess(OpMem(kEDI), kKXSBUnit, qe, 0, 1);
      EncCmp(I16, kOpImm, 1, kOpDS, qe + kQEResetState);
      Jcc(kCcNE, go);
      StoreImm(0, errT);
      Jmp(release);
    }
  }
  GenDefineLabel(go);
  // 3. A module of version 4 and above finds its instance data through the
  // running context.
  LdT(r, kEDI);
  EncCmp(I32, kOpImm, 4, OpMem(kEDI), kKXSBVersion);
  Jcc(kCcL, oldModule);
  if (run) {
    LdT(qe + kQEec, kEAX);
    EncLea(kOpDS, inst, R(kECX));
    St(kECX, kEAX, kECInfoPtr);
  } else {
    Call(kRtGetSetKXInfo, {Imm(2), TempAddr(inst)});
  }
  GenDefineLabel(oldModule);
  // 4. The entry, with every row's datum for the run call: handles by
  // value, anything else by its address. The module works on the node's
  // own data, so nothing is copied back.
  GenPushEcxEdx();
  int32 pushed = 0;
  if (run) {
    const int32 rows = GrowNodeRowCount(heap, node);
    std::vector<ExtCallArg> args;
    for (int32 i = 0; i < rows; ++i) {
      const TypedLocation l = GenDCOLocation(heap, GrowNodeRowDCO(heap, node, i));
      if (!l.td) {
        g.errors |= kGenErrExtTemps;
        DBPrintf("GenCallKXSB: out of memory");
        return 0;
      }
      args.push_back(IsHandleCode(TDCode(l.td)) ? ExtCallArg{3, l.operand, l.disp, 0}
                                                : ExtCallArg{-8, l.operand, l.disp, 0});
    }
    pushed = GenPushExtArgs(3, int32(args.size()), args.data());
  }
  GenCallKXSBEntry(r, inst, 0, selector, pushed);
  // 5. A module without a version answers no error.
  LdT(r, kECX);
  Ld(kECX, kKXSBVersion, kECX);
  Test(kECX);
  Jcc(kCcNE, versioned);
  MovImm(0, kEAX);
  GenDefineLabel(versioned);
  if (run) StT(kEAX, errT);
  // 6. The unit is given back before anything leaves the node.
  GenDefineLabel(release);
  if (run && !g.subroutineVI) {
    LdT(r, kEDI);
    GenUnitAccess(OpMem(kEDI), kKXSBUnit, qe, 0, 2);
    GenAbortCheck(heap, node);
  } else if (selector == kKXSBAbort) {
    // An element still waiting for the module leaves the wait.
    LdT(r, kEDI);
    GenUnitAccess(OpMem(kEDI), kKXSBUnit, qe, 0, 0);
  }
  if (run) LdT(errT, kEAX);
  Jmp(end);
  GenDefineLabel(notLoaded);
  GenDefineLabel(end);
  if (run) GenErrorExit(node, kCondEQ, 0);
  return r;
}

namespace {

int32 EFNGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  CodeGenState &g = GenState();
  if (mode.Int() != 0) return 0;
  const std::string link = EFNLinkName(heap, node);
  if (link.empty() || link.size() > 255 || !g.ctx) {
    GenCompilerError("GenCallExtFunc: no function to call (node 0x%lx)", long(node));
    return 0;
  }
  uInt8 pname[256];
  pname[0] = uInt8(link.size());
  std::memcpy(pname + 1, link.data(), link.size());
  const int32 slot = DSExtRefIn(*g.ctx, pname, kLinkCodeXFun, TMGetTypeDesc(heap, W(heap, node, kEFNFuncTD)));
  if (g.ctx->errors || slot < kDataSpaceHeaderSize) {
    g.errors |= kGenErrLists;
    return 0;
  }
  SetW(heap, node, kEFNDSOffset, slot);
  if (g.errors) return 0;
  return GenCallExtFunc(heap, node);
}

int32 CINGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  if (mode.Int() != 0) return 0;
  GenCallKXSB(heap, node, kKXSBRun);
  return 0;
}

// RESET of a serialised call-library-function node: its code's subroutine
// at node + 1 takes a waiting element out of the unit's wait.
void EFNDefault(CodeGenState &, OHeap heap, int32 node, int32 kind) {
  if (kind != kDefaultReset || !(uInt32(W(heap, node, 0)) & kEFNSerialised)) return;
  if (W(heap, node, kEFNDSOffset) < kDataSpaceHeaderSize) return;
  GenCallLabel(node + 1, 0, nullptr);
}

void KXSBHook(CodeGenState &, OHeap heap, int32 node, int32 selector) { GenCallKXSB(heap, node, selector); }

}  // namespace

void RegisterExtCodeGen() {
  ObjSetMethod<kMsgGenCode>(kClassExternalFunctionNode, EFNGenCode);
  ObjSetMethod<kMsgGenCode>(kClassCodeInterfaceNode, CINGenCode);
  SetGenDefaultMethod(kClassExternalFunctionNode, EFNDefault);
  CodeGenHooks().genCallKXSB = KXSBHook;
}
