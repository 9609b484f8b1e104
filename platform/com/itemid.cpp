/*
 * Measures, copies, joins and builds item-id lists. The list functions rely on Walk to find where
 * the items end, and Walk takes its limit from the task allocator's record of live blocks. Copies
 * are sized from that measurement and get a fresh two-byte terminator, and the caller frees them
 * with CoTaskMemFree.
 */
#include "itemid.h"

#include <cstring>
#include <limits>

#include "com.h"

namespace kxplat {
namespace {

// The bytes the list may be read in: its task block's rest, else unbounded.
std::size_t Extent(LPCITEMIDLIST list) {
  const std::size_t e = TaskMemExtent(list);
  return e ? e : std::numeric_limits<std::size_t>::max();
}

// The size of the first `items` items (all when -1) without the terminator
// into *bytes and their number into *count; false when malformed.
bool Walk(LPCITEMIDLIST list, int items, std::size_t *bytes, int *count) {
  const std::size_t extent = Extent(list);
  const auto *p = reinterpret_cast<const std::uint8_t *>(list);
  std::size_t at = 0;
  int n = 0;
  for (;;) {
    if (extent - at < 2) return false;
    const std::uint16_t cb = ItemCount(p + at);
    // The end is tested before the check for short counts, since 0 is the terminator and not a
    // fault. After the wanted number of items the next count has still been read, so a first item
    // with nothing behind it is malformed too.
    if (cb == 0 || n == items) break;
    // A count of 1 would not cover its own two bytes. The second test keeps at within extent, so
    // the subtraction above cannot wrap.
    if (cb < 2 || extent - at < cb) return false;
    at += cb;
    ++n;
  }
  *bytes = at;
  *count = n;
  return true;
}

}  // namespace

std::uint16_t ItemCount(const void *at) {
  const auto *p = static_cast<const std::uint8_t *>(at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::size_t ILGetSize(LPCITEMIDLIST list) {
  std::size_t bytes = 0;
  int count = 0;
  return list && Walk(list, -1, &bytes, &count) ? bytes + 2 : 0;
}

int ILItemCount(LPCITEMIDLIST list) {
  std::size_t bytes = 0;
  int count = 0;
  if (!list) return 0;
  return Walk(list, -1, &bytes, &count) ? count : -1;
}

LPCITEMIDLIST ILNext(LPCITEMIDLIST list) {
  std::size_t bytes = 0;
  int count = 0;
  // For a list of one item the result points at its terminator, an empty list; null comes when the
  // list itself is empty.
  if (!list || !Walk(list, 1, &bytes, &count) || count == 0) return nullptr;
  return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const std::uint8_t *>(list) + bytes);
}

LPITEMIDLIST ILClone(LPCITEMIDLIST list) { return ILCombine(list, nullptr); }

LPITEMIDLIST ILCloneFirst(LPCITEMIDLIST list) {
  std::size_t bytes = 0;
  int count = 0;
  if (!list || !Walk(list, 1, &bytes, &count)) return nullptr;
  auto *copy = static_cast<std::uint8_t *>(CoTaskMemAlloc(bytes + 2));
  if (!copy) return nullptr;
  std::memcpy(copy, list, bytes);
  copy[bytes] = copy[bytes + 1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(copy);
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  if (!first && !second) return nullptr;
  std::size_t a = 0, b = 0;
  int count = 0;
  if (first && !Walk(first, -1, &a, &count)) return nullptr;
  if (second && !Walk(second, -1, &b, &count)) return nullptr;
  auto *copy = static_cast<std::uint8_t *>(CoTaskMemAlloc(a + b + 2));
  if (!copy) return nullptr;
  if (a) std::memcpy(copy, first, a);
  if (b) std::memcpy(copy + a, second, b);
  copy[a + b] = copy[a + b + 1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(copy);
}

LPITEMIDLIST ILMakeItem(const void *data, std::size_t size) {
  if (size > 0xFFFF - 2 || (size && !data)) return nullptr;
  // Two bytes of count, the data and two of terminator: 3 data bytes make a count of 5 in a 7-byte
  // block.
  auto *item = static_cast<std::uint8_t *>(CoTaskMemAlloc(size + 4));
  if (!item) return nullptr;
  item[0] = static_cast<std::uint8_t>(size + 2);
  item[1] = static_cast<std::uint8_t>((size + 2) >> 8);
  if (size) std::memcpy(item + 2, data, size);
  item[size + 2] = item[size + 3] = 0;
  return reinterpret_cast<LPITEMIDLIST>(item);
}

}  // namespace kxplat
