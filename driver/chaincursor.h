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

// The data descriptors of one image line: from buffer byte `at`, `left`
// bytes, one descriptor of `size` bytes (12, or 16 with `tag`) per piece of
// the line within a page of the buffer, each linked to the next. Writing,
// they go straight into the cursor's page (a chain holds one descriptor per
// piece of every line, so this is the builders' inner loop); a page is
// turned when a descriptor of `nextBytes` would no longer fit behind this
// one, by the rule of Advance, so the measured size holds. A line that runs
// past the buffer is cut short.
inline void EmitLinePieces(ChainCursor &c, const BufferPages &b, ULONGLONG at, ULONG left, ULONG size, ULONG nextBytes,
                           const ULONG *tag) {
  const bool writing = Writing(c);
  ULONG page = c.page, offset = c.offset;
  if (writing && page >= c.pages) {
    c.overflow = true;
    return;
  }
  PUCHAR pageBase = writing ? c.base + static_cast<SIZE_T>(page) * kPage : nullptr;
  ULONG phys = writing ? c.physical[page] : 0;
  while (left > 0) {
    ULONG address, piece;
    if (!PieceAt(b, at, left, &address, &piece)) break;
    const bool turn = offset + size + nextBytes > kPage;
    if (writing) {
      if (turn && page + 1 >= c.pages) {
        c.overflow = true;
        break;
      }
      const ULONG link = turn ? c.physical[page + 1] : phys + offset + size;
      PULONG w = reinterpret_cast<PULONG>(pageBase + offset);
      w[0] = piece;
      w[1] = address;
      if (tag) {
        w[2] = *tag;
        w[3] = link;
      } else {
        w[2] = link;
      }
    }
    if (turn) {
      page += 1;
      offset = 0;
      if (writing) {
        pageBase += kPage;
        phys = c.physical[page];
      }
    } else {
      offset += size;
    }
    left -= piece;
    at += piece;
  }
  c.page = page;
  c.offset = offset;
  Touch(c, page);
}

}  // namespace chainbuild
