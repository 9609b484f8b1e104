// Link fix-up after compaction. CompactOHeap writes every live object's
// future offset into its scratch word (the forwarding word, 8 bytes before
// the body) and then calls HeapCompactFixup before anything moves; every
// stored offset v is replaced by the word at v - 8 of the heap that holds
// the object v names.
#include "kxfixlinks.h"

#include <initializer_list>

#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// Replaces every stored offset that compaction is about to make stale with the object's future
// offset, while all objects still lie at their old places. HeapCompactFixup drives the pass: it
// first sends FixCrossLinks to the objects of other heaps that point into the compacting one, then
// FixLinks to the heap's own objects, then replaces the root, with holder hooks called in between
// and after. RegisterFixLinkMethods binds a method to each class, and each method comes down to
// ForwardOffset. This variable hands the compacting heap to the iteration callbacks, whose
// arguments are only a heap and an object.
OHeap gCompacting = nullptr;

// The reference points straight into the heap block, so it holds only until the heap is resized or
// moved. Word w is at byte 4 * w of the body: word 11 is at byte 44.
inline int32 &Body(OHeap h, int32 obj, int w) { return kx::OHeapWord(h, obj + 4 * w); }
inline const OHeapHdr *Hdr(OHeap h) { return reinterpret_cast<const OHeapHdr *>(*h); }

// Whether body word w lies inside the object (a stored heap may hold an
// object shorter than its class's layout).
inline bool HasWord(OHeap h, int32 obj, int w) { return 4 * w + 4 <= GetOHeapObjSize(h, obj); }
// Body word w, or 0 when the body is too short to hold it.
inline int32 WordOr0(OHeap h, int32 obj, int w) { return HasWord(h, obj, w) ? Body(h, obj, w) : 0; }

// A word may be forwarded only once per pass, since a second time would take the new offset for an
// old one. A class's list must therefore not repeat a word its parent's method forwards.
void Fwd(OHeap h, int32 obj, std::initializer_list<int> words) {
  for (int w : words) kx::ForwardBodyWord(h, obj, w);
}

// The heap linked to a panel or diagram heap through its root (word 11).
OHeap LinkedHeap(OHeap h) {
  // The root has to be read at its old offset here, so this must run before the heap's objects
  // move.
  int32 root = OHeapRoot(h);
  OHeap linked = root && HasWord(h, root, 11) ? reinterpret_cast<OHeap>(Body(h, root, 11)) : nullptr;
  // Only a heap of the list of all heaps is followed: the word is a
  // run-time value that a heap read from a file may hold stale.
  return linked && CheckOHeapRef(linked, kOHeapHdrSize) != objHeapNotListedErr ? linked : nullptr;
}

// ---- FixLinks (slot 2), by class family ----

