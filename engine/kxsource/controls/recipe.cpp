// Data recipes and text recipes (kxrecipe.h).
//
// Recipes are kept by undo and read back from its heap: every word is
// checked against the recipe's size and the data it names; nothing is read
// past a descriptor, a handle or the recipe.
#include "kxrecipe.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdataptr.h"
#include "kxfpdata.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace {

// Every failed check in this file that is worth an assert comes here, with a fixed number and a
// text. DBAssert is called for the report alone: the callers go on to return their own failure
// value.
void Fail(int32 line, const char *what) { DBAssert("recipe", line, what); }

bool IsArr(int32 c) { return c == kTDArray || c == kTDArrayView; }
// A descriptor without its named wrappers.
ConstTDPtr Bare(ConstTDPtr td) {
  // The bound ends a chain of wrappers that is too long or runs in a circle. What comes back may
  // then still be a named type, which the walks reject because it is neither array nor cluster.
  for (int32 i = 0; td && TDCode(td) == kTDNamedType && i < kTDMaxDepth; ++i) td = TDNamedInner(td);
  return td;
}
int32 Ld32(const void *p) {
  int32 v;
  // Copied byte by byte because the word may lie at an address that is not aligned for an int32.
  std::memcpy(&v, p, 4);
  return v;
}
// An object number of 0 or less means no object. The caller passes the number of body bytes it is
// about to read, so a true result covers reads up to that size and no further.
bool LiveObj(OHeap heap, int32 obj, int32 bytes) { return heap && obj > 0 && kx::ObjBodyFits(heap, obj, bytes); }
// Whether the object is a data controller (its class's kind 'DCO ').
bool IsDCO(OHeap heap, int32 obj) {
  // The size is tested against the whole DataControllerRec, so a caller may read typeDesc straight
  // after a true result.
  if (!LiveObj(heap, obj, int32(sizeof(DataControllerRec)))) return false;
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec && rec->kindCode == kx::FourCC("DCO ");
}
// The heap's address is kept in one 32-bit word. Going through uint32_t first keeps an address
// with its top bit set from being sign-extended when uintptr_t is wider.
OHeap HeapOf(const int32 *r) { return reinterpret_cast<OHeap>(static_cast<uintptr_t>(static_cast<uint32_t>(r[kRecipeHeap]))); }
// The words of a recipe as stored: at least its header, at most what was
// allocated for it (undo keeps the size it wrote).
int32 SizeOf(const int32 *r) { return r ? r[kRecipeSize] : 0; }

}  // namespace

// ---- Walks ----

int32 RecipeWalkType(const int32 *r, ConstTDPtr td, ConstTDPtr *type) {
  *type = nullptr;
  const int32 size = SizeOf(r);
  // A size of exactly kRecipeSteps is valid: there are no steps, the loop is skipped and the
  // result is the root type itself, with its named wrappers still on.
  if (size < kRecipeSteps || !td) return kRecipeMismatch;
  for (int32 at = kRecipeSteps; at < size;) {
    td = Bare(td);
    const int32 c = TDCode(td);
    if (IsArr(c)) {
      const int32 dims = TDCount(td);
      // An array step is the element index followed by one size per dimension, so {5, 3, 4} is one
      // step of three words in a 2-D array. The whole step must lie inside the recipe before its
      // words are used.
      if (at + 1 + dims > size || r[at] < -1) return kRecipeMismatch;
      if (r[at] == -1) {
        // Index -1 names no element, so nothing can be walked below it and the step has to be the
        // last one.
        if (at + 1 + dims != size) return kRecipeMismatch;
        break;  // the array itself
      }
      td = TDArrayElem(td);
      at += 1 + dims;
    } else if (c == kTDCluster) {
      // A cluster step is a single word, the element's number, counted from 0.
      if (r[at] < 0 || r[at] >= TDCount(td)) return kRecipeMismatch;
      td = TDElem(td, r[at]);
      ++at;
    } else {
      return kRecipeMismatch;
    }
  }
  *type = td;
  return kRecipeOK;
}

