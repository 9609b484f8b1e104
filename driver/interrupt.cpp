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

// --- family B ---

constexpr ULONG kFifoCountB = 0x640;
constexpr ULONG kFifoDataB = 0x680;

void WriteStatusLineB(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

constexpr ULONG kChainEndB = 0x00020000;   // status bit 17: channel 1 ended or held
constexpr ULONG kChannel3Stop = 0x00200000;  // status bit 21: channel 3 stopped
constexpr ULONG kStoppedBit = 0x02000000;    // channel status bit 25
constexpr ULONG kPollsB = 100000;

PULONG History(VYRA_BOARD *board) { return reinterpret_cast<PULONG>(board->acqWork4000); }

// The secondary sources: the serial port, and the memory controller whose
// status read acknowledges it. A source that was served counts as handled,
// so that the board's line is never left up unclaimed.
ULONG FamilyBSecondary(VYRA_BOARD *board) {
  const UCHAR sources = RegRead8(board->blocks[BLOCK_ACQUISITION], kSecondary);
  ULONG handled = 0;
  if (sources & 0x04) {
    SerialInterrupt(board);
    handled = 1;
  }
  if (sources & 0x02) {
    RegRead32(board->blocks[BLOCK_MEMORY_CONTROLLER], 0x14);
    handled = 1;
  }
  return handled;
}

// The entry of the caller's list mapped for the interrupt routine; null
// when there is none or the index lies beyond the mapping.
VYRA_BUFFER_ENTRY *TransferEntry(VYRA_BOARD *board, ULONG index) {
  if (!board->transferList.systemAddress || index >= board->transferEntries) return nullptr;
  return reinterpret_cast<VYRA_BUFFER_ENTRY *>(board->transferList.systemAddress + sizeof(VYRA_BUFFER_LIST_HEADER) +
                                               index * sizeof(VYRA_BUFFER_ENTRY));
}

void AbortChannel1B(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, 0x500, 0x08);
  ULONG n = 0;
  while (n < kPollsB && !(RegRead32(zaro, 0x53C) & kStoppedBit)) ++n;
  if (n == kPollsB) board->pollBounds += 1;
  RegWrite32(zaro, 0x500, 0x10);
}

// Channel 1 skips what the camera did not fill of the frame it is on: it
// waits until its line reaches the lines the frame had, then goes on at the
// buffer's end block, and the memory read moves to the next frame.
void RestartShortFrame(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  const LONG count = static_cast<LONG>(board->bufferCount);
  if (count <= 0) return;
  ULONG polls = 0;
  for (;;) {
    LONG cur = static_cast<LONG>(RegRead32(zaro, 0x518) >> 20);
    LONG e = static_cast<LONG>(static_cast<ULONG>(board->transferCount) % static_cast<ULONG>(count));
    if (cur - e > count / 2) e += count;
    else if (e - cur > count / 2) cur += count;
    if (e < cur) return;
    const ULONG buffer = static_cast<ULONG>(cur % count);
    const VYRA_BUFFER_ENTRY *entry = TransferEntry(board, board->chainBuffers[buffer].entry);
    ULONG limit = entry ? entry->actualLines + 1 : board->linesPerFrame;
    if (limit > board->linesPerFrame) limit = board->linesPerFrame;
    bool again = false;
    for (;; ++polls) {
      if (polls >= kPollsB) {
        board->pollBounds += 1;
        break;
      }
      const ULONG tag = RegRead32(zaro, 0x518);
      if (static_cast<LONG>(tag >> 20) != cur % count) {
        again = true;
        break;
      }
      if ((tag & 0xFFFFF) >= limit) break;
      if (!(RegRead8(logic, 0x0C) & 0x80)) return;
    }
    if (again && polls < kPollsB) continue;
    AbortChannel1B(board);
    if (RegRead32(zaro, 0x518) >> 20 == buffer) {
      RegWrite32(zaro, 0x520, board->chainBuffers[buffer].endBlockPhys);
      ULONG next = board->memoryBank << 24;
      if (board->frameBytes) {
        const ULONGLONG written = static_cast<ULONGLONG>(RegRead32(mc, 0x10)) * 8;
        next |= static_cast<ULONG>(((written / board->frameBytes + 1) * board->frameBytes) / 8);
      }
      RegWrite32(mc, 0x64, next);
      board->restartCount += 1;
    }
    RegWrite32(zaro, 0x500, 1);
    return;
  }
}

