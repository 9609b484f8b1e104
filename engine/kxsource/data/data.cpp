// Data operations by type descriptor: default data, reset, freeing and
// emptying held handles, shrinking, deep copy, copy with conversion and
// changing the shape of arrays. Every walk reads the descriptor and the
// datum together; flat data moves as one block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "datawalk.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"

using namespace kxdata;

namespace {

uInt8 *At(void *d, int32 off) { return static_cast<uInt8 *>(d) + off; }
const uInt8 *At(const void *d, int32 off) { return static_cast<const uInt8 *>(d) + off; }

// Calls op(element descriptor, element data) for each field of the cluster
// at d in order, stopping at the first error.
template <class Op>
MgErr ForEachField(ConstTDPtr td, void *d, Op op) {
  int32 off = 0;
  ConstTDPtr e = FirstElem(td);
  for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
    // The offset is aligned for a field before op sees it and moves on by the bare data size
    // afterwards. The other cluster walks below repeat this order, since they must all agree on
    // where a field lies.
    off = AlignDatum(e, off);
    if (MgErr err = op(e, At(d, off))) return err;
    off += DataSize(e);
  }
  return mgNoErr;
}

// Number of element slots an array handle holds (its capacity).
int32 SlotCount(UHandle h, int32 header, int32 esize) {
  // The count comes from the handle's size, not from its dimension words. A handle of 23 bytes
  // with a header of 4 and elements of 8 has 2 slots; the 3 bytes left over are ignored, and a
  // handle shorter than its header has 0.
  if (!h || esize <= 0) return 0;
  const int32 n = (DSGetHandleSize(h) - header) / esize;
  return n > 0 ? n : 0;
}

// A copy of a descriptor with every boolean code switched, for the older
// data form's destination layout.
struct SwitchedTD {
  std::vector<uInt8> buf;
  ConstTDPtr td() const { return buf.data(); }
};
SwitchedTD SwitchBools(ConstTDPtr td) {
  SwitchedTD s;
  // The descriptor is copied first because TDSetBoolCode edits it in place and the caller's must
  // stay as it is. When an 8-bit boolean is found the copy is set to the 16-bit code, else to the
  // 8-bit one. td() points into buf, so the SwitchedTD has to outlive each use of that descriptor.
  s.buf.assign(td, td + TDSize(td));
  TDSetBoolCode(s.buf.data(), TDHasBool8(td) ? kTDBool16 : kTDBool);
  return s;
}

MgErr InflateRec(ConstTDPtr td, void *d);

MgErr InflateArray(ConstTDPtr td, void *d) {
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  int32 count = FullCount(td);
  if (count == -2) return mFullErr;
  if (count < 0) count = 0;
  const int32 esize = DataSize(e);
  // Dividing instead of multiplying keeps the test itself from overflowing. With elements of 8
  // bytes the first refused count is 134217728, which would be exactly 1 GB.
  if (esize > 0 && count >= 0x40000000 / esize) return mFullErr;
  const int32 header = ArrHeader(e, n);
  UHandle h = DSNewHClr(header + count * esize);
  if (!h) return mFullErr;
  // The handle is stored before its elements are filled. If one of them fails, the array hangs off
  // d with its remaining slots still null, so the caller can free what was built by deflating d.
  StPtr(d, h);
  for (int32 i = 0; i < n; ++i) {
    const int32 w = DimWord(td, i);
    // Only a fixed dimension starts with its size in the header. For the others the word is 0,
    // even where slots were allocated for them; the loop below fills those slots all the same, so
    // that they hold valid handles when the size grows later.
    St32(*h + 4 * i, IsFixedWord(w) ? WordSize(w) : 0);
  }
  if (esize > 0 && HasHandles(e)) {
    for (int32 i = 0; i < count; ++i) {
      MgErr err = InflateRec(e, *h + header + i * esize);
      if (err) return err;
    }
  }
  return mgNoErr;
}

// Fills zeroed memory with the default data of a type.
MgErr InflateRec(ConstTDPtr td, void *d) {
  td = Strip(td);
  const int32 code = TDCode(td);
  switch (code) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      const int32 w = Bound(td);
      const int32 s = IsVarWord(w) ? 0 : WordSize(w);
      // A larger size would overflow when the 4 bytes of the length word are added.
      if (s > 0x7FFFFFFF - 4) return mFullErr;
      UHandle h = DSNewHClr(s + 4);
      if (!h) return mFullErr;
      // A fixed string always holds its full size: its length word says so.
      if (IsFixedWord(w)) St32(*h, s);
      StPtr(d, h);
      return mgNoErr;
    }
    case kTDHandle: {
      UHandle h = AZNewHandle(0);
      if (!h) return mFullErr;
      StPtr(d, h);
      return mgNoErr;
    }
    case kTDPath: {
      Path p = FEmptyPath(nullptr);
      if (!p) return mFullErr;
      StPtr(d, p);
      return mgNoErr;
    }
    case kTDArray:
      return InflateArray(td, d);
    case kTDCluster:
      return ForEachField(td, d, [](ConstTDPtr e, void *f) { return InflateRec(e, f); });
    case kTDUnion:
      // The default of a union with a selector is the default of its first member, built in place
      // at d. Without a selector the zeroed bytes are left as they are.
      return TDCount(td) > 0 && UnionHasSelector(td) ? InflateRec(FirstElem(td), d) : mgNoErr;
    case kTDFunction:
      KX_ASSERT("InflateDefData: function type has no data");
      return mgArgErr;
    default:
      // Flat types need no work because zero is their default. This is why the memory must be
      // cleared before the call: nothing here would overwrite old bits.
      return mgNoErr;
  }
}

int32 DeflateRec(ConstTDPtr td, void *d, const void *end, bool freeing);

