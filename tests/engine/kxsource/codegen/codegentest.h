// Shared helpers of the code generator's tests: a generation outside a VI,
// the bytes it made, objdump's reading of them, and running a generated
// procedure in the test process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "disassembly.h"
#include "failurelog.h"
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
  if (const uInt8 *p = GenCodeBytes()) e.bytes.assign(p, p + GenState().pc);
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

// A procedure made as the driver makes them: a 32-byte header, the
// procedure at its entry, the relocation list; copied into code memory and
// patched. Run(ds, a, b, c) calls it through the engine's entry.
class Proc {
 public:
  explicit Proc(const std::function<void()> &body) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    GenSaveAllEnter();
    body();
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    errors_ = GenState().errors;
    relocs_ = GenState().relocs;
    cs_ = GenEndCallable();
  }
  ~Proc() {
    if (cs_) DisposeCodeSegment(cs_);
  }
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;
  bool ok() const { return cs_ && errors_ == 0; }
  uint32_t errors() const { return errors_; }
  UPtr base() const { return *cs_; }
  const std::vector<KXRTPatch> &relocs() const { return relocs_; }
  intptr_t Run(void *ds, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) const {
    return intptr_t(CallGeneratedCode(*cs_ + entry_, static_cast<DataSpace *>(ds), a, b, c));
  }

 private:
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  uint32_t errors_ = 0;
  std::vector<KXRTPatch> relocs_;
};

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
