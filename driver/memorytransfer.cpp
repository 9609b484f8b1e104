// On-board memory transfers of the 2872 and 2874 (functions 28 and 29): a
// whole frame, or a rectangle of one, from the memory behind the memory
// controller into the caller's memory. DMA channel 1 is set up as a FIFO
// reader of the memory controller and the driver pops 32-bit words from its
// FIFO by programmed I/O, while channel 3 (the copy chain) is paused and
// resumed afterwards where it stood.
//
// Everything the request names is checked before the board is touched: the
// frame must lie in the measured memory, the rectangle in the frame, and
// the whole destination must be writable by the caller. The words popped
// are gathered in a driver buffer and copied to the caller a piece at a
// time, so a destination is never written past the bytes asked for.
#include "pcivyra.h"

namespace {

using zaro::kAbort, zaro::kBetween, zaro::kChannel1Command, zaro::kChannel1Count, zaro::kChannel1Mode,
    zaro::kChannel1Setup0C, zaro::kChannel1Setup14, zaro::kChannel3Command, zaro::kChannel3Current, zaro::kChannel3Link,
    zaro::kChannel3Status, zaro::kIdle, zaro::kLocalBusSetup, zaro::kPause, zaro::kReaderData, zaro::kReaderWaiting,
    zaro::kReset, zaro::kResume, zaro::kStart;
using memctl::kLatch, memctl::kReadAddress, memctl::kTapStart, memctl::kWriteAddress;

constexpr ULONG kPausePolls = 10000;
constexpr ULONG kPolls = 100000;
// Empty looks at the FIFO before a transfer is given up.
constexpr ULONG kIdlePolls = 1000;
// Memory words the read address can name (the bank lies above).
constexpr ULONGLONG kAddressWords = ULONGLONG{memctl::kWordMask} + 1;
// Bytes gathered before they are copied to the caller.
constexpr ULONG kStagingBytes = 4096;

struct TransferRecord {
  ULONG board;
  ULONG destination;
  ULONG rowPixels;  // function 29: destination row length
  ULONG bytesPerPixel;
  ULONG firstRow;
  ULONG firstColumn;
  ULONG width;
  ULONG rows;
  ULONG frame;
};
static_assert(sizeof(TransferRecord) == 36, "the transfer record is 36 bytes");

void PutResult(UCHAR *output, ULONG value) { RtlCopyMemory(output, &value, 4); }

bool CallerCanWrite(ULONG address, ULONGLONG length) {
  if (length == 0) return true;
  if (address == 0 || length > 0x100000000ull - address) return false;
  try {
    ProbeForWrite(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), static_cast<SIZE_T>(length), 1);
  } catch (const SehException &) {
    return false;
  }
  return true;
}

// The first byte of frame `frame` in the memory, as the copy chain stores it
// (frame starts are counted in whole memory words).
ULONGLONG FrameStart(const VYRA_BOARD *board, ULONG frame) {
  return ((static_cast<ULONGLONG>(frame) * board->frameBytes) >> 3) << 3;
}

// 0 when frame `frame` of the current layout lies in the measured memory,
// else the refusal (no layout yet: no frame is there; no memory measured:
// the board has none fitted).
ULONG CheckFrame(const VYRA_BOARD *board, ULONG frame) {
  if (board->frameBytes == 0 || board->lineBytesB == 0 || board->linesPerFrame == 0) return kVyraOutOfRange;
  if (board->memorySize == 0) return kVyraBadModel;
  const ULONGLONG start = FrameStart(board, frame);
  const ULONGLONG end = start + board->frameBytes;
  if (end > board->memorySize || ((end - 1) >> 3) >= kAddressWords) return kVyraOutOfRange;
  return 0;
}

// A host-mode acquisition follows its chain on channel 1, which a transfer
// would take over.
bool ChannelInUse(const VYRA_BOARD *board) { return board->acqRunning && !board->memoryMode; }

void Settle(VYRA_BOARD *board) {
  if (!SettlesAlone(board) && !board->lockCheck) WaitMs(100);
}

void WriteTapStarts(VYRA_BOARD *board, const ULONG *starts) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  for (ULONG k = 0; k < 4; ++k) RegWrite32(mc, memctl::TapStart(k), starts[k]);
  RegWrite32(mc, kLatch, 1);
  Settle(board);
  RegWrite32(mc, kLatch, 0);
}

bool PollFor(VYRA_BOARD *board, PUCHAR block, ULONG offset, ULONG bit, ULONG polls) {
  for (ULONG n = 0; n < polls; ++n)
    if (RegRead32(block, offset) & bit) return true;
  board->pollBounds += 1;
  return false;
}

