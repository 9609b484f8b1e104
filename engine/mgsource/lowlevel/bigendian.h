// Big-endian fields for the engine's own loaders and savers: whole values
// from and to big-endian bytes at any address, four-character codes, and a
// bounded reader of outside data.
#pragma once

#include <cstring>
#include <type_traits>

#include "mgtypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the engine runs on a little-endian processor");

namespace kx {

/* Whole values from and to big-endian bytes at any address: integers, enums
   and floating-point numbers of 1, 2, 4 or 8 bytes. */
template <class T>
inline constexpr bool kBigEndianField =
    std::is_trivially_copyable_v<T> && (std::is_arithmetic_v<T> || std::is_enum_v<T>) &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

namespace detail {
template <size_t N> struct Unsigned;
template <> struct Unsigned<1> { using type = uint8; };
template <> struct Unsigned<2> { using type = uint16; };
template <> struct Unsigned<4> { using type = uint32; };
template <> struct Unsigned<8> { using type = uint64; };

template <class U>
constexpr U ByteSwap(U v) {
  if constexpr (sizeof(U) == 1) return v;
  else if constexpr (sizeof(U) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(U) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}
}  // namespace detail

template <class T>
inline T LoadBE(const void *p) {
  static_assert(kBigEndianField<T>);
  using U = typename detail::Unsigned<sizeof(T)>::type;
  U u;
  std::memcpy(&u, p, sizeof u);
  u = detail::ByteSwap(u);
  T v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

template <class T>
inline void StoreBE(void *p, T v) {
  static_assert(kBigEndianField<T>);
  using U = typename detail::Unsigned<sizeof(T)>::type;
  U u;
  std::memcpy(&u, &v, sizeof u);
  u = detail::ByteSwap(u);
  std::memcpy(p, &u, sizeof u);
}

/* A four-character code (a resource or file type, a heap kind, a class
   family) from its characters in reading order: the int32 whose big-endian
   bytes are those characters, so FourCC("KXIN") is 0x4B58494E. Codes read
   from memory at run time are LoadBE<int32> of their four bytes. */
constexpr int32 FourCC(const char (&c)[5]) {
  return static_cast<int32>(uint32(uint8(c[0])) << 24 | uint32(uint8(c[1])) << 16 | uint32(uint8(c[2])) << 8 |
                            uint32(uint8(c[3])));
}

/* Reads big-endian fields from a block of outside data, never past its end.
   A read that does not fit fails, leaves its output as it was and makes
   every later read fail too, so a loader may read a whole record and test
   Ok() once. */
class BigEndianReader {
 public:
  BigEndianReader(const void *data, size_t size)
      : base_(static_cast<const uint8 *>(data)), size_(data ? size : 0) {}

  template <class T>
  bool Read(T &out) {
    if (!Take(sizeof(T))) return false;
    out = LoadBE<T>(base_ + pos_ - sizeof(T));
    return true;
  }
  /* Copies n bytes as they stand. */
  bool ReadBytes(void *dst, size_t n) {
    if (!Take(n)) return false;
    if (n) std::memcpy(dst, base_ + pos_ - n, n);
    return true;
  }
  bool Skip(size_t n) { return Take(n); }
  /* Moves to an absolute offset (at most the size). */
  bool Seek(size_t offset) {
    if (!ok_ || offset > size_) return ok_ = false;
    pos_ = offset;
    return true;
  }

  bool Ok() const { return ok_; }
  size_t Offset() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - pos_; }
  /* The bytes at the current offset (Remaining() of them). */
  const uint8 *Here() const { return base_ + pos_; }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > size_ - pos_) return ok_ = false;
    pos_ += n;
    return true;
  }

  const uint8 *base_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace kx
