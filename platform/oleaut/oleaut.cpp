/*
 * Implements length-prefixed strings, tagged variants and multi-dimensional arrays with the
 * ownership rules of OLE Automation, along with code page 1252 conversion, GUID texts and error
 * messages. A string keeps its byte length, and an array its element type, just in front of the
 * address callers hold, so both must be released by the functions here. Variants and arrays nest:
 * VariantClear and VariantCopy hand arrays to SafeArrayDestroy and SafeArrayCopy, which come back
 * to them for elements that are variants. Type changes run through Deref, then a number, then
 * StoreNumber or a text. The shared state is an atomic count of strings and a locked set of live
 * arrays.
 */
#include "oleaut.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "font.h"
#include "sync.h"

namespace kxplat {

namespace {

// Raised by SysAllocStringLen and lowered by SysFreeString; atomic, so that threads can allocate
// strings without a lock.
std::atomic<int> gLiveBstrs{0};

// ---- Element types ----
std::uint32_t ElemSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void *);
    case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_VARIANT: return sizeof(VARIANT);
    // Zero means the type cannot be an array element. VT_I8 and VT_UI8 end up here, which is why
    // Deref supplies their size itself.
    default: return 0;
  }
}

// Includes the 64-bit integers, which a variant may hold though an array may not. VT_VARIANT is
// absent because a variant holds another one only by reference, which KnownVariantType handles.
bool KnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A variant's type word as this layer knows it.
bool KnownVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  // The mask refuses stray flag bits, and the size test refuses VT_ARRAY without a usable element
  // type.
  if (vt & VT_ARRAY) return (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) == 0 && ElemSize(base) != 0;
  if (vt & VT_BYREF) return (vt & ~(VT_BYREF | VT_TYPEMASK)) == 0 && (base == VT_VARIANT || (KnownScalar(base) && base != VT_EMPTY && base != VT_NULL));
  // Tests the whole word rather than base, so a leftover flag bit makes the type unknown.
  return KnownScalar(vt);
}

// ---- Arrays ----
// Each array carries its element type in front, as the platform's do; the
// set of live arrays tells ours from anything else.
struct ArrayPrefix {
  VARTYPE vt;
  std::uint16_t pad;
  std::uint32_t magic;
};
constexpr std::uint32_t kArrayMagic = 0x53414652;  // "SAFR"
// 256 MiB of element data for one array. The limit also keeps the products of bounds within 64
// bits.
constexpr std::uint64_t kLargestArrayBytes = 256u << 20;