// What the opening changes and the closing puts back.
struct Saved {
  ULONG channel3Position;
  ULONG mode, setup50C, setup514;
};

void Opening(VYRA_BOARD *board, Saved *saved) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, kChannel3Command, kPause);
  PollFor(board, zaro, kChannel3Status, kIdle, kPausePolls);
  saved->channel3Position = RegRead32(zaro, kChannel3Current);
  RegRead32(zaro, kChannel3Link);
  saved->mode = RegRead32(zaro, kChannel1Mode);
  saved->setup50C = RegRead32(zaro, kChannel1Setup0C);
  saved->setup514 = RegRead32(zaro, kChannel1Setup14);

  // The write address goes out of the way of the frames read.
  static const ULONG kParked[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (board->endKind != 1) {
    WriteTapStarts(board, kParked);
  } else if (board->bufferCount == 1) {
    PollFor(board, zaro, kChannel3Status, kBetween, kPolls);
    WriteTapStarts(board, kParked);
  }

  RegWrite32(zaro, kChannel1Mode, zaro::kFifoReader | 0x4058);
  RegWrite32(zaro, kChannel1Setup0C, 0x00E24700);
  RegWrite32(zaro, kLocalBusSetup, 0x80);
  RegWrite32(zaro, kChannel1Setup14, 0x00E44340);
}

// Channel 1 is left set up as it was found, so that an acquisition
// configured before the transfer still starts as configured.
void Closing(VYRA_BOARD *board, const Saved &saved) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  if (board->endKind == 1 && board->bufferCount == 1) WriteTapStarts(board, board->tapStart);
  RegWrite32(zaro, kChannel1Mode, saved.mode);
  RegWrite32(zaro, kChannel1Setup0C, saved.setup50C);
  RegWrite32(zaro, kChannel1Setup14, saved.setup514);
  RegWrite32(zaro, kChannel3Link, saved.channel3Position);
  RegWrite32(zaro, kChannel3Command, kResume);
}

// The transfer is given up: what the hardware reached is read for the
// record, and a channel still running is stopped.
void Abandon(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  RegRead32(mc, kTapStart);
  RegRead32(mc, kWriteAddress);
  RegRead32(zaro, kChannel1Count);
  if (RegRead32(zaro, kChannel1Command) & kStart) {
    RegWrite32(zaro, kChannel1Command, kAbort);
    RegWrite32(zaro, kChannel1Command, 0x80000000u);
  }
}

// The bytes popped, gathered and copied to the caller's memory from
// `address` on.
class CallerSink {
 public:
  CallerSink(UCHAR *staging, ULONG address) : staging_(staging), address_(address) {}
  void Put(const UCHAR *bytes, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
      staging_[filled_++] = bytes[i];
      if (filled_ == kStagingBytes) Flush();
    }
  }
  // False once a copy failed (the caller's memory went meanwhile).
  bool Flush() {
    if (filled_ && ok_) ok_ = CopyToCaller(address_, staging_, filled_);
    address_ += filled_;
    filled_ = 0;
    return ok_;
  }
  bool Ok() const { return ok_; }

 private:
  UCHAR *staging_;
  ULONG address_;
  ULONG filled_ = 0;
  bool ok_ = true;
};

// Pops the channel's stream: the first `skip` bytes are dropped, the next
// `length` go to the sink. False when the FIFO stayed empty for 1000 looks
// in a row (the transfer is abandoned) or the caller's memory failed.
bool Pop(VYRA_BOARD *board, ULONG skip, ULONG length, CallerSink *sink) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  const ULONGLONG total = static_cast<ULONGLONG>(skip) + length;
  ULONGLONG got = 0;
  ULONG idle = kIdlePolls;
  while (got < total) {
    const ULONG waiting = RegRead32(zaro, kReaderWaiting) & 0xFF;
    if (waiting == 0) {
      if (--idle == 0) {
        Abandon(board);
        return false;
      }
      continue;
    }
    idle = kIdlePolls;
    for (ULONG w = 0; w < (waiting + 3) / 4 && got < total; ++w) {
      const ULONG word = RegRead32(zaro, kReaderData);
      UCHAR bytes[4];
      RtlCopyMemory(bytes, &word, 4);
      for (ULONG i = 0; i < 4 && got < total; ++i, ++got)
        if (got >= skip) sink->Put(&bytes[i], 1);
    }
    if (!sink->Ok()) {
      Abandon(board);
      return false;
    }
  }
  return sink->Flush();
}

UCHAR *NewStaging() {
  return static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, kStagingBytes, VYRA_POOL_TAG));
}

}  // namespace

