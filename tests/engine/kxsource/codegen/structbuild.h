// Structures for the structure generators' tests: a compilation with room
// for many controllers, a data image large enough for loops, structures
// built as the editor leaves them, and a test node whose code (slot 58 of
// StandardNode) is a small operation on controllers, so that case and loop
// bodies do something a test can read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "codegentest.h"
#include "gencompile.h"
#include "diagbuild.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcompctx.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgenstruct.h"
#include "kxgensupp.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "panelbuild.h"
#include "rtroutines.h"

namespace structtest {

// Words of the data image the test nodes use.
constexpr int32 kMarkWord = 604, kCountWord = 608;

// ---- The test node ----
struct Op {
  enum Kind { Mark, Order, Count, Store, Add, Less, Log, RowSum, Pick } kind = Mark;
  int32 value = 0;
  int32 a = 0, b = 0;  // source controllers
  int32 dst = 0;       // destination controller
  intptr_t log = 0;    // Log: host words indexed by the iteration (a: the array tunnel, b: the loop count);
                       // Pick: dst := log[a]
};
inline std::map<int32, Op> &Ops() {
  static std::map<int32, Op> m;
  return m;
}

inline void LoadFrom(const TypedLocation &l, int32 reg) {
  if (l.operand == kOpPtrInd) {
    EncMov(3, kOpDS, l.disp, OpReg(reg), 0);
    EncMov(3, OpMem(reg), 0, OpReg(reg), 0);
  } else {
    genDRLoad(3, 3, l.operand, l.disp, reg);
  }
}
inline void StoreTo(int32 reg, const TypedLocation &l, int32 type = 3) {
  if (l.operand == kOpPtrInd) {
    EncPush(3, OpReg(kECX), 0);
    EncMov(3, kOpDS, l.disp, OpReg(kECX), 0);
    EncMov(type, OpReg(reg), 0, OpMem(kECX), 0);
    EncPop(3, OpReg(kECX), 0);
  } else {
    EncMov(type, OpReg(reg), 0, l.operand, l.disp);
  }
}

inline int32 TestNodeCode(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  auto it = Ops().find(node);
  if (it == Ops().end()) return 0;
  const Op &o = it->second;
  switch (o.kind) {
    case Op::Mark: EncMov(3, kOpImm, o.value, kOpDS, kMarkWord); break;
    case Op::Order:
      EncMov(3, kOpDS, kMarkWord, OpReg(kEAX), 0);
      GenMul(3, kOpImm, 10, OpReg(kEAX), 0);
      EncAlu(kAluAdd, 3, kOpImm, o.value, OpReg(kEAX), 0);
      EncMov(3, OpReg(kEAX), 0, kOpDS, kMarkWord);
      break;
    case Op::Count: EncAlu(kAluAdd, 3, kOpImm, 1, kOpDS, kCountWord); break;
    case Op::Store:
      EncMov(3, kOpImm, o.value, OpReg(kEAX), 0);
      StoreTo(kEAX, GenDCOLocation(heap, o.dst));
      break;
    case Op::Add:
      LoadFrom(GenDCOLocation(heap, o.a), kEAX);
      if (o.b) {
        EncPush(3, OpReg(kEDX), 0);
        LoadFrom(GenDCOLocation(heap, o.b), kEDX);
        EncAlu(kAluAdd, 3, OpReg(kEDX), 0, OpReg(kEAX), 0);
        EncPop(3, OpReg(kEDX), 0);
      }
      EncAlu(kAluAdd, 3, kOpImm, o.value, OpReg(kEAX), 0);
      StoreTo(kEAX, GenDCOLocation(heap, o.dst));
      break;
    case Op::Less: {
      LoadFrom(GenDCOLocation(heap, o.a), kEAX);
      EncCmp(3, kOpImm, o.value, OpReg(kEAX), 0);
      EncSetcc(kCcL, OpReg(kEAX), 0);
      StoreTo(kEAX, GenDCOLocation(heap, o.dst), 1);
      break;
    }
    case Op::RowSum: {
      // The sum of the `value` elements of a one-dimensional array in a.
      const TypedLocation arr = GenDCOLocation(heap, o.a);
      EncMov(3, arr.operand, arr.disp, OpReg(kEAX), 0);
      EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncPush(3, OpReg(kECX), 0);
      EncMov(3, OpReg(kEAX), 0, OpReg(kECX), 0);
      EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
      for (int32 i = 0; i < o.value; ++i) EncAlu(kAluAdd, 3, OpMem(kECX), 4 + 4 * i, OpReg(kEAX), 0);
      EncPop(3, OpReg(kECX), 0);
      StoreTo(kEAX, GenDCOLocation(heap, o.dst));
      break;
    }
    case Op::Log: {
      // log[iteration] := the array's first dimension word.
      const TypedLocation arr = GenDCOLocation(heap, o.a);
      EncMov(3, arr.operand, arr.disp, OpReg(kEAX), 0);
      EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncPush(3, OpReg(kECX), 0);
      LoadFrom(GenDCOLocation(heap, o.b), kECX);
      EncMov(3, OpReg(kEAX), 0, OpIndexed(kECX, 2), int32(o.log));
      EncPop(3, OpReg(kECX), 0);
      break;
    }
    case Op::Pick:
      LoadFrom(GenDCOLocation(heap, o.a), kEAX);
      EncMov(3, OpIndexed(kEAX, 2), int32(o.log), OpReg(kEAX), 0);
      StoreTo(kEAX, GenDCOLocation(heap, o.dst));
      break;
  }
  return 0;
}

inline void Install() {
  InstallRTLibRoutines();
  InstallDiagramCode();
  ObjSetMethod<kMsgGenCode>(kClassStandardNode, TestNodeCode);
}

// A data space for generated code to run on, larger than the common one.
struct Image {
  std::vector<uint32_t> words = std::vector<uint32_t>(4096, 0);
  void *ptr() { return words.data(); }
  int32_t &At(int32_t offset) { return *reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(words.data()) + offset); }
  int32 Size() const { return int32(words.size() * 4); }
};