int32 DeflateArray(ConstTDPtr td, void *d, bool freeing) {
  UHandle h = LdH(d);
  if (!h) return 0;
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  const int32 esize = DataSize(e);
  const int32 header = ArrHeader(e, n);
  int32 bytes = 0;
  if (esize > 0 && HasHandles(e)) {
    // The walk covers the capacity rather than the present sizes, because slots past the sizes can
    // hold handles too. The elements are freed outright even when the array's own handle is kept,
    // and DeflateRec leaves null in place of what it frees.
    const int32 slots = SlotCount(h, header, esize);
    for (int32 i = 0; i < slots; ++i) {
      uInt8 *p = *h + header + i * esize;
      bytes += DeflateRec(e, p, p + esize, true);
    }
  }
  const int32 size = DSGetHandleSize(h);
  bytes += size;
  if (freeing) {
    DSDisposeHandle(h);
    StPtr(d, nullptr);
    return bytes;
  }
  // A kept array ends in one of three states. A variable one is cut down to its dimension words,
  // all 0. One whose dimensions are all fixed keeps its sizes and storage and has its elements
  // zeroed. A remaining one keeps its storage and has its sizes set to 0. The last two release no
  // array storage, so its size is taken out of the total again.
  const int32 full = FullCount(td);
  if (full == -1) {
    DSSetHandleSize(h, 4 * n);
    ClearMem(*h, 4 * n);
  } else if (IsFixedWord(DimWord(td, 0)) && [&] {
               for (int32 i = 0; i < n; ++i)
                 if (!IsFixedWord(DimWord(td, i))) return false;
               return true;
             }()) {
    if (size > header) ClearMem(*h + header, size - header);
    bytes -= size;
  } else {
    ClearMem(*h, 4 * n);
    bytes -= size;
  }
  return bytes;
}

// Returns a count of the bytes given up. With freeing set, handles and paths are disposed and
// their places set to null, so a second pass over the same datum finds nothing to do. Without it
// the handle stays and only its contents go. A datum that starts at or past end is left alone.
int32 DeflateRec(ConstTDPtr td, void *d, const void *end, bool freeing) {
  if (d >= end) return 0;
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      UHandle h = LdH(d);
      if (!h) return 0;
      const int32 size = DSGetHandleSize(h);
      if (freeing) {
        DSDisposeHandle(h);
        StPtr(d, nullptr);
        return size;
      }
      const int32 w = Bound(td);
      if (IsVarWord(w)) {
        DSSetHandleSize(h, 4);
        St32(*h, 0);
        return size - 4;
      }
      // A string that is not variable keeps its capacity, so no bytes are counted. A bounded one
      // gets length 0; a fixed one is not touched, because its length word must go on giving the
      // full size.
      if (!IsFixedWord(w)) St32(*h, 0);
      return 0;
    }
    case kTDHandle: {
      UHandle h = LdH(d);
      if (!h) return 0;
      const int32 size = AZGetHandleSize(h);
      if (freeing) {
        AZDisposeHandle(h);
        StPtr(d, nullptr);
      } else {
        AZSetHandleSize(h, 0);
      }
      return size;
    }
    case kTDPath: {
      Path p = static_cast<Path>(LdPtr(d));
      if (!p) return 0;
      const int32 size = FPathSize(p);
      if (freeing) {
        FDisposePath(p);
        StPtr(d, nullptr);
        return size;
      }
      FEmptyPath(p);
      return 0;
    }
    case kTDArray:
      return DeflateArray(td, d, freeing);
    case kTDCluster: {
      int32 bytes = 0;
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      const int32 count = TDCount(td);
      for (int32 i = 0; i < count; ++i) {
        ConstTDPtr next = NextElem(e);
        off = AlignDatum(e, off);
        // A field's end is the start of the next one, padding included, or its own last byte for
        // the final field. If a 1-byte field is followed by one that aligns to 4, the first ends
        // at offset 4. The caller's end still limits the result.
        const int32 stop = i + 1 < count ? AlignDatum(next, off + DataSize(e)) : off + DataSize(e);
        const void *elemEnd = std::min(end, static_cast<const void *>(At(d, stop)));
        bytes += DeflateRec(e, At(d, off), elemEnd, freeing);
        off += DataSize(e);
        e = next;
      }
      return bytes;
    }
    case kTDUnion: {
      // A negative selector names no member, so it isn't known which handles the union holds and
      // none is freed.
      const int32 sel = UnionSel(td, d);
      if (sel < 0) return 0;
      return DeflateRec(ElemAt(td, sel), d, end, freeing);
    }
    case kTDFunction:
      KX_ASSERT("DeflateData: function type has no data");
      return 0;
    default:
      return 0;
  }
}

bool NoShrink(ConstTDPtr td) { return (TDFlags(td) & (kTDFlagNoShrink1 | kTDFlagNoShrink2)) != 0; }

int32 ShrinkRec(ConstTDPtr td, void *d, const void *end) {
  // The flags are tested on the descriptor as given and again on what Strip returns, so a mark on
  // either one keeps the datum from being shrunk.
  if (d >= end || NoShrink(td)) return 0;
  td = Strip(td);
  if (NoShrink(td)) return 0;
  switch (TDCode(td)) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      UHandle h = LdH(d);
      if (!h || !IsVarWord(Bound(td))) return 0;
      const int32 size = DSGetHandleSize(h);
      if (size <= 4) return 0;
      DSSetHandleSize(h, 4);
      St32(*h, 0);
      return size - 4;
    }
    case kTDHandle: {
      UHandle h = LdH(d);
      if (!h) return 0;
      const int32 size = AZGetHandleSize(h);
      AZSetHandleSize(h, 0);
      return size;
    }
    case kTDPath: {
      Path p = static_cast<Path>(LdPtr(d));
      // A path that is empty already, or that is not a path, is left as it is. For the others the
      // result is the difference in size before and after, since the emptied path still takes some
      // room.
      if (!p || !FIsAPath(p) || FIsEmptyPath(p)) return 0;
      const int32 before = FPathSize(p);
      FEmptyPath(p);
      return before - FPathSize(p);
    }
    case kTDArray: {
      UHandle h = LdH(d);
      if (!h) return 0;
      const int32 n = Dims(td);
      ConstTDPtr e = TDArrayElem(td);
      const int32 esize = DataSize(e);
      const int32 header = ArrHeader(e, n);
      const bool variable = FullCount(td) == -1;
      int32 bytes = 0;
      if (esize > 0 && HasHandles(e)) {
        const int32 slots = SlotCount(h, header, esize);
        for (int32 i = 0; i < slots; ++i) {
          uInt8 *p = *h + header + i * esize;
          // The elements of a variable array are about to be cut off, so their handles are freed.
          // In an array of set capacity the elements remain in place, and each one is only shrunk
          // by the same rules, its own flags included.
          bytes += variable ? DeflateRec(e, p, p + esize, true) : ShrinkRec(e, p, p + esize);
        }
      }
      if (variable) {
        const int32 size = DSGetHandleSize(h);
        // The dimension words are kept, so a one-dimensional array of 84 bytes shrinks to 4 and
        // adds 80 to the result. They are then cleared, since no elements are left for them to
        // count.
        if (size > 4 * n) {
          DSSetHandleSize(h, 4 * n);
          bytes += size - 4 * n;
        }
        ClearMem(*h, 4 * n);
      }
      return bytes;
    }
    case kTDCluster: {
      int32 bytes = 0, off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        off = AlignDatum(e, off);
        bytes += ShrinkRec(e, At(d, off), end);
        off += DataSize(e);
      }
      return bytes;
    }
    case kTDUnion: {
      const int32 sel = UnionSel(td, d);
      if (sel < 0) return 0;
      return ShrinkRec(ElemAt(td, sel), d, end);
    }
    case kTDFunction:
      KX_ASSERT("ShrinkDataHandles: function type has no data");
      return 0;
    default:
      return 0;
  }
}

