// The least of OLE Automation that the engine's variant conversion needs:
// VARIANTs in their 16-byte form, BSTRs, SAFEARRAYs, the type changes
// between them, the ANSI code page and the texts of automation HRESULTs.
// It extends the object model of ole.h (GUID, HRESULT, the task allocator
// of com.h) and declares none of that again.
//
// Interfaces that automation values carry (VT_DISPATCH, VT_UNKNOWN) are
// called in the standard-call slot order the system's own objects use, so
// they have their own base here; ole.h's IUnknown is plain C++ virtuals.
//
// Live BSTRs and SAFEARRAYs are counted so that a test sees a leak.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com.h"
#include "ole.h"

#if defined(__i386__)
#define KX_STDCALL __attribute__((stdcall))
#else
#define KX_STDCALL
#endif

namespace kxplat {

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR *;
using DISPID = std::int32_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1, VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7, VT_BSTR = 8,
  VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13, VT_DECIMAL = 14, VT_I1 = 16,
  VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_VOID = 24,
  VT_HRESULT = 25, VT_PTR = 26, VT_SAFEARRAY = 27, VT_CARRAY = 28, VT_USERDEFINED = 29, VT_LPSTR = 30,
  VT_BLOB = 65, VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF
};

constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u),
                  DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u),
                  DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u),
                  DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au),
                  DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu),
                  DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du),
                  DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u),
                  CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// The base of interfaces that automation values carry, standard-call.
struct IUnknownSC {
  virtual HRESULT KX_STDCALL QueryInterface(const IID &iid, void **out) = 0;
  virtual ULONG KX_STDCALL AddRef() = 0;
  virtual ULONG KX_STDCALL Release() = 0;

 protected:
  ~IUnknownSC() = default;
};
struct IDispatch : IUnknownSC {
  virtual HRESULT KX_STDCALL GetTypeInfoCount(std::uint32_t *count) = 0;

 protected:
  ~IDispatch() = default;
};

struct SAFEARRAY;
struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1, wReserved2, wReserved3;
  union {
    std::int8_t cVal;
    std::uint8_t bVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknownSC *punkVal;
    IDispatch *pdispVal;
    SAFEARRAY *parray;
    VARIANT *pvarVal;
    void *byref;
    std::uint8_t raw[8];
  };
};
static_assert(sizeof(void *) != 4 || sizeof(VARIANT) == 16, "a VARIANT is 16 bytes");
static_assert(offsetof(VARIANT, lVal) == 8, "the value of a VARIANT lies at byte 8");

// ---- BSTR: a byte length in the four bytes in front, the characters, a
// terminating zero. ----
BSTR SysAllocStringLen(const OLECHAR *chars, std::uint32_t length);  // chars may be null: zeros
BSTR SysAllocString(const OLECHAR *chars);                          // zero-terminated
void SysFreeString(BSTR s);
std::uint32_t SysStringLen(BSTR s);  // characters; 0 for null
int LiveBstrCount();

// ---- The ANSI code page (CP_ACP is Windows-1252 here). ----
constexpr std::uint32_t CP_ACP = 0, CP_1252 = 1252;
// As the platform: with outSize 0 the size needed; else the characters
// written, 0 when the buffer is too small or an argument is bad. A count
// of -1 takes the input up to and with its zero.
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char *in, int count, OLECHAR *out,
                        int outSize);
// Characters outside the page become '?'.
int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const OLECHAR *in, int count, char *out,
                        int outSize, const char *defaultChar, int *usedDefault);

// ---- VARIANT ----
void VariantInit(VARIANT *v);
// Frees what the variant owns (BSTR, array, interface reference) and
// leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type this layer does not know
// (the variant is left as it was).
HRESULT VariantClear(VARIANT *v);
// A deep copy (BSTRs and arrays copied, interfaces referenced); dest is
// cleared first.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// Changes a value's type: numbers among themselves (DISP_E_OVERFLOW out of
// range, floats rounded half to even), VARIANT_BOOL -1/0 from and to
// numbers, BSTR from and to numbers and Booleans ("True", "False"), EMPTY
// into any of these as zero or "", anything into EMPTY, ERROR, DISPATCH and
// UNKNOWN only into their own type, an array only into its own type. A
// by-reference source is read through its pointer. Others
// DISP_E_TYPEMISMATCH. dest may be src.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t flags, VARTYPE vt);

// ---- SAFEARRAY ----
struct SAFEARRAYBOUND {
  std::uint32_t cElements;
  std::int32_t lLbound;
};
// rgsabound[d - 1] is dimension d; elements lie with dimension 1 fastest.
struct SAFEARRAY {
  std::uint16_t cDims;
  std::uint16_t fFeatures;
  std::uint32_t cbElements;
  std::uint32_t cLocks;
  void *pvData;
  SAFEARRAYBOUND rgsabound[1];
};
// Element types: I1, UI1, I2, UI2, I4, UI4, INT, UINT, R4, R8, CY, DATE,
// BOOL, ERROR, BSTR, VARIANT, DISPATCH, UNKNOWN. Null for another type, no
// dimension, an element count whose bytes pass 256 MB, or no memory.
SAFEARRAY *SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND *bounds);
HRESULT SafeArrayDestroy(SAFEARRAY *a);
HRESULT SafeArrayCopy(const SAFEARRAY *a, SAFEARRAY **out);
std::uint32_t SafeArrayGetDim(const SAFEARRAY *a);
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY *a);
HRESULT SafeArrayGetVartype(const SAFEARRAY *a, VARTYPE *vt);
// dim counts from 1; DISP_E_BADINDEX outside.
HRESULT SafeArrayGetLBound(const SAFEARRAY *a, std::uint32_t dim, std::int32_t *out);
HRESULT SafeArrayGetUBound(const SAFEARRAY *a, std::uint32_t dim, std::int32_t *out);
// One index per dimension, index[0] for dimension 1 (DISP_E_BADINDEX
// outside the bounds). Get copies the element to `value` (a BSTR or VARIANT
// deeply, an interface referenced). Put copies in as the platform does: for
// VT_BSTR, VT_DISPATCH and VT_UNKNOWN `value` is the BSTR or interface
// pointer itself, for every other type the address of the value.
HRESULT SafeArrayGetElement(const SAFEARRAY *a, const std::int32_t *index, void *value);
HRESULT SafeArrayPutElement(SAFEARRAY *a, const std::int32_t *index, const void *value);
// The element storage (locks the array against destruction).
HRESULT SafeArrayAccessData(SAFEARRAY *a, void **data);
HRESULT SafeArrayUnaccessData(SAFEARRAY *a);
int LiveSafeArrayCount();

// ---- GUID texts in registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" ----
// The characters written with the zero (39), or 0 when size is below 39.
int StringFromGUID2(const GUID &guid, OLECHAR *out, int size);
HRESULT CLSIDFromString(const OLECHAR *text, GUID *out);  // CO_E_CLASSSTRING

// ---- Texts of HRESULTs ----
// The system's text of an automation HRESULT, as FormatMessage from the
// system gives it: its length written (cut to size - 1 and zero-
// terminated), or 0 when the system has no text for it.
std::uint32_t FormatHResultMessage(HRESULT hr, char *buffer, std::uint32_t size);

}  // namespace kxplat