// An array handle of int32 (or of `esize`-byte elements) with its dims.
inline UHandle Array(const std::vector<int32> &dims, const std::vector<int32> &values) {
  const int32 first = 4 * int32(dims.size());
  UHandle h = DSNewHClr(first + 4 * int32(values.size()));
  for (size_t i = 0; i < dims.size(); ++i) reinterpret_cast<int32 *>(*h)[i] = dims[i];
  if (!values.empty()) std::memcpy(*h + first, values.data(), 4 * values.size());
  return h;
}
inline std::vector<int32> Values(UHandle h, int32 dims = 1) {
  if (!h) return {};
  int32 n = 1;
  for (int32 i = 0; i < dims; ++i) n *= reinterpret_cast<int32 *>(*h)[i];
  std::vector<int32> v(size_t(n > 0 ? n : 0));
  if (!v.empty()) std::memcpy(v.data(), *h + 4 * dims, 4 * v.size());
  return v;
}

// A compilation with its records, a data space to lay data out in and the
// top diagram of a VI.
class Structures : public testing::Test {
 protected:
  void SetUp() override {
    Ops().clear();
    c_.vi = v_.vi;
    c_.bk.counts.bdDCOs = 160;
    c_.bk.counts.fpDCOs = 4;
    c_.bk.counts.extraRecs = 64;
    BeginOHeapMarks(v_.bd, 2);
    BeginOHeapMarks(v_.fp, 2);
    ASSERT_EQ(SizeBookkeeping(c_), 0);
    DSAllocFresh(c_, v_.vi);
    scope_ = new ActiveCompileScope(c_);
  }
  void TearDown() override {
    delete scope_;
    DisposeBookkeeping(c_);
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    if (c_.alloc.dsHandle) DSDisposeHandle(c_.alloc.dsHandle);
    if (c_.alloc.tmHandle) DSDisposeHandle(c_.alloc.tmHandle);
    Rec(v_.vi)->ds = c_.alloc.oldDS;
    Rec(v_.vi)->dsTM = c_.alloc.oldTM;
    Ops().clear();
  }