// Unlike InflateRec, this works on a datum that is already in use: the handles it finds are kept
// and emptied where possible instead of being replaced. The memory must therefore hold valid
// handles or nulls, not stray bits.
MgErr ResetRec(ConstTDPtr td, void *d) {
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(d));
      const int32 w = Bound(td);
      MgErr err;
      if (IsVarWord(w)) {
        err = CopyString(nullptr, &h);
      } else if (!h) {
        err = InflateRec(td, d);
        return err;
      } else {
        // Copying from a null source gives the default without changing the capacity: a fixed
        // string gets all its bytes cleared and keeps its length, a bounded one gets length 0.
        err = CopyBndFixString(nullptr, &h, w);
      }
      StPtr(d, h);
      return err;
    }
    case kTDHandle: {
      UHandle h = LdH(d);
      if (h) return AZSetHandleSize(h, 0);
      return InflateRec(td, d);
    }
    case kTDPath: {
      Path p = static_cast<Path>(LdPtr(d));
      p = FEmptyPath(p);
      StPtr(d, p);
      return p ? mgNoErr : mFullErr;
    }
    case kTDArray: {
      UHandle h = LdH(d);
      const int32 n = Dims(td);
      ConstTDPtr e = TDArrayElem(td);
      int32 full = FullCount(td);
      if (full == -2) return mFullErr;
      if (full < 0) full = 0;
      if (!h) {
        if (full != 0) {
          KX_ASSERT("ResetToDefault: sized array without a handle");
          return mgArgErr;
        }
        // Where no capacity is called for, a null handle already stands for the empty array, so
        // nothing is allocated.
        return mgNoErr;
      }
      if (full == 0) {
        // With freeing false the handle survives and only its contents go. The end passed here
        // just has to lie past d, because DeflateRec compares it with the start of the datum.
        DeflateRec(td, d, At(d, 4), false);
        return mgNoErr;
      }
      for (int32 i = 0; i < n; ++i) {
        const int32 w = DimWord(td, i);
        St32(*h + 4 * i, IsFixedWord(w) ? WordSize(w) : 0);
      }
      const int32 esize = DataSize(e);
      const int32 header = ArrHeader(e, n);
      // The whole capacity is reset, including slots that the sizes just written do not count, so
      // no old value can turn up when the array is filled again.
      const int32 slots = SlotCount(h, header, esize);
      if (esize > 0 && HasHandles(e)) {
        for (int32 i = 0; i < slots; ++i) {
          MgErr err = ResetRec(e, *h + header + i * esize);
          if (err) return err;
        }
      } else if (slots > 0) {
        ClearMem(*h + header, slots * esize);
      }
      return mgNoErr;
    }
    case kTDCluster:
      return ForEachField(td, d, [](ConstTDPtr e, void *f) { return ResetRec(e, f); });
    case kTDUnion: {
      if (!UnionHasSelector(td)) {
        // No selector tells which member is live, so the bytes are cleared as plain data.
        ClearMem(d, DataSize(td));
        return mgNoErr;
      }
      const int32 sel = UnionSel(td, d);
      if (sel < 0) return mgArgErr;
      if (sel == 0) return ResetRec(FirstElem(td), d);
      // Leaving another member takes three steps in this order: free what it holds, clear the
      // union so that the selector and old bits are gone, then build the first member, for which
      // InflateRec needs zeroed memory. If the first member is live already, it is reset in place
      // and keeps its handles.
      if (HasHandles(td)) DeflateRec(ElemAt(td, sel), d, At(d, DataSize(td)), true);
      ClearMem(d, DataSize(td));
      return InflateRec(FirstElem(td), d);
    }
    case kTDFunction:
      KX_ASSERT("ResetToDefault: function type has no data");
      return mgArgErr;
    default:
      ClearMem(d, DataSize(td));
      return mgNoErr;
  }
}

// ---- Deep copy ----

MgErr CopyRec(ConstTDPtr st, ConstTDPtr dt, const void *s, void *d, int32 o);

// Packs 8-bit booleans into 16-bit words, each innermost row starting a new
// word at bit 15.
void PackBools(const uInt8 *src, uInt16 *dst, int32 rows, int32 m) {
  // A row of 20 booleans takes 2 words; the second uses its top 4 bits and leaves the other 12 at
  // 0.
  const int32 words = (m + 15) / 16;
  for (int32 r = 0; r < rows; ++r) {
    for (int32 w = 0; w < words; ++w) {
      uInt16 word = 0;
      for (int32 b = 0; b < 16 && w * 16 + b < m; ++b)
        if (src[r * m + w * 16 + b]) word |= uInt16(0x8000u >> b);
      std::memcpy(dst + r * words + w, &word, 2);
    }
  }
}
void UnpackBools(const uInt16 *src, uInt8 *dst, int32 rows, int32 m) {
  const int32 words = (m + 15) / 16;
  for (int32 r = 0; r < rows; ++r)
    for (int32 i = 0; i < m; ++i) {
      // The word is copied out bytewise, so src need not be aligned for a 16-bit read. Element 17
      // of a row is found in word 1 under the mask 0x4000.
      uInt16 word;
      std::memcpy(&word, src + r * words + i / 16, 2);
      dst[r * m + i] = (word & (0x8000u >> (i % 16))) ? 1 : 0;
    }
}

