// The camera serial port of the family B boards (functions 21 to 27): a
// 16550-style UART whose reads and writes are started by a request and
// finished by the interrupt service, the caller polling function 25.
//
// The request paths hand the transfer to the interrupt service through
// flags (writeSending, readPending) that they set last and the service
// clears when done. Whatever the service may be doing with a flag or the
// receive ring is changed under the board's interrupt lock, and a caller's
// buffer is given back only after its flag is clear, so the service never
// writes into memory that is no longer locked. The request paths of one
// board run one at a time (the board's serial gate), so a status poll never
// gives back a buffer that a read is still filling from the ring.
#include "pcivyra.h"

namespace {

using uart::kData, uart::kDataReady, uart::kDivisorLatch, uart::kFifoControl, uart::kHoldingEmpty, uart::kIntEnable,
    uart::kIntId, uart::kLineControl, uart::kLineStatus, uart::kLoopback, uart::kModemControl, uart::kModemStatus;
constexpr UCHAR kReceiveSources = uart::kEnableReceived | uart::kEnableLineStatus | uart::kEnableModemStatus;
constexpr UCHAR kTransmitterEmpty = uart::kEnableTransmitter;

// The divisors of a 115200-baud base rate; other rates are refused.
struct BaudDivisor {
  ULONG rate;
  USHORT divisor;
};
const BaudDivisor kDivisors[] = {{300, 384},  {600, 192},  {1200, 96},   {1800, 64},  {2000, 58},
                                 {2400, 48},  {3600, 32},  {4800, 24},   {7200, 16},  {9600, 12},
                                 {19200, 6},  {38400, 3},  {56000, 2}};

struct CharacterFormat {
  UCHAR value;
  UCHAR lineControl;
};
const CharacterFormat kStopBits[] = {{1, 0x00}, {2, 0x04}};
const CharacterFormat kDataBits[] = {{5, 0x00}, {6, 0x01}, {7, 0x02}, {8, 0x03}};
const CharacterFormat kParities[] = {{'N', 0x00}, {'O', 0x08}, {'E', 0x18}};

template <size_t N>
bool Find(const CharacterFormat (&table)[N], UCHAR value, UCHAR *bits) {
  for (const CharacterFormat &f : table)
    if (f.value == value) {
      *bits = f.lineControl;
      return true;
    }
  return false;
}

UCHAR In(VYRA_BOARD *board, ULONG reg) { return RegRead8(board->blocks[BLOCK_SERIAL], reg); }
void Out(VYRA_BOARD *board, ULONG reg, UCHAR value) { RegWrite8(board->blocks[BLOCK_SERIAL], reg, value); }

ULONG Word(const UCHAR *input, ULONG i) {
  ULONG w;
  RtlCopyMemory(&w, input + 4 * i, 4);
  return w;
}

void PutWord(UCHAR *output, ULONG i, ULONG value) { RtlCopyMemory(output + 4 * i, &value, 4); }

ULONG Advance(ULONG index) { return (index + 1) & 0xFF; }

bool RingFull(const VYRA_SERIAL_STATE &s) { return Advance(s.rxWrite) == s.rxRead; }

// The last terminatorLength bytes of the transfer are the terminator.
bool Terminated(const VYRA_SERIAL_STATE &s) {
  const ULONG n = s.terminatorLength;
  if (n == 0 || s.transferCount < n) return false;
  for (ULONG i = 0; i < n; ++i)
    if (s.transferBuffer[s.transferCount - n + i] != s.terminator[i]) return false;
  return true;
}

// Reads and clears the pending conditions of the port.
void ClearPending(VYRA_BOARD *board) {
  In(board, kIntId);
  In(board, kLineStatus);
  In(board, kModemStatus);
}

void EndTransfers(VYRA_BOARD *board, PVOID);

// The board's serial gate, held for the length of a request path.
class SerialGate {
 public:
  explicit SerialGate(VYRA_BOARD *board) : board_(board) {
    KeWaitForSingleObject(&board_->serialGate, Executive, KernelMode, FALSE, nullptr);
  }
  ~SerialGate() { KeSetEvent(&board_->serialGate, 0, FALSE); }
  SerialGate(const SerialGate &) = delete;
  SerialGate &operator=(const SerialGate &) = delete;

