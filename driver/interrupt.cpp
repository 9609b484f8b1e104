// The interrupt entry of every board.
#include "pcivyra.h"

namespace {

// ZARO registers.
constexpr ULONG kZaroLocalEnable = 0x08;  // bits 24 and 25: the acquisition logic's sources
constexpr ULONG kZaroIntControl = 0x10;   // bit 31: the board's interrupt
constexpr ULONG kZaroLocalInputs = 0x0C;  // bits 24 and 25: the acquisition logic's sources asserted
constexpr ULONG kZaroIntStatus = 0x14;    // bit 31: an interrupt of this board is pending

// Acquisition registers.
constexpr ULONG kSources = 0x08;    // enables, reads back the pending enabled sources
constexpr ULONG kSecondary = 0x10;  // the secondary sources

// The secondary sources: the serial port, and the memory controller whose
// status read acknowledges it.
ULONG FamilyBSecondary(VYRA_BOARD *board) {
  const UCHAR sources = RegRead8(board->blocks[BLOCK_ACQUISITION], kSecondary);
  ULONG result = 0;
  if (sources & 0x04) result = SerialInterrupt(board);
  if (sources & 0x02) {
    RegRead32(board->blocks[BLOCK_MEMORY_CONTROLLER], 0x14);
    result = 0;
  }
  return result;
}

// The sources the driver enables on family B are the secondary group of
// register 0x08 (bit 1); the frame sources of the acquisition (status
// bits 17 and 21, register bit 0) are enabled and served by the
// acquisition paths. Bits 2 and 3 carry no work.
ULONG FamilyBInterrupt(VYRA_BOARD *board) {
  if (!(RegRead32(board->blocks[BLOCK_ZARO], kZaroIntStatus) & 0x80000000u)) return 0;
  ULONG handled = 0;
  const UCHAR sources = RegRead8(board->blocks[BLOCK_ACQUISITION], kSources);
  if (sources & 0x02) handled = FamilyBSecondary(board);
  if (sources & 0x04) handled = 0;
  if (sources & 0x08) handled = 0;
  return handled;
}

// --- family A ---

constexpr ULONG kPolls = 100000;
constexpr ULONG kChannel1Command = 0x500;
constexpr ULONG kChannel1Link = 0x520;
constexpr ULONG kChannel1Status = 0x53C;
constexpr ULONG kFifoCount = 0x640;
constexpr ULONG kFifoData = 0x680;
constexpr ULONG kChainEnd = 0x00020000;  // status bit 17

bool Is2852(const VYRA_BOARD *board) { return board->modelCode == MODEL_2852; }

void PollUntilClear(VYRA_BOARD *board, PUCHAR block, ULONG offset, UCHAR mask) {
  for (ULONG n = 0; n < kPolls; ++n)
    if (!(RegRead8(block, offset) & mask)) return;
  board->pollBounds += 1;
}

// The frames completed since the last count: one byte in the frame FIFO
// per buffer mark the channel passed.
void CountFrames(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  const ULONG k = RegRead32(zaro, kFifoCount) & 0xFF;
  board->lastFrame += static_cast<LONG>(k);
  for (ULONG i = 0; i < k; ++i) RegRead8(zaro, kFifoData);
}

void WriteStatusLine(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

// The chain ended after a frame was counted: the acquisition is over.
void EndFamilyA(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  board->acqRunning = 0;
  board->acqDone = 1;
  if (!board->holdFlag) {
    if (Is2852(board)) {
      RegWrite8(logic, 0x08, 0);
      WriteStatusLine(board, board->statusInProgress,
                      static_cast<UCHAR>((board->statusInProgress.driveByte & 0xDF) | 0x80));
      WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte));
    } else {
      board->intControlShadow = 0;
      RegWrite8(logic, 0x0C, 0);
      WriteStatusLine(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte));
      WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte ^ 1));
    }
  }
  CountFrames(board);
}

void AbortChannel1(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, kChannel1Command, 0x08);
  ULONG n = 0;
  while (n < kPolls && !(RegRead32(zaro, kChannel1Status) & 0x02000000)) ++n;
  if (n == kPolls) board->pollBounds += 1;
  RegWrite32(zaro, kChannel1Command, 0x10);
}

// A frame end while DMA was paused: channel 1 starts again at the buffer
// after the last completed frame.
void RestartFamilyA(VYRA_BOARD *board, UCHAR status) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  // An empty chain never runs; the guard keeps a stale count from dividing
  // by zero all the same.
  const ULONG count = board->bufferCount ? board->bufferCount : 1;
  const ULONG n = static_cast<ULONG>(board->lastFrame + 1) % count;
  RegWrite8(logic, 0x00, board->controlByte);
  const UCHAR pauseBit = Is2852(board) ? 0x02 : 0x10;
  if (status & pauseBit) PollUntilClear(board, logic, 0x0C, pauseBit);
  if (Is2852(board)) {
    RegWrite8(logic, 0x08, 0x82);
  } else {
    board->intControlShadow |= 0x10;
    RegWrite8(logic, 0x0C, board->intControlShadow);
  }
  RegWrite32(zaro, kChannel1Link, board->acqWorkA[n]);
  RegWrite32(zaro, kChannel1Command, 1);
  RegWrite32(zaro, kZaroIntControl, 0x80020000);
  RegWrite8(logic, 0x04, Is2852(board) ? 0x14 : 0x04);
  board->dmaPaused = 0;
  reinterpret_cast<PULONG>(board->acqWork4000)[board->historyCount % kVyraHistory] =
      static_cast<ULONG>(board->lastFrame + 1);
  board->historyCount += 1;
}