int32 FixDDO(OHeap h, int32 o) { return Fwd(h, o, {1, 6}), 1; }
// Each method forwards the words its class adds and then calls its parent's method, so a changed
// parent layout reaches all its descendants. Word 10 is byte 40, the first field after the data
// display object record; RefNum keeps its shown control there too and shares this method.
int32 FixArray(OHeap h, int32 o) { return Fwd(h, o, {10}), FixDDO(h, o); }
int32 FixCluster(OHeap h, int32 o) { return Fwd(h, o, {10, 11}), FixDDO(h, o); }
// The whole set is 12, 13 and 17 here, 10 and 11 from FixCluster, and 1 and 6 from FixDDO.
int32 FixFrontPanel(OHeap h, int32 o) { return Fwd(h, o, {12, 13, 17}), FixCluster(h, o); }
int32 FixTable(OHeap h, int32 o) { return Fwd(h, o, {16}), FixDDO(h, o); }
int32 FixListbox(OHeap h, int32 o) { return Fwd(h, o, {12}), FixDDO(h, o); }
int32 FixGraph(OHeap h, int32 o) { return Fwd(h, o, {18}), FixDDO(h, o); }
int32 FixDCO(OHeap h, int32 o) { return Fwd(h, o, {1, 2}), 1; }
int32 FixDCOWithDisplay(OHeap h, int32 o) { return Fwd(h, o, {5}), FixDCO(h, o); }
int32 FixShiftRegister(OHeap h, int32 o) { return Fwd(h, o, {9}), FixDCO(h, o); }
int32 FixLoopTunnel(OHeap h, int32 o) {
  // Word 9 is treated as an offset only while this flag bit is set; otherwise it is left as it is.
  if (WordOr0(h, o, 0) & 0x200000) Fwd(h, o, {9});
  return FixDCO(h, o);
}
int32 FixStdNode(OHeap h, int32 o) { return Fwd(h, o, {1, 2, 3}), 1; }
int32 FixCastUnit(OHeap h, int32 o) { return Fwd(h, o, {9}), FixStdNode(h, o); }
int32 FixGrowable(OHeap h, int32 o) { return Fwd(h, o, {9, 10}), FixStdNode(h, o); }
int32 FixReplaceElt(OHeap h, int32 o) { return Fwd(h, o, {11, 12}), FixGrowable(h, o); }
int32 FixArraySubset(OHeap h, int32 o) { return Fwd(h, o, {12, 11}), FixGrowable(h, o); }
int32 FixIndexArray(OHeap h, int32 o) { return Fwd(h, o, {11}), FixGrowable(h, o); }
// Select, Sequence and Loop add their words on top of these, so a Loop forwards 15, 16, 17, 13,
// 11, 1, 2 and 3.
int32 FixStructure(OHeap h, int32 o) { return Fwd(h, o, {13, 11}), FixStdNode(h, o); }
int32 FixSelect(OHeap h, int32 o) { return Fwd(h, o, {15, 16}), FixStructure(h, o); }
int32 FixSequence(OHeap h, int32 o) { return Fwd(h, o, {15}), FixStructure(h, o); }
int32 FixLoop(OHeap h, int32 o) { return Fwd(h, o, {15, 16, 17}), FixStructure(h, o); }

int32 FixHierarchyNode(OHeap h, int32 o) {
  int32 old = o;
  Fwd(h, o, {1});
  ObjNeighbours &n = ObjNeighbourHooks();
  if (!n.isHierarchyHeap || !n.isHierarchyHeap(h)) {
    DBAssert(__FILE__, __LINE__, "hierarchy node in a heap that is not the hierarchy window's");
    return 1;
  }
  // Word 18 of the node's VI record holds the node's own offset.
  UHandle vi = n.linkedVI ? n.linkedVI(h, o) : nullptr;
  if (vi && *vi) {
    int32 &slot = reinterpret_cast<int32 *>(*vi)[18];
    // The VI record lies outside the heap, so no other object's method reaches this slot. It is
    // changed only while it still names this very node; a slot that is 0 or names another node
    // stays.
    if (slot == old) kx::ForwardOffset(h, slot);
  }
  return 1;
}

int32 FixDiagram(OHeap h, int32 o) { return Fwd(h, o, {1, 3, 4, 2}), 1; }

int32 FixSignal(OHeap h, int32 o) {
  Fwd(h, o, {1, 3, 2, 4});
  // The flag marks a signal whose probe keeps data of its own; the hook runs after the signal's
  // own words have been forwarded.
  if (WordOr0(h, o, 0) & 0x1000) {
    auto *probe = ObjNeighbourHooks().probeFixSignal;
    if (probe) probe(h, o);
    else DBAssert(__FILE__, __LINE__, "probed signal without a probe record");
  }
  return 1;
}

int32 FixTerminal(OHeap h, int32 o) {
  Fwd(h, o, {1, 2});
  // A front panel terminal's word 3 names an object of the panel heap, so looking it up in this
  // heap would fetch an unrelated word. CrossFixFPTerminal forwards it when the panel is
  // compacted.
  if (OHeapObjClass(h, o) != kClassFPTerminal) Fwd(h, o, {3});
  return 1;
}
int32 FixFPTerminal(OHeap h, int32 o) { return Fwd(h, o, {8}), FixTerminal(h, o); }

int32 FixList(OHeap h, int32 o) {
  int32 count = WordOr0(h, o, 0);
  // Word 0 is the count and the entries follow: a 16-byte object has room for (16 - 4) / 4 = 3.
  // With a count outside that range no entry is touched.
  int32 room = (GetOHeapObjSize(h, o) - 4) / 4;
  if (count < 0 || count > room) {
    DBAssert(__FILE__, __LINE__, "object list with a bad count");
    return 1;
  }
  for (int32 i = 0; i < count; ++i) kx::ForwardBodyWord(h, o, 1 + i);
  return 1;
}

