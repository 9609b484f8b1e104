// Panel and diagram objects as composites: the leading fields that every
// panel object shares, the records of the data controllers, display objects
// and terminals that the object layer reads, finding parts by id and order,
// the type IDs that objects hold (message GetTypeID) and the addresses of
// the data they show (message GetDataPtr).
//
// Objects are named by offsets in their heap; the pointers handed out by the
// accessors below are good only until the next allocation in that heap.
#pragma once

#include <cstddef>

#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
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

// ---- Changing the parts of an object (through the undo layer) ----

// 1 when any part with the id changed its hidden bit.
int32 ObjShowHideParts(OHeap heap, int32 obj, int32 partId, Bool32 show);
// Moves the left edge of part 10 (panel) or 9 (diagram) by the reference
// part's width; 128 in a diagram heap, else 0.
int32 ObjShiftPartByWidth(OHeap heap, int32 obj, int32 referencePart);
// A new part of the class, sent Init with (where, partId), inserted into the
// owner's parts list at index and attached to the owner's main part.
int32 ObjAddPart(OHeap heap, int32 owner, int32 partId, int32 classIndex, int32 index, ObjArg where);
// A copy of part (partId, order) with newOrder, at the source's list
// position (parts at newOrder and above move up one); 0 without a source.
int32 ObjDuplicatePart(OHeap heap, int32 owner, int32 partId, int32 order, int32 newOrder, ObjArg copyArgument,
                       Bool32 claimMarks);
// Removes and disposes part (partId, order); with renumber the orders above
// it close the gap (also when the part is missing). The removed offset or 0.
int32 ObjDeletePart(OHeap heap, int32 owner, int32 partId, int32 order, Bool32 renumber);
// Replaces every part with the id by a new object of newClass in its place.
void ObjMutateParts(OHeap heap, int32 owner, int32 partId, int32 newClass);
// Numbers the orders of each part id 0, 1, 2 ... by (order, list position);
// 1 when any changed.
int32 ObjRenumberParts(OHeap heap, int32 owner);

// Frame fitting (the frame is part 9, the content area part 28); 1 when the
// frame changed.
int32 ArrayFitFrame(OHeap heap, int32 array);
int32 ObjFitFrameToPart(OHeap heap, int32 obj);
int32 ClusterFitFrame(OHeap heap, int32 cluster, int32 margin);
int32 StackFitParts(OHeap heap, int32 obj, int32 templatePart);

// ---- Labels and text parts ----

namespace kx {
// The text-edit record of a text part (Label and its subclasses); null when
// the object is none or has no record.
TRec TextPartRecord(OHeap heap, int32 part);
// The text of one text part's record replaces another's.
void CopyTextPartText(OHeap heap, int32 fromPart, int32 toPart);
}  // namespace kx
// Removes blank, tab, line feed, form feed, return and backspace from both ends.
void PStrTrimSpace(PStr s);
// Up to 255 characters of a text part's text into buffer (a length-byte
// string); the characters, or null (and an empty buffer) without a text.
UPtr ObjGetTextPart(OHeap heap, int32 part, PStr buffer);
// The height of a blank in the font of the part's text.
int32 ObjPartLineHeight(OHeap heap, int32 obj, int32 partId);
// The trimmed label text of a control (or of the control of a front-panel
// controller or diagram constant), in a static buffer.
ConstPStr ObjGetLabelText(OHeap heap, int32 obj);
// The trimmed text of a node's label, or a Function node's primitive code.
ConstPStr ObjLabelOrName(OHeap heap, int32 node);
// The existing label part (16) or a new Label at the front of the parts list.
int32 ObjCreateLabel(OHeap heap, int32 obj);
// Renames the control's type when the text differs from its name, then sets
// the label's text (making the label when needed); 0 or the rename's error.
MgErr ObjSetLabelText(OHeap heap, int32 obj, ConstPStr text, Bool32 force);
// The end of a label edit: hides or disposes an emptied auto-dispose label;
// the result with bit 0 cleared and 0x80 set (64: text changed, 16: undo).
int32 FixAutoDisposeLabels(OHeap heap, int32 label, ConstPStr text, int32 result);

