// What the family A and family B chain builders share: the cursor that
// places descriptors in a chain's block of driver pages, and the register
// list words an end block is made of.
//
// A builder walks twice: once without a block (measuring: nothing is
// written, only the pages a position would need are counted), once writing
// into the block it sized, every position checked against the block. No
// descriptor or list ever straddles two pages, which need not be neighbours
// in physical memory.
#pragma once

#include "pcivyra.h"

namespace chainbuild {

constexpr ULONG kPage = PAGE_SIZE;
using zaro::kListMark;
constexpr ULONG kUntaggedBytes = zaro::kUntaggedDescriptorBytes;

// Words of a register list: a byte register of the ZARO or of the
// acquisition logic, and a byte value repeated in every lane of a word.
constexpr ULONG ZaroByte(ULONG offset) { return zaro::ListCommand(zaro::kListZaroByte, offset); }
constexpr ULONG AcqByte(ULONG offset) { return zaro::ListCommand(zaro::kListAcquisitionByte, offset); }
constexpr ULONG Replicated(ULONG byte) { return (byte & 0xFF) * 0x01010101u; }

// Where a chain is written: a page of its block and an offset in it.
struct ChainCursor {
  PUCHAR base;      // null while measuring
  PULONG physical;  // physical address of each page
  ULONG pages;      // pages of the block (measuring: unbounded)
  ULONG page;
  ULONG offset;
  ULONG used;       // pages touched so far
  bool overflow;    // a position beyond the block was needed
};

// A descriptor's place in the block.
struct Placed {
  ULONG page;
  ULONG offset;
};

inline bool Writing(const ChainCursor &c) { return c.base != nullptr; }

inline void Touch(ChainCursor &c, ULONG page) {
  if (page + 1 > c.used) c.used = page + 1;
  if (page >= c.pages) c.overflow = true;
}

inline ULONG PhysicalAt(const ChainCursor &c, ULONG page, ULONG offset) {
  return Writing(c) && page < c.pages ? c.physical[page] + offset : 0;
}

// The block's word at (page, offset); null while measuring or outside it.
inline PULONG WordAt(const ChainCursor &c, ULONG page, ULONG offset) {
  return Writing(c) && page < c.pages ? reinterpret_cast<PULONG>(c.base + static_cast<SIZE_T>(page) * kPage + offset)
                                      : nullptr;
}

inline void PutWords(ChainCursor &c, ULONG page, ULONG offset, const ULONG *words, ULONG count) {
  Touch(c, page);
  if (!Writing(c) || c.overflow) return;
  RtlCopyMemory(WordAt(c, page, offset), words, count * 4);
}

// The position after `bytes` at (page, offset) when a piece of `next`
// bytes must still fit after it, or the next page's start.
inline void Advance(ULONG *page, ULONG *offset, ULONG bytes, ULONG next) {
  if (*offset + bytes + next <= kPage) {
    *offset += bytes;
  } else {
    *page += 1;
    *offset = 0;
  }
}

// A register-list descriptor and its list: the list goes right behind the
// descriptor, or to the next page's start when it would cross into it; the
// position after the list likewise moves to the next page when a descriptor
// of `nextBytes` would not fit there. The descriptor links to that position.
// Returns the descriptor's place.
inline Placed EmitRegisterBlock(ChainCursor &c, const ULONG *list, ULONG words, ULONG nextBytes) {
  const Placed d{c.page, c.offset};
  ULONG listPage = c.page, listOffset = c.offset + kUntaggedBytes;
  if (listOffset + words * 4 > kPage) {
    listPage += 1;
    listOffset = 0;
  }
  ULONG nextPage = listPage, nextOffset = listOffset;
  Advance(&nextPage, &nextOffset, words * 4, nextBytes);
  PutWords(c, listPage, listOffset, list, words);
  const ULONG descriptor[3] = {kListMark, PhysicalAt(c, listPage, listOffset) | zaro::kListFlags,
                               PhysicalAt(c, nextPage, nextOffset)};
  PutWords(c, d.page, d.offset, descriptor, 3);
  c.page = nextPage;
  c.offset = nextOffset;
  Touch(c, c.page);
  return d;
}

// A buffer's pages: its slot's page list, or while measuring (no list) the
// geometry of the user address, a buffer as long as any line can reach.
struct BufferPages {
  PULONG list;     // pairs {physical, length}; null while measuring
  ULONG entries;   // leading pairs of nonzero length
  ULONG firstLength;
  ULONG length;
};

inline BufferPages PagesOfSlot(const VYRA_BUFFER_SLOT &slot) {
  BufferPages p{slot.pageList, 0, 0, slot.length};
  for (ULONG i = 0; i < slot.pageCount && slot.pageList[2 * i + 1] != 0; ++i) p.entries += 1;
  p.firstLength = p.entries ? slot.pageList[1] : 0;
  return p;
}

inline BufferPages PagesOfGeometry(ULONG address) {
  return BufferPages{nullptr, 0xFFFFFFFFu, kPage - (address & (kPage - 1)), 0xFFFFFFFFu};
}

// The piece of the buffer from byte `at`, at most `left` bytes, that lies in
// one of its pages: its physical address (0 while measuring) and length.
// The page is found by arithmetic (the first page holds firstLength bytes,
// every other a whole page), so a chain costs one step per piece however
// long the buffer. False where the buffer's pages end.
inline bool PieceAt(const BufferPages &b, ULONGLONG at, ULONG left, ULONG *address, ULONG *piece) {
  if (at >= b.length) return false;
  ULONG index, within;
  if (at < b.firstLength) {
    index = 0;
    within = static_cast<ULONG>(at);
  } else {
    const ULONGLONG past = at - b.firstLength;
    if (past / kPage + 1 >= b.entries) return false;
    index = static_cast<ULONG>(past / kPage) + 1;
    within = static_cast<ULONG>(past % kPage);
  }
  const ULONG pageLength = b.list ? b.list[2 * index + 1] : (index == 0 ? b.firstLength : kPage);
  if (within >= pageLength) return false;
  *piece = left < pageLength - within ? left : pageLength - within;
  *address = b.list ? b.list[2 * index] + within : 0;
  return true;
}

}  // namespace chainbuild