// A normal frame end: the input steps on when asked, and the completed
// frames are counted.
void FrameEnd(VYRA_BOARD *board) {
  PUCHAR lut = board->blocks[BLOCK_LUT_PORT];
  const ULONG count = board->bufferCount ? board->bufferCount : 1;
  if (board->rotateChannels) {
    const UCHAR r0 = LutPortRead(lut, 0);
    const ULONG next = (static_cast<ULONG>(r0 >> 6) % 3) + 1;
    LutPortWrite(lut, 0, static_cast<UCHAR>(next << 6 | (r0 & 0x3F)));
  }
  if (board->channelsDiffer) {
    const UCHAR r0 = LutPortRead(lut, 0);
    const ULONG n = static_cast<ULONG>(board->lastFrame + 2) % count;
    LutPortWrite(lut, 0, static_cast<UCHAR>((board->acqWorkB[n] & 3) << 6 | (r0 & 0x3F)));
  }
  board->frameSeen |= 1;
  CountFrames(board);
  board->frameLatch = 1;
  board->statusLatch = 1;
  if (!board->acqDone) board->bufferLatch = 1;
}

ULONG FamilyAInterrupt(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  ULONG handled = 0;
  ULONG status = RegRead32(zaro, kZaroIntStatus);
  ULONG control = RegRead32(zaro, kZaroIntControl);
  if (status & control & 0x80000000u) {
    const ULONG sources = Is2852(board) ? 0x02000000u : 0x03000000u;
    if (RegRead32(zaro, kZaroLocalInputs) & sources) {
      UCHAR a = 0, s;
      bool pause, frame;
      if (Is2852(board)) {
        a = RegRead8(logic, 0x04);
        s = RegRead8(logic, 0x0C);
        pause = (RegRead8(logic, 0x08) & s & 0x02) != 0;
        frame = (a & 0x80) != 0;
      } else {
        s = RegRead8(logic, 0x0C);
        pause = (s & 0x10) != 0;
        frame = (s & 0x01) != 0;
      }
      if (pause) {
        handled = 1;
        if (!board->dmaPaused) {
          if (Is2852(board)) {
            RegWrite8(logic, 0x08, 0x80);
          } else {
            board->intControlShadow &= static_cast<UCHAR>(~0x10);
            RegWrite8(logic, 0x0C, board->intControlShadow);
          }
          RegWrite32(zaro, kZaroIntControl, 0x10000);
          AbortChannel1(board);
          board->dmaPaused = 1;
        }
      }
      if (frame) {
        handled = 1;
        if (board->dmaPaused) RestartFamilyA(board, s);
        else FrameEnd(board);
        if (Is2852(board)) PollUntilClear(board, logic, 0x04, 0x80);
      }
    }
    status = RegRead32(zaro, kZaroIntStatus);
    control = RegRead32(zaro, kZaroIntControl);
    if (status & control & kChainEnd) {
      RegWrite32(zaro, kZaroIntControl, 0x10000);
      handled = 1;
      if (!board->frameSeen) board->endSeen = 1;
      else if (!board->endSeen) EndFamilyA(board);
    }
  }
  if (board->endSeen && board->frameSeen && handled) {
    board->acqRunning = 0;
    board->acqDone = 1;
    if (!board->holdFlag && Is2852(board)) RegWrite8(logic, 0x08, 0);
    CountFrames(board);
  }
  return handled;
}

struct SyncCall {
  VYRA_BOARD *board;
  void (*routine)(VYRA_BOARD *, PVOID);
  PVOID context;
};

BOOLEAN RunSynchronized(PVOID context) {
  auto *call = static_cast<SyncCall *>(context);
  call->routine(call->board, call->context);
  return TRUE;
}

}  // namespace

BOOLEAN InterruptEntry(PKINTERRUPT interrupt, PVOID board) {
  if (VyraData.boardCount == 0) return FALSE;
  for (LONG i = 0; i < VyraData.boardCount && i < static_cast<LONG>(kVyraBoards); ++i)
    if (VyraData.interrupts[i] == interrupt && ServiceBoard(&VyraData.boards[i])) return TRUE;
  return FALSE;
}

ULONG ServiceBoard(VYRA_BOARD *board) {
  if (!board->initialized) return 0;
  return IsFamilyB(board->modelCode) ? FamilyBInterrupt(board) : FamilyAInterrupt(board);
}

void SynchronizeWithInterrupt(VYRA_BOARD *board, void (*routine)(VYRA_BOARD *, PVOID), PVOID context) {
  SyncCall call{board, routine, context};
  if (board->interruptObject) KeSynchronizeExecution(board->interruptObject, RunSynchronized, &call);
  else RunSynchronized(&call);
}

void EnableSecondaryInterrupt(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  board->intEnableShadow |= 0x02;
  RegWrite8(board->blocks[BLOCK_ACQUISITION], kSources, board->intEnableShadow);
  RegWrite32(zaro, kZaroLocalEnable, RegRead32(zaro, kZaroLocalEnable) | 0x03000000u);
  RegWrite32(zaro, kZaroIntControl, RegRead32(zaro, kZaroIntControl) | 0x80000000u);
}
