// Labels of the generated code and their patching (kxcodegen.h).
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {

// Ties label numbers to code positions and patches the references once all positions are known.
// GenOpenLabels creates the table, the define and reference calls fill it while code is emitted,
// and GenCloseLabels walks it, patches each field and disposes of it. Table errors are folded into
// the shared state's error bits, after which defining and referring do nothing.
CodeGenState &G() { return GenState(); }

void AddErrors(int32 bits) {
  if (bits & 1) G().errors |= kGenErrLists;
  if (bits & 8) G().errors |= kGenErrReported;
}

// The table hands over a reference and its label's position, which become the place to patch and
// the value to put there.
int32 ResolveVisit(void *, int32 *ref, int32 *position) {
  if (ref) GenResolveLabelRef(*ref, *position);
  return 0;
}

}  // namespace

void GenOpenLabels(InstrHandle vi) {
  CodeGenState &g = G();
  if (!GenCheck(!g.labelsOpen, "gencode2", 146, "the label table is open already")) return;
  int32 first = kGenNoVILabelBase;
  if (vi) {
    // Object heaps live in the application zone: their size is the header's
    // last offset + 1, whatever zone holds them.
    auto bytes = [](UHandle h) { return h && *h ? reinterpret_cast<const OHeapHdr *>(*h)->end + 1 : 0; };
    // New labels start above both heaps' sizes, leaving lower numbers to labels derived from heap
    // offsets. Heaps whose last offsets are 999 and 1999 give 1000 + 2000 = 3000.
    first = bytes(Rec(vi)->fpHeap) + bytes(Rec(vi)->bdHeap);
    if (first < 64) first = 64;  // above every fixed label
  }
  AddErrors(RelRefInit(first, &g.labels));
  g.labelsOpen = g.labels != nullptr;
}

int32 GenNewLabel() { return RelRefNewLabel(G().labels); }
int32 GenGetLabelCounter() { return RelRefNextLabel(G().labels); }
void GenSetLabelCounter(int32 n) { RelRefSetNextLabel(G().labels, n); }

void GenDefineLabel(int32 label) {
  CodeGenState &g = G();
  if (g.errors) return;
  const int32 bits = RelRefPlace(label, g.pc, g.labels);
  if (bits & 8) GenCheck(false, "relrefs", 301, "a label is placed twice");
  AddErrors(bits);
  // Code after a label can be reached by a jump, so it no longer counts as following one.
  g.afterJump = false;
}

void GenLabelRef(int32 isLong, int32 label) {
  CodeGenState &g = G();
  if (g.errors) return;
  AddErrors(RelRefAddRef(label, GenCurrentPC(isLong), g.labels));
}

void GenLabelMark(int32 label) {
  CodeGenState &g = G();
  if (g.errors) return;
  // A mark records that the label is used without naming a field; resolving skips it.
  AddErrors(RelRefAddRef(label, kRelRefMark, g.labels));
}

int32 *GenFindLabel(int32 label) { return RelRefLabelData(label, G().labels); }

void GenCloseLabels() {
  CodeGenState &g = G();
  if (!g.errors) RelRefForEach(nullptr, ResolveVisit, g.labels);
  RelRefDispose(&g.labels, 1);
  g.labelsOpen = false;
}

void GenResolveLabelRef(int32 position, int32 value) {
  // Tested first, so that a mark on a label never placed is not an error.
  if (position == kRelRefMark) return;
  if (value == -1) {
    GenCompilerError("reference to undefined label from: refPC=0x%lx", long(uInt32(position)));
    return;
  }
  // A position with the top bit set skips this range test. Others must leave room for four bytes:
  // with pc at 100 the last valid one is 96.
  if (!(position & int32(0x80000000)) && (position < 0 || position > G().pc - 4)) {
    GenCompilerError("bad patch location: refPC=0x%lx", long(uInt32(position)));
    return;
  }
  GenPatchRef(position, value);
}

int32 GenClumpExitLabel(OHeap heap, int32 node) {
  auto *f = CodeGenHooks().nodeClump;
  // Climbs from owner to owner until a clump after the first is found; the guard ends the walk if
  // the chain loops.
  for (int32 guard = 0; f && node && guard < 1000; ++guard) {
    int32 place = -1, first = 0, last = 0, lastNode = 0, owner = 0;
    if (!f(heap, node, &place, &first, &last, &lastNode, &owner)) {
      GenCheck(false, "gencode", 2549, "the node is not in its diagram's list");
      return kLabelDiagramEnd;
    }
    if (place > 0 && first && last && last >= first) return lastNode + 6;
    node = owner;
  }
  return kLabelDiagramEnd;
}
