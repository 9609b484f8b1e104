/*
 * Builds, compares and hashes shell item ids, looking only at the first item of a list. Reading
 * goes through one check of the item's count, so comparison, hash and key treat a malformed item
 * alike. The key class holds its own copy of the item, which lets the hash and equality work after
 * the original list is gone.
 */
#include "itemids.h"

#include <cstring>

#include "com.h"

namespace kxnodefw {

const kxplat::GUID kProviderClassId = {0x5C2E91A7, 0x3B08, 0x4D6F, {0xA1, 0xC4, 0x7E, 0x2B, 0x90, 0xD4, 0xF6, 0x13}};

namespace {

// The first item's count when the whole item may be read, else -1.
int FirstCount(LPCITEMIDLIST list) {
  // An extent of 0 skips the bounds checks. A count of 1 is malformed because the count includes
  // its own two bytes.
  const std::size_t extent = kxplat::TaskMemExtent(list);
  if (extent && extent < 2) return -1;
  const std::uint16_t cb = kxplat::ItemCount(list);
  if (cb == 1 || (extent && cb > extent)) return -1;
  return cb;
}

}  // namespace

bool ItemIdsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  if (!a || !b) return a == b;
  const int ca = FirstCount(a), cb = FirstCount(b);
  if (ca < 0 || cb < 0 || ca != cb) return false;
  return std::memcmp(a, b, static_cast<std::size_t>(ca)) == 0;
}

std::uint32_t ItemIdHash(LPCITEMIDLIST list) {
  if (!list) return 0;
  const int n = FirstCount(list);
  if (n <= 5) return 0;
  // With n = 6 the word starts at offset 2, right after the count. Last bytes 10 20 30 40 (hex)
  // give 0x40302010, and the result is 0x04030201.
  const auto *p = reinterpret_cast<const std::uint8_t *>(list) + n - 4;
  const std::uint32_t word = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
  return word >> 4;
}

LPITEMIDLIST MakeProviderItem(const void *data, std::size_t size) {
  // The 18 bytes are the count and the class identifier; together with the data they must fit the
  // 16-bit count, so 65517 bytes of data is the most.
  if (size > 0xFFFF - 18 || (size && !data)) return nullptr;
  std::vector<std::uint8_t> bytes(16 + size);
  std::memcpy(bytes.data(), &kProviderClassId, 16);
  if (size) std::memcpy(bytes.data() + 16, data, size);
  return kxplat::ILMakeItem(bytes.data(), bytes.size());
}

ItemIdKey::ItemIdKey(LPCITEMIDLIST list) {
  if (!list) return;
  const int n = FirstCount(list);
  if (n <= 0) return;
  const auto *p = reinterpret_cast<const std::uint8_t *>(list);
  bytes_.assign(p, p + n);
  bytes_.push_back(0);
  bytes_.push_back(0);
}

}  // namespace kxnodefw