int32 FixCEData(OHeap h, int32 o) {
  int32 count = WordOr0(h, o, 0);
  int32 size = GetOHeapObjSize(h, o);
  // The link is the word at byte 8 of each 24-byte step, so at 8, 32, 56 and so on. The size test
  // ends the loop early when the count promises more than the object holds: with 40 bytes, entries
  // 0 and 1 are forwarded and entry 2 is not.
  for (int32 i = 0; i < count && 8 + 24 * i + 4 <= size; ++i) kx::ForwardOffset(h, kx::OHeapWord(h, o + 8 + 24 * i));
  return 1;
}

int32 FixConnectorPane(OHeap h, int32 o) {
  int32 size = GetOHeapObjSize(h, o);
  // The count is a signed byte, the last one before the 16-byte records, so a negative value gives
  // no iterations.
  int32 count = size >= 16 ? static_cast<int8>((*h)[o + 15]) : 0;
  for (int32 i = 0; i < count && 16 + 16 * i + 4 <= size; ++i) kx::ForwardOffset(h, kx::OHeapWord(h, o + 16 + 16 * i));
  return 1;
}

int32 FixAnnex(OHeap h, int32 o) { return Fwd(h, o, {1, 6, 7}), 1; }
int32 FixWizardData(OHeap h, int32 o) { return Fwd(h, o, {1, 10}), 1; }
int32 FixInstrType(OHeap h, int32 o) { return Fwd(h, o, {1, 2}), 1; }

int32 FixHdrExtension(OHeap h, int32 o) {
  // Word 8 is missing from this list because it is a handle, not an offset; the offsets inside its
  // block are forwarded below.
  Fwd(h, o, {0, 2, 29, 4, 7, 24, 25, 26, 32, 30, 31});
  UHandle steps = reinterpret_cast<UHandle>(WordOr0(h, o, 8));
  if (!WordOr0(h, o, 4) || !steps) return 1;
  // The handle may belong to either memory zone, and each has its own size call. A handle known to
  // neither gives -1, and the loop then does not run.
  int32 size = AZIsValidHandle(steps) ? AZGetHandleSize(steps) : DSIsValidHandle(steps) ? DSGetHandleSize(steps) : -1;
  // Object-path steps: 16-byte records, up to the first whose word 1 is 0.
  for (int32 at = 0; at + 16 <= size; at += 16) {
    int32 *rec = reinterpret_cast<int32 *>(*steps + at);
    if (rec[1] == 0) break;
    kx::ForwardOffset(h, rec[0]);
  }
  return 1;
}

// ---- FixCrossLinks (slot 3): offsets into the compacted linked heap ----

int32 CrossFixCrossList(OHeap h, int32 o, ObjArg compacted) {
  OHeap c = compacted.Ptr<UPtr>();
  // Only the heap that this one is linked to can own the entries. If another heap is compacting,
  // they must stay as they are.
  if (!c || c != LinkedHeap(h)) return 1;
  int32 count = WordOr0(h, o, 0);
  int32 room = (GetOHeapObjSize(h, o) - 4) / 4;
  // The entry lies in h but is looked up in c, because the forwarding word belongs to the heap of
  // the object it names.
  for (int32 i = 0; i < count && i < room; ++i) kx::ForwardOffset(c, Body(h, o, 1 + i));
  return 1;
}

// Whether the compacted heap is the front panel of the VI that owns `h`.
bool IsOwnPanel(OHeap h, OHeap c) { return c && c == LinkedHeap(h) && OHeapKind(c) == kOHeapKindFPHP; }

int32 CrossFixBundleByName(OHeap h, int32 o, ObjArg compacted) {
  OHeap c = compacted.Ptr<UPtr>();
  // Word 11 names a panel object, so it changes only when the panel is compacted. The node's other
  // links are forwarded by FixGrowable when its own heap is compacted.
  if (IsOwnPanel(h, c) && HasWord(h, o, 11)) kx::ForwardOffset(c, Body(h, o, 11));
  return 1;
}

