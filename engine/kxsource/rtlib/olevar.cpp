/*
 * Converts between the engine's typed data, laid out by type descriptors, and OLE Automation
 * variants, in both directions. Outgoing data is mapped to a natural VARTYPE, built as a variant
 * of that type and then, on request, changed to another type, array element type or by-reference
 * form. Incoming variants are changed to the destination's natural type before being stored, and
 * cluster members recurse through the same conversion. The exported routines wrap these steps for
 * compiled code and take descriptors as offsets into a table. A by-reference variant owns a task
 * memory block that ClearArgVariant releases.
 */
#include "kxolevar.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxarrays.h"
#include "kxdata.h"
#include "kxfileio.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgpath.h"
#include "rtneighbours.h"

using namespace kxplat;

namespace {

ConstTDPtr Strip(ConstTDPtr td) {
  while (td && TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  return td;
}

// The result points into the handle's current block and holds only while that block stays put. A
// missing table or a negative offset gives null.
ConstTDPtr TDOf(UHandle table, int32 offset) {
  if (!table || !*table || offset < 0) return nullptr;
  return Strip(reinterpret_cast<ConstTDPtr>(*table + offset));
}

// A numeric code with its enumeration or unit bit cleared.
int32 BaseCode(int32 code) { return (code >= 0x11 && code <= 0x1E) ? (code & ~0x10) : code; }

bool IsVariantTD(ConstTDPtr td) { return TDCode(td) == kTDExtKind; }
bool IsTextCode(int32 c) { return c == kTDString || c == kTDPath; }
bool IsAutomationRefnum(ConstTDPtr td) { return TDCode(td) == kTDRefnum && kx::TDGet16(td + 4) == kRefAutomation; }

template <class T>
T Load(const void *p) {
  // A bytewise copy works at any alignment. For a VARIANT or a handle it takes no reference, so
  // the copy must not be released unless the result is stored back.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The numeric type of a numeric VARIANT type; 0 for another.
NumType NumOfVt(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return kNumI8;
    case VT_UI1: return kNumU8;
    case VT_I2: return kNumI16;
    case VT_I4: return kNumI32;
    case VT_R4: return kNumF32;
    case VT_R8: return kNumF64;
    default: return 0;
  }
}

// Element i's descriptor and offset in a cluster's data.
struct Member {
  ConstTDPtr td;
  int32 offset;
};
std::vector<Member> Members(ConstTDPtr cluster) {
  std::vector<Member> out;
  int32 offset = 0;
  ConstTDPtr e = cluster + 6;
  for (int32 i = 0; i < TDCount(cluster); ++i, e = TDNext(e)) {
    // Alignment and size come from the descriptor as it stands, while the recorded one is stripped
    // of names. The offset is aligned before the member is recorded and advanced after it;
    // otherwise later members would be read from the wrong place.
    offset = AlignDatum(e, offset);
    out.push_back({Strip(e), offset});
    offset += DataSize(e);
  }
  return out;
}

// The engine's element storage of an array handle.
uInt8 *Elements(UHandle h, ConstTDPtr elem, int32 dims) { return *h + AlignDatum(elem, 4 * dims); }

int32 ArrayCount(UHandle h, int32 dims) {
  if (!h) return 0;
  const int32 count = NArrayElts(dims, ArrDims(h));
  return count < 0 ? 0 : count;
}

// Empties what the data holds after a failed conversion.
void EmptyHandles(ConstTDPtr td, void *dest) { DeflateSubData(td, dest, static_cast<uInt8 *>(dest) + DataSize(td)); }

// An element of a safe array's storage as a VARIANT that borrows what it
// holds (BSTRs, interfaces, nested variants): never cleared.
HRESULT BorrowElement(VARTYPE vt, const uInt8 *slot, VARIANT *out) {
  VariantInit(out);
  if (vt == VT_VARIANT) {
    std::memcpy(out, slot, sizeof *out);
    return S_OK;
  }
  // The range VT_I2 to VT_BOOL covers types 2 to 11. Element types outside the accepted set, such
  // as VT_UI2, fail with E_INVALIDARG.
  if ((vt >= VT_I2 && vt <= VT_BOOL) || vt == VT_UNKNOWN || vt == VT_I1 || vt == VT_UI1) {
    out->vt = vt;
    const uInt32 size = (vt == VT_I1 || vt == VT_UI1) ? 1 : (vt == VT_I2 || vt == VT_BOOL) ? 2
                        : (vt == VT_R8 || vt == VT_CY || vt == VT_DATE) ? 8 : 4;
    std::memcpy(out->raw, slot, size);
    return S_OK;
  }
  return E_INVALIDARG;
}

// Stores a converted value into a safe array's slot, taking over what the
// value owns.
void AdoptIntoSlot(VARTYPE vt, uInt8 *slot, VARIANT *value, uInt32 size) {
  if (vt == VT_VARIANT) {
    VariantClear(reinterpret_cast<VARIANT *>(slot));
    std::memcpy(slot, value, sizeof *value);
  } else {
    std::memcpy(slot, value->raw, size);
  }
  // Ownership has moved to the slot. Resetting the source without clearing it keeps a BSTR or
  // interface from being released twice.
  VariantInit(value);
}

// Element counts of a safe array, checked against the engine's limits
// before anything is sized: sizes in engine order (reversed).
HRESULT EngineSizes(const SAFEARRAY *a, int32 dims, ConstTDPtr elem, std::vector<int32> &sizes) {
  sizes.assign(dims, 0);
  int64_t total = 1;
  for (int32 d = 1; d <= dims; ++d) {
    int32 lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(a, d, &lo)) || FAILED(SafeArrayGetUBound(a, d, &hi))) return E_INVALIDARG;
    // Bounds are inclusive: 0 to 4 gives 5 elements, and 0 to -1 gives an empty dimension. The
    // 64-bit arithmetic keeps extreme bounds from overflowing.
    const int64_t n = int64_t(hi) - int64_t(lo) + 1;
    if (n < 0 || n >= 0x40000000) return E_OUTOFMEMORY;
    // Both factors are below 2^30 here, so the product stays below 2^60 and the limit can be
    // tested after multiplying.
    total *= n;
    if (total >= 0x40000000 || !ArrayBytesInBound(int32(total), DataSize(elem))) return E_OUTOFMEMORY;
    // Dimension 1 of the safe array becomes the last engine size: with two dimensions, d = 1 fills
    // sizes[1] and d = 2 fills sizes[0].
    sizes[dims - d] = int32(n);
  }
  return S_OK;
}

