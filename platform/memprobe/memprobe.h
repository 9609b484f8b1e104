// Validity tests of caller memory, as the platform offers them to code that
// checks the buffers a caller hands in before using them: true means the
// memory is BAD (cannot be read, or written, for the whole range). A range of
// 0 bytes is never bad; a null pointer with a nonzero size always is.
//
// The kernel checks the memory (see memprobe.cpp), so a bad pointer never
// faults. Memory that is mapped but belongs to freed blocks counts as good,
// as it does on the platform. A write test rewrites the bytes with their own
// values.
#pragma once

#include <cstddef>

namespace kxplat {

bool IsBadReadPtr(const void *p, std::size_t size);
bool IsBadWritePtr(void *p, std::size_t size);
// Whether a zero-terminated text of at most max bytes (the zero included)
// can be read: the bytes up to the first zero, or max bytes when there is
// none among them.
bool IsBadStringPtrA(const char *p, std::size_t max);

}  // namespace kxplat