int32 CrossFixFPTerminal(OHeap h, int32 o, ObjArg compacted) {
  OHeap c = compacted.Ptr<UPtr>();
  if (IsOwnPanel(h, c) && HasWord(h, o, 3)) kx::ForwardOffset(c, Body(h, o, 3));
  return 1;
}

void SetFix(std::initializer_list<int32> classes, ObjMethodFor<kMsgFixLinks> m) {
  for (int32 c : classes) ObjSetMethod<kMsgFixLinks>(c, m);
}

int32 SendFixCrossLinks(OHeap h, int32 o) { return ObjSendFixCrossLinks(h, o, gCompacting); }
int32 SendFixLinks(OHeap h, int32 o) { return ObjSendFixLinks(h, o); }

}  // namespace

// Takes the offset by reference, so the slot may lie in another heap or outside any. Zero means no
// object and stays zero. Example: an offset of 0x120 whose forwarding word at 0x118 holds 0xE0
// becomes 0xE0.
void kx::ForwardOffset(OHeap heap, int32 &offset) {
  if (!offset) return;
  const OHeapHdr *hd = Hdr(heap);
  // An offset that is not a multiple of 4, or lies outside the block area, would fetch a
  // meaningless word, so it is reported and kept unchanged.
  if ((offset & 3) || offset < hd->firstBlock + kOHeapBlockHdrSize || offset > hd->end) {
    DBAssert(__FILE__, __LINE__, "stored object offset outside its heap");
    return;
  }
  offset = OHeapWord(heap, offset - 8);
}

// The length test keeps a short object from having a word of its neighbour rewritten.
void kx::ForwardBodyWord(OHeap heap, int32 obj, int word) {
  if (!HasWord(heap, obj, word)) {
    DBAssert(__FILE__, __LINE__, "object too short for the links of its class");
    return;
  }
  ForwardOffset(heap, OHeapWord(heap, obj + 4 * word));
}

