// Packing of library members: a length, a bit map with one bit per byte
// and the non-zero bytes. Heap images and compiled code are mostly zero
// bytes, so the bit map alone stands for most of a member.
//
// The inner loops take eight bytes (one bit-map byte) at a time: a group
// of zeros or of literals only is a single store or copy.
#include <tmmintrin.h>

#include <cstring>

#include "bigendian.h"
#include "file_standin.h"
#include "kxarchive.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

// The packer's state: the shared chunk buffer, kept from first use to
// shut-down, and whether the byte-shuffle instructions may be used.
struct PackerState {
  UPtr chunk = nullptr;
  bool useShuffle = true;
};
constinit PackerState g;

UPtr ChunkBuffer() {
  if (!g.chunk) g.chunk = AZNewPtr(kArchiveChunk);
  return g.chunk;
}

inline int32 MapBytes(int32 length) { return static_cast<int32>((static_cast<int64>(length) + 7) / 8); }

// One bit per byte of a 32-bit word: bit k set when byte k is not zero.
inline uInt32 NonZeroBits4(uInt32 w) {
  uInt32 t = w | (w >> 4);
  t |= t >> 2;
  t |= t >> 1;
  t &= 0x01010101u;
  // Gathers bit 0 of byte k into bit 24 + k (the four products never meet).
  return (t * 0x01020408u) >> 24;
}

inline uInt32 Load32(const uInt8 *p) {
  uInt32 w;
  std::memcpy(&w, p, 4);
  return w;
}

// Per bit-map byte m: the positions of its set bits first (packing takes
// the literals from them), and per position the literal it takes with a
// mask that keeps or clears it (unpacking). Eight stores a group, without
// branches on the data.
struct GroupTables {
  uInt8 compress[256][8];
  uInt8 literal[256][8];
  uInt8 keep[256][8];
  uInt8 count[256];
  constexpr GroupTables() : compress(), literal(), keep(), count() {
    for (int m = 0; m < 256; ++m) {
      int c = 0;
      for (int k = 0; k < 8; ++k) {
        literal[m][k] = static_cast<uInt8>(c);
        keep[m][k] = (m >> k) & 1 ? 0xFF : 0;
        if ((m >> k) & 1) compress[m][c++] = static_cast<uInt8>(k);
      }
      count[m] = static_cast<uInt8>(c);
    }
  }
};
constexpr GroupTables kGroups;

// Packs n bytes: the bit map into `map`, the literals from `lit`, which
// must have room for n + 8 bytes. The number of literals.
int32 PackSpan(const uInt8 *src, int32 n, uInt8 *map, uInt8 *lit) {
  int32 count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    const uInt32 w0 = Load32(src + i), w1 = Load32(src + i + 4);
    if (!(w0 | w1)) {
      *map++ = 0;
      continue;
    }
    const uInt32 m = NonZeroBits4(w0) | NonZeroBits4(w1) << 4;
    *map++ = static_cast<uInt8>(m);
    if (m == 0xFF) {
      std::memcpy(lit + count, src + i, 8);
    } else {
      const uInt8 *at = kGroups.compress[m];
      for (int k = 0; k < 8; ++k) lit[count + k] = src[i + at[k]];
    }
    count += kGroups.count[m];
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

// Unpacks n bytes from the bit map and the literals at *lit, which end at
// litEnd (the checks before have proved there are as many as the map asks
// for).
void UnpackSpan(const uInt8 *map, const uInt8 **lit, const uInt8 *litEnd, uInt8 *dst, int32 n) {
  const uInt8 *l = *lit;
  int32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const uInt32 m = *map++;
    if (m == 0) {
      std::memset(dst + i, 0, 8);
    } else if (m == 0xFF) {
      std::memcpy(dst + i, l, 8);
    } else if (litEnd - l >= 8) {
      // Reads run up to 7 literals ahead: only while they lie in the data.
      const uInt8 *from = kGroups.literal[m], *keep = kGroups.keep[m];
      for (int k = 0; k < 8; ++k) dst[i + k] = l[from[k]] & keep[k];
    } else {
      for (int k = 0, c = 0; k < 8; ++k) dst[i + k] = ((m >> k) & 1) ? l[c++] : 0;
    }
    l += kGroups.count[m];
  }
  if (i < n) {
    const uInt8 m = *map;
    for (int k = 0; i + k < n; ++k) dst[i + k] = ((m >> k) & 1) ? *l++ : 0;
  }
  *lit = l;
}

// The same with the processor's byte shuffle (SSSE3, present on every
// processor of the last fifteen years, asked at run time): one compare
// finds the zero bytes of 16 at a time, one shuffle moves the literals of
// a group into place.
struct ShuffleTables {
  alignas(16) uInt8 compress[256][16];
  alignas(16) uInt8 expand[256][16];
  constexpr ShuffleTables() : compress(), expand() {
    for (int m = 0; m < 256; ++m) {
      for (int k = 0; k < 16; ++k) compress[m][k] = expand[m][k] = 0x80;
      int c = 0;
      for (int k = 0; k < 8; ++k)
        if ((m >> k) & 1) {
          compress[m][c] = static_cast<uInt8>(k);
          expand[m][k] = static_cast<uInt8>(c++);
        }
    }
  }
};
constexpr ShuffleTables kShuffles;

