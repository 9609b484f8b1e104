// Bundle and Unbundle and their named forms (slot 58, GenCode): copies only
// for the elements the allocation pass placed outside the cluster, the
// layout checked for the others, and the pointer slots of elements inside a
// cluster reached through a pointer.
#include "kxgenbundle.h"

#include <vector>

#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdatatype.h"
#include "kxgencopy.h"
#include "kxgrownode.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I32 = 3;
constexpr Opnd kPtrInd = kOpPtrInd;  // the slot holds the datum's address
// A cluster known while compiling (generated in the constant-folding
// procedure).
constexpr int16 kKnownCluster = 0x1000;
// An element beside an indirect aggregate holding a datum of its own.
constexpr uInt32 kBKBesideIndirect = kBKAggLayout2;

// Node flags of the named class: unbundling; the attribute-node form.
constexpr uInt32 kNamedUnbundles = 0x10000, kNamedAttribute = 0x20000;
// A named element's item code: its number in the cluster's type, elements
// counted in depth-first pre-order.
constexpr int32 kNamedItem = 36;

using Loc = TypedLocation;

Loc Where(OHeap heap, int32 dco) { return GenDCOLocation(heap, dco); }

std::vector<int32> List(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}

std::vector<int32> Terms(OHeap heap, int32 dco) {
  return List(heap, kx::ObjRec<DataControllerRec>(heap, dco)->termList);
}

bool Wired(OHeap heap, int32 term) { return term && kx::ObjRec<TerminalRec>(heap, term)->ownerSig != 0; }

bool AnyWired(OHeap heap, int32 dco) {
  for (int32 t : Terms(heap, dco))
    if (Wired(heap, t)) return true;
  return false;
}

uInt32 RecFlags(OHeap heap, int32 dco) {
  CompileContext *c = ActiveCompile();
  const BookkeepRec *r = c ? DCOBookkeepRec(*c, heap, dco) : nullptr;
  return r ? r->flags : 0;
}

int32 Cluster(OHeap heap, int32 node) {
  const int32 d = kxtp::W(heap, node, kGrowOutput);
  return d && kx::ObjBodyFits(heap, d, int32(sizeof(DataControllerRec))) ? d : 0;
}

// The elements' offsets in the cluster, each aligned for its own type.
std::vector<int32> Offsets(const std::vector<Loc> &elts) {
  std::vector<int32> at;
  int32 off = 0;
  for (size_t k = 0; k < elts.size(); ++k) {
    if (k > 0 && elts[k].td) off = AlignDatum(elts[k].td, off);
    at.push_back(off);
    if (elts[k].td) off += DataSize(elts[k].td);
  }
  return at;
}

void Move(OHeap heap, int32 node, const Loc &e, Opnd srcOp, int32 srcDisp, Opnd dstOp, int32 dstDisp,
          bool toElement) {
  if (toElement)
    GenMoveData(heap, node, e.td, e.tmOffset, srcOp, srcDisp, e.td, e.tmOffset, e.operand, e.disp);
  else
    GenMoveData(heap, node, e.td, e.tmOffset, e.operand, e.disp, e.td, e.tmOffset, dstOp, dstDisp);
}

int32 BundleGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  const int32 cl = Cluster(heap, node);
  if (!cl) return 0;
  if (mode.Int() == 0 && (kx::ObjRec<DataControllerRec>(heap, cl)->dsw & kKnownCluster)) return 1;
  const std::vector<int32> terms = Terms(heap, cl);
  if (!GEN_CHECK(terms.size() == 2)) return 0;
  if (!Wired(heap, terms[0])) return 0;
  if (!Wired(heap, terms[1]) && !(RecFlags(heap, cl) & kBKOwnAlloc)) return 0;
  const Loc a = Where(heap, cl);
  Opnd base = kOpDS;
  int32 baseDisp = a.disp;
  if (a.operand != kOpDS) {
    if (a.operand == kPtrInd)
      EncMov(I32, kOpDS, a.disp, OpReg(kEDI), 0);
    else
      GenLoadAddress(a.operand, a.disp, OpReg(kEDI));
    base = OpMem(kEDI);
    baseDisp = 0;
  }
  const std::vector<int32> rows = List(heap, kxtp::W(heap, node, kGrowRowList));
  std::vector<Loc> elts;
  for (int32 r : rows) elts.push_back(Where(heap, r));
  const std::vector<int32> at = Offsets(elts);
  for (size_t k = 0; k < rows.size(); ++k)
    if (AnyWired(heap, rows[k])) Move(heap, node, elts[k], 0, 0, base, baseDisp + at[k], false);
  return 0;
}

