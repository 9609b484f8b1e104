// Object queries shared by panel, diagram, compiler, undo, linker and
// comparison code: the links from nodes to VIs and external code, the object
// and Boolean that the mouse is tracking, the cursor and image tables by
// index, drag timing, reordering the selected entries of an object list, the
// smallest size of a resized part, keeping array elements in view, and a few
// geometry helpers.
#pragma once

#include "hooktable.h"

#include "mgobjheap.h"
#include "mgpath.h"
#include "mgtypes.h"

// What these queries need from the image manager, the primitive table, the
// editing code and the wiring. Empty hooks give the neutral answer named.
struct ObjQueryNeighbours {
  // The image of an engine image index, for the tables built at start-up.
  // Empty: the tables hold no images.
  int32 (*glyphImage)(int32 index) = nullptr;
  // The fourth table (9000 to 9011). Empty: no images.
  int32 (*glyph9000)(int32 index) = nullptr;
  // The image of primitive i (the primitive table). Empty: none.
  int32 (*primImage)(int32 i) = nullptr;
  // Loads a procedural image that reports that it still needs loading.
  // Empty: images need no loading.
  void (*loadProcImage)(int32 imageRef) = nullptr;
  // The current grab handle kind of the editing code. Empty: 0.
  int32 (*grabHandleKind)() = nullptr;
  // StretchTermWires: stretches the wires of a terminal's signal by a
  // displacement. Empty: a diagram without wires.
  void (*stretchTermWires)(OHeap heap, int32 terminal, Point delta) = nullptr;
  // The indexes of an array control's first shown element (its data) and
  // their number. Empty: 0 (no data).
  int32 (*arrayFirstShown)(OHeap heap, int32 array, int32 **indexes) = nullptr;
  // OneButtonAlert and TwoButtonAlert (text kind 53: a length-byte string;
  // position -32768, -32768 centres). Empty: no alert is shown; the two-
  // button alert answers its default button.
  void (*oneButtonAlert)(int32 textKind, ConstPStr text, ConstPStr button, Point where) = nullptr;
  Bool32 (*twoButtonAlert)(int32 textKind, ConstPStr text, ConstPStr button1, ConstPStr button2,
                           int32 defaultButton, Point where) = nullptr;
  // ExecErrorStop of a VI. Empty: no execution engine, nothing runs.
  int32 (*execErrorStop)(UHandle vi, MgErr err) = nullptr;
  // PostUserEvent (kind, code, path). Empty: the event is dropped and the
  // path freed.
  MgErr (*postUserEvent)(int32 kind, int32 code, Path path) = nullptr;
  // DragDataHasObjs (with IsObjOwnedBy): whether the objects being dragged
  // are the array or lie inside it. Empty: no objects are dragged.
  Bool32 (*dragHasOwnedObjs)(OHeap heap, int32 array, UHandle drag) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("glyphImage", kxplat::kHookOptional, glyphImage);
    v("glyph9000", kxplat::kHookOptional, glyph9000);
    v("primImage", kxplat::kHookOptional, primImage);
    v("loadProcImage", kxplat::kHookOptional, loadProcImage);
    v("grabHandleKind", kxplat::kHookOptional, grabHandleKind);
    v("stretchTermWires", kxplat::kHookOptional, stretchTermWires);
    v("arrayFirstShown", kxplat::kHookOptional, arrayFirstShown);
    v("oneButtonAlert", kxplat::kHookOptional, oneButtonAlert);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("execErrorStop", kxplat::kHookOptional, execErrorStop);
    v("postUserEvent", kxplat::kHookOptional, postUserEvent);
    v("dragHasOwnedObjs", kxplat::kHookOptional, dragHasOwnedObjs);
  }
};
ObjQueryNeighbours &ObjQueryHooks();

// ---- Links ----

enum : int32 {
  kLinkFlagVIUnresolved = 0x8000000,      // SubVI, Global Variable, Configuration Node
  kLinkFlagTypeDefUnresolved = 0x100000,  // Type Definition
  kLinkFlagCodeUnresolved = 0x20000,      // Code Interface Node
};
UHandle ObjGetLinkedVI(OHeap heap, int32 obj);
void ObjSetLinkedVI(OHeap heap, int32 obj, UHandle vi);
UHandle ObjGetUnresolvedRef(OHeap heap, int32 obj);
void ObjSetUnresolvedRef(OHeap heap, int32 obj, UHandle reference);
UHandle CINGetCodeRef(OHeap heap, int32 cin);
int32 CINGetUnresolvedRef(OHeap heap, int32 cin);
void CINSetCodeRef(OHeap heap, int32 cin, UHandle code);
void CINSetUnresolvedRef(OHeap heap, int32 cin, int32 reference);

// 0 when the VI's file (or library member) has the modification date the VI
// record holds; the lookup's error; otherwise, after an alert, the error of
// the action chosen or 1017.
MgErr VIChangedOnDiskAlert(UHandle vi, int32 messageIndex);

// ---- Tracking ----

// The current tracking pair through the optional outputs; with set the new
// pair is stored first... after the outputs are read. A Boolean also becomes
// the Boolean pair; a null object clears the Boolean pair.
void SetTrackingObj(OHeap heap, int32 obj, OHeap *previousHeap, int32 *previousObj, Bool32 set);
Bool32 IsBoolTracking(OHeap heap, int32 obj);
void SwapTrackingValue(int32 value, int32 *previous, Bool32 set);
// Start-up (enable and create) and shut-down (not enable) of the mutex.
MgErr TrackingMutexSetup(Bool32 create, Bool32 enable);

// ---- Cursors and images ----

