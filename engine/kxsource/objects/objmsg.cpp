// The class table: the fixed records of the 179 class indexes, the slots
// that subsystems fill, inheritance of unfilled slots, class queries, the
// creation, copying and disposal of objects by class, and ErrorMethod.
#include "kxobjmsg.h"

#include <cstring>

#include "kxfixlinks.h"
#include "kxobjparts.h"
#include "kxstandard.h"
#include "kxneighbours.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgprintf.h"
#include "mgstring.h"

ObjClassTable gObjClassTable;

namespace {

struct ClassDesc {
  int32 index;
  const char *name;
  const char group[5];
  const char kind[5];
  int32 instanceSize;
  int32 parent;
};

// The classes by index; indexes missing here hold the placeholder record.
const ClassDesc kClasses[] = {
    {1, "LInfo", "OBDP", "OBDP", 4, -1},
    {2, "LName", "OBDP", "OBDP", 4, -1},
    {3, "PrNodeList", "OBDP", "OBDP", 124, -1},
    {4, "PrFrameList", "OBDP", "OBDP", 84, -1},
    {5, "PrVIPartList", "OBDP", "OBDP", 460, -1},
    {6, "GenericObject", "OBDP", "GNRC", 2, -1},
    {7, "List", "OBDP", "LIST", 8, -1},
    {8, "DataObject", "OBDP", "GNRC", 2, -1},
    {9, "Cosmetic", "OBDP", "COSM", 36, -1},
    {10, "Label", "OBDP", "COSM", 40, 9},
    {11, "MultiCosmetic", "OBDP", "COSM", 44, 9},
    {12, "BigMultiCosmetic", "OBDP", "COSM", 60, 9},
    {13, "MultiLabel", "OBDP", "COSM", 48, 10},
    {14, "BigMultiLabel", "OBDP", "COSM", 68, 13},
    {15, "Linear Scale", "KXCT", "COSM", 72, 10},
    {16, "Rotational Scale", "KXCT", "COSM", 72, 10},
    {17, "DataController", "KXCT", "DCO ", 20, -1},
    {18, "FrontPanelDataController", "KXCT", "DCO ", 36, 17},
    {19, "BDConstant", "KXCT", "DCO ", 32, 17},
    {20, "BlockDiagDataController", "KXCT", "DCO ", 36, 17},
    {21, "Terminal", "OBDP", "TERM", 20, -1},
    {22, "Front Panel Terminal", "OBDP", "TERM", 36, 21},
    {23, "Signal", "OBDP", "SGNL", 40, -1},
    {24, "Wire Table", "OBDP", "WIRE", 80, -1},
    {25, "HierarchySignal", "OBDP", "SGNL", 24, -1},
    {26, "HierarchyNode", "KXND", "NODE", 64, -1},
    {27, "Diagram", "OBDP", "DIAG", 32, -1},
    {28, "StandardNode", "KXND", "NODE", 36, -1},
    {29, "SelfRefNode", "KXND", "NODE", 36, 28},
    {30, "StructureNode", "KXND", "NODE", 60, 28},
    {31, "GrowableNode", "KXND", "NODE", 44, 28},
    {32, "For Loop", "KXND", "NODE", 72, 30},
    {33, "While Loop", "KXND", "NODE", 72, 30},
    {34, "Loop Tunnel", "KXCT", "DCO ", 40, 20},
    {35, "Inner Loop Tunnel", "KXCT", "DCO ", 32, 17},
    {36, "Loop Count", "KXCT", "DCO ", 36, 20},
    {37, "Loop Test", "KXCT", "DCO ", 36, 20},
    {38, "Loop Max", "KXCT", "DCO ", 36, 20},
    {39, "Shift Register", "KXCT", "DCO ", 40, 20},
    {40, "Shift Register", "KXCT", "DCO ", 44, 20},
    {41, "Sequence", "KXND", "NODE", 64, 30},
    {42, "Sequence Tunnel", "KXCT", "DCO ", 36, 20},
    {43, "Sequence Local", "KXCT", "DCO ", 40, 20},
    {44, "Select", "KXND", "NODE", 76, 30},
    {45, "Select Tunnel", "KXCT", "DCO ", 36, 20},
    {46, "Case Selector", "KXCT", "DCO ", 36, 20},
    {47, "Function", "KXND", "NODE", 40, 28},
    {48, "Parameter", "KXCT", "DCO ", 40, 20},
    {49, "SubVI", "KXND", "NODE", 52, 173},
    {50, "Global Variable", "KXND", "NODE", 52, 49},
    {51, "IUseDCO", "KXCT", "DCO ", 40, 20},
    {52, "Bundle", "KXND", "NODE", 44, 31},
    {53, "MuxDCO", "KXCT", "DCO ", 36, 20},
    {54, "Unbundle", "KXND", "NODE", 44, 31},
    {55, "DemuxDCO", "KXCT", "DCO ", 36, 20},
    {56, "Code Interface Node", "KXND", "NODE", 92, 31},
    {57, "CIN Parameter", "KXCT", "DCO ", 36, 20},
    {58, "Build Array", "KXND", "NODE", 44, 31},
    {59, "ABuildDCO", "KXCT", "DCO ", 36, 20},
    {60, "Build Cluster Array", "KXND", "NODE", 44, 31},
    {61, "CABuildDCO", "KXCT", "DCO ", 36, 20},
    {62, "Concatenate Strings", "KXND", "NODE", 44, 31},
    {63, "ConcatDCO", "KXCT", "DCO ", 36, 20},
    {64, "Decimate 1D Array", "KXND", "NODE", 44, 31},
    {65, "DecimateDCO", "KXCT", "DCO ", 36, 20},
    {66, "Interleave 1D Arrays", "KXND", "NODE", 44, 31},
    {67, "InterLeaveDCO", "KXCT", "DCO ", 36, 20},
    {68, "Index Array", "KXND", "NODE", 48, 31},
    {69, "ArrayIndexerDCO", "KXCT", "DCO ", 36, 20},
    {70, "Replace Array Element", "KXND", "NODE", 52, 31},
    {71, "ArrayEltReplacerDCO", "KXCT", "DCO ", 36, 20},
    {72, "Array Subset", "KXND", "NODE", 52, 31},
    {73, "SubsetDCO", "KXCT", "DCO ", 36, 20},
    {74, "Formula Box", "KXND", "NODE", 64, 28},
    {75, "FormulaBoxDCO", "KXCT", "DCO ", 40, 20},
    {76, "Front Panel", "KXCT", "FPSC", 76, 83},
    {77, "DataDisplayObject", "KXCT", "DDO ", 40, 172},
    {78, "Fixed Constant", "KXCT", "DDO ", 44, 77},
    {79, "Boolean", "KXCT", "DDO ", 40, 77},
    {80, "Numeric", "KXCT", "DDO ", 52, 77},
    {81, "String", "KXCT", "DDO ", 40, 77},
    {82, "Array", "KXCT", "DDO ", 60, 77},
    {83, "Cluster", "KXCT", "DDO ", 48, 77},
    {84, "Variant", "KXCT", "DDO ", 64, 83},
    {85, "RefNum", "KXCT", "DDO ", 44, 77},
    {86, "Color Box", "KXCT", "DDO ", 56, 80},
    {87, "Ring", "KXCT", "DDO ", 68, 80},
    {88, "Slide", "KXCT", "DDO ", 60, 80},
    {89, "Knob", "KXCT", "DDO ", 68, 88},
    {91, "Path", "KXCT", "DDO ", 40, 77},
    {92, "Table", "KXCT", "DDO ", 76, 77},
    {93, "Handle", "KXCT", "DDO ", 40, 77},
    {94, "Graph/Chart", "KXCT", "DDO ", 100, 77},
    {95, "Picture", "KXCT", "DDO ", 44, 77},
    {96, "Pixmap", "KXCT", "DDO ", 72, 77},
    {97, "UserItem", "KXCT", "DDO ", 40, 77},
    {98, "NamedMuxDCO", "KXCT", "DCO ", 40, 20},
    {99, "(Un)Bundle by Name", "KXND", "NODE", 56, 31},
    {100, "Type Definition", "KXCT", "DDO ", 52, 77},
    {101, "Color Ramp", "KXCT", "DDO ", 68, 80},
    {102, "Cast Unit", "KXND", "NODE", 40, 28},
    {103, "GRefDCO", "KXCT", "DCO ", 40, 51},
    {104, "Annex", "OBDP", "COSM", 36, -1},
    {105, "Listbox", "KXCT", "DDO ", 60, 77},
    {106, "External Function Node", "KXND", "NODE", 72, 31},
    {107, "EFN Parameter", "KXCT", "DCO ", 36, 20},
    {108, "Compound Arithmetic Node", "KXND", "NODE", 48, 31},
    {109, "CpdArithDCO", "KXCT", "DCO ", 36, 20},
    {124, "CrossList", "OBDP", "LIST", 8, 7},
    {126, "ObjHeapHdrExtension", "OBDP", "GNRC", 132, -1},
    {127, "Connector Pane", "OBDP", "GNRC", 32, -1},
    {130, "InstrumentTypeRecord", "OBDP", "GNRC", 12, -1},
    {131, "TypeDescriptor", "OBDP", "GNRC", 2, -1},
    {132, "EditSelRec", "BKUP", "BKUP", 4, -1},
    {133, "Backup Heap Extension", "BKUP", "BKUP", 4, -1},
    {134, "Transaction Table", "BKUP", "BKUP", 4, -1},
    {135, "TextSelRec", "BKUP", "BKUP", 4, -1},
    {136, "Object Info Table", "BKUP", "BKUP", 4, -1},
    {137, "Recipe Backup", "BKUP", "BKUP", 4, -1},
    {138, "Recipe", "BKUP", "BKUP", 4, -1},
    {139, "Data Backup", "BKUP", "BKUP", 4, -1},
    {140, "Property Node", "KXND", "NODE", 84, 168},
    {141, "PropItem", "KXCT", "DCO ", 40, 20},
    {142, "HGrowCItem", "KXCT", "DCO ", 36, 20},
    {143, "Scale", "KXCT", "DDO ", 52, 172},
    {144, "Scanf Arg", "KXCT", "DCO ", 36, 20},
    {145, "Printf Arg", "KXCT", "DCO ", 36, 20},
    {146, "Scan From String", "KXND", "NODE", 48, 31},
    {147, "Format Into String", "KXND", "NODE", 48, 31},
    {148, "Tag", "KXCT", "DDO ", 52, 81},
    {149, "SelLabel", "OBDP", "COSM", 48, 10},
    {150, "Extended Formula Box", "KXND", "NODE", 64, 28},
    {151, "ExtFormulaBoxDCO", "KXCT", "DCO ", 40, 20},
    {152, "ILRoot", "OBDP", "OBDP", 24, -1},
    {153, "ILChunk", "OBDP", "OBDP", 52, -1},
    {154, "ILVar", "OBDP", "OBDP", 32, -1},
    {155, "ILLocalVar", "OBDP", "OBDP", 32, 154},
    {156, "ILDSVar", "OBDP", "OBDP", 32, 154},
    {157, "ILSpecialVar", "OBDP", "OBDP", 36, 154},
    {158, "ILConstInt", "OBDP", "OBDP", 36, 154},
    {159, "ILConstFloat", "OBDP", "OBDP", 48, 154},
    {160, "ILConstComplex", "OBDP", "OBDP", 64, 154},
    {161, "ILDataSize", "OBDP", "OBDP", 36, 154},
    {162, "ILComponentOffset", "OBDP", "OBDP", 40, 154},
    {163, "ILArrayOffset", "OBDP", "OBDP", 36, 154},
    {164, "ILLabel", "OBDP", "OBDP", 24, -1},
    {165, "ILProc", "OBDP", "OBDP", 28, -1},
    {166, "WizardData", "OBDP", "COSM", 44, -1},
    {167, "Configuration Node", "KXND", "NODE", 56, 49},
    {168, "HGrowNode", "KXND", "NODE", 84, 31},
    {169, "Invoke Node", "KXND", "NODE", 344, 168},
    {170, "InvokeItem", "KXCT", "DCO ", 40, 20},
    {171, "OleVariant", "KXCT", "DDO ", 40, 77},
    {172, "GrouperObject", "KXCT", "DDO ", 28, -1},
    {173, "SubVICore", "KXND", "NODE", 48, 28},
    {174, "Call By Reference Node", "KXND", "NODE", 56, 173},
    {175, "Container", "OBDP", "DDO ", 56, 77},
    {176, "CEData", "OBDP", "OBDP", 28, -1},
    {177, "SubVIFromSel Backup", "BKUP", "BKUP", 4, -1},
    {178, "SelList Backup", "BKUP", "BKUP", 4, -1},
};

// Default type words of the data-controller classes: (index, high, low).
const struct {
  int32 index, high, low;
} kDefaultTypes[] = {{36, 0x0003, 1}, {37, 0x0021, 0}, {38, 0x0003, 2}, {39, 0, 3},      {40, 0, 4},
                     {46, 0x0021, 5}, {63, 0x0030, 0}, {69, 0x0003, 0}, {71, 0x0003, 0}, {73, 0x0003, 0},
                     {75, 0x000B, 0}, {151, 0x000B, 0}};

int32 Code(const char *c) {
  return static_cast<int32>((static_cast<uInt32>(static_cast<uInt8>(c[0])) << 24) |
                            (static_cast<uInt32>(static_cast<uInt8>(c[1])) << 16) |
                            (static_cast<uInt32>(static_cast<uInt8>(c[2])) << 8) | static_cast<uInt8>(c[3]));
}

void SetPStr(uInt8 *out, const char *text) {
  size_t n = std::strlen(text);
  if (n > 31) n = 31;
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, text, n);
}

