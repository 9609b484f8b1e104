// The standard tests: is each circuit there and answering.
#include "acqregs.h"
#include "checks.h"
#include "memctlregs.h"
#include "orvoregs.h"
#include "test2874.h"
#include "uartregs.h"
#include "zaroregs.h"

namespace test2874 {

using namespace diag;

namespace {

// What the logic's trigger-line register holds on a healthy board: the
// first internal line 2, six lines.
constexpr std::uint32_t kEventCount = 70;
// A memory word address, set as the write address and then read.
constexpr std::uint32_t kAddressPattern = 0x00AAAAAA;
// The write address takes in only the word bits of this pattern.
constexpr std::uint32_t kWritePattern = 0x55555555;

}  // namespace

// Decides from a single read and writes no register. An absent driver library reads as 0, which
// matches no signature and ends in the default case.
std::int32_t DIAG_STDCALL ZaroPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA PCI Interface circuitry present!");
  const Board board(serial);
  switch (board.Read(kBusInterface, zaro::kPciId, 4)) {
    case kSignature2874:
      m.Set("VYRA PCI-2874 Interface circuitry present!\n");
      return kPassed;
    case kSignaturePci2872:
      m.Set("VYRA PCI-2872 Interface circuitry present!\n");
      return kPassed;
    case kSignaturePxi2872:
      m.Set("VYRA PXI-2872 Interface circuitry present!\n");
      return kPassed;
    default:
      m.Set("ERROR Incorrect Board signature reported [X1.1]\n");
      return kFailedCritically;
  }
}

// Checks one fixed value first, then writes to the echo registers and reads them back. On a
// mismatch there, the text CheckRegister left, with offset and both values, stays in the buffer
// for the host.
std::int32_t DIAG_STDCALL ControlPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Control circuitry present!");
  const Board board(serial);
  if (board.Read(kControl, acq::kTriggerLines, 1) != kEventCount) {
    m.Set("ERROR Incorrect Number of Events Reported [F2.1]\n");
    return kFailedCritically;
  }
  for (std::uint32_t n = 0; n < acq::kEchoRegisterCount; ++n) {
    const std::uint32_t offset = acq::EchoRegister(n);
    // Walks a single set bit through the byte, 1, 2, 4 up to 0x80, so that a stuck bit or two
    // joined ones show up. The counter must be wider than 8 bits: it leaves the loop by reaching
    // 0x100, which a byte would turn into 0, and the loop would never end.
    for (std::uint32_t bit = 1; bit <= 0x80; bit <<= 1)
      if (CheckRegister(board, kControl, offset, 1, bit, m) != kPassed) return kFailedCritically;
    // The walk leaves 0x80 behind; this last check proves that bit can be cleared too and leaves
    // the register at zero.
    if (CheckRegister(board, kControl, offset, 1, 0, m) != kPassed) return kFailedCritically;
  }
  return kPassed;
}

// Goes from reset to identity, then to the read side and the write side, each step with its own
// error code. The later steps rely on the state the earlier ones left, so their order matters.
std::int32_t DIAG_STDCALL TolmarPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Memory Controller Present!");
  const Board board(serial);
  // One pulse is a 1 followed by a 0, so the bit is back at rest before the next access.
  auto pulse = [&](std::uint32_t offset) {
    board.Write(kMemoryController, offset, 4, 1);
    board.Write(kMemoryController, offset, 4, 0);
  };
  pulse(memctl::kReset);
  if (board.Read(kMemoryController, memctl::kIdentity, 4) != memctl::kSignature) {
    m.Set("ERROR Could not access VYRA Memory Controller [X3.1]\n");
    return kFailedCritically;
  }
  // This pattern is compared unmasked below, unlike kWritePattern. Latching it also gives the
  // controller an old value that differs from the one written next.
  board.Write(kMemoryController, memctl::TapStart(0), 4, kAddressPattern);
  pulse(memctl::kLatch);
  board.Write(kMemoryController, memctl::kReadAddress, 4, kAddressPattern);
  if (board.Read(kMemoryController, memctl::kWriteAddress, 4) != kAddressPattern) {
    m.Set("ERROR Could not access VYRA Memory Controller read circuitry [X3.2]\n");
    return kFailedCritically;
  }
  // The write address is taken in only by the pulse: a register that reads
  // back at once what was written is not the controller's.
  board.Write(kMemoryController, memctl::TapStart(0), 4, kWritePattern);
  // Equality is the failure here, the reverse of the usual check, so no latch pulse may come
  // between the write and this read.
  if (board.Read(kMemoryController, memctl::TapStart(0), 4) == kWritePattern) {
    m.Set("ERROR Could not access VYRA Memory Controller write circuitry [X3.3]\n");
    return kFailedCritically;
  }
  pulse(memctl::kLatch);
  // Poll adds to this count, so it must start at zero to allow the full kPollReads reads.
  int reads = 0;
  auto takenIn = [](std::uint32_t v) { return v == (kWritePattern & memctl::kWordMask); };
  if (Poll(board, kMemoryController, memctl::TapStart(0), 4, takenIn, &reads)) return kPassed;
  m.Set("ERROR Could not access VYRA Memory Controller write circuitry [X3.4]\n");
  return kFailedCritically;
}

// One 32-bit write and read-back decides the result. On failure the fixed text replaces the
// register details CheckRegister had put in the buffer.
std::int32_t DIAG_STDCALL OrvoPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Advanced Timing circuitry present!");
  const Board board(serial);
  if (CheckRegister(board, kTiming, orvo::kCheck, 4, 0x06010225, m) == kPassed) return kPassed;
  m.Set("Timing circuitry returned incorrect value from a 'check' register. [X4.1]\t");
  return kFailedCritically;
}

// Walks one bit through the scratch register and then writes zero, so a pass leaves it cleared.
// Code X5.1 means a set bit did not read back, X5.2 that zero did not; both replace
// CheckRegister's text.
std::int32_t DIAG_STDCALL UartPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Serial interface circuitry present!");
  const Board board(serial);
  for (std::uint32_t bit = 1; bit <= 0x80; bit <<= 1)
    if (CheckRegister(board, kSerial, uart::kScratch, 1, bit, m) != kPassed) {
      m.Set("ERROR Could not access VYRA serial interface circuitry [X5.1]\t");
      return kFailedCritically;
    }
  if (CheckRegister(board, kSerial, uart::kScratch, 1, 0, m) != kPassed) {
    m.Set("ERROR Could not access VYRA serial interface circuitry [X5.2]\t");
    return kFailedCritically;
  }
  return kPassed;
}

}  // namespace test2874
