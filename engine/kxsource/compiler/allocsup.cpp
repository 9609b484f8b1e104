// The data-space allocator (kxallocsup.h).
#include "kxallocsup.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgstring.h"

namespace {

using Bytes = std::vector<uInt8>;

constexpr int32 kTMHeaderSize = 6;       // length, code, count
// The type map's 16-bit length field saturates at this value. DSAllocBegin takes a stored 0xFFFF
// to mean that the length must come from the handle's size instead.
constexpr int32 kTMLengthOverflow = 0xFFFF;
constexpr int32 kMaxLayout = 0x7FFF0000;  // a data space or type map never grows past this

// The extern list's entries in the scratch heap.
constexpr int32 kExtKind = 0, kExtOffset = 4, kExtTD = 8, kExtName = 12;

// VI kinds whose data space is published as 'VIDS'. One set for removing
// and re-adding: a document VI's public taken away and never put back would
// leave its callers' links dangling, one put back twice would be listed
// twice.
bool PublishesDS(int32 viType) {
  return viType == kVITypeNormal || viType == kVITypeInDiagram || viType == kVITypeControl ||
         viType == kVITypeDocument || viType == kVITypeProxyCaller;
}

// Writes the type map's own header as a cluster whose elements are the entries. Append calls it
// after each copied entry, so length and count keep step with the bytes behind them.
void PutTMHeader(CompileContext &c) {
  DSAllocator &a = c.alloc;
  UPtr tm = *a.tmHandle;
  kx::TDPut16(tm, a.tmLength >= kTMLengthOverflow ? kTMLengthOverflow : a.tmLength);
  kx::TDPut16(tm + 2, kTDCluster);
  kx::TDPut16(tm + 4, a.entryCount);
}

// Tells whether p lies in the first size bytes of the handle's block. The entry functions use it
// to refuse a source inside the data space or type map, because growing those handles can move the
// block while the source is still to be read.
bool Inside(const void *p, UHandle h, int32 size) {
  if (!h || !*h || !p) return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(*h), at = reinterpret_cast<uintptr_t>(p);
  return at >= base && at < base + uintptr_t(size);
}

// Grows a handle to need + the growth step, zero-filled; false on failure.
bool Grow(UHandle h, int32 *capacity, int32 need) {
  if (need <= *capacity) return true;
  // Written as a subtraction so that need plus the growth step, formed on the next line, can
  // neither overflow nor pass kMaxLayout.
  if (need > kMaxLayout - kDSGrowStep) return false;
  if (DSSetHSzClr(h, need + kDSGrowStep) != mgNoErr) return false;
  *capacity = need + kDSGrowStep;
  return true;
}

// The common part of every entry: counts, then (unless an allocation failed
// before) the copy into the type map and the datum's empty default.
int32 Append(CompileContext &c, ConstTDPtr td, int32 *tmOffset, int32 flag) {
  // The returned offset is the data space's size before the entry, so Append adds no alignment.
  // Callers pad first, with DSAlignForTD or inside DSAllocBlock.
  DSAllocator &a = c.alloc;
  const int32 len = TDSize(td);
  const int32 size = DataSize(td);
  const int32 offset = a.dsSize;
  if (tmOffset) *tmOffset = a.tmLength;
  // The sums are made in 64 bits, because two int32 values near the limit would wrap and pass the
  // test. A refused entry leaves all counters as they were.
  if (size < 0 || len < 4 || int64_t(a.dsSize) + size > kMaxLayout || int64_t(a.tmLength) + len > kMaxLayout) {
    c.errors |= kCompErrAllocFailed;
    return offset;
  }
  // The counters advance before any memory is obtained. Once an allocation has failed, later
  // entries still get increasing offsets as if they had been laid out, but nothing is written for
  // them.
  a.lastTmOffset = a.tmLength;
  a.dsSize += size;
  a.tmLength += len;
  a.entryCount++;
  if (c.errors & kCompErrAllocFailed) return offset;
  if (!Grow(a.tmHandle, &a.tmCapacity, a.tmLength)) {
    c.errors |= kCompErrAllocFailed;
    return offset;
  }
  // The entry's address is taken only after Grow, which may have moved the block; lastTmOffset
  // stays valid across the move.
  UPtr entry = *a.tmHandle + a.lastTmOffset;
  std::memcpy(entry, td, size_t(len));
  // The entry flag follows the argument alone: a flag that the source descriptor already carried
  // is cleared when flag is 0.
  entry[3] = uInt8(flag ? (entry[3] | kTMEntryFlag) : (entry[3] & ~kTMEntryFlag));
  PutTMHeader(c);
  // The default is built from the copy in the type map, not from the caller's td, and both handles
  // are dereferenced after Grow. A datum of size 0 has nothing to fill in.
  if (!Grow(a.dsHandle, &a.dsCapacity, a.dsSize) ||
      (size && InflateDefData(*a.tmHandle + a.lastTmOffset, *a.dsHandle + offset) != mgNoErr)) {
    c.errors |= kCompErrAllocFailed;
  }
  return offset;
}

// Builds an 8-byte descriptor: 16-bit length, 16-bit code, then the block's size in 32 bits.
// Padding and raw blocks get one of these, so every byte of the data space is covered by a type
// map entry.
Bytes FixedBlockTD(int32 size) {
  Bytes b(8);
  kx::TDPut16(b.data(), 8);
  kx::TDPut16(b.data() + 2, kTDFixedBlock);
  kx::TDPut32(b.data() + 4, size);
  return b;
}

// After a failed DSAllocFresh the allocator is open but has no handles. This check then turns each
// entry function into one that only returns the current size.
bool AllocationUsable(CompileContext &c) {
  const DSAllocator &a = c.alloc;
  return COMP_CHECK(c, a.open && a.dsHandle && a.tmHandle) && COMP_CHECK(c, !a.noAlloc);
}

OHeap ScratchH() { return ScratchHeap(); }
UPtr ScratchObj(int32 obj) { return *ScratchH() + obj; }

}  // namespace