// ---- Ring items ----

// The entry count of a BigMultiCosmetic, -1 when the part is none or its
// count does not fit its body.
int32 RingEntryCount(OHeap heap, int32 part);
int32 ObjPartInsertEntry(OHeap heap, int32 owner, int32 *partVariable, int32 index);
int32 ObjPartRemoveEntry(OHeap heap, int32 owner, int32 *partVariable, int32 index);
// 0, 2 when the item table refuses the item, or an error.
int32 ObjInsertRingItem(OHeap heap, int32 ring, ConstPStr name, const RingEntry *entry, int32 index, Bool32 mark);
void ObjSetRingItem(OHeap heap, int32 ring, ConstPStr name, const RingEntry *entry, int32 index, Bool32 mark);
void ObjDeleteRingItem(OHeap heap, int32 ring, int32 index);
MgErr ObjClearRingItems(OHeap heap, int32 ring);
MgErr ObjCopyRingItems(OHeap heap, int32 ring, OHeap sourceHeap, int32 sourceRing);
void ObjGetRingItemName(OHeap heap, int32 ring, int32 index, PStr buffer);
CPStrHandle ObjGetRingNames(OHeap heap, int32 ring);

// ---- Type IDs held by objects (message GetTypeID, slot 35) ----

// The type-ID field of a data controller / of a display object, unchecked.
int32 DCOGetTypeID(OHeap heap, int32 dco, ObjArg = {}, ObjArg = {}, ObjArg = {});
int32 DDOGetTypeID(OHeap heap, int32 ddo, ObjArg = {}, ObjArg = {}, ObjArg = {});
// The type ID of the data controller behind a terminal; 0 when it has none.
int32 GetTermTypeID(OHeap heap, int32 terminal, ObjArg = {}, ObjArg = {}, ObjArg = {});
// The data controller a terminal shows and the heap that holds it: the
// panel heap for a Front Panel Terminal, else the terminal's heap. A
// terminal flagged 0x200000 that is the first terminal of a controller
// flagged 0x400000 shows that controller's partner. Null and 0 when none.
void GetTermDataController(OHeap heap, int32 terminal, OHeap *dcoHeap, int32 *dco);
// Fills slot 35 of the data controller, display object and terminal classes.
void RegisterTypeIDMethods();

// Replaces the item names of the object's enumeration type by the strings of
// its item-text part (part 12 when none is given); with `sendSetType` the
// object is then sent SetType. 0, 2 when memory runs out, or the error of
// the store; an assertion and mgArgErr for a missing part or a type that is
// not an enumeration.
MgErr TDRenameFromLabel(OHeap heap, int32 obj, int32 textPart, Bool32 sendSetType);

// ---- Data pointers (message GetDataPtr, slot 41) ----

// Modes: 0 the value, 1 the default copy stored right after it, 2 and 3 the
// value; 4 to 7 the same on the undo backup copies of the open transaction.
enum : int32 { kDataPtrValue = 0, kDataPtrDefault = 1, kDataPtrBackup = 4, kDataPtrModes = 8 };
// Fills slot 41 of the panel classes, BDConstant and Extended Formula Box.
void RegisterDataPtrMethods();

// The address of element n of a cluster datum: the first n element
// descriptors are walked adding each one's aligned data size, and *typeCursor
// is left on element n's descriptor. A type that is not a cluster returns
// the datum unchanged; an element count beyond the cluster's, or a datum
// misaligned for the cluster, is an assertion and null.
UPtr TDClusterElemOffset(ConstTDPtr *typeCursor, UPtr datum, int32 n);
// The byte distance of element n from the start of a cluster datum, leaving
// *typeCursor on its descriptor; -1 (and an assertion) when n is out of range.
int32 TDClusterElemDelta(ConstTDPtr *typeCursor, int32 n);