// Walks descriptor and value in step. At an array, d is the address of the handle; at a cluster,
// the address of the cluster's data. With fixSizes the arrays on the path are resized to the sizes
// in the recipe, and the recipe itself may be rewritten, so it is not const.
int32 RecipeWalkData(int32 *r, ConstTDPtr td, UPtr d, Bool32 fixSizes, UPtr *data, ConstTDPtr *type) {
  *data = nullptr;
  *type = nullptr;
  const int32 size = SizeOf(r);
  if (size < kRecipeSteps || !td || !d) return kRecipeMismatch;
  // Stays true from the first resized array on, so that one array at most has its sizes in the
  // recipe replaced.
  bool changed = false;
  for (int32 at = kRecipeSteps; at < size;) {
    td = Bare(td);
    const int32 c = TDCode(td);
    if (IsArr(c)) {
      const int32 dims = TDCount(td);
      if (dims < 1 || at + 1 + dims > size) return kRecipeMismatch;
      UHandle h;
      std::memcpy(&h, d, sizeof h);
      // The array's block begins with one 4-byte size per dimension. A null or empty handle has no
      // sizes to compare and no element to reach, so the walk fails here, even with fixSizes.
      if (!h || !*h || DSGetHandleSize(h) < 4 * dims) return kRecipeMismatch;
      const int32 *stored = r + at + 1;
      std::vector<int32> cur(size_t(dims), 0);
      for (int32 k = 0; k < dims; ++k) {
        cur[size_t(k)] = Ld32(*h + 4 * k);
        if (stored[k] < 0) return kRecipeMismatch;
      }
      bool shrank = false;
      if (fixSizes) {
        // Growing and shrinking are collected apart because they go to ArrayResizeDims in separate
        // calls. The position given for a dimension is the smaller of its two sizes: from 3 to 5
        // it is 3 with +2, from 5 to 3 it is 3 with -2.
        std::vector<int32> grow(size_t(dims), 0), shrink(size_t(dims), 0), pos(size_t(dims), 0);
        bool anyGrow = false, anyShrink = false;
        for (int32 k = dims - 1; k >= 0; --k) {
          const int32 diff = stored[k] - cur[size_t(k)];
          if (diff > 0) grow[size_t(k)] = diff, anyGrow = true;
          // The check runs before either resize call, so a refusal here leaves this array as it
          // was. The opposite case, an outer dimension that grows around an inner one that
          // shrinks, is accepted.
          if (diff < 0) {
            shrink[size_t(k)] = diff, anyShrink = true;
            // A dimension that must shrink around one that must grow.
            for (int32 j = k + 1; j < dims; ++j)
              if (stored[j] > cur[size_t(j)]) return kRecipeMismatch;
          }
          pos[size_t(k)] = diff > 0 ? cur[size_t(k)] : stored[k];
        }
        if (anyGrow && ArrayResizeDims(td, h, pos.data(), grow.data(), nullptr)) return kRecipeNoMemory;
        if (anyShrink && ArrayResizeDims(td, h, pos.data(), shrink.data(), nullptr)) return kRecipeNoMemory;
        // Recipe and data trade sizes. If the data has 3 elements and the recipe says 5, the data
        // becomes 5 and the recipe now says 3, so the next call with fixSizes brings the data back
        // to 3. cur still holds the old sizes here; it is read again further down.
        if ((anyGrow || anyShrink) && !changed) {
          // The sizes found before, for the way back.
          for (int32 k = 0; k < dims; ++k) r[at + 1 + k] = cur[size_t(k)];
          changed = true;
        }
        shrank = anyShrink;
        for (int32 k = 0; k < dims; ++k) cur[size_t(k)] = Ld32(*h + 4 * k);
      }
      // After a shrink the element named by the recipe may be gone, so the walk ends with success
      // at the array: data is the address of its handle and type is the array's descriptor.
      if (shrank) {
        *data = d;
        *type = td;
        return kRecipeOK;
      }
      const int32 index = r[at];
      // The whole array is reported by its own code, with data and type left null. RecipeWalkType
      // differs: there the same step gives kRecipeOK and the array's type.
      if (index == -1) return kRecipeWholeArray;
      if (index < -1) return kRecipeMismatch;
      ConstTDPtr e = TDArrayElem(td);
      // The index is flat, not one per dimension. Elements start after the sizes, rounded up for
      // the element's alignment: with one dimension and 8-byte elements aligned to 8, first is 8
      // and element 2 takes bytes 24 to 32. The sum is done in 64 bits because index times size
      // can exceed an int32.
      const int64_t esize = DataSize(e), first = AlignDatum(e, 4 * dims);
      const int64_t end = first + int64_t(index) * esize + esize;
      if (esize <= 0 || end > int64_t(DSGetHandleSize(h))) return kRecipeMismatch;
      // From here d points into the array's block, so the result holds only until that handle is
      // resized or disposed of.
      d = *h + first + int64_t(index) * esize;
      td = e;
      at += 1 + dims;
    } else if (c == kTDCluster) {
      if (r[at] < 0 || r[at] >= TDCount(td)) return kRecipeMismatch;
      // td is passed by address, so this one call moves both the data pointer and the descriptor
      // on to the element.
      d = TDClusterElemOffset(&td, d, r[at]);
      if (!d) return kRecipeMismatch;
      ++at;
    } else {
      return kRecipeMismatch;
    }
  }
  *data = d;
  *type = td;
  return kRecipeOK;
}

namespace {

// The root's type at the undo level and its value.
bool Root(const int32 *r, int32 level, OHeap *heap, ConstTDPtr *td) {
  // The order matters: the size test shows that the header words exist, IsDCO shows that the
  // object can hold a DataControllerRec, and only then is typeDesc read from it.
  if (SizeOf(r) < kRecipeSteps) return false;
  *heap = HeapOf(r);
  if (!IsDCO(*heap, r[kRecipeDCO])) return false;
  *td = TMGetTypeDescAtLevel(*heap, kx::ObjRec<DataControllerRec>(*heap, r[kRecipeDCO])->typeDesc, level);
  return *td != nullptr;
}

}  // namespace

// Finds the controller's own value and walks down from it. Pass fixSizes when the data should take
// the recipe's sizes; the recipe must then be writable, as RecipeWalkData may store the old sizes
// in it.
int32 RecipeDataPtr(int32 *r, int32 level, UPtr *data, ConstTDPtr *type, Bool32 fixSizes) {
  *data = nullptr;
  *type = nullptr;
  OHeap heap = nullptr;
  ConstTDPtr td = nullptr;
  if (!Root(r, level, &heap, &td)) return kRecipeNotDCO;
  UPtr base = nullptr;
  // The 0 stands in the place of a child: the controller is asked for its own value. The value
  // lies at base plus offset, and an offset of 0 or less counts as no data.
  const int32 offset = ObjSendGetDataPtr(heap, r[kRecipeDCO], 0, kDataPtrValue, &base);
  if (!base || offset <= 0) return kRecipeMismatch;
  return RecipeWalkData(r, td, base + offset, fixSizes, data, type);
}

