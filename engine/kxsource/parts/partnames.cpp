// The names the user sees for parts and objects, from the string lists of
// the main resource file.
#include <cstring>

#include "bigendian.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

// These are list ids for GetMainResString. The class list is indexed by the class number itself,
// the other two by an item number worked out in GetPartName.
constexpr int32 kPartNames = 400, kPartNamesByClass = 401, kClassNames = 11120;

// One row says that part partId of class cls takes its name from the given item of the given list.
// For example, part 28 of an array reads item 1 of list 401.
struct ClassPartName {
  int32 partId, cls, list, item;
};
// Parts whose name depends on the owner's class.
constexpr ClassPartName kClassPartNames[] = {
    {11, kClassTable, kPartNamesByClass, 11},    {11, kClassOleVariant, kPartNamesByClass, 16},
    {1, kClassRefNum, kPartNamesByClass, 13},    {1, kClassGraphChart, kPartNamesByClass, 14},
    {1, kClassOleVariant, kPartNamesByClass, 15}, {1, kClassListbox, kPartNames, 27},
    {28, kClassArray, kPartNamesByClass, 1},     {28, kClassCluster, kPartNamesByClass, 2},
    {28, kClassVariant, kPartNamesByClass, 3},   {28, kClassGraphChart, kPartNamesByClass, 4},
    {28, kClassRefNum, kPartNamesByClass, 5},    {28, kClassRing, kPartNamesByClass, 6},
    {28, kClassTable, kPartNamesByClass, 8},     {28, kClassPicture, kPartNamesByClass, 9},
    {28, kClassPixmap, kPartNamesByClass, 10},   {28, kClassContainer, kPartNamesByClass, 12},
};

// Both ends of a range are included, so graph kind 4 falls in the row {3, 4, 3510} and kind 5 in
// the next one.
struct RangeList {
  int32 first, last, list;
};
// Graph kinds, and refnum kinds, to the lists that name them.
constexpr RangeList kGraphKindLists[] = {{0, 0, 3500},     {1, 2, 3504},     {3, 4, 3510},
                                         {5, 103, 3501},   {104, 106, 3509}, {107, 0x7fffffff, 3500}};
// Kinds without a row, such as 8 and 9, give 0 from InRange, and ObjClassDisplayName then falls
// back to the plain class name.
constexpr RangeList kRefnumKindLists[] = {{0, 0, 3408}, {2, 2, 3408}, {1, 1, 3402}, {3, 3, 3405}, {4, 4, 3406},
                                          {5, 5, 3407}, {6, 6, 3409}, {7, 7, 3410}, {10, 10, 3411}};
// Diagram constants by class.
constexpr struct {
  int32 cls, list;
} kDiagramKindLists[] = {{kClassFPTerminal, 2093}, {kClassBoolean, 2006}, {kClassNumeric, 2005},
                         {kClassString, 2007},     {kClassArray, 2070},   {kClassCluster, 2071},
                         {kClassColorBox, 2120},   {kClassPath, 2009}, {kClassTag, 2089}};
// The kind is a word at byte 40 of the object. Kinds 0 to 63 map straight onto lists 2010 to 2073,
// so kind 5 is named by list 2015.
constexpr int32 kFixedConstantKind = 40, kFixedConstantListBase = 2010, kFixedConstantKinds = 64;

template <size_t N>
int32 InRange(const RangeList (&table)[N], int32 v) {
  for (const RangeList &r : table)
    if (v >= r.first && v <= r.last) return r.list;
  return 0;
}

// Gives null when the body is too short for the record or the type id is 0. One layer of named
// type is taken off, so callers can compare the code of the type inside it.
ConstTDPtr ObjType(OHeap heap, int32 obj) {
  if (!kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return nullptr;
  TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (td && TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  return td;
}

int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec ? rec->kindCode : 0;
}

}  // namespace

