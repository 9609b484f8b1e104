// Shared helpers of the code generator's tests: a generation outside a VI,
// the bytes it made, objdump's reading of them, and running a generated
// procedure in the test process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "disassembly.h"
#include "failurelog.h"
#include "genproc.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "mgmemory.h"

namespace cgtest {

using Bytes = std::vector<uint8_t>;

class Env : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), 0); }
};

// One generation without a VI: `emit` runs between the start and the
// patching of the labels.
struct Emitted {
  Bytes bytes;
  uint32_t errors = 0;
  std::vector<KXRTPatch> relocs;
};
inline Emitted Emit(const std::function<void()> &emit) {
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  emit();
  GenCloseLabels();
  Emitted e;
  // After an error the code is no longer grown while pc goes on: only the
  // bytes the buffer holds are read.
  if (const uInt8 *p = GenCodeBytes()) e.bytes.assign(p, p + std::min(GenState().pc, GenState().capacity));
  e.errors = GenState().errors;
  e.relocs = GenState().relocs;
  if (UHandle cs = GenEndCode(nullptr)) DisposeCodeSegment(cs);
  return e;
}

inline std::string Hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

using kxtest::Disassemble;
using kxtest::HaveObjdump;

// A procedure made as the driver makes them (genproc.h).
using Proc = kxtest::GenProc;

// A value of an integer type code (1-3, 5-7, 33) as the 32-bit register
// holding it widened reads it.
inline int64_t AsType(int32 type, int64_t v) {
  switch (type) {
    case 1: return int8_t(v);
    case 2: return int16_t(v);
    case 3: return int32_t(v);
    case 5: case 33: return uint8_t(v);
    case 6: return uint16_t(v);
    default: return uint32_t(v);
  }
}

// A zeroed data space for generated code to address from EBP.
struct DataImage {
  std::vector<uint32_t> words = std::vector<uint32_t>(512, 0);
  void *ptr() { return words.data(); }
  int32_t &At(int32_t offset) { return *reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(words.data()) + offset); }
};

}  // namespace cgtest