int64_t SafeArrayCount(const SAFEARRAY *a) {
  int64_t n = 1;
  for (uInt32 d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

// Puts one engine element into a safe array slot of type vt.
HRESULT PutArrayElement(VARTYPE vt, ConstTDPtr elem, const uInt8 *from, uInt8 *slot) {
  const int32 code = BaseCode(TDCode(elem));
  if (vt == VT_BSTR) {
    if (TDCode(elem) != kTDString) return DISP_E_TYPEMISMATCH;
    BSTR s = KXTextToBSTR(kTextLStr, Load<LStrHandle>(from));
    if (!s) return E_OUTOFMEMORY;
    Store(slot, s);
    return S_OK;
  }
  if (vt == VT_VARIANT) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = KXDataToVariant(from, elem, &v);
    if (FAILED(hr)) return hr;
    // The slot comes zeroed from SafeArrayCreate, so nothing needs clearing first. The bit copy
    // hands over what v owns, which is why v is not cleared.
    std::memcpy(slot, &v, sizeof v);
    return S_OK;
  }
  if (vt == VT_BOOL) {
    uInt8 b = 0;
    if (TDCode(elem) == kTDBool)
      b = *from;
    else if (TDIsNumericCode(TDCode(elem)))
      ConvertNum(code, from, kNumU8, &b);
    Store<VARIANT_BOOL>(slot, b == 1 ? VARIANT_TRUE : VARIANT_FALSE);
    return S_OK;
  }
  if (vt == VT_DISPATCH) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = KXDataToVariant(from, elem, &v);
    if (FAILED(hr)) return hr;
    Store(slot, v.pdispVal);  // the reference moves into the slot
    return S_OK;
  }
  const NumType to = NumOfVt(vt);
  if (to && TDIsNumericCode(TDCode(elem))) ConvertNum(code & 0x0F, from, to, slot);
  return S_OK;
}

// The value of a VARIANT into the number or Boolean at dest.
void StoreScalar(const VARIANT &v, ConstTDPtr td, void *dest) {
  // VT_BOOL arrives only for a Boolean destination, because ConvertToKXDataTD has already changed
  // the value to the destination's natural type. One byte of 1 or 0 is therefore the whole write.
  if (v.vt == VT_BOOL) {
    *static_cast<uInt8 *>(dest) = v.boolVal ? 1 : 0;
    return;
  }
  ConvertNum(NumOfVt(v.vt), v.raw, BaseCode(TDCode(td)) & 0x0F, dest);
}

void MoveText(const std::string &text, PStr out) {
  // The result is a Pascal string, a length byte followed by up to 255 characters, so out needs
  // room for 256 bytes. A 300-byte text keeps its first 255.
  const size_t n = text.size() > 255 ? 255 : text.size();
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, text.data(), n);
}

// Follows the descriptor through clusters and arrays and empties the variants it meets. A failure
// is remembered as 2 while the siblings are still visited, so one bad variant does not keep the
// rest from being released. Nesting beyond kTDMaxDepth ends with the same code.
MgErr ClearWalk(ConstTDPtr td, uInt8 *data, int32 depth) {
  td = Strip(td);
  if (depth > kTDMaxDepth) return 2;
  switch (TDCode(td)) {
    case kTDExtKind: {
      VARIANT v = Load<VARIANT>(data);  // data may lie unaligned
      if (v.vt == VT_DISPATCH) return mgNoErr;
      const HRESULT hr = VariantClear(&v);
      // VariantClear worked on a copy, so the emptied variant must go back; otherwise the data
      // would still point at released contents and a second walk would release them again.
      Store(data, v);
      return FAILED(hr) ? 2 : mgNoErr;
    }
    case kTDCluster: {
      MgErr err = mgNoErr;
      for (const Member &m : Members(td))
        if (TDHasExtKind(m.td) && ClearWalk(m.td, data + m.offset, depth + 1)) err = 2;
      return err;
    }
    case kTDArray: {
      const ConstTDPtr elem = TDArrayElem(td);
      const UHandle h = Load<UHandle>(data);
      if (!h || !TDHasExtKind(elem)) return mgNoErr;
      const int32 n = ArrayCount(h, TDCount(td)), size = DataSize(elem);
      MgErr err = mgNoErr;
      for (int32 i = 0; i < n; ++i)
        if (ClearWalk(elem, Elements(h, elem, TDCount(td)) + int64_t(i) * size, depth + 1)) err = 2;
      return err;
    }
    default:
      return mgNoErr;
  }
}