// ---- Alignment ----

int32 DSTypeAlignment(ConstTDPtr td) {
  // Bounded: a descriptor's wrappers and first elements nest at most this deep.
  for (int depth = 0; td && depth < 64; ++depth) {
    int32 code = TDCode(td);
    // These codes are aligned like the code three below them, which the switch then sizes, and not
    // by their own full size.
    if (code == kTDCF32 || code == kTDCF64 || code == kTDCExt || code == kTDCF32Unit || code == kTDCF64Unit ||
        code == kTDCExtUnit)
      code -= 3;
    switch (code) {
      case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDArray:
      case kTDRefnum: case kTDOpaque83:
        return 4;
      case kTDCluster:
        // The first element alone decides a cluster's alignment, so a cluster of a one-byte number
        // followed by an eight-byte one aligns to 1. The 6 bytes skipped are length, code and
        // count.
        if (TDCount(td) <= 0) return 1;
        td = td + 6;
        continue;
      case kTDWrapper:
        td = td + 4;
        continue;
      default:
        if (code >= 1 && code <= 30) {
          const int32 s = NumSize(code);
          // Rounds the size down to a power of two and caps it at 8, so sizes of 10 or 16 both
          // give 8. The masks used by the callers work only with powers of two.
          return s >= 8 ? 8 : s >= 4 ? 4 : s >= 2 ? 2 : 1;
        }
        return 1;
    }
  }
  return 1;
}

// Pads the data space up to the type's alignment with a block entry of its own. At size 13 and
// alignment 4, (13 + 3) & ~3 is 16, so a 3-byte block is added.
void DSAlignForTD(CompileContext &c, ConstTDPtr td) {
  const int32 align = DSTypeAlignment(td);
  const int32 size = c.alloc.dsSize;
  const int32 aligned = (size + align - 1) & ~(align - 1);
  // The block is asked for with alignment 1, since any padding added by DSAllocBlock itself would
  // push the size past the boundary just computed.
  if (aligned != size) DSAllocBlock(c, aligned - size, 0, 1);
}

// ---- Entries ----

int32 DSAllocTD(CompileContext &c, ConstTDPtr td, int32 *tmOffset, int32 flag) {
  DSAllocator &a = c.alloc;
  // Set here so that the early returns leave a defined value. Append sets it again, because an
  // alignment block adds 8 bytes to the type map first: with tmLength 100 and padding needed, the
  // entry itself starts at 108.
  if (tmOffset) *tmOffset = a.tmLength;
  if (!AllocationUsable(c)) return a.dsSize;
  if (!COMP_CHECK(c, !Inside(td, a.tmHandle, a.tmCapacity) && !Inside(td, a.dsHandle, a.dsCapacity)))
    return a.dsSize;
  // Descriptors reach here from stored VIs: one that does not hold together
  // fails the compile instead of being walked.
  if (!td || !COMP_CHECK(c, (CheckTDSane(td) & ~kTDSaneTolerated) == 0)) return a.dsSize;
  DSAlignForTD(c, td);
  return Append(c, td, tmOffset, flag);
}

int32 CreateDSEntry_Old(CompileContext &c, UPtr *base, int32 offsetInBase, int32 *tmOffset, int32 flag) {
  if (!COMP_CHECK(c, base && *base && offsetInBase >= 0)) return c.alloc.dsSize;
  return DSAllocTD(c, *base + offsetInBase, tmOffset, flag);
}

// Reserves size bytes at an aligned offset and returns that offset. Padding and block share one
// type map entry: at dsSize 13, size 8 and align 4 the entry covers 11 bytes and the result is 16.
int32 DSAllocBlock(CompileContext &c, int32 size, int32 flag, int32 align) {
  DSAllocator &a = c.alloc;
  if (!AllocationUsable(c) || !COMP_CHECK(c, size >= 0)) return a.dsSize;
  // Keeps the lowest set bit of align, so 12 counts as 4 and 6 as 2. Values below 1 mean no
  // alignment, and nothing is aligned beyond 8.
  int32 unit = align < 1 ? 1 : (align & -align);
  if (unit > 8) unit = 8;
  const int32 aligned = (a.dsSize + unit - 1) & ~(unit - 1);
  const int32 pad = aligned - a.dsSize;
  if (int64_t(size) + pad > kMaxLayout) {
    c.errors |= kCompErrAllocFailed;
    return aligned;
  }
  const Bytes td = FixedBlockTD(size + pad);
  // Append's result is the start of the padding, so it is dropped in favour of the aligned offset.
  Append(c, td.data(), nullptr, flag);
  return aligned;
}

