/* Object heaps: every front-panel and block-diagram object, every type
   descriptor of a VI and several working structures live in one relocatable
   AZ handle each, as a 56-byte header followed by a chain of blocks. An
   object is named by the heap handle and the byte offset of its body within
   the handle's data; offsets survive moves of the handle and change only when
   the heap is compacted or an object is resized.

   The heap image is also the stored form of a VI's panel and diagram, so the
   header and the block layout are a file format as well. */
#ifndef MGOBJHEAP_H
#define MGOBJHEAP_H

#include "mgtypes.h"

#ifdef __cplusplus
#include "bigendian.h"
#include "mgbyteorder.h"

extern "C" {
#endif

typedef UHandle OHeap;

/* An object: its heap and the body offset. */
typedef struct {
  OHeap heap;
  int32 obj;
} ObjRef;

/* The heap header at offset 0 of the handle's data. */
typedef struct {
  int32 flags;          /* 0x8 marks claimed, 0x10/0x20 self-ids, 0x2000 busy */
  uInt8 kind[4];        /* four characters in reading order */
  int32 root;           /* body offset of the root object, 0 when none */
  UHandle next;         /* next heap in the list of all heaps (run-time only) */
  int32 firstBlock;     /* 56, larger only in heaps of older files */
  int32 compactFloor;   /* blocks below never move during compaction */
  int32 freeList;       /* first free block, 0 when none */
  int16 markPurpose;    /* purpose of the current scratch-word claim, 0 none */
  int16 markDepth;      /* nesting depth of the claim */
  int32 end;            /* offset of the last byte: handle size minus 1 */
  int32 reserved[4];    /* zero */
  int32 legacyFree;     /* stored free chain of older files (big-endian) */
} OHeapHdr;

/* The three words before every body. */
typedef struct {
  int32 size;    /* block size incl. these 12 bytes; bit 0 free, bit 1 body 2 shorter */
  int32 scratch; /* scratch word (free blocks: next free block) */
  int32 cls;     /* class index, 1 or more */
} ObjBlockHeader;

enum {
  kOHeapHdrSize = 56,
  kOHeapBlockHdrSize = 12,
  kOHeapMarksClaimed = 0x8,
  kOHeapSelfIDDirect = 0x10,
  kOHeapSelfIDComplement = 0x20,
  kOHeapBusy = 0x2000
};

/* Scratch-word claim purposes used here. */
enum { kMarkSelfIDs = 3, kMarkCompact = 4, kMarkSaveRead = 16 };

typedef int32 (*OHeapObjProc)(OHeap heap, int32 obj);
typedef int32 (*OHeapSwapProc)(OHeap heap, int32 obj, int32 direction);
typedef void (*OHeapFixupProc)(OHeap heap);

/* The end of an iteration asked for by a callback. */
#define kOHeapIterStop ((int32)0x80000000)

OHeap NewOHeap(int32 size, int32 kind, int32 rootSize, int32 rootClass);
void DisposeOHeap(OHeap heap);
int32 NewOHeapObj(OHeap heap, int32 size, int32 classIndex);
void DisposeOHeapObj(OHeap heap, int32 obj);
int32 CopyOHeapObj(OHeap source, int32 obj, OHeap destination);
int32 GetOHeapObjSize(OHeap heap, int32 obj);
MgErr ResizeOHeapObj(OHeap heap, int32 *objVariable, int32 newSize);
void SetOHeapObjClass(OHeap heap, int32 obj, int32 classIndex);
int32 IterOHeapObjs(OHeap heap, OHeapObjProc callback);
MgErr VisitOHeapObjs(OHeap heap, OHeapObjProc callback);
void CompactOHeap(OHeap heap, OHeapFixupProc fixup);
void SetOHeapCompactFloor(OHeap heap, Bool32 pinAll);
int32 TrimOHeap(OHeap heap);
void EmptyOHeap(OHeap heap);
int32 BeginOHeapMarks(OHeap heap, int32 purpose);
int32 EndOHeapMarks(OHeap heap);
void ClaimOHeapMarksKeep(OHeap heap);
void BeginOHeapSelfIDs(OHeap heap);
void EndOHeapSelfIDs(OHeap heap);
MgErr CheckOHeapObjID(OHeap heap, int32 offset);
MgErr CheckOHeapRef(OHeap heap, int32 offset);
MgErr CheckHeapBlocks(OHeap heap);

/* Byte order of a stored heap: direction 0 after reading (from big-endian),
   any other before writing. A heap about to be converted from its stored
   form is validated first; a damaged one is refused with 74 and left as it
   was. Otherwise 0. */
MgErr SwapOHeap(OHeap heap, OHeapSwapProc objectCallback, int32 direction);
/* Rebuilds the free list from the stored legacy chain (word 52). 74, with
   the heap unchanged, when that chain is damaged; otherwise 0. */
MgErr RebuildOHeapFreeList(OHeap heap);
void ReclaimOHeapPrefix(OHeap heap);

/* Validation of a heap image: 0 when the header, every block and both free
   chains are sound and every live class index lies in 1..classCount-1;
   otherwise 74. `bigEndian` chooses the stored or the memory form. */
MgErr CheckOHeapImage(const uInt8 *data, int32 size, Bool32 bigEndian);
/* The number of class indexes a stored heap may use (the class table's
   count; kObjClassTableSize until the class table says otherwise). */
void SetOHeapClassCount(int32 count);
int32 GetOHeapClassCount(void);

/* The list of all heaps. */
OHeap OHeapListHead(void);
OHeap OHeapListNext(OHeap heap);
/* Pushes a heap made from a stored image onto the list; 74 (and not
   linked) when the handle is too small to hold a heap header. */
MgErr LinkOHeap(OHeap heap);
/* Whether a heap was linked or unlinked since the last call; clears it. */
Bool32 OHeapListChanged(void);

/* Small helpers. */
int32 OHeapKind(OHeap heap);
int32 OHeapRoot(OHeap heap);
void SetOHeapRoot(OHeap heap, int32 root);
int32 OHeapObjClass(OHeap heap, int32 obj);

#ifdef __cplusplus
}

