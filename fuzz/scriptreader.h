// Reading a fuzz input as a script: bytes, little-endian words and counted
// texts taken from the front, zeros once the input is used up, so that every
// input is a whole script. Shared by the targets that drive the driver and
// its client with scripts of requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kxfuzz {

struct Reader {
  const std::uint8_t *p;
  std::size_t n;
  bool Empty() const { return n == 0; }
  std::uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
};

// A count byte and that many bytes.
inline std::string Text(Reader &in) {
  std::string s(in.Byte(), '\0');
  for (char &c : s) c = static_cast<char>(in.Byte());
  return s;
}

// Stops the run, naming what was found left behind or broken.
inline void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "left behind or broken: %s\n", what);
    std::abort();
  }
}

// A log sink that drops what it is given.
inline void Quiet(std::string_view, void *) {}

}  // namespace kxfuzz
