/*
 * Implements tagged values, locked integer arrays and reference-counted calls on objects. A call
 * starts in DispatchDriver::Invoke, which turns the written argument order round and passes the
 * variants on to the object. Arrays travel inside variants as bare pointers, while an object in a
 * variant carries a reference that VariantClear gives back. Access to array data must be paired
 * with its release, because a locked array cannot be destroyed. Two atomic counters let tests
 * force creations to fail and count the arrays alive.
 */
#include "automation.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace kxplat {

const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Defined here alone, so users of the header hold it only by pointer. After creation the length is
// data.size(); of bound, only the lower bound is read again.
struct SAFEARRAY {
  VARTYPE vt;
  ULONG locks;
  SAFEARRAYBOUND bound;
  std::vector<std::int32_t> data;
};

namespace {

std::atomic<int> failCreations{0};
std::atomic<int> liveArrays{0};

// Turns a caller's index into a position in data: with lower bound 5, index 7 is slot 2. The
// subtraction is done in 64 bits so that extreme bounds cannot overflow. When it returns false,
// *at is unchanged.
bool Slot(SAFEARRAY *a, const LONG *index, std::size_t *at) {
  if (!a || !index) return false;
  const std::int64_t i = std::int64_t(*index) - a->bound.lLbound;
  if (i < 0 || i >= std::int64_t(a->data.size())) return false;
  *at = static_cast<std::size_t>(i);
  return true;
}

}  // namespace

void VariantInit(VARIANT *v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v) {
  if (!v) return E_INVALIDARG;
  // Emptying the variant afterwards makes a second clear harmless, since the object pointer is
  // gone.
  if (v->vt == VT_DISPATCH && v->pdispVal) v->pdispVal->Release();
  VariantInit(v);
  return S_OK;
}

VARIANT VariantI4(std::int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT VariantI2(std::int16_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

VARIANT VariantBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT VariantMissing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

VARIANT VariantArray(SAFEARRAY *array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
  v.parray = array;
  return v;
}

// A 2-byte value is widened with its sign. On false *out is left as it was, which the graph
// control relies on when it sets an axis maximum.
bool VariantToI4(const VARIANT &v, std::int32_t *out) {
  if (v.vt == VT_I4) *out = v.lVal;
  else if (v.vt == VT_I2) *out = v.iVal;
  else return false;
  return true;
}

std::string VariantText(const VARIANT &v) {
  char text[32];
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I4: std::snprintf(text, sizeof text, "i4:%d", static_cast<int>(v.lVal)); return text;
    case VT_I2: std::snprintf(text, sizeof text, "i2:%d", static_cast<int>(v.iVal)); return text;
    case VT_BOOL: return v.boolVal ? "bool:1" : "bool:0";
    case VT_DISPATCH: return "object";
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND) return "missing";
      std::snprintf(text, sizeof text, "error:%08x", static_cast<unsigned>(v.scode));
      return text;
    case VT_ARRAY | VT_I4:
      std::snprintf(text, sizeof text, "array[%u]", v.parray ? static_cast<unsigned>(v.parray->data.size()) : 0u);
      return text;
    default: std::snprintf(text, sizeof text, "vt:%u", static_cast<unsigned>(v.vt)); return text;
  }
}

SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND *bounds) {
  if (vt != VT_I4 || dims != 1 || !bounds) return nullptr;
  // Takes one forced failure, if any are left. The exchange succeeds only if the counter still
  // holds n, and otherwise reloads n, so competing threads cannot push it below zero. Calls with
  // invalid arguments returned earlier and use none up.
  for (int n = failCreations.load(); n > 0;)
    if (failCreations.compare_exchange_weak(n, n - 1)) return nullptr;
  auto *a = new (std::nothrow) SAFEARRAY;
  if (!a) return nullptr;
  a->vt = vt;
  a->locks = 0;
  a->bound = *bounds;
  try {
    a->data.assign(bounds->cElements, 0);
  } catch (const std::bad_alloc &) {
    delete a;
    return nullptr;
  }
  // Counted only once the elements exist, so a failed creation does not show in LiveArrays.
  liveArrays.fetch_add(1);
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY *array) {
  if (!array) return S_OK;
  // The array stays alive and still belongs to the caller, who must end the access and destroy it
  // again.
  if (array->locks) return DISP_E_ARRAYISLOCKED;
  delete array;
  liveArrays.fetch_sub(1);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY *array, void **data) {
  if (!array || !data) return E_INVALIDARG;
  // Locks nest: two accesses need two calls to SafeArrayUnaccessData before the array can be
  // destroyed.
  ++array->locks;
  *data = array->data.data();
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *array) {
  if (!array) return E_INVALIDARG;
  if (!array->locks) return E_UNEXPECTED;
  --array->locks;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY *array, const LONG *index, const void *value) {
  std::size_t at = 0;
  if (!value) return E_INVALIDARG;
  // Slot fails both for null pointers and for an index out of range; this tells the two apart.
  if (!Slot(array, index, &at)) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
  std::memcpy(&array->data[at], value, sizeof(std::int32_t));
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY *array, const LONG *index, void *value) {
  std::size_t at = 0;
  if (!value) return E_INVALIDARG;
  if (!Slot(array, index, &at)) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
  std::memcpy(value, &array->data[at], sizeof(std::int32_t));
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY *array, UINT dim, LONG *out) {
  if (!array || !out) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *out = array->bound.lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *array, UINT dim, LONG *out) {
  if (!array || !out) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *out = static_cast<LONG>(array->bound.lLbound + static_cast<LONG>(array->data.size()) - 1);
  // The bound is inclusive: 256 elements from 0 give 255. An empty array gives one less than its
  // lower bound.
  return S_OK;
}

VARTYPE SafeArrayElementType(const SAFEARRAY *array) { return array ? array->vt : VT_EMPTY; }

void FailArrayCreations(int count) { failCreations.store(count < 0 ? 0 : count); }
int LiveArrays() { return liveArrays.load(); }

DispatchDriver::DispatchDriver(const DispatchDriver &other) : object_(other.object_) {
  if (object_) object_->AddRef();
}

DispatchDriver &DispatchDriver::operator=(const DispatchDriver &other) {
  if (this != &other) {
    // The new reference is taken before the old one is dropped; if both drivers hold the same
    // object, its count cannot reach zero in between.
    if (other.object_) other.object_->AddRef();
    ReleaseDispatch();
    object_ = other.object_;
  }
  return *this;
}

// Takes over the caller's reference without adding one, after letting go of the object held
// before.
void DispatchDriver::AttachDispatch(IDispatch *object) {
  ReleaseDispatch();
  object_ = object;
}

void DispatchDriver::ReleaseDispatch() {
  if (object_) object_->Release();
  object_ = nullptr;
}

HRESULT DispatchDriver::Invoke(DISPID member, WORD flags, std::initializer_list<VARIANT> args, VARIANT *result) const {
  // This overwrites without releasing, so *result must not still hold an object. It comes before
  // the null test so that the result is empty on that failure too.
  if (result) VariantInit(result);
  if (!object_) return E_UNEXPECTED;
  std::vector<VARIANT> reversed(args.begin(), args.end());
  // Swaps from both ends: a, b, c becomes c, b, a. Writing the test as i + 1 < j also copes with
  // no arguments, where j is 0.
  for (std::size_t i = 0, j = reversed.size(); i + 1 < j; ++i, --j) std::swap(reversed[i], reversed[j - 1]);
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object_->Invoke(member, flags, &params, result);
}

// The reference in the result passes to the caller, who must release it or attach it to a driver.
IDispatch *DispatchDriver::GetObject(DISPID member) const {
  VARIANT v;
  if (!SUCCEEDED(Invoke(member, DISPATCH_PROPERTYGET, {}, &v))) return nullptr;
  if (v.vt != VT_DISPATCH) {
    VariantClear(&v);
    return nullptr;
  }
  return v.pdispVal;
}

}  // namespace kxplat
