// Strings kept in handles: appending to long strings, counted lists of
// length-byte strings, lists of long strings, and the conversion of line
// breaks between the engine's convention (LF) and the platform's (CR LF).
//
// Every call that changes a handle resizes it before it changes a byte (or,
// when shrinking, after), so a failed resize leaves the data as it was. The
// lists are checked against their handle's size before they are walked, so
// a damaged count or length is reported instead of read past.
#include <string.h>

#include <unordered_map>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"

namespace {

constexpr uint8 CR = 13, LF = 10;

// The size of h as a live handle of its zone, or -1 when it is not one (then
// reported as a bad handle, as the zone's own calls do).
int32 LiveSize(UHandle h, bool az) {
  if ((az ? AZCheckHandle(h) : DSCheckHandle(h)) != mgNoErr) {
    DBMGERR(mZoneErr);
    return -1;
  }
  return az ? AZGetHandleSize(h) : DSGetHandleSize(h);
}

MgErr Resize(UHandle h, int32 size, bool az) {
  return az ? AZSetHandleSize(h, size) : DSSetHandleSize(h, size);
}

inline int32 Round4(int32 n) { return (n + 3) & ~3; }

inline int32 Load32(const uint8 *p) {
  int32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8 *p, int32 v) { memcpy(p, &v, 4); }

inline int32 Swap32(int32 v) { return int32(__builtin_bswap32(uInt32(v))); }

// ---- Counted lists of length-byte strings ----

// Where a list's strings lie: the offset of string `at` (or of the list's
// end when `at` is the count) and the list's whole size.
struct ListPlace {
  MgErr err = mgNoErr;
  int32 handleSize = 0;
  int32 count = 0;
  int32 offset = 0;  // of string `at`
  int32 size = 0;    // of the whole list
};

inline int32 Clamp(int32 index, int32 lo, int32 hi) {
  return index < lo ? lo : index > hi ? hi : index;
}

// Checks the list in h against its handle and finds string `index`, clamped
// into 0..count when inserting, else into 0..count - 1.
ListPlace PlaceInList(CPStrHandle h, int32 index, bool inserting) {
  ListPlace p;
  if (!h) {
    DBASSERT(h != nullptr);
    p.err = mgArgErr;
    return p;
  }
  UHandle uh = reinterpret_cast<UHandle>(h);
  p.handleSize = LiveSize(uh, true);
  if (p.handleSize < 0) {
    p.err = mZoneErr;
    return p;
  }
  const uint8 *data = *uh;
  bool fits = data && p.handleSize >= 4 && Load32(data) >= 0;
  int32 pos = 4;
  int32 at = 0;
  if (fits) {
    p.count = Load32(data);
    at = Clamp(index, 0, inserting ? p.count : p.count - 1);
    for (int32 i = 0; i < p.count && fits; i++) {
      if (i == at) p.offset = pos;
      fits = pos < p.handleSize && data[pos] < p.handleSize - pos;
      if (fits) pos += 1 + data[pos];
    }
  }
  if (!fits) {
    DBAssert(__FILE__, __LINE__, "string list fits its handle");
    p.err = mgArgErr;
    return p;
  }
  if (at >= p.count) p.offset = pos;
  p.size = pos;
  return p;
}

// ---- Lists of long strings ----

// Walks the entries of a list of long strings in `size` bytes, reading each
// count and length in native order or byte-swapped; true when the entries
// end exactly at `size`.
bool LStrListFills(const uint8 *data, int32 size, bool swapped) {
  if (size < 4) return false;
  int32 count = Load32(data);
  if (swapped) count = Swap32(count);
  if (count < 0) return false;
  int32 pos = 4;
  for (int32 i = 0; i < count; i++) {
    if (size - pos < 4) return false;
    int32 n = Load32(data + pos);
    if (swapped) n = Swap32(n);
    if (n < 0 || n > size - pos - 4 || Round4(n) > size - pos - 4) return false;
    pos += 4 + Round4(n);
  }
  return pos == size;
}

// Where entry `at` of a list of long strings lies, the list checked against
// its handle as LStrListFills does, but allowing slack at the end.
struct EntryPlace {
  MgErr err = mgNoErr;
  int32 handleSize = 0, count = 0, offset = 0, size = 0;
};

EntryPlace PlaceEntry(UHandle h, int32 at, bool az) {
  EntryPlace p;
  p.handleSize = LiveSize(h, az);
  if (p.handleSize < 0) {
    p.err = mZoneErr;
    return p;
  }
  const uint8 *data = *h;
  bool fits = data && p.handleSize >= 4 && Load32(data) >= 0;
  int32 pos = 4;
  if (fits) {
    p.count = Load32(data);
    for (int32 i = 0; i < p.count && fits; i++) {
      if (i == at) p.offset = pos;
      int32 n = p.handleSize - pos >= 4 ? Load32(data + pos) : -1;
      fits = n >= 0 && n <= p.handleSize - pos - 4 && Round4(n) <= p.handleSize - pos - 4;
      if (fits) pos += 4 + Round4(n);
    }
  }
  if (!fits) {
    DBAssert(__FILE__, __LINE__, "long-string list fits its handle");
    p.err = mgArgErr;
    return p;
  }
  if (at >= p.count) p.offset = pos;
  p.size = pos;
  return p;
}

}  // namespace