// Shared methods of every slot's signature: the error method and the one
// that does nothing.
template <int N>
struct SlotDefaults;
template <>
struct SlotDefaults<0> {
  static int32 Error(OHeap h, int32 o) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32) { return 0; }
};
template <>
struct SlotDefaults<1> {
  static int32 Error(OHeap h, int32 o, ObjArg) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32, ObjArg) { return 0; }
};
template <>
struct SlotDefaults<2> {
  static int32 Error(OHeap h, int32 o, ObjArg, ObjArg) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32, ObjArg, ObjArg) { return 0; }
};
template <>
struct SlotDefaults<3> {
  static int32 Error(OHeap h, int32 o, ObjArg, ObjArg, ObjArg) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32, ObjArg, ObjArg, ObjArg) { return 0; }
};
template <>
struct SlotDefaults<4> {
  static int32 Error(OHeap h, int32 o, ObjArg, ObjArg, ObjArg, ObjArg) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32, ObjArg, ObjArg, ObjArg, ObjArg) { return 0; }
};
template <>
struct SlotDefaults<5> {
  static int32 Error(OHeap h, int32 o, ObjArg, ObjArg, ObjArg, ObjArg, ObjArg) { return ErrorMethod(h, o); }
  static int32 Null(OHeap, int32, ObjArg, ObjArg, ObjArg, ObjArg, ObjArg) { return 0; }
};

