// Counted UTF-16 strings.
#include "ktypes.h"

namespace {

// Folds ASCII a to z only, by subtracting 32: 'q' (113) becomes 'Q' (81). Any other character,
// accented letters included, comes back unchanged.
WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - (u'a' - u'A')) : c; }

}  // namespace

// Borrows the text instead of copying it, so the source must outlive the descriptor. A null source
// gives a null buffer with both lengths 0.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  if (!source) {
    destination->Length = destination->MaximumLength = 0;
    return;
  }
  SIZE_T n = 0;
  while (source[n]) ++n;
  // At this cap Length is 65532 and MaximumLength 65534; one character more would make
  // MaximumLength 65536, which wraps to 0 in a USHORT.
  if (n > 0x7FFE) n = 0x7FFE;  // a counted string holds at most 65534 bytes
  destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  destination->MaximumLength = static_cast<USHORT>(destination->Length + sizeof(WCHAR));
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source || !source->Buffer) {
    destination->Length = 0;
    return;
  }
  // Too long a source is cut without any error: 10 bytes into a 6-byte buffer leaves 3 characters
  // and no terminator.
  USHORT n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
  RtlCopyMemory(destination->Buffer, source->Buffer, n);
  destination->Length = n;
  if (n + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source || source->Length == 0) return STATUS_SUCCESS;
  // Added as ULONG because two USHORT lengths can pass 65535: 40000 + 40000 must fail the check as
  // 80000, not pass it as 14464.
  const ULONG total = static_cast<ULONG>(destination->Length) + source->Length;
  if (total > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  // A move rather than a copy, so appending a string to itself works.
  RtlMoveMemory(reinterpret_cast<UCHAR *>(destination->Buffer) + destination->Length, source->Buffer,
                source->Length);
  destination->Length = static_cast<USHORT>(total);
  if (total + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[total / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  return RtlAppendUnicodeStringToString(destination, &s);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  WCHAR digits[33];
  int n = 0;
  // Digits come out lowest first and are reversed below: 26 in base 16 gives 'A', then '1', stored
  // as "1A". The test at the end lets 0 still produce one digit.
  do {
    const ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    value /= base;
  } while (value);
  if (static_cast<ULONG>(n) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
  string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  if (string->Length + sizeof(WCHAR) <= string->MaximumLength) string->Buffer[n] = 0;
  return STATUS_SUCCESS;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  if (a->Length != b->Length) return FALSE;
  for (USHORT i = 0; i < a->Length / sizeof(WCHAR); ++i) {
    WCHAR x = a->Buffer[i], y = b->Buffer[i];
    if (caseInsensitive) x = Upper(x), y = Upper(y);
    if (x != y) return FALSE;
  }
  return TRUE;
}
