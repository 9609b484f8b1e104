// The selection of a panel or diagram heap: the one list of selected
// objects kept in the heap's root, its marquee (the dashed outlines that
// march on the window's timer 1), align and distribute over it, the
// rectangle routines they share, and the selection methods of the panel
// classes (SelectWhole, DragFrame, TrackSelect's align step).
//
// Files: select.cpp (the list and the marquee), align.cpp (align,
// distribute, rectangles), selmethods.cpp (the methods and their
// registration).
#pragma once

#include "mgobjheap.h"
#include <vector>

#include "mgcolor.h"
#include "mgtextedit.h"
#include "mgtypes.h"
#include "wevent.h"

// Root bytes of the selection beyond the list word (kRootSelListWord): the
// marquee phase and the selection state (int16 each), the object whose text
// is edited (word 7).
enum : int32 { kRootMarqueePhaseByte = 88, kRootSelStateByte = 90, kRootTextObjWord = 7 };
// Selection state bits: the marquee is shown; select without normalising.
enum : int32 { kSelStateShown = 0x1, kSelStateNoNormalise = 0x2 };
// The marquee's window timer and its default period in milliseconds.
constexpr int32 kMarqueeTimerId = 1, kMarqueeDefaultPeriod = 500;
// Result of HeapSelectObj when the list cannot grow.
constexpr int32 kSelMemFull = 16;

// ---- The selection list ----

int32 HeapSelectObj(OHeap heap, int32 obj);
int32 HeapDeselectObj(OHeap heap, int32 obj);
int32 HeapIsObjSelected(OHeap heap, int32 obj);
int32 HeapToggleSelectObj(OHeap heap, int32 obj);
int32 HeapReplaceSelectedObj(OHeap heap, int32 oldObj, int32 newObj);
void HeapClearSelection(OHeap heap);
void HeapSelectAll(OHeap heap);
// The entries of an object list, copied: a walk over them survives the
// list changing.
std::vector<int32> ListEntries(OHeap heap, int32 list);
// The index of a value in a list; -1 when it is not there or there is no
// list (an object without one holds nothing).
int32 ListFind(OHeap heap, int32 list, int32 value);
// The number of selected objects and entry i (0 when none).
int32 HeapSelCount(OHeap heap);
int32 HeapSelEntry(OHeap heap, int32 index);

// ---- The marquee ----

int32 HeapShowSelection(OHeap heap);
int32 HeapHideSelection(OHeap heap);
void HeapBlinkSelection(OHeap heap);
void HeapDrawSelection(OHeap heap);
// The window's timer 1 came: the phase advances and the marquee blinks.
void HeapMarqueeTick(OHeap heap);
// The eight marquee pens (phases 0 to 7; the normal pen when 0) and the
// two colours used on black-and-white ports, given by the application's
// resources; and the blink period in milliseconds.
void SetMarqueePens(const int32 pens[8], DColor fore, DColor back);
void SetMarqueePeriod(int32 ms);
// Selects the pen of the heap's marquee phase drawing in the colour (the
// groups' outlines).
void SelectMarqueePen(OHeap heap, DColor colour);
int32 MarqueePeriod();
// Whether the heap belongs to the engine's clipboard VI (its marquee is
// never shown). Set by the clipboard when it makes its VI.
void SetClipboardVI(UHandle vi);

// ---- Align and distribute ----

// The menu commands: align item 1-6, distribute item 1-10 (0 none); the
// result flags of the align step, 0 when both are 0.
int32 DoAlignDistribute(OHeap heap, int32 alignItem, int32 distributeItem);
// The remembered choices (the checked menu items).
int32 AlignChoice();
int32 DistributeChoice();
// Action 17 of the top object: param = mode << 16 | reference code.
int32 HeapAlignSelection(OHeap heap, int32 param);
// The offset table of action 17: a 16-byte header, then one entry per
// moved object.
struct AlignEntry {
  Point delta;
  int32 obj;
};
static_assert(sizeof(AlignEntry) == 8, "offset table entry");
constexpr int32 kAlignTableHeader = 16;
// Header words: the number of entries, then kAlignSortedIndex when the
// entries are followed by a copy sorted by object.
constexpr int32 kAlignSortedIndex = 0x534F5254;
// The delta of an object in the table; false when it has no entry.
bool FindAlignDelta(const void *table, int32 obj, Point *delta);