MgErr CopyBoolArray(ConstTDPtr st, const void *s, void *d) {
  const int32 n = Dims(st);
  ConstTDPtr se = Strip(TDArrayElem(st));
  UHandle sh = LdH(s), dh = LdH(d);
  // For a null source the sizes stay 0, so the destination becomes an empty array instead of an
  // error.
  std::vector<int32> dims(n, 0);
  if (sh) std::memcpy(dims.data(), *sh, 4 * n);
  const int32 m = n > 0 ? dims[n - 1] : 0;
  const int32 count = NArrayElts(n, dims.data());
  if (count < 0) return mFullErr;
  // All dimensions but the last fold into rows: sizes 3 by 20 give a count of 60 and 3 rows.
  // Packed, that is 3 * 2 = 6 words or 12 bytes after the header; unpacked, it is 60 bytes.
  const int32 rows = m > 0 ? count / m : 0;
  const int32 header = 4 * n;  // both element kinds align to at most 2
  MgErr err;
  if (TDCode(se) == kTDBool) {
    const int32 words = n > 0 ? NBoolArrayWords(n, dims.data()) : 0;
    if (words < 0 || words > 0x1FFFFFFF) return mFullErr;
    const int32 size = AlignDatum(TDTableEntry(2), header) + 2 * words;
    err = dh ? DSSetHSzClr(dh, size) : ((dh = DSNewHClr(size)) ? mgNoErr : mFullErr);
    if (err) return mFullErr;
    StPtr(d, dh);
    if (count > 0)
      PackBools(*sh + header, reinterpret_cast<uInt16 *>(*dh + AlignDatum(TDTableEntry(2), header)), rows, m);
  } else {
    if (count > 0x3FFFFFFF) return mFullErr;
    const int32 size = header + count;
    err = dh ? DSSetHSzClr(dh, size) : ((dh = DSNewHClr(size)) ? mgNoErr : mFullErr);
    if (err) return mFullErr;
    StPtr(d, dh);
    if (count > 0)
      UnpackBools(reinterpret_cast<const uInt16 *>(*sh + AlignDatum(se, header)), *dh + header, rows, m);
  }
  // The sizes go in last, when the resize has succeeded; a destination that could not be resized
  // keeps its old sizes.
  std::memcpy(*dh, dims.data(), 4 * n);
  return mgNoErr;
}

MgErr CopyArray(ConstTDPtr st, ConstTDPtr dt, const void *s, void *d, int32 o) {
  const int32 n = Dims(st);
  ConstTDPtr se = TDArrayElem(st);
  ConstTDPtr de = TDArrayElem(dt);
  const int32 sc = TDCode(Strip(se));
  if ((o & kDataOldForm) && (sc == kTDBool || sc == kTDBool16)) return CopyBoolArray(st, s, d);
  SwitchedTD switched;
  if ((o & kDataOldForm) && de == se && HasHandles(se)) {
    // When one descriptor serves both sides, the destination's layout comes from a switched copy.
    // The size and header of its elements are taken from that copy below, which is why source and
    // destination are stepped with separate strides.
    switched = SwitchBools(se);
    de = switched.td();
  }
  const int32 sz = DataSize(se), dz = DataSize(de);
  const int32 sh0 = ArrHeader(se, n), dh0 = ArrHeader(de, n);
  UHandle sh = LdH(s);
  UHandle dh = LdH(d);
  if (FullCount(st) == -1) {
    if (!HasHandles(se) && !(o & kDataOldForm)) {
      // Elements without handles need no walk: header and data are copied as one block. The header
      // size is passed for the case of a null source, which leaves a cleared header as the empty
      // array.
      MgErr err = CopyFlatArray(sh0, sh, &dh);
      StPtr(d, dh);
      return err;
    }
    if (!sh) {
      MgErr err = ArrayResizeTo(de, n, &dh, nullptr);
      StPtr(d, dh);
      return err;
    }
    std::vector<int32> dims(n);
    std::memcpy(dims.data(), *sh, 4 * n);
    MgErr err = ArrayResizeTo(de, n, &dh, dims.data());
    // The handle is stored before the elements are copied. Should one of them fail, d already
    // refers to the resized array and nothing is lost.
    StPtr(d, dh);
    if (err) return err;
    const int32 count = NArrayElts(n, dims.data());
    for (int32 i = 0; i < count; ++i) {
      err = CopyRec(se, de, *sh + sh0 + i * sz, *dh + dh0 + i * dz, o);
      if (err) return err;
    }
    return mgNoErr;
  }
  const int32 full = FullCount(st);
  if (full < 0) return mFullErr;
  // An array of set capacity is copied into storage that must exist already and fit exactly;
  // nothing is allocated here. For 10 elements of 4 bytes after a header of 4, the destination
  // must measure 44 bytes.
  if (!dh || (dz > 0 && (SlotCount(dh, dh0, dz) != full || DSGetHandleSize(dh) != dh0 + full * dz))) return mFullErr;
  if (!sh) {
    ClearMem(*dh, 4 * n);
    return mgNoErr;
  }
  if (sz > 0 && SlotCount(sh, sh0, sz) != full) return mFullErr;
  MoveBlock(*sh, *dh, 4 * n);
  if (!HasHandles(se) && sz == dz && !(o & kDataOldForm)) {
    MoveBlock(*sh + sh0, *dh + dh0, full * sz);
    return mgNoErr;
  }
  // Every slot of the capacity is copied, not just those the sizes count, so that the slots past
  // the sizes match the source as well.
  for (int32 i = 0; i < full; ++i) {
    MgErr err = CopyRec(se, de, *sh + sh0 + i * sz, *dh + dh0 + i * dz, o);
    if (err) return err;
  }
  return mgNoErr;
}

