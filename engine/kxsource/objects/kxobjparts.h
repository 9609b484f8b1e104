// Panel and diagram objects as composites: the leading fields that every
// panel object shares, the records of the data controllers, display objects
// and terminals that the object layer reads, and finding parts by id and
// order. Changing parts is in kxparts.h, the data they show in kxdataptr.h.
//
// Objects are named by offsets in their heap; the pointers handed out by the
// accessors below are good only until the next allocation in that heap.
#pragma once

#include <cstddef>

#include "kxobjmsg.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// ---- Records ----

// The leading fields of every panel object that can own or be a part
// (decorations, groupers, controls, scales).
struct ObjPartHeader {
  int32 flags;       // bit 0x8 hidden; the others belong to the class
  int32 owner;       // object whose parts list holds this one; 0 at top level
  int16 partID;      // what the part is; 0 for a whole control
  int16 partOrder;   // number among the owner's parts with the same id
  int16 masterPart;  // id of the owner's part this one is attached to; 0 for a main part
  int16 howGrow;     // edges of that part whose moves this part follows
  Rect bounds;
};
static_assert(sizeof(ObjPartHeader) == 24, "the part header is 24 bytes");
static_assert(offsetof(ObjPartHeader, partID) == 8 && offsetof(ObjPartHeader, masterPart) == 12 &&
                  offsetof(ObjPartHeader, bounds) == 16,
              "part header offsets are a file format");

// GrouperObject (class 172) and everything derived from it (all display
// objects, the Front Panel) and Scale: the header, then the parts list.
struct GrouperObjectRec {
  ObjPartHeader hdr;
  int32 partsList;  // offset of an ObjectList; index 0 is the front-most part
};
static_assert(sizeof(GrouperObjectRec) == 28, "GrouperObject instance size");

// DataDisplayObject (class 77), the base of every control.
struct DataDisplayObjectRec {
  GrouperObjectRec grouper;
  int32 description;
  int16 dsw;           // data range word
  int16 rangeProcIdx;
  int32 typeDesc;      // type ID of the control's data
};
static_assert(sizeof(DataDisplayObjectRec) == 40, "DataDisplayObject instance size");
static_assert(offsetof(DataDisplayObjectRec, typeDesc) == 36, "DataDisplayObject type ID field");

// DataController (class 17), the base of every data controller.
struct DataControllerRec {
  int32 flags;     // bit 0: indicator / output
  int32 owner;
  int32 termList;  // offset of an ObjectList of its terminals
  int32 typeDesc;  // type ID of its value
  int16 dsw;
  int16 reserved;
};
static_assert(sizeof(DataControllerRec) == 20, "DataController instance size");

// FrontPanelDataController (class 18).
struct FrontPanelDataControllerRec {
  DataControllerRec dco;
  int32 ddo;  // its control
  int32 dsOffset;
  int32 tdOffset;
  int16 conNum;  // connector terminal, -1 none
  int16 fpdcoFiller;
};
static_assert(sizeof(FrontPanelDataControllerRec) == 36, "FrontPanelDataController instance size");

// BDConstant (class 19): a diagram constant.
struct BDConstantRec {
  DataControllerRec dco;
  int32 ddo;       // its display object, in the diagram heap
  int32 dsOffset;  // its value's data-space offset, 0 until allocated
  int32 tdOffset;
};
static_assert(sizeof(BDConstantRec) == 32, "BDConstant instance size");

// Terminal (class 21) and the leading fields of Front Panel Terminal (22).
struct TerminalRec {
  int32 flags;     // 0x200000: the terminal shows its controller's partner
  int32 owner;
  int32 ownerSig;  // its wire
  int32 dco;       // its data controller (in the panel heap for a Front Panel Terminal)
  int32 inPlace;
};
static_assert(sizeof(TerminalRec) == 20, "Terminal instance size");

// Field offsets of the records that the object layer reads, by class.
enum : int32 {
  kCosmImage = 24, kCosmFgColor = 28, kCosmBgColor = 32,  // Cosmetic (9)
  kLabelText = 36,                                        // Label (10): TRec handle
  kMLabelIndex = 40, kMLabelBuf = 44,                     // MultiLabel (13): CPStr handle
  kNumFormat = 40, kNumDsOffset = 44, kNumTdOffset = 48,  // Numeric (80) and its family
  kArrayDdo = 40, kArrayNRC = 44, kArrayORC = 48, kArrayDsOffset = 52, kArrayTdOffset = 56,  // Array (82)
  kClusterDdoList = 40, kClusterZPlaneList = 44,          // Cluster (83), Variant, Front Panel
  kRefNumDdo = 40,                                        // RefNum (85)
  kTagOptions = 40, kTagList = 44, kTagItemProc = 48,     // Tag (148)
  kGraphHistTD = 40, kGraphDsOffset = 44,                 // Graph/Chart (94)
  kLoopTunnelInner = 36,                                  // Loop Tunnel (34): innerLpTunDCO
  kInnerTunnelOuter = 20,                                 // Inner Loop Tunnel (35): lpTunDCO
};

