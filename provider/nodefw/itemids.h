// The provider's item ids: every item the framework or a provider makes
// begins, after its count, with the provider's class identifier; items are
// compared byte for byte and hashed by their last four bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "afxcoll.h"
#include "itemid.h"
#include "ole.h"

namespace kxnodefw {

using kxplat::LPCITEMIDLIST;
using kxplat::LPITEMIDLIST;

// {5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}, stored in its in-memory byte order.
extern const kxplat::GUID kProviderClassId;

// Whether the first items of two lists are equal: equal counts and equal
// bytes over the count. A null list equals only a null list; a malformed
// first item equals nothing.
bool ItemIdsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b);
// The first item's last four bytes as a little-endian word shifted right by
// 4; 0 for an item of 5 bytes or less, null or malformed.
std::uint32_t ItemIdHash(LPCITEMIDLIST list);
// A one-item list: the class identifier then the data (task-allocated).
LPITEMIDLIST MakeProviderItem(const void *data, std::size_t size);

// A key of the children map: a copy of a list's first item (the map owns
// its keys, so a child that changes its id never leaves a stale key).
class ItemIdKey {
 public:
  ItemIdKey() = default;
  explicit ItemIdKey(LPCITEMIDLIST list);
  bool Valid() const { return !bytes_.empty(); }
  LPCITEMIDLIST List() const { return reinterpret_cast<LPCITEMIDLIST>(bytes_.data()); }
  friend bool operator==(const ItemIdKey &a, const ItemIdKey &b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;  // the item and a terminator; empty for none
};
inline kxmfc::UINT HashKey(const ItemIdKey &key) { return key.Valid() ? ItemIdHash(key.List()) : 0; }

}  // namespace kxnodefw