// Puts a 4-byte header of code kTDOpaque83 in front of a copy of td and allocates that.
// DSTypeAlignment gives this code 4, so the datum is aligned to 4 whatever the inner type is.
int32 DSAllocWrappedTD(CompileContext &c, ConstTDPtr td, int32 *tmOffset) {
  DSAllocator &a = c.alloc;
  if (tmOffset) *tmOffset = a.tmLength;
  if (!AllocationUsable(c) || !td) return a.dsSize;
  const int32 len = TDSize(td);
  // The sum must fit a positive 16-bit length. A longer descriptor fails the allocation, where a
  // shortened length would describe another type.
  if (len < 4 || len + 4 > 0x7FFF) {
    c.errors |= kCompErrAllocFailed;
    return a.dsSize;
  }
  Bytes b(size_t(len) + 4);
  kx::TDPut16(b.data(), len + 4);
  kx::TDPut16(b.data() + 2, kTDOpaque83);
  std::memcpy(b.data() + 4, td, size_t(len));
  return DSAllocTD(c, b.data(), tmOffset, 0);
}

// Copies a constant block whose first 16 bits give its length in bytes. The copy starts at the
// block itself, so that length counts the length word too.
int32 DSAllocConst(CompileContext &c, const void *block) {
  DSAllocator &a = c.alloc;
  if (!AllocationUsable(c) || !block) return a.dsSize;
  if (!COMP_CHECK(c, !Inside(block, a.tmHandle, a.tmCapacity) && !Inside(block, a.dsHandle, a.dsCapacity)))
    return a.dsSize;
  const int32 len = uInt16(kx::TDGet16(block));
  const int32 offset = DSAllocBlock(c, len, 0, 2);
  // The target is computed after DSAllocBlock, which may have moved the data space. After a
  // failure the offset may lie beyond the memory that exists, so nothing is copied.
  if (!(c.errors & kCompErrAllocFailed) && len) std::memcpy(*a.dsHandle + offset, block, size_t(len));
  return offset;
}

// ---- Opening and closing ----

MgErr DSAllocBegin(CompileContext &c, InstrHandle vi) {
  // Reopens the VI's existing data space and type map so that entries can be appended. DSAllocEnd
  // must close it, as a second Begin is refused while the allocator is open.
  DSAllocator &a = c.alloc;
  if (!COMP_CHECK(c, !a.open) || !COMP_CHECK(c, vi && Rec(vi)->ds && Rec(vi)->dsTM)) return mgArgErr;
  SetDataAlignment(1);
  a = DSAllocator{};
  a.open = true;
  a.dsHandle = Rec(vi)->ds;
  a.tmHandle = Rec(vi)->dsTM;
  a.dsCapacity = DSGetHandleSize(a.dsHandle);
  a.tmCapacity = DSGetHandleSize(a.tmHandle);
  a.dsSize = DSOf(a.dsHandle)->dsSize;
  // Kept only for comparison in DSAllocEnd, to find out whether the block has moved since.
  a.dsBlock = *a.dsHandle;
  const int32 stored = uInt16(kx::TDGet16(*a.tmHandle));
  a.tmLength = stored == kTMLengthOverflow ? a.tmCapacity : stored;
  a.entryCount = kx::TDGet16(*a.tmHandle + 4);
  return mgNoErr;
}

// Closes what DSAllocBegin opened: stores the size, trims both handles to the bytes used and
// resets the allocator. The handles are no longer reachable through c.alloc afterwards, so a
// caller that needs them must keep its own copy.
MgErr DSAllocEnd(CompileContext &c) {
  DSAllocator &a = c.alloc;
  if (!COMP_CHECK(c, a.open)) return mgArgErr;
  DataSpace *ds = DSOf(a.dsHandle);
  ds->dsSize = a.dsSize;
  MgErr err = DSSetHandleSize(a.dsHandle, a.dsSize);
  // The resize may have moved the block, so the pointer is fetched again before the header is
  // touched.
  ds = DSOf(a.dsHandle);
  if (*a.dsHandle != a.dsBlock) {
    // The block moved: the per-node debug bytes are made again for it.
    ds->debugTable = nullptr;
    ds->debugTableSize = 0;
  }
  PutTMHeader(c);
  err = DSSetHandleSize(a.tmHandle, a.tmLength);
  a = DSAllocator{};
  return err;
}

// Starts a new data space and type map for the VI and installs them at once, while the old pair is
// held in the allocator. DSAllocCommit must follow: it either disposes of the old pair or puts it
// back.
void DSAllocFresh(CompileContext &c, InstrHandle vi) {
  DSAllocator &a = c.alloc;
  if (!COMP_CHECK(c, !a.open)) return;
  SetDataAlignment(1);
  a = DSAllocator{};
  c.errors = 0;
  InstrRec *r = Rec(vi);
  a.oldDS = r->ds;
  a.oldTM = r->dsTM;
  a.dsCapacity = a.oldDS ? DSGetHandleSize(a.oldDS) : kDSFreshSize;
  a.tmCapacity = a.oldTM ? DSGetHandleSize(a.oldTM) : kDSFreshSize;
  if (a.dsCapacity < int32(sizeof(DataSpace))) a.dsCapacity = kDSFreshSize;
  // The type map needs room at least for its header and one 8-byte entry, the one that covers the
  // data space's header.
  if (a.tmCapacity < kTMHeaderSize + 8) a.tmCapacity = kDSFreshSize;
  a.dsHandle = DSNewHClr(a.dsCapacity);
  a.tmHandle = a.dsHandle ? DSNewHClr(a.tmCapacity) : nullptr;
  if (!a.dsHandle || !a.tmHandle) {
    if (a.dsHandle) DSDisposeHandle(a.dsHandle);
    a.dsHandle = a.tmHandle = nullptr;
    c.errors |= kCompErrAllocFailed;
    // The allocator is left open although it has no handles, because DSAllocCommit returns at once
    // on a closed one and would not run its failure path.
    a.open = true;
    return;
  }
  a.open = true;
  a.tmLength = kTMHeaderSize;
  PutTMHeader(c);
  // The data space's header is itself the first entry, at offset 0, so later offsets count from
  // the start of the block. It must come before the fields below are filled in, as their memory is
  // part of it.
  DSAllocBlock(c, kDataSpaceHeaderSize, 0, 4);

  DataSpace *ds = DSOf(a.dsHandle);
  ds->vi = vi;
  ds->fpHeap = r->fpHeap;
  ds->dsTMap = a.tmHandle;
  ds->dsHandle = a.dsHandle;
  ds->viRecordingDSFlag = int16(r->fpHeap ? 1 : ((r->flags & kVIFlagRecordDS) ? 1 : 0));
  // From here until DSAllocCommit the VI's data space is not published. Commit adds it again on
  // success and on failure alike, under the same PublishesDS test.
  if (a.oldDS && PublishesDS(r->viType)) LinkRemovePublic(r->name, kLinkCodeVIDS);
  r->ds = a.dsHandle;
  r->dsTM = a.tmHandle;
  if (DataSpace *old = DSOf(a.oldDS)) {
    // The old data space keeps its queues: it is put back whole when the
    // allocation fails, and disposed with them otherwise.
    ds->debugFlags = old->debugFlags;
    ds->backupHeap = old->backupHeap;
    // The backup heap has one owner at a time. Clearing it here keeps the later disposal of the
    // old data space away from it, and the failure path of DSAllocCommit hands it back.
    old->backupHeap = nullptr;
  }
}

