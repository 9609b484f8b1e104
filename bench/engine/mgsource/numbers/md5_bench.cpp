// MD5 digests against a plain RFC 1321 implementation compiled here with
// the same flags (init, update, final; a transform of 64 written-out steps
// through the four round macros), on inputs of 64 bytes, 1 KB and 1 MB.
// The digests must be equal. Prints each ratio (LStrMD5Digest time /
// reference time); the goal is at most 1.2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mgmd5.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

// ---- The reference ----

struct RefContext {
  // Running digest. RefInit seeds it, RefTransform adds into it once per block, and RefFinal
  // writes it out low byte first as the 16 result bytes.
  uint32_t state[4];
  uint32_t count[2];  // bits, low word first
  // Holds input that does not yet fill a block. How many bytes are valid is not stored: it is
  // (count[0] >> 3) & 63, so count and buffer must change together.
  uint8_t buffer[64];
};

// A bitwise choice: where a bit of x is 1 the result takes y, otherwise z. RG does the same with z
// as the selector.
#define RF(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define RG(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define RH(x, y, z) ((x) ^ (y) ^ (z))
#define RI(x, y, z) ((y) ^ ((x) | ~(z)))
// Needs an unsigned 32-bit x and n from 1 to 31, as a shift by 32 would be undefined. The shifts
// used here run from 4 to 23.
#define RROT(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
// Changes only its first register. The calls rotate the order of the names (a b c d, then d a b
// c), so no values have to be moved between steps. Sums wrap modulo 2^32, and the braces let calls
// follow one another without semicolons.
#define RSTEP(f, a, b, c, d, x, s, ac) \
  {                                    \
    (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac); \
    (a) = RROT((a), (s));              \
    (a) += (b);                        \
  }

// Builds words low byte first whatever the host's byte order: 01 02 03 04 becomes 0x04030201. len
// is in bytes and must be a multiple of 4. The casts come before the shifts so that a high byte is
// not shifted into the sign bit of an int.
void RefDecode(uint32_t *out, const uint8_t *in, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; ++i, j += 4)
    out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) | (uint32_t(in[j + 3]) << 24);
}

// The inverse of RefDecode: 0x67452301 is written as 01 23 45 67.
void RefEncode(uint8_t *out, const uint32_t *in, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
    out[j] = uint8_t(in[i]);
    out[j + 1] = uint8_t(in[i] >> 8);
    out[j + 2] = uint8_t(in[i] >> 16);
    out[j + 3] = uint8_t(in[i] >> 24);
  }
}

