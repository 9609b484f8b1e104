// The memory controller of the family B boards: 32-bit registers from
// offset 0x2400 of window 0 (offsets here relative to that), in front of the
// on-board memory. On the early digital boards (2872 revision 0, 2874
// revisions 0-3) it is an FPGA that the driver loads with the
// memory-controller image: until then its registers read 0 and take no
// writes; once it is, register 0x70 presents the image's signature
// 0x77000000. The later digital boards and the analog family B boards
// carry a controller that is always there.
//
// Memory: up to three banks (the configuration's `memoryBanks`, bytes each,
// 0 for a bank that is not fitted) of 8-byte memory words; an address past
// a bank's end wraps around inside it, as the address lines of a smaller
// part are simply not connected. A memory that is 8 bits wide per byte lane
// also ignores address bit 8 in the 9-bit modes (modes 1 and 3), which is
// how its width is told.
//
// Registers:
// - 0x00, 0x10, 0x20, 0x30: the start addresses of taps 0-3 (in memory
//   words); a pulse on register 0x6C (1, then 0) makes them take effect,
//   and the write address starts again at tap 0's start. Reading 0x00
//   gives tap 0's start as the last pulse took it in (24 bits), not what
//   was written since; reading 0x10 gives the write address the
//   acquisition has reached;
// - 0x04 .. 0x38 (flip flags), 0x40 (byte-lane codes), 0x44 (tap mask),
//   0x48, 0x4C (words per line and line pitch), 0x50 (lines), 0x54 (lane
//   class), 0x5C, 0x60: the layout, held as written. A stored frame is 0x50
//   lines of 8 x 0x4C bytes;
// - 0x58: the length of the frame area in memory words; frames wrap back to
//   tap 0's start at its end (0xFFFFFFFF or 0: no wrap);
// - 0x64: the read address (bank in bits 24-25, memory word in bits 0-23);
//   a write reads the addressed word into register 0x18 and sets status
//   bit 0, and starts the read port there (below);
// - 0x14: status, bit 0 read done, bit 2 ready, bit 8 test write done;
// - 0x78: the memory configuration. A value with bit 6 set is a test write:
//   the word at tap 0's start address in the bank the value names (low
//   nibble nonzero: bank 0; else bits 8-11 nonzero: bank 1; else bank 2;
//   mode in bits 4-5) is set to that address. Every value selects the bank
//   and mode that later reads through 0x64 use when 0x64 names bank 0;
// - 0x74: 1 resets the controller (layout, addresses, status); the memory
//   keeps its contents.
//
// The read port: DMA channel 1 of the ZARO, set up as a FIFO reader, takes
// the memory's bytes from here, from the word the last write of 0x64 named
// (in the bank it names, as frames are stored) onwards.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "boardmodels.h"
#include "fpgaloader.h"
#include "memctlregs.h"
#include "regfile.h"

namespace vyraboard {

class MemoryController {
 public:
  static constexpr int kBanks = 3;

  // `fpga`: the configuration logic of the controller's FPGA, or null for a
  // fixed controller.
  MemoryController(const BoardConfig &config, const FpgaLoader *fpga);

  bool Present() const { return !fpga_ || fpga_->Done(); }
  // Reads have no side effects beyond what the registers say; Peek has none.
  std::uint32_t Read(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);
  std::uint32_t Register(std::uint32_t offset) const { return regs_.Word(offset & ~3u); }

  // The acquisition's side: the bytes of one frame as the layout stores it.
  std::uint32_t FrameBytes() const;
  // Stores a frame at the write address (in the bank that the read address
  // names) and moves the write address past it.
  void StoreFrame(const std::uint8_t *data, std::uint32_t length);
  // Frames stored and not yet read by the host side.
  std::uint32_t FramesWaiting() const { return static_cast<std::uint32_t>(stored_.size()); }
  // The host side reads the stored frames in the order they were stored.
  std::vector<std::uint8_t> TakeFrame();

  // The read port: the next `length` bytes; 0 when the controller does not
  // answer (an image not loaded), else `length`.
  std::uint32_t ReadPort(std::uint8_t *data, std::uint32_t length);

  // The memory's bytes (tests; 0 where nothing was written).
  std::uint8_t MemoryByte(int bank, std::uint64_t byteAddress) const;

 private:
  std::uint64_t BankWords(int bank) const { return bank >= 0 && bank < kBanks ? banks_[bank] / 8 : 0; }
  // The memory word an address reaches in a bank (wrapping), or -1 when the
  // bank has no memory.
  std::int64_t Wrap(int bank, std::uint64_t word, int mode) const;
  void PutBytes(int bank, std::uint64_t byteAddress, const std::uint8_t *data, std::uint32_t length);
  void GetBytes(int bank, std::uint64_t byteAddress, std::uint8_t *data, std::uint32_t length) const;
  std::uint64_t TestWord(int bank, std::uint32_t address, int mode) const;
  void ResetState();

  const FpgaLoader *fpga_;
  std::array<std::uint64_t, kBanks> banks_;
  bool nineBits_;
  RegisterFile regs_{memctl::kLength};
  std::uint32_t status_ = memctl::kReady;
  int testBank_ = 0;
  int testMode_ = 0;
  std::uint64_t writeByte_ = 0;  // byte address the next frame is stored at
  std::uint64_t areaStart_ = 0;  // tap 0's start as latched, in bytes
  int portBank_ = 0;             // the read port's bank and next byte
  std::uint64_t portByte_ = 0;
  struct Stored {
    int bank;
    std::uint64_t byteAddress;
    std::uint32_t length;
  };
  // Frames the host side has not read, at most kMostWaiting (an older one
  // is overwritten in memory and forgotten).
  static constexpr std::size_t kMostWaiting = 64;
  std::deque<Stored> stored_;
  // Memory pages of 64 KB, made at their first write.
  static constexpr std::uint32_t kPageBytes = 0x10000;
  std::map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> pages_;
};

}  // namespace vyraboard
