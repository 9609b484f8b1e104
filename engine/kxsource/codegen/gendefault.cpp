// The diagram objects' parts of the VI procedures INIT, DISPOSE, LOAD, SAVE,
// RESET and REINIT (kxgenprocs.h, CodeGenNeighbours::genDefault): the
// procedure generator sends GenDefault with the procedure's kind to the top
// diagram; the diagram forwards it to its nodes, structures to their
// diagrams, and the classes with work in a procedure emit their part.
//
// GenDefault is a message of the code generator's own (slot 40 keeps the
// meaning of the diagram classes' family): a table by class index, a class
// taking its parent's method when it has none.
#include <cstring>
#include <vector>

#include "genopnd.h"
#include "kxallocate.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcodegen.h"
#include "kxdataspace.h"
#include "kxgencopy.h"
#include "kxgenprocs.h"
#include "kxgenstruct.h"
#include "kxgenextcode.h"
#include "kxgensubvi.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I16 = 2, I32 = 3;
// A clump element's fields and the head of the data space's element chain
// (the top element's next word).
constexpr int32 kQEDsPtr = 4, kQEPriority = 10, kQENext = 36, kQEVerifier = 48;
constexpr int32 kDSPriority = 410, kDSElementChain = 252;
// A right shift register whose left ends take their type's default on
// REINIT.
constexpr int32 kSRResetOnReInit = 0x200000;

using Method = GenDefaultMethod;

std::vector<Method> &Table() {
  static std::vector<Method> t;
  return t;
}

void Set(int32 cls, Method m) {
  if (cls < 0) return;
  if (Table().size() <= size_t(cls)) Table().resize(size_t(cls) + 1, nullptr);
  Table()[size_t(cls)] = m;
}

Method Find(int32 cls) {
  for (int32 c = cls, depth = 0; c >= 0 && depth < 64; ++depth) {
    if (size_t(c) < Table().size() && Table()[size_t(c)]) return Table()[size_t(c)];
    const ObjClassRec *rec = ObjClassRecByIndex(c);
    if (!rec) return nullptr;
    c = rec->parentIndex;
  }
  return nullptr;
}

void Send(CodeGenState &g, OHeap heap, int32 obj, int32 kind) {
  if (!heap || !obj || g.errors) return;
  if (Method m = Find(OHeapObjClass(heap, obj))) m(g, heap, obj, kind);
}

std::vector<int32> ListAt(OHeap heap, int32 obj, int32 field) {
  std::vector<int32> out;
  if (!kx::ObjBodyFits(heap, obj, field + 4)) return out;
  const int32 list = kx::OHeapWord(heap, obj + field);
  if (!list || !ObjListIsValid(heap, list)) return out;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) out.push_back(ObjListEntry(heap, list, i));
  return out;
}

// The clump list the scheduler left in the diagram's scratch word; null
// when the diagram was not scheduled in this compilation.
const CompList *ClumpList(CodeGenState &g, OHeap heap, int32 diagram) {
  if (!g.ctx || !kx::ObjBodyFits(heap, diagram, 4)) return nullptr;
  const int32 word = kx::ObjScratch(heap, diagram);
  if (!word) return nullptr;
  return reinterpret_cast<const CompList *>(CheckDiagClumpList(*g.ctx, reinterpret_cast<const void *>(intptr_t(word))));
}

// INIT: the element of every clump after the first is the data space's,
// marked, at the VI's priority, and joins the element chain.
void SetUpClumpElements(CodeGenState &g, OHeap heap, int32 diagram) {
  const CompList *clumps = ClumpList(g, heap, diagram);
  if (!clumps) return;
  uInt32 qelm = 0;
  std::memcpy(&qelm, "QELM", 4);
  for (int32 i = 1; i < clumps->count; ++i) {
    const auto *c = reinterpret_cast<const ClumpRec *>(CheckClumpRec(*g.ctx, reinterpret_cast<const void *>(intptr_t(clumps->entries[i]))));
    if (!c || !GenCheck(c->qeOffset >= kDataSpaceHeaderSize, "genother", __LINE__, "a clump without its element"))
      return;
    const int32 qe = c->qeOffset;
    EncMov(I32, OpReg(kEBP), 0, kOpDS, qe + kQEDsPtr);
    EncMovx(true, I16, kOpDS, kDSPriority, kEAX);
    EncMov(I16, OpReg(kEAX), 0, kOpDS, qe + kQEPriority);
    EncMov(I32, kOpImm, int32(qelm), kOpDS, qe + kQEVerifier);
    EncMov(I32, kOpDS, kDSElementChain, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, kOpDS, qe + kQENext);
    EncLea(kOpDS, qe, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSElementChain);
    ++g.qeCount;
  }
}