MgErr ClearVariantsOfDataSpace(LVRefNum value) {
  // The value is a DataSpace pointer carried as a refnum by SetUpOLEVariantCleanUp. The descriptor
  // in dsTMap is applied to the data space record itself, so the walk starts at the record's own
  // address.
  auto *ds = reinterpret_cast<DataSpace *>(static_cast<uintptr_t>(value));
  if (!ds || !ds->dsTMap || !*ds->dsTMap) return mgNoErr;
  return ClearVariantsInData(reinterpret_cast<ConstTDPtr>(*ds->dsTMap), ds);
}

}  // namespace

// ---- Types ----
VARTYPE KXTypeToVarType(ConstTDPtr td) {
  td = Strip(td);
  if (!td) return VT_ERROR;
  const int32 code = BaseCode(TDCode(td));
  switch (code) {
    case kTDVoid: return VT_EMPTY;
    case kTDI8: return VT_I1;
    // Unsigned integers share the signed variant type of the same width, so their values go
    // through ConvertNum rather than a raw copy.
    case kTDI16: case kTDU16: return VT_I2;
    case kTDI32: case kTDU32: return VT_I4;
    case kTDU8: return VT_UI1;
    case kTDF32: return VT_R4;
    case kTDF64: case kTDExt: case kTDCF32: case kTDCF64: case kTDCExt: return VT_R8;
    case kTDBool: return VT_BOOL;
    case kTDString: case kTDPath: return VT_BSTR;
    case kTDArray: {
      const VARTYPE e = KXTypeToVarType(TDArrayElem(td));
      // VT_EMPTY is a valid answer for void on its own, but an array cannot have elements of that
      // type.
      if (e == VT_ERROR || e == VT_EMPTY) return VT_ERROR;
      // An element that maps to an array itself, as a cluster does, is wrapped in a variant. An
      // array of 32-bit integers gives VT_ARRAY with VT_I4, an array of clusters VT_ARRAY with
      // VT_VARIANT.
      return VARTYPE(VT_ARRAY | ((e & VT_ARRAY) ? VARTYPE(VT_VARIANT) : e));  // clusters as variants
    }
    case kTDCluster: return VT_ARRAY | VT_VARIANT;
    case kTDRefnum: return IsAutomationRefnum(td) ? VT_DISPATCH : VT_ERROR;
    case kTDExtKind: return TDCount(td) == kOleVariantSubCode ? VT_VARIANT : VT_ERROR;
    default: return VT_ERROR;
  }
}

// Byte size of a value in by-reference storage, with pointers counted as 4. Zero means the type
// has no size here, which ConvertSafeArray uses to tell a bad element type from a lack of memory.
int32 VarTypeSize(VARTYPE vt) {
  if (vt & VT_ARRAY) return 4;
  switch (vt) {
    case VT_I2: case VT_BOOL: return 2;
    case VT_I4: case VT_R4: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_UNKNOWN: return 4;
    case VT_R8: return 8;
    case VT_VARIANT: return 16;
    case VT_I1: case VT_UI1: return 1;
    default: return 0;
  }
}