struct ArrayTable {
  PlainMutex lock;
  std::set<const SAFEARRAY *> live KX_GUARDED_BY(lock);
};
// The table is never destroyed, so arrays released while the program exits still find it.
ArrayTable &Arrays() {
  static ArrayTable *t = new ArrayTable;
  return *t;
}
// Compares only the address and does not read the memory behind it, so any pointer may be asked
// about. The lock is gone when the answer is used: the caller must keep other threads from
// destroying the same array meanwhile.
bool IsOurArray(const SAFEARRAY *a) {
  if (!a) return false;
  PlainLock g(Arrays().lock);
  return Arrays().live.count(a) != 0;
}
// Steps back over the prefix, so it is valid only for an array that passed IsOurArray or was just
// created here.
VARTYPE ArrayVt(const SAFEARRAY *a) {
  return reinterpret_cast<const ArrayPrefix *>(reinterpret_cast<const std::uint8_t *>(a) - sizeof(ArrayPrefix))->vt;
}
// The product cannot overflow for bounds that SafeArrayCreate accepted. A dimension without
// elements makes it 0.
std::uint64_t ElementCount(const SAFEARRAY *a) {
  std::uint64_t n = 1;
  for (std::uint32_t d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

// The offset of an element, or -1 outside the bounds.
std::int64_t ElementOffset(const SAFEARRAY *a, const std::int32_t *index) {
  // The first index varies fastest. With bounds of 3 and 4 elements, both starting at 1, index {2,
  // 3} gives (2-1)*1 + (3-1)*3 = 7, which is byte 28 for 4-byte elements. The 64-bit arithmetic
  // keeps the subtraction of a negative lower bound from overflowing.
  std::int64_t offset = 0, stride = 1;
  for (std::uint32_t d = 0; d < a->cDims; ++d) {
    const std::int64_t i = std::int64_t(index[d]) - a->rgsabound[d].lLbound;
    if (i < 0 || i >= std::int64_t(a->rgsabound[d].cElements)) return -1;
    offset += i * stride;
    stride *= a->rgsabound[d].cElements;
  }
  return offset * a->cbElements;
}

// Releases what each slot owns, then zeroes the data. Slots that are still zero do no harm, as
// they are null pointers or empty variants; SafeArrayCopy relies on this when it destroys a
// half-filled copy.
void ClearElements(SAFEARRAY *a) {
  const VARTYPE vt = ArrayVt(a);
  const std::uint64_t n = ElementCount(a);
  auto *p = static_cast<std::uint8_t *>(a->pvData);
  for (std::uint64_t i = 0; i < n; ++i, p += a->cbElements) {
    if (vt == VT_BSTR) {
      BSTR s;
      std::memcpy(&s, p, sizeof s);
      SysFreeString(s);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      IUnknownSC *u;
      std::memcpy(&u, p, sizeof u);
      if (u) u->Release();
    } else if (vt == VT_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT *>(p));
    }
  }
  std::memset(a->pvData, 0, std::size_t(n * a->cbElements));
}

// Copies one element's value from `from` (an element slot) into `to` (an
// uninitialised slot), deeply.
HRESULT CopyElement(VARTYPE vt, const void *from, void *to, std::uint32_t size) {
  if (vt == VT_BSTR) {
    BSTR s;
    std::memcpy(&s, from, sizeof s);
    // Copies by stored length, so zeros inside the string survive, and a null string stays null.
    BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !c) return E_OUTOFMEMORY;
    std::memcpy(to, &c, sizeof c);
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IUnknownSC *u;
    std::memcpy(&u, from, sizeof u);
    if (u) u->AddRef();
    std::memcpy(to, &u, sizeof u);
    return S_OK;
  }
  if (vt == VT_VARIANT) {
    auto *v = static_cast<VARIANT *>(to);
    // VariantCopy clears its destination first, so an uninitialised slot must be made empty
    // before, or garbage would be released as if it were owned.
    VariantInit(v);
    return VariantCopy(v, static_cast<const VARIANT *>(from));
  }
  std::memcpy(to, from, size);
  return S_OK;
}

// ---- Numbers and texts of type changes ----
bool IsNumeric(VARTYPE vt) {
  // VT_CY, VT_DATE and VT_ERROR are left out, so VariantChangeType can only copy them to their own
  // type or turn them into VT_EMPTY.
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

long double NumberOf(const VARIANT &v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    // The 64-bit integers are read from the raw bytes of the value, as StoreNumber writes them.
    case VT_I8: { std::int64_t x; std::memcpy(&x, v.raw, 8); return static_cast<long double>(x); }
    case VT_UI8: { std::uint64_t x; std::memcpy(&x, v.raw, 8); return static_cast<long double>(x); }
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    // Any nonzero boolVal counts as -1, so a true value becomes -1 in the signed types and
    // overflows in the unsigned ones.
    case VT_BOOL: return v.boolVal ? -1 : 0;
    // VariantChangeType relies on this for VT_EMPTY, which converts to 0.
    default: return 0;
  }
}

std::string Narrow(BSTR s) {
  std::string out;
  const std::uint32_t n = SysStringLen(s);
  if (n == 0) return out;
  out.resize(n);
  // Each character gives exactly one byte, so n bytes are enough. Characters outside the code page
  // become '?'.
  const int got = WideCharToMultiByte(CP_ACP, 0, s, int(n), out.data(), int(n), nullptr, nullptr);
  out.resize(got > 0 ? std::size_t(got) : 0);
  return out;
}

BSTR Widen(const std::string &text) {
  // An empty text still gives an allocated string of length 0; null comes back only when the
  // allocation fails.
  BSTR s = SysAllocStringLen(nullptr, std::uint32_t(text.size()));
  if (s && !text.empty()) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), s, int(text.size()));
  return s;
}

