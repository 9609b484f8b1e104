// The records of the control classes 77 to 148 as they lie in a panel heap
// and in a VI file: each class's record is its parent's followed by its own
// fields. Every offset is fixed by an assertion; the byte order of the
// stored form is the class's row of the Standardize table (vi/stdtable.h),
// which takes its offsets from these records. Spare words belong to the
// record (the sanity check compares a block's length with the instance
// size) but nothing reads or writes them.
#pragma once

#include <cstddef>

#include "kxobjparts.h"
#include "mgtypes.h"

// Fixed Constant (78): the number of the engine's fixed constant.
struct FixedConstantRec {
  DataDisplayObjectRec ddo;
  int32 cnst;
};

// Numeric (80) and the first fields of Color Box, Ring, Slide, Knob and
// Color Ramp. dsOffset means something only while tdOffset is not 0.
struct NumericRec {
  DataDisplayObjectRec ddo;
  int16 format;    // display format word (kxformatcode.h)
  int16 snFiller;
  int32 dsOffset;  // the range data: minima, maxima, increments
  int32 tdOffset;
};

// Array (82).
struct ArrayRec {
  DataDisplayObjectRec ddo;
  int32 elementDdo;  // the element control
  Point nRC;         // visible rows and columns, each minus 1
  Point oRC;         // the cell of the element control within the grid
  int32 dsOffset;    // the index record: first visible, selection start and end
  int32 tdOffset;
};

// Cluster (83), and the first fields of the Front Panel.
struct ClusterRec {
  DataDisplayObjectRec ddo;
  int32 ddoList;     // the element controls in element order
  int32 zPlaneList;  // the same in drawing order
};

// RefNum (85): the control shown inside its frame, or 0.
struct RefNumRec {
  DataDisplayObjectRec ddo;
  int32 shownDdo;
};

// Color Box (86): the colour depth the colour menu offers (0 the screen's).
struct ColorBoxRec {
  NumericRec num;
  int32 colorDepth;
};

// Ring (87): the item data is {int32 count, one flag word per item}.
struct RingRec {
  NumericRec num;
  int32 spare;
  int16 cols;
  int16 alignment;
  int32 ringDsOffset;
  int32 ringTdOffset;
};

// Slide (88). pMap is a run-time reference: 0 in every stored record.
struct SlideRec {
  NumericRec num;
  int32 pMap;
  int32 activeThumb;  // part order of the active slider
};

// Knob (89): a slide with its dial's radii.
struct KnobRec {
  SlideRec slide;
  int32 outerR;
  int32 innerR;
};

// Picture (95): the cached image, a run-time handle (0 when stored).
struct PictureRec {
  DataDisplayObjectRec ddo;
  int32 pixmap;
};

// Type Definition (100): the linked VI, or while unresolved the stored
// reference to the missing VI.
struct TypeDefinitionRec {
  DataDisplayObjectRec ddo;
  int32 spare;
  int32 stamp;     // 0 for a non-strict type definition
  int32 linkedVI;  // or bkupInfo
};

// Color Ramp (101): its markers, colours and range live in its scale.
struct ColorRampRec {
  NumericRec num;
  int32 spare[4];
};

// Tag (148): tagList and tagItemProc are run-time values, 0 when stored.
struct TagRec {
  DataDisplayObjectRec ddo;
  int32 tagOptions;  // from the creation resource, kept as it is
  int32 tagList;
  int32 tagItemProc;
};

// Instance sizes and offsets: a file format.
static_assert(sizeof(FixedConstantRec) == 44 && offsetof(FixedConstantRec, cnst) == 40, "Fixed Constant");
static_assert(sizeof(NumericRec) == 52 && offsetof(NumericRec, format) == 40 && offsetof(NumericRec, snFiller) == 42 &&
                  offsetof(NumericRec, dsOffset) == 44 && offsetof(NumericRec, tdOffset) == 48,
              "Numeric");
static_assert(offsetof(NumericRec, format) == kNumFormat && offsetof(NumericRec, dsOffset) == kNumDsOffset &&
                  offsetof(NumericRec, tdOffset) == kNumTdOffset,
              "Numeric field names of the object layer");
static_assert(sizeof(ArrayRec) == 60 && offsetof(ArrayRec, elementDdo) == kArrayDdo &&
                  offsetof(ArrayRec, nRC) == kArrayNRC && offsetof(ArrayRec, oRC) == kArrayORC &&
                  offsetof(ArrayRec, dsOffset) == kArrayDsOffset && offsetof(ArrayRec, tdOffset) == kArrayTdOffset,
              "Array");