 private:
  VYRA_BOARD *board_;
};

// One transfer record serves both directions: one transfer at a time.
bool ClaimTransfer(VYRA_BOARD *board, bool read) {
  VYRA_SERIAL_STATE &s = board->serial;
  if (s.readActive || s.writeActive) return false;
  (read ? s.readActive : s.writeActive) = 1;
  return true;
}

void ReleaseTransfers(VYRA_BOARD *board, ULONG owner) {
  VYRA_SERIAL_STATE &s = board->serial;
  if (!s.readActive && !s.writeActive) return;
  if (owner != 0 && s.transferOwner != owner) return;
  if (s.writeActive && s.writeSending)
    Out(board, kIntEnable, static_cast<UCHAR>(In(board, kIntEnable) & ~kTransmitterEmpty));
  SynchronizeWithInterrupt(board, EndTransfers, nullptr);
  UnmapUserRegion(&s.writeView);
  UnmapUserRegion(&s.readView);
  s.transferBuffer = nullptr;
  s.transferOwner = 0;
  s.writeActive = 0;
  s.readActive = 0;
}

// --- under the interrupt lock ---

void StopWriteSending(VYRA_BOARD *board, PVOID) { board->serial.writeSending = 0; }
void StopReadPending(VYRA_BOARD *board, PVOID) { board->serial.readPending = 0; }
void EndTransfers(VYRA_BOARD *board, PVOID) {
  board->serial.writeSending = 0;
  board->serial.readPending = 0;
}

void ClearState(VYRA_BOARD *board, PVOID) { RtlZeroMemory(&board->serial, sizeof board->serial); }

// Empties the ring; tells whether it had overflowed.
void EmptyRing(VYRA_BOARD *board, PVOID overflowed) {
  VYRA_SERIAL_STATE &s = board->serial;
  *static_cast<bool *>(overflowed) = s.rxOverflow != 0;
  s.rxRead = s.rxWrite = 0;
  s.rxOverflow = 0;
}

// Moves what the ring holds into the read's buffer until the terminator or
// the length; what is still missing the interrupt service brings.
void DrainRing(VYRA_BOARD *board, PVOID) {
  VYRA_SERIAL_STATE &s = board->serial;
  bool complete = false;
  while (s.rxRead != s.rxWrite && s.transferCount < s.transferLength) {
    s.transferBuffer[s.transferCount++] = s.rxRing[s.rxRead];
    s.rxRead = Advance(s.rxRead);
    if (Terminated(s)) {
      complete = true;
      break;
    }
  }
  if (!complete && s.transferCount < s.transferLength) s.readPending = 1;
}

// --- the interrupt service's own steps ---

void Overflow(VYRA_BOARD *board) {
  // The receive sources go off; later characters stay in the UART until a
  // read or a flush turns them on again.
  Out(board, kIntEnable, static_cast<UCHAR>(In(board, kIntEnable) & ~kReceiveSources));
  board->serial.rxOverflow = 1;
}

// An identification the port cannot give: the port is closed. The callers'
// buffers stay mapped, with their transfers ended, until function 25, 26 or
// 22 gives them back at passive level.
void CloseFromInterrupt(VYRA_BOARD *board) {
  VYRA_SERIAL_STATE &s = board->serial;
  Out(board, kLineControl, 0);
  Out(board, kIntEnable, 0);
  ClearPending(board);
  s.writeSending = 0;
  s.readPending = 0;
  s.rxRead = s.rxWrite = 0;
  s.rxOverflow = 0;
}

ULONG Result(UCHAR *output, ULONG value) {
  PutWord(output, 0, value);
  return 0;
}

}  // namespace

void SerialReleaseTransfers(VYRA_BOARD *board, ULONG owner) {
  SerialGate gate(board);
  ReleaseTransfers(board, owner);
}

