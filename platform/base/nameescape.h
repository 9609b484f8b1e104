// One file name for any text: the bytes a caller keeps stand for themselves,
// every other byte becomes "%xx" (two lower-case hexadecimal digits), so
// that names with separators or other special bytes stay one file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kxplat {

template <class Keep>
std::string EscapeAsFileName(std::string_view name, Keep keep) {
  std::string out;
  for (unsigned char c : name) {
    if (keep(c)) {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace kxplat