extern "C" {

// ---- Long strings in handles ----

MgErr LStrAppend(LStrHandle h, ConstLStrPtr s) {
  if (!h || !s) {
    DBASSERT(h && s);
    return mgArgErr;
  }
  UHandle uh = reinterpret_cast<UHandle>(h);
  int32 have = LiveSize(uh, true);
  if (have < 0) return mZoneErr;
  int32 at = (*h)->cnt, n = s->cnt > 0 ? s->cnt : 0;
  if (have < 4 || at < 0 || at > have - 4) {
    DBAssert(__FILE__, __LINE__, "long string fits its handle");
    return mgArgErr;
  }
  if (n > 0x7FFFFFFF - 4 - at) return mFullErr;
  int32 need = 4 + at + n;
  // The source may lie in this very handle (a string appended to itself);
  // growing may move the data, so its place is kept as an offset.
  const uint8 *base = *uh;
  const uint8 *src = s->str;
  bool inside = src >= base && src < base + have;
  int32 offset = inside ? int32(src - base) : 0;
  if (have < need) {
    MgErr err = AZSetHandleSize(uh, need);
    if (err) return err;
    if (inside) src = *uh + offset;
  }
  memmove((*h)->str + at, src, size_t(n));
  (*h)->cnt = at + n;
  return mgNoErr;
}

MgErr LStrCat(LStrHandle h, ConstLStrPtr s) {
  MgErr err = LStrAppend(h, s);
  if (err) return err;
  return AZSetHandleSize(reinterpret_cast<UHandle>(h), (*h)->cnt + 4);
}

// ---- Counted lists of length-byte strings ----

int32 CPStrSize(const CPStr *list) {
  if (!list) {
    DBASSERT(list != nullptr);
    return 0;
  }
  const uint8 *p = reinterpret_cast<const uint8 *>(list) + 4;
  for (int32 i = 0; i < list->cnt; i++) p += 1 + *p;
  return int32(p - reinterpret_cast<const uint8 *>(list));
}

int32 CPStrCmp(const CPStr *a, const CPStr *b) {
  if (!a || !b) {
    DBASSERT(a && b);
    return 0;
  }
  int32 na = a->cnt > 0 ? a->cnt : 0, nb = b->cnt > 0 ? b->cnt : 0;
  const uint8 *x = a->str, *y = b->str;
  for (int32 i = 0; i < na && i < nb; i++) {
    int32 d = PStrCmp(x, y);
    if (d) return d;
    x += 1 + *x;
    y += 1 + *y;
  }
  return na - nb;
}

Bool32 CPStrEqual(const CPStr *a, const CPStr *b) {
  if (!a || !b) {
    DBASSERT(a && b);
    return 0;
  }
  return a->cnt == b->cnt && CPStrCmp(a, b) == 0;
}

MgErr CPStrInsert(CPStrHandle h, ConstPStr s, int32 index) {
  return CPStrInsertEx(h, s, index, 1);
}

MgErr CPStrInsertEx(CPStrHandle h, ConstPStr s, int32 index, Bool32 alwaysResize) {
  if (!s) {
    DBASSERT(s != nullptr);
    return mgArgErr;
  }
  // A copy first: the string may lie in the list, which moves.
  uint8 copy[256];
  PStrCpy(copy, s);
  ListPlace p = PlaceInList(h, index, true);
  if (p.err) return p.err;
  int32 grow = copy[0] + 1;
  if (p.size > 0x7FFFFFFF - grow) return mFullErr;
  int32 newSize = p.size + grow;
  UHandle uh = reinterpret_cast<UHandle>(h);
  if (alwaysResize || p.handleSize < newSize) {
    MgErr err = AZSetHandleSize(uh, newSize);
    if (err) return err;
  }
  uint8 *data = *uh;
  memmove(data + p.offset + grow, data + p.offset, size_t(p.size - p.offset));
  memcpy(data + p.offset, copy, size_t(grow));
  (*h)->cnt = p.count + 1;
  return mgNoErr;
}

CPStrPtr CPStrRemove(CPStrHandle h, int32 index) {
  ListPlace p = PlaceInList(h, index, false);
  if (p.err || p.count == 0) return nullptr;
  uint8 *data = reinterpret_cast<uint8 *>(*h);
  int32 gone = data[p.offset] + 1;
  memmove(data + p.offset, data + p.offset + gone, size_t(p.size - p.offset - gone));
  (*h)->cnt = p.count - 1;
  // Shrinking cannot lose data; should it fail the list is whole, only the
  // handle is larger than it needs to be.
  AZSetHandleSize(reinterpret_cast<UHandle>(h), p.size - gone);
  return *h;
}

PStr CPStrIndex(CPStrHandle h, int32 index) {
  ListPlace p = PlaceInList(h, index, false);
  if (p.err || p.count == 0) return nullptr;
  return reinterpret_cast<uint8 *>(*h) + p.offset;
}

MgErr CPStrReplace(CPStrHandle h, ConstPStr s, int32 index) {
  if (!s) {
    DBASSERT(s != nullptr);
    return mgArgErr;
  }
  uint8 copy[256];
  PStrCpy(copy, s);
  ListPlace p = PlaceInList(h, index, false);
  if (p.err) return p.err;
  if (p.count == 0) return mgArgErr;
  UHandle uh = reinterpret_cast<UHandle>(h);
  int32 oldLen = (*uh)[p.offset], newLen = copy[0];
  int32 newSize = p.size + newLen - oldLen;
  if (newLen > oldLen) {
    MgErr err = AZSetHandleSize(uh, newSize);
    if (err) return err;
  }
  uint8 *data = *uh;
  int32 tail = p.offset + 1 + oldLen;
  memmove(data + p.offset + 1 + newLen, data + tail, size_t(p.size - tail));
  memcpy(data + p.offset, copy, size_t(newLen) + 1);
  if (newLen < oldLen) AZSetHandleSize(uh, newSize);
  return mgNoErr;
}

MgErr CPStrClear(CPStrHandle h) {
  if (!h) {
    DBASSERT(h != nullptr);
    return mgArgErr;
  }
  UHandle uh = reinterpret_cast<UHandle>(h);
  if (LiveSize(uh, true) < 0) return mZoneErr;
  MgErr err = AZSetHandleSize(uh, 5);
  if (err) return err;
  (*h)->cnt = 1;
  (*h)->str[0] = 0;
  return mgNoErr;
}

int32 CPStrFindDuplicate(const CPStr *list) {
  if (!list) {
    DBASSERT(list != nullptr);
    return 0;
  }
  // Strings by hash, so a long listing is not compared pair by pair.
  std::unordered_multimap<uInt32, const uint8 *> seen;
  const uint8 *s = list->str;
  for (int32 i = 0; i < list->cnt; i++, s += 1 + *s) {
    uInt32 key = PStrHash(s, 0);
    auto range = seen.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (PStrEqual(it->second, s)) return i;
    seen.emplace(key, s);
  }
  return 0;
}

// ---- Lists of long strings ----

int32 LStrListSize(const void *list) {
  if (!list) {
    DBASSERT(list != nullptr);
    return 0;
  }
  const uint8 *data = static_cast<const uint8 *>(list);
  int32 count = Load32(data), pos = 4;
  for (int32 i = 0; i < count; i++) {
    int32 n = Load32(data + pos);
    pos += 4 + Round4(n > 0 ? n : 0);
  }
  return pos;
}

LStrPtr LStrListIndex(const void *list, int32 index) {
  if (!list) {
    DBASSERT(list != nullptr);
    return nullptr;
  }
  const uint8 *data = static_cast<const uint8 *>(list);
  int32 count = Load32(data);
  if (count <= 0) return nullptr;
  index = Clamp(index, 0, count - 1);
  int32 pos = 4;
  for (int32 i = 0; i < index; i++) {
    int32 n = Load32(data + pos);
    pos += 4 + Round4(n > 0 ? n : 0);
  }
  return reinterpret_cast<LStrPtr>(const_cast<uint8 *>(data + pos));
}

MgErr LStrListInsert(UHandle h, ConstLStrPtr s, int32 index, Bool32 azHandle,
                     Bool32 alwaysResize) {
  if (!h || !s) {
    DBASSERT(h && s);
    return mgArgErr;
  }
  bool az = azHandle != 0;
  EntryPlace p = PlaceEntry(h, 0x7FFFFFFF, az);
  if (p.err) return p.err;
  if (index < 0) index = 0;
  if (index < p.count) p = PlaceEntry(h, index, az);
  int32 n = s->cnt > 0 ? s->cnt : 0;
  if (n > 0x7FFFFFF0 - p.size) return mFullErr;
  int32 grow = 4 + Round4(n);
  int32 newSize = p.size + grow;
  // The entry may come from this very list, which moves: copy it out first.
  const uint8 *src = s->str;
  UPtr copy = nullptr;
  if (src >= *h && src < *h + p.handleSize) {
    copy = DSNewPtr(n);
    if (!copy) return mFullErr;
    memcpy(copy, src, size_t(n));
    src = copy;
  }
  if (alwaysResize || p.handleSize < newSize) {
    MgErr err = Resize(h, newSize, az);
    if (err) {
      if (copy) DSDisposePtr(copy);
      return err;
    }
  }
  uint8 *data = *h;
  memmove(data + p.offset + grow, data + p.offset, size_t(p.size - p.offset));
  Store32(data + p.offset, n);
  memmove(data + p.offset + 4, src, size_t(n));
  memset(data + p.offset + 4 + n, 0, size_t(grow - 4 - n));
  Store32(data, p.count + 1);
  if (copy) DSDisposePtr(copy);
  return mgNoErr;
}

MgErr LStrListSwap(UHandle h) {
  if (!h) {
    DBASSERT(h != nullptr);
    return mgArgErr;
  }
  int32 size = LiveSize(h, true);
  if (size < 0) return mZoneErr;
  uint8 *data = *h;
  // The same call turns a stored list into memory order and back, so the
  // lengths are read in whichever order walks the handle exactly.
  bool swapped;
  if (LStrListFills(data, size, false))
    swapped = false;
  else if (LStrListFills(data, size, true))
    swapped = true;
  else {
    DBAssert(__FILE__, __LINE__, "long-string list fills its handle");
    return mCorruptErr;
  }
  int32 count = Load32(data);
  Store32(data, Swap32(count));
  if (swapped) count = Swap32(count);
  int32 pos = 4;
  for (int32 i = 0; i < count; i++) {
    int32 n = Load32(data + pos);
    Store32(data + pos, Swap32(n));
    if (swapped) n = Swap32(n);
    pos += 4 + Round4(n);
  }
  return mgNoErr;
}

// ---- Line breaks ----

}  // extern "C"

