// Format Into String and Scan From String (kxgenformat.h).
#include "kxgenformat.h"

#include <vector>

#include "genopnd.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxgencopy.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I32 = 3;
enum : int32 { kRtDoPrintfNode = 1513, kRtDoScanfNode = 1514, kRtSetErrorIOClustWithArg = 1515 };
constexpr int32 kDSTypeMap = 104;

bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genformat", line, what); }
int32 Word(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

std::vector<int32> List(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}
bool Wired(OHeap heap, int32 term) { return term && kx::ObjRec<TerminalRec>(heap, term)->ownerSig != 0; }
int32 DCOOf(OHeap heap, int32 term) { return term ? kx::ObjRec<TerminalRec>(heap, term)->dco : 0; }
TypedLocation Where(OHeap heap, int32 term) { return GenDCOLocation(heap, DCOOf(heap, term)); }

// reg := the address of a datum.
void AddressInto(const TypedLocation &l, int32 reg) {
  if (genop::IsPtrInd(l.operand))
    EncMov(I32, kOpDS, l.disp, OpReg(reg), 0);
  else
    EncLea(l.operand, l.disp, OpReg(reg));
}

// The descriptor of argument k in the type map into the block entry at.
void TypeEntry(int32 tmOffset, int32 at) {
  EncMov(I32, kOpDS, kDSTypeMap, OpReg(kEAX), 0);
  EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, tmOffset, OpReg(kEAX), 0);
  EncMov(I32, OpReg(kEAX), 0, kOpDS, at);
}
void AddressEntry(const TypedLocation *l, int32 at) {
  if (!l) {
    EncMov(I32, kOpImm, 0, kOpDS, at);
    return;
  }
  AddressInto(*l, kEAX);
  EncMov(I32, OpReg(kEAX), 0, kOpDS, at);
}

struct Shape {
  bool scan;
  int32 errIn, errOut, source;
  std::vector<int32> resets;  // the fixed outputs an incoming error resets
};

// The common part: the blocks, the error in, the call, the result's check
// and the error cluster. `fill` fills the blocks of each argument and
// `call` makes the call with the blocks' offsets.
int32 Generate(OHeap heap, int32 node, const Shape &s, int32 slots, int32 tableSlots,
               void (*fill)(OHeap, int32, int32, int32, int32),
               void (*call)(OHeap, const std::vector<int32> &, int32, int32, int32)) {
  const std::vector<int32> terms = List(heap, Word(heap, node, kNodeTermList));
  const std::vector<int32> args = List(heap, Word(heap, node, kFormatNodeArgs));
  const int32 fixed = s.scan ? 7 : 5;
  if (!Check(int32(terms.size()) >= fixed, 70, "a format node without its fixed terminals")) return 0;
  const int32 n = int32(args.size());
  const int32 block = GenAllocTemps(1 + slots * n);
  const int32 table = tableSlots ? GenAllocTemps(n > 0 ? tableSlots * n : 1) : 0;
  if (block == -1 || table == -1) return 0;
  // The node's error cluster: the error in, passed through to the error out.
  const bool errInWired = Wired(heap, terms[size_t(s.errIn)]);
  const TypedLocation errOut = Where(heap, terms[size_t(s.errOut)]);
  if (!Check(errOut.td != nullptr, 84, "a format node without its error cluster")) return 0;
  if (errInWired) {
    const TypedLocation errIn = Where(heap, terms[size_t(s.errIn)]);
    if (errIn.operand != errOut.operand || errIn.disp != errOut.disp)
      GenMoveData(heap, node, errIn.td, errIn.tmOffset, errIn.operand, errIn.disp, errOut.td, errOut.tmOffset,
                  errOut.operand, errOut.disp);
  }
  std::vector<TypedLocation> resets;
  for (int32 t : s.resets) resets.push_back(Where(heap, terms[size_t(t)]));
  if (s.scan)
    for (int32 a : args)
      for (int32 t : List(heap, kx::ObjRec<DataControllerRec>(heap, a)->termList))
        if (kx::ObjRec<TerminalRec>(heap, t)->flags & kScanArgOutputTerm) resets.push_back(Where(heap, t));
  const int32 skip = GenErrorInCheck(errInWired, errOut.operand, errOut.disp, false,
                                     {int32(resets.size()), resets.data()});
  EncMov(I32, kOpImm, 0, kOpDS, block);
  for (int32 k = 0; k < n; ++k) fill(heap, args[size_t(k)], k, block, table);
  call(heap, terms, n, block, table);
  const int32 ok = GenNewLabel(), fail = GenNewLabel();
  EncCmp(I32, kOpImm, 0, OpReg(kEAX), 0);
  EncJcc(kCcNS, 1, ok);
  EncJmpLabel(4, fail);
  GenDefineLabel(ok);
  // A positive answer is a run-time error of the clump; 0 goes on.
  GenErrorExit(node, kCondEQ, 0);
  EncJmpLabel(4, skip);
  GenDefineLabel(fail);
  EncUnary(kNeg, I32, OpReg(kEAX), 0);
  GenErrorOutTest({errOut.operand, errOut.disp, errInWired, OpReg(kEAX), 0, 0, skip});
  const ExtCallArg report[6] = {{I32, OpReg(kESI), 0, 0}, {I32, kOpImm, 1, 0},        {I32, OpReg(kEAX), 0, 0},
                                {I32, kOpImm, s.source, 0}, {I32, kOpDS, block, 0}, {I32, OpReg(kEBP), 0, 0}};
  GenCallKXRT(kRtSetErrorIOClustWithArg, 6, report);
  GenDefineLabel(skip);
  return 0;
}

