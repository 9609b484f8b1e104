// The flattened forms of a path: 'PTH0' (written and read) and the older
// untagged form (read only). Flattened paths come from files and the
// network, so every count and length is checked against the bytes given
// before anything is stored.
#include <cstring>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "pathimpl.h"

using namespace kx::path;

namespace {

constexpr uint8 kTag[4] = {'P', 'T', 'H', '0'};
constexpr int32 kNullFlatSize = 12;  // tag, zero length, four zero bytes
constexpr int32 kMostAvailable = 0x7FFFFFFE;

// Stores a path read from flattened data into *pp (reused or made); false
// when memory fails.
bool Keep(Path *pp, int32 type, const std::vector<Comp> &comps) { return Store(pp, type, comps) == mgNoErr; }

// The 'PTH0' form; available is at least 4 and the tag matched.
int32 ReadTagged(const uint8 *bytes, Path *pp, int32 available) {
  const int32 fail = available + 1;
  if (available < 8) return fail;
  int32 length = kx::LoadBE<int32>(bytes + 4);
  if (length < 0 || static_cast<int64>(length) + 8 > available) return fail;
  if (length < 4) {
    // A null path: only into a null destination, and only with its four
    // zero bytes present.
    if (*pp) return fail;
    int32 used = length == 0 ? kNullFlatSize : length + 8;
    return used > available ? fail : used;
  }
  const uint8 *body = bytes + 8;
  int32 type = kx::LoadBE<int16>(body);
  int32 count = kx::LoadBE<int16>(body + 2);
  if (type < kAbsPath || type > kNetPath || count < 0) return fail;
  std::vector<Comp> comps;
  int32 off = 4;
  for (int32 i = 0; i < count; ++i) {
    if (off >= length || off + 1 + body[off] > length) return fail;
    comps.emplace_back(reinterpret_cast<const char *>(body + off), 1 + body[off]);
    off += 1 + body[off];
  }
  // The components must fill the body exactly.
  if (off != length) return fail;
  return Keep(pp, type, comps) ? length + 8 : fail;
}

// The older form: int32 length T of what follows, int32 count c, then c
// PStr components each padded to an even size. A leading parent step marks
// a relative path.
int32 ReadOlder(const uint8 *bytes, Path *pp, int32 available) {
  const int32 fail = available + 1;
  DBPrintf("unflattening oldstyle flattened path");
  int32 total = kx::LoadBE<int32>(bytes);
  if (total < 0) return fail;
  if (total < 4) {
    if (*pp || available < 8) return fail;
    return 8;
  }
  int64 usable = std::min<int64>(available, static_cast<int64>(total) + 4);
  if (usable < 8) return fail;
  int32 count = kx::LoadBE<int32>(bytes + 4);
  if (count < 0 || count > static_cast<int32>(kMaxComponents) + 1) return fail;
  std::vector<Comp> comps;
  int64 off = 8;
  for (int32 i = 0; i < count; ++i) {
    if (off >= usable) return fail;
    int32 padded = (bytes[off] + 2) & ~1;
    if (off + padded > usable) return fail;
    comps.emplace_back(reinterpret_cast<const char *>(bytes + off), 1 + bytes[off]);
    off += padded;
  }
  // The padded components must fill the stated length exactly.
  if (off != static_cast<int64>(total) + 4) return fail;
  int32 type = kAbsPath;
  if (!comps.empty() && IsParent(comps[0])) {
    type = kRelPath;
    comps.erase(comps.begin());
  }
  if (comps.size() > kMaxComponents) return fail;
  return Keep(pp, type, comps) ? static_cast<int32>(off) : fail;
}

}  // namespace

extern "C" int32 FFlattenPath(Path p, UPtr buffer) {
  if (p && !IsPathOrNotHead(p)) {
    DBAssert(__FILE__, __LINE__, "flattening something that is not a path");
    p = nullptr;
  }
  int32 length = p ? FPathSize(p) : 0;
  if (p && length < 4) p = nullptr, length = 0;  // a damaged path flattens as none
  if (!buffer) return p ? length + 8 : kNullFlatSize;
  MoveBlock(kTag, buffer, 4);
  kx::StoreBE<int32>(buffer + 4, length);
  if (!p) {
    ClearMem(buffer + 8, 4);
    return kNullFlatSize;
  }
  MoveBlock(*p, buffer + 8, length);
  kx::StoreBE<int16>(buffer + 8, (*p)->type);
  kx::StoreBE<int16>(buffer + 10, (*p)->count);
  return length + 8;
}

extern "C" int32 FUnFlattenPath(const uint8 *bytes, Path *pp) { return FUnFlattenPathMax(bytes, pp, kMostAvailable); }

extern "C" int32 FUnFlattenPathMax(const uint8 *bytes, Path *pp, int32 available) {
  if (available < 0) available = 0;
  if (available > kMostAvailable) available = kMostAvailable;
  if (!bytes || !pp || available < 4) return available + 1;
  if (std::memcmp(bytes, kTag, 4) == 0) return ReadTagged(bytes, pp, available);
  return ReadOlder(bytes, pp, available);
}