ObjMethodAny ErrorFor(int slot) {
  switch (kObjMsgArgs[slot]) {
    case 0: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<0>::Error);
    case 1: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<1>::Error);
    case 2: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<2>::Error);
    case 3: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<3>::Error);
    case 4: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<4>::Error);
    default: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<5>::Error);
  }
}
ObjMethodAny NullFor(int slot) {
  switch (kObjMsgArgs[slot]) {
    case 0: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<0>::Null);
    case 1: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<1>::Null);
    case 2: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<2>::Null);
    case 3: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<3>::Null);
    case 4: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<4>::Null);
    default: return reinterpret_cast<ObjMethodAny>(&SlotDefaults<5>::Null);
  }
}
const ObjMethodAny kErrorMethod0 = reinterpret_cast<ObjMethodAny>(&SlotDefaults<0>::Error);

// The records, and the slots each class fills itself (null: inherited).
ObjClassRec gRecords[kObjClassTableSize];
ObjClassRec gPlaceholder;
ObjMethodAny gOwn[kObjClassTableSize][kObjMsgCount];
bool gBuilt = false;
DefaultMethodHook gDefaultHook = nullptr;

// A slot's final method: the class's own, else its parent's, else the
// default (the link fix-up messages do nothing by default, every other
// message is not understood).
ObjMethodAny Resolve(int32 cls, int slot, int depth = 0) {
  if (gOwn[cls][slot]) return gOwn[cls][slot];
  int32 parent = gRecords[cls].parentIndex;
  if (parent >= 0 && parent < kObjClassTableSize && depth < kObjClassTableSize)
    return Resolve(parent, slot, depth + 1);
  return (slot == kMsgFixLinks || slot == kMsgFixCrossLinks) ? NullFor(slot) : ErrorFor(slot);
}