// Ordinary parts use item partId + 1, since part 0 is named by item 1. Ids from 8000 up are packed
// in from item 84: 8000 - 7916 = 84 and 8003 gives 87.
void GetPartName(int32 partId, PStr buffer, int32 classIndex) {
  buffer[0] = 0;
  int32 list = kPartNames, item = partId >= 8000 ? partId - 7916 : partId + 1;
  // These are the part ids that occur in kClassPartNames. A row for a further part id has no
  // effect until the id is tested here too.
  if (partId == 28 || partId == 11 || partId == 1) {
    bool found = false;
    for (const ClassPartName &c : kClassPartNames)
      if (c.partId == partId && c.cls == classIndex) {
        list = c.list;
        item = c.item;
        found = true;
      }
    // Parts 1 and 11 of a class without a row keep the general items 2 and 12. Part 28 has no such
    // fallback, so the buffer stays empty.
    if (!found && partId == 28) {
      DBAssert("partnames", __LINE__, "a content area of a class without a name for it");
      return;
    }
  }
  GetMainResString(list, item, buffer);
}

// A result of 0 means that no list names the kind. Classes whose kind counts in either sort of
// heap are tried first, and the diagram constants come after them.
int32 ObjKindNameListID(OHeap heap, int32 obj) {
  if (!kx::ObjBodyFits(heap, obj, 4)) return 0;
  int32 cls = OHeapObjClass(heap, obj);
  bool diagram = OHeapKind(heap) == kOHeapKindBDHP;
  int32 list = 0;
  if (cls == kClassRefNum) {
    ConstTDPtr td = ObjType(heap, obj);
    // The refnum kind is the 16-bit value at byte 4 of the type descriptor, hence the demand for
    // at least 6 bytes before it is read.
    if (td && TDCode(td) == kTDRefnum && TDSize(td) >= 6) list = InRange(kRefnumKindLists, kx::TDGet16(td + 4));
  } else if (cls == kClassRing && !diagram) {
    ConstTDPtr td = ObjType(heap, obj);
    if (td && TDCode(td) >= kTDEnum8 && TDCode(td) <= kTDEnum32) list = 3023;
  } else if (cls == kClassTable) {
    list = 3301;
  } else if (cls == kClassGraphChart) {
    auto *kind = ObjEditHooks().graphKind;
    // Without a hook the graph counts as kind 0, which selects list 3500.
    list = InRange(kGraphKindLists, kind ? kind(heap, obj) : 0);
  } else if (KindOf(heap, obj) == kx::FourCC("NODE")) {
    auto *node = ObjEditHooks().nodeKindListID;
    list = node ? node(heap, obj) : 0;
  }
  // A list found above wins in both sorts of heap. The steps below apply to block diagram heaps
  // alone.
  if (list || !diagram) return list;
  if (cls == kClassFixedConstant && kx::ObjBodyFits(heap, obj, kFixedConstantKind + 4)) {
    // The stored kind comes from a file: one that names no list gives none.
    int32 kind = kx::OHeapWord(heap, obj + kFixedConstantKind);
    return kind >= 0 && kind < kFixedConstantKinds ? kFixedConstantListBase + kind : 0;
  }
  if (cls == kClassRing) {
    auto *ring = ObjEditHooks().ringConstKindListID;
    return ring ? ring(heap, obj) : 0;
  }
  for (const auto &row : kDiagramKindLists)
    if (row.cls == cls) return row.list;
  return 0;
}

// Tries three sources in order: item 1 of the kind's list, the class name list, and the name in
// the class record. A failed read or an empty string moves on to the next source.
void ObjClassDisplayName(OHeap heap, int32 obj, uInt8 *out) {
  out[0] = 0;
  if (int32 list = ObjKindNameListID(heap, obj)) {
    if (GetMainResString(list, 1, out) == mgNoErr && out[0]) return;
  }
  int32 cls = OHeapObjClass(heap, obj);
  // A terminal of a diagram constant is named after the constant.
  if (cls == kClassTerminal && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(TerminalRec)))) {
    int32 dco = kx::ObjRec<TerminalRec>(heap, obj)->dco;
    // The dco offset is read from the heap, so it is checked to be an object before its class is
    // asked for.
    if (kx::ObjBodyFits(heap, dco, 4) && OHeapObjClass(heap, dco) == kClassBDConstant) cls = kClassBDConstant;
  }
  if (GetMainResString(kClassNames, cls, out) == mgNoErr && out[0]) return;
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  // The name is a Pascal string, so the copy takes the length byte as well: a name of 4 characters
  // copies 5 bytes.
  if (rec) std::memcpy(out, rec->name, rec->name[0] + 1u);
}