// Ends what DSAllocFresh began. On failure the old pair returns to the VI, or the partial one
// stays if there was none; on success the new one is trimmed, published with its externals, and
// takes over the old one's state before that is disposed of.
void DSAllocCommit(CompileContext &c, InstrHandle vi) {
  DSAllocator &a = c.alloc;
  if (!a.open) return;
  InstrRec *r = Rec(vi);
  const bool otherOld = a.oldDS && a.oldDS != a.dsHandle;
  if (c.errors & kCompErrAllocFailed) {
    if (otherOld) {
      // The old data space stays the VI's: the half-built one goes.
      if (a.dsHandle) {
        DataSpace *fresh = DSOf(a.dsHandle);
        if (fresh && a.tmHandle) {
          const int32 used = DSGetHandleSize(a.dsHandle);
          if (fresh->dsSize > kDataSpaceHeaderSize || a.dsSize > kDataSpaceHeaderSize)
            DeflateData(*a.tmHandle, *a.dsHandle, *a.dsHandle + used);
        }
        if (fresh) DSOf(a.oldDS)->backupHeap = fresh->backupHeap;
        DSDisposeHandle(a.dsHandle);
      }
      if (a.tmHandle) DSDisposeHandle(a.tmHandle);
      r->ds = a.oldDS;
      r->dsTM = a.oldTM;
      DSOf(a.oldDS)->fpHeap = r->fpHeap;
    } else if (a.dsHandle) {
      // No old data space to go back to: the new one stays, with what was
      // laid out before the failure.
      DataSpace *ds = DSOf(a.dsHandle);
      // Append counts an entry before it gets memory for it, so after a failure dsSize can exceed
      // the handle. The stored size is held to what really exists.
      ds->dsSize = a.dsSize <= DSGetHandleSize(a.dsHandle) ? a.dsSize : DSGetHandleSize(a.dsHandle);
    }
    if (PublishesDS(r->viType) && r->ds) {
      int32 index = 0;
      LinkAddPublic(reinterpret_cast<int32>(r->ds), r->name, nullptr, kLinkCodeVIDS, r->viPath, &index);
    }
    a = DSAllocator{};
    return;
  }
  PutTMHeader(c);
  // The overflow is only logged. From 0xFFFF on, the header holds the saturated value while
  // a.tmLength keeps the true length.
  if (a.tmLength > 0xFFFE) DBPrintf("typemap overflow(%ld)", long(a.tmLength));
  DSOf(a.dsHandle)->dsSize = a.dsSize;
  if (!(r->state & 0x2000)) {
    DBMGERR(DSSetHandleSize(a.dsHandle, a.dsSize));
    DBMGERR(DSSetHandleSize(a.tmHandle, a.tmLength));
  }
  if (a.dsHandle != a.oldDS) {
    if (PublishesDS(r->viType)) {
      const uInt32 parallel = r->flags & kVIFlagParallel;
      // The flag is off while the public and its externals are registered and is put back after
      // the loop, so an early exit in between must restore it too.
      r->flags &= ~kVIFlagParallel;
      int32 index = 0;
      LinkAddPublic(reinterpret_cast<int32>(a.dsHandle), r->name, nullptr, kLinkCodeVIDS, r->viPath, &index);
      const int32 n = DSExternCount(c);
      for (int32 i = 0; i < n; ++i) {
        int32 kind = 0, offset = 0;
        uInt8 name[256];
        ConstPStr at = DSExternAt(c, i, &kind, &offset);
        if (!at) break;
        // Name and descriptor are copied out of the scratch heap, so the pointers given to
        // AddExtern do not depend on that heap staying in place. The 256 bytes hold the longest
        // Pascal string with its length byte.
        std::memcpy(name, at, size_t(at[0]) + 1);
        const int32 tdObj = kx::TDGet32(ScratchObj(ObjListEntry(ScratchH(), c.alloc.externList, i)) + kExtTD);
        Bytes td;
        if (tdObj) {
          ConstTDPtr p = ScratchObj(tdObj);
          td.assign(p, p + TDSize(p));
        }
        AddExtern(reinterpret_cast<int32>(a.dsHandle), offset, r->name, kLinkCodeVIDS, name,
                  td.empty() ? nullptr : td.data(), kind, nullptr, nullptr);
      }
      r->flags |= parallel;
    }
    DataSpace *old = DSOf(a.oldDS);
    DataSpace *fresh = DSOf(a.dsHandle);
    if (!old) {
      a = DSAllocator{};
      return;
    }
    // The panel's pending updates move over; the count starts afresh.
    fresh->updateTable = old->updateTable;
    old->updateTable = nullptr;
    if (auto *q = static_cast<UpdateQueue *>(fresh->updateTable)) q->posted = 0;
    // A panel that was showing the old data space is attached to the new one before the old one
    // goes, or it would be left pointing at a disposed block.
    if (r->fpHeap && ExecPanelDS(r->fpHeap) == old) ExecAttachFPHeap(fresh, r->fpHeap, fresh->viRecordingDSFlag);
    // Its Dispose procedure ran before the allocation; it must not run twice.
    if (a.oldRunDisposed) old->procs[viCodeDisposeProc] = nullptr;
    UHandle oldTM = a.oldTM;
    // Comes last, once the update table and the backup heap have been moved out and cleared in the
    // old data space, so that disposal does not reach what the new one now owns.
    DisposeDataSpace(a.oldDS, 0);
    if (oldTM && oldTM != a.tmHandle) DSDisposeHandle(oldTM);
  }
  a = DSAllocator{};
}