static_assert(sizeof(ClusterRec) == 48 && offsetof(ClusterRec, ddoList) == kClusterDdoList &&
                  offsetof(ClusterRec, zPlaneList) == kClusterZPlaneList,
              "Cluster");
static_assert(sizeof(RefNumRec) == 44 && offsetof(RefNumRec, shownDdo) == kRefNumDdo, "RefNum");
static_assert(sizeof(ColorBoxRec) == 56 && offsetof(ColorBoxRec, colorDepth) == 52, "Color Box");
static_assert(sizeof(RingRec) == 68 && offsetof(RingRec, spare) == 52 && offsetof(RingRec, cols) == 56 &&
                  offsetof(RingRec, alignment) == 58 && offsetof(RingRec, ringDsOffset) == 60 &&
                  offsetof(RingRec, ringTdOffset) == 64,
              "Ring");
static_assert(sizeof(SlideRec) == 60 && offsetof(SlideRec, pMap) == 52 && offsetof(SlideRec, activeThumb) == 56,
              "Slide");
static_assert(sizeof(KnobRec) == 68 && offsetof(KnobRec, outerR) == 60 && offsetof(KnobRec, innerR) == 64, "Knob");
static_assert(sizeof(PictureRec) == 44 && offsetof(PictureRec, pixmap) == 40, "Picture");
static_assert(sizeof(TypeDefinitionRec) == 52 && offsetof(TypeDefinitionRec, stamp) == 44 &&
                  offsetof(TypeDefinitionRec, linkedVI) == 48,
              "Type Definition");
static_assert(sizeof(ColorRampRec) == 68 && offsetof(ColorRampRec, spare) == 52, "Color Ramp");
static_assert(sizeof(TagRec) == 52 && offsetof(TagRec, tagOptions) == kTagOptions &&
                  offsetof(TagRec, tagList) == kTagList && offsetof(TagRec, tagItemProc) == kTagItemProc,
              "Tag");

// Flag bits of a control's flag word read by the control code.
enum : int32 {
  kCtrlFlagIndicator = 0x1,
  kCtrlFlagGreyed = 0x80,
  kCtrlFlagDisabled = 0x200,
  kArrayFlagFindView = 0x80000,       // a temporary view of the find operation
  kSlideFlagItemLabels = 0x100000,    // the scale shows the item strings
  kSlideFlagFresh = 0x400000,         // set when made, copied or loaded
  kSlideFlagMultiThumb = 0x800000,    // more than one slider
};

// The starting format word of a new control: floating point -2 (5 on the
// panel of a probe VI), integers 64 (signed) and 65 (unsigned).
enum : int16 { kFormatNewFloat = -2, kFormatNewProbeFloat = 5, kFormatNewSigned = 64, kFormatNewUnsigned = 65 };

// The fill kind 1 to 5 of a slider's fill part from its flag word: a hidden
// fill is 5 whatever its kind bits; else the bits 0xC00000 give 1 to 4.
constexpr int32 SlideFillKind(int32 flags) {
  return (flags & kObjFlagHidden) ? 5 : 1 + ((flags >> 22) & 3);
}

// Scale (143): a numeric axis; its mapping record lies in the data space at
// dsOffset (kxscalemap.h).
struct ScaleRec {
  ObjPartHeader hdr;
  int32 partsList;
  int32 dsOffset;
  int32 tdOffset;
  Rect dynBounds;      // extent of the tick marks and labels
  int16 typeCode;      // NumType of the values shown; bit 0x10 a unit type
  int16 nMajDivs;      // major tick positions at the last layout
  int16 activeMarker;  // the tick label being edited, -1 none
  int16 format;        // format word of the labels
};
static_assert(sizeof(ScaleRec) == 52 && offsetof(ScaleRec, partsList) == 24 && offsetof(ScaleRec, dsOffset) == 28 &&
                  offsetof(ScaleRec, tdOffset) == 32 && offsetof(ScaleRec, dynBounds) == 36 &&
                  offsetof(ScaleRec, typeCode) == 44 && offsetof(ScaleRec, format) == 50,
              "Scale");
// Scale flags read by the mapping.
enum : int32 {
  kScaleFlagRotational = 0x10000,
  kScaleFlagMarkers = 0x20000,
  kScaleFlagEndMarkers = 0x40000,
  kScaleFlagItemLabels = 0x100000,
  kScaleFlagLooseFit = 0x40000000,
};