MgErr CopyRec(ConstTDPtr st, ConstTDPtr dt, const void *s, void *d, int32 o) {
  st = Strip(st);
  dt = Strip(dt);
  const int32 code = TDCode(st);
  switch (code) {
    case kTDVoid:
    case kTDVoidWrapper:
      return mgNoErr;
    case kTDBool16:
      // The 16-bit form keeps its truth value in bit 15 alone: 0x8000 becomes 1, while 0x7FFF
      // becomes 0. The opposite case below writes 0x8000 for any byte that isn't 0.
      if (TDCode(dt) == kTDBool) {
        *static_cast<uInt8 *>(d) = (Ld16(s) & 0x8000) ? 1 : 0;
      } else {
        MoveBlock(s, d, 2);
      }
      return mgNoErr;
    case kTDBool:
      if (TDCode(dt) == kTDBool16) {
        St16(d, *static_cast<const uInt8 *>(s) ? int16(0x8000) : 0);
      } else {
        *static_cast<uInt8 *>(d) = *static_cast<const uInt8 *>(s);
      }
      return mgNoErr;
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      LStrHandle src = reinterpret_cast<LStrHandle>(LdPtr(s));
      // The destination's bound decides, not the source's: a longer source is cut to what the
      // destination can hold.
      const int32 w = Bound(dt);
      // Fresh array slots hold no handle yet: a bounded one gets its capacity first.
      if (!IsVarWord(w) && !LdPtr(d)) {
        if (MgErr err = InflateRec(dt, d)) return err;
      }
      LStrHandle dst = reinterpret_cast<LStrHandle>(LdPtr(d));
      MgErr err = IsVarWord(w) ? CopyString(src, &dst) : CopyBndFixString(src, &dst, w);
      StPtr(d, dst);
      return err;
    }
    case kTDHandle:
      return CopyHandleSlot(s, d);
    case kTDPath:
      return CopyPathSlot(s, d);
    case kTDRefnum:
      MoveBlock(s, d, 4);
      return mgNoErr;
    case kTDArray:
      return CopyArray(st, dt, s, d, o);
    case kTDCluster: {
      SwitchedTD switched;
      if (o & kDataOldForm) {
        // Only the outermost cluster finds the two descriptors equal. Once the copy is switched,
        // the inner destination descriptors are taken from it and differ from the source's, so
        // nested clusters are not switched a second time.
        if (dt == st) {
          switched = SwitchBools(st);
          dt = switched.td();
        }
      } else if (!HasHandles(st)) {
        MoveBlock(s, d, DataSize(st));
        return mgNoErr;
      }
      int32 so = 0, dof = 0;
      ConstTDPtr se = FirstElem(st), de = FirstElem(dt);
      // Both descriptors are walked in step with an offset each, because a boolean can differ in
      // width between the two layouts and shift the fields after it. The destination must have at
      // least as many fields as the source.
      for (int32 i = 0; i < TDCount(st); ++i, se = NextElem(se), de = NextElem(de)) {
        so = AlignDatum(se, so);
        dof = AlignDatum(de, dof);
        MgErr err = CopyRec(se, de, At(s, so), At(d, dof), o);
        if (err) return err;
        so += DataSize(se);
        dof += DataSize(de);
      }
      return mgNoErr;
    }
    case kTDUnion: {
      const int32 sel = UnionSel(st, s);
      // If the source's selector is unusable, or the destination has no such member, the
      // destination is left as it was and no error is reported.
      if (sel < 0 || sel >= TDCount(dt) || !UnionHasSelector(dt)) return mgNoErr;
      const int32 dsel = UnionSel(dt, d);
      // When another member is live in the destination, its handles are freed and the bytes
      // cleared first. Otherwise CopyRec would take the bits of the old member for a handle of the
      // new one. If both have the same member live, its handles are used again.
      if (dsel != sel && HasHandles(dt)) {
        if (dsel >= 0) DeflateRec(ElemAt(dt, dsel), d, At(d, DataSize(dt)), true);
        ClearMem(d, DataSize(dt));
      }
      return CopyRec(ElemAt(st, sel), ElemAt(dt, sel), s, d, o);
    }
    case kTDFunction:
      KX_ASSERT("CopyData: function type has no data");
      return mgArgErr;
    case kTDSubString:
    case kTDArrayView:
    case kTDFixedBlock:
    case kTDWrapper:
    case kTDHandle34:
    case kTDHandle35:
    case kTDOpaque80:
    case kTDOpaque81:
    case kTDOpaque83:
    case kTDExtKind: {
      // These kinds are moved bit for bit; nothing that such a value may refer to is duplicated.
      const int32 size = DataSize(st);
      if (size > 0) MoveBlock(s, d, size);
      return mgNoErr;
    }
    default:
      if (code <= 0 || code > 0x1E) {
        KX_ASSERT("CopyData: bad numeric code");
        return mgArgErr;
      }
      MoveBlock(s, d, NumSize(code));
      return mgNoErr;
  }
}

}  // namespace

// ---- Public operations ----

MgErr InflateDefData(ConstTDPtr td, void *d) {
  const int32 size = DataSize(td);
  // Clearing comes first because InflateRec leaves flat data untouched. Handles that d held are
  // overwritten and not freed, so a datum still in use has to go through ResetToDefault, or be
  // deflated beforehand.
  if (size > 0) ClearMem(d, size);
  return InflateRec(td, d);
}

MgErr ResetToDefault(ConstTDPtr td, void *d) { return ResetRec(td, d); }

int32 DeflateData(ConstTDPtr td, void *d, const void *end) { return DeflateRec(td, d, end, true); }
int32 DeflateSubData(ConstTDPtr td, void *d, const void *end) { return DeflateRec(td, d, end, false); }
int32 ShrinkDataHandles(ConstTDPtr td, void *d, const void *end) { return ShrinkRec(td, d, end); }

MgErr CopyData(ConstTDPtr td, const void *src, void *dst) { return CopyRec(td, td, src, dst, 0); }
MgErr CopyDataOpt(ConstTDPtr td, const void *src, void *dst, int32 opt) { return CopyRec(td, td, src, dst, opt); }