ULONG ReadFrameFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  TransferRecord r;
  RtlCopyMemory(&r, input, sizeof r);
  ChainGate gate(board);
  ULONG refusal = CheckFrame(board, r.frame);
  if (refusal == 0 && ChannelInUse(board)) refusal = static_cast<ULONG>(kVyraChannelInUse);
  if (refusal == 0 && !CallerCanWrite(r.destination, board->frameBytes)) refusal = kVyraBadRecord;
  UCHAR *staging = refusal == 0 ? NewStaging() : nullptr;
  if (refusal == 0 && !staging) refusal = static_cast<ULONG>(kVyraNoResources);
  if (refusal != 0) {
    PutResult(output, refusal);
    return 0;
  }

  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  Saved saved;
  Opening(board, &saved);
  const ULONGLONG start = FrameStart(board, r.frame);
  RegWrite32(board->blocks[BLOCK_MEMORY_CONTROLLER], kReadAddress,
             board->memoryBank << memctl::kBankShift | static_cast<ULONG>(start >> 3));
  RegWrite32(zaro, kChannel1Count, board->frameBytes);
  RegWrite32(zaro, kChannel1Command, kStart);
  CallerSink sink(staging, r.destination);
  Pop(board, 0, board->frameBytes, &sink);
  Closing(board, saved);
  ExFreePoolWithTag(staging, VYRA_POOL_TAG);
  PutResult(output, sink.Ok() ? 0 : kVyraBadRecord);
  return 0;
}

ULONG ReadRectangleFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  TransferRecord r;
  RtlCopyMemory(&r, input, sizeof r);
  ChainGate gate(board);
  const ULONG b = r.bytesPerPixel;
  const ULONGLONG rowBytes = static_cast<ULONGLONG>(r.width) * b;
  const ULONGLONG stride = static_cast<ULONGLONG>(r.rowPixels) * b;
  ULONG refusal = CheckFrame(board, r.frame);
  if (refusal == 0) {
    if (b != 1 && b != 2 && b != 4) refusal = kVyraOutOfRange;
    else if (static_cast<ULONGLONG>(r.firstColumn) * b + rowBytes > board->lineBytesB) refusal = kVyraOutOfRange;
    else if (static_cast<ULONGLONG>(r.firstRow) + r.rows > board->linesPerFrame) refusal = kVyraOutOfRange;
    else if (r.rowPixels < r.width) refusal = kVyraOutOfRange;
    else if (r.rows && (static_cast<ULONGLONG>(r.firstRow) + r.rows - 1) * board->lineBytesB +
                               static_cast<ULONGLONG>(r.firstColumn) * b + rowBytes >
                           board->frameBytes)
      refusal = kVyraOutOfRange;
  }
  if (refusal == 0 && (r.width == 0 || r.rows == 0)) {
    PutResult(output, 0);  // nothing to read
    return 0;
  }
  if (refusal == 0 && ChannelInUse(board)) refusal = static_cast<ULONG>(kVyraChannelInUse);
  if (refusal == 0 && !CallerCanWrite(r.destination, (r.rows - 1) * stride + rowBytes)) refusal = kVyraBadRecord;
  UCHAR *staging = refusal == 0 ? NewStaging() : nullptr;
  if (refusal == 0 && !staging) refusal = static_cast<ULONG>(kVyraNoResources);
  if (refusal != 0) {
    PutResult(output, refusal);
    return 0;
  }

  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  Saved saved;
  Opening(board, &saved);
  const ULONGLONG frameStart = FrameStart(board, r.frame);
  bool copied = true;
  for (ULONG row = 0; row < r.rows; ++row) {
    // A rectangle need not start on a memory word: the channel reads from
    // the word that holds its first byte and the bytes before it are
    // dropped.
    const ULONGLONG first = frameStart + static_cast<ULONGLONG>(r.firstRow + row) * board->lineBytesB +
                            static_cast<ULONGLONG>(r.firstColumn) * b;
    const ULONG lead = static_cast<ULONG>(first & 7);
    RegWrite32(zaro, kChannel1Command, kReset);
    RegWrite32(mc, kReadAddress, board->memoryBank << memctl::kBankShift | static_cast<ULONG>(first >> 3));
    RegWrite32(zaro, kChannel1Count, lead + static_cast<ULONG>(rowBytes));
    RegWrite32(zaro, kChannel1Command, kStart);
    CallerSink sink(staging, r.destination + static_cast<ULONG>(row * stride));
    const bool whole = Pop(board, lead, static_cast<ULONG>(rowBytes), &sink);
    copied = sink.Ok();
    if (!whole) break;
  }
  Closing(board, saved);
  ExFreePoolWithTag(staging, VYRA_POOL_TAG);
  PutResult(output, copied ? 0 : kVyraBadRecord);
  return 0;
}