bool EqualNoCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  // The casts matter because tolower is undefined for negative char values other than EOF.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A text as a number (blanks around it allowed, C notation); "True" and
// "False" as -1 and 0.
HRESULT ParseNumber(const std::string &raw, long double *out) {
  std::size_t b = raw.find_first_not_of(" \t"), e = raw.find_last_not_of(" \t");
  // A blank or empty text is a type mismatch, not zero.
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  std::string t = raw.substr(b, e - b + 1);
  if (EqualNoCase(t, "true")) return *out = -1, S_OK;
  if (EqualNoCase(t, "false")) return *out = 0, S_OK;
  const char *first = t.data(), *last = t.data() + t.size();
  bool negative = false;
  // from_chars takes no leading '+', so the sign is removed by hand. As it would accept a '-'
  // itself, a second sign is refused below; otherwise "--5" would pass as 5.
  if (*first == '+' || *first == '-') negative = *first++ == '-';
  double x = 0;
  // from_chars ignores the locale, so the decimal separator is a point everywhere. The whole rest
  // must be used up: "12a" is a mismatch.
  const auto r = std::from_chars(first, last, x);
  if (r.ec != std::errc() || r.ptr != last || first == last || *first == '-' || *first == '+') {
    if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    return DISP_E_TYPEMISMATCH;
  }
  *out = negative ? -x : x;
  return S_OK;
}

std::string TextOfNumber(const VARIANT &v) {
  char buf[64];
  switch (v.vt) {
    case VT_R4: std::snprintf(buf, sizeof buf, "%.7G", double(v.fltVal)); break;
    // Fifteen significant digits print 0.1 as "0.1", where seventeen would show the rounding error
    // of the binary value. VT_R4 uses seven for the same reason.
    case VT_R8: std::snprintf(buf, sizeof buf, "%.15G", v.dblVal); break;
    case VT_BOOL: return v.boolVal ? "True" : "False";
    case VT_UI8: { std::uint64_t x; std::memcpy(&x, v.raw, 8); std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(x)); break; }
    case VT_I8: { std::int64_t x; std::memcpy(&x, v.raw, 8); std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x)); break; }
    default: std::snprintf(buf, sizeof buf, "%.0Lf", NumberOf(v)); break;
  }
  return buf;
}