void DiagramDefault(CodeGenState &g, OHeap heap, int32 diagram, int32 kind) {
  if (kind == kDefaultInit) EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  for (int32 node : ListAt(heap, diagram, kDiagNodeList)) Send(g, heap, node, kind);
  if (kind == kDefaultInit) SetUpClumpElements(g, heap, diagram);
}

void StructureDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  for (int32 d : ListAt(heap, node, kStructDiagramList)) Send(g, heap, d, kind);
}

// A Select that re-initialises a case entered after another keeps the case
// last run in a word of its selector's record: -1, none yet.
void ForgetLastCase(CodeGenState &g, OHeap heap, int32 node) {
  if (!(kx::OHeapWord(heap, node) & kSelectAuxSlot) || !kx::ObjBodyFits(heap, node, kSelectSelector + 4)) return;
  const int32 sel = kx::OHeapWord(heap, node + kSelectSelector);
  const BookkeepRec *r = g.ctx && sel ? DCOBookkeepRec(*g.ctx, heap, sel) : nullptr;
  if (!GenCheck(r != nullptr && r->auxOffset >= kDataSpaceHeaderSize, "genother", __LINE__,
                "a Select's last-case word not laid out"))
    return;
  EncMov(I32, kOpImm, -1, kOpDS, r->auxOffset);
}

// REINIT: every case diagram gets a routine of its own (called by the case
// structure's code at its offset + 5) instead of a part here.
void SelectDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  if (kind == kDefaultInit || kind == kDefaultReInit) ForgetLastCase(g, heap, node);
  if (kind == kDefaultReInit) {
    for (int32 d : ListAt(heap, node, kStructDiagramList)) g.reinitList.push_back({heap, d});
    return;
  }
  StructureDefault(g, heap, node, kind);
}

// INIT: a right end with several left ends points its table at their
// data, in list order. REINIT: a right end marked so resets its left ends.
void LoopDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  for (int32 right : ListAt(heap, node, kLoopSRList)) {
    if (!kx::ObjBodyFits(heap, right, kSRTableOffset + 4)) continue;
    const std::vector<int32> lefts = ListAt(heap, right, kSRLinks);
    if (kind == kDefaultInit) {
      GenFillShiftRegisterTable(heap, right);
    } else if (kind == kDefaultReInit && (kx::OHeapWord(heap, right) & kSRResetOnReInit)) {
      for (int32 left : lefts) {
        const TypedLocation l = GenDCOLocation(heap, left);
        GenResetData(heap, left, l.td, l.tmOffset, l.operand, l.disp);
      }
    }
  }
  StructureDefault(g, heap, node, kind);
}

void GenDefault(CodeGenState &g, OHeap heap, int32 obj, int32 kind) {
  if (!heap || !*heap) return;
  if (!obj) obj = OHeapRoot(heap) ? kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord) : 0;
  Send(g, heap, obj, kind);
}

}  // namespace

void SetGenDefaultMethod(int32 cls, GenDefaultMethod method) { Set(cls, method); }

void InstallGenDefault() {
  Set(kClassDiagram, DiagramDefault);
  Set(kClassStructureNode, StructureDefault);
  Set(kClassSequence, StructureDefault);
  Set(kClassSelect, SelectDefault);
  Set(kClassForLoop, LoopDefault);
  Set(kClassWhileLoop, LoopDefault);
  CodeGenHooks().genDefault = GenDefault;
  RegisterSubVICode();
  RegisterExtCodeGen();
}
