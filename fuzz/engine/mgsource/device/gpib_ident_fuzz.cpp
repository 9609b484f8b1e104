// The GPIB driver's identification check over arbitrary texts: read only
// within the bytes given (an exact-sized copy, so that a read past them is
// caught), never changed, and accepted exactly when the text is the
// expected one apart from the year.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gpibdrv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const bool accepted = GpibIdentAccepted(bytes.get(), size);
  if (size && std::memcmp(bytes.get(), data, size) != 0) std::abort();

  // What the check should say: the text up to its terminator, which must
  // lie within the bytes given.
  const char *end = size ? static_cast<const char *>(std::memchr(bytes.get(), 0, size)) : nullptr;
  bool expected = false;
  if (end) {
    std::string text(bytes.get(), size_t(end - bytes.get()));
    const std::string want = kGpibIdentExpected;
    if (text.size() == want.size()) {
      text.replace(kGpibIdentYearAt, kGpibIdentYearLength, want, kGpibIdentYearAt, kGpibIdentYearLength);
      expected = text == want;
    }
  }
  if (accepted != expected) std::abort();
  return 0;
}