// ---- Extern references ----

int32 DSExternCount(CompileContext &c) {
  const int32 list = c.alloc.externList;
  return list && ScratchH() ? ObjListCount(ScratchH(), list) : 0;
}

// Returns the name of entry i, or null when i is out of range. The result points into the scratch
// heap, so copy it before anything is allocated there.
ConstPStr DSExternAt(CompileContext &c, int32 i, int32 *kind, int32 *offset) {
  if (i < 0 || i >= DSExternCount(c)) return nullptr;
  const int32 obj = ObjListEntry(ScratchH(), c.alloc.externList, i);
  UPtr p = ScratchObj(obj);
  if (kind) *kind = kx::TDGet32(p + kExtKind);
  if (offset) *offset = kx::TDGet32(p + kExtOffset);
  return p + kExtName;
}

// Returns the data space offset of the slot for an external, making slot and list entry when there
// is no match. Except for kLinkCodeVIDS, asking again with the same name and kind gives the same
// offset.
int32 DSExtRefIn(CompileContext &c, ConstPStr name, int32 kind, ConstTDPtr td) {
  DSAllocator &a = c.alloc;
  if (!name || !ScratchH()) {
    c.errors |= kCompErrListMemory;
    return a.dsSize;
  }
  // The list is sorted by name, descending and without case: a binary
  // search finds the run of equal names, whose entries are then looked at
  // one by one for the kind. The list's entries are read in place (its
  // count checked once against its size): the search is the cost of a
  // compile with many externals.
  const int32 n = DSExternCount(c);
  OHeap sh = ScratchH();
  const int32 list = a.externList;
  if (n > 0 && !COMP_CHECK(c, GetOHeapObjSize(sh, list) >= 4 + 4 * int64_t(n))) return a.dsSize;
  auto entry = [&](int32 i) { return ScratchObj(kx::OHeapWord(sh, list + 4 + 4 * i)); };
  int32 lo = 0, hi = n;
  while (lo < hi) {
    // In descending order a larger entry means the name lies further on. For c, b, a and the name
    // b: mid 1 is equal, so hi becomes 1; mid 0 is larger, so lo becomes 1, the first equal entry.
    const int32 mid = (lo + hi) / 2;
    if (PStrCaseCmp(entry(mid) + kExtName, name) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  int32 at = lo;
  int32 sameKindAt = -1;
  for (; at < n; ++at) {
    const uInt8 *p = entry(at);
    ConstPStr e = p + kExtName;
    if (PStrCaseCmp(e, name) != 0) break;
    // The run ignores case but a match does not: Foo and foo stand side by side in the list with
    // separate slots.
    if (kx::TDGet32(p + kExtKind) == kind && PStrCmp(e, name) == 0) {
      if (kind != kLinkCodeVIDS) return kx::TDGet32(p + kExtOffset);
      if (sameKindAt < 0) sameKindAt = at;
    }
  }
  // A data-space reference of a VI is always a slot of its own.
  if (sameKindAt >= 0) at = sameKindAt;
  const int32 offset = DSAllocBlock(c, kind == kLinkCodeXFun ? 8 : 4, 0, 4);
  if (c.errors) return offset;
  int32 tdCopy = 0;
  if (td) {
    tdCopy = ScratchNewObj(TDSize(td));
    if (!tdCopy) {
      c.errors |= kCompErrListMemory;
      return offset;
    }
    std::memcpy(ScratchObj(tdCopy), td, size_t(TDSize(td)));
  }
  // The entry needs 12 bytes of fields, the length byte and the name; the size is rounded to even
  // with a little to spare. A 5-character name needs 18 bytes and gets 26.
  const int32 obj = ScratchNewObj((name[0] + 22) & ~1);
  if (!obj) {
    c.errors |= kCompErrListMemory;
    return offset;
  }
  UPtr p = ScratchObj(obj);
  kx::TDPut32(p + kExtKind, kind);
  kx::TDPut32(p + kExtOffset, offset);
  kx::TDPut32(p + kExtTD, tdCopy);
  std::memcpy(p + kExtName, name, size_t(name[0]) + 1);
  if (!a.externList) {
    a.externList = NewOHeapObj(ScratchH(), 8, kClassList);
    if (a.externList) kx::TDPut32(ScratchObj(a.externList), 0);
  }
  // The list keeps room for half as many entries again, so that a compile
  // with many externals does not move the list every fourth insertion.
  if (a.externList) {
    const int32 body = GetOHeapObjSize(ScratchH(), a.externList);
    // The test asks for the count word plus n + 1 entries. A body of 16 bytes is full at n = 3,
    // since 20 are needed, and grows to (16 + 8 + 16) & ~15 = 32, enough for 7 entries.
    if (body < 4 * n + 8) ResizeOHeapObj(ScratchH(), &a.externList, (body + body / 2 + 16) & ~15);
  }
  if (!a.externList || ScratchListInsert(&a.externList, obj, at) != mgNoErr) {
    CompCheck(c, false, "allocsup", __LINE__, "the extern list cannot grow");
    c.errors |= kCompErrListMemory;
  }
  return offset;
}

// Entry point for callers that have no context at hand: it works on the active compilation and
// returns 0 when there is none.
extern "C" int32 DSExtRef(ConstPStr name, int32 kind, ConstTDPtr td) {
  CompileContext *c = ActiveCompile();
  if (!c) {
    DBAssert(__FILE__, __LINE__, "DSExtRef outside a compilation");
    return 0;
  }
  return DSExtRefIn(*c, name, kind, td);
}

// ---- Queue elements ----

void AllocClumpQEs(CompileContext &c, int32 firstQE, int32 clumps, int32 *qeOffsets) {
  // The first clump uses the queue element the caller already has; the others get consecutive ones
  // in a single new block. With three clumps and dsSize 13, the offsets are firstQE, 16 and 16 +
  // kQElementSize.
  if (clumps <= 0) return;
  if (qeOffsets) qeOffsets[0] = firstQE;
  if (clumps == 1) return;
  DSAllocator &a = c.alloc;
  const int32 start = (a.dsSize + 3) & ~3;
  if (qeOffsets)
    for (int32 i = 1; i < clumps; ++i) qeOffsets[i] = start + (i - 1) * kQElementSize;
  // The elements from the aligned start on; the block's own alignment
  // makes the padding before them.
  const int64_t span = int64_t(clumps - 1) * kQElementSize;
  if (span > kMaxLayout) {
    c.errors |= kCompErrAllocFailed;
    return;
  }
  const int32 at = DSAllocBlock(c, int32(span), 0, 4);
  // The offsets were computed before the block was allocated, so the rounding above must stay the
  // same as DSAllocBlock's for alignment 4.
  COMP_CHECK(c, at == start);
}

// ---- One object outside a compilation ----

MgErr DSReallocObject(OHeap heap, int32 object) {
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi) return mFullErr;
  CompileContext c;
  // The panel's own objects (range records of its numerics) know their VI.
  c.vi = vi;
  // Makes the local context the active one, so that code reached through the message below finds
  // it through ActiveCompile, as DSExtRef does.
  ActiveCompileScope scope(c);
  if (DSAllocBegin(c, vi) != mgNoErr) return mFullErr;
  // DSAllocEnd clears the allocator, so the handle is kept here, along with the block's address
  // for detecting a move.
  UHandle before = c.alloc.dsHandle;
  UPtr beforeBlock = *before;
  ObjSendAllocPass2(heap, object);
  const bool failed = c.errors != 0;
  // Runs after a failure as well, since the allocator must be closed and the sizes stored; the
  // error state was read beforehand.
  DSAllocEnd(c);
  if (*before != beforeBlock) {
    DataSpace *ds = DSOf(before);
    // A panel that showed the old block shows the moved one.
    UHandle fp = Rec(vi)->fpHeap;
    // The old address may no longer be valid memory. It is only compared with what the panel has
    // recorded, never read through.
    if (fp && ExecPanelDS(fp) == reinterpret_cast<DataSpace *>(beforeBlock))
      ExecAttachFPHeap(ds, fp, ds->viRecordingDSFlag);
    if (!COMP_CHECK(c, !(Rec(vi)->execState & 0xE))) return mFullErr;
    if (ds->procs[viCodeDisposeProc]) ExecDisposeDS(ds);
    if (ds->procs[viCodeInitProc]) ExecInitDS(DSOf(before));
  }
  return failed ? mFullErr : mgNoErr;
}

// ---- Numbering nodes and wires ----

namespace {

// Structures nest as deep as an editor lets them; a loaded file whose
// diagrams name each other in a circle stops here.
constexpr int32 kMaxDiagramDepth = 256;

struct Numbering {
  OHeap bd;
  DataSpace *ds;
  // These point to the caller's totals, which all levels of the recursion advance, so numbers are
  // unique across the whole VI and not just within one diagram.
  int32 *nodes, *signals;
};

bool NumberFailed(const char *what) {
  if (CompileContext *c = ActiveCompile()) return CompCheck(*c, false, "allocsup", __LINE__, what);
  DBAssert(__FILE__, __LINE__, what);
  return false;
}

// Numbers a diagram's nodes and wires from 1, then descends into its structures. All nodes of one
// diagram are numbered before any nested one, so a node's number is the diagram's base plus its
// index. With three nodes at the top, the first nested diagram's base is 4.
void NumberDiagram(Numbering &n, int32 diagram, int32 depth) {
  using kxtp::W;
  if (!kxtp::Is(n.bd, diagram, kClassDiagram)) return;
  if (depth > kMaxDiagramDepth) {
    NumberFailed("diagrams nested past any editor's depth");
    return;
  }
  kxtp::SetW(n.bd, diagram, kDiagNodeBase, *n.nodes + 1);
  const std::vector<int32> nodes = kxtp::List(n.bd, W(n.bd, diagram, kDiagNodeList));
  for (int32 node : nodes) {
    ++*n.nodes;
    for (int32 term : kxtp::List(n.bd, W(n.bd, node, kNodeTermList))) {
      const int32 wire = W(n.bd, term, offsetof(TerminalRec, ownerSig));
      if (!kxtp::Is(n.bd, wire, kClassSignal)) continue;
      const int32 list = W(n.bd, wire, kSigTermList);
      // A wire is numbered only at the first terminal of its own list, so it gets one number
      // however many terminals it joins.
      if (ObjListCount(n.bd, list) < 1 || ObjListEntry(n.bd, list, 0) != term) continue;
      const int32 number = ++*n.signals;
      kxtp::SetW(n.bd, wire, kSigSourceNumber, number);
      if (!(W(n.bd, wire, 0) & kSigProbed)) continue;
      CompilerNeighbours &h = CompilerHooks();
      if (h.numberWireProbe && !h.numberWireProbe(n.ds, wire, *n.nodes, number))
        NumberFailed("a probed wire without its probe");
    }
  }
  // A separate pass, because descending during the first one would break the consecutive numbers
  // that kDiagNodeBase relies on.
  for (int32 node : nodes) {
    if (!kxtp::Is(n.bd, node, kClassStructureNode)) continue;
    for (int32 d : kxtp::List(n.bd, W(n.bd, node, kStructDiagramList))) NumberDiagram(n, d, depth + 1);
  }
}

}  // namespace

void NumberDiagramObjects(InstrHandle vi, int32 *nodeCount, int32 *signalCount) {
  *nodeCount = 0;
  *signalCount = 0;
  OHeap bd = vi && *vi ? Rec(vi)->bdHeap : nullptr;
  if (!bd || !*bd || !OHeapRoot(bd)) return;
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  // Every offset read is checked against the heap's objects, found once.
  kxtp::LiveScope live(bd, Rec(vi)->fpHeap);
  Numbering n{bd, DSOf(Rec(vi)->ds), nodeCount, signalCount};
  NumberDiagram(n, top, 0);
}

// ---- Composite descriptors ----

namespace {

void Add16(Bytes &b, int32 v) {
  b.resize(b.size() + 2);
  kx::TDPut16(b.data() + b.size() - 2, v);
}
void AddScalar(Bytes &b, int32 code, int32 flags = 0) {
  Add16(b, 4);
  b.push_back(uInt8(code));
  b.push_back(uInt8(flags));
}
// Closes a descriptor begun at `start` with an optional name.
bool Close(Bytes &b, size_t start, ConstPStr name) {
  if (name && name[0]) {
    b.insert(b.end(), name, name + name[0] + 1);
    // Keeps descriptors at an even length. The 4-byte scalar with the 8-letter name opRights comes
    // to 4 + 9 = 13 bytes and gets one zero byte.
    if ((b.size() - start) & 1) b.push_back(0);
    b[start + 3] |= uInt8(kTDFlagName);
  }
  if (b.size() - start > 0x7FFF) return false;
  // The length is known only now, so callers begin a descriptor with a placeholder. Past 0x7FFF
  // the placeholder stays and the caller must discard the bytes.
  kx::TDPut16(b.data() + start, int32(b.size() - start));
  return true;
}
void AddNamedScalar(Bytes &b, int32 code, const char *name) {
  const size_t start = b.size();
  AddScalar(b, code);
  // Room for names of up to 63 characters; the length is not checked here.
  uInt8 p[64];
  p[0] = uInt8(std::strlen(name));
  std::memcpy(p + 1, name, p[0]);
  Close(b, start, p);
}
UHandle ToHandle(const Bytes &b) {
  UHandle h = DSNewHClr(int32(b.size()));
  if (h) std::memcpy(*h, b.data(), b.size());
  return h;
}

// A copy without names, units or value lists: what a datum of the type
// looks like to the code that only moves it. False when it cannot be made.
bool CopyStripped(ConstTDPtr td, Bytes &out, int depth) {
  if (depth > 32) return false;
  const int32 code = TDCode(td);
  // The start is kept as an index, since appending can move the vector's storage and leave a
  // pointer into it dangling.
  const size_t start = out.size();
  // The low four bits of these codes are the code of the plain number, so a 4-byte scalar replaces
  // the descriptor and its labels or unit are left behind.
  if ((code >= kTDEnum8 && code <= kTDEnum32) || (code >= kTDF32Unit && code <= kTDCExtUnit)) {
    AddScalar(out, code & 0x0F, TDFlags(td) & ~kTDFlagName);
    return true;
  }
  if (code == kTDNamedType) return CopyStripped(TDNamedInner(td), out, depth + 1);
  switch (code) {
    case kTDCluster: {
      out.insert(out.end(), td, td + 6);
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < TDCount(td); ++i, e = TDNext(e))
        if (!CopyStripped(e, out, depth + 1)) return false;
      break;
    }
    case kTDArray: {
      ConstTDPtr e = TDArrayElem(td);
      out.insert(out.end(), td, e);
      if (!CopyStripped(e, out, depth + 1)) return false;
      break;
    }
    case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83:
      out.insert(out.end(), td, td + 4);
      if (!CopyStripped(td + 4, out, depth + 1)) return false;
      break;
    default: {
      int32 body = TDNameOffset(td);
      // Cuts the descriptor off where its name begins. Without a name, or with a name offset
      // outside the descriptor, the whole of it is copied.
      if (!(TDFlags(td) & kTDFlagName) || body < 4 || body > TDSize(td)) body = TDSize(td);
      out.insert(out.end(), td, td + body);
      break;
    }
  }
  // The name was not copied, so its flag must go too. Close then replaces the length taken over
  // from the source, which still counted the removed parts.
  out[start + 3] &= uInt8(~kTDFlagName);
  return Close(out, start, nullptr);
}

}  // namespace

