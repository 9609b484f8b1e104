// A small simulated system for the driver's tests: the driver loaded on the
// kernel layer, boards plugged into the simulated bus, processes that open
// the device and send device-control records. Every kernel fault fails the
// test unless the test takes it as expected; at the end the fixture checks
// that nothing was left behind (pool, non-cached memory, interrupts,
// registry handles, requests, windows).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "kernel.h"
#include "registry.h"
#include "vyraboard.h"
#include "vyradriver.h"
#include "vyraioctl.h"

namespace vyraboard {

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the
// namespace of RegisterWrite. Without it a failed comparison of a trace would show raw bytes.
// Offset and value come out in hex, the width in decimal, and the stream is left in decimal.
inline void PrintTo(const RegisterWrite &w, std::ostream *os) {
  *os << "bar" << w.bar << "+0x" << std::hex << w.offset << "/" << std::dec << w.width << "=0x" << std::hex
      << w.value << std::dec;
}
// The cast to int makes a byte-sized value print as a number, not as a character.
inline void PrintTo(const I2cEvent &e, std::ostream *os) {
  if (e.kind == I2cEvent::Start) *os << "start";
  else if (e.kind == I2cEvent::Stop) *os << "stop";
  else *os << "byte 0x" << std::hex << static_cast<int>(e.value) << std::dec << (e.acknowledged ? " ack" : " nak");
}

}  // namespace vyraboard

namespace drivertest {

using kxkernel::Fault;
using kxkernel::Process;
using vyraboard::BoardConfig;
using vyraboard::BoardFor;
using vyraboard::VyraBoard;

// The outcome of one request. The status starts as pending, so a reply that was never filled in
// does not pass for a success.
struct Reply {
  NTSTATUS status = STATUS_PENDING;
  ULONG returned = 0;
  std::vector<UCHAR> out;
  // Reads the i-th 32-bit word of the output. A word that does not fit whole reads as 0: with 8
  // bytes of output, Word(1) is the last real one and Word(2), which would need 12 bytes, gives 0.
  // Check the returned length where a zero and a short output must be told apart.
  ULONG Word(ULONG i) const {
    ULONG w = 0;
    if (4 * i + 4 <= out.size()) std::memcpy(&w, out.data() + 4 * i, 4);
    return w;
  }
};

// Input records as words; a word list is the easiest way to write them.
inline std::vector<UCHAR> Words(std::initializer_list<ULONG> words) {
  std::vector<UCHAR> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.begin(), bytes.size());
  return bytes;
}

