// The parts of panel and diagram objects: changing an object's parts
// through the undo layer, text parts and labels, ring items, and the type IDs
// that objects hold.
#pragma once

#include "kxdatatype.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"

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

// ---- Names ----

// The user-visible name of an object's kind or class.
void ObjClassDisplayName(OHeap heap, int32 obj, uInt8 *out);
// The name of a part id (of an owner of the class) from the main resource file.
void GetPartName(int32 partId, PStr buffer, int32 classIndex);
// A string-list id whose first string names the object's kind, or 0.
int32 ObjKindNameListID(OHeap heap, int32 obj);