namespace {
MgErr CopyStringTo(LStrHandle src, LStrHandle *dst) {
  const int32 len = src ? (*src)->cnt : 0;
  // A string copied onto itself is done already, and stopping here keeps the source from being
  // resized as its own destination.
  if (src && src == *dst) return mgNoErr;
  if (!*dst) {
    *dst = reinterpret_cast<LStrHandle>(DSNewHandle(4 + len));
    if (!*dst) return mFullErr;
  } else if (DSGetHandleSize(reinterpret_cast<UHandle>(*dst)) != 4 + len) {
    if (DSSetHandleSize(reinterpret_cast<UHandle>(*dst), 4 + len)) return mFullErr;
  }
  (**dst)->cnt = len;
  if (len > 0) MoveBlock((*src)->str, (**dst)->str, len);
  return mgNoErr;
}

// The bounded and fixed copy from `len` bytes at `bytes`.
MgErr CopyBndFixBytes(const uInt8 *bytes, int32 len, LStrHandle *dst, int32 w, MgErr badSize) {
  const int32 s = WordSize(w);
  // A size word from a descriptor may claim more than a handle can hold.
  if (s > 0x7FFFFFFF - 4) return mFullErr;
  if (!*dst) {
    if (s != 0) KX_ASSERT("CopyBndFixString: missing destination");
    *dst = reinterpret_cast<LStrHandle>(DSNewHClr(s + 4));
    if (!*dst) return mFullErr;
    if (IsFixedWord(w)) (**dst)->cnt = s;
  }
  // The destination's capacity has to match the bound exactly: a bound of 10 calls for a handle of
  // 14 bytes. Another size is refused with the error the caller chose, before a byte is written.
  if (DSGetHandleSize(reinterpret_cast<UHandle>(*dst)) != s + 4) return badSize;
  // With a size of 10 and 3 source bytes, 3 are moved; a fixed string then has the other 7
  // cleared, a bounded one gets length 3. With 15 source bytes, the first 10 are kept and no error
  // is given.
  const int32 n = std::min(len, s);
  if (n > 0) MoveBlock(bytes, (**dst)->str, n);
  if (IsFixedWord(w)) {
    if ((**dst)->cnt != s) {
      KX_ASSERT("CopyBndFixString: fixed string of the wrong length");
      (**dst)->cnt = s;
    }
    if (s > n) ClearMem((**dst)->str + n, s - n);
  } else {
    (**dst)->cnt = n;
  }
  return mgNoErr;
}

MgErr CopyBndFixStringTo(LStrHandle src, LStrHandle *dst, int32 bound) {
  // A null source has length 0, so the null address passed with it is not read.
  return CopyBndFixBytes(src ? (*src)->str : nullptr, src ? (*src)->cnt : 0, dst, bound, mgArgErr);
}

MgErr CopySStringTo(const SubString *src, LStrHandle *dst) {
  if (src->kind != 1) {
    KX_ASSERT("CopySString: sub-string of another kind");
    return mgArgErr;
  }
  // A negative length counts as an empty sub-string, which keeps 4 + len from falling below the
  // length word.
  const int32 len = src->len > 0 ? src->len : 0;
  if (!*dst) {
    *dst = reinterpret_cast<LStrHandle>(DSNewHandle(4 + len));
    if (!*dst) return mFullErr;
  } else if (DSSetHandleSize(reinterpret_cast<UHandle>(*dst), 4 + len)) {
    return mFullErr;
  }
  (**dst)->cnt = len;
  if (len > 0) MoveBlock(src->ptr, (**dst)->str, len);
  return mgNoErr;
}

MgErr CopyPathTo(Path src, Path *dst) {
  // A missing source becomes the value for no path, not an empty path.
  if (!src) {
    *dst = FNotAPath(*dst);
    return *dst ? mgNoErr : mFullErr;
  }
  if (*dst) return FPathCpy(*dst, src);
  // The duplicate is made through a local variable, so *dst remains null if FPathToPath fails.
  Path p = src;
  MgErr err = FPathToPath(&p);
  if (err) return err;
  *dst = p;
  return mgNoErr;
}

MgErr CopyHandleTo(UHandle src, UHandle *dst) {
  const int32 size = src ? AZGetHandleSize(src) : 0;
  if (src && src == *dst) return mgNoErr;
  if (!*dst) {
    *dst = AZNewHandle(size);
    if (!*dst) return mFullErr;
  } else if (AZSetHandleSize(*dst, size)) {
    return mFullErr;
  }
  if (size > 0) MoveBlock(*src, **dst, size);
  return mgNoErr;
}

MgErr CopyFlatArrayTo(int32 emptySize, UHandle src, UHandle *dst) {
  if (src && src == *dst) return mgNoErr;
  if (!*dst) {
    if (src) {
      // DSHandToHand replaces the handle it is given by a new one with the same contents. It gets
      // a local copy here, so that the caller's src stays valid.
      UHandle h = src;
      MgErr err = DSHandToHand(&h);
      if (err) return err;
      *dst = h;
      return mgNoErr;
    }
    *dst = DSNewHClr(emptySize);
    return *dst ? mgNoErr : mFullErr;
  }
  const int32 size = src ? DSGetHandleSize(src) : emptySize;
  if (DSSetHandleSize(*dst, size)) return mFullErr;
  if (src)
    MoveBlock(*src, **dst, size);
  else
    ClearMem(**dst, size);
  return mgNoErr;
}

// Generated code hands these routines the address of a slot inside its
// data, which in a packed cluster (the error cluster's source text) lies
// at any byte: the slot is read and written whole, never dereferenced as
// a handle pointer.
template <class H, class F>
MgErr ThroughSlot(H *slot, F copy) {
  H h = static_cast<H>(LdPtr(slot));
  const MgErr err = copy(&h);
  // Whatever the copy left in h goes back to the slot, also after an error, so the slot does not
  // keep a handle the routine has replaced.
  StPtr(slot, h);
  return err;
}

}  // namespace

MgErr CopyString(LStrHandle src, LStrHandle *dst) {
  return ThroughSlot(dst, [&](LStrHandle *d) { return CopyStringTo(src, d); });
}
MgErr CopyBndFixString(LStrHandle src, LStrHandle *dst, int32 bound) {
  return ThroughSlot(dst, [&](LStrHandle *d) { return CopyBndFixStringTo(src, d, bound); });
}
MgErr CopySString(const SubString *src, LStrHandle *dst) {
  return ThroughSlot(dst, [&](LStrHandle *d) { return CopySStringTo(src, d); });
}
MgErr CopyPath(Path src, Path *dst) {
  return ThroughSlot(dst, [&](Path *d) { return CopyPathTo(src, d); });
}
MgErr CopyHandle(UHandle src, UHandle *dst) {
  return ThroughSlot(dst, [&](UHandle *d) { return CopyHandleTo(src, d); });
}
MgErr CopyFlatArray(int32 emptySize, UHandle src, UHandle *dst) {
  return ThroughSlot(dst, [&](UHandle *d) { return CopyFlatArrayTo(emptySize, src, d); });
}

