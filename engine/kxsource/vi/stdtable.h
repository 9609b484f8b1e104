// The fields each object class converts between standard and native byte
// order: one table of methods, each converting its own fields and then
// continuing with the method of its parent layout, and the classes that
// use each method. The Standardize methods are made from this table, and
// the tests read it to know which bytes each class must swap.
#pragma once

#include "mgtypes.h"

namespace kx::stdtab {

// `count` consecutive fields of `bits` (16 or 32) from byte `at`. A field
// with `larger` >= 0 exists only in objects larger than that many bytes
// (objects saved by older engines are shorter); it is converted only then.
struct Field {
  int8 bits;
  int16 at;
  int16 count = 1;
  int16 larger = -1;
};

// A variable-length tail: the entry count is the field of `countBits` at
// `countAt` (which the method's own fields also convert) minus `bias`;
// `entrySize`-byte entries start at `first`, each with `fields` at offsets
// within the entry.
struct Tail {
  int8 countBits;
  int16 countAt;
  int16 bias;
  int16 first;
  int16 entrySize;
  const Field *fields;
  int32 nFields;
};

enum class Kind : int8 {
  kFields,          // own fields (and a tail), then the parent method
  kConPane,         // the connector-pane record
  kList,            // an object list
  kTypeDescriptor,  // the object is a type descriptor
  kNothing,         // answers 0 and converts nothing
  kDefault          // the class table's default method: the class cannot be converted (yet)
};

enum Method : int32 {
  kCosmetic, kSelLabel, kMultiLabel, kBigMultiLabel, kMultiCosmetic, kBigMultiCosmetic, kRotationalScale,
  kScale, kAnnex, kWizardData, kDataController, kFrontPanelDataController, kBDConstant,
  kBlockDiagDataController, kLoopTunnel, kShiftRegister, kParameter, kNamedMuxDCO, kTerminal,
  kFrontPanelTerminal, kSignal, kWireTable, kDiagram, kStandardNode, kStructureNode, kForLoop, kSequence,
  kSelect, kFunction, kCastUnit, kFormulaBox, kSubVICore, kGrowableNode, kIndexArray, kArraySubset,
  kGrouperObject, kDataDisplayObject, kNumeric, kColorBox, kSlide, kKnob, kRing, kFixedConstant, kCluster,
  kFrontPanel, kRefNum, kTypeDefinition, kArray, kTable, kListbox, kPixmap, kGraphChart,
  kObjHeapHdrExtension, kConnectorPane, kList, kTypeDescriptor, kNothing, kDefault, kMethodCount
};

struct MethodRow {
  const char *name;
  Kind kind;
  int32 parent;  // a Method, or -1
  const Field *fields = nullptr;
  int32 nFields = 0;
  const Tail *tail = nullptr;
};

struct ClassRow {
  int32 index;       // fixed class index
  const char *name;  // the class table's name of that index
  int32 method;      // a Method
};

#define KX_FIELDS(name, ...) inline constexpr Field name[] = {__VA_ARGS__};
#define KX_N(a) a, static_cast<int32>(sizeof(a) / sizeof(a[0]))

KX_FIELDS(fCosmetic, {32, 0}, {32, 4}, {32, 24}, {32, 28}, {32, 32}, {16, 8, 8})
KX_FIELDS(fSelLabel, {32, 40}, {32, 44})
KX_FIELDS(fMultiLabel, {32, 40})
KX_FIELDS(fBigMultiLabel, {16, 48})
KX_FIELDS(eBigMultiLabel, {16, 0, 4}, {32, 8}, {32, 12})
KX_FIELDS(fMultiCosmetic, {16, 36}, {16, 38})
KX_FIELDS(eMultiCosmetic, {32, 0})
KX_FIELDS(fBigMultiCosmetic, {16, 36}, {16, 38})
KX_FIELDS(eBigMultiCosmetic, {16, 0, 4}, {32, 8}, {32, 12}, {32, 16})
KX_FIELDS(fRotationalScale, {32, 0}, {32, 4}, {32, 24}, {32, 28}, {32, 32}, {32, 52}, {32, 56}, {16, 8, 8},
          {16, 44, 4}, {16, 60, 6})
KX_FIELDS(fScale, {32, 0}, {32, 4}, {32, 24}, {32, 28}, {32, 32}, {16, 8, 8}, {16, 36, 8})
KX_FIELDS(fAnnex, {32, 0}, {32, 4}, {32, 24}, {32, 28}, {32, 32}, {16, 8, 4})
KX_FIELDS(fWizardData, {32, 24}, {32, 28}, {32, 32}, {32, 40})
KX_FIELDS(fDataController, {32, 0, 4}, {16, 16})
KX_FIELDS(fFrontPanelDataController, {32, 20, 3}, {16, 32})
KX_FIELDS(fBDConstant, {32, 20, 3})
KX_FIELDS(fBlockDiagDataController, {16, 20, 6}, {32, 32})
KX_FIELDS(fLoopTunnel, {32, 36})
KX_FIELDS(fShiftRegister, {32, 36}, {32, 40})
KX_FIELDS(fParameter, {16, 36})
KX_FIELDS(fNamedMuxDCO, {16, 36}, {16, 38})
KX_FIELDS(fTerminal, {32, 0, 5})
KX_FIELDS(fFrontPanelTerminal, {16, 20, 6}, {32, 32})
KX_FIELDS(fSignal, {32, 0, 5}, {32, 24}, {32, 32}, {16, 20}, {16, 22})
KX_FIELDS(fWireTable, {32, 0, 3})
KX_FIELDS(eWireTable, {16, 0}, {16, 2}, {32, 4}, {16, 8, 6})
KX_FIELDS(fDiagram, {32, 0, 7})
KX_FIELDS(fStandardNode, {32, 0, 4}, {32, 28}, {16, 16, 6})
KX_FIELDS(fStructureNode, {16, 36, 4}, {32, 44, 4})
KX_FIELDS(fForLoop, {32, 60, 3})
KX_FIELDS(fSequence, {32, 60})
KX_FIELDS(fSelect, {32, 60}, {32, 64, 3, 75})
KX_FIELDS(fFunction, {16, 36}, {16, 38})
KX_FIELDS(fCastUnit, {32, 36})
KX_FIELDS(fFormulaBox, {16, 40, 6}, {32, 52, 3})
KX_FIELDS(fSubVICore, {32, 36, 3})
KX_FIELDS(fGrowableNode, {32, 36}, {32, 40})
KX_FIELDS(fIndexArray, {32, 44})
KX_FIELDS(fArraySubset, {32, 44}, {32, 48})
KX_FIELDS(fGrouperObject, {32, 0}, {32, 4}, {32, 24}, {16, 8, 8})
KX_FIELDS(fDataDisplayObject, {32, 36}, {16, 32}, {16, 34})
KX_FIELDS(fNumeric, {16, 40}, {32, 44}, {32, 48})
KX_FIELDS(fColorBox, {32, 52})
KX_FIELDS(fSlide, {32, 52}, {32, 56})
KX_FIELDS(fKnob, {32, 60}, {32, 64, 1, 64})
KX_FIELDS(fRing, {16, 56}, {32, 60, 2, 64})
KX_FIELDS(fFixedConstant, {32, 40, 1, 43})
KX_FIELDS(fCluster, {32, 40}, {32, 44})
KX_FIELDS(fFrontPanel, {32, 48}, {32, 52}, {32, 60}, {32, 68, 2, 75})
KX_FIELDS(fRefNum, {32, 40})
KX_FIELDS(fTypeDefinition, {32, 44})
KX_FIELDS(fArray, {32, 40}, {32, 52}, {32, 56}, {16, 44, 4})
KX_FIELDS(fTable, {32, 40, 9})
KX_FIELDS(fListbox, {32, 40, 4}, {16, 56}, {16, 58})
KX_FIELDS(fPixmap, {16, 40}, {16, 42}, {32, 44, 3}, {32, 68})
KX_FIELDS(fGraphChart, {32, 40, 7}, {32, 68}, {32, 72}, {32, 76, 5}, {16, 96}, {16, 98})
KX_FIELDS(fObjHeapHdrExtension, {32, 0}, {32, 8}, {32, 16}, {32, 100}, {32, 104}, {32, 116}, {32, 120},
          {32, 124}, {16, 56, 10}, {16, 84}, {16, 86})

inline constexpr Tail tBigMultiLabel{16, 48, 0, 52, 16, KX_N(eBigMultiLabel)};
inline constexpr Tail tMultiCosmetic{16, 36, 0, 40, 4, KX_N(eMultiCosmetic)};
inline constexpr Tail tBigMultiCosmetic{16, 36, 0, 40, 20, KX_N(eBigMultiCosmetic)};
// Rows 1 to n - 1 of the wire table; row 0 is the header.
inline constexpr Tail tWireTable{32, 8, 1, 20, 20, KX_N(eWireTable)};

inline constexpr MethodRow kMethods[kMethodCount] = {
    {"Cosmetic", Kind::kFields, -1, KX_N(fCosmetic)},
    {"SelLabel", Kind::kFields, kCosmetic, KX_N(fSelLabel)},
    {"MultiLabel", Kind::kFields, kCosmetic, KX_N(fMultiLabel)},
    {"BigMultiLabel", Kind::kFields, kMultiLabel, KX_N(fBigMultiLabel), &tBigMultiLabel},
    {"MultiCosmetic", Kind::kFields, kCosmetic, KX_N(fMultiCosmetic), &tMultiCosmetic},
    {"BigMultiCosmetic", Kind::kFields, kCosmetic, KX_N(fBigMultiCosmetic), &tBigMultiCosmetic},
    {"Rotational Scale", Kind::kFields, -1, KX_N(fRotationalScale)},
    {"Scale", Kind::kFields, -1, KX_N(fScale)},
    {"Annex", Kind::kFields, -1, KX_N(fAnnex)},
    {"WizardData", Kind::kFields, -1, KX_N(fWizardData)},
    {"DataController", Kind::kFields, -1, KX_N(fDataController)},
    {"FrontPanelDataController", Kind::kFields, kDataController, KX_N(fFrontPanelDataController)},
    {"BDConstant", Kind::kFields, kDataController, KX_N(fBDConstant)},
    {"BlockDiagDataController", Kind::kFields, kDataController, KX_N(fBlockDiagDataController)},
    {"Loop Tunnel", Kind::kFields, kBlockDiagDataController, KX_N(fLoopTunnel)},
    {"Shift Register", Kind::kFields, kBlockDiagDataController, KX_N(fShiftRegister)},
    {"Parameter", Kind::kFields, kBlockDiagDataController, KX_N(fParameter)},
    {"NamedMuxDCO", Kind::kFields, kBlockDiagDataController, KX_N(fNamedMuxDCO)},
    {"Terminal", Kind::kFields, -1, KX_N(fTerminal)},
    {"Front Panel Terminal", Kind::kFields, kTerminal, KX_N(fFrontPanelTerminal)},
    {"Signal", Kind::kFields, -1, KX_N(fSignal)},
    {"Wire Table", Kind::kFields, -1, KX_N(fWireTable), &tWireTable},
    {"Diagram", Kind::kFields, -1, KX_N(fDiagram)},
    {"StandardNode", Kind::kFields, -1, KX_N(fStandardNode)},
    {"StructureNode", Kind::kFields, kStandardNode, KX_N(fStructureNode)},
    {"For Loop", Kind::kFields, kStructureNode, KX_N(fForLoop)},
    {"Sequence", Kind::kFields, kStructureNode, KX_N(fSequence)},
    {"Select", Kind::kFields, kStructureNode, KX_N(fSelect)},
    {"Function", Kind::kFields, kStandardNode, KX_N(fFunction)},
    {"Cast Unit", Kind::kFields, kStandardNode, KX_N(fCastUnit)},
    {"Formula Box", Kind::kFields, kStandardNode, KX_N(fFormulaBox)},
    {"SubVICore", Kind::kFields, kStandardNode, KX_N(fSubVICore)},
    {"GrowableNode", Kind::kFields, kStandardNode, KX_N(fGrowableNode)},
    {"Index Array", Kind::kFields, kGrowableNode, KX_N(fIndexArray)},
    {"Array Subset", Kind::kFields, kGrowableNode, KX_N(fArraySubset)},
    {"GrouperObject", Kind::kFields, -1, KX_N(fGrouperObject)},
    {"DataDisplayObject", Kind::kFields, kGrouperObject, KX_N(fDataDisplayObject)},
    {"Numeric", Kind::kFields, kDataDisplayObject, KX_N(fNumeric)},
    {"Color Box", Kind::kFields, kNumeric, KX_N(fColorBox)},
    {"Slide", Kind::kFields, kNumeric, KX_N(fSlide)},
    {"Knob", Kind::kFields, kSlide, KX_N(fKnob)},
    {"Ring", Kind::kFields, kNumeric, KX_N(fRing)},
    {"Fixed Constant", Kind::kFields, kDataDisplayObject, KX_N(fFixedConstant)},
    {"Cluster", Kind::kFields, kDataDisplayObject, KX_N(fCluster)},
    {"Front Panel", Kind::kFields, kCluster, KX_N(fFrontPanel)},
    {"RefNum", Kind::kFields, kDataDisplayObject, KX_N(fRefNum)},
    {"Type Definition", Kind::kFields, kDataDisplayObject, KX_N(fTypeDefinition)},
    {"Array", Kind::kFields, kDataDisplayObject, KX_N(fArray)},
    {"Table", Kind::kFields, kDataDisplayObject, KX_N(fTable)},
    {"Listbox", Kind::kFields, kDataDisplayObject, KX_N(fListbox)},
    {"Pixmap", Kind::kFields, kDataDisplayObject, KX_N(fPixmap)},
    {"Graph/Chart", Kind::kFields, kDataDisplayObject, KX_N(fGraphChart)},
    {"ObjHeapHdrExtension", Kind::kFields, -1, KX_N(fObjHeapHdrExtension)},
    {"Connector Pane", Kind::kConPane, -1},
    {"List", Kind::kList, -1},
    {"TypeDescriptor", Kind::kTypeDescriptor, -1},
    {"(nothing)", Kind::kNothing, -1},
    {"(default)", Kind::kDefault, -1},
};

// Every class of the fixed table whose Standardize method this layer
// decides. Classes of the fixed table not listed keep the default method
// through having no parent (backup and edit classes, InstrumentTypeRecord,
// CEData).
inline constexpr ClassRow kClasses[] = {
    {1, "LInfo", kNothing},
    {2, "LName", kNothing},
    {3, "PrNodeList", kNothing},
    {4, "PrFrameList", kNothing},
    {5, "PrVIPartList", kNothing},
    {6, "GenericObject", kNothing},
    {7, "List", kList},
    {8, "DataObject", kTypeDescriptor},
    {9, "Cosmetic", kCosmetic},
    {10, "Label", kCosmetic},
    {11, "MultiCosmetic", kMultiCosmetic},
    {12, "BigMultiCosmetic", kBigMultiCosmetic},
    {13, "MultiLabel", kMultiLabel},
    {14, "BigMultiLabel", kBigMultiLabel},
    {15, "Linear Scale", kRotationalScale},
    {16, "Rotational Scale", kRotationalScale},
    {17, "DataController", kDataController},
    {18, "FrontPanelDataController", kFrontPanelDataController},
    {19, "BDConstant", kBDConstant},
    {20, "BlockDiagDataController", kBlockDiagDataController},
    {21, "Terminal", kTerminal},
    {22, "Front Panel Terminal", kFrontPanelTerminal},
    {23, "Signal", kSignal},
    {24, "Wire Table", kWireTable},
    {25, "HierarchySignal", kNothing},
    {26, "HierarchyNode", kNothing},
    {27, "Diagram", kDiagram},
    {28, "StandardNode", kStandardNode},
    {29, "SelfRefNode", kStandardNode},
    {30, "StructureNode", kStructureNode},
    {31, "GrowableNode", kGrowableNode},
    {32, "For Loop", kForLoop},
    {33, "While Loop", kForLoop},
    {34, "Loop Tunnel", kLoopTunnel},
    {35, "Inner Loop Tunnel", kBDConstant},
    {36, "Loop Count", kBlockDiagDataController},
    {37, "Loop Test", kBlockDiagDataController},
    {38, "Loop Max", kBlockDiagDataController},
    {39, "Shift Register", kLoopTunnel},  // the 40-byte class
    {40, "Shift Register", kShiftRegister},  // the 44-byte class
    {41, "Sequence", kSequence},
    {42, "Sequence Tunnel", kBlockDiagDataController},
    {43, "Sequence Local", kParameter},
    {44, "Select", kSelect},
    {45, "Select Tunnel", kBlockDiagDataController},
    {46, "Case Selector", kBlockDiagDataController},
    {47, "Function", kFunction},
    {48, "Parameter", kParameter},
    {49, "SubVI", kSubVICore},
    {50, "Global Variable", kSubVICore},
    {51, "IUseDCO", kLoopTunnel},
    {52, "Bundle", kGrowableNode},
    {53, "MuxDCO", kBlockDiagDataController},
    {54, "Unbundle", kGrowableNode},
    {55, "DemuxDCO", kBlockDiagDataController},
    {56, "Code Interface Node", kDefault},
    {57, "CIN Parameter", kBlockDiagDataController},
    {58, "Build Array", kGrowableNode},
    {59, "ABuildDCO", kBlockDiagDataController},
    {60, "Build Cluster Array", kGrowableNode},
    {61, "CABuildDCO", kBlockDiagDataController},
    {62, "Concatenate Strings", kGrowableNode},
    {63, "ConcatDCO", kBlockDiagDataController},
    {64, "Decimate 1D Array", kGrowableNode},
    {65, "DecimateDCO", kBlockDiagDataController},
    {66, "Interleave 1D Arrays", kGrowableNode},
    {67, "InterLeaveDCO", kBlockDiagDataController},
    {68, "Index Array", kIndexArray},
    {69, "ArrayIndexerDCO", kBlockDiagDataController},
    {70, "Replace Array Element", kArraySubset},
    {71, "ArrayEltReplacerDCO", kBlockDiagDataController},
    {72, "Array Subset", kArraySubset},
    {73, "SubsetDCO", kBlockDiagDataController},
    {74, "Formula Box", kFormulaBox},
    {75, "FormulaBoxDCO", kBlockDiagDataController},
    {76, "Front Panel", kFrontPanel},
    {77, "DataDisplayObject", kDataDisplayObject},
    {78, "Fixed Constant", kFixedConstant},
    {79, "Boolean", kDataDisplayObject},
    {80, "Numeric", kNumeric},
    {81, "String", kDataDisplayObject},
    {82, "Array", kArray},
    {83, "Cluster", kCluster},
    {84, "Variant", kNothing},
    {85, "RefNum", kRefNum},
    {86, "Color Box", kColorBox},
    {87, "Ring", kRing},
    {88, "Slide", kSlide},
    {89, "Knob", kKnob},
    {91, "Path", kDataDisplayObject},
    {92, "Table", kTable},
    {93, "Handle", kDataDisplayObject},
    {94, "Graph/Chart", kGraphChart},
    {95, "Picture", kRefNum},
    {96, "Pixmap", kPixmap},
    {97, "UserItem", kDataDisplayObject},
    {98, "NamedMuxDCO", kNamedMuxDCO},
    {99, "(Un)Bundle by Name", kIndexArray},
    {100, "Type Definition", kTypeDefinition},
    {101, "Color Ramp", kNumeric},
    {102, "Cast Unit", kCastUnit},
    {103, "GRefDCO", kLoopTunnel},
    {104, "Annex", kAnnex},
    {105, "Listbox", kListbox},
    {106, "External Function Node", kDefault},
    {107, "EFN Parameter", kBlockDiagDataController},
    {108, "Compound Arithmetic Node", kDefault},
    {109, "CpdArithDCO", kBlockDiagDataController},
    {124, "CrossList", kList},
    {126, "ObjHeapHdrExtension", kObjHeapHdrExtension},
    {127, "Connector Pane", kConnectorPane},
    {131, "TypeDescriptor", kTypeDescriptor},
    {140, "Property Node", kDefault},
    {141, "PropItem", kDefault},
    {142, "HGrowCItem", kBlockDiagDataController},
    {143, "Scale", kScale},
    {144, "Scanf Arg", kBlockDiagDataController},
    {145, "Printf Arg", kBlockDiagDataController},
    {146, "Scan From String", kDefault},
    {147, "Format Into String", kDefault},
    {148, "Tag", kDataDisplayObject},
    {149, "SelLabel", kSelLabel},
    {150, "Extended Formula Box", kDefault},
    {151, "ExtFormulaBoxDCO", kBlockDiagDataController},
    {152, "ILRoot", kNothing},
    {153, "ILChunk", kNothing},
    {154, "ILVar", kNothing},
    {155, "ILLocalVar", kNothing},
    {156, "ILDSVar", kNothing},
    {157, "ILSpecialVar", kNothing},
    {158, "ILConstInt", kNothing},
    {159, "ILConstFloat", kNothing},
    {160, "ILConstComplex", kNothing},
    {161, "ILDataSize", kNothing},
    {162, "ILComponentOffset", kNothing},
    {163, "ILArrayOffset", kNothing},
    {164, "ILLabel", kNothing},
    {165, "ILProc", kNothing},
    {166, "WizardData", kWizardData},
    {167, "Configuration Node", kSubVICore},
    {168, "HGrowNode", kDefault},
    {169, "Invoke Node", kDefault},
    {170, "InvokeItem", kBlockDiagDataController},
    {171, "OleVariant", kDataDisplayObject},
    {172, "GrouperObject", kGrouperObject},
    {173, "SubVICore", kSubVICore},
    {174, "Call By Reference Node", kDefault},
    {175, "Container", kDefault},
};

#undef KX_FIELDS
#undef KX_N

}  // namespace kx::stdtab
