// The links from diagram nodes to the VIs and external code they stand for.
// A node whose VI or code could not be found keeps the stored reference to
// the missing one in the same word and says so with a flag bit.
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "mgdebug.h"

namespace {

// Reads and writes the one body word through which a node refers to its VI or code, together with
// the flag bit in the first body word that says which meaning the link word has. With the bit
// clear it holds the resolved handle, with the bit set the stored reference. LinkOf picks the flag
// by class for VI links, while the CIN functions use their own fixed flag. Hierarchy nodes keep a
// VI at another offset and have no unresolved state. Handles share a 32-bit word, so the casts
// need 32-bit pointers.
struct LinkClass {
  int32 cls;
  int32 unresolvedFlag;
};
// The link word is the thirteenth word of the body for all of these.
constexpr LinkClass kLinkClasses[] = {
    {kClassSubVI, kLinkFlagVIUnresolved},
    {kClassGlobalVariable, kLinkFlagVIUnresolved},
    {kClassConfigurationNode, kLinkFlagVIUnresolved},
    {kClassTypeDefinition, kLinkFlagTypeDefUnresolved},
};
// Both are byte offsets: 48 / 4 = 12 words precede the link word, and 8 / 4 = 2 precede the
// hierarchy node's VI.
constexpr int32 kLinkWord = 48, kHierarchyVIWord = 8;

const LinkClass *LinkOf(OHeap heap, int32 obj) {
  if (!kx::ObjLive(heap, obj, kLinkWord + 4)) return nullptr;
  int32 cls = OHeapObjClass(heap, obj);
  // Classes are compared exactly, without regard to inheritance, so a class derived from SubVI
  // needs a row of its own, as Global Variable has.
  for (const LinkClass &l : kLinkClasses)
    if (l.cls == cls) return &l;
  return nullptr;
}

bool IsHierarchyNode(OHeap heap, int32 obj) {
  return OHeapObjClass(heap, obj) == kClassHierarchyNode && kx::ObjLive(heap, obj, kHierarchyVIWord + 4);
}

int32 &Flags(OHeap heap, int32 obj) { return kx::OHeapWord(heap, obj); }
int32 &Word(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

bool IsCIN(OHeap heap, int32 cin) {
  if (OHeapObjClass(heap, cin) == kClassCodeInterfaceNode && kx::ObjLive(heap, cin, kLinkWord + 4)) return true;
  DBAssert("objlinks", __LINE__, "not a Code Interface Node");
  return false;
}

}  // namespace

UHandle ObjGetLinkedVI(OHeap heap, int32 obj) {
  // Hierarchy nodes must be tested first: they are not in kLinkClasses and would otherwise end in
  // the assert.
  if (IsHierarchyNode(heap, obj)) return reinterpret_cast<UHandle>(Word(heap, obj, kHierarchyVIWord));
  const LinkClass *l = LinkOf(heap, obj);
  if (!l) {
    DBAssert("objlinks", __LINE__, "not a node linked to a VI");
    return nullptr;
  }
  // The word now holds a stored reference, which must not be handed out as a VI.
  if (Flags(heap, obj) & l->unresolvedFlag) return nullptr;
  return reinterpret_cast<UHandle>(Word(heap, obj, kLinkWord));
}

void ObjSetLinkedVI(OHeap heap, int32 obj, UHandle vi) {
  if (IsHierarchyNode(heap, obj)) {
    Word(heap, obj, kHierarchyVIWord) = reinterpret_cast<int32>(vi);
    return;
  }
  const LinkClass *l = LinkOf(heap, obj);
  if (!l) {
    DBAssert("objlinks", __LINE__, "not a node linked to a VI");
    return;
  }
  // The flag and the word change together, or a reader would take one kind of value for the other.
  Flags(heap, obj) &= ~l->unresolvedFlag;
  Word(heap, obj, kLinkWord) = reinterpret_cast<int32>(vi);
}

UHandle ObjGetUnresolvedRef(OHeap heap, int32 obj) {
  const LinkClass *l = LinkOf(heap, obj);
  if (!l) {
    DBAssert("objlinks", __LINE__, "not a node linked to a VI");
    return nullptr;
  }
  return (Flags(heap, obj) & l->unresolvedFlag) ? reinterpret_cast<UHandle>(Word(heap, obj, kLinkWord)) : nullptr;
}

void ObjSetUnresolvedRef(OHeap heap, int32 obj, UHandle reference) {
  const LinkClass *l = LinkOf(heap, obj);
  if (!l) {
    DBAssert("objlinks", __LINE__, "not a node linked to a VI");
    return;
  }
  Flags(heap, obj) |= l->unresolvedFlag;
  Word(heap, obj, kLinkWord) = reinterpret_cast<int32>(reference);
}

UHandle CINGetCodeRef(OHeap heap, int32 cin) {
  if (!IsCIN(heap, cin) || (Flags(heap, cin) & kLinkFlagCodeUnresolved)) return nullptr;
  return reinterpret_cast<UHandle>(Word(heap, cin, kLinkWord));
}

// The result 0 stands both for a node that is resolved and for an object that is not a Code
// Interface Node.
int32 CINGetUnresolvedRef(OHeap heap, int32 cin) {
  if (!IsCIN(heap, cin) || !(Flags(heap, cin) & kLinkFlagCodeUnresolved)) return 0;
  return Word(heap, cin, kLinkWord);
}

void CINSetCodeRef(OHeap heap, int32 cin, UHandle code) {
  if (!IsCIN(heap, cin)) return;
  Flags(heap, cin) &= ~kLinkFlagCodeUnresolved;
  Word(heap, cin, kLinkWord) = reinterpret_cast<int32>(code);
}

void CINSetUnresolvedRef(OHeap heap, int32 cin, int32 reference) {
  if (!IsCIN(heap, cin)) return;
  Flags(heap, cin) |= kLinkFlagCodeUnresolved;
  Word(heap, cin, kLinkWord) = reference;
}
