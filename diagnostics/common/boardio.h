// Register access of the diagnostic tests: imgRead and imgWrite of the
// driver interface library ("vyra.dll", already loaded in the host's
// process), bound by name when a test starts. Reads give the low byte for
// width 1 and the low 16 bits for width 2, which is all the tests compare.
// While the library is not there, reads give 0 and writes go nowhere, so
// the tests report the circuits as missing.
#pragma once

#include <cstdint>

namespace diag {

// The register spaces the tests use.
enum Space : std::uint32_t {
  kWindow1 = 1,           // look-up table memory or the configuration ROM
  kBusInterface = 2,      // the PCI-ZARO chip
  kControl = 3,           // control circuitry
  kMemoryController = 4,  // on-board memory controller
  kTiming = 5,            // Orvo timing controller
  kSerial = 8,            // UART
  kDigitizerTable = 9,    // 2851: the digitizer's register sweep
  kDigitizer = 10,        // 2851: the digitizer's registers
  kConfigRom = 13,        // 2851: the configuration memory
};

class Board {
 public:
  explicit Board(std::uint32_t serial);

  std::uint32_t Read(std::uint32_t space, std::uint32_t offset, std::uint32_t width) const;
  void Write(std::uint32_t space, std::uint32_t offset, std::uint32_t width, std::uint32_t value) const;
  std::uint32_t Serial() const { return serial_; }

 private:
  using Access = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t *);

  std::uint32_t serial_;
  Access read_ = nullptr;
  Access write_ = nullptr;
};

}  // namespace diag