Point RectCornerPt(const Rect *r, int32 code);
void RectGrowAtCorner(Rect *r, Point d, int32 code);
void RectIncludePt(Point p, Rect *r);
Point CornerOffsetForPoint(const Rect *r, Point p, int32 code);
Point RectCentroid(const Rect *r);

// ---- Methods ----

// Fills SelectWhole, DragFrame and TrackSelect (the align step) of the
// panel classes; called by RegisterPanelMethods.
void RegisterSelectMethods();
// Installs the selection into the hooks of the areas below.
void InstallSelectionWiring();

// ---- Reply handling ----

// An owner's handling of the flags one of its parts or elements answered:
// a copy swapped in (0x4000 undoably, 0x4000000 without undo), the child
// disposed (0x8000), the owner refitted (0x80). The child variable takes
// the new child (0 when disposed); the remaining flags are returned, 16
// when a backup or disposal failed.
int32 DDOCheckReply(OHeap heap, int32 control, int32 *part, int32 partID, int32 flags);
int32 PanelCheckReply(OHeap heap, int32 owner, int32 *child, int32 flags);
int32 ReplaceEltByCopy(OHeap heap, int32 owner, int32 *elt, int32 flags);

// ---- Text settings (actions 21 and 32) ----

// The record of action 32 (and 21, the refit after it): the attributes to
// apply, the justification (the 0x30 bits of a text mode word), the text
// and background colours, the font and its change flags; the acting part
// is written back.
struct TextAttrParam {
  int32 flags;
  int32 just;
  uInt32 colours[2];
  int32 font;
  int32 fontFlags;
  int32 partID, partOrder;
};
// Attribute flags: font, justification, colours, the whole text; the
// owner is selected (every part applies the change); the text being typed.
enum : int32 {
  kAttrFont = 0x1, kAttrJust = 0x2, kAttrColours = 0x4, kAttrWholeText = 0x8, kAttrOwnerSelected = 0x10,
  kAttrEditedText = 0x20
};
// Applies the attributes to a text record (with kAttrWholeText to all of
// it, the selection kept): 0x40 for a font or justification, 0x100 for
// colours.
int32 LabelApplyTextAttrs(TRec text, const TextAttrParam *param);
// The caption (part 82) of a control made as a copy of its label (part
// 16), shown, at the end of its parts; the caption, or 0 when the control
// has no label or the copy fails.
int32 CreateCaptionFromLabel(OHeap heap, int32 control);

// ---- Drop after a drag (action 12) ----

// The parameter record of action 12: the new owner (0 keeps the current
// one), the destination heap (null: a move inside the source heap), the
// drag offset, the drag's flags (0x10: fixed objects are copied too), the
// drop flags (0x100 passed on to the copy), and the answering part.
struct DropParam {
  int32 newOwner;
  OHeap destination;
  Point offset;
  int32 dragFlags;
  int32 dropFlags;
  int32 partID, partOrder;
};
constexpr int32 kDragCopyFixed = 0x10;
// Drops the selection of the heap: the heaps' scratch words are claimed
// for the drop (each object acts once), the top object gets action 12.
// The reply flags.
int32 HeapDropSelection(OHeap heap, OHeap destination, int32 newOwner, Point offset, int32 dragFlags,
                        int32 dropFlags);
// The drop of one selected object (a control, group or decoration); the
// reply flags.
int32 DropSelf(OHeap heap, int32 obj, DropParam *param);
// The same for a selected decoration: its VI marked as a decoration's, a
// fixed one never copied.
int32 DropDecoration(OHeap heap, int32 obj, DropParam *param);
// Copy (slot 27) of panel objects: the object, its parts and inner objects
// copied into the destination, offset by the point; the copy is the
// object's forwarding link. 0, or 16 when memory ran out.
int32 PanelCopyObj(OHeap heap, int32 obj, OHeap destination, const Point *offset, int32 flags);
void RegisterCopyMethods();
int32 ScaleCheckReply(OHeap heap, int32 scale, int32 *part, int32 partID, int32 flags);
int32 ClusterCheckReply(OHeap heap, int32 cluster, int32 *elt, int32 flags);
int32 ArrayCheckReply(OHeap heap, int32 array, int32 *elt, int32 flags);
int32 RefNumCheckReply(OHeap heap, int32 refnum, int32 *elt, int32 flags);
// The controller's handling of its control's reply: a control copy takes
// the control's place; a copy of another kind replaces the controller one
// level up (0x4000 stays set and the controller's forwarding link names
// the copy). 2 when a backup failed.
int32 FPDCOCheckReply(OHeap heap, int32 dco, int32 *control, int32 flags);