void ResolveSlot(int slot) {
  for (int32 i = 0; i < kObjClassTableSize; ++i)
    if (gObjClassTable.recs[i] == &gRecords[i]) gRecords[i].methods[slot] = Resolve(i, slot);
}

void Build() {
  if (gBuilt) return;
  gBuilt = true;
  SetPStr(gPlaceholder.name, "BadProc");
  gPlaceholder.parentIndex = -1;
  gPlaceholder.instanceSize = 8;
  gPlaceholder.methodCount = 0;
  gPlaceholder.methods[0] = kErrorMethod0;
  for (int32 i = 0; i < kObjClassTableSize; ++i) gObjClassTable.recs[i] = &gPlaceholder;
  for (const ClassDesc &d : kClasses) {
    ObjClassRec &r = gRecords[d.index];
    SetPStr(r.name, d.name);
    r.parentIndex = d.parent;
    if (d.parent >= 0) {
      const ClassDesc *p = nullptr;
      for (const ClassDesc &q : kClasses)
        if (q.index == d.parent) p = &q;
      if (p) SetPStr(r.parentName, p->name);
    }
    r.instanceSize = d.instanceSize;
    r.methodCount = kObjMsgCount;
    r.groupCode = Code(d.group);
    r.kindCode = Code(d.kind);
    r.methods[kObjMsgCount] = kErrorMethod0;
    r.methods[kObjMsgCount + 1] = nullptr;
    gObjClassTable.recs[d.index] = &r;
  }
  for (const auto &t : kDefaultTypes)
    gRecords[t.index].defaultTypeWord = static_cast<int32>((static_cast<uInt32>(t.high) << 16) | t.low);
  gObjClassTable.count = kObjClassTableSize;
  for (int slot = 0; slot < kObjMsgCount; ++slot) ResolveSlot(slot);
  // The methods of this layer's own messages.
  RegisterFixLinkMethods();
  RegisterTypeIDMethods();
  RegisterDataPtrMethods();
  RegisterStandardizeMethods();
}

