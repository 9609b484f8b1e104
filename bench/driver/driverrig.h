// What the driver benchmarks run on: the driver loaded on the kernel layer
// over a registry folder of its own, one simulated board plugged in, and a
// process with the device open and a page for its request records and the
// driver's answers. Any failure while setting up ends the program.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "kernel.h"
#include "pcivyra.h"
#include "vyraboard.h"

namespace benchdriver {

class DriverRig {
 public:
  // `folder` names the registry folder made below the temporary folder;
  // with `fakeClock` the platform clock is a fake one the benchmark moves.
  DriverRig(const char *folder, const vyraboard::BoardConfig &board, bool fakeClock) : fakeClock_(fakeClock) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(folder) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
    if (fakeClock_) kxplat::SetFakeClock(1000000, 1000000);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    if (kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &driver_) != STATUS_SUCCESS) std::abort();
    board_ = std::make_unique<vyraboard::VyraBoard>(board);
    node_ = kxkernel::PlugDevice(driver_, board_.get());
    process_ = std::make_unique<kxkernel::Process>("bench");
    if (process_->Open(u"\\\\.\\pcivyra0", &handle_) != STATUS_SUCCESS) std::abort();
    record_ = process_->Allocate(PAGE_SIZE);
    output_ = process_->Allocate(kVyraMaxOutput);
    if (!record_ || !output_) std::abort();
  }
  DriverRig(const DriverRig &) = delete;
  DriverRig &operator=(const DriverRig &) = delete;

  ~DriverRig() {
    process_.reset();
    node_.reset();
    kxkernel::UnloadDriver(driver_);
    board_.reset();
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    if (fakeClock_) kxplat::ClearFakeClock();
    unsetenv("KX_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  kxkernel::Process &Process() { return *process_; }
  vyraboard::VyraBoard &Board() { return *board_; }

  // Function `function` on the record at `record` in the process's memory;
  // the answer's word `resultWord`, or -100 when the request itself failed.
  LONG CallAt(ULONG function, ULONG record, ULONG length, ULONG resultWord) {
    ULONG returned = 0;
    if (process_->DeviceIoControl(handle_, VyraControlCode(function), record, length, output_, kVyraMaxOutput,
                                  &returned) != STATUS_SUCCESS)
      return -100;
    LONG result = -100;
    process_->Read(output_ + 4 * resultWord, &result, 4);
    return result;
  }

  // The same with `record` copied into the process's record page first.
  LONG Call(ULONG function, const void *record, ULONG length, ULONG resultWord) {
    process_->Write(record_, record, length);
    return CallAt(function, record_, length, resultWord);
  }

  // The fair peer of a chain builder: one plain loop that writes the same
  // data descriptors from the same page lists. For every locked buffer, in
  // slot order, `lines` lines of `lineBytes` bytes at `rowBytes` apart
  // (bottom-up when asked), one descriptor {byte count, physical address,
  // [tag,] link} per piece of a line within a page, one after another in
  // `out`, linked to the next. No page of the chain to turn, no end blocks,
  // no checks: the least any builder writes. Returns the words written.
  static ULONG WriteDescriptors(std::vector<ULONG> &out, ULONG lines, ULONG lineBytes, ULONG rowBytes, bool bottomUp,
                                bool tagged) {
    const ULONG words = tagged ? 4 : 3;
    constexpr ULONG kBase = 0x10000000;  // where `out` would lie in physical memory
    ULONG n = 0, buffer = 0;
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
      const VYRA_BUFFER_SLOT &s = VyraData.tables.slots[i];
      if (!s.locked) continue;
      const ULONG firstLength = s.pageList[1];
      for (ULONG k = 0; k < lines; ++k) {
        const ULONG row = bottomUp ? lines - 1 - k : k;
        ULONGLONG at = static_cast<ULONGLONG>(row) * rowBytes;
        ULONG left = lineBytes;
        while (left > 0) {
          const ULONG index = at < firstLength ? 0 : static_cast<ULONG>((at - firstLength) / PAGE_SIZE) + 1;
          const ULONG within = index == 0 ? static_cast<ULONG>(at) : static_cast<ULONG>((at - firstLength) % PAGE_SIZE);
          if (index >= s.pageCount || s.pageList[2 * index + 1] == 0) break;
          const ULONG room = s.pageList[2 * index + 1] - within;
          const ULONG piece = left < room ? left : room;
          ULONG *d = &out[n];
          d[0] = piece;
          d[1] = s.pageList[2 * index] + within;
          if (tagged) d[2] = buffer << 20 | (k + 1);
          n += words;
          d[words - 1] = kBase + 4 * n;
          left -= piece;
          at += piece;
        }
      }
      buffer += 1;
    }
    return n;
  }

 private:
  static void Quiet(std::string_view, void *) {}

  bool fakeClock_;
  std::string root_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::unique_ptr<vyraboard::VyraBoard> board_;
  std::unique_ptr<kxkernel::DeviceNode> node_;
  std::unique_ptr<kxkernel::Process> process_;
  ULONG handle_ = 0, record_ = 0, output_ = 0;
};

}  // namespace benchdriver