// An image of a kind and resource id of the main resource chain (IGet), owned
// by the image table once loaded; the arrow (-1) and wait (-2) cursors are
// their own references. 0 and the reference, or the error (rNotFound without
// a main resource chain), *imageRef then 0.
MgErr GetEngineImage(int32 kind, int32 id, int32 *imageRef);
constexpr int32 kCursorCount = 67, kCursorImageKind = 11;
MgErr CursorTableSetup(Bool32 start);
void SetCursorByIndex(int32 index, int32 argument);
// The image reference in the cursor table (0 until loaded).
int32 CursorRef(int32 index);
int32 CursorForGrabKind();
int32 CursorForGrabKindOf(int32 kind);

// Builds (start) or frees the three image tables.
MgErr GlyphTablesSetup(Bool32 start);
int32 GlyphByIndex(int32 index);
int32 GlyphBy9000Index(int32 index);
int32 GlyphIndexOf9000(int32 imageRef);
int32 GlyphIndexOf(int32 imageRef);
// Indexes 1 to 8 become 2000 to 2007 and 1000 to 1999 become 8000 to 8999.
int32 GlyphNormalIndex(int32 index);
int32 GetGlyphRef(int32 index);
// GetGlyphRef of an index read from a file: one in no table is a file the
// saver cannot have written (mCorruptErr, *ref 0), not a fault of the engine.
MgErr GetStoredGlyphRef(int32 index, int32 *ref);
Bool32 IsPartIdInGroup(int32 partId);

// ---- Timing (the platform clock's milliseconds) ----

constexpr uInt32 kDragRepeatDelay = 100;
int32 DragRepeat(Bool32 start, int32 *code);
Bool32 IntervalElapsed(uInt32 reset, uInt32 interval);

// ---- Lists, sizes, arrays, geometry ----

enum : int32 { kReorderForward = 7, kReorderBackward = 8, kReorderToFront = 9, kReorderToBack = 10 };
enum : int32 { kObjFlagChanged = 0x1000 };
// 1 when anything moved.
int32 ObjListReorderSelected(OHeap heap, int32 *listVariable, int32 mode);
// The smallest height (low 16 bits) and width (high 16 bits) for rect while
// the target part is resized from corner mode 0 to 3.
int32 ObjMinResizeSize(OHeap heap, int32 owner, int32 targetPart, const Rect *rect, int32 mode);
// 1 when the array's first shown indexes changed.
int32 ArrayShowElement(OHeap heap, int32 array, const int32 *indexes);
// 0 when the object or an owner is hidden, or (in a diagram) when a
// Sequence or Select above it shows another frame; else 1.
Bool32 ObjInVisibleFrames(OHeap heap, int32 obj);
// The Diagram that holds the object, following owners; 0 when none.
int32 ObjEnclosingDiagram(OHeap heap, int32 obj);
void TermMoveWireEnds(OHeap heap, int32 terminal, Point point);
// While TermMoveWireEnds runs in the heap: the terminal whose wire ends
// move and the point they move to; false when no move is in progress.
Bool32 TermMoveTarget(OHeap heap, int32 *terminal, Point *target);
// The control of the callee's panel that a subVI node's terminal stands for:
// the one on the connector terminal that the terminal's controller names;
// 0 when there is none (not a subVI terminal, an unlinked node, a panel not
// loaded, a connector terminal without a control).
int32 TerminalPanelObject(OHeap heap, int32 terminal);
void PlaceInOtherView(OHeap heap, const Rect *rect, Rect *placedRect, Point *centre);

// ---- Events and object paths ----

// The input events that the object methods take are the window layer's
// 40-byte event records (WEvent): data word 0 the local point, word 2 the
// modifiers, word 3 the character and the low half of word 4 the key code.
// The object layer keeps its own state of an event in the words the input
// kinds leave free: the text range to select (words 5 and 6) and its flags
// (word 7).
enum : int32 {
  kEvWordPoint = 0, kEvWordModifiers = 2, kEvWordChar = 3, kEvWordKey = 4,
  kEvWordTextStart = 5, kEvWordTextEnd = 6, kEvWordObjFlags = 7,
};
enum : int32 {
  kEvFlagKeepFocus = 0x1,  // the keyboard focus stays where it is
  kEvFlagTracking = 0x2,   // a text selection drag is under way
};
enum : int32 { kEvKindMouseDown = 1, kEvKindMouseMove = 3, kEvKindKey = 6, kEvKindKeyRepeat = 7, kEvKindDragObjs = 22 };

// One step of an object path: the object, its kind tag, how it is reached
// from the step before (0 a part of its owner, 1 an element of a list,
// 2 single, 3 array element, 4 listbox) and the index there. A step whose
// kind tag is 0 ends the path.
struct ObjPathStep {
  int32 obj, kind, link, index;
};
static_assert(sizeof(ObjPathStep) == 16, "an object path step is 16 bytes");

struct WEvent;
// Completes the path after containerStep so that the label of obj is edited
// with its whole text selected, and makes the event a mouse-down for it;
// 129 when a path was written, else 0. The path buffer must have room for
// five steps after containerStep.
int32 ObjLabelEditPath(OHeap heap, int32 container, int32 obj, ObjPathStep *containerStep, WEvent *event);
// The cell shift of the event's point from the array element's cell (rows
// in the low half, columns in the high half), following it with the
// element; 0 when the point lies in the cell.
int32 ArrayElementFollow(OHeap heap, int32 array, WEvent *event, UHandle drag);

// A value shown in a control, and the whole heap drawn, with the heap's
// window replaced by the engine's default window for the duration.
void DisplayValInDefaultWindow(OHeap heap, int32 obj, const void *data, Bool32 viaDisplayObject);
void RedrawHeapInDefaultWindow(OHeap heap);