// ---- Changing the shape of arrays ----

MgErr AdjustArrayDims(ConstTDPtr elem, UHandle h, int32 c, int32 d) {
  if (!h) {
    KX_ASSERT("AdjustArrayDims: no array handle");
    return mgArgErr;
  }
  if (c == d) return mgNoErr;
  const int32 esize = DataSize(elem);
  int32 k = NArrayElts(c, reinterpret_cast<int32 *>(*h));
  if (k < 0 || (esize > 0 && k >= 0x40000000 / esize)) return mFullErr;
  const int32 oldH = ArrHeader(elem, c), newH = ArrHeader(elem, d);
  if (d > c) {
    // When dimensions are added the handle grows first, then the elements move up, and only then
    // do the sizes move to the end of the new header. Moved earlier, the sizes could overwrite the
    // first elements.
    if (DSSetHSzClr(h, newH + k * esize)) return mFullErr;
    if (k * esize > 0) std::memmove(*h + newH, *h + oldH, k * esize);
    std::memmove(*h + 4 * (d - c), *h, 4 * c);
    // The new leading dimensions get 1, which leaves the count as it was: a vector of 5 raised to
    // three dimensions has the sizes 1, 1, 5. An empty array gets 0 there.
    for (int32 i = 0; i < d - c; ++i) St32(*h + 4 * i, k > 0 ? 1 : 0);
    if (newH > 4 * d) ClearMem(*h + 4 * d, newH - 4 * d);
    return mgNoErr;
  }
  // An array of 0 by 5 is empty, but keeping just its last size would claim 5 elements. Clearing
  // all the sizes keeps the result empty.
  if (k == 0) ClearMem(*h, 4 * c);
  // The trailing dimensions are kept, which amounts to the first block of the array. Going from 2
  // by 3 by 4 to one dimension, k is 24 and k2 is 4, so elements 4 to 23 are freed.
  const int32 k2 = NArrayElts(d, reinterpret_cast<int32 *>(*h + 4 * (c - d)));
  if (k2 < 0 || (esize > 0 && k2 >= 0x40000000 / esize)) return mFullErr;
  if (esize > 0 && HasHandles(elem)) {
    // Elements that no longer fit the kept dimensions give up their handles.
    for (int32 i = k2; i < k; ++i) {
      uInt8 *p = *h + oldH + i * esize;
      DeflateRec(elem, p, p + esize, true);
    }
  }
  // The sizes move before the elements, because the elements slide down into the room of the old
  // header and could overwrite them. The handle is cut last, when all that stays has been moved.
  std::memmove(*h, *h + 4 * (c - d), 4 * d);
  const int32 keep = std::min(k, k2);
  if (keep * esize > 0) std::memmove(*h + newH, *h + oldH, keep * esize);
  return DSSetHSzClr(h, newH + k2 * esize) ? mFullErr : mgNoErr;
}

namespace {
// Index arithmetic for the row walks; lives in the call, so two threads
// can re-shape arrays at the same time.
struct DimWalk {
  int32 n;
  std::vector<int32> sizes;
  // The last dimension runs fastest. With sizes 2 by 3, flat index 4 splits into (1, 1), and Join
  // gives 1 * 3 + 1 = 4 again. A size of 0 yields index 0 instead of a division by zero.
  void Split(int32 flat, std::vector<int32> &idx) const {
    for (int32 k = n - 1; k >= 0; --k) {
      idx[k] = sizes[k] ? flat % sizes[k] : 0;
      flat = sizes[k] ? flat / sizes[k] : 0;
    }
  }
  int32 Join(const std::vector<int32> &idx) const {
    int32 flat = 0;
    for (int32 k = 0; k < n; ++k) flat = flat * sizes[k] + idx[k];
    return flat;
  }
};
}  // namespace