int32 UnbundleGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  const int32 cl = Cluster(heap, node);
  if (!cl) return 0;
  if (mode.Int() == 0 && (kx::ObjRec<DataControllerRec>(heap, cl)->dsw & kKnownCluster)) return 1;
  const Loc a = Where(heap, cl);
  const std::vector<int32> rows = List(heap, kxtp::W(heap, node, kGrowRowList));
  std::vector<Loc> elts;
  for (int32 r : rows) elts.push_back(Where(heap, r));
  const std::vector<int32> at = Offsets(elts);
  for (size_t k = 0; k < rows.size(); ++k) {
    const Loc &e = elts[k];
    const uInt32 flags = RecFlags(heap, rows[k]);
    if (a.operand == kPtrInd) {
      if (!AnyWired(heap, rows[k])) continue;
      EncMov(I32, kOpDS, a.disp, OpReg(kESI), 0);
      if (at[k]) EncLea(OpMem(kESI), at[k], OpReg(kESI));
      if (flags & (kBKOwnAlloc | kBKBesideIndirect)) {
        Move(heap, node, e, OpMem(kESI), 0, 0, 0, true);
      } else if (e.operand != kPtrInd) {
        GenCompilerError("unbundler bad eea=0x%lx", long(e.operand));
      } else {
        EncMov(I32, OpReg(kESI), 0, kOpDS, e.disp);
      }
      continue;
    }
    if (flags & kBKOwnAlloc) {
      if (a.operand != kOpDS)
        GenCompilerError("unbundler bad sea=0x%lx", long(a.operand));
      else
        Move(heap, node, e, kOpDS, a.disp + at[k], 0, 0, true);
    } else if (a.operand != kOpDS || e.operand != kOpDS || e.disp != a.disp + at[k]) {
      GenCompilerError("unbundler bad sea/eea or edisp-sdisp = 0x%lx", long(e.disp - a.disp));
    }
  }
  return 0;
}

// The data offset of item `item` of a cluster (pre-order, a cluster element
// before its own elements), each element aligned for its own type as
// DataSize lays the cluster out; -1 past the end.
int32 NestedOffset(ConstTDPtr cluster, int32 item) {
  struct Frame {
    ConstTDPtr e;
    int32 left, base, off;
  };
  std::vector<Frame> stack{{cluster + 6, TDCount(cluster), 0, 0}};
  int32 n = 0;
  while (!stack.empty() && stack.size() < size_t(kTDMaxDepth)) {
    Frame &f = stack.back();
    if (f.left <= 0) {
      stack.pop_back();
      continue;
    }
    ConstTDPtr e = f.e;
    const int32 at = AlignDatum(e, f.off);
    f.e += TDSize(e);
    f.left--;
    f.off = at + DataSize(e);
    if (n++ == item) return f.base + at;
    ConstTDPtr inner = TDStripNames(e);
    if (TDCode(inner) == kTDCluster) {
      const int32 base = f.base + at;  // f is not used after the push
      stack.push_back({inner + 6, TDCount(inner), base, 0});
    }
  }
  return -1;
}