/* The size of the fixed class table: class indexes below it are stored in
   VI files and named by the objects layer. The memory start-up makes the
   table's buffer; a stored heap may use the indexes below the class count,
   which is this size until the class table says otherwise. */
constexpr int32 kObjClassTableSize = 179;

/* Heap kinds. */
constexpr int32 kOHeapKindFPHP = kx::FourCC("FPHP"); /* front panel */
constexpr int32 kOHeapKindBDHP = kx::FourCC("BDHP"); /* block diagram */
constexpr int32 kOHeapKindDTHP = kx::FourCC("DTHP"); /* type heap */
constexpr int32 kOHeapKindBKUP = kx::FourCC("BKUP"); /* undo backup */
constexpr int32 kOHeapKindSCRH = kx::FourCC("SCRH"); /* scratch */
constexpr int32 kOHeapKindNAME = kx::FourCC("NAME"); /* linker names */
constexpr int32 kOHeapKindLKHP = kx::FourCC("LKHP"); /* linker links */
constexpr int32 kOHeapKindPRHP = kx::FourCC("PRHP"); /* print lists */

static_assert(sizeof(OHeapHdr) == 56, "the heap header is 56 bytes");
static_assert(offsetof(OHeapHdr, markPurpose) == 28 && offsetof(OHeapHdr, end) == 32 &&
                  offsetof(OHeapHdr, legacyFree) == 52,
              "heap header offsets are a file format");
static_assert(sizeof(ObjBlockHeader) == 12, "the block header is three words");

namespace kx {
/* The word at a byte offset of a heap's data (offsets are multiples of 4). */
inline int32 &OHeapWord(OHeap heap, int32 offset) { return *reinterpret_cast<int32 *>(*heap + offset); }
/* The forwarding word of an object during compaction: its future offset. */
inline int32 OHeapForward(OHeap heap, int32 obj) { return obj ? OHeapWord(heap, obj - 8) : 0; }
/* Whether freeing finds a block's neighbours in the free list through the
   index kept beside each heap (on, the default) or by walking the list from
   its head; both give the same heap. For tests that compare the two. */
void SetOHeapFreeIndexEnabled(bool on);
}  // namespace kx
#endif

#endif
