// The fields each object class converts between standard and native byte
// order: one table of methods, each converting its own fields and then
// continuing with the method of its parent layout, and the classes that
// use each method. The Standardize methods are made from this table, and
// the tests read it to know which bytes each class must swap.
#pragma once

#include <cstddef>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "mgtypes.h"

namespace kx::stdtab {

// `count` consecutive fields of `bits` (16 or 32) from byte `at`. A field
// with `larger` >= 0 exists only in objects larger than that many bytes
// (objects saved by older engines are shorter); it is converted only then,
// and only when the whole field lies inside the object. A run-time field (a
// handle or procedure that means nothing in another process) is written as
// 0 in both directions, never converted or followed.
struct Field {
  int8 bits;
  int16 at;
  int16 count = 1;
  int16 larger = -1;
  int8 runTime = 0;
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
  kExternalFunctionNode, kCodeInterfaceNode, kFormatNode, kCpdArithNode,
  kGrouperObject, kDataDisplayObject, kNumeric, kColorBox, kSlide, kKnob, kRing, kFixedConstant, kCluster,
  kFrontPanel, kRefNum, kTypeDefinition, kArray, kTable, kListbox, kPixmap, kGraphChart, kPicture, kTag,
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
// A field of a control record by its name: converted, converted only in an
// object larger than `larger` bytes, or a run-time word.
#define KX_AT(bits, rec, field) {bits, static_cast<int16>(offsetof(rec, field))}
#define KX_AT_IF(bits, rec, field, larger) {bits, static_cast<int16>(offsetof(rec, field)), 1, larger}
#define KX_RUNTIME(rec, field) {32, static_cast<int16>(offsetof(rec, field)), 1, -1, 1}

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
// dsOffset, funcTD, callType; threadInfo keeps its order, the path word is
// a flag and funcPtr a run-time value.
KX_FIELDS(fExternalFunctionNode, {32, 44, 3})
// dsOffset; the code reference, the path handle and the spare word are
// kept as they are, and the module name is bytes.
KX_FIELDS(fCodeInterfaceNode, {32, 44})
// The list of the fixed data controllers.
KX_FIELDS(fFormatNode, {32, 44})
// intermediateList; the list it names is converted by the node's own method.
KX_FIELDS(fCpdArithNode, {32, 44})
KX_FIELDS(fGrouperObject, {32, 0}, {32, 4}, {32, 24}, {16, 8, 8})
KX_FIELDS(fDataDisplayObject, {32, 36}, {16, 32}, {16, 34})
// The control classes: the record's fields marked converted, spare words
// and fillers left as they are. The radius and the ring's item data of
// records stored before they existed are converted only when present.
KX_FIELDS(fNumeric, KX_AT(16, NumericRec, format), KX_AT(32, NumericRec, dsOffset), KX_AT(32, NumericRec, tdOffset))
KX_FIELDS(fColorBox, KX_AT(32, ColorBoxRec, colorDepth))
KX_FIELDS(fSlide, KX_RUNTIME(SlideRec, pMap), KX_AT(32, SlideRec, activeThumb))
KX_FIELDS(fKnob, KX_AT(32, KnobRec, outerR), KX_AT_IF(32, KnobRec, innerR, 64))
KX_FIELDS(fRing, KX_AT(16, RingRec, cols), KX_AT_IF(32, RingRec, ringDsOffset, 64),
          KX_AT_IF(32, RingRec, ringTdOffset, 64))
KX_FIELDS(fFixedConstant, KX_AT_IF(32, FixedConstantRec, cnst, 43))
KX_FIELDS(fCluster, KX_AT(32, ClusterRec, ddoList), KX_AT(32, ClusterRec, zPlaneList))
KX_FIELDS(fFrontPanel, {32, 48}, {32, 52}, {32, 60}, {32, 68, 2, 75})
KX_FIELDS(fRefNum, KX_AT(32, RefNumRec, shownDdo))
KX_FIELDS(fTypeDefinition, KX_AT(32, TypeDefinitionRec, stamp))
KX_FIELDS(fArray, KX_AT(32, ArrayRec, elementDdo), KX_AT(32, ArrayRec, dsOffset), KX_AT(32, ArrayRec, tdOffset),
          {16, static_cast<int16>(offsetof(ArrayRec, nRC)), 4})
KX_FIELDS(fTable, {32, 40, 9})
KX_FIELDS(fListbox, {32, 40, 4}, {16, 56}, {16, 58})
KX_FIELDS(fPixmap, {16, 40}, {16, 42}, {32, 44, 3}, {32, 68})
KX_FIELDS(fGraphChart, {32, 40, 7}, {32, 68}, {32, 72}, {32, 76, 5}, {16, 96}, {16, 98})
KX_FIELDS(fPicture, KX_RUNTIME(PictureRec, pixmap))
KX_FIELDS(fTag, KX_RUNTIME(TagRec, tagList), KX_RUNTIME(TagRec, tagItemProc))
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
    {"External Function Node", Kind::kFields, kGrowableNode, KX_N(fExternalFunctionNode)},
    {"Code Interface Node", Kind::kFields, kGrowableNode, KX_N(fCodeInterfaceNode)},
    {"Format Node", Kind::kFields, kGrowableNode, KX_N(fFormatNode)},
    {"Compound Arithmetic Node", Kind::kFields, kGrowableNode, KX_N(fCpdArithNode)},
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
    {"Picture", Kind::kFields, kDataDisplayObject, KX_N(fPicture)},
    {"Tag", Kind::kFields, kDataDisplayObject, KX_N(fTag)},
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
    {kClassLInfo, "LInfo", kNothing},
    {kClassLName, "LName", kNothing},
    {kClassPrNodeList, "PrNodeList", kNothing},
    {kClassPrFrameList, "PrFrameList", kNothing},
    {kClassPrVIPartList, "PrVIPartList", kNothing},
    {kClassGenericObject, "GenericObject", kNothing},
    {kClassList, "List", kList},
    {kClassDataObject, "DataObject", kTypeDescriptor},
    {kClassCosmetic, "Cosmetic", kCosmetic},
    {kClassLabel, "Label", kCosmetic},
    {kClassMultiCosmetic, "MultiCosmetic", kMultiCosmetic},
    {kClassBigMultiCosmetic, "BigMultiCosmetic", kBigMultiCosmetic},
    {kClassMultiLabel, "MultiLabel", kMultiLabel},
    {kClassBigMultiLabel, "BigMultiLabel", kBigMultiLabel},
    {kClassLinearScale, "Linear Scale", kRotationalScale},
    {kClassRotationalScale, "Rotational Scale", kRotationalScale},
    {kClassDataController, "DataController", kDataController},
    {kClassFPDataController, "FrontPanelDataController", kFrontPanelDataController},
    {kClassBDConstant, "BDConstant", kBDConstant},
    {kClassBlockDiagDataController, "BlockDiagDataController", kBlockDiagDataController},
    {kClassTerminal, "Terminal", kTerminal},
    {kClassFPTerminal, "Front Panel Terminal", kFrontPanelTerminal},
    {kClassSignal, "Signal", kSignal},
    {kClassWireTable, "Wire Table", kWireTable},
    {kClassHierarchySignal, "HierarchySignal", kNothing},
    {kClassHierarchyNode, "HierarchyNode", kNothing},
    {kClassDiagram, "Diagram", kDiagram},
    {kClassStandardNode, "StandardNode", kStandardNode},
    {kClassSelfRefNode, "SelfRefNode", kStandardNode},
    {kClassStructureNode, "StructureNode", kStructureNode},
    {kClassGrowableNode, "GrowableNode", kGrowableNode},
    {kClassForLoop, "For Loop", kForLoop},
    {kClassWhileLoop, "While Loop", kForLoop},
    {kClassLoopTunnel, "Loop Tunnel", kLoopTunnel},
    {kClassInnerLoopTunnel, "Inner Loop Tunnel", kBDConstant},
    {kClassLoopCount, "Loop Count", kBlockDiagDataController},
    {kClassLoopTest, "Loop Test", kBlockDiagDataController},
    {kClassLoopMax, "Loop Max", kBlockDiagDataController},
    {kClassShiftRegister, "Shift Register", kLoopTunnel},  // the 40-byte class
    {kClassShiftRegister44, "Shift Register", kShiftRegister},  // the 44-byte class
    {kClassSequence, "Sequence", kSequence},
    {kClassSequenceTunnel, "Sequence Tunnel", kBlockDiagDataController},
    {kClassSequenceLocal, "Sequence Local", kParameter},
    {kClassSelect, "Select", kSelect},
    {kClassSelectTunnel, "Select Tunnel", kBlockDiagDataController},
    {kClassCaseSelector, "Case Selector", kBlockDiagDataController},
    {kClassFunction, "Function", kFunction},
    {kClassParameter, "Parameter", kParameter},
    {kClassSubVI, "SubVI", kSubVICore},
    {kClassGlobalVariable, "Global Variable", kSubVICore},
    {kClassIUseDCO, "IUseDCO", kLoopTunnel},
    {kClassBundle, "Bundle", kGrowableNode},
    {kClassMuxDCO, "MuxDCO", kBlockDiagDataController},
    {kClassUnbundle, "Unbundle", kGrowableNode},
    {kClassDemuxDCO, "DemuxDCO", kBlockDiagDataController},
    {kClassCodeInterfaceNode, "Code Interface Node", kCodeInterfaceNode},
    {kClassCINParameter, "CIN Parameter", kBlockDiagDataController},
    {kClassBuildArray, "Build Array", kGrowableNode},
    {kClassABuildDCO, "ABuildDCO", kBlockDiagDataController},
    {kClassBuildClusterArray, "Build Cluster Array", kGrowableNode},
    {kClassCABuildDCO, "CABuildDCO", kBlockDiagDataController},
    {kClassConcatenateStrings, "Concatenate Strings", kGrowableNode},
    {kClassConcatDCO, "ConcatDCO", kBlockDiagDataController},
    {kClassDecimate1DArray, "Decimate 1D Array", kGrowableNode},
    {kClassDecimateDCO, "DecimateDCO", kBlockDiagDataController},
    {kClassInterleave1DArrays, "Interleave 1D Arrays", kGrowableNode},
    {kClassInterLeaveDCO, "InterLeaveDCO", kBlockDiagDataController},
    {kClassIndexArray, "Index Array", kIndexArray},
    {kClassArrayIndexerDCO, "ArrayIndexerDCO", kBlockDiagDataController},
    {kClassReplaceArrayElement, "Replace Array Element", kArraySubset},
    {kClassArrayEltReplacerDCO, "ArrayEltReplacerDCO", kBlockDiagDataController},
    {kClassArraySubset, "Array Subset", kArraySubset},
    {kClassSubsetDCO, "SubsetDCO", kBlockDiagDataController},
    {kClassFormulaBox, "Formula Box", kFormulaBox},
    {kClassFormulaBoxDCO, "FormulaBoxDCO", kBlockDiagDataController},
    {kClassFrontPanel, "Front Panel", kFrontPanel},
    {kClassDataDisplayObject, "DataDisplayObject", kDataDisplayObject},
    {kClassFixedConstant, "Fixed Constant", kFixedConstant},
    {kClassBoolean, "Boolean", kDataDisplayObject},
    {kClassNumeric, "Numeric", kNumeric},
    {kClassString, "String", kDataDisplayObject},
    {kClassArray, "Array", kArray},
    {kClassCluster, "Cluster", kCluster},
    {kClassVariant, "Variant", kNothing},
    {kClassRefNum, "RefNum", kRefNum},
    {kClassColorBox, "Color Box", kColorBox},
    {kClassRing, "Ring", kRing},
    {kClassSlide, "Slide", kSlide},
    {kClassKnob, "Knob", kKnob},
    {kClassPath, "Path", kDataDisplayObject},
    {kClassTable, "Table", kTable},
    {kClassHandle, "Handle", kDataDisplayObject},
    {kClassGraphChart, "Graph/Chart", kGraphChart},
    {kClassPicture, "Picture", kPicture},
    {kClassPixmap, "Pixmap", kPixmap},
    {kClassUserItem, "UserItem", kDataDisplayObject},
    {kClassNamedMuxDCO, "NamedMuxDCO", kNamedMuxDCO},
    {kClassUnbundleByName, "(Un)Bundle by Name", kIndexArray},
    {kClassTypeDefinition, "Type Definition", kTypeDefinition},
    {kClassColorRamp, "Color Ramp", kNumeric},
    {kClassCastUnit, "Cast Unit", kCastUnit},
    {kClassGRefDCO, "GRefDCO", kLoopTunnel},
    {kClassAnnex, "Annex", kAnnex},
    {kClassListbox, "Listbox", kListbox},
    {kClassExternalFunctionNode, "External Function Node", kExternalFunctionNode},
    {kClassEFNParameter, "EFN Parameter", kBlockDiagDataController},
    {kClassCompoundArithmeticNode, "Compound Arithmetic Node", kCpdArithNode},
    {kClassCpdArithDCO, "CpdArithDCO", kBlockDiagDataController},
    {kClassCrossList, "CrossList", kList},
    {kClassHdrExtension, "ObjHeapHdrExtension", kObjHeapHdrExtension},
    {kClassConnectorPane, "Connector Pane", kConnectorPane},
    {kClassTypeDescriptor, "TypeDescriptor", kTypeDescriptor},
    {kClassPropertyNode, "Property Node", kDefault},
    {kClassPropItem, "PropItem", kDefault},
    {kClassHGrowCItem, "HGrowCItem", kBlockDiagDataController},
    {kClassScale, "Scale", kScale},
    {kClassScanfArg, "Scanf Arg", kBlockDiagDataController},
    {kClassPrintfArg, "Printf Arg", kBlockDiagDataController},
    {kClassScanFromString, "Scan From String", kFormatNode},
    {kClassFormatIntoString, "Format Into String", kFormatNode},
    {kClassTag, "Tag", kTag},
    {kClassSelLabel, "SelLabel", kSelLabel},
    {kClassExtendedFormulaBox, "Extended Formula Box", kDefault},
    {kClassExtFormulaBoxDCO, "ExtFormulaBoxDCO", kBlockDiagDataController},
    {kClassILRoot, "ILRoot", kNothing},
    {kClassILChunk, "ILChunk", kNothing},
    {kClassILVar, "ILVar", kNothing},
    {kClassILLocalVar, "ILLocalVar", kNothing},
    {kClassILDSVar, "ILDSVar", kNothing},
    {kClassILSpecialVar, "ILSpecialVar", kNothing},
    {kClassILConstInt, "ILConstInt", kNothing},
    {kClassILConstFloat, "ILConstFloat", kNothing},
    {kClassILConstComplex, "ILConstComplex", kNothing},
    {kClassILDataSize, "ILDataSize", kNothing},
    {kClassILComponentOffset, "ILComponentOffset", kNothing},
    {kClassILArrayOffset, "ILArrayOffset", kNothing},
    {kClassILLabel, "ILLabel", kNothing},
    {kClassILProc, "ILProc", kNothing},
    {kClassWizardData, "WizardData", kWizardData},
    {kClassConfigurationNode, "Configuration Node", kSubVICore},
    {kClassHGrowNode, "HGrowNode", kDefault},
    {kClassInvokeNode, "Invoke Node", kDefault},
    {kClassInvokeItem, "InvokeItem", kBlockDiagDataController},
    {kClassOleVariant, "OleVariant", kDataDisplayObject},
    {kClassGrouperObject, "GrouperObject", kGrouperObject},
    {kClassSubVICore, "SubVICore", kSubVICore},
    {kClassCallByReferenceNode, "Call By Reference Node", kDefault},
    {kClassContainer, "Container", kDefault},
};

#undef KX_FIELDS
#undef KX_N
#undef KX_AT
#undef KX_AT_IF
#undef KX_RUNTIME

}  // namespace kx::stdtab