// Needs the types alone, so it works where the data is missing or has other sizes than the recipe.
int32 RecipeTypeDesc(const int32 *r, int32 level, ConstTDPtr *type) {
  *type = nullptr;
  OHeap heap = nullptr;
  ConstTDPtr td = nullptr;
  if (!Root(r, level, &heap, &td)) return kRecipeNotDCO;
  return RecipeWalkType(r, td, type);
}

// Follows display objects and descriptors side by side, since the descriptor tells how many words
// a step takes. The result is 0 on a failure; a recipe without steps gives the controller's own
// ddo.
int32 RecipeFindDDO(const int32 *r, int32 level) {
  OHeap heap = nullptr;
  ConstTDPtr td = nullptr;
  if (!Root(r, level, &heap, &td)) return 0;
  const int32 dco = r[kRecipeDCO];
  if (!LiveObj(heap, dco, int32(sizeof(FrontPanelDataControllerRec)))) return 0;
  int32 ddo = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  const int32 size = SizeOf(r);
  int32 at = kRecipeSteps;
  while (at < size) {
    if (!LiveObj(heap, ddo, int32(sizeof(DataDisplayObjectRec)))) return 0;
    int32 cls = OHeapObjClass(heap, ddo);
    // A type definition is replaced by one of its parts without using up a word of the recipe or a
    // level of the type.
    if (cls == kClassTypeDefinition) {
      ddo = ObjFindPart(heap, ddo, 8010, 0);
      continue;
    }
    td = Bare(td);
    // Object class and type must agree. The index word is not looked at, because the array has one
    // elementDdo whichever element is named.
    if (cls == kClassArray && IsArr(TDCode(td)) && LiveObj(heap, ddo, int32(sizeof(ArrayRec)))) {
      ddo = kx::ObjRec<ArrayRec>(heap, ddo)->elementDdo;
      at += 1 + TDCount(td);
      td = TDArrayElem(td);
    } else if (cls == kClassCluster && TDCode(td) == kTDCluster && LiveObj(heap, ddo, int32(sizeof(ClusterRec)))) {
      const int32 list = kx::ObjRec<ClusterRec>(heap, ddo)->ddoList;
      // The number is tested against both the type's count and the list's count, as it is used to
      // index both.
      if (r[at] < 0 || r[at] >= TDCount(td) || !list || r[at] >= ObjListCount(heap, list)) return 0;
      ddo = ObjListEntry(heap, list, r[at]);
      td = TDElem(td, r[at]);
      ++at;
    } else {
      return 0;
    }
  }
  // An array step that runs past the end leaves at greater than size, and that gives 0 here.
  return at == size ? ddo : 0;
}

// Returns 0 for a sound recipe, 2 for an index out of its range, and 1 for a wrong shape: a
// cut-off step, a negative size, -1 before the last step, or a step into something that is neither
// array nor cluster. A root that cannot be found gives kRecipeNotDCO.
int32 RecipeSanity(const int32 *r, int32 level) {
  OHeap heap = nullptr;
  ConstTDPtr td = nullptr;
  if (!Root(r, level, &heap, &td)) return kRecipeNotDCO;
  const int32 size = SizeOf(r);
  for (int32 at = kRecipeSteps; at < size;) {
    td = Bare(td);
    const int32 c = TDCode(td);
    if (IsArr(c)) {
      const int32 dims = TDCount(td);
      if (r[at] < -1) return 2;
      if (at + 1 + dims > size) return 1;
      for (int32 k = 0; k < dims; ++k)
        if (r[at + 1 + k] < 0) return 1;
      if (r[at] == -1 && at + 1 + dims != size) return 1;
      td = TDArrayElem(td);
      at += 1 + dims;
    } else if (c == kTDCluster) {
      if (r[at] < 0 || r[at] >= TDCount(td)) return 2;
      td = TDElem(td, r[at]);
      ++at;
    } else {
      return 1;
    }
  }
  return 0;
}

// The recipe must not be null and must have its full header, which is printed before anything is
// checked. The steps cannot be split into words without the type, so the text ends after the
// header if the root is not found, and at the first step that does not fit.
void RecipeDump(const int32 *r, int32 level, std::string *out) {
  char line[96];
  *out += "Data DataRecipe\n";
  // The cast to uint32_t keeps a word with its top bit set from printing as sixteen digits where
  // long has 64 bits.
  std::snprintf(line, sizeof line, "heap = 0x%08lx\n", static_cast<unsigned long>(static_cast<uint32_t>(r[kRecipeHeap])));
  *out += line;
  std::snprintf(line, sizeof line, "size = %ld\ndco  = 0x%04lx\n\n", long(r[kRecipeSize]),
                static_cast<unsigned long>(static_cast<uint32_t>(r[kRecipeDCO])));
  *out += line;
  OHeap heap = nullptr;
  ConstTDPtr td = nullptr;
  if (!Root(r, level, &heap, &td)) return;
  const int32 size = SizeOf(r);
  for (int32 at = kRecipeSteps; at < size;) {
    td = Bare(td);
    const int32 c = TDCode(td);
    if (IsArr(c)) {
      const int32 dims = TDCount(td);
      if (at + 1 + dims > size) return;
      std::snprintf(line, sizeof line, "Array Element Offset %ld\n", long(r[at]));
      *out += line;
      *out += "Array Dimension Sizes:";
      for (int32 k = 0; k < dims; ++k) {
        std::snprintf(line, sizeof line, "  %ld", long(r[at + 1 + k]));
        *out += line;
      }
      *out += "\n";
      td = TDArrayElem(td);
      at += 1 + dims;
    } else if (c == kTDCluster) {
      std::snprintf(line, sizeof line, "Cluster Element %ld\n", long(r[at]));
      *out += line;
      // Tested after printing, so a number out of range still shows in the dump as its last line.
      if (r[at] < 0 || r[at] >= TDCount(td)) return;
      td = TDElem(td, r[at]);
      ++at;
    } else {
      return;
    }
  }
}