// Format: per argument its descriptor and its datum (the Printf Arg's
// one terminal), 0 when unwired.
void FillFormat(OHeap heap, int32 arg, int32 k, int32 block, int32) {
  const std::vector<int32> t = List(heap, kx::ObjRec<DataControllerRec>(heap, arg)->termList);
  const TypedLocation l = GenDCOLocation(heap, arg);
  TypeEntry(l.tmOffset, block + 4 + 8 * k);
  const bool wired = !t.empty() && Wired(heap, t[0]);
  AddressEntry(wired ? &l : nullptr, block + 8 + 8 * k);
}

ExtCallArg Value(OHeap heap, const std::vector<int32> &terms, int32 t) {
  const TypedLocation l = Where(heap, terms[size_t(t)]);
  return {I32, l.operand, l.disp, 0};
}

void CallFormat(OHeap heap, const std::vector<int32> &terms, int32 n, int32 block, int32) {
  const ExtCallArg args[6] = {{I32, kOpDS, kDSTypeMap, 0},           Value(heap, terms, kFmtTermFormat),
                              Value(heap, terms, kFmtTermInitial),    Value(heap, terms, kFmtTermResult),
                              {I32, kOpImm, n, 0},                    {-8, kOpDS, block, 0}};
  GenCallKXRT(kRtDoPrintfNode, 6, args);
}

// Scan: per argument its descriptor and the address of its output in the
// block (the scanner writes there; an unwired output still has its datum,
// which receives the value and drops it), the address of its default in
// the table, 0 when unwired.
void FillScan(OHeap heap, int32 arg, int32 k, int32 block, int32 table) {
  const std::vector<int32> t = List(heap, kx::ObjRec<DataControllerRec>(heap, arg)->termList);
  const TypedLocation l = GenDCOLocation(heap, arg);
  TypeEntry(l.tmOffset, block + 4 + 8 * k);
  AddressEntry(&l, block + 8 + 8 * k);
  bool defaultWired = false;
  for (int32 term : t)
    if (!(kx::ObjRec<TerminalRec>(heap, term)->flags & kScanArgOutputTerm) && Wired(heap, term)) defaultWired = true;
  AddressEntry(defaultWired ? &l : nullptr, table + 4 * k);
}

void CallScan(OHeap heap, const std::vector<int32> &terms, int32 n, int32 block, int32 table) {
  const TypedLocation past = Where(heap, terms[kScanTermPast]);
  const ExtCallArg args[9] = {{I32, kOpDS, kDSTypeMap, 0},
                              Value(heap, terms, kScanTermFormat),
                              Value(heap, terms, kScanTermInput),
                              Value(heap, terms, kScanTermRemaining),
                              Value(heap, terms, kScanTermOffset),
                              {-8, past.operand, past.disp, 0},
                              {I32, kOpImm, n, 0},
                              {-8, kOpDS, table, 0},
                              {-8, kOpDS, block, 0}};
  GenCallKXRT(kRtDoScanfNode, 9, args);
}

int32 FormatMethod(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) { return FormatNodeGenCode(heap, node); }
int32 ScanMethod(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) { return ScanNodeGenCode(heap, node); }

}  // namespace

int32 FormatNodeGenCode(OHeap heap, int32 node) {
  const Shape s{false, kFmtTermErrIn, kFmtTermErrOut, kFormatErrorSource, {kFmtTermResult}};
  return Generate(heap, node, s, 2, 0, FillFormat, CallFormat);
}

int32 ScanNodeGenCode(OHeap heap, int32 node) {
  const Shape s{true, kScanTermErrIn, kScanTermErrOut, kScanErrorSource, {kScanTermRemaining, kScanTermPast}};
  return Generate(heap, node, s, 2, 1, FillScan, CallScan);
}

void RegisterFormatNodeCode() {
  ObjSetMethod<kMsgGenCode>(kClassFormatIntoString, FormatMethod);
  ObjSetMethod<kMsgGenCode>(kClassScanFromString, ScanMethod);
}
