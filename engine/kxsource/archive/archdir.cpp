// The library directory 'ADir' 0: a 24-byte header (0, "adir", version 2,
// 0, 0, entry count) and the entries, each 32 bytes of numbers and the
// member name padded with zero bytes to a multiple of 4.
#include <cstring>

#include "kxarchive.h"
#include "mgbyteorder.h"
#include "mgerrors.h"

namespace {
constexpr int32 kADirMarker = kx::FourCC("adir");
}

MgErr ArchiveParseDirectory(const uInt8 *bytes, int32 size, std::vector<ArchiveDirEntry> *out) {
  out->clear();
  if (!bytes || size < kArchiveDirHeaderSize || kx::LoadBE<int32>(bytes + 4) != kADirMarker) return rFNotFound;
  const int32 count = kx::LoadBE<int32>(bytes + 20);
  // Each entry takes at least 36 bytes: a count beyond that is damage.
  if (count < 0 || count > (size - kArchiveDirHeaderSize) / 36) return rFNotFound;
  out->reserve(static_cast<size_t>(count));
  int32 at = kArchiveDirHeaderSize;
  for (int32 i = 0; i < count; ++i) {
    if (size - at < 36) return rFNotFound;
    const uInt8 *p = bytes + at;
    const int32 n = p[32];
    const int32 step = ArchiveDirEntrySize(n);
    if (step > size - at) return rFNotFound;
    ArchiveDirEntry e;
    e.id = kx::LoadBE<int32>(p);
    e.type = kx::LoadBE<int32>(p + 4);
    e.version = kx::LoadBE<uInt32>(p + 8);
    e.flags = kx::LoadBE<int32>(p + 12);
    e.word16 = kx::LoadBE<int32>(p + 16);
    e.word20 = kx::LoadBE<int32>(p + 20);
    e.mdate = kx::LoadBE<uInt32>(p + 24);
    e.cdate = kx::LoadBE<uInt32>(p + 28);
    std::memcpy(e.name, p + 32, static_cast<size_t>(1 + n));
    out->push_back(e);
    at += step;
  }
  return mgNoErr;
}

void ArchiveWriteDirectory(const std::vector<ArchiveDirEntry> &entries, std::vector<uInt8> *out) {
  int32 size = kArchiveDirHeaderSize;
  for (const ArchiveDirEntry &e : entries) size += ArchiveDirEntrySize(e.name[0]);
  out->assign(static_cast<size_t>(size), 0);
  uInt8 *p = out->data();
  kx::StoreBE<int32>(p + 4, kADirMarker);
  kx::StoreBE<int32>(p + 8, kArchiveDirVersion);
  kx::StoreBE<int32>(p + 20, static_cast<int32>(entries.size()));
  int32 at = kArchiveDirHeaderSize;
  for (const ArchiveDirEntry &e : entries) {
    uInt8 *q = p + at;
    kx::StoreBE<int32>(q, e.id);
    kx::StoreBE<int32>(q + 4, e.type);
    kx::StoreBE<uInt32>(q + 8, e.version);
    kx::StoreBE<int32>(q + 12, e.flags);
    kx::StoreBE<int32>(q + 16, e.word16);
    kx::StoreBE<int32>(q + 20, e.word20);
    kx::StoreBE<uInt32>(q + 24, e.mdate);
    kx::StoreBE<uInt32>(q + 28, e.cdate);
    std::memcpy(q + 32, e.name, static_cast<size_t>(1 + e.name[0]));
    at += ArchiveDirEntrySize(e.name[0]);
  }
}
