// Character classes, subsets and splits of strings, conversions between
// long strings and C or length-byte strings, and the small helpers that the
// string run-time routines share.
#include <cstring>
#include <string>

#include "kxarrays.h"
#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// One class per 7-bit character: 1 control, 2 white space, 3 digit, 4 upper
// case, 5 lower case, 6 other printable.
constexpr uInt8 kClass[128] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1,  // 0-15
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 16-31
    2, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // space ! " # ... /
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6,  // 0-9 : ; < = > ?
    6, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,  // @ A-O
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6,  // P-Z [ \ ] ^ _
    6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // ` a-o
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 1,  // p-z { | } ~ DEL
};

}  // namespace

// Codes outside 0 to 127, negative ones included, give 0, a class the table itself does not use.
extern "C" int32 LexClass(int32 c) { return c >= 0 && c < 128 ? kClass[c] : 0; }

// The resize comes before bytes is read, so a source lying in the same handle must be copied out
// by the caller first, as IndexStrip does.
MgErr SetLStrBytes(LStrHandle *hp, const uInt8 *bytes, int32 count) {
  if (count < 0) count = 0;
  if (const MgErr err = LStrResize(hp, count)) return err;
  if (count) std::memmove((**hp)->str, bytes, count);
  return 0;
}

// Works on an existing handle, where SetLStrBytes takes the address of one. The resize is skipped
// when the count already fits, and cnt is written only once the block has its new size.
MgErr SetLStrHandleBytes(LStrHandle h, const uInt8 *bytes, int32 count) {
  if (!h) return mgArgErr;
  if (count < 0) count = 0;
  if (!*h || (**h).cnt != count) {
    if (const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), 4 + count)) return err;
  }
  if (count) std::memmove((**h).str, bytes, count);
  (**h).cnt = count;
  return 0;
}

namespace {

int32 Count(LStrHandle h) { return h && *h ? (**h).cnt : 0; }
// Null in the cases where Count gives 0 for want of a string, so the length is tested before the
// pointer is used.
const uInt8 *Bytes(LStrHandle h) { return h && *h ? (**h).str : nullptr; }

}  // namespace

extern "C" MgErr SubString(LStrHandle in, int32 offset, int32 length, LStrHandle out) {
  if (!out) return mgArgErr;
  const int32 n = Count(in);
  if (offset < 0) offset = 0;
  if (offset > n) offset = n;
  // With offset already held within 0 to n, the subtraction cannot overflow. For n = 5, offset 3
  // and length 10 give 2 bytes; offset 9 becomes 5 and gives none.
  if (length > n - offset) length = n - offset;
  if (length < 0) length = 0;
  if (in == out) {
    // Moved down first, so that shrinking the handle keeps the bytes.
    if (length) std::memmove((**out).str, (**out).str + offset, length);
    if ((**out).cnt != length)
      if (const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(out), 4 + length)) return err;
    (**out).cnt = length;
    return mgNoErr;
  }
  return SetLStrHandleBytes(out, Bytes(in) + offset, length);
}

extern "C" MgErr SplitString(LStrHandle in, int32 offset, LStrHandle search, LStrHandle before, LStrHandle after,
                             int32 *matchOffset) {
  const int32 n = Count(in);
  // An output may be the input itself: work from a copy of it then.
  std::string copy;
  const uInt8 *s = Bytes(in);
  if (in && (in == before || in == after)) {
    copy.assign(reinterpret_cast<const char *>(s), size_t(n));
    s = reinterpret_cast<const uInt8 *>(copy.data());
  }
  if (offset < 0) offset = 0;
  int32 at = -1;
  if (offset < n) {
    if (Count(search) > 0) {
      // Only the first byte of search is looked for, and the byte found stays at the front of
      // after: "a=b" split at "=" gives "a" and "=b" with match offset 1.
      const void *hit = std::memchr(s + offset, (**search).str[0], size_t(n - offset));
      if (hit) at = int32(static_cast<const uInt8 *>(hit) - s);
    } else {
      // An empty search string matches right at the offset, which makes this a plain split by
      // position.
      at = offset;
    }
  }
  // Without a match, or with an offset at or past the end, before gets the whole string, after
  // becomes empty and the match offset is -1.
  const int32 cut = at < 0 ? n : at;
  MgErr err = mgNoErr;
  if (before) err = SetLStrHandleBytes(before, s, cut);
  if (after) {
    const MgErr e = SetLStrHandleBytes(after, s + cut, n - cut);
    // Both outputs are attempted even if the first fails, and the first error is the one returned.
    if (!err) err = e;
  }
  if (matchOffset) *matchOffset = at;
  return err;
}

extern "C" MgErr LStrToXStrN(LStrHandle in, void *destination, int32 size, uInt32 flags) {
  int32 n = Count(in);
  const bool lengthByte = flags & kXStrLengthByte;
  if (lengthByte && n > 255) n = 255;
  uInt8 *out;
  if (flags & kXStrPointer) {
    if (!destination || size < 1) return mgArgErr;
    // One byte of size is kept for the length byte or the closing zero: "hello" into size 4
    // becomes "hel".
    if (n > size - 1) n = size - 1;
    out = static_cast<uInt8 *>(destination);
  } else {
    UHandle *hp = static_cast<UHandle *>(destination);
    if (!hp) return mgArgErr;
    if (!*hp) {
      if (!(*hp = AZNewHandle(n + 1))) return mFullErr;
    } else if (const MgErr err = AZSetHandleSize(*hp, n + 1)) {
      return err;
    }
    // Taken only after the handle has its final size, since resizing may move the block.
    out = **hp;
  }
  const uInt8 *s = Bytes(in);
  if (lengthByte) {
    if (n) std::memmove(out + 1, s, n);
    out[0] = uInt8(n);
  } else {
    if (n) std::memmove(out, s, n);
    out[n] = 0;
  }
  return mgNoErr;
}

extern "C" MgErr LStrToXStr(LStrHandle in, void *destination, uInt32 flags) {
  // The exported form trusts the caller's buffer to hold length + 1 bytes.
  return LStrToXStrN(in, destination, 0x7FFFFFFF, flags);
}

extern "C" MgErr XStrToLStr(const void *source, LStrHandle *out, uInt32 flags) {
  if (!out) return mgArgErr;
  const uInt8 *s = nullptr;
  if (flags & kXStrPointer) {
    s = static_cast<const uInt8 *>(source);
  } else if (source) {
    const UHandle h = reinterpret_cast<UHandle>(const_cast<void *>(source));
    s = *h;
  }
  int32 n = 0;
  // The length-byte form reads the count and steps s past it in one go. The other form needs a
  // zero byte within the source, as strlen finds the end by it. A null source, or a handle with a
  // null master pointer, gives an empty string.
  if (s) n = flags & kXStrLengthByte ? *s++ : int32(std::strlen(reinterpret_cast<const char *>(s)));
  return SetLStrBytes(out, s, n);
}
