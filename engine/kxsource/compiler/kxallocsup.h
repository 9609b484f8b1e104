// The data-space allocator: lays out a VI's data space and, beside it, the
// type map that describes it entry by entry. The data space is the packed
// layout of the type map's cluster: entry 0 is the 528-byte header, every
// later datum follows the one before it, and alignment is made by explicit
// fixed-block padding entries.
#pragma once

#include "kxcompctx.h"
#include "mgtypes.h"

constexpr int32 kDSGrowStep = 2048;            // handles grow this far beyond the need
constexpr int32 kDSFreshSize = 1024;           // a fresh handle without an old one
constexpr int32 kQElementSize = 96;            // a clump's queue element
constexpr int32 kTopClumpQE = 216;             // the header's own queue element
constexpr int32 kTMEntryFlag = 0x20;           // the entry flag an allocating caller passes
constexpr int32 kVICallBlockSize1 = 144;       // the call block's data size for one terminal

// ---- Opening and closing ----

// Opens an allocation on the VI's existing data space and type map: 0, or
// 1 when one is open already or the VI has none.
MgErr DSAllocBegin(CompileContext &c, InstrHandle vi);
// Writes the sizes, trims both handles and closes: the last trim's result.
MgErr DSAllocEnd(CompileContext &c);
// Starts a new data space (and type map) for a full allocation.
void DSAllocFresh(CompileContext &c, InstrHandle vi);
// Finishes a fresh allocation: installs the new data space or, after a
// failed allocation, puts the old one back.
void DSAllocCommit(CompileContext &c, InstrHandle vi);

// ---- Entries ----

// Appends one entry for the descriptor (after padding for its alignment)
// and returns its data-space offset; its type-map offset goes to tmOffset.
int32 DSAllocTD(CompileContext &c, ConstTDPtr td, int32 *tmOffset, int32 flag);
// DSAllocTD on the descriptor at an offset of a block.
int32 CreateDSEntry_Old(CompileContext &c, UPtr *base, int32 offsetInBase, int32 *tmOffset, int32 flag);
// Reserves size bytes aligned to the lowest set bit of align (1 when below
// 1, at most 8) as one fixed-block entry; the aligned offset.
int32 DSAllocBlock(CompileContext &c, int32 size, int32 flag, int32 align);
// An indirect (code 0x83) datum: a 4-byte pointer to data of the type.
int32 DSAllocWrappedTD(CompileContext &c, ConstTDPtr td, int32 *tmOffset);
// A block whose first int16 is its length, copied in as a fixed block
// aligned to 2.
int32 DSAllocConst(CompileContext &c, const void *block);
// Pads the data space for the descriptor's alignment.
void DSAlignForTD(CompileContext &c, ConstTDPtr td);
// The alignment DSAlignForTD pads to: 1, 2, 4 or 8.
int32 DSTypeAlignment(ConstTDPtr td);

// A reference slot for an external item ('XFun' slots are 8 bytes and
// shared by name, 'VIDS' slots always new, others 4 bytes shared).
int32 DSExtRefIn(CompileContext &c, ConstPStr name, int32 kind, ConstTDPtr td);
extern "C" int32 DSExtRef(ConstPStr name, int32 kind, ConstTDPtr td);
// The extern list in order: entry i's kind, offset and name (null past the end).
int32 DSExternCount(CompileContext &c);
ConstPStr DSExternAt(CompileContext &c, int32 i, int32 *kind, int32 *offset);

// Queue elements for `clumps` clumps of a diagram: the first takes
// firstQE (the owner structure's, or 216 for the top diagram), the others
// 96-byte elements reserved after the data so far; offsets to qeOffsets.
void AllocClumpQEs(CompileContext &c, int32 firstQE, int32 clumps, int32 *qeOffsets);

// Allocation for one object outside a compilation: 0, or 2 when it failed.
MgErr DSReallocObject(OHeap heap, int32 object);

// Numbers the VI's nodes and wires for debugging: each diagram's base node
// number (word 24) is the number of its first node (its self node), nodes
// count up in node-list order, and each wire takes, in its word 32, the
// number of the wire its source terminal starts; the top diagram first,
// then the diagrams of each structure, in list order. Both counts start at
// 0 and end at the totals.
void NumberDiagramObjects(InstrHandle vi, int32 *nodeCount, int32 *signalCount);
enum : int32 { kDiagNodeBase = 24, kSigSourceNumber = 32, kSigProbed = 0x1000 };

// ---- Composite descriptors (new handles the caller disposes; null on memory shortage) ----

UHandle MakeVICallBlockTD(int32 terminals);
UHandle MakePanelDataTD(ConstTDPtr td);
UHandle MakeIndexedDataTD(ConstTDPtr elementTD, int32 dims);
UHandle MakeTripleTD(ConstTDPtr td);
// A table's data: its attributes (60 bytes of data), then its type.
UHandle MakeTableDataTD(ConstTDPtr td);
