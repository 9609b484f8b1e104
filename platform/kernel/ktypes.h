// The kernel layer's basic vocabulary: integer types under the names kernel
// code uses, status values, counted UTF-16 strings, atomic counters and the
// checked-build assertion. Everything here is declared by us for the calls
// the driver makes; nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using CHAR = char;
using CCHAR = std::int8_t;
using CSHORT = std::int16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using WCHAR = char16_t;
using PVOID = void *;
using HANDLE = void *;
using PUCHAR = UCHAR *;
using PUSHORT = USHORT *;
using PULONG = ULONG *;
using PWSTR = WCHAR *;
using PCWSTR = const WCHAR *;
using PCSTR = const char *;
using KAFFINITY = ULONG_PTR;
using KPRIORITY = LONG;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

using NTSTATUS = std::int32_t;

constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
constexpr bool NT_ERROR(NTSTATUS s) { return static_cast<ULONG>(s) >> 30 == 3; }

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_PENDING = 0x103;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_WORKING_SET_QUOTA = static_cast<NTSTATUS>(0xC00000A1);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);

// A 64-bit value that kernel interfaces also hand over in halves.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER *;
using PHYSICAL_ADDRESS = LARGE_INTEGER;

// A counted UTF-16 string; the lengths are in bytes and the text need not
// end with a zero.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING *;
using PCUNICODE_STRING = const UNICODE_STRING *;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// Appends as much as fits; STATUS_BUFFER_TOO_SMALL (and nothing appended)
// when the whole text does not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
// The number as text in the base (2, 8, 10 or 16; 0 means 10).
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
// Equal texts, comparing letters without regard to case when asked.
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

inline void RtlZeroMemory(void *p, SIZE_T n) { __builtin_memset(p, 0, n); }
inline void RtlFillMemory(void *p, SIZE_T n, UCHAR value) { __builtin_memset(p, value, n); }
inline void RtlCopyMemory(void *d, const void *s, SIZE_T n) { __builtin_memcpy(d, s, n); }
inline void RtlMoveMemory(void *d, const void *s, SIZE_T n) { __builtin_memmove(d, s, n); }
inline bool RtlEqualMemory(const void *a, const void *b, SIZE_T n) { return __builtin_memcmp(a, b, n) == 0; }

// Atomic counters; each returns the new value (Exchange and
// CompareExchange the old one), with full ordering.
inline LONG InterlockedIncrement(volatile LONG *p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG *p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG *p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(volatile LONG *p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile *p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}

// The checked-build assertion: a failure is reported as a kernel fault
// (kviolation.h) and execution goes on when the fault handler returns.
void RtlAssert(PVOID failedAssertion, PVOID fileName, ULONG lineNumber, PCSTR message);
#define ASSERT(e) \
  ((e) ? (void)0 : RtlAssert(const_cast<char *>(#e), const_cast<char *>(__FILE__), __LINE__, nullptr))

// Processor modes of a request's origin and of memory probes.
using KPROCESSOR_MODE = CCHAR;
constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

constexpr ULONG PAGE_SIZE = 4096;
constexpr ULONG PAGE_SHIFT = 12;
inline ULONG BYTE_OFFSET(const void *va) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1)); }
inline PVOID PAGE_ALIGN(const void *va) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1));
}
inline ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void *va, SIZE_T size) {
  return static_cast<ULONG>((BYTE_OFFSET(va) + size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}