// The table is complete before main: dispatch reads it without a check.
struct BuildAtStart {
  BuildAtStart() { Build(); }
} gBuildAtStart;

bool IsRealClass(int32 cls) {
  return cls >= 0 && cls < kObjClassTableSize && gObjClassTable.recs[cls] == &gRecords[cls];
}

// Class registration for a new object: indexes beyond the fixed table are
// externs of the VI that owns the heap.
void RegisterClass(OHeap heap, int32 obj, int32 cls) {
  SetOHeapObjClass(heap, obj, cls);
  if (cls < kObjClassTableSize) return;
  int32 kind = OHeapKind(heap);
  if (kind != kOHeapKindFPHP && kind != kOHeapKindBDHP) {
    DBAssert(__FILE__, __LINE__, "class beyond the table in a heap that is not a panel or diagram");
    return;
  }
  if (auto *add = ObjNeighbourHooks().addExtern) {
    uInt8 vi[256];
    ObjHeapVIName(heap, vi);
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    add(heap, obj, vi, kind, rec, rec ? rec->groupCode : 0);
  }
}

void UnregisterClass(OHeap heap, int32 obj) {
  int32 cls = OHeapObjClass(heap, obj);
  if (cls < kObjClassTableSize) {
    SetOHeapObjClass(heap, obj, 0);
    return;
  }
  if (auto *rem = ObjNeighbourHooks().remExtern) {
    uInt8 vi[256];
    ObjHeapVIName(heap, vi);
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    rem(heap, obj, vi, OHeapKind(heap), rec, rec ? rec->groupCode : 0);
  }
}

}  // namespace

void ObjSetMethodAny(int32 classIndex, int slot, ObjMethodAny method) {
  Build();
  if (!IsRealClass(classIndex) || slot < 0 || slot >= kObjMsgCount) {
    DBAssert(__FILE__, __LINE__, "method for a class or slot outside the table");
    return;
  }
  gOwn[classIndex][slot] = method;
  ResolveSlot(slot);
}

void ObjSetNullMethod(int32 classIndex, int slot) {
  if (slot < 0 || slot >= kObjMsgCount) {
    DBAssert(__FILE__, __LINE__, "method slot outside the table");
    return;
  }
  ObjSetMethodAny(classIndex, slot, NullFor(slot));
}

bool ObjSlotIsErrorMethod(int32 classIndex, int slot) {
  const ObjClassRec *r = ObjClassRecByIndex(classIndex);
  if (!r) return false;
  if (slot >= r->methodCount) return r->methods[r->methodCount] == kErrorMethod0;
  return r->methods[slot] == ErrorFor(slot);
}

bool ObjSlotIsNullMethod(int32 classIndex, int slot) {
  const ObjClassRec *r = ObjClassRecByIndex(classIndex);
  return r && slot >= 0 && slot < r->methodCount && r->methods[slot] == NullFor(slot);
}

