// Copy with conversion between compatible types: numbers and enumerations
// (remapped by item name), strings and sub-strings, clusters, unions,
// arrays and array views.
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

// The range takes in enumerations as well as plain numbers, so ConvertNumeric has to tell them
// apart with IsEnumCode.
bool IsNumeric(int32 c) { return c >= 0x01 && c <= 0x1E; }

// Item i of an enumeration descriptor: the names follow the count, packed.
ConstPStr EnumItem(ConstTDPtr td, int32 i) {
  // Each name is a length byte and its characters, so item i is reached by stepping over i names.
  // Callers keep i below TDCount.
  ConstPStr p = td + 6;
  while (i-- > 0) p += 1 + p[0];
  return p;
}
bool SameName(ConstPStr a, ConstPStr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }
// Names are compared position by position, so the same names in another order count as different
// and lead to remapping.
bool EnumLabelsDiffer(ConstTDPtr a, ConstTDPtr b) {
  const int32 n = TDCount(a);
  if (n != TDCount(b)) return true;
  for (int32 i = 0; i < n; ++i)
    if (!SameName(EnumItem(a, i), EnumItem(b, i))) return true;
  return false;
}
// The first match wins, so a repeated name resolves to its lowest index; -1 means no item has the
// name.
int32 EnumFind(ConstPStr name, ConstTDPtr td) {
  for (int32 i = 0; i < TDCount(td); ++i)
    if (SameName(name, EnumItem(td, i))) return i;
  return -1;
}

// A bound word's cap on a length: a fixed bound sets it, a bounded one caps it.
int32 CapLength(int32 len, int32 w) {
  if (IsVarWord(w)) return len;
  if (IsFixedWord(w)) return WordSize(w);
  return std::min(len, WordSize(w));
}

MgErr Convert(ConstTDPtr f, ConstTDPtr t, const void *s, void *d);

MgErr ConvertNumeric(ConstTDPtr f, ConstTDPtr t, const void *s, void *d) {
  const int32 fc = TDCode(f), tc = TDCode(t);
  if (IsEnumCode(tc)) {
    uInt16 v = 0;
    // Whatever the source type, the value passes through 16 bits before it is matched to an item.
    ConvertNum(NumType(fc & ~0x10), s, kNumU16, &v);
    const int32 tcount = TDCount(t);
    int32 result;
    // Remapping goes by name first and by position second. From {A, B, C} to {C, A}, value 2 finds
    // C and becomes 0; value 1 finds no B, but 1 is below the count of 2, so it stays 1.
    if (IsEnumCode(fc) && EnumLabelsDiffer(f, t)) {
      if (v < TDCount(f)) {
        const int32 k = EnumFind(EnumItem(f, v), t);
        result = k >= 0 ? k : (v < tcount ? v : 0);
      } else {
        // A value past the source's own items has no name to look up, so it becomes item 0.
        result = 0;
      }
    } else {
      // With equal names or a plain number the value is kept if the destination has such an item:
      // 7 into a three-item enumeration gives 0.
      result = v < tcount ? v : 0;
    }
    const uInt32 r = uInt32(result);
    switch (NumSize(NumType(tc & 0xF))) {
      case 1: *static_cast<uInt8 *>(d) = uInt8(r); break;
      case 2: { uInt16 w = uInt16(r); std::memcpy(d, &w, 2); break; }
      default: std::memcpy(d, &r, 4); break;
    }
    return mgNoErr;
  }
  // Equal codes need only a byte copy. Enumeration targets have already returned above, because
  // even with equal codes their names may differ.
  if (fc == tc) {
    MoveBlock(s, d, NumSize(NumType(fc & 0xF)));
    return mgNoErr;
  }
  ConvertNum(NumType(fc & ~0x10), s, NumType(tc & ~0x10), d);
  return mgNoErr;
}

// Array views: a pointer, then {size, stride} per dimension.
struct View {
  // The base is borrowed, not owned, and strides count bytes, not elements.
  const uInt8 *base;
  std::vector<int32> size, stride;
};
View ReadView(const void *v, int32 n) {
  View r{static_cast<const uInt8 *>(LdPtr(v)), std::vector<int32>(n), std::vector<int32>(n)};
  for (int32 k = 0; k < n; ++k) {
    // With 8-byte pointers, dimension 1 has its size at offset 16 and its stride at 20. WriteView
    // must keep the same layout.
    r.size[k] = Ld32(At(v, sizeof(void *) + 8 * k));
    r.stride[k] = Ld32(At(v, sizeof(void *) + 8 * k + 4));
  }
  return r;
}
void WriteView(void *v, const View &r) {
  StPtr(v, r.base);
  for (size_t k = 0; k < r.size.size(); ++k) {
    St32(At(v, sizeof(void *) + 8 * int32(k)), r.size[k]);
    St32(At(v, sizeof(void *) + 8 * int32(k) + 4), r.stride[k]);
  }
}

