// Item-id lists in the shell's format: items of a 16-bit little-endian byte
// count (counting itself) and count - 2 bytes of data, ended by a count of
// 0. Lists are allocated with the task allocator.
//
// A list read here may come from another module: when it lies in a block of
// the task allocator every read stays inside that block, and a count that
// runs past it, a count of 1, or a missing end makes the list malformed
// (size 0, copies null). A list outside the task allocator (a constant of
// the caller's) is trusted to be well formed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxplat {

struct SHITEMID {
  std::uint16_t cb;
  std::uint8_t abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST *;
using LPCITEMIDLIST = const ITEMIDLIST *;

// The count of the item at `at` (read byte by byte: items need not be
// aligned).
std::uint16_t ItemCount(const void *at);
// The whole list's size in bytes with its terminator; 0 for null or a
// malformed list.
std::size_t ILGetSize(LPCITEMIDLIST list);
// The number of items; -1 for a malformed list, 0 for null.
int ILItemCount(LPCITEMIDLIST list);
// The item after the first, or null when the first is the end (or the list
// is null or malformed there).
LPCITEMIDLIST ILNext(LPCITEMIDLIST list);
// A task-allocated copy of the whole list, or of its first item with a
// terminator; null for null, a malformed list or no memory.
LPITEMIDLIST ILClone(LPCITEMIDLIST list);
LPITEMIDLIST ILCloneFirst(LPCITEMIDLIST list);
// A task-allocated list of `first` without its terminator followed by the
// whole of `second`; either may be null (a copy of the other). Null when
// both are null, one is malformed or no memory.
LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second);
// A task-allocated list of one item with these data bytes; null when the
// item would not fit a count or no memory.
LPITEMIDLIST ILMakeItem(const void *data, std::size_t size);

}  // namespace kxplat