UHandle MakeVICallBlockTD(int32 n) {
  if (n < 0 || n > 8000) return nullptr;
  Bytes b;
  Add16(b, 0);
  Add16(b, kTDCluster);
  // One header cluster, four scalars and n + 1 pairs make 1 + 4 + 2 * (n + 1) = 2n + 7 elements; n
  // = 3 gives 13. The count must match what is appended below.
  Add16(b, 2 * n + 7);
  // The 28-word header of the call.
  const size_t head = b.size();
  Add16(b, 0);
  Add16(b, kTDCluster);
  Add16(b, 28);
  for (int i = 0; i < 26; ++i) AddScalar(b, kTDU32);
  AddScalar(b, kTDI32);
  AddScalar(b, kTDI32);
  Close(b, head, nullptr);
  for (int32 code : {kTDU32, kTDU32, kTDU32, kTDI32}) AddScalar(b, code);
  for (int32 i = 0; i <= n; ++i) {
    AddScalar(b, kTDU32);
    AddScalar(b, i == 0 ? kTDU32 : kTDI32);
  }
  // The whole takes 148 + 8n bytes, so the 0x7FFF limit in Close is reached before the bound on n:
  // 4077 still fits and 4078 returns null.
  if (!Close(b, 0, nullptr)) return nullptr;
  return ToHandle(b);
}