MgErr ArrayResizeDims(ConstTDPtr arrTD, UHandle h, const int32 *positions, const int32 *counts, const void *fill) {
  arrTD = Strip(arrTD);
  if (!h) {
    KX_ASSERT("ArrayResizeDims: no array handle");
    return mgArgErr;
  }
  if (fill == reinterpret_cast<const void *>(-1)) {
    KX_ASSERT("ArrayResizeDims: bad fill address");
    return mgArgErr;
  }
  const int32 n = Dims(arrTD);
  ConstTDPtr e = TDArrayElem(arrTD);
  const int32 esize = DataSize(e);
  const int32 header = ArrHeader(e, n);
  int32 dir = 0;
  // The first count that isn't 0 decides for the whole call whether elements are inserted or
  // deleted; counts of the opposite sign are treated as 0 below. If all are 0 there is nothing to
  // do.
  for (int32 k = 0; k < n && !dir; ++k) dir = counts[k] > 0 ? 1 : counts[k] < 0 ? -1 : 0;
  if (!dir) return mgNoErr;
  DimWalk oldW{n, std::vector<int32>(n)}, newW{n, std::vector<int32>(n)};
  std::vector<int32> pos(n), cnt(n);
  int32 product = 1;
  for (int32 k = 0; k < n; ++k) {
    const int32 size = Ld32(*h + 4 * k);
    oldW.sizes[k] = size;
    pos[k] = std::clamp(positions[k], 0, size);
    int32 c = counts[k];
    if (dir > 0) {
      if (c < 0) c = 0;
    } else {
      if (c > 0) c = 0;
      // A deletion can't reach past the end: with size 5, position 3 and count -4, only the 2
      // elements from there on go.
      if (c < pos[k] - size) c = pos[k] - size;
    }
    cnt[k] = c;
    const int64_t ns = int64_t(size) + c;
    if (ns < 0 || ns > 0x7FFFFFFF) return mFullErr;
    newW.sizes[k] = int32(ns);
    // All limits are tested before the handle is touched, so an array refused for its size is
    // still whole.
    if (NumSignificantBits(product) + NumSignificantBits(int32(ns)) > 30) return mFullErr;
    product *= int32(ns);
  }
  const int32 oldCount = NArrayElts(n, oldW.sizes.data());
  if (oldCount < 0) return mFullErr;
  if (esize > 0 && product >= 0x40000000 / esize) return mFullErr;
  const int32 newSize = header + product * esize;
  if (newSize < 0) return mFullErr;
  std::vector<int32> idx(n);
  if (esize > 0 && dir > 0) {
    if (DSSetHSzClr(h, std::max(newSize, DSGetHandleSize(h)))) return mFullErr;
    // Insertion runs from the back, because an old element moves to the same or a higher place and
    // would otherwise overwrite one not yet moved. Inserting a column at position 1 of a 2 by 2
    // array moves element 3 to 5, then 2 to 3, then 1 to 2, and element 0 stays.
    for (int32 f = product - 1; f >= 0; --f) {
      newW.Split(f, idx);
      bool inserted = false;
      for (int32 k = 0; k < n; ++k) {
        if (idx[k] >= pos[k] && idx[k] < pos[k] + cnt[k]) inserted = true;
        else if (idx[k] >= pos[k] + cnt[k]) idx[k] -= cnt[k];
      }
      uInt8 *slot = *h + header + f * esize;
      if (!inserted) {
        const int32 from = oldW.Join(idx);
        if (from != f) std::memmove(slot, *h + header + from * esize, esize);
        continue;
      }
      if (HasHandles(e)) {
        // The slot may still hold the bits of an element that has moved up, whose handles now
        // belong to the new place. InflateDefData overwrites them without freeing, which is what
        // is needed here. The address for CopyData is computed afresh from h after that
        // allocation.
        MgErr err = InflateDefData(e, slot);
        if (!err && fill) err = CopyData(e, fill, *h + header + f * esize);
        if (err) return err;
      } else if (fill) {
        MoveBlock(fill, slot, esize);
      } else {
        ClearMem(slot, esize);
      }
    }
  } else if (esize > 0) {
    int32 to = 0;
    // Deletion runs from the front, as elements only move down. With 5 elements, position 1 and
    // count -2, elements 1 and 2 are dropped, 3 moves to 1 and 4 to 2. An element goes if its
    // index falls in the cut range of any dimension.
    for (int32 f = 0; f < oldCount; ++f) {
      oldW.Split(f, idx);
      bool deleted = false;
      for (int32 k = 0; k < n; ++k)
        if (idx[k] >= pos[k] && idx[k] < pos[k] - cnt[k]) deleted = true;
      uInt8 *slot = *h + header + f * esize;
      if (deleted) {
        if (HasHandles(e)) DeflateRec(e, slot, slot + esize, true);
        continue;
      }
      if (to != f) std::memmove(*h + header + to * esize, slot, esize);
      ++to;
    }
    // The tail cut off here can hold stale copies of elements that were moved down, so it is
    // dropped without freeing handles. Those of the deleted elements were freed in the loop.
    if (DSSetHandleSize(h, newSize)) return mFullErr;
  }
  for (int32 k = 0; k < n; ++k) St32(*h + 4 * k, newW.sizes[k]);
  return mgNoErr;
}

MgErr ArrayCopyBlock(ConstTDPtr arrTD, UHandle src, const int32 *start, UHandle dst) {
  arrTD = Strip(arrTD);
  if (!src || !dst) return mgArgErr;
  const int32 n = Dims(arrTD);
  ConstTDPtr e = TDArrayElem(arrTD);
  const int32 esize = DataSize(e);
  const int32 header = ArrHeader(e, n);
  DimWalk sw{n, std::vector<int32>(n)}, dw{n, std::vector<int32>(n)};
  for (int32 k = 0; k < n; ++k) {
    sw.sizes[k] = Ld32(*src + 4 * k);
    // The block's extent is read from the destination's own sizes, so dst must be sized before the
    // call. It is not resized here.
    dw.sizes[k] = Ld32(*dst + 4 * k);
    // The block must lie inside the source.
    if (start[k] < 0 || dw.sizes[k] < 0 || int64_t(start[k]) + dw.sizes[k] > sw.sizes[k]) return mgArgErr;
  }
  const int32 count = NArrayElts(n, dw.sizes.data());
  if (count < 0) return mFullErr;
  if (esize <= 0 || count == 0) return mgNoErr;
  if (DSGetHandleSize(dst) < header + count * esize) return mFullErr;
  std::vector<int32> idx(n);
  for (int32 f = 0; f < count; ++f) {
    dw.Split(f, idx);
    // The index within the block is shifted by start to get the place in the source. For a 3 by 4
    // source, start (1, 2) and a 2 by 2 block, element 3 is (1, 1) in the block, (2, 3) in the
    // source, and so source element 2 * 4 + 3 = 11.
    for (int32 k = 0; k < n; ++k) idx[k] += start[k];
    const uInt8 *from = *src + header + sw.Join(idx) * esize;
    uInt8 *to = *dst + header + f * esize;
    if (HasHandles(e)) {
      // CopyData works with the handles it finds in the destination, so these slots must hold live
      // handles or null beforehand.
      MgErr err = CopyData(e, from, to);
      if (err) return err;
    } else {
      MoveBlock(from, to, esize);
    }
  }
  return mgNoErr;
}

// ---- Exported forms taking a descriptor offset and a base ----

namespace {
// The offset counts bytes from base and is read through its pointer at each call.
ConstTDPtr TDAt(const int32 *tdOffset, const void *base) { return static_cast<ConstTDPtr>(base) + *tdOffset; }
}  // namespace

extern "C" MgErr InflateDefData_Old(const int32 *tdOffset, const void *base, void *d) {
  return InflateDefData(TDAt(tdOffset, base), d);
}
extern "C" int32 DeflateData_Old(const int32 *tdOffset, const void *base, void *d, const void *end) {
  return DeflateData(TDAt(tdOffset, base), d, end);
}
extern "C" int32 DeflateSubData_Old(const int32 *tdOffset, const void *base, void *d, const void *end) {
  return DeflateSubData(TDAt(tdOffset, base), d, end);
}
extern "C" MgErr CopyData2HO(const int32 *tdOffset, const void *base, const void *src, void *dst, int32 opt) {
  return CopyDataOpt(TDAt(tdOffset, base), src, dst, opt);
}
extern "C" MgErr AdjustArrayDims_Old(const int32 *tdOffset, const void *base, UHandle h, int32 oldDims,
                                     int32 newDims) {
  return AdjustArrayDims(TDAt(tdOffset, base), h, oldDims, newDims);
}
