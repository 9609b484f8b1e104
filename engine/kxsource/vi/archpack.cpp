// Packing of library members: a length, a bit map with one bit per byte
// and the non-zero bytes. Heap images and compiled code are mostly zero
// bytes, so the bit map alone stands for most of a member.
//
// The inner loops take eight bytes (one bit-map byte) at a time: a group
// of zeros or of literals only is a single store or copy.
#include <cstring>

#include "kxarchive.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

// The shared chunk buffer, kept from first use to shut-down.
UPtr gChunk = nullptr;

UPtr ChunkBuffer() {
  if (!gChunk) gChunk = AZNewPtr(kArchiveChunk);
  return gChunk;
}

inline int32 MapBytes(int32 length) { return static_cast<int32>((static_cast<int64>(length) + 7) / 8); }

// One bit per byte of the group: bit k set when byte k is not zero.
inline uInt8 NonZeroBits(uint64 x) {
  uint64 t = x | (x >> 4);
  t |= t >> 2;
  t |= t >> 1;
  t &= 0x0101010101010101ULL;
  // Gathers bit 0 of byte k into bit k of the top byte.
  return static_cast<uInt8>((t * 0x0102040810204080ULL) >> 56);
}

// Packs n bytes: the bit map into `map`, the literals from `lit`, which
// must have room for n + 8 bytes. The number of literals.
int32 PackSpan(const uInt8 *src, int32 n, uInt8 *map, uInt8 *lit) {
  int32 count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64 x;
    std::memcpy(&x, src + i, 8);
    if (x == 0) {
      *map++ = 0;
      continue;
    }
    const uInt8 m = NonZeroBits(x);
    *map++ = m;
    if (m == 0xFF) {
      std::memcpy(lit + count, src + i, 8);
      count += 8;
      continue;
    }
    // Every byte is written; only the non-zero ones advance.
    for (int k = 0; k < 8; ++k) {
      lit[count] = src[i + k];
      count += (m >> k) & 1;
    }
  }
  if (i < n) {
    uInt8 m = 0;
    for (int k = 0; i + k < n; ++k)
      if (src[i + k]) {
        m |= static_cast<uInt8>(1u << k);
        lit[count++] = src[i + k];
      }
    *map = m;
  }
  return count;
}

// Unpacks n bytes from the bit map and the literals at *lit (whose end is
// litEnd; the checks before have proved there are enough).
void UnpackSpan(const uInt8 *map, const uInt8 **lit, const uInt8 *litEnd, uInt8 *dst, int32 n) {
  const uInt8 *l = *lit;
  int32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const uInt8 m = *map++;
    if (m == 0) {
      std::memset(dst + i, 0, 8);
    } else if (m == 0xFF) {
      std::memcpy(dst + i, l, 8);
      l += 8;
    } else if (litEnd - l >= 8) {
      // Reads may run ahead of the literals used: only within the data.
      for (int k = 0; k < 8; ++k) {
        const int bit = (m >> k) & 1;
        dst[i + k] = bit ? *l : 0;
        l += bit;
      }
    } else {
      for (int k = 0; k < 8; ++k) dst[i + k] = ((m >> k) & 1) ? *l++ : 0;
    }
  }
  if (i < n) {
    const uInt8 m = *map;
    for (int k = 0; i + k < n; ++k) dst[i + k] = ((m >> k) & 1) ? *l++ : 0;
  }
  *lit = l;
}

}  // namespace

MgErr ArchivePackBytes(const uInt8 *data, int32 n, UHandle *out) {
  *out = nullptr;
  if (n < 0 || (n > 0 && !data)) return mgArgErr;
  const int32 map = MapBytes(n);
  UHandle h = AZNewHandle(4 + map + n + 8);
  if (!h) return mFullErr;
  kx::StoreBE<int32>(*h, n);
  const int32 lits = PackSpan(data, n, *h + 4, *h + 4 + map);
  AZSetHandleSize(h, 4 + map + lits);
  *out = h;
  return mgNoErr;
}

