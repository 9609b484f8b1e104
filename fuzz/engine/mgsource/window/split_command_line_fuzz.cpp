// Command lines given to the program, split in place as the entry does.
//
// Counting and splitting agree; every argument lies inside the text and
// ends before its end; an unquoted argument holds no blank; nothing is read
// past the text's end (the sanitizers watch the exact-size copy).
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "winmain.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t n = strnlen(reinterpret_cast<const char *>(data), size);
  // Exactly the text and its zero: one byte more would hide a read past it.
  std::unique_ptr<char[]> text(new char[n + 1]);
  std::memcpy(text.get(), data, n);
  text[n] = 0;
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), text.get(), n + 1);
  const int32 count = SplitCommandLine(copy.get(), nullptr);
  Check(count >= 0 && static_cast<size_t>(count) <= n);
  std::vector<CStr> vector(static_cast<size_t>(count) + 1, nullptr);
  Check(SplitCommandLine(text.get(), vector.data()) == count);
  const char *begin = text.get(), *end = text.get() + n;
  const char *previous = begin;
  for (int32 i = 0; i < count; ++i) {
    const char *a = vector[static_cast<size_t>(i)];
    Check(a >= previous && a <= end);
    const size_t len = std::strlen(a);
    Check(a + len <= end);
    if (a > begin && a[-1] != '"') Check(std::strchr(a, ' ') == nullptr && std::strchr(a, '\t') == nullptr);
    previous = a + len;
  }
  return 0;
}
