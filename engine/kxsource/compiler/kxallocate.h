// The allocation pass: every datum of a VI gets its place in a fresh data
// space. Controllers that reuse another's buffer share its offset; every
// clump gets its queue element. Slot 54 (Alloc) of the diagram, node,
// terminal and data-controller classes walks the VI in the order that
// decides the data space's layout.
#pragma once

#include <vector>

#include "kxcompctx.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The right shift register's word holding its table of left registers'
// offsets (4 bytes per left register when it has more than one).
enum : int32 { kSRTableOffset = 40 };
// A controller bit: the datum is the controller's own storage (clear when
// it shares another controller's).
enum : int32 { kDCOOwnsStorage = 0x100 };
// Front-panel controller bits that ask for the 1006 dialog before a
// recompile.
enum : int32 { kDCOWarnOnAlloc = 0x10000, kDSWWarnOnAlloc = 0x1000 };
constexpr int32 kErrAllocWarning = 1006;
// A Select flag: its case selector keeps a 32-bit slot beside it.
enum : int32 { kSelectAuxSlot = 0x200000 };

// Lays out the VI's data space: 0, or 1 when the allocation failed (the
// allocator's error word nonzero).
MgErr AllocateVI(CompileContext &c, InstrHandle vi);
// The check run before a controller is allocated: a link that would let a
// bundle element share a buffer it may not is broken.
void CheckInplaceForAlloc(CompileContext &c, OHeap heap, int32 dco);
// The ordinary datum of a controller: the linked controller's when it
// reuses one, else its own (indirect when its record asks for that).
int32 AllocDatumForDCO(CompileContext &c, OHeap heap, int32 dco, int32 *tmOffset);
// Undoes the allocations beyond a data-space size (and at it, for a datum
// that is not empty): their records' offsets become -1.
void AllocRollback(CompileContext &c, OHeap heap, int32 mark);

// The block an indexing inner output tunnel walks its array through:
// {int32 element pointer, array of one-element clusters of the type}; its
// element pointer slot names the block, its size slot the array's entry
// (10 bytes into the block's). Empty when it would be too large.
std::vector<uInt8> IndexingBlockTD(ConstTDPtr t);

// Fills slot 54 of the classes and joins AllocateVI to the compile driver.
void InstallAllocator();