// ---- Engine data into variants ----
HRESULT KXDataToVariant(const void *data, ConstTDPtr td, VARIANT *dest) {
  td = Strip(td);
  const VARTYPE vt = KXTypeToVarType(td);
  // The type is checked before dest is cleared, so an unsupported descriptor leaves dest as it
  // was. dest must hold a valid variant on entry, since VariantClear acts on its type.
  if (vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  VariantClear(dest);
  const int32 code = BaseCode(TDCode(td));
  const auto *p = static_cast<const uInt8 *>(data);
  if (code == kTDVoid) return S_OK;
  if (code == kTDExtKind) {
    const VARIANT held = Load<VARIANT>(data);
    return VariantCopy(dest, &held);
  }
  if (NumOfVt(vt) && TDIsNumericCode(TDCode(td))) {
    dest->vt = vt;
    ConvertNum(code & 0x0F, p, NumOfVt(vt), dest->raw);
    return S_OK;
  }
  switch (vt) {
    case VT_BOOL:
      dest->vt = VT_BOOL;
      dest->boolVal = (*p & 1) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_BSTR: {
      // The descriptor code is passed on as the text kind, so the string and path codes have to
      // agree with kTextLStr and kTextPath.
      BSTR s = KXTextToBSTR(code, Load<void *>(p));
      if (!s) return E_OUTOFMEMORY;
      dest->vt = VT_BSTR;
      dest->bstrVal = s;
      return S_OK;
    }
    case VT_DISPATCH: {
      IDispatch *d = RTLibHooks().oleAutoIsValidRefnum ? RTLibHooks().oleAutoIsValidRefnum(Load<uInt32>(p)) : nullptr;
      // The variant needs a reference of its own, which VariantClear later releases. With no hook
      // installed, or no interface for the refnum, the result is a VT_DISPATCH holding null, and
      // still S_OK.
      if (d) d->AddRef();
      dest->vt = VT_DISPATCH;
      dest->pdispVal = d;
      return S_OK;
    }
    default:
      break;
  }
  if (code == kTDCluster) {
    const std::vector<Member> members = Members(td);
    // A cluster becomes a one-dimensional, zero-based array of variants in member order, so three
    // members take indexes 0 to 2. SafeArrayToCluster expects the same shape on the way back.
    const SAFEARRAYBOUND bound = {uInt32(members.size()), 0};
    SAFEARRAY *a = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!a) return E_OUTOFMEMORY;
    auto *slots = static_cast<VARIANT *>(a->pvData);
    for (size_t i = 0; i < members.size(); ++i) {
      const HRESULT hr = KXDataToVariant(p + members[i].offset, members[i].td, &slots[i]);
      if (FAILED(hr)) {
        // Destroying the array also clears the slots already filled. dest has not been given the
        // array yet, so it stays empty.
        SafeArrayDestroy(a);
        return hr;
      }
    }
    dest->vt = VT_ARRAY | VT_VARIANT;
    dest->parray = a;
    return S_OK;
  }
  if (code == kTDArray) {
    const ConstTDPtr elem = Strip(TDArrayElem(td));
    const int32 dims = TDCount(td);
    const VARTYPE evt = vt & ~VT_ARRAY;
    const UHandle h = Load<UHandle>(p);
    std::vector<SAFEARRAYBOUND> bounds(dims);
    // Sizes are reversed because a safe array's first dimension varies fastest: an engine array of
    // 2 by 3 gets bounds of 3 and 2, and the elements can then be copied in storage order. A null
    // handle gives zero for each dimension.
    for (int32 d = 0; d < dims; ++d) bounds[d] = {h ? uInt32(ArrDims(h)[dims - 1 - d]) : 0u, 0};
    SAFEARRAY *a = dims > 0 ? SafeArrayCreate(evt, uInt32(dims), bounds.data()) : nullptr;
    if (!a) return E_OUTOFMEMORY;
    const int32 n = ArrayCount(h, dims), size = DataSize(elem);
    const uInt32 slotSize = a->cbElements;
    auto *slots = static_cast<uInt8 *>(a->pvData);
    const uInt8 *from = n ? Elements(h, elem, dims) : nullptr;
    const int32 ecode = TDCode(elem);
    const NumType to = NumOfVt(evt);
    if (to && TDIsNumericCode(ecode)) {
      // The common case in one tight loop: numbers to numbers.
      const NumType fromType = BaseCode(ecode) & 0x0F;
      // Equal numeric types have equal element sizes, so the block can be copied whole. An empty
      // array leaves from null, hence the test on n.
      if (fromType == to) {
        if (n > 0) std::memcpy(slots, from, size_t(n) * slotSize);
      } else {
        for (int32 i = 0; i < n; ++i) ConvertNum(fromType, from + int64_t(i) * size, to, slots + int64_t(i) * slotSize);
      }
    } else {
      for (int32 i = 0; i < n; ++i) {
        const HRESULT hr = PutArrayElement(evt, elem, from + int64_t(i) * size, slots + int64_t(i) * slotSize);
        if (FAILED(hr)) {
          SafeArrayDestroy(a);
          return hr;
        }
      }
    }
    dest->vt = vt;
    dest->parray = a;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT MakeByRefVariant(VARIANT *dest, const VARIANT *src, VARTYPE vt) {
  const VARTYPE base = vt & ~VT_BYREF;
  const VARTYPE elemOrBase = base & ~VT_ARRAY;
  // An array may carry no modifier flag besides VT_ARRAY. Plain types are limited to those
  // VarTypeSize has a size for; the excluded 6, 7, 14 and 15 have none there.
  if (base & VT_ARRAY) {
    if ((base & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return E_INVALIDARG;
  } else if (base < 2 || base > 17 || base == 6 || base == 7 || base == 14 || base == 15) {
    return E_INVALIDARG;
  }
  VARIANT value;
  VariantInit(&value);
  HRESULT hr;
  if (base & VT_ARRAY)
    hr = ConvertSafeArray(&value, src, elemOrBase);
  else if (base == VT_VARIANT)
    hr = VariantCopy(&value, src);
  else
    hr = VariantChangeType(&value, src, 0, base);
  if (FAILED(hr)) return hr;
  const int32 size = VarTypeSize(base);
  void *storage = size > 0 ? CoTaskMemAlloc(size_t(size)) : nullptr;
  if (!storage) {
    VariantClear(&value);
    return E_OUTOFMEMORY;
  }
  if (base == VT_VARIANT)
    std::memcpy(storage, &value, sizeof value);
  else
    std::memcpy(storage, value.raw, size_t(size));  // what the value owns moves into the storage
  // dest is replaced only after conversion and allocation have succeeded. value is not cleared,
  // since the storage now owns its contents. VariantClear on dest would not free that block later;
  // ClearArgVariant does.
  VariantClear(dest);
  dest->vt = vt;
  dest->byref = storage;
  return S_OK;
}

HRESULT ConvertSafeArray(VARIANT *dest, const VARIANT *src, VARTYPE elemVt) {
  if (!src || !(src->vt & VT_ARRAY) || (src->vt & VT_BYREF) || !src->parray) return E_INVALIDARG;
  const SAFEARRAY *a = src->parray;
  VARTYPE from = 0;
  if (FAILED(SafeArrayGetVartype(a, &from))) return E_INVALIDARG;
  SAFEARRAY *out = nullptr;
  if (from == elemVt) {
    if (FAILED(SafeArrayCopy(a, &out))) return E_OUTOFMEMORY;
  } else {
    out = SafeArrayCreate(elemVt, a->cDims, a->rgsabound);
    if (!out) return SafeArrayGetElemsize(a) && VarTypeSize(elemVt) ? E_OUTOFMEMORY : E_INVALIDARG;
    const int64_t n = SafeArrayCount(a);
    const auto *slots = static_cast<const uInt8 *>(a->pvData);
    auto *to = static_cast<uInt8 *>(out->pvData);
    for (int64_t i = 0; i < n; ++i) {
      VARIANT elem, changed;
      VariantInit(&changed);
      // elem borrows from the source array and is not cleared; changed owns its result until
      // AdoptIntoSlot moves it into the new array.
      HRESULT hr = BorrowElement(from, slots + i * a->cbElements, &elem);
      if (SUCCEEDED(hr))
        hr = elemVt == VT_VARIANT ? VariantCopy(&changed, &elem) : VariantChangeType(&changed, &elem, 0, elemVt);
      if (SUCCEEDED(hr) && elemVt != VT_VARIANT && changed.vt != elemVt) hr = DISP_E_TYPEMISMATCH;
      if (FAILED(hr)) {
        VariantClear(&changed);
        SafeArrayDestroy(out);
        return hr;
      }
      AdoptIntoSlot(elemVt, to + i * out->cbElements, &changed, out->cbElements);
    }
  }
  // The old contents of dest go only now that the new array is complete, so the failures above
  // leave dest unchanged.
  VariantClear(dest);
  dest->vt = VT_ARRAY | elemVt;
  dest->parray = out;
  return S_OK;
}

HRESULT ConvertToVariantOfType(const void *data, ConstTDPtr td, VARTYPE vt, VARIANT *dest) {
  if (!dest) return E_INVALIDARG;
  if (vt == VT_BYREF) vt = VT_EMPTY;
  VariantClear(dest);
  // dest is already cleared, so it comes back empty. The 1 returned is positive, which FAILED does
  // not count as an error; NewArgVariant therefore returns 0 with an empty variant in this case.
  if (!data || !td) return 1;
  td = Strip(td);
  const bool wantArray = (vt & VT_ARRAY) && !(vt & VT_BYREF);
  if (IsVariantTD(td)) {
    const VARIANT held = Load<VARIANT>(data);
    const VARIANT *src = &held;
    if ((src->vt & VT_ARRAY) && !(src->vt & VT_BYREF) && wantArray) return ConvertSafeArray(dest, src, vt & ~VT_ARRAY);
    if (vt & VT_BYREF) return MakeByRefVariant(dest, src, vt);
    return VariantChangeType(dest, src, 0, vt);
  }
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = KXDataToVariant(data, td, &tmp);
  if (SUCCEEDED(hr)) {
    if (vt & VT_BYREF)
      hr = MakeByRefVariant(dest, &tmp, vt);
    else if (wantArray && (tmp.vt & VT_ARRAY))
      hr = ConvertSafeArray(dest, &tmp, vt & ~VT_ARRAY);
    else
      hr = VariantChangeType(dest, &tmp, 0, vt);
  }
  // dest has contents of its own by now, so the intermediate variant is released on success and
  // failure alike.
  VariantClear(&tmp);
  if (FAILED(hr)) VariantClear(dest);
  return hr;
}

// ---- Variants into engine data ----
HRESULT SafeArrayToKXArray(const VARIANT *src, void *dest, ConstTDPtr td) {
  td = Strip(td);
  const ConstTDPtr elem = Strip(TDArrayElem(td));
  const int32 dims = TDCount(td);
  // The slot may lie unaligned inside a cluster: the handle is worked on
  // here and stored back.
  UHandle handle = Load<UHandle>(dest);
  UHandle *hp = &handle;
  if (!(src->vt & VT_ARRAY) || (src->vt & VT_BYREF) || !src->parray) {
    // No array to take: the result is an empty array.
    std::vector<int32> zero(dims, 0);
    const MgErr err = ArrayResizeTo(elem, dims, hp, zero.data());
    Store(dest, handle);
    return err ? E_OUTOFMEMORY : S_OK;
  }
  const SAFEARRAY *a = src->parray;
  VARTYPE from = 0;
  HRESULT hr = SafeArrayGetVartype(a, &from);
  std::vector<int32> sizes;
  // The number of dimensions must match and the sizes must pass EngineSizes before the handle is
  // resized, so a refused array causes no allocation.
  if (SUCCEEDED(hr) && int32(SafeArrayGetDim(a)) != dims) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) hr = EngineSizes(a, dims, elem, sizes);
  if (SUCCEEDED(hr) && ArrayResizeTo(elem, dims, hp, sizes.data())) hr = E_OUTOFMEMORY;
  // Stored back even after a failed resize, because the handle may have changed and EmptyHandles
  // below reads it from dest.
  Store(dest, handle);
  if (SUCCEEDED(hr)) {
    const int32 n = ArrayCount(*hp, dims), size = DataSize(elem);
    uInt8 *to = n ? Elements(*hp, elem, dims) : nullptr;
    const auto *slots = static_cast<const uInt8 *>(a->pvData);
    const VARTYPE natural = KXTypeToVarType(elem);
    // The quick path needs the source type to be the element's natural one. An unsigned 16-bit
    // element has natural type VT_I2, so it passes this test but still needs ConvertNum; VT_R8
    // data for an integer array takes the element-by-element path.
    if (NumOfVt(from) && from == natural && TDIsNumericCode(TDCode(elem))) {
      const NumType fromType = NumOfVt(from), toType = BaseCode(TDCode(elem)) & 0x0F;
      if (fromType == toType) {
        if (n > 0) std::memcpy(to, slots, size_t(n) * size_t(size));
      } else {
        for (int32 i = 0; i < n; ++i)
          ConvertNum(fromType, slots + int64_t(i) * a->cbElements, toType, to + int64_t(i) * size);
      }
    } else {
      for (int32 i = 0; i < n && SUCCEEDED(hr); ++i) {
        VARIANT v;
        hr = BorrowElement(from, slots + int64_t(i) * a->cbElements, &v);
        if (SUCCEEDED(hr)) hr = ConvertToKXDataTD(&v, to + int64_t(i) * size, elem);
      }
    }
  }
  if (FAILED(hr)) EmptyHandles(td, dest);
  return hr;
}

HRESULT SafeArrayToCluster(const VARIANT *src, void *dest, ConstTDPtr td) {
  td = Strip(td);
  const std::vector<Member> members = Members(td);
  HRESULT hr = S_OK;
  VARTYPE from = 0;
  // The match is strict: one dimension and exactly as many elements as the cluster has members.
  // The last test fills from, so it is set whenever the loop below runs.
  if (!(src->vt & VT_ARRAY) || (src->vt & VT_BYREF) || !src->parray || SafeArrayGetDim(src->parray) != 1 ||
      SafeArrayCount(src->parray) != int64_t(members.size()) || FAILED(SafeArrayGetVartype(src->parray, &from)))
    hr = DISP_E_TYPEMISMATCH;
  auto *d = static_cast<uInt8 *>(dest);
  for (size_t i = 0; i < members.size() && SUCCEEDED(hr); ++i) {
    VARIANT v;
    hr = BorrowElement(from, static_cast<const uInt8 *>(src->parray->pvData) + i * src->parray->cbElements, &v);
    if (SUCCEEDED(hr)) hr = ConvertToKXDataTD(&v, d + members[i].offset, members[i].td);
  }
  if (FAILED(hr)) EmptyHandles(td, dest);
  return hr;
}

HRESULT ConvertToKXDataTD(const VARIANT *src, void *dest, ConstTDPtr td) {
  if (!src || !dest || !td) return E_INVALIDARG;
  td = Strip(td);
  if (IsVariantTD(td)) {
    // VariantCopy releases what held had, so the destination must contain a valid variant on
    // entry. The copy goes back on failure too, because the old contents may be gone by then.
    VARIANT held = Load<VARIANT>(dest);  // data may lie unaligned
    const HRESULT hr = VariantCopy(&held, src);
    Store(dest, held);
    return hr;
  }
  const VARTYPE dvt = KXTypeToVarType(td);
  if ((dvt & VT_ARRAY) && src->vt != VT_EMPTY)
    return TDCode(td) == kTDCluster ? SafeArrayToCluster(src, dest, td) : SafeArrayToKXArray(src, dest, td);
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    // One level of reference is followed. A reference to another reference is refused, which also
    // stops a variant that refers to itself.
    if (!src->pvarVal || src->pvarVal->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    return ConvertToKXDataTD(src->pvarVal, dest, td);
  }
  if (src->vt == VT_EMPTY) return S_OK;  // nothing to take: the destination stays
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantChangeType(&tmp, src, 0, dvt);
  if (SUCCEEDED(hr)) {
    switch (tmp.vt) {
      case VT_EMPTY:
        break;
      case VT_I1: case VT_UI1: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BOOL:
        if (TDIsNumericCode(TDCode(td)) || TDCode(td) == kTDBool)
          StoreScalar(tmp, td, dest);
        else
          hr = DISP_E_TYPEMISMATCH;
        break;
      case VT_BSTR:
        if (!IsTextCode(TDCode(td)))
          hr = DISP_E_TYPEMISMATCH;
        else if (BSTRToKXText(tmp.bstrVal, 0, TDCode(td), dest, 0))
          hr = E_OUTOFMEMORY;
        break;
      case VT_DISPATCH:
        if (!IsAutomationRefnum(td)) {
          hr = DISP_E_TYPEMISMATCH;
        } else if (!tmp.pdispVal) {
          Store<uInt32>(dest, 0);
        } else if (!RTLibHooks().oleAutoStoreDispatch) {
          hr = E_NOTIMPL;
        } else {
          uInt32 refnum = 0;
          const int32 err = RTLibHooks().oleAutoStoreDispatch(tmp.pdispVal, &refnum);
          // A negative error from the hook is passed on as an HRESULT. A positive one would look
          // like success to FAILED, so it becomes E_OUTOFMEMORY.
          if (err)
            hr = err < 0 ? err : E_OUTOFMEMORY;
          else
            Store(dest, refnum);
        }
        break;
      default:
        hr = DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(&tmp);
  if (FAILED(hr)) EmptyHandles(td, dest);
  return hr;
}

// ---- Texts ----
BSTR KXTextToBSTR(int32 kind, const void *text) {
  const uInt8 *bytes = nullptr;
  int32 length = 0;
  LStrHandle pathText = nullptr;
  switch (kind) {
    case kTextLStr: {
      auto h = static_cast<LStrHandle>(const_cast<void *>(text));
      // A null string handle counts as empty text and still gives a BSTR of length 0, so callers
      // can take a null result as failure.
      if (h && *h) bytes = (*h)->str, length = (*h)->cnt;
      break;
    }
    case kTextPath: {
      Path p = static_cast<Path>(const_cast<void *>(text));
      // A null path is a failure, unlike a null string. The text handle made here belongs to this
      // function and is disposed of after the conversion.
      if (!p || FPathToDSString(p, &pathText) || !pathText) return nullptr;
      bytes = (*pathText)->str, length = (*pathText)->cnt;
      break;
    }
    case kTextCStr:
      if (text) bytes = static_cast<const uInt8 *>(text), length = int32(std::strlen(static_cast<const char *>(text)));
      break;
    case kTextPStr:
      if (text) bytes = static_cast<const uInt8 *>(text) + 1, length = *static_cast<const uInt8 *>(text);
      break;
    default:
      DBAssert(__FILE__, __LINE__, "KXTextToBSTR: unknown text kind");
      return nullptr;
  }
  if (length < 0) length = 0;
  BSTR s = SysAllocStringLen(nullptr, uInt32(length));
  if (s && length > 0)
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char *>(bytes), length, s, length);
  if (pathText) DSDisposeHandle(reinterpret_cast<UHandle>(pathText));
  return s;
}

MgErr BSTRToKXText(BSTR bstr, int32 length, int32 kind, void *dest, int32 max) {
  if (!dest) return mgArgErr;
  const int32 whole = int32(SysStringLen(bstr));
  // A length of 0 or less means the whole text, and max applies only when positive: 10 characters
  // with length 0 and max 4 give 4. A null BSTR has length 0 and converts to empty text.
  if (length <= 0 || length > whole) length = whole;
  if (max > 0 && length > max) length = max;
  std::string text(size_t(length), '\0');
  if (length > 0) WideCharToMultiByte(CP_ACP, 0, bstr, length, text.data(), length, nullptr, nullptr);
  switch (kind) {
    case kTextLStr: {
      // The slot may lie unaligned inside a cluster.
      LStrHandle h = Load<LStrHandle>(dest);
      const MgErr err = LStrResize(&h, length);
      // The handle is stored before the error is tested, because the resize may have replaced it.
      Store(dest, h);
      if (err) return mFullErr;
      (*h)->cnt = length;
      if (length) std::memcpy((*h)->str, text.data(), size_t(length));
      return mgNoErr;
    }
    case kTextPath: {
      Path p = Load<Path>(dest);
      const MgErr err = FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), length, &p);
      Store(dest, p);
      return err;
    }
    case kTextCStr:
      std::memcpy(dest, text.data(), size_t(length));
      // The terminator goes one byte beyond length, so a buffer described by max needs max + 1
      // bytes.
      static_cast<char *>(dest)[length] = 0;
      return mgNoErr;
    case kTextPStr:
      MoveText(text, static_cast<PStr>(dest));
      return mgNoErr;
    case kTextBytes:
      std::memcpy(dest, text.data(), size_t(length));
      return mgNoErr;
    default:
      DBAssert(__FILE__, __LINE__, "BSTRToKXText: unknown text kind");
      return mgArgErr;
  }
}

void VariantToDisplayText(const VARIANT *v, PStr out) {
  VARIANT text;
  VariantInit(&text);
  if (!v || FAILED(VariantChangeType(&text, v, 0, VT_BSTR))) {
    // A null variant, or one that has no text form, still gets a readable text, so out is filled
    // on both paths.
    MoveText("Value cannot be displayed", out);
    return;
  }
  BSTRToKXText(text.bstrVal, 0, kTextPStr, out, 255);
  VariantClear(&text);
}

MgErr ClearVariantsInData(ConstTDPtr td, void *data) {
  if (!td || !data) return mgNoErr;
  return ClearWalk(td, static_cast<uInt8 *>(data), 0);
}

// ---- Routines of compiled code ----
extern "C" KX_CODE_ENTRY int32 ConvertToOLEVariant(const void *data, UHandle tdTable, int32 tdOffset,
                                                   const void *vtData, UHandle vtTdTable, int32 vtTdOffset,
                                                   VARIANT *dest) {
  const ConstTDPtr td = TDOf(tdTable, tdOffset);
  if (!dest || !td) return E_INVALIDARG;
  VARTYPE vt;
  if (vtData && vtTdTable) {
    const ConstTDPtr vtd = TDOf(vtTdTable, vtTdOffset);
    if (vtd && IsVariantTD(vtd)) {
      // A variant selector contributes its own type, not its value: only the leading VARTYPE field
      // is read. A numeric selector contributes its value, so the number 8 asks for VT_BSTR.
      vt = Load<VARTYPE>(vtData);
    } else if (vtd && TDIsNumericCode(TDCode(vtd))) {
      int32 n = 0;
      ConvertNum(BaseCode(TDCode(vtd)) & 0x0F, vtData, kNumI32, &n);
      vt = VARTYPE(n);
    } else {
      DBAssert(__FILE__, __LINE__, "ConvertToOLEVariant: the type selector is neither variant nor number");
      return E_INVALIDARG;
    }
  } else {
    if (IsVariantTD(td)) {
      if (!data) return E_INVALIDARG;
      const VARIANT held = Load<VARIANT>(data);
      return VariantCopy(dest, &held);
    }
    vt = KXTypeToVarType(td);
    // The request for VT_EMPTY does not hide the problem: KXDataToVariant still reports the type
    // mismatch.
    if (vt == VT_ERROR) vt = VT_EMPTY;
  }
  return ConvertToVariantOfType(data, td, vt, dest);
}

extern "C" KX_CODE_ENTRY int32 ConvertToKXData(const VARIANT *src, void *dest, UHandle tdTable, int32 tdOffset) {
  const ConstTDPtr td = TDOf(tdTable, tdOffset);
  if (!src || !td) return E_INVALIDARG;
  return ConvertToKXDataTD(src, dest, td);
}

extern "C" KX_CODE_ENTRY MgErr SetOLEVariantErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 hresult, int32,
                                                         DataSpace *caller) {
  if (!clust) return mgArgErr;
  std::string text;
  if (hresult == DISP_E_EXCEPTION) {
    // For an exception the text is already in the cluster's source. It is copied to a string
    // before SetErrorIOClust receives the same cluster.
    if (clust->source && *clust->source)
      text.assign(reinterpret_cast<const char *>((*clust->source)->str), size_t((*clust->source)->cnt));
  } else if (hresult >= 3000 && hresult <= 3004) {
    // The hook fills in a Pascal string. The zeroed buffer reads as empty when no hook is
    // installed, which leads to the fallback text.
    uInt8 buf[256] = {};
    if (RTLibHooks().autoMgrErrorText) RTLibHooks().autoMgrErrorText(hresult, buf);
    text.assign(reinterpret_cast<const char *>(buf + 1), buf[0]);
    if (text.empty()) text = "Automation error";
  } else {
    char buf[512];
    if (FormatHResultMessage(hresult, buf, sizeof buf)) text = buf;
  }
  if (text.empty()) text = "Unknown System Error";
  return SetErrorIOClust(clust, status, hresult, kErrMsgCStr, text.c_str(), caller);
}

extern "C" KX_CODE_ENTRY int32 CopyOleVariant(int32, const VARIANT *src, VARIANT *dest) {
  // Results are folded into three codes: 0 for success, 2 for lack of memory, and 1 for null
  // arguments and other failures.
  if (!src || !dest) return 1;
  const HRESULT hr = VariantCopy(dest, src);
  if (hr == E_OUTOFMEMORY) return 2;
  return FAILED(hr) ? 1 : 0;
}

extern "C" KX_CODE_ENTRY MgErr SetUpOLEVariantCleanUp(DataSpace *ds) {
  // The pointer travels as a refnum and is cast back in ClearVariantsOfDataSpace, so ds must still
  // be alive when the cleanup runs.
  return RTSetCleanupProc(&ClearVariantsOfDataSpace, static_cast<LVRefNum>(reinterpret_cast<uintptr_t>(ds)), 2);
}

extern "C" KX_CODE_ENTRY int32 NewArgVariant(const void *data, UHandle tdTable, int32 tdOffset, int32 vt,
                                             VARIANT **out) {
  if (!out) return 1;
  // The block must start zeroed: zero is VT_EMPTY, and the conversion begins by clearing dest
  // according to its type. The caller gets the block even when 1 is returned and has to release it
  // in that case too.
  auto *v = reinterpret_cast<VARIANT *>(DSNewPClr(kOleVariantDataSize));
  *out = v;
  if (!v) return 2;
  return FAILED(ConvertToVariantOfType(data, TDOf(tdTable, tdOffset), VARTYPE(vt), v)) ? 1 : 0;
}

extern "C" KX_CODE_ENTRY int32 ClearArgVariant(VARIANT *v) {
  if (!v) return 0;
  if (!(v->vt & VT_BYREF)) {
    VariantClear(v);
    return 0;
  }
  // By reference: the storage MakeByRefVariant took, and what it owns.
  const VARTYPE base = v->vt & ~VT_BYREF;
  void *storage = v->byref;
  if (storage) {
    // An owning variant is rebuilt from the storage so that VariantClear can release its contents
    // before the block goes. For VT_BYREF with VT_BSTR, the 4-byte pointer is copied into
    // owned.raw, the string is freed, then the block. The storage must have come from
    // CoTaskMemAlloc.
    VARIANT owned;
    VariantInit(&owned);
    if (base == VT_VARIANT) {
      std::memcpy(&owned, storage, sizeof owned);
    } else {
      owned.vt = base;
      std::memcpy(owned.raw, storage, size_t(VarTypeSize(base)));
    }
    VariantClear(&owned);
    CoTaskMemFree(storage);
  }
  VariantInit(v);
  return 0;
}

extern "C" KX_CODE_ENTRY void ProcessEmptyOptVariantParam(VARIANT *v) {
  if (!v) return;
  // An empty argument, held directly or behind a variant reference, becomes VT_ERROR with
  // DISP_E_PARAMNOTFOUND, the Automation convention for an omitted optional argument. Other values
  // pass through unchanged.
  bool missing = v->vt == VT_EMPTY;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal && v->pvarVal->vt == VT_EMPTY) {
    // The referenced variant is cleared; its storage is freed only when it
    // is a task block of its own (as MakeByRefVariant makes them).
    VariantClear(v->pvarVal);
    if (TaskMemExtent(v->pvarVal) == sizeof(VARIANT)) CoTaskMemFree(v->pvarVal);
    missing = true;
  }
  if (!missing) return;
  VariantInit(v);
  v->vt = VT_ERROR;
  v->scode = DISP_E_PARAMNOTFOUND;
}
