// VIs compiled by the started engine's front end and run: up to two
// sub-VIs and a caller whose diagram is a chain of SubVI nodes, each built
// as the input describes: the sub-VIs' kinds (subroutine, reentrant), their
// connector types and wiring, the caller's nodes with the callee each calls,
// the connector index each terminal names (outside the callee's pane, or
// two terminals on one slot) and the types the caller's terminals carry
// (which may not match the callee's), and which wires are left out.
//
// Input: a callee count byte (0 to 2); per callee three bytes (bit 0
// subroutine, bit 1 reentrant; a type choice; bit 0: its input not wired to
// its output); a node count byte (1 to 6); per node three bytes (the callee,
// the input's and the output's connector index, a type choice); a byte of
// wires left out (bit i: the wire into node i); the control's value byte.
//
// Whatever the input holds, every compile ends in code or in a VI marked
// "Compile bad" (and "Compiler Bug" when it reported an error); a caller
// whose VIs all compiled runs to its end in a bounded number of slices
// without a write outside its data (the memory checker watches the data
// spaces' blocks); nothing of the VIs is left.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "failurelog.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanelinit.h"
#include "kxrunctl.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "loopstate.h"
#include "managers.h"
#include "mgmemory.h"
#include "shellneighbours.h"
#include "startedengine.h"
#include "wevent.h"
#include "winmain.h"
#include "winserver.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr int32 kIndicator = 0x1, kIUseParamIdx = 36;
const char *const kTypes[] = {"f64", "i32", "s", "{i32,f64}", "[1]f64"};
constexpr int32 kTypeCount = 5;

void Start() {
  kx::SetContinueAfterFailure(true);
  Check(kxtest::StartHeadlessEngine("kxvicodefuzz"));
}

struct Reader {
  const uint8_t *p;
  size_t n, at = 0;
  uint8_t Byte() { return at < n ? p[at++] : 0; }
};

OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
int32 Top(OHeap bd) { return kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord); }

void Wire(OHeap bd, int32 source, int32 sink) {
  const int32 w = diagbuild::Make(bd, kClassSignal);
  diagbuild::Word(bd, w, kNodeOwner) = Top(bd);
  for (int32 t : {source, sink}) {
    diagbuild::Append(bd, w, kSigTermList, t);
    kx::ObjRec<TerminalRec>(bd, t)->ownerSig = w;
  }
  diagbuild::Append(bd, Top(bd), kDiagSignalList, w);
}