// Function 21: the settings record; output w0 1 opened, 0 refused.
ULONG SerialOpen(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  SerialGate gate(board);
  VYRA_SERIAL_SETTINGS settings;
  RtlCopyMemory(&settings, input, sizeof settings);
  USHORT divisor = 0;
  for (const BaudDivisor &d : kDivisors)
    if (d.rate == settings.baudRate) divisor = d.divisor;
  UCHAR stop, data, parity;
  // A refused open changes nothing: a port that is open stays as it is.
  if (!divisor || !Find(kStopBits, settings.stopBits, &stop) || !Find(kDataBits, settings.dataBits, &data) ||
      !Find(kParities, settings.parity, &parity))
    return Result(output, 0);

  // Buffers a transfer still maps are given back before the state goes.
  ReleaseTransfers(board, 0);
  SynchronizeWithInterrupt(board, ClearState, nullptr);
  VYRA_SERIAL_STATE &s = board->serial;
  s.terminatorLength = settings.terminatorLength < 8 ? settings.terminatorLength : 8;
  RtlCopyMemory(s.terminator, settings.terminator, s.terminatorLength);

  Out(board, kLineControl, 0);
  Out(board, kIntEnable, 0);
  ClearPending(board);
  Out(board, kLineControl, kDivisorLatch);
  Out(board, kIntEnable, static_cast<UCHAR>(divisor >> 8));
  Out(board, kData, static_cast<UCHAR>(divisor & 0xFF));
  Out(board, kLineControl, 0);
  Out(board, kLineControl, static_cast<UCHAR>(parity | data | stop));
  const UCHAR fifo = settings.fifoEnable ? 1 : 0;
  Out(board, kFifoControl, fifo | 6);  // both FIFOs cleared
  Out(board, kFifoControl, fifo);
  Out(board, kModemControl, settings.loopback ? kLoopback : 0);
  if (settings.modemOverride) {
    s.modemControl = settings.modemValue;
    Out(board, kModemControl, s.modemControl);
  }
  Out(board, kIntEnable, kReceiveSources);
  EnableSecondaryInterrupt(board);
  return Result(output, 1);
}

// Function 22: output w0 1.
ULONG SerialClose(VYRA_BOARD *board, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  SerialGate gate(board);
  ReleaseTransfers(board, 0);
  Out(board, kLineControl, 0);
  Out(board, kIntEnable, 0);
  ClearPending(board);
  SynchronizeWithInterrupt(board, ClearState, nullptr);
  // The board-level enables stay as they are.
  return Result(output, 1);
}

// Function 23: w1 user address, w2 length; output w0 1 started, 0 refused.
// The caller's buffer is locked and mapped, so the interrupt service sends
// straight from it.
ULONG SerialWrite(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  SerialGate gate(board);
  if (!ClaimTransfer(board, false)) return Result(output, 0);
  VYRA_SERIAL_STATE &s = board->serial;
  const ULONG length = Word(input, 2);
  PUCHAR buffer = MapUserRegion(Word(input, 1), length, &s.writeView, IoReadAccess);
  if (!buffer) {
    s.writeActive = 0;
    return Result(output, 0);
  }
  s.transferOwner = CurrentProcessId();
  s.transferBuffer = buffer;
  s.transferCount = 0;
  s.transferLength = length;
  s.writeSending = 1;
  Out(board, kIntEnable, static_cast<UCHAR>(In(board, kIntEnable) | kTransmitterEmpty));
  EnableSecondaryInterrupt(board);
  return Result(output, 1);
}

// Function 24: w1 user address, w2 length; output w0 1 started or done, 0
// refused. The caller's buffer is locked and mapped before anything is
// copied into it: a buffer the caller cannot write refuses the read and
// leaves the ring as it was.
ULONG SerialRead(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  SerialGate gate(board);
  if (!ClaimTransfer(board, true)) return Result(output, 0);
  VYRA_SERIAL_STATE &s = board->serial;
  const ULONG length = Word(input, 2);
  PUCHAR buffer = nullptr;
  if (length) {
    buffer = MapUserRegion(Word(input, 1), length, &s.readView);
    if (!buffer) {
      s.readActive = 0;
      return Result(output, 0);
    }
  }
  const UCHAR saved = In(board, kIntEnable);
  Out(board, kIntEnable, 0);
  s.transferOwner = CurrentProcessId();
  s.transferBuffer = buffer;
  s.transferLength = length;
  s.transferCount = 0;
  SynchronizeWithInterrupt(board, DrainRing, nullptr);
  Out(board, kIntEnable, saved | kReceiveSources);
  EnableSecondaryInterrupt(board);
  return Result(output, 1);
}

