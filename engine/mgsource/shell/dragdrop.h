// Drops from other programs: shell file lists (drop kind 1) and OLE data
// objects (drop kind 2). A window that takes drops has a drop procedure;
// each drag step reaches it as an event (weDragEnter 42, weDragOver 43,
// weDragLeave 44, weDrop 45) whose data[2] is the drop record and data[3]
// the drop kind, and its result 0 accepts the drag.
#pragma once

#include "mgimage.h"
#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

// The drop record: the source (the dropped-file handle or the data object)
// and a handle of the item list {int32 count, then int32 flags per item}.
struct DropInfoRec {
  void *source;
  UHandle items;
};
typedef DropInfoRec **DropInfo;

enum : int32 { kDropShell = 1, kDropOle = 2 };
enum : int32 { kDropItemText = 0x1, kDropItemPicture = 0x2, kDropItemFile = 0x4 };

MgErr WNewDropInfo(DropInfo *out, void *source);
void WDisposeDropInfo(DropInfo info);
MgErr WFillDropInfo(DropInfo info, int32 kind);
int32 WCountDropItems(DropInfo info, int32 kind);
int32 WDropItemIsFile(DropInfo info, int32 index);
int32 WDropItemIsPicture(DropInfo info, int32 index);
int32 WDropItemIsText(DropInfo info, int32 index);
MgErr WGetDropFile(DropInfo info, int32 index, Path *path, int32 kind);
MgErr WGetDropText(DropInfo info, int32 ignored, LStrHandle text, int32 kind);
MgErr WGetDropPicture(int32 ignored, DropInfo info, int32 index, ImageID *image, int32 kind);

// Registration: the drop procedure, the OLE drop target (once OLE is
// initialised) and the shell's file drops.
void WAcceptDrops(Wind window, WFileDropProcPtr dropProc);
MgErr WRefuseDrops(Wind window);

namespace kx::window {
// The OLE-initialised flag the embedding manager keeps: drop targets are
// registered only while it is set.
void SetOleInitialised(bool on);
bool OleInitialised();
// The window layer's drop hooks (shell drops) made to use these records.
void InstallDragAndDrop();
}  // namespace kx::window