// The offsets of the named elements in the cluster, or an empty list when
// one names no element (reported).
std::vector<int32> NamedOffsets(OHeap heap, int32 cl, const std::vector<int32> &rows) {
  ConstTDPtr ct = TDStripNames(TMGetTypeDesc(heap, kx::ObjRec<DataControllerRec>(heap, cl)->typeDesc));
  if (!GEN_CHECK(ct && TDCode(ct) == kTDCluster)) return {};
  std::vector<int32> at;
  for (int32 r : rows) {
    const int32 off = NestedOffset(ct, kxtp::H(heap, r, kNamedItem));
    if (!GEN_CHECK(off >= 0)) return {};
    at.push_back(off);
  }
  return at;
}

// The aggregate's output terminal: the one marked as an output, else the
// first (a Bundle's order).
int32 OutputTerm(OHeap heap, const std::vector<int32> &terms) {
  for (int32 t : terms)
    if (kx::OHeapWord(heap, t) & kTermFlagOutput) return t;
  return terms.empty() ? 0 : terms[0];
}

int32 NamedGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  const uInt32 flags = uInt32(kx::OHeapWord(heap, node));
  if (flags & kNamedAttribute) {
    GenCompilerError("no code for an attribute node (0x%lx)", long(node));
    return 0;
  }
  const int32 cl = Cluster(heap, node);
  if (!cl) return 0;
  if (mode.Int() == 0 && (kx::ObjRec<DataControllerRec>(heap, cl)->dsw & kKnownCluster)) return 1;
  const std::vector<int32> rows = List(heap, kxtp::W(heap, node, kGrowRowList));
  const std::vector<int32> at = NamedOffsets(heap, cl, rows);
  if (at.size() != rows.size()) return 0;
  const Loc a = Where(heap, cl);
  if (!(flags & kNamedUnbundles)) {
    if (!Wired(heap, OutputTerm(heap, Terms(heap, cl)))) return 0;
    Opnd base = kOpDS;
    int32 baseDisp = a.disp;
    if (a.operand != kOpDS) {
      if (a.operand == kPtrInd)
        EncMov(I32, kOpDS, a.disp, OpReg(kEDI), 0);
      else
        GenLoadAddress(a.operand, a.disp, OpReg(kEDI));
      base = OpMem(kEDI);
      baseDisp = 0;
    }
    for (size_t k = 0; k < rows.size(); ++k) Move(heap, node, Where(heap, rows[k]), 0, 0, base, baseDisp + at[k], false);
    return 0;
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    if (!AnyWired(heap, rows[k])) continue;
    const Loc e = Where(heap, rows[k]);
    const uInt32 bk = RecFlags(heap, rows[k]);
    if (a.operand == kPtrInd) {
      EncMov(I32, kOpDS, a.disp, OpReg(kESI), 0);
      if (at[k]) EncLea(OpMem(kESI), at[k], OpReg(kESI));
      if (bk & (kBKOwnAlloc | kBKBesideIndirect))
        Move(heap, node, e, OpMem(kESI), 0, 0, 0, true);
      else if (e.operand != kPtrInd)
        GenCompilerError("nmx unbundler bad eea=0x%lx", long(e.operand));
      else
        EncMov(I32, OpReg(kESI), 0, kOpDS, e.disp);
    } else if (bk & kBKOwnAlloc) {
      if (a.operand != kOpDS)
        GenCompilerError("nmx unbundler bad sea=0x%lx", long(a.operand));
      else
        Move(heap, node, e, kOpDS, a.disp + at[k], 0, 0, true);
    } else if (a.operand != kOpDS || e.operand != kOpDS || e.disp != a.disp + at[k]) {
      GenCompilerError("nmx unbundler bad sea/eea or edisp-sdisp = 0x%lx", long(e.disp - a.disp));
    }
  }
  return 0;
}

}  // namespace

void RegisterBundleMethods() {
  ObjSetMethod<kMsgGenCode>(kClassBundle, BundleGenCode);
  ObjSetMethod<kMsgGenCode>(kClassUnbundle, UnbundleGenCode);
  ObjSetMethod<kMsgGenCode>(kClassUnbundleByName, NamedGenCode);
}
