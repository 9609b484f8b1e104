// Kernel debug output. The text goes to the system debugger's channel
// (platform/debugger), where a test can capture it. Formats are the C
// library's, plus the kernel's wide forms: %ws a zero-terminated UTF-16
// text, %wZ a UNICODE_STRING, %hs a narrow text; at most 511 bytes of text
// per call.
#pragma once

#include <cstdarg>

#include "ktypes.h"

ULONG DbgPrint(PCSTR format, ...);

namespace kxkernel {

// The formatting of DbgPrint into `out` (always terminated); the length of
// the text written.
int FormatKernelText(char *out, SIZE_T size, PCSTR format, va_list args);

}  // namespace kxkernel