// Builds a cluster of six elements: a cluster of three flag words, then five stripped copies of td
// that differ in name and flags. The outer cluster takes td's own name.
UHandle MakePanelDataTD(ConstTDPtr td) {
  if (!td) return nullptr;
  Bytes b;
  Add16(b, 0);
  Add16(b, kTDCluster);
  Add16(b, 6);
  const size_t udf = b.size();
  Add16(b, 0);
  Add16(b, kTDCluster);
  Add16(b, 3);
  for (const char *name : {"flags", "opRights", "execOnlyFlags"}) AddNamedScalar(b, kTDU32, name);
  Close(b, udf, reinterpret_cast<ConstPStr>("\003udf"));
  for (const char *name : {"\003opd", "\003dfd", "\003exd", "\003txd", "\003old"}) {
    const size_t start = b.size();
    if (!CopyStripped(td, b, 0)) return nullptr;
    b.resize(start + size_t(kx::TDGet16(b.data() + start)));
    // Each copy gets flag bits 0x50, and the one named dfd also gets 0x20, as the only name with d
    // and f in those places.
    b[start + 3] |= uInt8(0x50 | (name[1] == 'd' && name[2] == 'f' ? 0x20 : 0));
    if (!Close(b, start, reinterpret_cast<ConstPStr>(name))) return nullptr;
  }
  if (!Close(b, 0, TDName(td))) return nullptr;
  return ToHandle(b);
}