void RefTransform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  RefDecode(x, block, 64);
  // The first round takes the words of x in order. The later rounds start at 1, 5 and 0 and
  // advance by 5, 3 and 7 modulo 16, so each round uses every word once.
  RSTEP(RF, a, b, c, d, x[0], 7, 0xd76aa478) RSTEP(RF, d, a, b, c, x[1], 12, 0xe8c7b756)
  RSTEP(RF, c, d, a, b, x[2], 17, 0x242070db) RSTEP(RF, b, c, d, a, x[3], 22, 0xc1bdceee)
  RSTEP(RF, a, b, c, d, x[4], 7, 0xf57c0faf) RSTEP(RF, d, a, b, c, x[5], 12, 0x4787c62a)
  RSTEP(RF, c, d, a, b, x[6], 17, 0xa8304613) RSTEP(RF, b, c, d, a, x[7], 22, 0xfd469501)
  RSTEP(RF, a, b, c, d, x[8], 7, 0x698098d8) RSTEP(RF, d, a, b, c, x[9], 12, 0x8b44f7af)
  RSTEP(RF, c, d, a, b, x[10], 17, 0xffff5bb1) RSTEP(RF, b, c, d, a, x[11], 22, 0x895cd7be)
  RSTEP(RF, a, b, c, d, x[12], 7, 0x6b901122) RSTEP(RF, d, a, b, c, x[13], 12, 0xfd987193)
  RSTEP(RF, c, d, a, b, x[14], 17, 0xa679438e) RSTEP(RF, b, c, d, a, x[15], 22, 0x49b40821)
  RSTEP(RG, a, b, c, d, x[1], 5, 0xf61e2562) RSTEP(RG, d, a, b, c, x[6], 9, 0xc040b340)
  RSTEP(RG, c, d, a, b, x[11], 14, 0x265e5a51) RSTEP(RG, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  RSTEP(RG, a, b, c, d, x[5], 5, 0xd62f105d) RSTEP(RG, d, a, b, c, x[10], 9, 0x02441453)
  RSTEP(RG, c, d, a, b, x[15], 14, 0xd8a1e681) RSTEP(RG, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  RSTEP(RG, a, b, c, d, x[9], 5, 0x21e1cde6) RSTEP(RG, d, a, b, c, x[14], 9, 0xc33707d6)
  RSTEP(RG, c, d, a, b, x[3], 14, 0xf4d50d87) RSTEP(RG, b, c, d, a, x[8], 20, 0x455a14ed)
  RSTEP(RG, a, b, c, d, x[13], 5, 0xa9e3e905) RSTEP(RG, d, a, b, c, x[2], 9, 0xfcefa3f8)
  RSTEP(RG, c, d, a, b, x[7], 14, 0x676f02d9) RSTEP(RG, b, c, d, a, x[12], 20, 0x8d2a4c8a)
  RSTEP(RH, a, b, c, d, x[5], 4, 0xfffa3942) RSTEP(RH, d, a, b, c, x[8], 11, 0x8771f681)
  RSTEP(RH, c, d, a, b, x[11], 16, 0x6d9d6122) RSTEP(RH, b, c, d, a, x[14], 23, 0xfde5380c)
  RSTEP(RH, a, b, c, d, x[1], 4, 0xa4beea44) RSTEP(RH, d, a, b, c, x[4], 11, 0x4bdecfa9)
  RSTEP(RH, c, d, a, b, x[7], 16, 0xf6bb4b60) RSTEP(RH, b, c, d, a, x[10], 23, 0xbebfbc70)
  RSTEP(RH, a, b, c, d, x[13], 4, 0x289b7ec6) RSTEP(RH, d, a, b, c, x[0], 11, 0xeaa127fa)
  RSTEP(RH, c, d, a, b, x[3], 16, 0xd4ef3085) RSTEP(RH, b, c, d, a, x[6], 23, 0x04881d05)
  RSTEP(RH, a, b, c, d, x[9], 4, 0xd9d4d039) RSTEP(RH, d, a, b, c, x[12], 11, 0xe6db99e5)
  RSTEP(RH, c, d, a, b, x[15], 16, 0x1fa27cf8) RSTEP(RH, b, c, d, a, x[2], 23, 0xc4ac5665)
  RSTEP(RI, a, b, c, d, x[0], 6, 0xf4292244) RSTEP(RI, d, a, b, c, x[7], 10, 0x432aff97)
  RSTEP(RI, c, d, a, b, x[14], 15, 0xab9423a7) RSTEP(RI, b, c, d, a, x[5], 21, 0xfc93a039)
  RSTEP(RI, a, b, c, d, x[12], 6, 0x655b59c3) RSTEP(RI, d, a, b, c, x[3], 10, 0x8f0ccc92)
  RSTEP(RI, c, d, a, b, x[10], 15, 0xffeff47d) RSTEP(RI, b, c, d, a, x[1], 21, 0x85845dd1)
  RSTEP(RI, a, b, c, d, x[8], 6, 0x6fa87e4f) RSTEP(RI, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  RSTEP(RI, c, d, a, b, x[6], 15, 0xa3014314) RSTEP(RI, b, c, d, a, x[13], 21, 0x4e0811a1)
  RSTEP(RI, a, b, c, d, x[4], 6, 0xf7537e82) RSTEP(RI, d, a, b, c, x[11], 10, 0xbd3af235)
  RSTEP(RI, c, d, a, b, x[2], 15, 0x2ad7d2bb) RSTEP(RI, b, c, d, a, x[9], 21, 0xeb86d391)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void RefInit(RefContext *ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

// Input may arrive in pieces of any length; the bytes left over wait in buffer for the next call.
void RefUpdate(RefContext *ctx, const uint8_t *input, unsigned len) {
  unsigned index = (ctx->count[0] >> 3) & 0x3F;
  // The low word counts bits and may wrap. A sum smaller than what was added shows the wrap, which
  // is carried into the high word.
  if ((ctx->count[0] += len << 3) < (len << 3)) ctx->count[1]++;
  // The three bits that len << 3 pushes out belong in the high word: a len of 0x20000000 adds 0 to
  // the low word and 1 here.
  ctx->count[1] += len >> 29;
  // From 1 to 64. With an empty buffer it is 64, so the first full block also passes through the
  // buffer.
  const unsigned partLen = 64 - index;
  unsigned i = 0;
  if (len >= partLen) {
    std::memcpy(&ctx->buffer[index], input, partLen);
    RefTransform(ctx->state, ctx->buffer);
    // Further whole blocks are hashed straight from the input. For 1024 bytes and an empty buffer,
    // i runs from 64 to 960, which makes 15 blocks here after the one above.
    for (i = partLen; i + 63 < len; i += 64) RefTransform(ctx->state, &input[i]);
    index = 0;
  }
  // Keeps the tail, which is shorter than the free space in buffer and may be 0 bytes. If no block
  // was completed, i is still 0 and the input goes in behind the bytes already waiting.
  std::memcpy(&ctx->buffer[index], &input[i], len - i);
}

void RefFinal(uint8_t digest[16], RefContext *ctx) {
  // One 0x80 byte, then zeros. 64 bytes are enough, since the longest padding is 120 - 56 = 64.
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  // The length must be saved before padding, because RefUpdate counts the padding bytes too.
  RefEncode(bits, ctx->count, 8);
  const unsigned index = (ctx->count[0] >> 3) & 0x3f;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. "abc" has index 3 and gets 53 bytes: 3 +
  // 53 + 8 = 64. A 64-byte input has index 0 and gets 56, so it costs a second transform.
  const unsigned padLen = index < 56 ? 56 - index : 120 - index;
  RefUpdate(ctx, kPadding, padLen);
  RefUpdate(ctx, bits, 8);
  RefEncode(digest, ctx->state, 16);
}

void RefDigest(const uint8_t *data, unsigned len, uint8_t digest[16]) {
  RefContext ctx;
  RefInit(&ctx);
  RefUpdate(&ctx, data, len);
  RefFinal(digest, &ctx);
}

// ---- The inputs ----

struct Input {
  // Holds the same bytes as the vector below, so both sides hash equal input.
  LStrHandle text = nullptr;
  std::vector<uint8_t> bytes;
  explicit Input(int32 n) : bytes(size_t(n)) {
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1.
    for (int32 i = 0; i < n; ++i) bytes[size_t(i)] = uint8_t(i * 131 + (i >> 8));
    // Four bytes for the count, then the n text bytes, with no terminator.
    text = reinterpret_cast<LStrHandle>(DSNewHandle(4 + n));
    (*text)->cnt = n;
    std::memcpy((*text)->str, bytes.data(), bytes.size());
  }
};

Input &InputOf(int32 n) {
  // The three inputs are built together on the first call, which the benchmarks make before their
  // timed loops and after main has set up the memory zones.
  static Input small(64), medium(1024), large(1 << 20);
  return n == 64 ? small : n == 1024 ? medium : large;
}

void BM_LStrMD5Digest(benchmark::State &state) {
  Input &in = InputOf(int32(state.range(0)));
  UHandle out = AZNewHandle(20);
  for (auto _ : state) {
    LStrMD5Digest(in.text, out);
    benchmark::DoNotOptimize(*out);
  }
  // The digest must be the reference's.
  uint8_t ref[16];
  RefDigest(in.bytes.data(), unsigned(in.bytes.size()), ref);
  // Checked after the loop, so the comparison is not timed. It sees the digest of the last
  // iteration, which starts at byte 4 of the handle; a mismatch ends the whole run.
  if (std::memcmp(*out + 4, ref, 16) != 0) std::abort();
  AZDisposeHandle(out);
  state.SetBytesProcessed(state.iterations() * int64_t(in.bytes.size()));
}
BENCHMARK(BM_LStrMD5Digest)->Arg(64)->Arg(1024)->Arg(1 << 20);

void BM_Reference(benchmark::State &state) {
  Input &in = InputOf(int32(state.range(0)));
  uint8_t digest[16];
  for (auto _ : state) {
    RefDigest(in.bytes.data(), unsigned(in.bytes.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(in.bytes.size()));
}
// The sizes must match those of BM_LStrMD5Digest, since main pairs the runs by name and size.
BENCHMARK(BM_Reference)->Arg(64)->Arg(1024)->Arg(1 << 20);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones()) return 1;
  // Known digests first: the reference must be MD5.
  uint8_t d[16];
  RefDigest(reinterpret_cast<const uint8_t *>("abc"), 3, d);
  static const uint8_t kAbc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  if (std::memcmp(d, kAbc, 16) != 0) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    // The size is part of a run's name in decimal, so 1 << 20 is looked up as 1048576.
    for (const char *n : {"64", "1024", "1048576"})
      r.PrintRatio(std::string("LStrMD5Digest/reference, ") + n + " bytes", std::string("BM_LStrMD5Digest/") + n,
                   std::string("BM_Reference/") + n);
  });
}