// Stores x as a number of type vt: integers rounded half to even and
// checked against their range.
HRESULT StoreNumber(long double x, VARTYPE vt, VARIANT *out) {
  // The result is built in r and stored only on success, so *out keeps its value when the number
  // does not fit.
  VARIANT r;
  VariantInit(&r);
  r.vt = vt;
  if (vt == VT_BOOL) {
    // Tests x itself before any rounding, so 0.3 is true.
    r.boolVal = x != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    *out = r;
    return S_OK;
  }
  if (std::isnan(x)) {
    if (vt != VT_R4 && vt != VT_R8) return DISP_E_OVERFLOW;
  }
  // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
  // gives 2 and 3.5 gives 4. The range is tested on the rounded value, so 127.4 fits VT_I1 while
  // 127.5 becomes 128 and overflows.
  const long double i = std::nearbyint(x);
  const auto in = [i](long double lo, long double hi) { return i >= lo && i <= hi; };
  switch (vt) {
    case VT_I1: if (!in(-128, 127)) return DISP_E_OVERFLOW; r.cVal = static_cast<std::int8_t>(i); break;
    case VT_UI1: if (!in(0, 255)) return DISP_E_OVERFLOW; r.bVal = static_cast<std::uint8_t>(i); break;
    case VT_I2: if (!in(-32768, 32767)) return DISP_E_OVERFLOW; r.iVal = static_cast<std::int16_t>(i); break;
    case VT_UI2: if (!in(0, 65535)) return DISP_E_OVERFLOW; r.uiVal = static_cast<std::uint16_t>(i); break;
    case VT_I4: case VT_INT:
      if (!in(-2147483648.0L, 2147483647.0L)) return DISP_E_OVERFLOW;
      r.lVal = static_cast<std::int32_t>(i);
      break;
    case VT_UI4: case VT_UINT:
      if (!in(0, 4294967295.0L)) return DISP_E_OVERFLOW;
      r.ulVal = static_cast<std::uint32_t>(i);
      break;
    case VT_I8: {
      if (!in(-9223372036854775808.0L, 9223372036854775807.0L)) return DISP_E_OVERFLOW;
      const auto y = static_cast<std::int64_t>(i);
      std::memcpy(r.raw, &y, 8);
      break;
    }
    case VT_UI8: {
      if (!in(0, 18446744073709551615.0L)) return DISP_E_OVERFLOW;
      const auto y = static_cast<std::uint64_t>(i);
      std::memcpy(r.raw, &y, 8);
      break;
    }
    case VT_R4:
      // Infinities pass through unchanged; only finite values beyond the largest float are
      // refused.
      if (std::isfinite(x) && std::fabs(x) > 3.4028234663852886e38L) return DISP_E_OVERFLOW;
      r.fltVal = static_cast<float>(x);
      break;
    case VT_R8: r.dblVal = static_cast<double>(x); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  *out = r;
  return S_OK;
}

// The by-value form of a by-reference variant (owning nothing).
HRESULT Deref(const VARIANT &v, VARIANT *out) {
  // The result borrows the strings, arrays and objects of v. It must not be given to VariantClear,
  // and it is valid only as long as v and what v refers to.
  VariantInit(out);
  if (!(v.vt & VT_BYREF)) return *out = v, S_OK;
  if (!v.byref) return E_INVALIDARG;
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    *out = *v.pvarVal;
    // Follows a reference to a variant one step only; a variant found there that is itself a
    // reference is a mismatch.
    return (out->vt & VT_BYREF) ? DISP_E_TYPEMISMATCH : S_OK;
  }
  out->vt = base;
  // A reference to an array points to a SAFEARRAY pointer, so only that pointer is copied,
  // whatever the element type.
  const std::uint32_t size = (base & VT_ARRAY) ? sizeof(void *) : (base == VT_I8 || base == VT_UI8) ? 8 : ElemSize(base);
  if (size == 0) return DISP_E_BADVARTYPE;
  std::memcpy(out->raw, v.byref, size);
  return S_OK;
}

const char16_t kHex[] = u"0123456789ABCDEF";

}  // namespace

// ---- BSTR ----
BSTR SysAllocStringLen(const OLECHAR *chars, std::uint32_t length) {
  // Keeps the byte length, at most 2^28 times the character size, within the 32-bit prefix.
  if (length > (1u << 28)) return nullptr;
  // The block holds the 4-byte length, the characters and a terminating zero. For "abc" with
  // 2-byte characters that is 4 + 4*2 = 12 bytes with a prefix of 6. calloc supplies the
  // terminator, and zeros for all characters when chars is null.
  auto *raw = static_cast<std::uint8_t *>(std::calloc(1, 4 + (std::size_t(length) + 1) * sizeof(OLECHAR)));
  if (!raw) return nullptr;
  const std::uint32_t bytes = length * sizeof(OLECHAR);
  std::memcpy(raw, &bytes, 4);
  auto *s = reinterpret_cast<BSTR>(raw + 4);
  if (chars) std::memcpy(s, chars, bytes);
  ++gLiveBstrs;
  return s;
}

// Null gives null, not an empty string. The length ends at the first zero, so text with embedded
// zeros needs SysAllocStringLen.
BSTR SysAllocString(const OLECHAR *chars) {
  if (!chars) return nullptr;
  std::uint32_t n = 0;
  while (chars[n]) ++n;
  return SysAllocStringLen(chars, n);
}

void SysFreeString(BSTR s) {
  if (!s) return;
  --gLiveBstrs;
  // The allocation starts 4 bytes before the characters, so s must be exactly a pointer that
  // SysAllocStringLen returned.
  std::free(reinterpret_cast<std::uint8_t *>(s) - 4);
}

// Reads the stored length rather than searching for a zero, so embedded zeros count; null has
// length 0.
std::uint32_t SysStringLen(BSTR s) {
  if (!s) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t *>(s) - 4, 4);
  return bytes / sizeof(OLECHAR);
}

