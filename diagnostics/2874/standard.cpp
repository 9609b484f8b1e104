// The standard tests: is each circuit there and answering.
#include "checks.h"
#include "test2874.h"

namespace test2874 {

using namespace diag;

std::int32_t DIAG_STDCALL ZaroPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA PCI Interface circuitry present!");
  const Board board(serial);
  switch (board.Read(kBusInterface, 768, 4)) {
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

std::int32_t DIAG_STDCALL ControlPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Control circuitry present!");
  const Board board(serial);
  if (board.Read(kControl, 140, 1) != 70) {
    m.Set("ERROR Incorrect Number of Events Reported [F2.1]\n");
    return kFailedCritically;
  }
  for (std::uint32_t offset = 64; offset <= 76; offset += 4) {
    for (std::uint32_t bit = 1; bit <= 0x80; bit <<= 1)
      if (CheckRegister(board, kControl, offset, 1, bit, m) != kPassed) return kFailedCritically;
    if (CheckRegister(board, kControl, offset, 1, 0, m) != kPassed) return kFailedCritically;
  }
  return kPassed;
}

std::int32_t DIAG_STDCALL TolmarPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Memory Controller Present!");
  const Board board(serial);
  auto pulse = [&](std::uint32_t offset) {
    board.Write(kMemoryController, offset, 4, 1);
    board.Write(kMemoryController, offset, 4, 0);
  };
  pulse(116);
  if (board.Read(kMemoryController, 112, 4) != 0x77000000) {
    m.Set("ERROR Could not access VYRA Memory Controller [X3.1]\n");
    return kFailedCritically;
  }
  board.Write(kMemoryController, 0, 4, 0x00AAAAAA);
  pulse(108);
  board.Write(kMemoryController, 100, 4, 0x00AAAAAA);
  if (board.Read(kMemoryController, 16, 4) != 0x00AAAAAA) {
    m.Set("ERROR Could not access VYRA Memory Controller read circuitry [X3.2]\n");
    return kFailedCritically;
  }
  // The write address is taken in only by the pulse: a register that reads
  // back at once what was written is not the controller's.
  board.Write(kMemoryController, 0, 4, 0x55555555);
  if (board.Read(kMemoryController, 0, 4) == 0x55555555) {
    m.Set("ERROR Could not access VYRA Memory Controller write circuitry [X3.3]\n");
    return kFailedCritically;
  }
  pulse(108);
  int reads = 0;
  if (Poll(board, kMemoryController, 0, 4, [](std::uint32_t v) { return v == 0x00555555; }, &reads))
    return kPassed;
  m.Set("ERROR Could not access VYRA Memory Controller write circuitry [X3.4]\n");
  return kFailedCritically;
}

std::int32_t DIAG_STDCALL OrvoPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Advanced Timing circuitry present!");
  const Board board(serial);
  if (CheckRegister(board, kTiming, 2044, 4, 0x06010225, m) == kPassed) return kPassed;
  m.Set("Timing circuitry returned incorrect value from a 'check' register. [X4.1]\t");
  return kFailedCritically;
}

std::int32_t DIAG_STDCALL UartPresent(std::uint32_t serial, char **message) {
  Message m(message);
  m.Set("VYRA Serial interface circuitry present!");
  const Board board(serial);
  for (std::uint32_t bit = 1; bit <= 0x80; bit <<= 1)
    if (CheckRegister(board, kSerial, 28, 1, bit, m) != kPassed) {
      m.Set("ERROR Could not access VYRA serial interface circuitry [X5.1]\t");
      return kFailedCritically;
    }
  if (CheckRegister(board, kSerial, 28, 1, 0, m) != kPassed) {
    m.Set("ERROR Could not access VYRA serial interface circuitry [X5.2]\t");
    return kFailedCritically;
  }
  return kPassed;
}

}  // namespace test2874
