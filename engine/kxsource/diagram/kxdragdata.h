// Drag data: what is being dragged between panels and diagrams (heap
// objects) or dropped onto a VI window from the shell or through OLE
// (platform items), the filters that say whether and as what an item may
// be dropped on a target, and DoDrop, which places dropped files, text and
// pictures.
#pragma once

#include "dragdrop.h"
#include "hooktable.h"
#include "mgimage.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgtypes.h"

// Seven 32-bit words on the engine's target.
struct DragData {
  OHeap sourceHeap;   // heap objects only; 0 for a platform drop
  OHeap targetHeap;   // the heap under the pointer while dragging, 0 until known
  int32 objList;      // ObjectList of the dragged objects in the source heap
  int32 count;        // items: the list's count, or the platform's
  int32 kind;         // 0xF0 heap objects; else kDropShell or kDropOle
  DropInfo dropInfo;  // the platform's drop record (with its item attributes)
  int32 callerValue;  // kDragCaller... bits, passed through to the filters
};
static_assert(sizeof(void *) != 4 || sizeof(DragData) == 28, "DragData is seven words");

enum : int32 { kDragKindObjs = 0xF0 };
// Caller bits: cosmetics may not move to a front panel; controls inside a
// non-strict type definition may move within their heap.
enum : int32 { kDragCallerNoCosmToPanel = 0x1, kDragCallerInTypeDef = 0x4 };
// DoDrop's result bit: an item produced nothing.
enum : int32 { kDropItemFailed = 0x10 };
// The cascade of dropped items.
constexpr int16 kDropCascade = 10;

// ---- The record ----

void InitObjDragData(OHeap heap, int32 objList, int32 callerValue, DragData *d);
MgErr InitDropDragData(DropInfo info, int32 kind, DragData *d);
int32 SetDragDataObjList(DragData *d, int32 list);
Bool32 DragDataHasObjs(const DragData &d);
int32 GetDragDataCallerValue(const DragData &d);
int32 GetDragDataObjList(const DragData &d);
int32 SetDragDataTarget(DragData *d, OHeap target);
OHeap GetDragDataTarget(const DragData &d);
int32 GetDragDataCount(const DragData &d);

// ---- Filters: item `index` ----

Bool32 DropItemIsVI(const DragData &d, int32 index);
Bool32 DropItemIsCustomControl(const DragData &d, int32 index);
Bool32 DropItemIsDataFile(const DragData &d, int32 index);
Bool32 DropItemIsText(const DragData &d, int32 index);
Bool32 DropItemIsPicture(const DragData &d, int32 index);
Bool32 DropItemHasPath(const DragData &d, int32 index);
Bool32 DropFilterForTarget(const DragData &d, int32 index, OHeap destHeap, int32 destObj);
Bool32 DropFilterCanMove(const DragData &d, int32 index, OHeap destHeap);
MgErr DropItemImage(const DragData &d, int32 index, ImageID *image, uInt32 colours[4]);
// 1 when the item has no text; a null handle is a consistency failure.
MgErr DropItemText(const DragData &d, int32 index, LStrHandle text);
// 1 when the item has no path; the caller disposes of *path.
MgErr DropItemPath(const DragData &d, int32 index, Path *path);

// ---- Dropping ----

// Places every item at *position, cascading by 10 pixels; kDropItemFailed
// when any item produced nothing. *position ends after the last item.
int32 DoDrop(OHeap heap, const DragData &d, Point *position);

// ---- Helpers around a drag ----

// Object-heap marks on the source heap and, when different, the other.
int32 DragMarkHeaps(OHeap heap, OHeap other);
void DragUnmarkHeaps(OHeap heap, OHeap other);
void DropCommitFocus(OHeap heap, int32 obj, int32 focus);
Bool32 DropPartAccepts(OHeap heap, int32 part);

// Whether the dragged objects (a handle holding a DragData) are the
// container or lie inside it; installed as the object layer's
// dragHasOwnedObjs by InstallDragWiring.
Bool32 DragHasOwnedObjs(OHeap heap, int32 container, UHandle drag);
void InstallDragWiring();

// What a drop needs of the panel, transaction and image layers. Empty
// hooks give the answer named beside them.
struct DropNeighbours {
  // A front-panel object of a data file's type (typeID in the heap's VI)
  // at the point, adopted by the target; its offset. Empty: 0 (refused).
  int32 (*placeDataObj)(OHeap heap, int32 typeID, ConstPStr name, Point where) = nullptr;
  // The heap root's Doit of mode 3: places a custom control ('DDO ') or a
  // VI ('NODE') from a file at the point. Empty: mgNotSupported.
  MgErr (*placeFile)(OHeap heap, int32 kindCode, Path path, ConstPStr name, Point where) = nullptr;
  // The transaction layer's paste of text into the heap. Empty:
  // mgNotSupported.
  MgErr (*pasteText)(OHeap heap, LStrHandle text, Point where) = nullptr;
  // PasteImageToHeap. Empty: mgNotSupported.
  MgErr (*pasteImage)(OHeap heap, ImageID image, Point where) = nullptr;
  // The refnum kind of a RefNum control's type. Empty: -1 (none).
  int32 (*refnumKind)(OHeap heap, int32 refnum) = nullptr;
  // The panel-object and constant creation rules: whether a diagram data
  // object's type makes a panel object, a panel object's a constant.
  // Empty: no.
  Bool32 (*canMakePanelObj)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*canMakeConstant)(OHeap heap, int32 obj) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("placeDataObj", kxplat::kHookOptional, placeDataObj);
    v("placeFile", kxplat::kHookOptional, placeFile);
    v("pasteText", kxplat::kHookOptional, pasteText);
    v("pasteImage", kxplat::kHookOptional, pasteImage);
    v("refnumKind", kxplat::kHookOptional, refnumKind);
    v("canMakePanelObj", kxplat::kHookOptional, canMakePanelObj);
    v("canMakeConstant", kxplat::kHookOptional, canMakeConstant);
  }
};
DropNeighbours &DropHooks();
// How many "Bogus Drop Data" reports DoDrop made since start (for tests).
int32 DropBogusCount();