namespace {

// A Recipe object holds its recipe after its first word.
const int32 *RecipeIn(OHeap heap, int32 obj) {
  // The first test covers the header, so that the size word may be read. That size is limited
  // before it is multiplied, which keeps 4 + 4 * size from overflowing, and then the full body is
  // tested.
  if (!LiveObj(heap, obj, 4 + 4 * kRecipeSteps)) return nullptr;
  const int32 *r = reinterpret_cast<const int32 *>(*heap + obj + 4);
  const int32 size = r[kRecipeSize];
  return size >= kRecipeSteps && size < 0x10000 && kx::ObjBodyFits(heap, obj, 4 + 4 * size) ? r : nullptr;
}

// A recipe that RecipeIn rejects adds no text, and the message still returns 0.
int32 RecipeODump(OHeap heap, int32 obj, ObjArg out, ObjArg) {
  std::string *text = out.Ptr<std::string>();
  const int32 *r = RecipeIn(heap, obj);
  if (text && r) RecipeDump(r, 0, text);
  return 0;
}

int32 RecipeOSanity(OHeap heap, int32 obj, ObjArg, ObjArg) {
  const int32 *r = RecipeIn(heap, obj);
  // An unreadable recipe gives 1, the same answer as one of the wrong shape.
  return r ? RecipeSanity(r, 0) : 1;
}

}  // namespace

void RegisterRecipeMethods() {
  ObjSetMethod<kMsgDump>(kClassRecipe, RecipeODump);
  ObjSetMethod<kMsgSanity>(kClassRecipe, RecipeOSanity);
}

// ---- Building a data recipe ----

RecipeNeighbours &RecipeHooks() {
  // Created on the first call and shared by all callers, who fill it in through the returned
  // reference. Until allocRecipe is set, DCOMakeRecipe answers kRecipeNoMemory.
  static RecipeNeighbours table;
  return table;
}