  OHeap H() const { return v_.bd; }
  // A record for the controller with a datum of `size` bytes of its own.
  BookkeepRec *Place(int32 dco, int32 size = 8) {
    BookkeepRec *r = MakeBookkeepRec(c_, H(), dco);
    r->dsOffset = DSAllocBlock(c_, size, 0, 8);
    r->tdOffset = -1;
    return r;
  }
  int32 At(int32 dco) { return DCOBookkeepRec(c_, H(), dco)->dsOffset; }
  int32 Block(int32 size) { return DSAllocBlock(c_, size, 0, 4); }

  // A controller of a class owned by `owner` with terminals on the nodes
  // given (the first the inner side).
  int32 Controller(int32 cls, TypeID type, int32 owner, std::initializer_list<int32> termOwners, int32 flags = 0,
                   int32 size = 8) {
    const int32 d = diagbuild::Make(H(), cls);
    auto *r = kx::ObjRec<DataControllerRec>(H(), d);
    r->typeDesc = type;
    r->flags = flags;
    r->owner = owner;
    for (int32 n : termOwners) TermOn(n, d);
    if (size) Place(d, size);
    return d;
  }
  int32 TermOn(int32 node, int32 dco, int32 flags = 0) {
    const int32 t = diagbuild::Make(H(), kClassTerminal);
    auto *r = kx::ObjRec<TerminalRec>(H(), t);
    r->owner = node;
    r->dco = dco;
    r->flags = flags;
    diagbuild::Append(H(), node, kNodeTermList, t);
    diagbuild::Append(H(), dco, offsetof(DataControllerRec, termList), t);
    return t;
  }
  int32 Term(int32 dco, int32 i) const {
    return ObjListEntry(H(), kx::ObjRec<DataControllerRec>(H(), dco)->termList, i);
  }
  int32 LastTerm(int32 dco) const {
    const int32 l = kx::ObjRec<DataControllerRec>(H(), dco)->termList;
    return ObjListEntry(H(), l, ObjListCount(H(), l) - 1);
  }
  // A wire in diagram `in` from a source terminal to its sinks.
  void Wire(diagbuild::Diagram &in, int32 source, std::initializer_list<int32> sinks) { in.Wire(source, sinks); }
  // A value from outside the structure: a source on the diagram's self
  // node wired to the sink.
  int32 Feed(diagbuild::Diagram &in, int32 sink, TypeID type) {
    const int32 d = Controller(kClassBlockDiagDataController, type, in.self, {in.self}, 0, 8);
    in.Wire(Term(d, 0), {sink});
    return d;
  }
  // A test node in a diagram with an output controller (0: none).
  int32 Node(diagbuild::Diagram &in, Op op, TypeID outType = 0) {
    const int32 n = in.Node(kClassStandardNode);
    if (outType) {
      op.dst = Controller(kClassBlockDiagDataController, outType, n, {n}, kDCOOutput, 8);
    }
    Ops()[n] = op;
    return n;
  }
  int32 OutTerm(int32 node) const { return ObjListEntry(H(), kxtp::W(H(), node, kNodeTermList), 0); }
  int32 OutDCO(int32 node) const { return Ops().at(node).dst; }

  // Runs the top diagram's code (as one clump) on an image: the type map
  // in its header word, `prepare` before.
  struct Run {
    cgtest::Proc proc;
    explicit Run(const std::function<void()> &body) : proc(body) {}
  };
  std::unique_ptr<Run> Generate(const std::function<void()> &before = {}) {
    auto r = std::make_unique<Run>([&] {
      GenState().ctx = &c_;  // temporaries come from the data space being built
      if (before) before();
      GenStructureDiagram(H(), d_.obj, 0);
      GenDefineLabel(kLabelDiagramEnd);
    });
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
    return r;
  }
  void Prepare(Image &img) {
    ASSERT_LT(c_.alloc.dsSize, img.Size());
    img.At(104) = int32(reinterpret_cast<intptr_t>(c_.alloc.tmHandle));
  }

  paneltest::VI v_;
  diagbuild::Diagram d_{v_.bd};
  CompileContext c_;
  ActiveCompileScope *scope_ = nullptr;
};

}  // namespace structtest
