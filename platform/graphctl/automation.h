// The least automation layer the graph control's caller needs: variants of
// 2- and 4-byte integers, bools, errors ("missing" arguments), objects and
// arrays; one-dimensional arrays of 4-byte integers; objects invoked by
// member number; and a driver that makes typed calls on an object, as the
// class library's dispatch driver does.
//
// Arguments travel in a DISPPARAMS in reverse order (the last argument
// first), as the platform's automation does. Variants never own arrays: the
// caller that made an array destroys it; VariantClear lets go of an object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ole.h"

namespace kxplat {

using DISPID = std::int32_t;
using VARTYPE = std::uint16_t;
using SCODE = std::int32_t;
using VARIANT_BOOL = std::int16_t;

constexpr VARTYPE VT_EMPTY = 0, VT_I2 = 2, VT_I4 = 3, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11,
                  VT_ARRAY = 0x2000;
constexpr VARIANT_BOOL VARIANT_TRUE = -1, VARIANT_FALSE = 0;
constexpr WORD DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4;

constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u),
                  DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u),
                  DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u),
                  DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu),
                  DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du),
                  DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu),
                  E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

struct SAFEARRAY;
struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD reserved1, reserved2, reserved3;
  union {
    std::int32_t lVal;
    std::int16_t iVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    IDispatch *pdispVal;
    SAFEARRAY *parray;
    std::int64_t alignment;
  };
};
static_assert(sizeof(VARIANT) == 16, "a variant is 16 bytes");

void VariantInit(VARIANT *v);
// Lets go of an object the variant holds; the variant is empty after.
HRESULT VariantClear(VARIANT *v);
// Variants as the caller makes them.
VARIANT VariantI4(std::int32_t value);
VARIANT VariantI2(std::int16_t value);
VARIANT VariantBool(bool value);
// An optional argument left out: VT_ERROR with DISP_E_PARAMNOTFOUND.
VARIANT VariantMissing();
// An array of 4-byte integers (VT_ARRAY | VT_I4), not owned by the variant.
VARIANT VariantArray(SAFEARRAY *array);
// A 4-byte integer from a 2- or 4-byte integer variant; false for any other.
bool VariantToI4(const VARIANT &v, std::int32_t *out);
// Short text of a variant for call records: "i4:7", "i2:1", "bool:1",
// "missing", "array[256]", "object", "empty", "vt:N".
std::string VariantText(const VARIANT &v);

struct DISPPARAMS {
  VARIANT *rgvarg;  // the arguments, last first
  DISPID *rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct IDispatch : IUnknown {
  // One call by member number: a method, a property get (the value in
  // *result) or a property put (the value the one argument).
  virtual HRESULT Invoke(DISPID member, WORD flags, DISPPARAMS *params, VARIANT *result) = 0;

 protected:
  ~IDispatch() = default;
};
extern const IID IID_IDispatch;

// --- Arrays ------------------------------------------------------------------------

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// One dimension of VT_I4 elements only; null for anything else, when memory
// runs out, or while creations are made to fail (FailArrayCreations).
SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND *bounds);
// DISP_E_ARRAYISLOCKED while its data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY *array);
HRESULT SafeArrayAccessData(SAFEARRAY *array, void **data);
HRESULT SafeArrayUnaccessData(SAFEARRAY *array);
// DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY *array, const LONG *index, const void *value);
HRESULT SafeArrayGetElement(SAFEARRAY *array, const LONG *index, void *value);
HRESULT SafeArrayGetLBound(SAFEARRAY *array, UINT dim, LONG *out);
HRESULT SafeArrayGetUBound(SAFEARRAY *array, UINT dim, LONG *out);
VARTYPE SafeArrayElementType(const SAFEARRAY *array);
// Tests: the next `count` creations fail; and the arrays alive now.
void FailArrayCreations(int count);
int LiveArrays();

// --- Typed calls on an object --------------------------------------------------------

class DispatchDriver {
 public:
  DispatchDriver() = default;
  // Takes over the reference the caller holds.
  explicit DispatchDriver(IDispatch *object) : object_(object) {}
  ~DispatchDriver() { ReleaseDispatch(); }
  DispatchDriver(const DispatchDriver &other);
  DispatchDriver &operator=(const DispatchDriver &other);

  void AttachDispatch(IDispatch *object);
  void ReleaseDispatch();
  IDispatch *Object() const { return object_; }

  // A call with the arguments in their written order; the result (may be
  // null) is cleared first.
  HRESULT Invoke(DISPID member, WORD flags, std::initializer_list<VARIANT> args, VARIANT *result) const;
  // A property get of an object; null when the call fails or gives none.
  IDispatch *GetObject(DISPID member) const;

 private:
  IDispatch *object_ = nullptr;
};

}  // namespace kxplat