namespace {

// The arguments of one MakeRecipe request, which works in two passes. Going up, each container
// adds its word count to the cursor; the controller allocates the total and sets the cursor to
// kRecipeSteps; coming back, the containers write, outermost first. For a cluster element inside a
// 1-D array, with the cursor begun at 0, that is 1 + 2 + kRecipeSteps words: the array writes its
// two, then the cluster its one.
struct MakeArgs {
  int32 child;
  int32 *cursor;
  int32 **recipe;
  int32 *flags;
};
MakeArgs ArgsOf(ObjArg child, ObjArg cursor, ObjArg recipe, ObjArg flags) {
  return {child.Int(), cursor.Ptr<int32>(), recipe.Ptr<int32 *>(), flags.Ptr<int32>()};
}
// The child is left out of the test because 0 is a valid value: the object is then asked about
// itself.
bool Sound(const MakeArgs &a) { return a.cursor && a.recipe && a.flags; }

// The request passed to the object's owner with the object as the child.
int32 PassUp(OHeap heap, int32 obj, const MakeArgs &a) {
  const int32 owner = LiveObj(heap, obj, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(heap, obj)->owner : 0;
  if (!LiveObj(heap, owner, int32(sizeof(ObjPartHeader)))) return kRecipeMismatch;
  // Limits the climb if the owners form a circle. The count covers nested sends on this thread, so
  // it must come down again before the return, whatever the answer was.
  static thread_local int32 depth = 0;
  if (depth >= kTDMaxDepth * 4) return kRecipeMismatch;
  ++depth;
  const int32 r = ObjSendMakeRecipe(heap, owner, obj, a.cursor, a.recipe, a.flags);
  --depth;
  return r;
}

// Writes (or, in compare mode, checks) the word at the cursor.
int32 Put(const MakeArgs &a, int32 value) {
  // Read through the pointer each time, since the recipe may be allocated during PassUp. Put
  // therefore has to come after PassUp; the size it checks against was set by DCOMakeRecipe.
  int32 *r = *a.recipe;
  if (!r || *a.cursor < kRecipeSteps || *a.cursor >= r[kRecipeSize]) return kRecipeMismatch;
  if (*a.flags & kRecipeCompare) {
    if (r[*a.cursor] != value) return kRecipeMismatch;
  } else {
    r[*a.cursor] = value;
  }
  ++*a.cursor;
  return kRecipeOK;
}

// A plain display object adds no step of its own, so the path looks as if its owner had been asked
// directly.
int32 DDOMakeRecipe(OHeap heap, int32 obj, ObjArg child, ObjArg cursor, ObjArg recipe, ObjArg flags) {
  const MakeArgs a = ArgsOf(child, cursor, recipe, flags);
  return Sound(a) ? PassUp(heap, obj, a) : kRecipeMismatch;
}

// The root: the header.
int32 DCOMakeRecipe(OHeap heap, int32 obj, ObjArg child, ObjArg cursor, ObjArg recipe, ObjArg flags) {
  const MakeArgs a = ArgsOf(child, cursor, recipe, flags);
  if (!Sound(a) || !IsDCO(heap, obj)) return kRecipeMismatch;
  *a.cursor += kRecipeSteps;
  // Without kRecipeAllocate no recipe is touched: the answer is kRecipeMismatch and the cursor is
  // left at the total word count.
  if (!(*a.flags & kRecipeAllocate)) return kRecipeMismatch;
  auto *alloc = RecipeHooks().allocRecipe;
  // The hook receives the address of the flags as well as of the recipe, so the flags are read
  // again after it.
  if (!alloc || alloc(heap, obj, *a.cursor, a.recipe, a.flags) || !*a.recipe) return kRecipeNoMemory;
  int32 *r = *a.recipe;
  // The low 32 bits of the heap's address, the form that HeapOf turns back into a pointer.
  const int32 heapWord = int32(uint32_t(reinterpret_cast<uintptr_t>(heap)));
  if (*a.flags & kRecipeCompare) {
    if (r[kRecipeHeap] != heapWord || r[kRecipeDCO] != obj) {
      *a.cursor = kRecipeSteps;
      return kRecipeMismatch;
    }
    // The size is set in compare mode too, because the new path can be longer than the stored one,
    // and the containers check their positions against this word on the way back.
    r[kRecipeSize] = *a.cursor;
  } else {
    r[kRecipeSize] = *a.cursor;
    r[kRecipeHeap] = heapWord;
    r[kRecipeDCO] = obj;
  }
  *a.cursor = kRecipeSteps;
  return kRecipeOK;
}

// A cluster (or variant): one word, the number of the child in its list.
int32 ClusterMakeRecipe(OHeap heap, int32 obj, ObjArg child, ObjArg cursor, ObjArg recipe, ObjArg flags) {
  const MakeArgs a = ArgsOf(child, cursor, recipe, flags);
  if (!Sound(a) || !LiveObj(heap, obj, kClusterDdoList + 4)) return kRecipeMismatch;
  // Without a child the request is about the cluster as a whole, which needs no word here.
  if (!a.child) return PassUp(heap, obj, a);
  *a.cursor += 1;
  // The whole-array request belongs to the array where it started. It is hidden from the owners,
  // so that an array further out records an element index instead of -1, and is put back for the
  // caller.
  const int32 whole = *a.flags & kRecipeWholeArrayFlag;
  *a.flags &= ~kRecipeWholeArrayFlag;
  const int32 r = PassUp(heap, obj, a);
  *a.flags |= whole;
  if (r) return r;
  const int32 list = kx::OHeapWord(heap, obj + kClusterDdoList);
  // The child's place in ddoList serves as the element number in the type as well; RecipeFindDDO
  // relies on the same match.
  const int32 n = list ? ObjListFind(heap, list, a.child) : -1;
  if (n < 0) return kRecipeMismatch;
  return Put(a, n);
}

// An array (or table): the element index its child shows (-1 for the
// array itself) and the dimension sizes.
int32 ArrayMakeRecipe(OHeap heap, int32 obj, ObjArg child, ObjArg cursor, ObjArg recipe, ObjArg flags) {
  const MakeArgs a = ArgsOf(child, cursor, recipe, flags);
  if (!Sound(a) || !LiveObj(heap, obj, int32(sizeof(DataDisplayObjectRec)))) return kRecipeMismatch;
  const int32 whole = *a.flags & kRecipeWholeArrayFlag;
  // With neither a child nor the whole-array flag, the array is an ordinary value of its owner and
  // adds no step.
  if (!a.child && !whole) return PassUp(heap, obj, a);
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  ConstTDPtr td = Bare(TMGetTypeDescAtLevel(heap, id, 0));
  if (!td || !IsArr(TDCode(td)) || TDCount(td) < 1) return kRecipeMismatch;
  const int32 dims = TDCount(td);
  *a.cursor += 1 + dims;
  *a.flags &= ~kRecipeWholeArrayFlag;
  const int32 r = PassUp(heap, obj, a);
  *a.flags |= whole;
  if (r) return r;
  // The array's data handle, and the element shown.
  UPtr base = nullptr;
  const int32 at = ObjSendGetDataPtr(heap, obj, 0, kDataPtrValue, &base);
  UHandle h = nullptr;
  if (base && at > 0) std::memcpy(&h, base + at, sizeof h);
  if (!h || !*h || DSGetHandleSize(h) < 4 * dims) return kRecipeMismatch;
  int32 index = -1;
  if (!whole) {
    UPtr block = nullptr;
    // The child's data must lie in this array's own block; otherwise no index can be worked out.
    // With two dimensions and 4-byte elements, first is 8, and an offset of 28 gives (28 - 8) / 4
    // = element 5.
    const int32 offset = ObjSendGetDataPtr(heap, obj, a.child, kDataPtrValue, &block);
    ConstTDPtr e = TDArrayElem(td);
    const int32 first = AlignDatum(e, 4 * dims), esize = DataSize(e);
    if (block != *h || offset < first || esize <= 0) return kRecipeMismatch;
    if ((offset - first) % esize) {
      Fail(144, "MakeRecipe: the shown element is not on an element's start");
      return kRecipeMismatch;
    }
    index = (offset - first) / esize;
  }
  int32 *rec = *a.recipe;
  // Room for the index and all sizes is tested at once, before the first word is written or
  // compared.
  if (!rec || *a.cursor < kRecipeSteps || *a.cursor + 1 + dims > rec[kRecipeSize]) return kRecipeMismatch;
  if (*a.flags & kRecipeCompare) {
    const int32 stored = rec[*a.cursor];
    // With the compare flag cleared, the containers further in write their words through Put or
    // this method instead of checking them.
    if (stored == -1 && index != -1) {
      // The whole array was kept: the element takes its place, with the
      // sizes when they differ, and comparing ends here.
      rec[*a.cursor] = index;
      for (int32 k = 0; k < dims; ++k)
        if (*a.flags & kRecipeSizesDiffer) rec[*a.cursor + 1 + k] = Ld32(*h + 4 * k);
      *a.flags &= ~kRecipeCompare;
    } else if (stored == index) {
      for (int32 k = dims - 1; k >= 0; --k)
        if (rec[*a.cursor + 1 + k] != Ld32(*h + 4 * k)) *a.flags |= kRecipeSizesDiffer;
      if (index == -1 && *a.cursor + 1 + dims != rec[kRecipeSize]) return kRecipeMismatch;
    } else {
      return kRecipeMismatch;
    }
  } else {
    rec[*a.cursor] = index;
    for (int32 k = 0; k < dims; ++k) rec[*a.cursor + 1 + k] = Ld32(*h + 4 * k);
  }
  *a.cursor += 1 + dims;
  return kRecipeOK;
}

}  // namespace

// Arrays and clusters add steps, controllers write the header, and the two general classes pass
// the request on unchanged.
void RegisterMakeRecipeMethods() {
  for (int32 cls : {kClassDataDisplayObject, kClassGrouperObject})
    ObjSetMethod<kMsgMakeRecipe>(cls, DDOMakeRecipe);
  for (int32 cls : {kClassDataController, kClassFPDataController, kClassBDConstant})
    ObjSetMethod<kMsgMakeRecipe>(cls, DCOMakeRecipe);
  for (int32 cls : {kClassCluster, kClassVariant}) ObjSetMethod<kMsgMakeRecipe>(cls, ClusterMakeRecipe);
  for (int32 cls : {kClassArray, kClassTable}) ObjSetMethod<kMsgMakeRecipe>(cls, ArrayMakeRecipe);
}

// ---- Text recipes ----

void TextRecipeClear(TextRecipe *t) {
  // The handle has to go before the record is zeroed, or its address is lost. As more is tested
  // first, a new TextRecipe must be zeroed before its first use; clearing one twice does no harm.
  if (t->more) AZDisposeHandle(t->more);
  std::memset(t, 0, sizeof *t);
}

// The first 16 entries are stored in the record and later ones in the handle more. On failure the
// whole recipe is cleared, including an edited object already recorded, so no partial path
// remains.
MgErr TextRecipeAppend(TextRecipe *t, int32 value) {
  const int32 n = t->pathCount;
  if (n < 0) {
    TextRecipeClear(t);
    return mFullErr;
  }
  if (n < 16) {
    t->path[n] = value;
    t->pathCount = n + 1;
    return mgNoErr;
  }
  const int32 extra = n - 16;
  // This limit also keeps the byte sizes below far inside an int32.
  if (extra >= 0x1000000) {
    TextRecipeClear(t);
    return mFullErr;
  }
  // The handle gains room for several entries at a time. Entry 16 needs 4 bytes and gets 64,
  // enough for entries 16 to 31; entry 32 needs 68 and the handle grows to 128.
  const int32 need = 4 * (extra + 1);
  if (!t->more || AZGetHandleSize(t->more) < need) {
    const int32 grown = 4 * (extra + 16);
    if (!t->more) t->more = AZNewHandle(grown);
    else if (AZSetHandleSize(t->more, grown)) {
      TextRecipeClear(t);
      return mFullErr;
    }
    if (!t->more) {
      TextRecipeClear(t);
      return mFullErr;
    }
  }
  std::memcpy(*t->more + 4 * extra, &value, 4);
  t->pathCount = n + 1;
  return mgNoErr;
}

// A bad index gives 0 after the assert, which a caller cannot tell from a stored 0, so stay below
// pathCount.
int32 TextRecipeGet(const TextRecipe *t, int32 index) {
  if (index < 0 || index >= t->pathCount) {
    Fail(589, "TextRecipeGet: an entry past the path");
    return 0;
  }
  if (index < 16) return t->path[index];
  if (!t->more || AZGetHandleSize(t->more) < 4 * (index - 16 + 1)) {
    Fail(595, "TextRecipeGet: the path's handle is missing or too small");
    return 0;
  }
  return Ld32(*t->more + 4 * (index - 16));
}

// ---- Finding the text being edited (message RecipeOwner, slot 77) ----

namespace {

// The marker labels of a scale and the legend area of a graph.
constexpr int32 kPartScaleMarker = 27, kPartLegendArea = 32;

TextRecipe *TextOf(ObjArg a) { return a.Ptr<TextRecipe>(); }
int32 Owner(OHeap heap, int32 obj) {
  return LiveObj(heap, obj, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(heap, obj)->owner : 0;
}
// Whether the object's text-edit record is the heap's current one.
bool Edited(OHeap heap, int32 obj) {
  // The root object's word kRootFocusTextWord holds the heap's current text-edit record as a
  // 32-bit address. It is a word number, hence the factor of 4.
  const int32 root = heap ? OHeapRoot(heap) : 0;
  if (!LiveObj(heap, obj, kLabelText + 4) || !LiveObj(heap, root, 4 * (kRootFocusTextWord + 1))) return false;
  const TRec current = reinterpret_cast<TRec>(
      static_cast<uintptr_t>(static_cast<uint32_t>(kx::OHeapWord(heap, root + 4 * kRootFocusTextWord))));
  const TRec own = kx::TextPartRecord(heap, obj);
  // The null test matters: an object without a record must not match a heap where nothing is being
  // edited.
  return own && own == current;
}
void Record(OHeap heap, int32 obj, TRec te, TextRecipe *t) {
  // The first record wins. A structure, scale or graph can record on the way up, and the label
  // that sent the request then finds the place taken when control returns to it.
  if (t->editedObj) return;
  t->editedObj = obj;
  int32 start = 0, end = 0;
  if (te) TGetSelection(te, &start, &end);
  t->selStart = start;
  t->selEnd = end;
}
// Reaching the top, or the depth limit, gives 0 and simply ends the path. A result other than 0 is
// an error, and the methods hand it on.
int32 Up(OHeap heap, int32 obj, TextRecipe *t) {
  const int32 owner = Owner(heap, obj);
  if (!LiveObj(heap, owner, int32(sizeof(ObjPartHeader)))) return 0;
  static thread_local int32 depth = 0;
  if (depth >= kTDMaxDepth * 4) return 0;
  ++depth;
  const int32 r = ObjSendRecipeOwner(heap, owner, obj, t);
  --depth;
  return r;
}
// The path above a container: its owner's part, up to the controller.
int32 UpToController(OHeap heap, int32 obj, TextRecipe *t) {
  // Paths are relative to the controller: the climb stops below it, and it adds no entry.
  return IsDCO(heap, Owner(heap, obj)) ? 0 : Up(heap, obj, t);
}
bool IsLabelClass(int32 cls) {
  return cls == kClassLabel || cls == kClassSelLabel || cls == kClassMultiLabel || cls == kClassBigMultiLabel;
}

// A display object: asked through a child, it passes the request up
// (unless its owner is a controller); asked itself, its labels are asked.
int32 DDORecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  // The two directions do not loop. A label found below climbs through Up, which names a child, so
  // the same object then passes the request on instead of searching its labels again.
  TextRecipe *t = TextOf(text);
  if (!t) return 0;
  if (child.Int()) return IsDCO(heap, Owner(heap, obj)) ? 0 : Up(heap, obj, t);
  if (!LiveObj(heap, obj, int32(sizeof(GrouperObjectRec)))) return 0;
  const int32 parts = kx::ObjRec<GrouperObjectRec>(heap, obj)->partsList;
  const int32 n = parts ? ObjListCount(heap, parts) : 0;
  // The search ends as soon as a label has recorded itself, or at the first error.
  for (int32 i = 0; i < n && !t->editedObj; ++i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!LiveObj(heap, part, int32(sizeof(ObjPartHeader))) || !IsLabelClass(OHeapObjClass(heap, part))) continue;
    if (const int32 r = ObjSendRecipeOwner(heap, part, 0, t)) return r;
  }
  return 0;
}

// A label being edited: the path above it, then the label itself; a
// multi-label adds the line it shows.
int32 LabelRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  if (child.Int()) {
    Fail(612, "RecipeOwner: a label asked through a child");
    return 0;
  }
  if (!t || !Edited(heap, obj)) return 0;
  // The owners append before the label does, so the path reads from the outermost entry inward.
  if (const int32 r = Up(heap, obj, t)) return r;
  const int32 cls = OHeapObjClass(heap, obj);
  if ((cls == kClassMultiLabel || cls == kClassBigMultiLabel) && LiveObj(heap, obj, kMLabelIndex + 4))
    if (const MgErr e = TextRecipeAppend(t, kx::OHeapWord(heap, obj + kMLabelIndex))) return e;
  Record(heap, obj, kx::TextPartRecord(heap, obj), t);
  return 0;
}

