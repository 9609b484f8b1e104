// Descriptors for tests, written in the notation of the standard table.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxtdinternal.h"

namespace tdtest {

using Bytes = std::vector<uInt8>;

inline Bytes TD(const char *notation) { return kx::TDFromNotation(notation); }

inline void SetSize(Bytes &b) { kx::TDPut16(b.data(), static_cast<int32>(b.size())); }

// Appends a name (flag 0x40) to a descriptor.
inline void AddName(Bytes &b, const std::string &name) {
  b.push_back(static_cast<uInt8>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  SetSize(b);
}

// A named wrapper (type definition) around a descriptor.
inline Bytes Named(const Bytes &inner, const std::string &defName, int32 id) {
  Bytes b = {0, 0, static_cast<uInt8>(kTDNamedType), 0, 0, 0, 0, 0};
  kx::TDPut32(b.data() + 4, id);
  b.push_back(static_cast<uInt8>(defName.size()));
  b.insert(b.end(), defName.begin(), defName.end());
  if (b.size() & 1) b.push_back(0);
  b.insert(b.end(), inner.begin(), inner.end());
  SetSize(b);
  return b;
}

}  // namespace tdtest