// Function 25: byte 0 a read in progress, byte 1 a write in progress, w1
// the count of the transfer that has just finished.
ULONG SerialStatus(VYRA_BOARD *board, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  SerialGate gate(board);
  VYRA_SERIAL_STATE &s = board->serial;
  if (s.writeActive) {
    if (!s.writeSending) {
      PutWord(output, 1, s.transferCount);
      UnmapUserRegion(&s.writeView);
      s.writeActive = 0;
    } else {
      output[1] = 1;
    }
  }
  if (s.readActive) {
    if (!s.readPending) {
      PutWord(output, 1, s.transferCount);
      UnmapUserRegion(&s.readView);
      s.readActive = 0;
    } else {
      output[0] = 1;
    }
  }
  if (!s.readActive && !s.writeActive) {
    s.transferBuffer = nullptr;
    s.transferOwner = 0;
  }
  return 0;
}

// Function 26: ends a running transfer at once; output w0 1.
ULONG SerialAbort(VYRA_BOARD *board, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  SerialGate gate(board);
  VYRA_SERIAL_STATE &s = board->serial;
  if (s.writeActive && s.writeSending) {
    Out(board, kIntEnable, static_cast<UCHAR>(In(board, kIntEnable) & ~kTransmitterEmpty));
    SynchronizeWithInterrupt(board, StopWriteSending, nullptr);
    UnmapUserRegion(&s.writeView);
    s.writeActive = 0;
  }
  if (s.readActive && s.readPending) {
    SynchronizeWithInterrupt(board, StopReadPending, nullptr);
    UnmapUserRegion(&s.readView);
    s.readActive = 0;
  }
  if (!s.readActive && !s.writeActive) {
    s.transferBuffer = nullptr;
    s.transferOwner = 0;
  }
  return Result(output, 1);
}

// Function 27: empties the receive ring; output w0 1. A ring that had
// overflowed gets its receive sources back, so the characters waiting in
// the UART come in.
ULONG SerialFlush(VYRA_BOARD *board, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  SerialGate gate(board);
  const UCHAR saved = In(board, kIntEnable);
  Out(board, kIntEnable, 0);
  bool overflowed = false;
  SynchronizeWithInterrupt(board, EmptyRing, &overflowed);
  Out(board, kIntEnable, overflowed ? saved | kReceiveSources : saved);
  return Result(output, 1);
}

ULONG SerialInterrupt(VYRA_BOARD *board) {
  VYRA_SERIAL_STATE &s = board->serial;
  const UCHAR id = In(board, kIntId);
  if (id & uart::kNothingPending) return 0;
  switch (id & uart::kSourceMask) {
    case uart::kSourceTransmitter:
      while ((In(board, kLineStatus) & kHoldingEmpty) && s.writeSending) {
        Out(board, kData, s.transferBuffer[s.transferCount++]);
        if (s.transferCount >= s.transferLength) s.writeSending = 0;
      }
      if (!s.writeSending) Out(board, kIntEnable, static_cast<UCHAR>(In(board, kIntEnable) & ~kTransmitterEmpty));
      return 1;
    case uart::kSourceReceived:
      while (In(board, kLineStatus) & kDataReady) {
        if (s.readPending) {
          s.transferBuffer[s.transferCount++] = In(board, kData);
          if (Terminated(s) || s.transferCount >= s.transferLength) {
            s.readPending = 0;
            return 1;
          }
          continue;
        }
        // A full ring takes nothing more: storing would wrap it to empty.
        if (RingFull(s)) {
          Overflow(board);
          return 1;
        }
        s.rxRing[s.rxWrite] = In(board, kData);
        s.rxWrite = Advance(s.rxWrite);
        if (RingFull(s)) {
          Overflow(board);
          return 1;
        }
      }
      return 1;
    case uart::kSourceLine:
      In(board, kLineStatus);
      return 1;
    case uart::kSourceModem:
      In(board, kModemStatus);
      return 1;
    case uart::kSourceTimeout:  // a character time-out
      In(board, kData);
      return 1;
    default:
      CloseFromInterrupt(board);
      return 0;
  }
}