int LiveBstrCount() { return gLiveBstrs.load(); }

// ---- Code page ----
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t, const char *in, int count, OLECHAR *out, int outSize) {
  if (!in || (codePage != CP_ACP && codePage != CP_1252) || outSize < 0 || (outSize > 0 && !out)) return 0;
  // A negative count means terminated text, and the terminator is converted and counted too: "ab"
  // gives 3.
  if (count < 0) count = int(std::strlen(in)) + 1;
  // An output size of 0 asks for the size needed. A buffer that is too small fails below before
  // anything is written.
  if (outSize == 0) return count;
  if (outSize < count) return 0;
  for (int i = 0; i < count; ++i) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    const std::uint32_t cp = Cp1252ToUnicode(b);
    out[i] = static_cast<OLECHAR>(cp ? cp : b);  // the five unassigned bytes keep their value
  }
  return count;
}

int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t, const OLECHAR *in, int count, char *out, int outSize,
                        const char *defaultChar, int *usedDefault) {
  if (usedDefault) *usedDefault = 0;
  if (!in || (codePage != CP_ACP && codePage != CP_1252) || outSize < 0 || (outSize > 0 && !out)) return 0;
  if (count < 0) {
    count = 0;
    while (in[count]) ++count;
    ++count;
  }
  if (outSize == 0) return count;
  if (outSize < count) return 0;
  // Built on the first conversion and then kept. Bit 0x100 marks a character that has a byte, so
  // that byte 0 differs from an empty entry: 'A' is stored as 0x141.
  static const auto *reverse = [] {
    auto *m = new std::uint16_t[0x10000]();
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t cp = Cp1252ToUnicode(static_cast<std::uint8_t>(b));
      // Bytes without a Unicode value map to themselves, as in MultiByteToWideChar, so all 256
      // byte values survive a round trip.
      m[cp ? cp : std::uint32_t(b)] = static_cast<std::uint16_t>(b | 0x100);
    }
    return m;
  }();
  for (int i = 0; i < count; ++i) {
    // Looks at one 16-bit unit at a time, so a surrogate pair gives two replacement characters.
    const std::uint16_t m = reverse[in[i]];
    if (m) {
      out[i] = static_cast<char>(m & 0xFF);
    } else {
      out[i] = defaultChar ? *defaultChar : '?';
      if (usedDefault) *usedDefault = 1;
    }
  }
  return count;
}

// ---- VARIANT ----
void VariantInit(VARIANT *v) {
  // Only overwrites, releasing nothing, so it suits fresh memory; a variant that owns something
  // needs VariantClear.
  if (v) std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT *v) {
  if (!v) return E_INVALIDARG;
  if (!KnownVariantType(v->vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant owns nothing: it is reset, and its target stays as it is.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        const HRESULT r = SafeArrayDestroy(v->parray);
        // A locked array cannot be destroyed; the variant then keeps it, so the clear can be
        // repeated once it is unlocked.
        if (FAILED(r)) return r;
      }
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
  if (!dest || !src) return E_INVALIDARG;
  // Checked before dest is cleared, so a source of unknown type leaves dest as it was.
  if (!KnownVariantType(src->vt)) return DISP_E_BADVARTYPE;
  // Must come before the clear, which would otherwise release the very value to be copied.
  if (dest == src) return S_OK;
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;
  // Takes over scalars and references as they are; for owned values the branches below replace the
  // pointer in r or add a reference. If that fails, dest stays empty.
  VARIANT r = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      if (src->parray) {
        const HRESULT c = SafeArrayCopy(src->parray, &r.parray);
        if (FAILED(c)) return c;
      }
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      r.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!r.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  *dest = r;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownVariantType(src->vt)) return DISP_E_BADVARTYPE;
  // s only borrows from src and is never cleared; r owns the result, and dest is touched only once
  // r is complete. The unnamed parameter is ignored.
  VARIANT s;
  const HRESULT d = Deref(*src, &s);
  if (FAILED(d)) return d;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = S_OK;
  // Any source that Deref accepts can become VT_EMPTY.
  if (vt == VT_EMPTY) {
    // nothing to make
  } else if (s.vt == vt) {
    // A deep copy, as r must not share what s borrows.
    hr = VariantCopy(&r, &s);
  } else if ((vt & (VT_ARRAY | VT_BYREF)) || (s.vt & VT_ARRAY)) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_BSTR) {
    if (s.vt != VT_EMPTY && !IsNumeric(s.vt)) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      r.vt = VT_BSTR;
      r.bstrVal = Widen(s.vt == VT_EMPTY ? std::string() : TextOfNumber(s));
      if (!r.bstrVal) hr = E_OUTOFMEMORY;
    }
  } else if (IsNumeric(vt)) {
    // A VT_R8 of 2.5 asked for as VT_I4 passes through x = 2.5 and is stored as 2; the text " 12 "
    // becomes 12. A null or empty string is a mismatch, while VT_EMPTY gives 0.
    long double x = 0;
    if (s.vt == VT_BSTR)
      hr = ParseNumber(Narrow(s.bstrVal), &x);
    else if (s.vt == VT_EMPTY || IsNumeric(s.vt))
      x = NumberOf(s);
    else
      hr = DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr)) hr = StoreNumber(x, vt, &r);
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    VariantClear(&r);
    return hr;
  }
  if (dest == src) {
    // In place, the new value is stored first and the old one is released afterwards.
    VARIANT old = *dest;
    *dest = r;
    VariantClear(&old);
    return S_OK;
  }
  VariantClear(dest);
  *dest = r;
  return S_OK;
}