// Caps sizes by the destination's dimension words.
bool CapDims(ConstTDPtr t, std::vector<int32> &sizes) {
  for (size_t k = 0; k < sizes.size(); ++k) {
    const int32 w = DimWord(t, int32(k));
    if (IsFixedWord(w)) {
      // A view can only expose elements that exist, so a larger fixed dimension fails here,
      // whereas ArrayToArray fills the gap with defaults.
      if (WordSize(w) > sizes[k]) {
        KX_ASSERT("CopyConvertData: fixed dimension larger than the source");
        return false;
      }
      sizes[k] = WordSize(w);
    } else if (!IsVarWord(w)) {
      sizes[k] = std::min(sizes[k], WordSize(w));
    }
  }
  return true;
}

// Converts element by element into an array handle, either resized to fit the source or of preset
// capacity. When view is given, the source is read through it and s is ignored.
MgErr ArrayToArray(ConstTDPtr f, ConstTDPtr t, const void *s, void *d, const View *view) {
  const int32 n = Dims(t);
  ConstTDPtr fe = TDArrayElem(f), te = TDArrayElem(t);
  const int32 fz = DataSize(fe), tz = DataSize(te);
  const int32 fh = ArrHeader(fe, n), th = ArrHeader(te, n);
  UHandle sh = view ? nullptr : LdH(s);
  // Sizes start at zero, so a null source handle acts as an empty array.
  std::vector<int32> src(n, 0);
  if (view)
    src = view->size;
  else if (sh)
    std::memcpy(src.data(), *sh, 4 * n);
  auto srcElem = [&](const std::vector<int32> &idx) -> const uInt8 * {
    if (view) {
      int32 off = 0;
      for (int32 k = 0; k < n; ++k) off += idx[k] * view->stride[k];
      return view->base + off;
    }
    int32 flat = 0;
    // The last dimension varies fastest: with sizes {2, 4}, index {1, 2} is flat element 6.
    for (int32 k = 0; k < n; ++k) flat = flat * src[k] + idx[k];
    return *sh + fh + flat * fz;
  };
  const int32 count = NArrayElts(n, src.data());
  if (count < 0) return mFullErr;
  UHandle dh = LdH(d);
  std::vector<int32> idx(n, 0);
  if (FullCount(t) == -1) {
    // A block copy is valid only if elements hold no handles, differ at most in minor ways and
    // have equal size; a view is excluded because its elements may not be contiguous.
    if (!view && !HasHandles(te) && !(TDCompare(fe, te) & ~kTDDiffMinor) && fz == tz) {
      MgErr err = CopyFlatArray(th, sh, &dh);
      StPtr(d, dh);
      return err;
    }
    MgErr err = ArrayResizeTo(te, n, &dh, src.data());
    // The handle is stored back before the error check, so d follows whatever the resize left in
    // dh.
    StPtr(d, dh);
    if (err) return err;
    for (int32 f2 = 0; f2 < count; ++f2) {
      // Both handles are dereferenced afresh for each element, so no block address is carried from
      // one conversion to the next.
      err = Convert(fe, te, srcElem(idx), *dh + th + f2 * tz);
      if (err) return err;
      // Steps the index like an odometer, in step with f2: for sizes {2, 3}, {0, 2} is followed by
      // {1, 0}.
      for (int32 k = n - 1; k >= 0; --k) {
        if (++idx[k] < src[k]) break;
        idx[k] = 0;
      }
    }
    return mgNoErr;
  }
  const int32 full = FullCount(t);
  // This path does not allocate: the destination must already have a handle of exactly its full
  // capacity.
  if (full < 0 || !dh || DSGetHandleSize(dh) != th + full * tz) return mFullErr;
  std::vector<int32> kept = src;
  for (int32 k = 0; k < n; ++k) {
    const int32 w = DimWord(t, k);
    if (IsFixedWord(w)) {
      if (Ld32(*dh + 4 * k) != WordSize(w)) KX_ASSERT("CopyConvertData: fixed dimension differs");
      kept[k] = WordSize(w);
    } else {
      kept[k] = std::min(src[k], WordSize(w));
    }
  }
  for (int32 k = 0; k < n; ++k) St32(*dh + 4 * k, kept[k]);
  const int32 keptCount = NArrayElts(n, kept.data());
  for (int32 f2 = 0; f2 < keptCount; ++f2) {
    bool inside = true;
    for (int32 k = 0; k < n; ++k)
      if (idx[k] >= src[k]) inside = false;
    // Elements are packed by the kept sizes written to the header, not by the full capacity.
    uInt8 *to = *dh + th + f2 * tz;
    // A fixed dimension can exceed the source. With 2 source elements and a fixed size of 4,
    // elements 0 and 1 are converted and 2 and 3 are reset to defaults.
    MgErr err = inside ? Convert(fe, te, srcElem(idx), to) : ResetToDefault(te, to);
    if (err) return err;
    for (int32 k = n - 1; k >= 0; --k) {
      if (++idx[k] < kept[k]) break;
      idx[k] = 0;
    }
  }
  return mgNoErr;
}

