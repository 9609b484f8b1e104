// The MD5 message digest (RFC 1321) of a long string, and the flattened
// form of extended values.
#include "mgmd5.h"

#include <cstring>

#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// The sine-derived additive constants, one per step.
constexpr uint32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline uint32 Rotl(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32 LoadLE(const uint8 *p) {
  uint32 v;
  std::memcpy(&v, p, 4);  // the processor is little-endian, like MD5's words
  return v;
}

void StoreLE(uint8 *p, uint32 v) { std::memcpy(p, &v, 4); }

// The four round functions.
struct F { static uint32 Mix(uint32 b, uint32 c, uint32 d) { return d ^ (b & (c ^ d)); } };
struct G { static uint32 Mix(uint32 b, uint32 c, uint32 d) { return c ^ (d & (b ^ c)); } };
struct H { static uint32 Mix(uint32 b, uint32 c, uint32 d) { return b ^ c ^ d; } };
struct I { static uint32 Mix(uint32 b, uint32 c, uint32 d) { return c ^ (b | ~d); } };

// One step, with its word index, rotation and constant fixed at compile
// time so that the 64 steps unroll into straight code.
template <class Round, int K, int S, int Step>
inline __attribute__((always_inline)) void Op(uint32 &a, uint32 b, uint32 c, uint32 d, const uint32 *x) {
  a = b + Rotl(a + Round::Mix(b, c, d) + x[K] + kSine[Step], S);
}

// Four steps of a round: the rotations of the round, the word indexes
// starting at K0 and advancing by DK modulo 16.
template <class Round, int Step, int K0, int DK, int S0, int S1, int S2, int S3>
inline __attribute__((always_inline)) void Quad(uint32 &a, uint32 &b, uint32 &c, uint32 &d, const uint32 *x) {
  Op<Round, K0 % 16, S0, Step>(a, b, c, d, x);
  Op<Round, (K0 + DK) % 16, S1, Step + 1>(d, a, b, c, x);
  Op<Round, (K0 + 2 * DK) % 16, S2, Step + 2>(c, d, a, b, x);
  Op<Round, (K0 + 3 * DK) % 16, S3, Step + 3>(b, c, d, a, x);
}

void Block(uint32 state[4], const uint8 *block) {
  uint32 x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
  uint32 a = state[0], b = state[1], c = state[2], d = state[3];
  // Round 1: words in order.
  Quad<F, 0, 0, 1, 7, 12, 17, 22>(a, b, c, d, x);
  Quad<F, 4, 4, 1, 7, 12, 17, 22>(a, b, c, d, x);
  Quad<F, 8, 8, 1, 7, 12, 17, 22>(a, b, c, d, x);
  Quad<F, 12, 12, 1, 7, 12, 17, 22>(a, b, c, d, x);
  // Round 2: word 5i + 1.
  Quad<G, 16, 1, 5, 5, 9, 14, 20>(a, b, c, d, x);
  Quad<G, 20, 5, 5, 5, 9, 14, 20>(a, b, c, d, x);
  Quad<G, 24, 9, 5, 5, 9, 14, 20>(a, b, c, d, x);
  Quad<G, 28, 13, 5, 5, 9, 14, 20>(a, b, c, d, x);
  // Round 3: word 3i + 5.
  Quad<H, 32, 5, 3, 4, 11, 16, 23>(a, b, c, d, x);
  Quad<H, 36, 1, 3, 4, 11, 16, 23>(a, b, c, d, x);
  Quad<H, 40, 13, 3, 4, 11, 16, 23>(a, b, c, d, x);
  Quad<H, 44, 9, 3, 4, 11, 16, 23>(a, b, c, d, x);
  // Round 4: word 7i.
  Quad<I, 48, 0, 7, 6, 10, 15, 21>(a, b, c, d, x);
  Quad<I, 52, 12, 7, 6, 10, 15, 21>(a, b, c, d, x);
  Quad<I, 56, 8, 7, 6, 10, 15, 21>(a, b, c, d, x);
  Quad<I, 60, 4, 7, 6, 10, 15, 21>(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Digest(const uint8 *data, uint32 n, uint8 out[16]) {
  uint32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint32 done = 0;
  for (; n - done >= 64; done += 64) Block(state, data + done);
  // The tail, the 0x80 byte, zeros up to 56 modulo 64 and the bit count,
  // least significant byte first: one or two more blocks.
  uint8 tail[128] = {};
  const uint32 rest = n - done;
  std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  const uint32 tailSize = rest < 56 ? 64 : 128;
  const uint64 bits = uint64(n) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = uint8(bits >> (8 * i));
  for (uint32 off = 0; off < tailSize; off += 64) Block(state, tail + off);
  for (int i = 0; i < 4; ++i) StoreLE(out + 4 * i, state[i]);
}

}  // namespace

extern "C" MgErr LStrMD5Digest(LStrHandle in, UHandle out) {
  if (!out) return mgArgErr;
  int32 count = 0;
  if (in && *in) count = (**in).cnt;
  if (count < 0) return mgArgErr;
  uint8 digest[16];
  // The input is digested before the resize, which may move `in` when both
  // are the same handle.
  static const uint8 kEmpty[1] = {0};
  Digest(count ? (**in).str : kEmpty, uint32(count), digest);
  const MgErr err = AZSetHandleSize(out, 20);
  if (err) return err;
  LStrHandle result = reinterpret_cast<LStrHandle>(out);
  (**result).cnt = 16;
  std::memcpy((**result).str, digest, 16);
  return mgNoErr;
}

namespace {

struct ExtBits {
  uint64 significand;  // bit 63 the explicit integer bit
  uint16 signExp;      // bit 15 the sign, bits 0..14 the biased exponent
};

ExtBits BitsOf(const floatExt *x) {
  const uint8 *p = reinterpret_cast<const uint8 *>(x);
  ExtBits b;
  std::memcpy(&b.significand, p, 8);
  b.signExp = uint16(p[8] | p[9] << 8);
  return b;
}

// Only values with a non-zero exponent field carry the explicit integer bit
// that the flattened form leaves out; zeros and denormals of either sign keep
// their significand whole, so that negative zero and negative denormals come
// back exactly.
bool HasIntegerBit(uint16 signExp) { return (signExp & 0x7FFF) != 0; }

}  // namespace

extern "C" void FlattenExtended(const floatExt *in, uInt8 *out) {
  const ExtBits b = BitsOf(in);
  const uint64 m = HasIntegerBit(b.signExp) ? b.significand << 1 : b.significand;
  out[0] = uint8(b.signExp >> 8);
  out[1] = uint8(b.signExp);
  for (int i = 0; i < 8; ++i) out[2 + i] = uint8(m >> (56 - 8 * i));
  std::memset(out + 10, 0, 6);
}

extern "C" void UnflattenExtended(const uInt8 *in, floatExt *out) {
  const uint16 w = uint16(in[0] << 8 | in[1]);
  uint64 m = 0;
  for (int i = 0; i < 8; ++i) m = m << 8 | in[2 + i];
  if (HasIntegerBit(w)) m = m >> 1 | uint64(1) << 63;
  uint8 *p = reinterpret_cast<uint8 *>(out);
  std::memset(p, 0, sizeof *out);
  std::memcpy(p, &m, 8);
  p[8] = uint8(w);
  p[9] = uint8(w >> 8);
}