// A case structure's selector label being edited: the case shown, and the
// structure is recorded with the label's selection.
int32 SelectRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  if (!t || !LiveObj(heap, obj, int32(sizeof(SelectRec)))) return 0;
  const int32 label = kx::ObjRec<SelectRec>(heap, obj)->selString;
  // Other children, and a label that is not being edited, end the request here with nothing added.
  // Nothing is sent further up in either case, so the case shown is the structure's sole entry.
  if (!child.Int() || child.Int() != label || !Edited(heap, label)) return 0;
  if (const MgErr e = TextRecipeAppend(t, kx::ObjRec<SelectRec>(heap, obj)->structure.visDiagram)) return e;
  Record(heap, obj, kx::TextPartRecord(heap, label), t);
  return 0;
}

// Ends the climb: a request that reaches a diagram adds nothing and goes no higher.
int32 DiagramRecipeOwner(OHeap, int32, ObjArg, ObjArg) { return 0; }

// A table's cell label being edited: the row and column of the cell.
int32 TableRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  if (!t || !LiveObj(heap, obj, int32(sizeof(TableRec)))) return 0;
  const int32 label = kx::ObjRec<TableRec>(heap, obj)->editLabel;
  // The cell label is looked for when the table itself is asked. Requests through a child, or with
  // no cell being edited, are treated as for a plain display object.
  if (child.Int() || !label || !Edited(heap, label)) return DDORecipeOwner(heap, obj, child, text);
  if (const int32 r = UpToController(heap, obj, t)) return r;
  const TableRec *tb = kx::ObjRec<TableRec>(heap, obj);
  const int32 row = tb->editRow, col = tb->editCol;
  if (const MgErr e = TextRecipeAppend(t, row)) return e;
  if (const MgErr e = TextRecipeAppend(t, col)) return e;
  Record(heap, label, kx::TextPartRecord(heap, label), t);
  return 0;
}