// The value goes in at all three widths, cut to its low bits: 0x12345678 also gives 0x5678 and
// 0x78. The width field alone tells which one is meant.
inline std::vector<UCHAR> RegisterRecord(ULONG board, ULONG space, ULONG offset, ULONG width, ULONG value) {
  VYRA_REGISTER_ACCESS r{};
  r.board = board;
  r.space = space;
  r.offset = offset;
  r.width = width;
  r.value32 = value;
  r.value16 = static_cast<std::uint16_t>(value);
  r.value8 = static_cast<std::uint8_t>(value);
  std::vector<UCHAR> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

// A test calls Load first, since Plug hands driver_ to the bus, then plugs boards, opens a process
// with Client and sends records through Function or Ioctl. Kernel faults and debug text arrive
// through static callbacks and are collected under lock_ until the test or TearDown reads them.
class DriverTest : public ::testing::Test {
 protected:
  static constexpr ULONG kVyraTag = kxkernel::PoolTag("VYRA");

  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so the pattern must be a writable
    // string and root_ is taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "pcivyra-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
    kxplat::SetFakeClock(1000000, 1000000);
    // Both callbacks get a pointer to this fixture, so TearDown has to unhook them before the
    // object goes away.
    oldHandler_ = kxkernel::SetFaultHandler(&DriverTest::OnFault, this);
    kxplat::SetDebugOutputSink(&DriverTest::OnDebug, this);
    kxkernel::ClearEventLog();
  }

  // The order matters: processes go first, then the device nodes, then the driver, and the boards
  // last because the nodes were given plain pointers to them. The leftover counts mean something
  // only after all of that is released.
  void TearDown() override {
    processes_.clear();
    nodes_.clear();
    // A test that never loaded the driver has nothing to unload.
    if (driver_) {
      EXPECT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
    }
    driver_ = nullptr;
    boards_.clear();
    EXPECT_EQ(kxkernel::PoolLiveBlocks(kVyraTag), 0) << "pool blocks of the driver left behind";
    EXPECT_EQ(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl ")), 0);
    EXPECT_EQ(kxkernel::NonCachedBlocks(), 0);
    EXPECT_EQ(kxkernel::ConnectedInterruptsTotal(), 0);
    EXPECT_EQ(kxkernel::OpenRegistryHandles(), 0);
    EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
    EXPECT_EQ(kxkernel::PluggedDevices(), 0);
    // Runs before the faults are reported below, so a fault raised here still fails the test.
    kxkernel::PoolCheckFreedBlocks();
    kxkernel::PoolFailAfter(0, -1);
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const auto &f : faults_) ADD_FAILURE() << "kernel fault (" << kxkernel::FaultName(f.first) << "): " << f.second;
    }
    // Unhooked only now, so that messages and faults from the unloading are still collected.
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    kxkernel::SetFaultHandler(oldHandler_, nullptr);
    kxplat::ClearFakeClock();
    unsetenv("KX_REGISTRY_ROOT");
    // With an error code the removal does not throw out of TearDown when it fails.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

public:
  // --- the system ---
  NTSTATUS Load() { return kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &driver_); }

  // Type and size are passed on as given, so a test can also store a value of the wrong type or
  // length.
  void SetBufferValue(std::uint32_t type, const void *data, std::uint32_t size) {
    kxplat::RegKey key;
    ASSERT_EQ(kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, "System\\CurrentControlSet\\Services\\pcivyra",
                                     kxplat::kRegAllAccess, &key, nullptr),
              kxplat::kRegSuccess);
    ASSERT_EQ(kxplat::RegSetValueEx(key, "QVVYRABUFS", type, static_cast<const std::uint8_t *>(data), size),
              kxplat::kRegSuccess);
    kxplat::RegCloseKey(key);
  }

  // Plugs a board; the node tells whether it was added and started.
  kxkernel::DeviceNode &Plug(const BoardConfig &config, const kxkernel::PlugOptions &options = {}) {
    // Each call adds one board and one node, so Board(i) and Node(i) belong together. The boards
    // are held by pointer, which keeps the address given to the node valid when the vector grows.
    boards_.push_back(std::make_unique<VyraBoard>(config));
    nodes_.push_back(kxkernel::PlugDevice(driver_, boards_.back().get(), options));
    return *nodes_.back();
  }
  VyraBoard &Board(size_t i) { return *boards_.at(i); }
  kxkernel::DeviceNode &Node(size_t i) { return *nodes_.at(i); }

  Process &NewProcess(const std::string &name = "client") {
    // Held by pointer, so references returned earlier stay valid when more processes are added.
    processes_.push_back(std::make_unique<Process>(name));
    return *processes_.back();
  }

  // A process with the first board's device open.
  Process &Client(ULONG *handle, const std::u16string &name = u"\\\\.\\pcivyra0") {
    Process &p = NewProcess();
    EXPECT_EQ(p.Open(name, handle), STATUS_SUCCESS);
    return p;
  }

  // One device-control request from the process: the input is copied into
  // its memory, the output comes from its memory (pre-filled with 0x5A).
  Reply Ioctl(Process &p, ULONG handle, ULONG code, const std::vector<UCHAR> &input, ULONG outputLength,
              kxkernel::AsyncIo *async = nullptr) {
    Reply r;
    // An empty input or output is sent as address 0 with length 0. Each call allocates new memory
    // in the process and does not free it here.
    const ULONG in = input.empty() ? 0 : p.Allocate(static_cast<ULONG>(input.size()));
    if (!input.empty()) {
      EXPECT_TRUE(p.Write(in, input.data(), static_cast<ULONG>(input.size())));
    }
    const ULONG out = outputLength ? p.Allocate(outputLength) : 0;
    // The pattern lets a test tell bytes the driver left alone from zeros it wrote.
    std::vector<UCHAR> fill(outputLength, 0x5A);
    if (outputLength) p.Write(out, fill.data(), outputLength);
    r.status = p.DeviceIoControl(handle, code, in, static_cast<ULONG>(input.size()), out, outputLength, &r.returned,
                                 async);
    r.out.resize(outputLength);
    // An asynchronous request may still be running, so its output is not read and out stays all
    // zeros. The test has to fetch the data itself once the request is complete.
    if (outputLength && !async) p.Read(out, r.out.data(), outputLength);
    return r;
  }
  Reply Function(Process &p, ULONG handle, ULONG function, const std::vector<UCHAR> &input,
                 ULONG outputLength = kVyraMaxOutput) {
    return Ioctl(p, handle, VyraControlCode(function), input, outputLength);
  }

  // --- what happened ---
  std::string DebugText() {
    std::lock_guard<std::mutex> g(lock_);
    return debug_;
  }
  // Hands over the collected faults and empties the list. A test that expects a fault must call
  // this, or TearDown reports the fault as a failure.
  std::vector<std::pair<Fault, std::string>> TakeFaults() {
    std::lock_guard<std::mutex> g(lock_);
    auto f = std::move(faults_);
    faults_.clear();
    return f;
  }
  // Only the first string of an entry is compared, and both codes must match too. An entry without
  // strings does not count.
  bool HasEvent(const std::u16string &text, NTSTATUS finalStatus, NTSTATUS errorCode) {
    for (const auto &e : kxkernel::EventLog())
      if (!e.strings.empty() && e.strings[0] == text && e.finalStatus == finalStatus && e.errorCode == errorCode)
        return true;
    return false;
  }

  // Members are destroyed in reverse order, so processes, nodes and boards go in the same order as
  // in TearDown. Keep it that way when adding one.
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<std::unique_ptr<VyraBoard>> boards_;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes_;
  std::vector<std::unique_ptr<Process>> processes_;

 private:
  // Static because the kernel layer takes a plain function; the context is the fixture that SetUp
  // registered.
  static void OnFault(Fault fault, const std::string &text, void *context) {
    auto *self = static_cast<DriverTest *>(context);
    std::lock_guard<std::mutex> g(self->lock_);
    self->faults_.emplace_back(fault, text);
  }
  static void OnDebug(std::string_view text, void *context) {
    auto *self = static_cast<DriverTest *>(context);
    std::lock_guard<std::mutex> g(self->lock_);
    self->debug_.append(text);
  }

  std::string root_;
  kxkernel::FaultHandler oldHandler_ = nullptr;
  // Guards faults_ and debug_, which the callbacks fill.
  std::mutex lock_;
  std::vector<std::pair<Fault, std::string>> faults_;
  std::string debug_;
};

}  // namespace drivertest
