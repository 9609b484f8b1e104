// The append family (a string followed by one of several strings or by a
// line of a text) and the strip family (recognise one of several strings at
// the front of a text and remove it).
#include <cstring>
#include <string>

#include "kxarrays.h"
#include "kxrtstring.h"
#include "mgerrors.h"

namespace {

// Joins a head with one chosen piece, or tests candidate strings against the front of a text and
// hands back what follows the match. The joining routines turn a choice that names nothing into an
// empty piece, so the head then comes out alone. Each result is built in, or measured against, a
// local copy, and the output string is written last, so an output may share storage with the text
// it came from.
struct Bytes {
  const uInt8 *p = nullptr;
  int32 n = 0;
};

// A null handle, a null master pointer and a count of 0 or less all become an empty piece, so
// callers need test only n. The pointer goes straight into the handle's block and holds only until
// that handle is resized.
Bytes Of(LStrHandle h) {
  if (!h || !*h || (*h)->cnt <= 0) return {};
  return {(*h)->str, (*h)->cnt};
}

// out = in followed by piece, built aside first: out may be in, and the
// piece may lie in either.
MgErr Append(LStrHandle in, Bytes piece, LStrHandle out) {
  const Bytes head = Of(in);
  std::string joined;
  if (head.n) joined.assign(reinterpret_cast<const char *>(head.p), size_t(head.n));
  if (piece.n) joined.append(reinterpret_cast<const char *>(piece.p), size_t(piece.n));
  return SetLStrHandleBytes(out, reinterpret_cast<const uInt8 *>(joined.data()), int32(joined.size()));
}

// An empty candidate matches every text, an empty one included, and the m <= 0 test keeps its
// possibly null pointer away from memcmp.
bool Begins(const uInt8 *s, int32 n, const uInt8 *what, int32 m) {
  return m <= n && (m <= 0 || std::memcmp(s, what, size_t(m)) == 0);
}

MgErr SetRest(LStrHandle *rest, const uInt8 *s, int32 n, int32 from) {
  return rest ? SetLStrBytes(rest, s + from, n - from) : mgNoErr;
}

}  // namespace

extern "C" MgErr IndexConcat(LStrHandle in, int32 index, UHandle array, LStrHandle out) {
  Bytes piece;
  if (array && *array) {
    int32 count;
    std::memcpy(&count, *array, 4);
    if (index >= 0 && index < count) {
      LStrHandle element;
      // Elements are 4-byte handles after the 4-byte count, so index 2 is read at byte 12.
      std::memcpy(&element, *array + 4 + 4 * index, 4);
      piece = Of(element);
    }
  }
  return Append(in, piece, out);
}

extern "C" MgErr SelectConcat(LStrHandle in, int32 selector, LStrHandle whenTrue, LStrHandle whenFalse,
                              LStrHandle out) {
  return Append(in, Of(selector ? whenTrue : whenFalse), out);
}

extern "C" MgErr IndexLineConcat(int32 prefixLength, const uInt8 *prefix, int32 line, int32 textLength,
                                 const uInt8 *text, LStrHandle *out) {
  if (!out) return mgArgErr;
  if (prefixLength < 0 || !prefix) prefixLength = 0;
  if (textLength < 0 || !text) textLength = 0;
  int32 from = 0, to = 0;
  if (line >= 0) {
    for (int32 skipped = 0; skipped < line && from <= textLength; ++skipped) {
      while (from < textLength && text[from] != '\r' && text[from] != '\n') ++from;
      if (from >= textLength) {
        from = textLength + 1;  // past the last line
        break;
      }
      // CR LF ends one line, not two; a lone CR or LF ends one as well.
      from += text[from] == '\r' && from + 1 < textLength && text[from + 1] == '\n' ? 2 : 1;
    }
    if (from <= textLength) {
      to = from;
      while (to < textLength && text[to] != '\r' && text[to] != '\n') ++to;
    } else {
      from = to = 0;
    }
  }
  std::string joined;
  if (prefixLength) joined.assign(reinterpret_cast<const char *>(prefix), size_t(prefixLength));
  if (to > from) joined.append(reinterpret_cast<const char *>(text) + from, size_t(to - from));
  return SetLStrBytes(out, reinterpret_cast<const uInt8 *>(joined.data()), int32(joined.size()));
}

extern "C" MgErr IndexStrip(int32 length, const uInt8 *s, const void *desc, int32 *index, LStrHandle *rest) {
  if (length < 0 || !s) length = 0;
  std::string copy;
  if (length) copy.assign(reinterpret_cast<const char *>(s), size_t(length));
  const uInt8 *t = reinterpret_cast<const uInt8 *>(copy.data());
  int32 found = -1, removed = 0;
  if (desc) {
    const uInt8 *first;
    int32 count, stride;
    std::memcpy(&first, desc, 4);
    std::memcpy(&count, static_cast<const uInt8 *>(desc) + kSubArrayHeader, 4);
    std::memcpy(&stride, static_cast<const uInt8 *>(desc) + kSubArrayHeader + 4, 4);
    for (int32 i = 0; first && i < count; ++i) {
      LStrHandle element;
      std::memcpy(&element, first + int64(i) * stride, 4);
      const Bytes b = Of(element);
      // The first match in array order wins, not the longest: with "a" and "ab" against "abc" the
      // index is 0 and the rest is "bc". An empty element matches at once, so nothing after it is
      // tried.
      if (Begins(t, length, b.p, b.n)) {
        found = i;
        removed = b.n;
        break;
      }
    }
  }
  if (index) *index = found;
  return SetRest(rest, t, length, removed);
}

extern "C" MgErr SelectStrip(int32 length, const uInt8 *s, int32 trueLength, const uInt8 *whenTrue,
                             int32 falseLength, const uInt8 *whenFalse, uInt8 *out, LStrHandle *rest) {
  if (length < 0 || !s) length = 0;
  if (trueLength < 0 || !whenTrue) trueLength = 0;
  if (falseLength < 0 || !whenFalse) falseLength = 0;
  std::string copy;
  if (length) copy.assign(reinterpret_cast<const char *>(s), size_t(length));
  const uInt8 *t = reinterpret_cast<const uInt8 *>(copy.data());
  int32 removed = 0;
  const bool isTrue = Begins(t, length, whenTrue, trueLength);
  // whenTrue wins when both fit. A 0 in *out therefore covers both a match of whenFalse and no
  // match, and with no match rest gets the whole text.
  if (isTrue) removed = trueLength;
  else if (Begins(t, length, whenFalse, falseLength)) removed = falseLength;
  if (out) *out = isTrue ? 1 : 0;
  return SetRest(rest, t, length, removed);
}