// A scale's marker label being edited: the marker's number.
int32 ScaleRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  const int32 c = child.Int();
  // The child is shown to be live before its part header is read; the order of these tests must
  // stay.
  if (!t || !LiveObj(heap, obj, int32(sizeof(ScaleRec))) || !c || !LiveObj(heap, c, int32(sizeof(ObjPartHeader))) ||
      kx::PartHdr(heap, c)->partID != kPartScaleMarker || !Edited(heap, c))
    return DDORecipeOwner(heap, obj, child, text);
  if (const int32 r = UpToController(heap, obj, t)) return r;
  if (const MgErr e = TextRecipeAppend(t, kx::ObjRec<ScaleRec>(heap, obj)->activeMarker)) return e;
  Record(heap, c, kx::TextPartRecord(heap, c), t);
  return 0;
}

// A graph's legend label being edited: the legend row it shows, from its
// place below the top of the legend area.
int32 GraphRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  const int32 c = child.Int();
  if (!t || !LiveObj(heap, obj, int32(sizeof(GraphRec))) || !c || c != kx::ObjRec<GraphRec>(heap, obj)->legendLbl ||
      !LiveObj(heap, c, int32(sizeof(ObjPartHeader))) || !Edited(heap, c))
    return DDORecipeOwner(heap, obj, child, text);
  if (const int32 r = UpToController(heap, obj, t)) return r;
  const int32 area = ObjFindPart(heap, obj, kPartLegendArea, 0);
  const Rect b = kx::PartHdr(heap, c)->bounds;
  // Without a legend area the label's own top is used, and the row comes out as 0.
  const int32 top = LiveObj(heap, area, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(heap, area)->bounds.top : b.top;
  const int32 centre = (int32(b.top) + int32(b.bottom)) / 2;
  // A row is taken to be the label's height plus 6. With the area's top at 10 and the label from
  // 52 to 66, the centre is 59, the row height 20, and (59 - 10) / 20 gives row 2. The fallback to
  // 1 prevents a division by zero.
  int32 row = (centre - top) / (int32(b.bottom) - int32(b.top) + 6 > 0 ? int32(b.bottom) - int32(b.top) + 6 : 1);
  if (row < 0) row = 0;
  if (const MgErr e = TextRecipeAppend(t, row)) return e;
  Record(heap, c, kx::TextPartRecord(heap, c), t);
  return 0;
}

