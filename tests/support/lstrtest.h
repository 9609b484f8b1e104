// A long string handle a test owns: made from a text, freed with the test's
// object, read back as a text.
#pragma once

#include <cstring>
#include <string>

#include "mgmemory.h"
#include "mgtypes.h"

namespace lstrtest {

struct Str {
  LStrHandle h = nullptr;
  explicit Str(const std::string &s = "") {
    h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
    (*h)->cnt = int32(s.size());
    std::memcpy((*h)->str, s.data(), s.size());
  }
  ~Str() {
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
  std::string text() const { return std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)); }
  int32 size() const { return DSGetHandleSize(reinterpret_cast<UHandle>(h)); }
};

}  // namespace lstrtest