// The frames channel 1 completed: one 0xFF per buffer end in the frame
// FIFO; any other byte starts an 8-byte record of a frame the camera ended
// early (its tag and the lines it lacked).
ULONG DrainFrameFifo(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  ULONG frames = 0;
  bool restart = false;
  ULONG n = RegRead32(zaro, kFifoCountB) & 0xFF;
  while (n > 0) {
    if (RegRead32(zaro, 0x63C) & 0x0C00) {
      for (ULONG i = 0; i < n; ++i) {
        const UCHAR b = RegRead8(zaro, kFifoDataB);
        DbgPrint("FIFO: index = %d, byte = 0x%x\n", static_cast<int>(i), static_cast<unsigned>(b));
      }
      board->chainEnded = 1;
      AbortAcquisition(board);
      return 1;
    }
    const UCHAR b0 = RegRead8(zaro, kFifoDataB);
    n -= 1;
    if (b0 == 0xFF) {
      board->lastFrame += 1;
      frames += 1;
      board->frameLatch = 1;
      continue;
    }
    for (ULONG tries = 0; n < 7 && tries < 256; ++tries) n = RegRead32(zaro, kFifoCountB) & 0xFF;
    if (n < 7) {
      for (ULONG i = 0; i < n; ++i) RegRead8(zaro, kFifoDataB);
      board->historyCount += 1;
      return frames;
    }
    const UCHAR b1 = RegRead8(zaro, kFifoDataB), b2 = RegRead8(zaro, kFifoDataB), b3 = RegRead8(zaro, kFifoDataB);
    const ULONG w = RegRead32(zaro, kFifoDataB);
    n -= 7;
    if (board->transferList.systemAddress && board->bufferCount) {
      const ULONG tag = static_cast<ULONG>(b0) << 24 | static_cast<ULONG>(b1) << 16 | static_cast<ULONG>(b2) << 8 | b3;
      board->transferCount += 1;
      const ULONG buffer = static_cast<ULONG>(board->transferCount) % board->bufferCount;
      ULONG lines = tag == 1 || tag == 2 ? board->linesPerFrame - 4 : board->linesPerFrame - w - 4;
      if (lines > board->linesPerFrame) {
        DbgPrint("max height = %d, actual height = %d, currentbuffer = %d\n", static_cast<int>(board->linesPerFrame),
                 static_cast<int>(lines), static_cast<int>(buffer));
        DbgPrint(" HWsave = 0x%x, SWsave = 0x%x\n", static_cast<unsigned>(w), static_cast<unsigned>(tag));
        DbgPrint(" ZARO = 0x%x\n", static_cast<unsigned>(RegRead32(zaro, 0x14)));
        DbgPrint(" Chan 2 CHSR = 0x%x\n", static_cast<unsigned>(RegRead32(zaro, 0x63C)));
        lines = board->linesPerFrame;
      }
      if (VYRA_BUFFER_ENTRY *e = TransferEntry(board, board->chainBuffers[buffer].entry)) e->actualLines = lines;
      if (board->tagged) restart = true;
    }
  }
  if (restart) RestartShortFrame(board);
  return frames;
}

void EndFamilyB(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  WriteStatusLineB(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte));
  WriteStatusLineB(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte ^ 1));
  if (board->startCounter8.held) ArmCounter(board, board->startCounter8.counter);
  board->acqRunning = 0;
  board->acqDone = 1;
  board->chainEnded = 0;
  RegWrite32(zaro, kZaroIntControl, 0x110000);
  RegWrite32(zaro, 0x500, 0x18);
  RegWrite32(zaro, 0x700, 0x18);
  board->intEnableShadow = 0;
  RegWrite8(logic, kSources, 0);
  RegWrite8(logic, 0x04, 0x80);
}