// An array's element being edited: one index per dimension, the first
// visible index plus the element's place in the visible grid.
int32 ArrayRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  if (!t || !LiveObj(heap, obj, int32(sizeof(ArrayRec)))) return 0;
  const ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  // Only a request that comes through the element's display object adds indices; others are
  // treated as for a plain display object.
  if (!child.Int() || child.Int() != a->elementDdo) return DDORecipeOwner(heap, obj, child, text);
  // The fields are copied out first because a points into the heap, and it is not used again after
  // the calls below.
  const TypeID id = a->ddo.typeDesc;
  const Point place = a->oRC;
  const int32 dsOffset = a->tdOffset ? a->dsOffset : 0;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  const int32 dims = td && IsArr(TDCode(td)) ? TDCount(td) : 0;
  // Returns 1, which the callers treat as an error, unless the type is an array of 1 to 64
  // dimensions.
  if (dims < 1 || dims > 64) return 1;
  if (const int32 r = UpToController(heap, obj, t)) return r;
  // The first visible index of each dimension: the first handle of the
  // array's index record, {count, index...}.
  std::vector<int32> first(size_t(dims), 0);
  // If the record, its handle or some of its entries are missing, the indices concerned stay 0.
  if (UPtr rec = dsOffset ? DSOfstToPtr(heap, dsOffset) : nullptr) {
    UHandle h = nullptr;
    std::memcpy(&h, rec, sizeof h);
    if (h && *h && AZIsValidHandle(h) && AZGetHandleSize(h) >= 4) {
      int32 n = 0;
      std::memcpy(&n, *h, 4);
      // Index d lies behind the count and d earlier indices, so 4 * (d + 2) bytes must exist: 8
      // for the first one.
      for (int32 d = 0; d < dims && d < n && AZGetHandleSize(h) >= 4 * (d + 2); ++d)
        std::memcpy(&first[size_t(d)], *h + 4 * (d + 1), 4);
    }
  }
  std::vector<int32> offset(size_t(dims), 0);
  // In one dimension the place may run down or across, so whichever part is not 0 counts.
  // Otherwise the last dimension runs across and the one before it down: first indices {4, 10, 20}
  // with the place at v 1, h 2 give 4, 11, 22.
  if (dims == 1) offset[0] = place.v ? place.v : place.h;
  else offset[size_t(dims - 1)] = place.h, offset[size_t(dims - 2)] = place.v;
  for (int32 d = 0; d < dims; ++d)
    if (const MgErr e = TextRecipeAppend(t, first[size_t(d)] + offset[size_t(d)])) return e;
  // Nothing is recorded here; the label that sent the request up does that when control returns to
  // it.
  return 0;
}

// A formula box being edited records itself; it passes nothing up.
int32 FormulaBoxRecipeOwner(OHeap heap, int32 obj, ObjArg child, ObjArg text) {
  TextRecipe *t = TextOf(text);
  // An edit recorded earlier is kept, and the path is left as it stands.
  if (!t || child.Int() || t->editedObj || !Edited(heap, obj)) return 0;
  Record(heap, obj, kx::TextPartRecord(heap, obj), t);
  return 0;
}

}  // namespace

void RegisterRecipeOwnerMethods() {
  for (int32 cls : {kClassFrontPanel, kClassDataDisplayObject, kClassContainer})
    ObjSetMethod<kMsgRecipeOwner>(cls, DDORecipeOwner);
  for (int32 cls : {kClassLabel, kClassSelLabel, kClassMultiLabel, kClassBigMultiLabel})
    ObjSetMethod<kMsgRecipeOwner>(cls, LabelRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassSelect, SelectRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassDiagram, DiagramRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassTable, TableRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassScale, ScaleRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassGraphChart, GraphRecipeOwner);
  ObjSetMethod<kMsgRecipeOwner>(kClassArray, ArrayRecipeOwner);
  for (int32 cls : {kClassFormulaBox, kClassFormulaBoxDCO}) ObjSetMethod<kMsgRecipeOwner>(cls, FormulaBoxRecipeOwner);
}