MgErr ObjRegisterLinkedClass(int32 index, const ObjClassRec *record) {
  Build();
  if (index < kObjClassTableSize || index >= kObjClassTableMax || !record || record->methodCount < 0 ||
      record->methodCount > kObjMsgCount)
    return mgArgErr;
  gObjClassTable.recs[index] = record;
  if (index >= gObjClassTable.count) {
    // Indexes between the old count and this one read as the placeholder.
    for (int32 i = gObjClassTable.count; i < index; ++i)
      if (!gObjClassTable.recs[i]) gObjClassTable.recs[i] = &gPlaceholder;
    gObjClassTable.count = index + 1;
    SetOHeapClassCount(gObjClassTable.count);
  }
  return mgNoErr;
}

const ObjClassRec *ObjClassRecByIndex(int32 index) {
  if (index < 0 || index >= gObjClassTable.count) return nullptr;
  return gObjClassTable.recs[index];
}

int32 ObjClassIndexOfName(ConstPStr name) {
  if (!name) return 0;
  for (int32 i = 0; i < kObjClassTableSize; ++i)
    if (PStrCmp(gObjClassTable.recs[i]->name, name) == 0) return gObjClassTable.recs[i] == &gPlaceholder ? 0 : i;
  return 0;
}

Bool32 ObjIsA(OHeap heap, int32 obj, int32 classIndex) {
  int32 cls = OHeapObjClass(heap, obj);
  for (int guard = 0; cls >= 0 && guard <= kObjClassTableMax; ++guard) {
    if (cls == classIndex) return 1;
    const ObjClassRec *r = ObjClassRecByIndex(cls);
    if (!r) return 0;
    cls = r->parentIndex;
  }
  return 0;
}

int32 ObjNew(OHeap heap, ConstPStr className, int32 groupCode) {
  if (!heap) {
    DBAssert(__FILE__, __LINE__, "ObjNew: null heap");
    return 0;
  }
  int32 cls = 0;
  if (!ClassIndexByName(className, groupCode, &cls)) return 0;
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  if (!rec || rec == &gPlaceholder) return 0;
  int32 obj = NewOHeapObj(heap, rec->instanceSize, cls);
  if (obj) RegisterClass(heap, obj, cls);
  return obj;
}

int32 ObjCopyToHeap(OHeap source, int32 obj, OHeap destination) {
  int32 peer = kx::OHeapWord(source, obj - 8);
  if (peer) return peer;
  int32 copy = CopyOHeapObj(source, obj, destination);
  if (!copy) return 0;
  RegisterClass(destination, copy, OHeapObjClass(source, obj));
  kx::OHeapWord(source, obj - 8) = copy;
  kx::OHeapWord(destination, copy - 8) = obj;
  return copy;
}

MgErr ObjDispose(OHeap heap, int32 obj) {
  if (!heap || !obj) {
    DBAssert(__FILE__, __LINE__, "ObjDispose: null object");
    return 0;
  }
  ObjNeighbours &n = ObjNeighbourHooks();
  if (n.findForgetObj) n.findForgetObj(heap, obj);
  if (n.isHeapInCompare && n.isHeapInCompare(heap) && n.compareForgetObj) n.compareForgetObj(heap, obj);
  UnregisterClass(heap, obj);
  DisposeOHeapObj(heap, obj);
  return 0;
}

MgErr ObjCheckHeapRef(OHeap heap, int32 offset) { return CheckOHeapRef(heap, offset); }

int32 ErrorMethod(OHeap heap, int32 obj) {
  uInt8 cls[256], vi[256];
  ObjClassDisplayName(heap, obj, cls);
  ObjHeapVIName(heap, vi);
  char line[700];
  // %4c prints the code's bytes as they lie in memory: the kind word as
  // the header holds it.
  int32 kindWord = kx::OHeapWord(heap, 4);
  SPrintf(line, "ErrorMethod: \"%p\" in \"%p\" %4c+%lx", cls, vi, kindWord, static_cast<long>(obj));
  DBPrintf("%s", line);
  if (gDefaultHook) return gDefaultHook(heap, obj);
  DBAssert(__FILE__, __LINE__, line);
  return 0;
}

void SetDefaultMethodHook(DefaultMethodHook hook) {
  if (gDefaultHook) DBAssert(__FILE__, __LINE__, "a default-method hook is installed already");
  gDefaultHook = hook;
}

void ClearDefaultMethodHook(void) {
  if (!gDefaultHook) DBAssert(__FILE__, __LINE__, "no default-method hook is installed");
  gDefaultHook = nullptr;
}
