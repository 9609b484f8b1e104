// The ZARO bus-interface chip: the first 8 KB of window 0. It reports the
// board's PCI identifier (register 0x300) and its own signature (0x460),
// selects what window 1 shows (register 0xF4 bit 0: the configuration
// memory when set), and gathers the board's interrupt sources: status
// register 0x14 holds the chip's own pending sources, with bit 31 set while
// a source that control register 0x10 enables is pending, or a local input
// that register 0x08 enables (bits 24 and 25) is asserted; bit 31 of the
// control register enables the board's interrupt at all. Register 0x0C
// reads the local inputs (bit 25 the acquisition logic). The register map
// is zaroregs.h.
//
// Channel 3 follows the copy chain of the family B boards: it stops at a
// hold word (raising status bit 21), 0x724 reads the descriptor it is at,
// and 0x718 counts the data descriptors it passed since it was last read
// (a write sets the count; a start clears it). Channel 1 takes tagged
// descriptors when bit 0 of its mode register 0x504 is set at its start,
// and 0x518 then reads the tag of the descriptor it works on. Channel 1
// started with bit 30 of its mode register set reads on-board memory
// instead (dma.h, FifoReader): 0x508 the byte count, 0x540 the bytes
// waiting in its FIFO, 0x580 the FIFO's data (32-bit reads). The other
// registers hold what is written until their behaviour is modelled.
#pragma once

#include <cstdint>

#include "boardmodels.h"
#include "dma.h"
#include "regfile.h"
#include "zaroregs.h"

namespace vyraboard {

class Zaro {
 public:
  explicit Zaro(const BoardConfig &config);

  // Reads have side effects (the FIFO's data register); Peek has none.
  std::uint32_t Read(std::uint32_t offset, int width);
  std::uint32_t Peek(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  // One frame of the video stream for channel 1.
  void Feed(const std::uint8_t *data, std::uint32_t length, const DmaChannel::ListWrite &write);
  bool Channel1Running() const { return channel1_.Running(); }
  // The FIFO reader: what it fetches next, and the bytes it fetched.
  std::uint32_t ReaderRoom() const { return reader_.Room(); }
  void ReaderFill(const std::uint8_t *data, std::uint32_t length) { reader_.Fill(data, length); }
  // Channel 3: runs to the data descriptor where it takes the next frame
  // (true), or stops on the way; then passes that descriptor.
  bool Channel3ToFrame(const DmaChannel::ListWrite &write);
  void Channel3FrameDone(const DmaChannel::ListWrite &write);
  std::uint64_t BytesPlaced() const { return channel1_.BytesPlaced(); }
  FrameFifo &Fifo() { return fifo_; }

  bool ConfigMemoryShown() const { return (regs_.Word(zaro::kWindowSelect) & zaro::kShowConfigMemory) != 0; }
  // The board's interrupt pin as the chip drives it.
  bool InterruptAsserted() const;
  // Sources the board's parts raise (bits of the status register).
  void SetSources(std::uint32_t bits, bool on);
  // Local inputs (zaro::kAcquisitionInput, zaro::kLocalInterruptInput).
  void SetLocalInput(std::uint32_t bit, bool on);

 private:
  std::uint32_t Register(std::uint32_t reg) const;
  std::uint32_t ReadBytes(std::uint32_t offset, int width, std::uint32_t reg, std::uint32_t value) const;

  RegisterFile regs_{zaro::kLength};
  std::uint32_t pciId_;
  std::uint32_t signature_;
  std::uint32_t sources_ = 0;
  std::uint32_t localInputs_ = 0;
  std::uint32_t enables_ = 0;
  DmaChannel channel1_;
  FifoReader reader_;
  DmaChannel channel3_;
  std::uint32_t channel3Count_ = 0;
  FrameFifo fifo_;
};

}  // namespace vyraboard