// ---- SAFEARRAY ----
SAFEARRAY *SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND *bounds) {
  const std::uint32_t esize = ElemSize(vt);
  if (esize == 0 || dims == 0 || dims > 60 || !bounds) return nullptr;
  std::uint64_t count = 1;
  for (std::uint32_t d = 0; d < dims; ++d) {
    count *= bounds[d].cElements;
    // Testing after each factor keeps the product in range: the bytes so far are at most 2^28 and
    // the next bound is below 2^32, so the result stays below 2^60.
    if (count * esize > kLargestArrayBytes) return nullptr;
  }
  // SAFEARRAY already contains one bound, so a three-dimensional array adds only two.
  const std::size_t head = sizeof(ArrayPrefix) + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto *raw = static_cast<std::uint8_t *>(std::calloc(1, head));
  if (!raw) return nullptr;
  // At least one element is requested, so null here means lack of memory even for an array without
  // elements. The zero fill makes each slot a valid empty value.
  void *data = std::calloc(count ? std::size_t(count) : 1, esize);
  if (!data) {
    std::free(raw);
    return nullptr;
  }
  auto *prefix = reinterpret_cast<ArrayPrefix *>(raw);
  prefix->vt = vt;
  prefix->magic = kArrayMagic;
  auto *a = reinterpret_cast<SAFEARRAY *>(raw + sizeof(ArrayPrefix));
  a->cDims = static_cast<std::uint16_t>(dims);
  a->cbElements = esize;
  a->pvData = data;
  for (std::uint32_t d = 0; d < dims; ++d) a->rgsabound[d] = bounds[d];
  // Registered last, so the set never shows an array that is half built.
  PlainLock g(Arrays().lock);
  Arrays().live.insert(a);
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY *a) {
  if (!a) return S_OK;
  if (!IsOurArray(a)) return E_INVALIDARG;
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  // Runs without the table's lock, because an element may be a variant holding another array,
  // whose own SafeArrayDestroy takes that lock.
  ClearElements(a);
  {
    PlainLock g(Arrays().lock);
    // Must come before the frees: afterwards another thread could be given the same address for a
    // new array, and this would remove that entry.
    Arrays().live.erase(a);
  }
  std::free(a->pvData);
  std::free(reinterpret_cast<std::uint8_t *>(a) - sizeof(ArrayPrefix));
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY *a, SAFEARRAY **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!a) return S_OK;
  if (!IsOurArray(a)) return E_INVALIDARG;
  const VARTYPE vt = ArrayVt(a);
  // The copy starts with a lock count of zero, whatever locks the source has.
  SAFEARRAY *c = SafeArrayCreate(vt, a->cDims, a->rgsabound);
  if (!c) return E_OUTOFMEMORY;
  const std::uint64_t n = ElementCount(a);
  const auto *from = static_cast<const std::uint8_t *>(a->pvData);
  auto *to = static_cast<std::uint8_t *>(c->pvData);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (FAILED(CopyElement(vt, from + i * a->cbElements, to + i * a->cbElements, a->cbElements))) {
      // The slots not yet filled are still zero, so the partial copy can be destroyed in the usual
      // way.
      SafeArrayDestroy(c);
      return E_OUTOFMEMORY;
    }
  }
  *out = c;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY *a) { return IsOurArray(a) ? a->cDims : 0; }
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY *a) { return IsOurArray(a) ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY *a, VARTYPE *vt) {
  if (!vt || !IsOurArray(a)) return E_INVALIDARG;
  *vt = ArrayVt(a);
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY *a, std::uint32_t dim, std::int32_t *out) {
  if (!out || !IsOurArray(a)) return E_INVALIDARG;
  // Dimensions are numbered from 1 for callers, but rgsabound starts at 0.
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *out = a->rgsabound[dim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY *a, std::uint32_t dim, std::int32_t *out) {
  if (!out || !IsOurArray(a)) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND &b = a->rgsabound[dim - 1];
  *out = static_cast<std::int32_t>(std::int64_t(b.lLbound) + std::int64_t(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY *a, const std::int32_t *index, void *value) {
  if (!index || !value || !IsOurArray(a)) return E_INVALIDARG;
  const std::int64_t at = ElementOffset(a, index);
  if (at < 0) return DISP_E_BADINDEX;
  // The caller owns the copy and must release it. What value held before is overwritten without
  // being released, so it must not own anything.
  return CopyElement(ArrayVt(a), static_cast<const std::uint8_t *>(a->pvData) + at, value, a->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY *a, const std::int32_t *index, const void *value) {
  if (!index || !IsOurArray(a)) return E_INVALIDARG;
  const std::int64_t at = ElementOffset(a, index);
  if (at < 0) return DISP_E_BADINDEX;
  const VARTYPE vt = ArrayVt(a);
  std::uint8_t *slot = static_cast<std::uint8_t *>(a->pvData) + at;
  if (vt == VT_BSTR) {
    // For strings and objects value is the pointer itself, not its address, unlike in
    // SafeArrayGetElement. Null stores an empty slot.
    const auto s = static_cast<BSTR>(const_cast<void *>(value));
    // Copied before the old string is freed, so the slot survives a failed allocation, and an
    // element can be stored over itself.
    BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !c) return E_OUTOFMEMORY;
    BSTR old;
    std::memcpy(&old, slot, sizeof old);
    SysFreeString(old);
    std::memcpy(slot, &c, sizeof c);
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    auto *u = static_cast<IUnknownSC *>(const_cast<void *>(value));
    // The reference is added before the old one is released, so storing the same object again
    // cannot drop its count to zero.
    if (u) u->AddRef();
    IUnknownSC *old;
    std::memcpy(&old, slot, sizeof old);
    if (old) old->Release();
    std::memcpy(slot, &u, sizeof u);
    return S_OK;
  }
  if (!value) return E_INVALIDARG;
  // VariantCopy also releases what the slot held before.
  if (vt == VT_VARIANT) return VariantCopy(reinterpret_cast<VARIANT *>(slot), static_cast<const VARIANT *>(value));
  std::memcpy(slot, value, a->cbElements);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY *a, void **data) {
  if (!data || !IsOurArray(a)) return E_INVALIDARG;
  // Each successful call needs its own SafeArrayUnaccessData; until the count is back at zero,
  // SafeArrayDestroy refuses the array. The pointer leads to the live elements, not to a copy.
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *a) {
  if (!IsOurArray(a) || a->cLocks == 0) return E_INVALIDARG;
  --a->cLocks;
  return S_OK;
}

int LiveSafeArrayCount() {
  PlainLock g(Arrays().lock);
  return int(Arrays().live.size());
}

// ---- GUID texts ----
int StringFromGUID2(const GUID &guid, OLECHAR *out, int size) {
  // The text has 38 characters and a terminator. The terminator is counted in the result, which is
  // therefore 39 on success.
  if (!out || size < 39) return 0;
  int n = 0;
  const auto hex = [&](std::uint32_t v, int digits) {
    // Shifts from the highest digit down, so leading zeros are kept.
    for (int i = digits - 1; i >= 0; --i) out[n++] = kHex[(v >> (4 * i)) & 0xF];
  };
  out[n++] = u'{';
  hex(guid.Data1, 8);
  out[n++] = u'-';
  hex(guid.Data2, 4);
  out[n++] = u'-';
  hex(guid.Data3, 4);
  out[n++] = u'-';
  for (int i = 0; i < 8; ++i) {
    // The dash after two bytes splits Data4 into groups of 4 and 12 digits.
    if (i == 2) out[n++] = u'-';
    hex(guid.Data4[i], 2);
  }
  out[n++] = u'}';
  out[n++] = 0;
  return n;
}

HRESULT CLSIDFromString(const OLECHAR *text, GUID *out) {
  if (!text || !out) return E_INVALIDARG;
  // Positions of the hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  static const char kForm[] = "{########-####-####-####-############}";
  std::uint8_t nibbles[32];
  int k = 0;
  // A text that is too short fails at its terminator, which is neither a dash, a brace nor a
  // digit, so nothing behind it is read.
  for (int i = 0; kForm[i]; ++i) {
    const OLECHAR c = text[i];
    if (kForm[i] != '#') {
      if (c != OLECHAR(kForm[i])) return CO_E_CLASSSTRING;
      continue;
    }
    int v;
    if (c >= u'0' && c <= u'9') v = c - u'0';
    else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
    else return CO_E_CLASSSTRING;
    nibbles[k++] = static_cast<std::uint8_t>(v);
  }
  // All 38 places matched; anything after the closing brace is refused.
  if (text[38] != 0) return CO_E_CLASSSTRING;
  const auto take = [&](int from, int count) {
    std::uint32_t v = 0;
    // The first digit ends up highest: the digits 1, 2, A, B give 0x12AB.
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  GUID g;
  g.Data1 = take(0, 8);
  g.Data2 = static_cast<std::uint16_t>(take(8, 4));
  g.Data3 = static_cast<std::uint16_t>(take(12, 4));
  // Data4 starts at digit 16 with two digits for each byte, so Data4[3] comes from digits 22 and
  // 23.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
  *out = g;
  return S_OK;
}

// ---- Texts ----
std::uint32_t FormatHResultMessage(HRESULT hr, char *buffer, std::uint32_t size) {
  static const struct {
    HRESULT hr;
    const char *text;
  } kTexts[] = {
      {E_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
      {E_INVALIDARG, "One or more arguments are not valid."},
      {E_NOTIMPL, "The operation is not implemented."},
      {E_NOINTERFACE, "The object does not offer the interface asked for."},
      {E_FAIL, "The operation failed."},
      {DISP_E_PARAMNOTFOUND, "A parameter was not found."},
      {DISP_E_TYPEMISMATCH, "The types do not match."},
      {DISP_E_EXCEPTION, "An exception occurred."},
      {DISP_E_OVERFLOW, "The value is out of the present range."},
      {DISP_E_BADINDEX, "The index is out of range."},
      {DISP_E_BADVARTYPE, "The variable type is not valid."},
  };
  if (!buffer || size == 0) return 0;
  for (const auto &t : kTexts) {
    if (t.hr != hr) continue;
    std::size_t n = std::strlen(t.text);
    // Cuts the text to leave room for the terminator: with size 4, "The operation failed." becomes
    // "The" and the result is 3.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, t.text, n);
    buffer[n] = 0;
    return std::uint32_t(n);
  }
  // An unknown code gives an empty text and 0, so the caller can supply its own wording.
  buffer[0] = 0;
  return 0;
}

}  // namespace kxplat