namespace {

// The size of a handle whose text from `start` on has its line breaks
// converted; mZoneErr for a handle that is not live, mgArgErr for a start
// outside the text.
MgErr BreakText(UHandle h, int32 start, bool az, int32 *size) {
  *size = LiveSize(h, az);
  if (*size < 0) return mZoneErr;
  if (start < 0 || start > *size) {
    DBASSERT(start >= 0 && start <= *size);
    return mgArgErr;
  }
  return mgNoErr;
}

// The line breaks of text[start, size): a CR LF or LF CR is one pair; any
// other CR or LF stands single.
struct Breaks {
  int32 pairs = 0;
  int32 singles = 0;
  bool reversedPair = false;  // an LF CR pair
  bool singleCR = false;
};

Breaks CountBreaks(const uint8 *text, int32 start, int32 size) {
  Breaks b;
  for (int32 i = start; i < size; i++) {
    uint8 c = text[i];
    if (c != CR && c != LF) continue;
    uint8 other = c == CR ? LF : CR;
    if (i + 1 < size && text[i + 1] == other) {
      b.pairs++;
      b.reversedPair |= c == LF;
      i++;
    } else {
      b.singles++;
      b.singleCR |= c == CR;
    }
  }
  return b;
}

}  // namespace

extern "C" {


MgErr StrHConvertToNative(UHandle h, int32 start, Bool32 azHandle) {
  bool az = azHandle != 0;
  int32 size;
  if (MgErr err = BreakText(h, start, az, &size)) return err;
  // The breaks that grow are the single CRs and LFs.
  const Breaks b = CountBreaks(*h, start, size);
  const int32 singles = b.singles;
  if (!singles && !b.reversedPair) return mgNoErr;
  if (singles > 0x7FFFFFFF - size) return mFullErr;
  if (singles) {
    MgErr err = Resize(h, size + singles, az);
    if (err) return err;
  }
  // Move the text to the end of the grown handle and write it forward from
  // the start: the writer never overtakes the reader.
  uint8 *data = *h;
  int32 n = size - start;
  memmove(data + start + singles, data + start, size_t(n));
  const uint8 *src = data + start + singles, *end = src + n;
  uint8 *dst = data + start;
  while (src < end) {
    uint8 c = *src++;
    if (c != CR && c != LF) {
      *dst++ = c;
      continue;
    }
    uint8 other = c == CR ? LF : CR;
    if (src < end && *src == other) src++;
    *dst++ = CR;
    *dst++ = LF;
  }
  return mgNoErr;
}

MgErr StrHConvertFromNative(UHandle h, int32 start, Bool32 azHandle) {
  bool az = azHandle != 0;
  int32 size;
  if (MgErr err = BreakText(h, start, az, &size)) return err;
  uint8 *data = *h;
  const Breaks b = CountBreaks(data, start, size);
  const int32 pairs = b.pairs;
  if (!pairs && !b.singleCR) return mgNoErr;
  int32 dst = start;
  for (int32 i = start; i < size; i++) {
    uint8 c = data[i];
    if (c != CR && c != LF) {
      data[dst++] = c;
      continue;
    }
    uint8 other = c == CR ? LF : CR;
    if (i + 1 < size && data[i + 1] == other) i++;
    data[dst++] = LF;
  }
  // Shrinking a live handle does not fail; were it to, the text is whole and
  // only the handle's tail holds stale bytes.
  return pairs ? Resize(h, size - pairs, az) : mgNoErr;
}

}  // extern "C"
