// A system for the diagnostic libraries' tests: the driver on the kernel
// layer with simulated boards plugged in, the driver interface library over
// its driver client in a simulated process, and the diagnostic library of a
// model loaded by name by the host from the libraries' folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clientfolder.h"
#include "diaghost.h"
#include "driverharness.h"
#include "imgr.h"
#include "vyraclient.h"

namespace diagtest {

using vyraboard::RegisterFault;

// A row of a fault table: where the fault sits, what the test then says.
struct FaultCase {
  const char *what;
  const char *test;  // the test that reports it
  int bar;
  std::uint32_t offset;
  RegisterFault fault;
  std::string message;
  std::int32_t result;
};

inline void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

inline RegisterFault StuckHigh(std::uint32_t bits) {
  RegisterFault f;
  f.stuckHigh = bits;
  return f;
}
inline RegisterFault StuckLow(std::uint32_t bits) {
  RegisterFault f;
  f.stuckLow = bits;
  return f;
}
inline RegisterFault When(RegisterFault f, std::uint32_t offset, std::uint32_t value) {
  f.whenOffset = offset;
  f.whenValue = value;
  return f;
}

class DiagTest : public drivertest::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    folder_ = clienttest::MakeClientFolder();
    ASSERT_FALSE(folder_.empty());
    ImgrProcessDetach();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }
  void TearDown() override {
    library_.Unload();
    vyradll::Detach();
    client_.reset();
    ImgrProcessDetach();
    clienttest::RemoveClientFolder(folder_);
    DriverTest::TearDown();
  }

  // The boards are plugged; then the driver interface library of a new
  // process, and the model's diagnostic library.
  void Start(std::uint32_t model) {
    process_ = &NewProcess("diagnostics");
    client_ = std::make_unique<vyradll::DriverClient>(*process_);
    ASSERT_TRUE(vyradll::Attach(client_.get()));
    ASSERT_EQ(library_.Load(KX_DIAG_BIN, model), 0) << library_.MissingExport();
  }

  // The test of a table with that name.
  const TEST_ENTRY &Test(const TEST_ENTRY *table, const std::string &name) {
    for (std::size_t i = 0; i < diaghost::DiagnosticLibrary::Count(table); ++i)
      if (name == table[i].name) return table[i];
    ADD_FAILURE() << "no test " << name;
    static const TEST_ENTRY kNone{};
    return kNone;
  }

  std::string folder_;
  kxkernel::Process *process_ = nullptr;
  std::unique_ptr<vyradll::DriverClient> client_;
  diaghost::DiagnosticLibrary library_;
};

}  // namespace diagtest