// Describes three one-dimensional I32 arrays followed by one element, which is copied whole with
// any names it has.
UHandle MakeIndexedDataTD(ConstTDPtr elementTD, int32 dims) {
  if (!elementTD) return nullptr;
  Bytes b;
  Add16(b, 0);
  Add16(b, kTDCluster);
  Add16(b, 4);
  for (int i = 0; i < 3; ++i) {
    // The 14 bytes are length, code and dimension count at 2 each, the 4-byte dimension size and
    // the 4-byte element scalar.
    Add16(b, 14);
    Add16(b, kTDArray);
    Add16(b, 1);
    b.resize(b.size() + 4);
    // The dimension size is stored with its top bit set, so dims of 2 becomes 0x80000002.
    kx::TDPut32(b.data() + b.size() - 4, int32(uInt32(dims) | 0x80000000u));
    AddScalar(b, kTDI32);
  }
  b.insert(b.end(), elementTD, elementTD + TDSize(elementTD));
  if (!Close(b, 0, nullptr)) return nullptr;
  return ToHandle(b);
}

// Makes a cluster of three equal scalars of td's numeric code. For a cluster the first element
// supplies the code, looked up one level deep only.
UHandle MakeTripleTD(ConstTDPtr td) {
  if (!td) return nullptr;
  ConstTDPtr s = TDStripNames(td);
  int32 code = TDCode(s);
  if (code == kTDCluster && TDCount(s) > 0) code = TDCode(TDStripNames(s + 6));
  Bytes b;
  Add16(b, 0);
  Add16(b, kTDCluster);
  Add16(b, 3);
  // Clearing bit 0x10 turns an enum or unit code into that of the plain number, as CopyStripped
  // does: 0x16 becomes 0x06.
  for (int i = 0; i < 3; ++i) AddScalar(b, code & ~0x10 & 0xFF);
  Close(b, 0, nullptr);
  return ToHandle(b);
}