__attribute__((target("ssse3"))) int32 PackSpanShuffle(const uInt8 *src, int32 n, uInt8 *map, uInt8 *lit) {
  int32 count = 0, i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    const uInt32 bits = ~static_cast<uInt32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
    const uInt32 m0 = bits & 0xFF, m1 = bits >> 8;
    map[0] = static_cast<uInt8>(m0);
    map[1] = static_cast<uInt8>(m1);
    map += 2;
    // Eight bytes are stored for each group, also for a group of zeros (a
    // test would cost more than it saves); only the literals count.
    const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShuffles.compress[m0]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(lit + count), _mm_shuffle_epi8(v, c0));
    count += kGroups.count[m0];
    const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShuffles.compress[m1]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(lit + count), _mm_shuffle_epi8(_mm_srli_si128(v, 8), c1));
    count += kGroups.count[m1];
  }
  return count + PackSpan(src + i, n - i, map, lit + count);
}

__attribute__((target("ssse3"))) void UnpackSpanShuffle(const uInt8 *map, const uInt8 **lit, const uInt8 *litEnd,
                                                        uInt8 *dst, int32 n) {
  const uInt8 *l = *lit;
  int32 i = 0;
  // Eight literals are read for each group: only while they lie in the data.
  for (; i + 8 <= n && litEnd - l >= 8; i += 8) {
    const uInt32 m = *map++;
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(l));
    const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i *>(kShuffles.expand[m]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), _mm_shuffle_epi8(x, e));
    l += kGroups.count[m];
  }
  *lit = l;
  UnpackSpan(map, lit, litEnd, dst + i, n - i);
}

bool HaveShuffle() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

int32 Pack(const uInt8 *src, int32 n, uInt8 *map, uInt8 *lit) {
  return g.useShuffle && HaveShuffle() ? PackSpanShuffle(src, n, map, lit) : PackSpan(src, n, map, lit);
}
void Unpack(const uInt8 *map, const uInt8 **lit, const uInt8 *litEnd, uInt8 *dst, int32 n) {
  if (g.useShuffle && HaveShuffle()) UnpackSpanShuffle(map, lit, litEnd, dst, n);
  else UnpackSpan(map, lit, litEnd, dst, n);
}

}  // namespace

MgErr ArchivePackBytes(const uInt8 *data, int32 n, UHandle *out) {
  *out = nullptr;
  if (n < 0 || (n > 0 && !data)) return mgArgErr;
  const int32 map = MapBytes(n);
  UHandle h = AZNewHandle(4 + map + n + 8);
  if (!h) return mFullErr;
  kx::StoreBE<int32>(*h, n);
  const int32 lits = Pack(data, n, *h + 4, *h + 4 + map);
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
    if (AZGetHandleSize(h) < 4 + map + lits + want + 8 &&
        AZSetHandleSize(h, 4 + map + lits + kArchiveChunk + 8)) {
      err = mFullErr;
      break;
    }
    lits += Pack(chunk, want, *h + 4 + done / 8, *h + 4 + map + lits);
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
  Unpack(packed + 4, &lit, packed + size, *h, n);
  *out = h;
  return mgNoErr;
}

MgErr ArchiveUnpackToFile(const uInt8 *packed, int32 size, Path dest) {
  int32 n = 0;
  if (MgErr err = ArchiveCheckPacked(packed, size, &n)) return err;
  UPtr chunk = ChunkBuffer();
  if (!chunk) return mFullErr;
  // The file is replaced whole: a write cut short (a full disk, a killed
  // process) leaves the old file as it was.
  kx::FileReplacer replacer;
  if (MgErr err = replacer.Begin(dest, 0666)) return err;
  const FileDesc fd = replacer.Desc();
  const int32 map = MapBytes(n);
  const uInt8 *lit = packed + 4 + map;
  MgErr err = mgNoErr;
  for (int32 done = 0; done < n && !err;) {
    const int32 step = n - done < kArchiveChunk ? n - done : kArchiveChunk;
    Unpack(packed + 4 + done / 8, &lit, packed + size, chunk, step);
    err = FMWrite(fd, step, nullptr, chunk);
    done += step;
  }
  return err ? err : replacer.Commit();
}

int32 ArchiveMemoryUnpackLimit() {
  static const int32 limit = [] {
    int32 v = 250000;
    CfgGetDefault(kCfgInteger, reinterpret_cast<ConstPStr>("\x1c" "maxVISizeForMemoryUncompress"), &v);
    return v;
  }();
  return limit;
}

Bool32 ArchiveUseByteShuffle(Bool32 on) {
  g.useShuffle = on != 0;
  return g.useShuffle && HaveShuffle();
}

// Frees the shared chunk buffer (shut-down).
void ArchiveFreeChunkBuffer() {
  if (g.chunk) AZDisposePtr(g.chunk);
  g.chunk = nullptr;
}