void FamilyBEndOfFrame(VYRA_BOARD *board, UCHAR c) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  if (c & 0x02) board->frameLatch = 1;
  ULONG k;
  if (!board->memoryMode) {
    k = DrainFrameFifo(board);
  } else {
    k = RegRead32(zaro, 0x718);
    board->lastFrame += static_cast<LONG>(k);
  }
  if (!board->memoryMode && board->ringSlots && board->ringSize && !board->chainEnded && !board->copyRingOff &&
      (k || board->dmaPaused)) {
    const ULONG size = board->ringSize;
    ULONG head = (board->ringTail + k) % size;
    if (head == board->ringTail) head = head == 0 ? size - 1 : head - 1;
    if (board->ringSlots[head]) *board->ringSlots[head] = 0;
    if (board->ringSlots[board->ringTail]) *board->ringSlots[board->ringTail] = 0xFFFFFFFFu;
    if (RegRead32(zaro, 0x73C) & kStoppedBit) {
      RegWrite32(zaro, 0x720, RegRead32(zaro, 0x724));
      RegWrite32(zaro, 0x700, 1);
      board->dmaPaused = 0;
      RegWrite32(zaro, kZaroIntControl, 0x200000);
    }
    board->ringTail = head;
  }
  if (board->chainEnded) EndFamilyB(board);
  else if (c & 0x02) board->bufferLatch = 1;
}

ULONG FamilyBFrame(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  const UCHAR c = RegRead8(logic, 0x0C);
  if (c & 0x01) board->statusLatch = 1;
  if (c & 0x02) RegWrite8(logic, 0x04, 0);
  FamilyBEndOfFrame(board, c);
  return 1;
}

// Every source that was served adds to the answer (none takes it back), and
// the sources of register 0x08 that carry no work (bits 2 and 3) are masked
// when they come, so that the level-triggered line drops.
ULONG FamilyBInterrupt(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  const ULONG s = RegRead32(zaro, kZaroIntStatus);
  if (!(s & 0x80000000u)) return 0;
  ULONG handled = 0;
  bool channel3Done = false;
  if (!board->memoryMode) {
    if (s & kChainEndB) {
      RegWrite32(zaro, kZaroIntControl, 0x10000);
      if (!board->holdFlag) board->chainEnded = 1;
      if (static_cast<ULONG>(board->lastFrame + 1) == board->bufferCount && board->endKind == 2 && !board->acqDone)
        FamilyBFrame(board);
      if (board->triggeredStart && (board->triggerMode == 1 || board->triggerMode == 2)) FamilyBFrame(board);
      handled = 1;
    }
  } else if ((s & kChannel3Stop) && board->endKind != 1) {
    RegWrite32(zaro, kZaroIntControl, 0x100000);
    board->chainEnded = 1;
    board->acqRunning = 0;
    board->acqDone = 1;
    board->statusLatch = 1;
    board->frameLatch = 1;
    handled = 1;
    channel3Done = true;
  } else if (s & kChainEndB) {
    RegWrite32(zaro, kZaroIntControl, 0x10000);
    board->chainEnded = 1;
    handled = 1;
  }
  if (!channel3Done && (s & kChannel3Stop)) {
    RegWrite32(zaro, kZaroIntControl, 0x100000);
    if (!board->copyRingOff && (RegRead32(zaro, 0x73C) & kStoppedBit) && !board->dmaPaused && !board->acqDone) {
      History(board)[board->historyCount % kVyraHistory] = RegRead32(zaro, 0x718);
      board->historyCount += 1;
      board->dmaPaused = 1;
    }
    handled = 1;
  }
  const UCHAR sources = RegRead8(logic, kSources);
  if (sources & 0x01) handled |= FamilyBFrame(board);
  if (sources & 0x02) handled |= FamilyBSecondary(board);
  if (sources & 0x0C) {
    board->intEnableShadow = static_cast<UCHAR>(board->intEnableShadow & ~(sources & 0x0C));
    RegWrite8(logic, kSources, board->intEnableShadow);
    handled = 1;
  }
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
