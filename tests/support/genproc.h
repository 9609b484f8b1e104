// One generated procedure as the code generator's driver makes them: a
// 32-byte header, the procedure at its entry (GenSaveAllEnter, the body,
// GenRestoreAllReturn), the relocation list; copied into code memory and
// patched. Shared by the code generator's tests and benchmarks, so it uses
// no test framework.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"

namespace kxtest {

class GenProc {
 public:
  explicit GenProc(const std::function<void()> &body) {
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
  ~GenProc() {
    if (cs_) DisposeCodeSegment(cs_);
  }
  GenProc(const GenProc &) = delete;
  GenProc &operator=(const GenProc &) = delete;
  bool ok() const { return cs_ && errors_ == 0; }
  uint32_t errors() const { return errors_; }
  UPtr base() const { return *cs_; }
  const std::vector<KXRTPatch> &relocs() const { return relocs_; }
  // Calls it through the engine's entry with the data space and three words.
  intptr_t Run(void *ds, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) const {
    return intptr_t(CallGeneratedCode(*cs_ + entry_, static_cast<DataSpace *>(ds), a, b, c));
  }

 private:
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  uint32_t errors_ = 0;
  std::vector<KXRTPatch> relocs_;
};

}  // namespace kxtest