// Pairs of differing codes that can be converted are handled first; the check before the switch
// then admits only equal codes or an array paired with a view. Containers recurse through here.
MgErr Convert(ConstTDPtr f, ConstTDPtr t, const void *s, void *d) {
  f = Strip(f);
  t = Strip(t);
  const int32 fc = TDCode(f), tc = TDCode(t);
  if (IsNumeric(fc) && IsNumeric(tc)) return ConvertNumeric(f, t, s, d);
  if (IsStringCode(fc) && tc == kTDSubString) {
    LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(s));
    // The sub-string points into the source string's bytes, so it is usable only while that string
    // stays in place. A null string gives a null pointer.
    SubString r{h ? (*h)->str : nullptr, h ? (*h)->cnt : 0, 1};
    r.len = CapLength(r.len, Bound(t));
    std::memcpy(d, &r, sizeof r);
    return mgNoErr;
  }
  if (IsStringCode(fc) && IsStringCode(tc)) {
    LStrHandle src = reinterpret_cast<LStrHandle>(LdPtr(s));
    const int32 w = Bound(t);
    // The bounded copy works on an existing handle, so a null destination is first given its
    // default data.
    if (!IsVarWord(w) && !LdPtr(d)) {
      if (MgErr err = InflateDefData(t, d)) return err;
    }
    LStrHandle dst = reinterpret_cast<LStrHandle>(LdPtr(d));
    MgErr err = IsVarWord(w) ? CopyString(src, &dst) : CopyBndFixString(src, &dst, w);
    StPtr(d, dst);
    return err;
  }
  if (fc == kTDSubString && tc == kTDSubString) {
    SubString r;
    std::memcpy(&r, s, sizeof r);
    r.len = CapLength(r.len, Bound(t));
    std::memcpy(d, &r, sizeof r);
    return mgNoErr;
  }
  if (fc == kTDSubString && IsStringCode(tc)) {
    SubString r;
    std::memcpy(&r, s, sizeof r);
    LStrHandle dst = reinterpret_cast<LStrHandle>(LdPtr(d));
    const int32 w = Bound(t);
    MgErr err;
    if (IsVarWord(w)) {
      err = CopySString(&r, &dst);
    } else {
      // The bounded copy from the record's bytes; a wrong handle size answers 2.
      const int32 sz = WordSize(w);
      // The extra 4 bytes hold the count. Unlike the string-to-string case, a null destination is
      // refused here.
      if (!dst || DSGetHandleSize(reinterpret_cast<UHandle>(dst)) != sz + 4) return mFullErr;
      const int32 keep = std::min(std::max(r.len, 0), sz);
      if (keep > 0) MoveBlock(r.ptr, (*dst)->str, keep);
      // Three bytes into a fixed size of 5 gain two zero bytes and a count of 5; a bounded string
      // of 5 just gets a count of 3.
      if (IsFixedWord(w)) {
        if (sz > keep) ClearMem((*dst)->str + keep, sz - keep);
        (*dst)->cnt = sz;
      } else {
        (*dst)->cnt = keep;
      }
      err = mgNoErr;
    }
    StPtr(d, dst);
    return err;
  }
  if (fc != tc && !(fc == kTDArray && tc == kTDArrayView) && !(fc == kTDArrayView && tc == kTDArray)) {
    KX_ASSERT("CopyConvertData: types of different kinds");
    return mgArgErr;
  }
  switch (fc) {
    case kTDVoid:
    case kTDVoidWrapper:
      return mgNoErr;
    case kTDBool:
      *static_cast<uInt8 *>(d) = *static_cast<const uInt8 *>(s);
      return mgNoErr;
    case kTDBool16:
      MoveBlock(s, d, 2);
      return mgNoErr;
    case kTDHandle:
      return CopyHandleSlot(s, d);
    case kTDPath:
      return CopyPathSlot(s, d);
    case kTDRefnum:
      // A source count of 0 is accepted by any refnum type, but the reverse is refused: a nonzero
      // source count needs an equal one.
      if (TDCount(f) != TDCount(t) && TDCount(f) != 0) {
        KX_ASSERT("CopyConvertData: refnums of different kinds");
        return mgArgErr;
      }
      MoveBlock(s, d, 4);
      return mgNoErr;
    case kTDFixedBlock:
      if (DataSize(f) != DataSize(t)) return mgArgErr;
      MoveBlock(s, d, DataSize(t));
      return mgNoErr;
    case kTDWrapper:
      // Wrapped data is moved as it stands: only differences that leave its
      // layout alone are allowed.
      if (TDCompare(t, f) & (kTDDiffBounds | kTDDiffNumConv | kTDDiffKind | kTDDiffDims | kTDDiffFixed | kTDDiffCount)) {
        KX_ASSERT("CopyConvertData: wrapped types differ");
        return mgArgErr;
      }
      if (DataSize(t) > 0) MoveBlock(s, d, DataSize(t));
      return mgNoErr;
    case kTDExtKind:
      MoveBlock(s, d, 16);
      return mgNoErr;
    case kTDCluster: {
      if (TDCount(f) != TDCount(t)) {
        KX_ASSERT("CopyConvertData: clusters of different sizes");
        return mgArgErr;
      }
      // Source and destination offsets advance separately, since converted elements may differ in
      // size and alignment.
      int32 so = 0, dof = 0;
      ConstTDPtr fe = FirstElem(f), te = FirstElem(t);
      for (int32 i = 0; i < TDCount(f); ++i, fe = NextElem(fe), te = NextElem(te)) {
        so = AlignDatum(fe, so);
        dof = AlignDatum(te, dof);
        MgErr err = Convert(fe, te, At(s, so), At(d, dof));
        // The first failure stops the walk, leaving earlier elements already converted.
        if (err) return err;
        so += DataSize(fe);
        dof += DataSize(te);
      }
      return mgNoErr;
    }
    case kTDUnion: {
      if (TDCount(f) != TDCount(t)) {
        KX_ASSERT("CopyConvertData: unions of different sizes");
        return mgArgErr;
      }
      const int32 sel = UnionSel(f, s);
      // Without a valid source selector, or a selector in the destination type, d is left
      // untouched and the call still succeeds.
      if (sel < 0 || !UnionHasSelector(t)) return mgNoErr;
      if (HasHandles(t)) {
        const int32 dsel = UnionSel(t, d);
        // The old member is released under its own selector before clearing; otherwise its handles
        // would leak or be taken for those of the new member.
        if (dsel >= 0) DeflateData(ElemAt(t, dsel), d, At(d, DataSize(t)));
        ClearMem(d, DataSize(t));
      }
      // Members are paired by index, not by name.
      return Convert(ElemAt(f, sel), ElemAt(t, sel), s, d);
    }
    case kTDArray:
    case kTDArrayView: {
      const int32 n = Dims(f);
      if (n != Dims(t)) {
        KX_ASSERT("CopyConvertData: arrays of different dimension counts");
        return mgArgErr;
      }
      ConstTDPtr fe = TDArrayElem(f);
      if (tc == kTDArrayView) {
        View v;
        if (fc == kTDArrayView) {
          v = ReadView(s, n);
        } else {
          UHandle sh = LdH(s);
          v.base = sh ? *sh + ArrHeader(fe, n) : nullptr;
          v.size.assign(n, 0);
          v.stride.assign(n, 0);
          if (sh) std::memcpy(v.size.data(), *sh, 4 * n);
          // Strides build up from the last dimension: sizes {2, 3} with 4-byte elements give
          // strides {12, 4}.
          int32 stride = DataSize(fe);
          for (int32 k = n - 1; k >= 0; --k) {
            v.stride[k] = stride;
            stride *= v.size[k];
          }
        }
        // Capping changes sizes but not strides, so a 3 by 5 array capped to 3 by 4 still steps
        // over whole rows of five.
        if (!CapDims(t, v.size)) return mgArgErr;
        WriteView(d, v);
        return mgNoErr;
      }
      if (fc == kTDArrayView) {
        View v = ReadView(s, n);
        return ArrayToArray(f, t, s, d, &v);
      }
      return ArrayToArray(f, t, s, d, nullptr);
    }
    case kTDFunction:
      KX_ASSERT("CopyConvertData: function type has no data");
      return mgArgErr;
    default:
      if (DataSize(t) > 0) MoveBlock(s, d, std::min(DataSize(f), DataSize(t)));
      return mgNoErr;
  }
}

}  // namespace

// dst must hold initialised data, because handles already in it are read and may be reused or
// released.
MgErr CopyConvertData(ConstTDPtr from, ConstTDPtr to, const void *src, void *dst) {
  return Convert(from, to, src, dst);
}
