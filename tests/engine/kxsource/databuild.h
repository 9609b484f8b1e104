// Descriptor and datum builders for the data and flattening tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kxdata.h"
#include "kxdatatype.h"
#include "mgmemory.h"

namespace datatest {

using Bytes = std::vector<uInt8>;

inline void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
inline void Put32(Bytes &b, size_t at, int32 v) { kx::TDPut32(b.data() + at, v); }
// The first two bytes hold the whole descriptor's size, so this must run last, after every append.
// Nested descriptors are copied in with their own sizes already set.
inline void Fix(Bytes &b) { Put16(b, 0, static_cast<int32>(b.size())); }

inline Bytes Num(int32 code) { return {4, 0, static_cast<uInt8>(code), 0}; }
inline Bytes Str(int32 bound = -1, int32 code = kTDString) {
  // The size is always 8, so it is written here directly; the last four bytes take the bound, -1
  // by default.
  Bytes b = {8, 0, static_cast<uInt8>(code), 0, 0, 0, 0, 0};
  Put32(b, 4, bound);
  return b;
}
inline Bytes PathTD() { return Str(-1, kTDPath); }
inline Bytes Hdl() { return {6, 0, kTDHandle, 0, 0, 0}; }
// The header takes six bytes, then comes one four-byte word per dimension, then the element's
// whole descriptor. One dimension over a Num gives 6 + 4 + 4 = 14 bytes.
inline Bytes Arr(std::initializer_list<int32> dims, const Bytes &elem, int32 code = kTDArray) {
  Bytes b = {0, 0, static_cast<uInt8>(code), 0, 0, 0};
  Put16(b, 4, static_cast<int32>(dims.size()));
  for (int32 w : dims) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, w);
  }
  b.insert(b.end(), elem.begin(), elem.end());
  Fix(b);
  return b;
}
inline Bytes Group(int32 code, const std::vector<Bytes> &elems) {
  Bytes b = {0, 0, static_cast<uInt8>(code), 0, 0, 0};
  Put16(b, 4, static_cast<int32>(elems.size()));
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  Fix(b);
  return b;
}
inline Bytes Clu(const std::vector<Bytes> &elems) { return Group(kTDCluster, elems); }
inline Bytes Uni(const std::vector<Bytes> &elems) { return Group(kTDUnion, elems); }
inline Bytes Enum(int32 code, const std::vector<std::string> &items) {
  Bytes b = {0, 0, static_cast<uInt8>(code), 0, 0, 0};
  Put16(b, 4, static_cast<int32>(items.size()));
  for (const std::string &s : items) {
    // The length goes in a single byte, so an item can hold at most 255 characters.
    b.push_back(static_cast<uInt8>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  // Pads to an even length before the size is set, so the pad byte is counted: items "a" and "bc"
  // give 6 + 2 + 3 = 11, padded to 12.
  if (b.size() & 1) b.push_back(0);
  Fix(b);
  return b;
}
inline Bytes Refnum(int32 kind, const Bytes &record = {}) {
  Bytes b = {0, 0, kTDRefnum, 0, 0, 0};
  Put16(b, 4, kind);
  b.insert(b.end(), record.begin(), record.end());
  Fix(b);
  return b;
}
// Sets the top bit and keeps the rest: Fixed(5) is 0x80000005, a negative int32.
inline int32 Fixed(int32 n) { return static_cast<int32>(0x80000000u | uInt32(n)); }

inline LStrHandle NewStr(const std::string &s) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + static_cast<int32>(s.size())));
  (*h)->cnt = static_cast<int32>(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
// The length comes from cnt, so embedded zero bytes are kept; a null handle reads as an empty
// string.
inline std::string StrOf(LStrHandle h) { return h ? std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt) : ""; }

inline Bytes Flat(const Bytes &td, const void *d, int32 opt = 0) {
  // The spare byte keeps the buffer non-empty even when the flattened size is 0; the resize below
  // cuts it off, and a null end yields an empty result.
  Bytes out(FlatSizeOpt(td.data(), d, opt) + 1, 0xEE);
  UPtr end = FlattenDataOpt(out.data(), td.data(), d, opt);
  out.resize(end ? end - out.data() : 0);
  return out;
}
inline Bytes Hex(const char *text) {
  Bytes b;
  unsigned v;
  int n;
  // %n stores the characters consumed and is not counted in the result, hence the test against 1.
  // Spaces are optional: "0a1B" and "0a 1B" both give two bytes.
  while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
    b.push_back(static_cast<uInt8>(v));
    text += n;
  }
  return b;
}
inline UHandle HandleOf(const Bytes &b) {
  UHandle h = DSNewHandle(static_cast<int32>(b.size()));
  if (!b.empty()) std::memcpy(*h, b.data(), b.size());
  return h;
}

// A datum buffer of a type, with its default data, freed at the end.
struct Datum {
  Bytes td;
  std::vector<uInt8> mem;
  explicit Datum(const Bytes &t) : td(t), mem(DataSize(t.data()) + 16, 0) { InflateDefData(td.data(), mem.data()); }
  // The end passed is that of the datum itself, since mem is 16 bytes longer.
  ~Datum() { DeflateData(td.data(), mem.data(), mem.data() + DataSize(td.data())); }
  uInt8 *p() { return mem.data(); }
  template <class T>
  T &as() {
    return *reinterpret_cast<T *>(mem.data());
  }
  // Fields at other offsets may be unaligned.
  template <class T>
  T get(int32 off) const {
    T v;
    std::memcpy(&v, mem.data() + off, sizeof v);
    return v;
  }
  template <class T>
  void set(int32 off, T v) {
    std::memcpy(mem.data() + off, &v, sizeof v);
  }
};

}  // namespace datatest
