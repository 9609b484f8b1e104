// The library directory 'ADir' 0: a 24-byte header (0, "adir", version 2,
// 0, 0, entry count) and the entries, each 32 bytes of numbers and the
// member name padded with zero bytes to a multiple of 4.
#include <cstddef>
#include <cstring>

#include "kxarchive.h"
#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgerrors.h"

namespace {
// Converts the library directory between its stored big-endian bytes and a vector of
// ArchiveDirEntry. The two Stored structs are not filled in; they supply offsets and sizes that
// both directions share, so reading and writing agree on every position. ArchiveParseDirectory
// walks the entries by the length byte of each name and refuses data that does not fit, while
// ArchiveWriteDirectory measures first and then fills one buffer. No state is kept between calls.
constexpr int32 kADirMarker = kx::FourCC("adir");

// The stored header and the fixed part of an entry, big-endian; the
// entry's name follows as a length-byte string.
struct StoredDirHeader {
  int32 zero;
  int32 marker;  // "adir"
  int32 version;
  int32 reserved[2];
  int32 count;
};
// Both functions take their positions from this struct, so moving the marker, version or count
// would misread existing libraries; the build stops instead.
static_assert(sizeof(StoredDirHeader) == kArchiveDirHeaderSize && offsetof(StoredDirHeader, marker) == 4 &&
                  offsetof(StoredDirHeader, version) == 8 && offsetof(StoredDirHeader, count) == 20,
              "directory header offsets are a file format");
struct StoredDirEntry {
  int32 id;
  int32 type;
  uInt32 version;
  int32 flags;
  int32 word16, word20;
  uInt32 mdate, cdate;
  uInt8 name[4];  // the shortest name and its padding
};
// The 36 bytes are 32 of numbers and one name word, which holds the length byte and up to 3
// characters.
static_assert(sizeof(StoredDirEntry) == 36 && offsetof(StoredDirEntry, version) == 8 &&
                  offsetof(StoredDirEntry, flags) == 12 && offsetof(StoredDirEntry, word16) == 16 &&
                  offsetof(StoredDirEntry, word20) == 20 && offsetof(StoredDirEntry, mdate) == 24 &&
                  offsetof(StoredDirEntry, cdate) == 28 && offsetof(StoredDirEntry, name) == 32,
              "directory entry offsets are a file format");
}  // namespace

MgErr ArchiveParseDirectory(const uInt8 *bytes, int32 size, std::vector<ArchiveDirEntry> *out) {
  // A parse that fails midway leaves the entries read so far in the vector, so callers must check
  // the result before using it.
  out->clear();
  if (!bytes || size < kArchiveDirHeaderSize ||
      kx::LoadBE<int32>(bytes + offsetof(StoredDirHeader, marker)) != kADirMarker)
    return rFNotFound;
  const int32 count = kx::LoadBE<int32>(bytes + offsetof(StoredDirHeader, count));
  // Each entry takes at least the fixed part and one name word: a count
  // beyond that is damage.
  constexpr int32 kShortest = sizeof(StoredDirEntry);
  // Dividing the room avoids the overflow that multiplying the count could cause. With a size of
  // 100 there is room for (100 - 24) / 36 = 2 entries, so a count of 3 is refused before memory is
  // reserved.
  if (count < 0 || count > (size - kArchiveDirHeaderSize) / kShortest) return rFNotFound;
  out->reserve(static_cast<size_t>(count));
  int32 at = kArchiveDirHeaderSize;
  for (int32 i = 0; i < count; ++i) {
    // Earlier entries with long names may have used up the room that the count test assumed, so
    // the fixed part is checked again before its length byte is read.
    if (size - at < kShortest) return rFNotFound;
    const uInt8 *p = bytes + at;
    const int32 n = p[offsetof(StoredDirEntry, name)];
    const int32 step = ArchiveDirEntrySize(n);
    // The length byte may claim more than is left. A name of 5 characters needs 6 bytes, padded to
    // 8, so its entry takes 32 + 8 = 40.
    if (step > size - at) return rFNotFound;
    ArchiveDirEntry e;
    e.id = kx::LoadBE<int32>(p + offsetof(StoredDirEntry, id));
    e.type = kx::LoadBE<int32>(p + offsetof(StoredDirEntry, type));
    e.version = kx::LoadBE<uInt32>(p + offsetof(StoredDirEntry, version));
    e.flags = kx::LoadBE<int32>(p + offsetof(StoredDirEntry, flags));
    e.word16 = kx::LoadBE<int32>(p + offsetof(StoredDirEntry, word16));
    e.word20 = kx::LoadBE<int32>(p + offsetof(StoredDirEntry, word20));
    e.mdate = kx::LoadBE<uInt32>(p + offsetof(StoredDirEntry, mdate));
    e.cdate = kx::LoadBE<uInt32>(p + offsetof(StoredDirEntry, cdate));
    std::memcpy(e.name, p + offsetof(StoredDirEntry, name), static_cast<size_t>(1 + n));
    out->push_back(e);
    at += step;
  }
  return mgNoErr;
}

void ArchiveWriteDirectory(const std::vector<ArchiveDirEntry> &entries, std::vector<uInt8> *out) {
  int32 size = kArchiveDirHeaderSize;
  for (const ArchiveDirEntry &e : entries) size += ArchiveDirEntrySize(e.name[0]);
  // The zero fill supplies the name padding and the header words that are not stored below.
  out->assign(static_cast<size_t>(size), 0);
  uInt8 *p = out->data();
  kx::StoreBE<int32>(p + offsetof(StoredDirHeader, marker), kADirMarker);
  kx::StoreBE<int32>(p + offsetof(StoredDirHeader, version), kArchiveDirVersion);
  kx::StoreBE<int32>(p + offsetof(StoredDirHeader, count), static_cast<int32>(entries.size()));
  int32 at = kArchiveDirHeaderSize;
  for (const ArchiveDirEntry &e : entries) {
    uInt8 *q = p + at;
    kx::StoreBE<int32>(q + offsetof(StoredDirEntry, id), e.id);
    kx::StoreBE<int32>(q + offsetof(StoredDirEntry, type), e.type);
    kx::StoreBE<uInt32>(q + offsetof(StoredDirEntry, version), e.version);
    kx::StoreBE<int32>(q + offsetof(StoredDirEntry, flags), e.flags);
    kx::StoreBE<int32>(q + offsetof(StoredDirEntry, word16), e.word16);
    kx::StoreBE<int32>(q + offsetof(StoredDirEntry, word20), e.word20);
    kx::StoreBE<uInt32>(q + offsetof(StoredDirEntry, mdate), e.mdate);
    kx::StoreBE<uInt32>(q + offsetof(StoredDirEntry, cdate), e.cdate);
    std::memcpy(q + offsetof(StoredDirEntry, name), e.name, static_cast<size_t>(1 + e.name[0]));
    at += ArchiveDirEntrySize(e.name[0]);
  }
}