void RegisterFixLinkMethods() {
  SetFix({kClassDataDisplayObject, kClassFixedConstant, kClassBoolean, kClassNumeric, kClassString, kClassColorBox,
          kClassRing, kClassSlide, kClassKnob, kClassPath, kClassHandle, kClassPicture, kClassPixmap, kClassUserItem,
          kClassTypeDefinition, kClassColorRamp, kClassTag, kClassOleVariant, kClassGrouperObject, kClassScale},
         FixDDO);
  SetFix({kClassArray, kClassRefNum}, FixArray);
  SetFix({kClassCluster}, FixCluster);
  SetFix({kClassFrontPanel}, FixFrontPanel);
  SetFix({kClassTable}, FixTable);
  SetFix({kClassListbox}, FixListbox);
  SetFix({kClassGraphChart}, FixGraph);
  SetFix({kClassDataController, kClassBlockDiagDataController, kClassLoopCount, kClassLoopTest, kClassLoopMax,
          kClassSequenceTunnel, kClassSequenceLocal, kClassSelectTunnel, kClassCaseSelector, kClassParameter,
          kClassIUseDCO, kClassMuxDCO, kClassDemuxDCO, kClassCINParameter, kClassABuildDCO, kClassCABuildDCO,
          kClassConcatDCO, kClassDecimateDCO, kClassInterLeaveDCO, kClassArrayIndexerDCO, kClassArrayEltReplacerDCO,
          kClassSubsetDCO, kClassFormulaBoxDCO, kClassNamedMuxDCO, kClassGRefDCO, kClassEFNParameter, kClassCpdArithDCO,
          kClassPropItem, kClassHGrowCItem, kClassScanfArg, kClassPrintfArg, kClassExtFormulaBoxDCO, kClassInvokeItem},
         FixDCO);
  SetFix({kClassFPDataController, kClassBDConstant, kClassInnerLoopTunnel}, FixDCOWithDisplay);
  SetFix({kClassShiftRegister, kClassShiftRegister44}, FixShiftRegister);
  SetFix({kClassLoopTunnel}, FixLoopTunnel);
  SetFix({kClassHierarchySignal, kClassStandardNode, kClassSelfRefNode, kClassFunction, kClassSubVI,
          kClassGlobalVariable, kClassFormulaBox, kClassConfigurationNode, kClassSubVICore}, FixStdNode);
  SetFix({kClassCastUnit}, FixCastUnit);
  SetFix({kClassGrowableNode, kClassBundle, kClassUnbundle, kClassCodeInterfaceNode, kClassBuildArray,
          kClassBuildClusterArray, kClassConcatenateStrings, kClassDecimate1DArray, kClassInterleave1DArrays,
          kClassUnbundleByName, kClassExternalFunctionNode}, FixGrowable);
  SetFix({kClassReplaceArrayElement}, FixReplaceElt);
  SetFix({kClassArraySubset}, FixArraySubset);
  SetFix({kClassIndexArray}, FixIndexArray);
  SetFix({kClassStructureNode}, FixStructure);
  SetFix({kClassSelect}, FixSelect);
  SetFix({kClassSequence}, FixSequence);
  SetFix({kClassForLoop, kClassWhileLoop}, FixLoop);
  SetFix({kClassHierarchyNode}, FixHierarchyNode);
  SetFix({kClassDiagram}, FixDiagram);
  SetFix({kClassSignal}, FixSignal);
  SetFix({kClassTerminal}, FixTerminal);
  SetFix({kClassFPTerminal}, FixFPTerminal);
  SetFix({kClassList}, FixList);
  SetFix({kClassCEData}, FixCEData);
  SetFix({kClassConnectorPane}, FixConnectorPane);
  SetFix({kClassAnnex}, FixAnnex);
  SetFix({kClassWizardData}, FixWizardData);
  SetFix({kClassInstrTypeRecord}, FixInstrType);
  SetFix({kClassHdrExtension}, FixHdrExtension);
  // A CrossList's entries name objects of the linked heap: it is not
  // forwarded with its own heap but through FixCrossLinks.
  ObjSetNullMethod(kClassCrossList, kMsgFixLinks);
  ObjSetMethod<kMsgFixCrossLinks>(kClassCrossList, CrossFixCrossList);
  ObjSetMethod<kMsgFixCrossLinks>(kClassUnbundleByName, CrossFixBundleByName);
  ObjSetMethod<kMsgFixCrossLinks>(kClassFPTerminal, CrossFixFPTerminal);
  // None of the classes registered there appears above, so neither registration overrides the
  // other.
  RegisterFixLinkStandIns();
}

OHeap CompactingHeap() { return gCompacting; }

void HeapCompactFixup(OHeap heap) {
  // Restored at the end, so a nested call leaves the outer compaction's heap in place.
  OHeap previous = gCompacting;
  gCompacting = heap;
  ObjNeighbours &n = ObjNeighbourHooks();
  int32 kind = OHeapKind(heap);
  if (kind == kOHeapKindFPHP || kind == kOHeapKindBDHP) {
    OHeap linked = LinkedHeap(heap);
    if (linked) IterOHeapObjs(linked, SendFixCrossLinks);
    else DBAssert(__FILE__, __LINE__, "panel or diagram heap without its linked heap");
    int32 root = OHeapRoot(heap);
    UHandle vi = root ? reinterpret_cast<UHandle>(WordOr0(heap, root, 1)) : nullptr;
    OHeap backup = (vi && n.undoBkupHeap) ? n.undoBkupHeap(vi) : nullptr;
    // The undo backup heap holds cross links into this heap as well, and they would go stale in
    // the same way.
    if (backup) IterOHeapObjs(backup, SendFixCrossLinks);
  }
  if (n.holders[kHolderLinker]) n.holders[kHolderLinker](heap);
  IterOHeapObjs(heap, SendFixLinks);
  // The root is replaced only now because the steps above read through it at its old offset. The
  // hooks that follow find the new root already set.
  int32 root = OHeapRoot(heap);
  kx::ForwardOffset(heap, root);
  SetOHeapRoot(heap, root);
  if (n.holders[kHolderTracking]) n.holders[kHolderTracking](heap);
  for (int i = kHolderCallbacks; i < kObjOffsetHolderCount; ++i)
    if (n.holders[i]) n.holders[i](heap);
  gCompacting = previous;
}