// Words of the root object of a panel or diagram heap (ObjHeapHdrExtension).
enum : int32 {
  kRootTopWord = 0, kRootVIWord = 1, kRootFocusWord = 4, kRootFocusTextWord = 5, kRootStashWord = 6,
  kRootPathWord = 8, kRootWindowWord = 10, kRootLinkedHeapWord = 11, kRootViewWord = 14
};

// Part ids named by the object layer.
enum : int32 {
  kPartFrame = 9, kPartDigital = 10, kPartText = 11, kPartRingNames = 12, kPartRingEntries = 14,
  kPartLabel = 16, kPartScale = 17, kPartBoolText = 22, kPartThumb = 23, kPartContent = 28, kPartIndexStack = 30,
  kPartFill = 31, kPartUnitLabel = 65, kPartNotMain = 66, kPartPictRingText = 81, kPartDigitalOf = 8001,
  kPartStacked = 8002, kPartUnitLabelOf = 8009, kPartCursorMover = 8011, kPartCursorDisplay = 8014
};

// Object flags common to every panel object, and those of text parts and
// display objects that the part operations read.
enum : int32 {
  kObjFlagHidden = 0x8,
  kTextFlagAutoDispose = 0x10000,      // a label disposed when emptied
  kTextFlagChanged = 0x20000000,       // text changed since the last commit
  kDDOFlagGrowH = 0x200000,            // horizontal slide; a cluster may grow sideways
  kDDOFlagGrowV = 0x400000,            // a cluster may grow downwards
  kDDOFlagEltBorder = 0x40000,         // array element drawn with a 1-pixel border
};
// Text-edit record state: active (caret and selection shown).
enum : uInt32 { kTextStateActive = 0x0100 };

// The entries of a BigMultiCosmetic (a picture ring's part 14): an int16
// count and an int16 current entry after the decoration's fields, then the
// entries.
struct RingEntry {
  Rect bounds;
  uInt32 fg, bg;  // colours
  int32 image;    // image reference
};
static_assert(sizeof(RingEntry) == 20, "a ring entry is 20 bytes");
enum : int32 { kBigMultiCount = 36, kBigMultiCurrent = 38, kBigMultiEntries = 40, kRingEntrySize = 20 };
// Terminal and controller flags of the partner rule.
enum : int32 { kTermFlagShowsPartner = 0x200000, kDCOFlagHasPartner = 0x400000 };

// ---- Field access ----

namespace kx {
// Whether `bytes` bytes of a body at `obj` lie inside the heap's blocks:
// a guard for offsets read from objects before their fields are read.
bool ObjBodyFits(OHeap heap, int32 obj, int32 bytes);
// ObjBodyFits, and the offset names a live object of the heap (a walk of its
// blocks): the check before an offset read from an object is written through.
bool ObjLive(OHeap heap, int32 obj, int32 bytes);

template <class T>
inline T *ObjRec(OHeap heap, int32 obj) {
  return reinterpret_cast<T *>(*heap + obj);
}
inline ObjPartHeader *PartHdr(OHeap heap, int32 obj) { return ObjRec<ObjPartHeader>(heap, obj); }
inline int32 &ObjScratch(OHeap heap, int32 obj) { return OHeapWord(heap, obj - 8); }
// The parts list of an object of the GrouperObject family or Scale; 0 for
// any other object and for one without a list.
int32 ObjPartsList(OHeap heap, int32 obj);
// The parts list when it is also a live object of the heap: the list that
// may be written through (entries inserted, replaced or removed).
int32 ObjPartsListLive(OHeap heap, int32 obj);
// Every class index of the fixed table whose class has this name (two
// classes share the name "Shift Register"); the number found, at most max.
int32 ObjClassIndexesOfName(const char *name, int32 *out, int32 max);
// The linked heap of a panel or diagram heap (a panel's diagram heap and the
// reverse), from its root object; null when there is none.
OHeap HeapLinkedHeap(OHeap heap);
}  // namespace kx

// ---- Finding and enumerating parts ----

// With partId 0 the main part (the last part in list order that is attached
// to nothing and is not id 66); with order 0x7fffffff the part of that id
// with the highest order (the first among equals); otherwise the first part
// with that id and order. 0 when there is none or the object has no parts.
int32 ObjFindPart(OHeap heap, int32 obj, int32 partId, int32 order);
// 1 when every part with that id is hidden, or there is none.
int32 ObjPartsAllHidden(OHeap heap, int32 obj, int32 partId);
// 1 when value is not 0 and some part is attached to the part id value.
int32 ObjHasPartKind(OHeap heap, int32 obj, int32 value);
// Clears the scratch word of the object and of every part in its list.
void ObjClearPartMarks(OHeap heap, int32 obj);