MgErr ArchivePackFile(Path file, UHandle *out) {
  *out = nullptr;
  UPtr chunk = ChunkBuffer();
  if (!chunk) return mFullErr;
  FileDesc fd = nullptr;
  if (MgErr err = FMOpen(&fd, file, openReadOnly, denyWriteOnly)) return err;
  int32 length = 0;
  MgErr err = FGetEOF(fd, &length);
  const int32 map = MapBytes(length);
  // Room for the length, the whole bit map and one chunk of literals; it
  // grows by a chunk after each full chunk.
  UHandle h = err ? nullptr : AZNewHandle(4 + map + kArchiveChunk + 8);
  if (!err && !h) err = mFullErr;
  int32 done = 0, lits = 0;
  while (!err && done < length) {
    const int32 want = length - done < kArchiveChunk ? length - done : kArchiveChunk;
    int32 got = 0;
    err = FMRead(fd, want, &got, chunk);
    if (err == fEOF) err = got == want ? mgNoErr : fIOErr;  // the file shrank meanwhile
    if (err) break;
    if (AZGetHandleSize(h) < 4 + map + lits + want + 8 && AZSetHandleSize(h, 4 + map + lits + kArchiveChunk + 8)) {
      err = mFullErr;
      break;
    }
    lits += PackSpan(chunk, want, *h + 4 + done / 8, *h + 4 + map + lits);
    done += want;
  }
  FMClose(fd);
  if (err) {
    if (h) AZDisposeHandle(h);
    return err;
  }
  kx::StoreBE<int32>(*h, length);
  AZSetHandleSize(h, 4 + map + lits);
  *out = h;
  return mgNoErr;
}

MgErr ArchiveCheckPacked(const uInt8 *packed, int32 size, int32 *length) {
  *length = 0;
  if (!packed || size < 4) return rFNotFound;
  const int32 n = kx::LoadBE<int32>(packed);
  if (n <= 0) return rFNotFound;
  const int32 map = MapBytes(n);
  if (map > size - 4) return rFNotFound;
  const uInt8 *m = packed + 4;
  int64 bits = 0;
  int32 j = 0;
  for (; j + 4 <= map; j += 4) {
    uInt32 w;
    std::memcpy(&w, m + j, 4);
    bits += __builtin_popcount(w);
  }
  for (; j < map; ++j) bits += __builtin_popcount(m[j]);
  // Bits past the unpacked length are never set by packing.
  if (n % 8 && (m[map - 1] >> (n % 8))) return rFNotFound;
  if (bits != static_cast<int64>(size) - 4 - map) return rFNotFound;
  *length = n;
  return mgNoErr;
}

MgErr ArchiveUnpackBytes(const uInt8 *packed, int32 size, UHandle *out) {
  *out = nullptr;
  int32 n = 0;
  if (MgErr err = ArchiveCheckPacked(packed, size, &n)) return err;
  UHandle h = AZNewHandle(n);
  if (!h) return mFullErr;
  const int32 map = MapBytes(n);
  const uInt8 *lit = packed + 4 + map;
  UnpackSpan(packed + 4, &lit, packed + size, *h, n);
  *out = h;
  return mgNoErr;
}

MgErr ArchiveUnpackToFile(const uInt8 *packed, int32 size, Path dest) {
  int32 n = 0;
  if (MgErr err = ArchiveCheckPacked(packed, size, &n)) return err;
  UPtr chunk = ChunkBuffer();
  if (!chunk) return mFullErr;
  FileDesc fd = nullptr;
  if (MgErr err = FCreateAlways(&fd, dest, 0666, openWriteOnly, denyWriteOnly, nullptr)) return err;
  const int32 map = MapBytes(n);
  const uInt8 *lit = packed + 4 + map;
  MgErr err = mgNoErr;
  for (int32 done = 0; done < n && !err;) {
    const int32 step = n - done < kArchiveChunk ? n - done : kArchiveChunk;
    UnpackSpan(packed + 4 + done / 8, &lit, packed + size, chunk, step);
    err = FMWrite(fd, step, nullptr, chunk);
    done += step;
  }
  if (err) FSetEOF(fd, 0);
  const MgErr closed = FMClose(fd);
  return err ? err : closed;
}

int32 ArchiveMemoryUnpackLimit() {
  static const int32 limit = [] {
    int32 v = 250000;
    CfgGetDefault(kCfgInteger, reinterpret_cast<ConstPStr>("\x1c" "maxVISizeForMemoryUncompress"), &v);
    return v;
  }();
  return limit;
}

// Frees the shared chunk buffer (shut-down).
void ArchiveFreeChunkBuffer() {
  if (gChunk) AZDisposePtr(gChunk);
  gChunk = nullptr;
}
