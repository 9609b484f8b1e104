// The class table: the fixed records of the 179 class indexes, the slots
// that subsystems fill, inheritance of unfilled slots, class queries, the
// creation, copying and disposal of objects by class, and ErrorMethod.
#include "bigendian.h"
#include "kxobjmsg.h"

#include <cstring>

#include "kxfixlinks.h"
#include "kxobjparts.h"
#include "kxneighbours.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgprintf.h"
#include "mgstring.h"

// Keeps one record per class, with its size, parent and method slots, and creates, copies and
// disposes of objects by those records. Build fills the records from kClasses and points unused
// indexes at a shared placeholder. Methods that a class sets itself are kept apart in g.own; each
// change resolves that slot again for the whole fixed table, so a record holds its inherited
// methods directly. The table must be built before it is queried: ObjSetMethodAny and
// ObjRegisterLinkedClass build it on demand, the query functions do not.
ObjClassTable gObjClassTable;

namespace {

// One row of the static class description, copied into an ObjClassRec by Build. A row's position
// carries no meaning, since index alone decides where the record goes, and a parent may be listed
// after its children.
struct ClassDesc {
  int32 index;
  const char *name;
  // Four characters and the terminating zero; FourCC packs them into the record's code, so shorter
  // names are padded with a blank, as in "DCO ".
  const char group[5];
  const char kind[5];
  // Size in bytes of the body that ObjNew allocates.
  int32 instanceSize;
  // Class index of the parent, or -1 at the top of a chain.
  int32 parent;
};

// The classes by index; indexes missing here hold the placeholder record.
const ClassDesc kClasses[] = {
    {kClassLInfo, "LInfo", "OBDP", "OBDP", 4, -1},
    {kClassLName, "LName", "OBDP", "OBDP", 4, -1},
    {kClassPrNodeList, "PrNodeList", "OBDP", "OBDP", 124, -1},
    {kClassPrFrameList, "PrFrameList", "OBDP", "OBDP", 84, -1},
    {kClassPrVIPartList, "PrVIPartList", "OBDP", "OBDP", 460, -1},
    {kClassGenericObject, "GenericObject", "OBDP", "GNRC", 2, -1},
    {kClassList, "List", "OBDP", "LIST", 8, -1},
    {kClassDataObject, "DataObject", "OBDP", "GNRC", 2, -1},
    {kClassCosmetic, "Cosmetic", "OBDP", "COSM", 36, -1},
    {kClassLabel, "Label", "OBDP", "COSM", 40, kClassCosmetic},
    {kClassMultiCosmetic, "MultiCosmetic", "OBDP", "COSM", 44, kClassCosmetic},
    {kClassBigMultiCosmetic, "BigMultiCosmetic", "OBDP", "COSM", 60, kClassCosmetic},
    {kClassMultiLabel, "MultiLabel", "OBDP", "COSM", 48, kClassLabel},
    {kClassBigMultiLabel, "BigMultiLabel", "OBDP", "COSM", 68, kClassMultiLabel},
    {kClassLinearScale, "Linear Scale", "KXCT", "COSM", 72, kClassLabel},
    {kClassRotationalScale, "Rotational Scale", "KXCT", "COSM", 72, kClassLabel},
    {kClassDataController, "DataController", "KXCT", "DCO ", 20, -1},
    {kClassFPDataController, "FrontPanelDataController", "KXCT", "DCO ", 36, kClassDataController},
    {kClassBDConstant, "BDConstant", "KXCT", "DCO ", 32, kClassDataController},
    {kClassBlockDiagDataController, "BlockDiagDataController", "KXCT", "DCO ", 36, kClassDataController},
    {kClassTerminal, "Terminal", "OBDP", "TERM", 20, -1},
    {kClassFPTerminal, "Front Panel Terminal", "OBDP", "TERM", 36, kClassTerminal},
    {kClassSignal, "Signal", "OBDP", "SGNL", 40, -1},
    {kClassWireTable, "Wire Table", "OBDP", "WIRE", 80, -1},
    {kClassHierarchySignal, "HierarchySignal", "OBDP", "SGNL", 24, -1},
    {kClassHierarchyNode, "HierarchyNode", "KXND", "NODE", 64, -1},
    {kClassDiagram, "Diagram", "OBDP", "DIAG", 32, -1},
    {kClassStandardNode, "StandardNode", "KXND", "NODE", 36, -1},
    {kClassSelfRefNode, "SelfRefNode", "KXND", "NODE", 36, kClassStandardNode},
    {kClassStructureNode, "StructureNode", "KXND", "NODE", 60, kClassStandardNode},
    {kClassGrowableNode, "GrowableNode", "KXND", "NODE", 44, kClassStandardNode},
    {kClassForLoop, "For Loop", "KXND", "NODE", 72, kClassStructureNode},
    {kClassWhileLoop, "While Loop", "KXND", "NODE", 72, kClassStructureNode},
    {kClassLoopTunnel, "Loop Tunnel", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassInnerLoopTunnel, "Inner Loop Tunnel", "KXCT", "DCO ", 32, kClassDataController},
    {kClassLoopCount, "Loop Count", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassLoopTest, "Loop Test", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassLoopMax, "Loop Max", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassShiftRegister, "Shift Register", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassShiftRegister44, "Shift Register", "KXCT", "DCO ", 44, kClassBlockDiagDataController},
    {kClassSequence, "Sequence", "KXND", "NODE", 64, kClassStructureNode},
    {kClassSequenceTunnel, "Sequence Tunnel", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassSequenceLocal, "Sequence Local", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassSelect, "Select", "KXND", "NODE", 76, kClassStructureNode},
    {kClassSelectTunnel, "Select Tunnel", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassCaseSelector, "Case Selector", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassFunction, "Function", "KXND", "NODE", 40, kClassStandardNode},
    {kClassParameter, "Parameter", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassSubVI, "SubVI", "KXND", "NODE", 52, kClassSubVICore},
    {kClassGlobalVariable, "Global Variable", "KXND", "NODE", 52, kClassSubVI},
    {kClassIUseDCO, "IUseDCO", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassBundle, "Bundle", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassMuxDCO, "MuxDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassUnbundle, "Unbundle", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassDemuxDCO, "DemuxDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassCodeInterfaceNode, "Code Interface Node", "KXND", "NODE", 92, kClassGrowableNode},
    {kClassCINParameter, "CIN Parameter", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassBuildArray, "Build Array", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassABuildDCO, "ABuildDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassBuildClusterArray, "Build Cluster Array", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassCABuildDCO, "CABuildDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassConcatenateStrings, "Concatenate Strings", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassConcatDCO, "ConcatDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassDecimate1DArray, "Decimate 1D Array", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassDecimateDCO, "DecimateDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassInterleave1DArrays, "Interleave 1D Arrays", "KXND", "NODE", 44, kClassGrowableNode},
    {kClassInterLeaveDCO, "InterLeaveDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassIndexArray, "Index Array", "KXND", "NODE", 48, kClassGrowableNode},
    {kClassArrayIndexerDCO, "ArrayIndexerDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassReplaceArrayElement, "Replace Array Element", "KXND", "NODE", 52, kClassGrowableNode},
    {kClassArrayEltReplacerDCO, "ArrayEltReplacerDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassArraySubset, "Array Subset", "KXND", "NODE", 52, kClassGrowableNode},
    {kClassSubsetDCO, "SubsetDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassFormulaBox, "Formula Box", "KXND", "NODE", 64, kClassStandardNode},
    {kClassFormulaBoxDCO, "FormulaBoxDCO", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassFrontPanel, "Front Panel", "KXCT", "FPSC", 76, kClassCluster},
    {kClassDataDisplayObject, "DataDisplayObject", "KXCT", "DDO ", 40, kClassGrouperObject},
    {kClassFixedConstant, "Fixed Constant", "KXCT", "DDO ", 44, kClassDataDisplayObject},
    {kClassBoolean, "Boolean", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassNumeric, "Numeric", "KXCT", "DDO ", 52, kClassDataDisplayObject},
    {kClassString, "String", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassArray, "Array", "KXCT", "DDO ", 60, kClassDataDisplayObject},
    {kClassCluster, "Cluster", "KXCT", "DDO ", 48, kClassDataDisplayObject},
    {kClassVariant, "Variant", "KXCT", "DDO ", 64, kClassCluster},
    {kClassRefNum, "RefNum", "KXCT", "DDO ", 44, kClassDataDisplayObject},
    {kClassColorBox, "Color Box", "KXCT", "DDO ", 56, kClassNumeric},
    {kClassRing, "Ring", "KXCT", "DDO ", 68, kClassNumeric},
    {kClassSlide, "Slide", "KXCT", "DDO ", 60, kClassNumeric},
    {kClassKnob, "Knob", "KXCT", "DDO ", 68, kClassSlide},
    {kClassPath, "Path", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassTable, "Table", "KXCT", "DDO ", 76, kClassDataDisplayObject},
    {kClassHandle, "Handle", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassGraphChart, "Graph/Chart", "KXCT", "DDO ", 100, kClassDataDisplayObject},
    {kClassPicture, "Picture", "KXCT", "DDO ", 44, kClassDataDisplayObject},
    {kClassPixmap, "Pixmap", "KXCT", "DDO ", 72, kClassDataDisplayObject},
    {kClassUserItem, "UserItem", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassNamedMuxDCO, "NamedMuxDCO", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassUnbundleByName, "(Un)Bundle by Name", "KXND", "NODE", 56, kClassGrowableNode},
    {kClassTypeDefinition, "Type Definition", "KXCT", "DDO ", 52, kClassDataDisplayObject},
    {kClassColorRamp, "Color Ramp", "KXCT", "DDO ", 68, kClassNumeric},
    {kClassCastUnit, "Cast Unit", "KXND", "NODE", 40, kClassStandardNode},
    {kClassGRefDCO, "GRefDCO", "KXCT", "DCO ", 40, kClassIUseDCO},
    {kClassAnnex, "Annex", "OBDP", "COSM", 36, -1},
    {kClassListbox, "Listbox", "KXCT", "DDO ", 60, kClassDataDisplayObject},
    {kClassExternalFunctionNode, "External Function Node", "KXND", "NODE", 72, kClassGrowableNode},
    {kClassEFNParameter, "EFN Parameter", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassCompoundArithmeticNode, "Compound Arithmetic Node", "KXND", "NODE", 48, kClassGrowableNode},
    {kClassCpdArithDCO, "CpdArithDCO", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassCrossList, "CrossList", "OBDP", "LIST", 8, kClassList},
    {kClassHdrExtension, "ObjHeapHdrExtension", "OBDP", "GNRC", 132, -1},
    {kClassConnectorPane, "Connector Pane", "OBDP", "GNRC", 32, -1},
    {kClassInstrTypeRecord, "InstrumentTypeRecord", "OBDP", "GNRC", 12, -1},
    {kClassTypeDescriptor, "TypeDescriptor", "OBDP", "GNRC", 2, -1},
    {kClassEditSelRec, "EditSelRec", "BKUP", "BKUP", 4, -1},
    {kClassBackupHeapExtension, "Backup Heap Extension", "BKUP", "BKUP", 4, -1},
    {kClassTransactionTable, "Transaction Table", "BKUP", "BKUP", 4, -1},
    {kClassTextSelRec, "TextSelRec", "BKUP", "BKUP", 4, -1},
    {kClassObjectInfoTable, "Object Info Table", "BKUP", "BKUP", 4, -1},
    {kClassRecipeBackup, "Recipe Backup", "BKUP", "BKUP", 4, -1},
    {kClassRecipe, "Recipe", "BKUP", "BKUP", 4, -1},
    {kClassDataBackup, "Data Backup", "BKUP", "BKUP", 4, -1},
    {kClassPropertyNode, "Property Node", "KXND", "NODE", 84, kClassHGrowNode},
    {kClassPropItem, "PropItem", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassHGrowCItem, "HGrowCItem", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassScale, "Scale", "KXCT", "DDO ", 52, kClassGrouperObject},
    {kClassScanfArg, "Scanf Arg", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassPrintfArg, "Printf Arg", "KXCT", "DCO ", 36, kClassBlockDiagDataController},
    {kClassScanFromString, "Scan From String", "KXND", "NODE", 48, kClassGrowableNode},
    {kClassFormatIntoString, "Format Into String", "KXND", "NODE", 48, kClassGrowableNode},
    {kClassTag, "Tag", "KXCT", "DDO ", 52, kClassString},
    {kClassSelLabel, "SelLabel", "OBDP", "COSM", 48, kClassLabel},
    {kClassExtendedFormulaBox, "Extended Formula Box", "KXND", "NODE", 64, kClassStandardNode},
    {kClassExtFormulaBoxDCO, "ExtFormulaBoxDCO", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassILRoot, "ILRoot", "OBDP", "OBDP", 24, -1},
    {kClassILChunk, "ILChunk", "OBDP", "OBDP", 52, -1},
    {kClassILVar, "ILVar", "OBDP", "OBDP", 32, -1},
    {kClassILLocalVar, "ILLocalVar", "OBDP", "OBDP", 32, kClassILVar},
    {kClassILDSVar, "ILDSVar", "OBDP", "OBDP", 32, kClassILVar},
    {kClassILSpecialVar, "ILSpecialVar", "OBDP", "OBDP", 36, kClassILVar},
    {kClassILConstInt, "ILConstInt", "OBDP", "OBDP", 36, kClassILVar},
    {kClassILConstFloat, "ILConstFloat", "OBDP", "OBDP", 48, kClassILVar},
    {kClassILConstComplex, "ILConstComplex", "OBDP", "OBDP", 64, kClassILVar},
    {kClassILDataSize, "ILDataSize", "OBDP", "OBDP", 36, kClassILVar},
    {kClassILComponentOffset, "ILComponentOffset", "OBDP", "OBDP", 40, kClassILVar},
    {kClassILArrayOffset, "ILArrayOffset", "OBDP", "OBDP", 36, kClassILVar},
    {kClassILLabel, "ILLabel", "OBDP", "OBDP", 24, -1},
    {kClassILProc, "ILProc", "OBDP", "OBDP", 28, -1},
    {kClassWizardData, "WizardData", "OBDP", "COSM", 44, -1},
    {kClassConfigurationNode, "Configuration Node", "KXND", "NODE", 56, kClassSubVI},
    {kClassHGrowNode, "HGrowNode", "KXND", "NODE", 84, kClassGrowableNode},
    {kClassInvokeNode, "Invoke Node", "KXND", "NODE", 344, kClassHGrowNode},
    {kClassInvokeItem, "InvokeItem", "KXCT", "DCO ", 40, kClassBlockDiagDataController},
    {kClassOleVariant, "OleVariant", "KXCT", "DDO ", 40, kClassDataDisplayObject},
    {kClassGrouperObject, "GrouperObject", "KXCT", "DDO ", 28, -1},
    {kClassSubVICore, "SubVICore", "KXND", "NODE", 48, kClassStandardNode},
    {kClassCallByReferenceNode, "Call By Reference Node", "KXND", "NODE", 56, kClassSubVICore},
    {kClassContainer, "Container", "OBDP", "DDO ", 56, kClassDataDisplayObject},
    {kClassCEData, "CEData", "OBDP", "OBDP", 28, -1},
    {kClassSubVIFromSelBackup, "SubVIFromSel Backup", "BKUP", "BKUP", 4, -1},
    {kClassSelListBackup, "SelList Backup", "BKUP", "BKUP", 4, -1},
};

// Default type words of the data-controller classes: (index, high, low).
const struct {
  // The two halves of one 32-bit word, high in the upper 16 bits: Loop Max with 0x0003 and 2
  // becomes 0x00030002.
  int32 index, high, low;
} kDefaultTypes[] = {
    {kClassLoopCount, 0x0003, 1},
    {kClassLoopTest, 0x0021, 0},
    {kClassLoopMax, 0x0003, 2},
    {kClassShiftRegister, 0, 3},
    {kClassShiftRegister44, 0, 4},
    {kClassCaseSelector, 0x0021, 5},
    {kClassConcatDCO, 0x0030, 0},
    {kClassArrayIndexerDCO, 0x0003, 0},
    {kClassArrayEltReplacerDCO, 0x0003, 0},
    {kClassSubsetDCO, 0x0003, 0},
    {kClassFormulaBoxDCO, 0x000B, 0},
    {kClassExtFormulaBoxDCO, 0x000B, 0},
};

// Writes a Pascal string of at most 31 characters and cuts longer text, so out needs 32 bytes.
// "Label" becomes the byte 5 followed by five letters; bytes after the text are left as they were.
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
// The template number counts the arguments after the heap and the object, so a message with two of
// them uses SlotDefaults<2>, whose functions take four parameters. A method has to be called
// through a pointer of its own signature, which is why one function cannot serve every slot.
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

// Gives the error method whose signature fits the slot. The same slot yields the same address each
// time, and ObjSlotIsErrorMethod relies on that to recognise it. The slot indexes kObjMsgArgs
// unchecked, so callers must have tested its range.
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
// The counterpart of ErrorFor for methods that return 0 without doing anything; both must choose
// the same signature for a slot. ObjSlotIsNullMethod compares against this address.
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
// Marks the end of a record's method array: it stands at methods[methodCount], in the placeholder
// as well as in the real records.
const ObjMethodAny kErrorMethod0 = reinterpret_cast<ObjMethodAny>(&SlotDefaults<0>::Error);

// The class table's own state, built on first use: the records, the
// placeholder record of unused indexes, the slots each class fills itself
// (null: inherited) and the hook asked for a default method.
struct ClassTableState {
  // Indexed by class index. A record not described in kClasses stays zeroed and is not pointed to
  // by gObjClassTable, which is how IsRealClass tells it from a used one.
  ObjClassRec records[kObjClassTableSize] = {};
  ObjClassRec placeholder = {};
  // Kept apart from the resolved methods so that a slot can be resolved afresh at any time. If
  // only the results were stored, an inherited method could not be told from one the class set
  // itself.
  ObjMethodAny own[kObjClassTableSize][kObjMsgCount] = {};
  bool built = false;
  DefaultMethodHook defaultHook = nullptr;
};
// Constant initialisation makes this state ready before any dynamic initialiser runs, so a static
// object elsewhere may register methods without its zeroing happening afterwards.
constinit ClassTableState g;

// A slot's final method: the class's own, else its parent's, else the
// default (the link fix-up messages do nothing by default, every other
// message is not understood).
ObjMethodAny Resolve(int32 cls, int slot, int depth = 0) {
  // For a Knob the search goes through Knob, Slide, Numeric, DataDisplayObject and GrouperObject,
  // and takes the first own method it meets; after GrouperObject, whose parent is -1, the default
  // applies.
  if (g.own[cls][slot]) return g.own[cls][slot];
  int32 parent = g.records[cls].parentIndex;
  // The depth limit ends the recursion should the parent indexes ever form a loop.
  if (parent >= 0 && parent < kObjClassTableSize && depth < kObjClassTableSize)
    return Resolve(parent, slot, depth + 1);
  return (slot == kMsgFixLinks || slot == kMsgFixCrossLinks) ? NullFor(slot) : ErrorFor(slot);
}

// All classes are resolved again because a change in one class also reaches its descendants. Each
// result is worked out from g.own rather than from the parent's resolved slot, so it does not
// matter that a parent may have a higher index than its child.
void ResolveSlot(int slot) {
  for (int32 i = 0; i < kObjClassTableSize; ++i)
    if (gObjClassTable.recs[i] == &g.records[i]) g.records[i].methods[slot] = Resolve(i, slot);
}

// Fills the table once, in a fixed order: placeholders for all indexes, then the described
// records, then the resolved slots, and last the methods registered from outside. Resolving needs
// the parent indexes and table pointers to be complete.
void Build() {
  if (g.built) return;
  // Set before the work starts, so that a call to ObjSetMethodAny during registration at the end
  // finds the table built and does not start over.
  g.built = true;
  SetPStr(g.placeholder.name, "BadProc");
  g.placeholder.parentIndex = -1;
  g.placeholder.instanceSize = 8;
  // With a count of 0, slot 0 is already past the end, so methods[0] is the end marker and
  // ObjSlotIsErrorMethod answers true for the placeholder.
  g.placeholder.methodCount = 0;
  g.placeholder.methods[0] = kErrorMethod0;
  // Entries must not stay null: ObjClassIndexOfName reads the name of every record in the fixed
  // table without testing the pointer.
  for (int32 i = 0; i < kObjClassTableSize; ++i) gObjClassTable.recs[i] = &g.placeholder;
  for (const ClassDesc &d : kClasses) {
    ObjClassRec &r = g.records[d.index];
    SetPStr(r.name, d.name);
    r.parentIndex = d.parent;
    if (d.parent >= 0) {
      // The parent's name comes from the static rows, not from g.records, because the parent's
      // record may not be filled yet: SubVI comes long before its parent SubVICore.
      const ClassDesc *p = nullptr;
      for (const ClassDesc &q : kClasses)
        if (q.index == d.parent) p = &q;
      if (p) SetPStr(r.parentName, p->name);
    }
    r.instanceSize = d.instanceSize;
    r.methodCount = kObjMsgCount;
    r.groupCode = kx::FourCC(d.group);
    r.kindCode = kx::FourCC(d.kind);
    // Two entries follow the real slots, the error method as end marker and then a null, so the
    // methods array must have room for kObjMsgCount + 2.
    r.methods[kObjMsgCount] = kErrorMethod0;
    r.methods[kObjMsgCount + 1] = nullptr;
    gObjClassTable.recs[d.index] = &r;
  }
  // The halves are joined as unsigned values, so that shifting a large high part cannot overflow a
  // signed integer.
  for (const auto &t : kDefaultTypes)
    g.records[t.index].defaultTypeWord = static_cast<int32>((static_cast<uInt32>(t.high) << 16) | t.low);
  gObjClassTable.count = kObjClassTableSize;
  // Runs after all rows are in place; earlier, a child would be resolved against a parent record
  // that is still empty.
  for (int slot = 0; slot < kObjMsgCount; ++slot) ResolveSlot(slot);
  // The methods of this layer's own messages.
  RegisterFixLinkMethods();
}

// Compares pointers rather than names: an index whose entry is the placeholder fails, and so does
// one beyond the fixed table, where linked records belong.
bool IsRealClass(int32 cls) {
  return cls >= 0 && cls < kObjClassTableSize && gObjClassTable.recs[cls] == &g.records[cls];
}

// Class registration for a new object: indexes beyond the fixed table are
// externs of the VI that owns the heap.
void RegisterClass(OHeap heap, int32 obj, int32 cls) {
  // The class index is stored in every case. For a class in the fixed table that is all; a linked
  // class must also be reported as an extern, so that its owner knows which objects refer to it.
  SetOHeapObjClass(heap, obj, cls);
  if (cls < kObjClassTableSize) return;
  int32 kind = OHeapKind(heap);
  if (kind != kOHeapKindFPHP && kind != kOHeapKindBDHP) {
    DBAssert(__FILE__, __LINE__, "class beyond the table in a heap that is not a panel or diagram");
    return;
  }
  if (auto *add = ObjNeighbourHooks().addExtern) {
    // Room for the longest Pascal string, one length byte and 255 characters.
    uInt8 vi[256];
    ObjHeapVIName(heap, vi);
    // A class index beyond the current count has no record; the hook then gets a null record and
    // group code 0.
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    add(heap, obj, vi, kind, rec, rec ? rec->groupCode : 0);
  }
}

void UnregisterClass(OHeap heap, int32 obj) {
  int32 cls = OHeapObjClass(heap, obj);
  // Undoes RegisterClass. A fixed class is cleared to 0 in the object, while a linked class is
  // reported to the remExtern hook with the same kind of arguments that addExtern received. The
  // object must still be intact, since its class is read here.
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

void InitObjClassTable() { Build(); }

// Gives a class its own method for a slot and passes it on to the descendants that have none. A
// method set for Numeric thus also reaches Slide and Knob, unless one of them has its own. A null
// method removes the class's own entry, and the slot is inherited again. Linked classes are
// refused, as their records are not resolved here.
void ObjSetMethodAny(int32 classIndex, int slot, ObjMethodAny method) {
  // Has to come first, because IsRealClass reads table entries that are filled only by the build.
  Build();
  if (!IsRealClass(classIndex) || slot < 0 || slot >= kObjMsgCount) {
    DBAssert(__FILE__, __LINE__, "method for a class or slot outside the table");
    return;
  }
  g.own[classIndex][slot] = method;
  ResolveSlot(slot);
}

void ObjSetNullMethod(int32 classIndex, int slot) {
  // Tested here as well as in ObjSetMethodAny, because NullFor uses the slot as an array index
  // before that call is made.
  if (slot < 0 || slot >= kObjMsgCount) {
    DBAssert(__FILE__, __LINE__, "method slot outside the table");
    return;
  }
  // Stored as the class's own method, so it hides whatever the parent does for this message;
  // passing null to ObjSetMethodAny would inherit the parent's method instead.
  ObjSetMethodAny(classIndex, slot, NullFor(slot));
}

void ObjSetErrorMethod(int32 classIndex, int slot) {
  if (slot < 0 || slot >= kObjMsgCount) {
    DBAssert(__FILE__, __LINE__, "method slot outside the table");
    return;
  }
  // Makes a class refuse a message that its parent understands, and the descendants without a
  // method of their own refuse it too.
  ObjSetMethodAny(classIndex, slot, ErrorFor(slot));
}

bool ObjSlotIsErrorMethod(int32 classIndex, int slot) {
  const ObjClassRec *r = ObjClassRecByIndex(classIndex);
  if (!r) return false;
  // A linked record may have fewer slots than kObjMsgCount. A slot past its end is judged by the
  // end marker, so a record that ends in the error method counts as not understanding it.
  if (slot >= r->methodCount) return r->methods[r->methodCount] == kErrorMethod0;
  return r->methods[slot] == ErrorFor(slot);
}

bool ObjSlotIsNullMethod(int32 classIndex, int slot) {
  const ObjClassRec *r = ObjClassRecByIndex(classIndex);
  // A slot past the record's end gives false here, since the end marker is not a null method.
  return r && slot >= 0 && slot < r->methodCount && r->methods[slot] == NullFor(slot);
}

// Adds a class above the fixed table. The record is neither copied nor resolved: its methods are
// used as they stand, and it must remain in memory for as long as the table points to it.
// Registering the same index again replaces the pointer.
MgErr ObjRegisterLinkedClass(int32 index, const ObjClassRec *record) {
  Build();
  if (index < kObjClassTableSize || index >= kObjClassTableMax || !record || record->methodCount < 0 ||
      record->methodCount > kObjMsgCount)
    return mgArgErr;
  gObjClassTable.recs[index] = record;
  // With a count of 179, registering index 185 sets the null entries from 179 to 184 to the
  // placeholder and raises the count to 186.
  if (index >= gObjClassTable.count) {
    // Indexes between the old count and this one read as the placeholder.
    for (int32 i = gObjClassTable.count; i < index; ++i)
      if (!gObjClassTable.recs[i]) gObjClassTable.recs[i] = &g.placeholder;
    gObjClassTable.count = index + 1;
    // The heap code keeps a class count of its own, which has to follow this one.
    SetOHeapClassCount(gObjClassTable.count);
  }
  return mgNoErr;
}

// Null means an index outside the current count. An unused index inside it yields the placeholder,
// so callers that need a real class must test for that too, as ObjNew does.
const ObjClassRec *ObjClassRecByIndex(int32 index) {
  if (index < 0 || index >= gObjClassTable.count) return nullptr;
  return gObjClassTable.recs[index];
}

// Searches the fixed table only; linked classes are left to the linker hook in ClassIndexByName.
// The result 0 means not found, also for the placeholder's own name, which the first unused index
// would otherwise match.
int32 ObjClassIndexOfName(ConstPStr name) {
  if (!name) return 0;
  for (int32 i = 0; i < kObjClassTableSize; ++i)
    if (PStrCmp(gObjClassTable.recs[i]->name, name) == 0) return gObjClassTable.recs[i] == &g.placeholder ? 0 : i;
  return 0;
}

// Walks from the object's class up through the parents, and the class itself counts: a Knob is a
// Numeric by way of Slide. Records are fetched by index, so a linked class with a parent in the
// fixed table works as well.
Bool32 ObjIsA(OHeap heap, int32 obj, int32 classIndex) {
  int32 cls = OHeapObjClass(heap, obj);
  // A parent of -1 ends the walk; the guard ends it if registered records name each other as
  // parents.
  for (int guard = 0; cls >= 0 && guard <= kObjClassTableMax; ++guard) {
    if (cls == classIndex) return 1;
    const ObjClassRec *r = ObjClassRecByIndex(cls);
    if (!r) return 0;
    cls = r->parentIndex;
  }
  return 0;
}

// Goes from the name to an index, from the index to the record, and from there to a body of the
// record's size. Each step that fails gives 0, and nothing has been allocated unless the last step
// succeeded. groupCode is of use only to the linker lookup.
int32 ObjNew(OHeap heap, ConstPStr className, int32 groupCode) {
  if (!heap) {
    DBAssert(__FILE__, __LINE__, "ObjNew: null heap");
    return 0;
  }
  int32 cls = 0;
  if (!ClassIndexByName(className, groupCode, &cls)) return 0;
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  // The index may come from the linker hook and fall on an unused entry; without this test the
  // placeholder's 8 bytes would be allocated as an object.
  if (!rec || rec == &g.placeholder) return 0;
  int32 obj = NewOHeapObj(heap, rec->instanceSize, cls);
  if (obj) RegisterClass(heap, obj, cls);
  return obj;
}

int32 ObjCopyToHeap(OHeap source, int32 obj, OHeap destination) {
  // The word 8 bytes before the body holds the offset of the object's peer. If it is set, the
  // object has been copied already and that copy is returned, so shared objects are copied once.
  // The destination is not compared, so peer words must be zero before copying to a different
  // heap.
  int32 peer = kx::OHeapWord(source, obj - 8);
  if (peer) return peer;
  int32 copy = CopyOHeapObj(source, obj, destination);
  if (!copy) return 0;
  RegisterClass(destination, copy, OHeapObjClass(source, obj));
  // The peers are linked in both directions, so that each object of the pair can be found from the
  // other. This happens only after the copy has succeeded; a failed copy leaves the source's peer
  // word at 0.
  kx::OHeapWord(source, obj - 8) = copy;
  kx::OHeapWord(destination, copy - 8) = obj;
  return copy;
}

MgErr ObjDispose(OHeap heap, int32 obj) {
  if (!heap || !obj) {
    DBAssert(__FILE__, __LINE__, "ObjDispose: null object");
    return 0;
  }
  // The find, compare and undo hooks are told while the object is still whole, so they can drop
  // what they hold on it. The compare hook is called only if the heap is taking part in a
  // comparison.
  ObjNeighbours &n = ObjNeighbourHooks();
  if (n.findForgetObj) n.findForgetObj(heap, obj);
  if (n.isHeapInCompare && n.isHeapInCompare(heap) && n.compareForgetObj) n.compareForgetObj(heap, obj);
  if (n.undoForgetObj) n.undoForgetObj(heap, obj);
  // Must precede the disposal, because it reads the object's class from the heap.
  UnregisterClass(heap, obj);
  DisposeOHeapObj(heap, obj);
  return 0;
}

MgErr ObjCheckHeapRef(OHeap heap, int32 offset) { return CheckOHeapRef(heap, offset); }

int32 ObjSendInvalIfUnderstood(OHeap heap, int32 obj, ObjArg what) {
  if (!obj) return 0;
  const int32 cls = OHeapObjClass(heap, obj);
  // An object that does not understand the message is passed over quietly; sending it anyway would
  // end in ErrorMethod, with its debug output and perhaps an assert.
  if (cls < 0 || ObjSlotIsErrorMethod(cls, kMsgInval)) return 0;
  return ObjSendInval(heap, obj, what);
}

// Reached when a message has no method. It prints the class, the VI, the heap kind and the
// object's offset, then lets the default hook choose the result; without a hook it asserts and
// returns 0.
int32 ErrorMethod(OHeap heap, int32 obj) {
  uInt8 cls[256], vi[256];
  if (auto *name = ObjNeighbourHooks().objDisplayName) {
    name(heap, obj, cls);
  } else {
    const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
    cls[0] = 0;
    // Copies the length byte along with the characters, hence the + 1. Without a record the name
    // stays an empty Pascal string.
    if (rec) std::memcpy(cls, rec->name, rec->name[0] + 1u);
  }
  ObjHeapVIName(heap, vi);
  // Both names have at most 255 characters, 510 together, and the fixed text, kind and offset add
  // fewer than 50.
  char line[700];
  // %4c prints the code's bytes as they lie in memory: the kind word as
  // the header holds it.
  int32 kindWord = kx::OHeapWord(heap, 4);
  SPrintf(line, "ErrorMethod: \"%p\" in \"%p\" %4c+%lx", cls, vi, kindWord, static_cast<long>(obj));
  // The line is passed as an argument and not as the format, because a name in it may contain a
  // percent sign.
  DBPrintf("%s", line);
  if (g.defaultHook) return g.defaultHook(heap, obj);
  DBAssert(__FILE__, __LINE__, line);
  return 0;
}

// One hook is held at a time. A second one draws an assert and then takes the place of the first,
// which is not remembered, so a user should clear its hook before another is installed.
void SetDefaultMethodHook(DefaultMethodHook hook) {
  if (g.defaultHook) DBAssert(__FILE__, __LINE__, "a default-method hook is installed already");
  g.defaultHook = hook;
}

void ClearDefaultMethodHook(void) {
  if (!g.defaultHook) DBAssert(__FILE__, __LINE__, "no default-method hook is installed");
  g.defaultHook = nullptr;
}
