// Generated code of the primitive operations for the benchmarks: type
// descriptors built by hand, a type map holding them as a data space's
// does, a procedure generated from a body outside a VI, and a data image to
// run it over.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace primbench {

using TD = std::vector<uint8_t>;

inline void Engine() {
  static const bool started = [] {
    InitMemoryZones();
    InstallRTLibRoutines();
    return true;
  }();
  (void)started;
}

inline TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  kx::TDPut16(t.data(), int32(t.size()));
  return t;
}
inline TD Num(int32 code) { return Finish({0, 0, uint8_t(code), 0}); }
inline TD Array(const TD &elem, int32 dims = 1) {
  TD t{0, 0, kTDArray, 0, uint8_t(dims), 0};
  for (int32 d = 0; d < dims; ++d) t.insert(t.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  t.insert(t.end(), elem.begin(), elem.end());
  return Finish(t);
}
inline TD Str() { return Finish({0, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF}); }
inline TD Cluster(const std::vector<TD> &elems) {
  TD t{0, 0, kTDCluster, 0, uint8_t(elems.size()), 0};
  for (const TD &e : elems) t.insert(t.end(), e.begin(), e.end());
  return Finish(t);
}
inline int32 FirstOf(const TD &elem) { return AlignDatum(elem.data(), 4); }

// The descriptors a procedure names, kept at their type-map offsets; the
// handle goes into the data image where a data space keeps its map.
class TypeMap {
 public:
  explicit TypeMap(const std::vector<TD> &tds) {
    Engine();
    int32 size = 8;
    for (const TD &t : tds) size += int32(t.size());
    map_ = DSNewHClr(size);
    int32 at = 8;
    for (const TD &t : tds) {
      std::memcpy(*map_ + at, t.data(), t.size());
      offsets_.push_back(at);
      at += int32(t.size());
    }
  }
  ~TypeMap() { DSDisposeHandle(map_); }
  TypeMap(const TypeMap &) = delete;
  TypeMap &operator=(const TypeMap &) = delete;
  UHandle handle() const { return map_; }
  // The datum at the data-space offset with the k-th descriptor.
  TypedLocation At(int32 dsOffset, size_t k) const {
    return {kOpDS, dsOffset, offsets_[k], *map_ + offsets_[k]};
  }

 private:
  UHandle map_;
  std::vector<int32> offsets_;
};

// A procedure generated from `body` over a data image whose type map is
// `map`; temporaries go to the image's words from 3000 to 3900.
class Generated {
 public:
  Generated(const TypeMap &map, const std::function<void()> &body) : map_(map) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    GenSaveAllEnter();
    GenState().scratchNext = 3000;
    GenState().scratchEnd = 3900;
    UfpBegin();
    body();
    UfpEnd();
    GenDefineLabel(kLabelDiagramEnd);
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    errors_ = GenState().errors;
    cs_ = GenEndCallable();
  }
  ~Generated() {
    if (cs_) DisposeCodeSegment(cs_);
  }
  Generated(const Generated &) = delete;
  Generated &operator=(const Generated &) = delete;
  bool ok() const { return cs_ && errors_ == 0; }
  void Run(std::vector<uint32_t> &image) const {
    image[104 / 4] = uint32_t(reinterpret_cast<uintptr_t>(map_.handle()));
    CallGeneratedCode(*cs_ + entry_, reinterpret_cast<DataSpace *>(image.data()), 0, 0, 0);
  }

 private:
  const TypeMap &map_;
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  uint32_t errors_ = 0;
};

// A data image of 4,000 words; data at the offsets below 3000.
inline std::vector<uint32_t> Image() { return std::vector<uint32_t>(4000, 0); }
template <class T>
void Put(std::vector<uint32_t> &image, int32 at, T v) {
  std::memcpy(reinterpret_cast<uint8_t *>(image.data()) + at, &v, sizeof v);
}
template <class T>
T Get(const std::vector<uint32_t> &image, int32 at) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(image.data()) + at, sizeof v);
  return v;
}

// A one-dimensional array handle of n elements of `elem`, each written by
// fill(address of the element, index).
inline UHandle NewArray(const TD &elem, int32 n, const std::function<void(uint8_t *, int32)> &fill) {
  const int32 first = FirstOf(elem), size = DataSize(elem.data());
  UHandle h = DSNewHClr(first + size * n);
  *reinterpret_cast<int32 *>(*h) = n;
  for (int32 i = 0; i < n; ++i) fill(*h + first + size * i, i);
  return h;
}

}  // namespace primbench
