// A fixture for the kernel layer's tests: faults are recorded (and fail the
// test unless it takes them), debug output is captured, the test clock is
// set.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "kernel.h"

namespace kerneltest {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kxplat::SetFakeClock(5000000, 5000000);
    old_ = kxkernel::SetFaultHandler(&KernelTest::OnFault, this);
    kxplat::SetDebugOutputSink(&KernelTest::OnDebug, this);
  }
  void TearDown() override {
    kxkernel::PoolCheckFreedBlocks();
    {
      std::lock_guard<std::mutex> g(lock_);
      for (auto &f : faults_) ADD_FAILURE() << "kernel fault (" << kxkernel::FaultName(f.first) << "): " << f.second;
    }
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    kxkernel::SetFaultHandler(old_, nullptr);
    kxplat::ClearFakeClock();
  }

 public:
  std::vector<std::pair<kxkernel::Fault, std::string>> TakeFaults() {
    std::lock_guard<std::mutex> g(lock_);
    auto f = std::move(faults_);
    faults_.clear();
    return f;
  }
  // The kinds of the faults reported since the last call.
  std::vector<kxkernel::Fault> FaultKinds() {
    std::vector<kxkernel::Fault> kinds;
    for (auto &f : TakeFaults()) kinds.push_back(f.first);
    return kinds;
  }
  std::string Debug() {
    std::lock_guard<std::mutex> g(lock_);
    return debug_;
  }

 private:
  static void OnFault(kxkernel::Fault fault, const std::string &text, void *context) {
    auto *self = static_cast<KernelTest *>(context);
    std::lock_guard<std::mutex> g(self->lock_);
    self->faults_.emplace_back(fault, text);
  }
  static void OnDebug(std::string_view text, void *context) {
    auto *self = static_cast<KernelTest *>(context);
    std::lock_guard<std::mutex> g(self->lock_);
    self->debug_.append(text);
  }

  kxkernel::FaultHandler old_ = nullptr;
  std::mutex lock_;
  std::vector<std::pair<kxkernel::Fault, std::string>> faults_;
  std::string debug_;
};

}  // namespace kerneltest