// A VI with a control and an indicator of the type (connector slots 0 and
// 1 when `pane`): the two panel terminals.
InstrHandle MakeVI(const char *name, const char *type, bool pane, uInt32 flags, int32 terms[2]) {
  uInt8 pname[64];
  pname[0] = uInt8(std::strlen(name));
  std::memcpy(pname + 1, name, pname[0]);
  InstrHandle vi = NewVICore(pname, kVITypeNormal);
  Check(vi != nullptr);
  Rec(vi)->flags |= flags;
  OHeap fp = Panel(vi), bd = Diagram(vi);
  const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  diagbuild::Diagram d(bd);
  for (int32 k = 0; k < 2; ++k) {
    std::vector<uInt8> td = kx::TDFromNotation(type);
    const TypeID id = TMAddTypeDesc(fp, td.data());
    const int32 ctl = CreateCtrlForType(fp, panel, fp, id, 0, kStyleModern);
    Check(ctl != 0);
    const int32 dco = kx::PartHdr(fp, ctl)->owner;
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    r->dco.typeDesc = id;
    r->conNum = int16(pane ? k : -1);
    if (k == 1) {
      r->dco.flags |= kIndicator;
      kx::PartHdr(fp, ctl)->flags |= kIndicator;
    }
    terms[k] = diagbuild::Make(bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(bd, terms[k])->owner = d.self;
    kx::ObjRec<TerminalRec>(bd, terms[k])->dco = dco;
    diagbuild::Append(bd, d.self, kNodeTermList, terms[k]);
  }
  return vi;
}

// A SubVI node of the callee with an input and an output terminal on the
// connector indexes given, of the type given.
void AddCall(InstrHandle caller, InstrHandle callee, const char *type, int32 inSlot, int32 outSlot, int32 terms[2]) {
  OHeap bd = Diagram(caller);
  const int32 node = diagbuild::Make(bd, kClassSubVI);
  kx::OHeapWord(bd, node + kNodeOwner) = Top(bd);
  diagbuild::Append(bd, Top(bd), kDiagNodeList, node);
  ObjSetLinkedVI(bd, node, reinterpret_cast<UHandle>(callee));
  std::vector<uInt8> td = kx::TDFromNotation(type);
  const TypeID id = TMAddTypeDesc(bd, td.data());
  for (int32 k = 0; k < 2; ++k) {
    const int32 dco = diagbuild::Make(bd, kClassIUseDCO);
    auto *r = kx::ObjRec<DataControllerRec>(bd, dco);
    r->typeDesc = id;
    r->flags = k ? kIndicator : 0;
    r->owner = node;
    kx::OHeapWord(bd, dco + kIUseParamIdx) = k ? outSlot : inSlot;
    terms[k] = diagbuild::Make(bd, kClassTerminal);
    kx::ObjRec<TerminalRec>(bd, terms[k])->owner = node;
    kx::ObjRec<TerminalRec>(bd, terms[k])->dco = dco;
    diagbuild::Append(bd, node, kNodeTermList, terms[k]);
    diagbuild::Append(bd, dco, offsetof(DataControllerRec, termList), terms[k]);
  }
}

// Compiles; answers whether the VI has code to run. A VI without code is
// marked bad, with the compiler's mark when an error was reported.
bool Compile(InstrHandle vi) {
  kx::ClearRaisedFailures();
  Rec(vi)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
  CompileVI(vi);
  const uInt32 f = Rec(vi)->flags;
  if (f & kVIFlagCompilerBug) Check(f & kVIFlagCompileBad);
  const bool runnable = !(f & kVIBrokenMask) && Rec(vi)->cs && (Rec(vi)->execState & kVIStateMask) == viIdle;
  return runnable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size > 256) return 0;
  Reader in{data, size};
  std::vector<InstrHandle> callees;
  std::vector<const char *> calleeTypes;
  bool allGood = true;
  const int32 count = in.Byte() % 3;
  for (int32 i = 0; i < count; ++i) {
    const uint8_t kind = in.Byte(), type = in.Byte(), wiring = in.Byte();
    const char *t = kTypes[type % kTypeCount];
    const std::string name = "FuzzSub" + std::to_string(i) + ".vi";
    uInt32 flags = 0;
    if (kind & 1) flags |= kVIFlagSubroutine;
    if (kind & 2) flags |= kVIFlagParallel;
    int32 terms[2];
    InstrHandle vi = MakeVI(name.c_str(), t, true, flags, terms);
    if (!(wiring & 1)) Wire(Diagram(vi), terms[0], terms[1]);
    allGood = Compile(vi) && allGood;
    callees.push_back(vi);
    calleeTypes.push_back(t);
  }
  const int32 nodes = callees.empty() ? 0 : in.Byte() % 6 + 1;
  struct Node {
    int32 callee, inSlot, outSlot;
    const char *type;
  };
  std::vector<Node> plan;
  for (int32 i = 0; i < nodes; ++i) {
    const uint8_t which = in.Byte(), slots = in.Byte(), type = in.Byte();
    plan.push_back({int32(which % callees.size()), int32(slots & 3) == 3 ? 0 : int32(slots & 3),
                    int32((slots >> 2) & 3) == 3 ? 1 : int32((slots >> 2) & 3),
                    (type & 0x80) ? kTypes[type % kTypeCount] : calleeTypes[which % callees.size()]});
  }
  const uint8_t leftOut = in.Byte();
  const double value = double(int8_t(in.Byte()));
  const char *callerType = plan.empty() ? "f64" : plan.front().type;
  int32 ends[2];
  InstrHandle caller = MakeVI("FuzzCaller.vi", callerType, false, 0, ends);
  int32 from = ends[0];
  for (size_t i = 0; i < plan.size(); ++i) {
    int32 t[2];
    AddCall(caller, callees[size_t(plan[i].callee)], plan[i].type, plan[i].inSlot, plan[i].outSlot, t);
    if (!(leftOut & (1u << i))) Wire(Diagram(caller), from, t[0]);
    from = t[1];
  }
  Wire(Diagram(caller), from, ends[1]);
  if (Compile(caller) && allGood) {
    // A number control takes the value; other types keep their default.
    OHeap fp = Panel(caller);
    const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    const int32 list = kx::OHeapWord(fp, panel + kClusterDdoList);
    if (std::strcmp(callerType, "f64") == 0) FPWriteControlValue(fp, ObjListEntry(fp, list, 0), &value);
    Check(DoRunCommand(reinterpret_cast<UHandle>(caller), 0) == mgNoErr);
    for (int32 turns = 0; turns < 200 && VIExecState(reinterpret_cast<UHandle>(caller)) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    Check(VIExecState(reinterpret_cast<UHandle>(caller)) == uInt32(viIdle));
  }
  DisposeVI(caller, 1);
  for (size_t i = callees.size(); i-- > 0;) DisposeVI(callees[i], 1);
  kx::ClearRaisedFailures();
  return 0;
}
