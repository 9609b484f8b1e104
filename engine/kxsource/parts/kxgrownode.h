// Growable nodes: a node whose terminals come in rows, one data controller
// per row with an input terminal on the left and an output terminal on the
// right. Rows sit below a header strip of the node; adding a row makes the
// node one row taller, removing the last one makes it shorter.
//
// Only the services the row-owning node classes use are here: making,
// laying out, removing, copying and disposing of rows. Every object made or
// disposed goes through the undo layer's hooks.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Words of the node record (StandardNode), then the growable node's own.
enum : int32 {
  kNodeFlags = 0,
  kNodeOwner = 4,
  kNodeTermList = 8,   // object list of the terminals: row i input 2i, output 2i + 1
  kNodeLabel = 12,
  kNodeBounds = 16,    // Rect (top, left, bottom, right)
  kNodeDescription = 32,
  kGrowDCOList = 36,   // object list of the rows' data controllers, in row order
  kGrowNodeSize = 44
};

// Words of a diagram data controller (BlockDiagDataController) beyond the
// DataController record.
enum : int32 { kDCOTypeDesc = 12, kDCOTermBounds = 20, kDCOHotPoint = 28, kDCOTermImages = 32 };

// Geometry of the rows.
enum : int32 { kGrowHeaderHeight = 13, kGrowRowHeight = 8, kGrowTermWidth = 16 };

// Terminal flag of a row's output terminal.
constexpr int32 kTermFlagOutput = 0x20000;

// The class of a node's row controllers; -1 when the node's class has no
// rows of this kind.
int32 GrowNodeRowClass(int32 nodeClass);
int32 GrowNodeRowCount(OHeap heap, int32 node);
// The data controller, input or output terminal of row i; 0 outside.
int32 GrowNodeRowDCO(OHeap heap, int32 node, int32 row);
int32 GrowNodeRowTerm(OHeap heap, int32 node, int32 row, Bool32 output);
// The row index of a data controller of the node; -1 when it is not one.
int32 GrowNodeRowOf(OHeap heap, int32 node, int32 dco);

// Inserts a row after row `element` (-1: before the first), one row height
// taller; the new controller has no type and its flags are 0. 0, 2 when
// memory runs out (nothing is left half made) or 1 for a node without rows.
MgErr GrowNodeInsertElem(OHeap heap, int32 node, int32 element);
// Makes the node `delta` pixels taller (negative: shorter); rows that no
// longer fit are removed from the end, room for more gets new rows after
// the last. 0, or 2 when memory runs out.
MgErr GrowNodeResize(OHeap heap, int32 node, int32 delta, int32 mode);
// Sets each row's terminal rectangles and hot points from the node's bounds.
void GrowNodeLayoutRows(OHeap heap, int32 node);
// Disposes of every row (controllers and terminals) and both lists. Type IDs
// stay in the VI's type list, where identical types share one ID.
void GrowNodeDisposeRows(OHeap heap, int32 node);
// Gives `copy` (a copy of `node`'s record in `to`) rows of its own: new
// lists, copied controllers with their types and terminals. 0 or 2.
MgErr GrowNodeCopyRows(OHeap from, int32 node, OHeap to, int32 copy);
