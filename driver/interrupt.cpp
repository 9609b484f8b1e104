// The interrupt entry of every board.
#include "pcivyra.h"

namespace {

// --- family B ---

void WriteStatusLineB(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  // An output that is inactive, has a block index out of range or names a block this board lacks
  // is skipped silently, so callers need no check of their own.
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

// Bound on the family's register polls, because they run inside the interrupt routine and must not
// hang it. A poll that reaches it counts in pollBounds and the work goes on.
constexpr ULONG kPollsB = 100000;

// acqWork4000 is used as an array of ULONGs. Callers index it by historyCount % kVyraHistory, so
// the oldest entries are overwritten. The family A restart writes the same array.
PULONG History(VYRA_BOARD *board) { return reinterpret_cast<PULONG>(board->acqWork4000); }

// The secondary sources: the serial port, and the memory controller whose
// status read acknowledges it. A source that was served counts as handled,
// so that the board's line is never left up unclaimed.
ULONG FamilyBSecondary(VYRA_BOARD *board) {
  const UCHAR sources = RegRead8(board->blocks[BLOCK_ACQUISITION], acq::kSecondary);
  ULONG handled = 0;
  if (sources & acq::kSecondarySerial) {
    SerialInterrupt(board);
    handled = 1;
  }
  if (sources & acq::kSecondaryMemory) {
    RegRead32(board->blocks[BLOCK_MEMORY_CONTROLLER], memctl::kStatus);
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

// Abort, wait for the stopped bit, then reset; the reset is written even when the wait runs out.
// The channel does not run again until the caller writes kStart.
void AbortChannel1B(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kAbort);
  ULONG n = 0;
  while (n < kPollsB && !(RegRead32(zaro, zaro::kChannel1Status) & zaro::kStopped)) ++n;
  if (n == kPollsB) board->pollBounds += 1;
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kReset);
}

// Channel 1 skips what the camera did not fill of the frame it is on: it
// waits until its line reaches the lines the frame had, then goes on at the
// buffer's end block, and the memory read moves to the next frame.
void RestartShortFrame(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  // Signed, because the distances between cur and e below can be negative.
  const LONG count = static_cast<LONG>(board->bufferCount);
  if (count <= 0) return;
  ULONG polls = 0;
  for (;;) {
    LONG cur = static_cast<LONG>(RegRead32(zaro, zaro::kChannel1Tag) >> zaro::kTagBufferShift);
    LONG e = static_cast<LONG>(static_cast<ULONG>(board->transferCount) % static_cast<ULONG>(count));
    // Both numbers wrap at count, so they are compared as if unrolled. With 8 buffers, cur 7 and e
    // 0 differ by 7, more than 4, so e becomes 8 and lies ahead of cur. With cur 0 and e 7, cur
    // becomes 8 and the channel counts as already past the short frame.
    if (cur - e > count / 2) e += count;
    else if (e - cur > count / 2) cur += count;
    // The channel has left the short frame's buffer by itself, so there is nothing to skip.
    if (e < cur) return;
    const ULONG buffer = static_cast<ULONG>(cur % count);
    const VYRA_BUFFER_ENTRY *entry = TransferEntry(board, board->chainBuffers[buffer].entry);
    // One line beyond those the frame had, but at most the full height. With linesPerFrame 480,
    // 200 actual lines give 201, and 480 give 481, which is cut to 480. Without an entry the full
    // height is the limit.
    ULONG limit = entry ? entry->actualLines + 1 : board->linesPerFrame;
    if (limit > board->linesPerFrame) limit = board->linesPerFrame;
    bool again = false;
    // polls is declared outside the outer loop and not reset, so one budget covers all the buffers
    // looked at in this call.
    for (;; ++polls) {
      if (polls >= kPollsB) {
        board->pollBounds += 1;
        break;
      }
      const ULONG tag = RegRead32(zaro, zaro::kChannel1Tag);
      // The channel moved to another buffer during the wait, so the limit no longer applies. The
      // outer loop works out the position again.
      if (static_cast<LONG>(tag >> zaro::kTagBufferShift) != cur % count) {
        again = true;
        break;
      }
      if ((tag & zaro::kTagLineMask) >= limit) break;
      // Once the acquisition has stopped there is no point in waiting for more lines. No abort has
      // been issued yet, so the channel is left as it was.
      if (!(RegRead8(logic, acq::kStatus) & acq::kAcquiring)) return;
    }
    if (again && polls < kPollsB) continue;
    AbortChannel1B(board);
    // The tag is read again because the channel may have moved on between the last poll and the
    // abort. In that case the link and the read address stay untouched, and the channel is only
    // started again.
    if (RegRead32(zaro, zaro::kChannel1Tag) >> zaro::kTagBufferShift == buffer) {
      RegWrite32(zaro, zaro::kChannel1Link, board->chainBuffers[buffer].endBlockPhys);
      ULONG next = board->memoryBank << memctl::kBankShift;
      if (board->frameBytes) {
        // The address registers count units of 8 bytes, and the product is 64 bits wide so that it
        // cannot overflow. The byte position is rounded to the start of the following frame: with
        // frameBytes 1000 and 2500 bytes written, 2500 / 1000 + 1 = 3, so 3000 bytes, or 375
        // units, go into the address below the bank bits.
        const ULONGLONG written = static_cast<ULONGLONG>(RegRead32(mc, memctl::kWriteAddress)) * 8;
        next |= static_cast<ULONG>(((written / board->frameBytes + 1) * board->frameBytes) / 8);
      }
      RegWrite32(mc, memctl::kReadAddress, next);
      board->restartCount += 1;
    }
    // Needed on both paths, since the abort left the channel reset.
    RegWrite32(zaro, zaro::kChannel1Command, zaro::kStart);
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
  ULONG n = RegRead32(zaro, zaro::kFifoCount) & 0xFF;
  while (n > 0) {
    // After an overflow the remaining bytes are only printed, not interpreted as marks or records.
    // chainEnded is set before the abort, and the function returns 1 whatever it had counted.
    if (RegRead32(zaro, zaro::kFifoStatus) & zaro::kFifoOverflow) {
      for (ULONG i = 0; i < n; ++i) {
        const UCHAR b = RegRead8(zaro, zaro::kFifoData);
        DbgPrint("FIFO: index = %d, byte = 0x%x\n", static_cast<int>(i), static_cast<unsigned>(b));
      }
      board->chainEnded = 1;
      AbortAcquisition(board);
      return 1;
    }
    const UCHAR b0 = RegRead8(zaro, zaro::kFifoData);
    n -= 1;
    if (b0 == 0xFF) {
      board->lastFrame += 1;
      frames += 1;
      board->frameLatch = 1;
      continue;
    }
    // The first byte of a record can be seen before the other seven have arrived, so the count is
    // read again, up to 256 times, rather than reading past what the FIFO holds.
    for (ULONG tries = 0; n < 7 && tries < 256; ++tries) n = RegRead32(zaro, zaro::kFifoCount) & 0xFF;
    if (n < 7) {
      for (ULONG i = 0; i < n; ++i) RegRead8(zaro, zaro::kFifoData);
      board->historyCount += 1;
      return frames;
    }
    // Separate declarators are evaluated in order, so b1, b2 and b3 are taken in FIFO order.
    // Within a single expression the order of the reads would not be fixed.
    const UCHAR b1 = RegRead8(zaro, zaro::kFifoData), b2 = RegRead8(zaro, zaro::kFifoData),
                b3 = RegRead8(zaro, zaro::kFifoData);
    const ULONG w = RegRead32(zaro, zaro::kFifoData);
    n -= 7;
    if (board->transferList.systemAddress && board->bufferCount) {
      // The first byte is the most significant: 00 00 00 02 gives tag 2. A first byte of 0xFF
      // cannot occur here, since it was taken as a frame mark above.
      const ULONG tag = static_cast<ULONG>(b0) << 24 | static_cast<ULONG>(b1) << 16 | static_cast<ULONG>(b2) << 8 | b3;
      board->transferCount += 1;
      const ULONG buffer = static_cast<ULONG>(board->transferCount) % board->bufferCount;
      // For tags 1 and 2 the word w is not subtracted. Otherwise, 480 lines per frame with w 100
      // give 376.
      ULONG lines = tag == 1 || tag == 2 ? board->linesPerFrame - 4 : board->linesPerFrame - w - 4;
      // The subtraction is unsigned, so a w that is too large wraps: 480 - 478 - 4 becomes a huge
      // number. The full height is stored instead.
      if (lines > board->linesPerFrame) {
        DbgPrint("max height = %d, actual height = %d, currentbuffer = %d\n", static_cast<int>(board->linesPerFrame),
                 static_cast<int>(lines), static_cast<int>(buffer));
        DbgPrint(" HWsave = 0x%x, SWsave = 0x%x\n", static_cast<unsigned>(w), static_cast<unsigned>(tag));
        DbgPrint(" ZARO = 0x%x\n", static_cast<unsigned>(RegRead32(zaro, zaro::kIntStatus)));
        DbgPrint(" Chan 2 CHSR = 0x%x\n", static_cast<unsigned>(RegRead32(zaro, zaro::kFifoStatus)));
        lines = board->linesPerFrame;
      }
      if (VYRA_BUFFER_ENTRY *e = TransferEntry(board, board->chainBuffers[buffer].entry)) e->actualLines = lines;
      // Only noted here. The restart runs once after the FIFO is drained, when transferCount
      // stands at the last record, however many records came.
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
  // The exclusive or flips bit 0 of the drive byte: 0x41 is written as 0x40.
  WriteStatusLineB(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte ^ 1));
  if (board->startCounter8.held) ArmCounter(board, board->startCounter8.counter);
  board->acqRunning = 0;
  board->acqDone = 1;
  // The end has now been served; left set, the flag would make the next frame interrupt run this
  // routine again.
  board->chainEnded = 0;
  RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel3 | zaro::kIntAckChannel1);
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kStopCommands);
  RegWrite32(zaro, zaro::kChannel3Command, zaro::kStopCommands);
  // Cleared together with the register. Otherwise the next write of the shadow would switch the
  // old sources on again.
  board->intEnableShadow = 0;
  RegWrite8(logic, acq::kSources, 0);
  RegWrite8(logic, acq::kCommand, acq::kResetLogic);
}

// Counts the completed frames, moves the copy ring on by that number, then either ends the
// acquisition or latches the buffer. The count comes from the frame FIFO, or in memory mode from
// channel 3's counter. c is the status byte FamilyBFrame read.
void FamilyBEndOfFrame(VYRA_BOARD *board, UCHAR c) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  if (c & acq::kFrameEnd) board->frameLatch = 1;
  ULONG k;
  if (!board->memoryMode) {
    k = DrainFrameFifo(board);
  } else {
    k = RegRead32(zaro, zaro::kChannel3Count);
    board->lastFrame += static_cast<LONG>(k);
  }
  if (!board->memoryMode && board->ringSlots && board->ringSize && !board->chainEnded && !board->copyRingOff &&
      (k || board->dmaPaused)) {
    const ULONG size = board->ringSize;
    ULONG head = (board->ringTail + k) % size;
    // When k is 0 or a multiple of size, head would land on the tail, so it steps back one slot.
    // With size 4 and tail 1, k 2 gives 3, while k 0 or 4 gives 1 and then 0; with tail 0 it
    // becomes 3.
    if (head == board->ringTail) head = head == 0 ? size - 1 : head - 1;
    // ringTail names the slot that last received the 0. The new slot gets its 0 before the old one
    // is overwritten, so the ring has a zero slot throughout the move.
    if (board->ringSlots[head]) *board->ringSlots[head] = 0;
    if (board->ringSlots[board->ringTail]) *board->ringSlots[board->ringTail] = 0xFFFFFFFFu;
    // Checked after the slots have changed, so a stopped channel 3 resumes from its current
    // position with the new marks in place. This is also where the pause recorded by
    // FamilyBInterrupt ends.
    if (RegRead32(zaro, zaro::kChannel3Status) & zaro::kStopped) {
      RegWrite32(zaro, zaro::kChannel3Link, RegRead32(zaro, zaro::kChannel3Current));
      RegWrite32(zaro, zaro::kChannel3Command, zaro::kStart);
      board->dmaPaused = 0;
      RegWrite32(zaro, zaro::kIntControl, zaro::kChannel3Source);
    }
    board->ringTail = head;
  }
  // Tested after the count, so the frames that came with the end of the chain are already in
  // lastFrame.
  if (board->chainEnded) EndFamilyB(board);
  else if (c & acq::kFrameEnd) board->bufferLatch = 1;
}

ULONG FamilyBFrame(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  // Read once and handed on, so this function and FamilyBEndOfFrame act on the same snapshot.
  const UCHAR c = RegRead8(logic, acq::kStatus);
  if (c & acq::kFrameStatus) board->statusLatch = 1;
  if (c & acq::kFrameEnd) RegWrite8(logic, acq::kCommand, 0);
  FamilyBEndOfFrame(board, c);
  return 1;
}

// Every source that was served adds to the answer (none takes it back), and
// the sources of register 0x08 that carry no work (bits 2 and 3) are masked
// when they come, so that the level-triggered line drops.
ULONG FamilyBInterrupt(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  const ULONG s = RegRead32(zaro, zaro::kIntStatus);
  // This board raised nothing. Returning 0 lets InterruptEntry go on to the other boards.
  if (!(s & zaro::kIntMaster)) return 0;
  ULONG handled = 0;
  bool channel3Done = false;
  if (!board->memoryMode) {
    if (s & zaro::kChainEndSource) {
      RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel1);
      // With holdFlag set the chain end is acknowledged but does not end the acquisition.
      if (!board->holdFlag) board->chainEnded = 1;
      // The last buffer of the chain is complete, for example lastFrame 3 with 4 buffers, so the
      // frame work is done now without waiting for the frame source.
      if (static_cast<ULONG>(board->lastFrame + 1) == board->bufferCount && board->endKind == 2 && !board->acqDone)
        FamilyBFrame(board);
      if (board->triggeredStart && (board->triggerMode == 1 || board->triggerMode == 2)) FamilyBFrame(board);
      handled = 1;
    }
  } else if ((s & zaro::kChannel3Source) && board->endKind != 1) {
    // The end of channel 3 finishes a memory-mode acquisition, so the done flags and latches are
    // set here. chainEnded stays set, so if the frame source is up below, FamilyBFrame also runs
    // EndFamilyB.
    RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel3);
    board->chainEnded = 1;
    board->acqRunning = 0;
    board->acqDone = 1;
    board->statusLatch = 1;
    board->frameLatch = 1;
    handled = 1;
    channel3Done = true;
  } else if (s & zaro::kChainEndSource) {
    RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel1);
    board->chainEnded = 1;
    handled = 1;
  }
  // s is a snapshot that still shows a source after its acknowledgement. Without channel3Done the
  // memory-mode end would be served a second time here.
  if (!channel3Done && (s & zaro::kChannel3Source)) {
    RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel3);
    // Channel 3 stopped while copying was still wanted. Its count goes into the history and
    // dmaPaused is set, which makes FamilyBEndOfFrame restart it even when no new frame was
    // counted.
    if (!board->copyRingOff && (RegRead32(zaro, zaro::kChannel3Status) & zaro::kStopped) && !board->dmaPaused &&
        !board->acqDone) {
      History(board)[board->historyCount % kVyraHistory] = RegRead32(zaro, zaro::kChannel3Count);
      board->historyCount += 1;
      board->dmaPaused = 1;
    }
    handled = 1;
  }
  const UCHAR sources = RegRead8(logic, acq::kSources);
  if (sources & acq::kSourceFrame) handled |= FamilyBFrame(board);
  if (sources & acq::kSourceSecondary) handled |= FamilyBSecondary(board);
  if (sources & acq::kSourcesWithoutWork) {
    // Only the sources that came are dropped. With the shadow at 0x0F and bit 2 up, 0x0B is
    // written and bit 3 stays enabled. The shadow is needed because reading this register gives
    // the pending sources.
    board->intEnableShadow = static_cast<UCHAR>(board->intEnableShadow & ~(sources & acq::kSourcesWithoutWork));
    RegWrite8(logic, acq::kSources, board->intEnableShadow);
    handled = 1;
  }
  return handled;
}

// --- family A ---

constexpr ULONG kPolls = 100000;

bool Is2852(const VYRA_BOARD *board) { return board->modelCode == MODEL_2852; }

// Returns as soon as the masked bits are clear. On running out it only counts the event in
// pollBounds, so the caller goes on without knowing.
void PollUntilClear(VYRA_BOARD *board, PUCHAR block, ULONG offset, UCHAR mask) {
  for (ULONG n = 0; n < kPolls; ++n)
    if (!(RegRead8(block, offset) & mask)) return;
  board->pollBounds += 1;
}

// The frames completed since the last count: one byte in the frame FIFO
// per buffer mark the channel passed.
void CountFrames(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  const ULONG k = RegRead32(zaro, zaro::kFifoCount) & 0xFF;
  board->lastFrame += static_cast<LONG>(k);
  // Exactly k bytes are taken, so a mark that arrives after the count was read stays in the FIFO
  // for the next call and no frame is lost or counted twice.
  for (ULONG i = 0; i < k; ++i) RegRead8(zaro, zaro::kFifoData);
}

void WriteStatusLine(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

// The chain ended after a frame was counted: the acquisition is over.
void EndFamilyA(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  board->acqRunning = 0;
  board->acqDone = 1;
  // With holdFlag set the flags above still change, but the enables and the status outputs stay as
  // they are.
  if (!board->holdFlag) {
    if (Is2852(board)) {
      RegWrite8(logic, acq::m2852::kEnables, 0);
      // Bit 5 is cleared and bit 7 set: a drive byte of 0x25 goes out as 0x85.
      WriteStatusLine(board, board->statusInProgress,
                      static_cast<UCHAR>((board->statusInProgress.driveByte & 0xDF) | 0x80));
      WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte));
    } else {
      board->intControlShadow = 0;
      RegWrite8(logic, acq::kStatus, 0);
      WriteStatusLine(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte));
      WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte ^ 1));
    }
  }
  // Picks up the marks that reached the FIFO since the last count, so lastFrame is complete when
  // the acquisition ends.
  CountFrames(board);
}

// Leaves channel 1 reset even if the stopped bit never came. RestartFamilyA has to load the link
// and start it again.
void AbortChannel1(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kAbort);
  ULONG n = 0;
  while (n < kPolls && !(RegRead32(zaro, zaro::kChannel1Status) & zaro::kStopped)) ++n;
  if (n == kPolls) board->pollBounds += 1;
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kReset);
}

// A frame end while DMA was paused: channel 1 starts again at the buffer
// after the last completed frame.
void RestartFamilyA(VYRA_BOARD *board, UCHAR status) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  // An empty chain never runs; the guard keeps a stale count from dividing
  // by zero all the same.
  const ULONG count = board->bufferCount ? board->bufferCount : 1;
  // With 4 buffers and lastFrame 5, the restart is at buffer 6 % 4 = 2.
  const ULONG n = static_cast<ULONG>(board->lastFrame + 1) % count;
  RegWrite8(logic, acq::kControl, board->controlByte);
  const UCHAR pauseBit = Is2852(board) ? acq::m2852::kPauseStatus : acq::kPauseStatus;
  // The pause condition has to fall before its source is enabled again below; otherwise the old
  // condition would interrupt at once.
  if (status & pauseBit) PollUntilClear(board, logic, acq::kStatus, pauseBit);
  if (Is2852(board)) {
    RegWrite8(logic, acq::m2852::kEnables, acq::m2852::kFrameEnable | acq::m2852::kPauseEnable);
  } else {
    // Takes back the masking that FamilyAInterrupt did when the pause came.
    board->intControlShadow |= acq::kPauseStatus;
    RegWrite8(logic, acq::kStatus, board->intControlShadow);
  }
  RegWrite32(zaro, zaro::kChannel1Link, board->acqWorkA[n]);
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kStart);
  RegWrite32(zaro, zaro::kIntControl, zaro::kIntMaster | zaro::kChainEndSource);
  RegWrite8(logic, acq::kCommand, Is2852(board) ? acq::kArm | acq::kStart : acq::kStart);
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
  using lutport::kBankShift, lutport::kBelowBank, lutport::kInputSelect;
  if (board->rotateChannels) {
    const UCHAR r0 = LutPortRead(lut, kInputSelect);
    // Steps through 1, 2, 3 and back to 1: a bank of 3 gives 3 % 3 + 1 = 1, and 0 gives 1. The
    // bits below the bank are kept.
    const ULONG next = (static_cast<ULONG>(r0 >> kBankShift) % 3) + 1;
    LutPortWrite(lut, kInputSelect, static_cast<UCHAR>(next << kBankShift | (r0 & kBelowBank)));
  }
  if (board->channelsDiffer) {
    const UCHAR r0 = LutPortRead(lut, kInputSelect);
    // The frame that just ended is not in lastFrame yet, because CountFrames runs further down. It
    // is lastFrame + 1 and the one to prepare is lastFrame + 2: with lastFrame 3 and 8 buffers,
    // entry 5. Moving the count above this line would shift the selection by one.
    const ULONG n = static_cast<ULONG>(board->lastFrame + 2) % count;
    LutPortWrite(lut, kInputSelect, static_cast<UCHAR>((board->acqWorkB[n] & 3) << kBankShift | (r0 & kBelowBank)));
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
  ULONG status = RegRead32(zaro, zaro::kIntStatus);
  ULONG control = RegRead32(zaro, zaro::kIntControl);
  // The master bit must be set in both registers, so a board that is pending but not enabled is
  // not served.
  if (status & control & zaro::kIntMaster) {
    const ULONG sources = Is2852(board) ? zaro::kAcquisitionInput : zaro::kLocalInputMask;
    if (RegRead32(zaro, zaro::kLocalInputs) & sources) {
      UCHAR a = 0, s;
      bool pause, frame;
      if (Is2852(board)) {
        a = RegRead8(logic, acq::m2852::kFrameStatus);
        s = RegRead8(logic, acq::m2852::kStatus);
        pause = (RegRead8(logic, acq::m2852::kEnables) & s & acq::m2852::kPauseStatus) != 0;
        frame = (a & acq::m2852::kFrameLatched) != 0;
      } else {
        s = RegRead8(logic, acq::kStatus);
        pause = (s & acq::kPauseStatus) != 0;
        frame = (s & acq::kFrameStatus) != 0;
      }
      // Handled before the frame end: when both come in one interrupt, dmaPaused is already set
      // and the frame goes to RestartFamilyA instead of FrameEnd.
      if (pause) {
        handled = 1;
        // A pause that is still showing is claimed again, but the channel is not aborted twice.
        if (!board->dmaPaused) {
          if (Is2852(board)) {
            RegWrite8(logic, acq::m2852::kEnables, acq::m2852::kFrameEnable);
          } else {
            board->intControlShadow &= static_cast<UCHAR>(~acq::kPauseStatus);
            RegWrite8(logic, acq::kStatus, board->intControlShadow);
          }
          RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel1);
          AbortChannel1(board);
          board->dmaPaused = 1;
        }
      }
      if (frame) {
        handled = 1;
        if (board->dmaPaused) RestartFamilyA(board, s);
        else FrameEnd(board);
        // Waits for the latch to drop, so that the same frame end is not served again after the
        // return.
        if (Is2852(board)) PollUntilClear(board, logic, acq::m2852::kFrameStatus, acq::m2852::kFrameLatched);
      }
    }
    // Read again because the work above takes time and changes the channel, so the first values
    // may be out of date.
    status = RegRead32(zaro, zaro::kIntStatus);
    control = RegRead32(zaro, zaro::kIntControl);
    if (status & control & zaro::kChainEndSource) {
      RegWrite32(zaro, zaro::kIntControl, zaro::kIntAckChannel1);
      handled = 1;
      // The chain end and the first frame can come in either order. An end that comes first is
      // only remembered, and the block after the master test finishes the acquisition once a frame
      // has been seen; otherwise EndFamilyA does it now.
      if (!board->frameSeen) board->endSeen = 1;
      else if (!board->endSeen) EndFamilyA(board);
    }
  }
  if (board->endSeen && board->frameSeen && handled) {
    board->acqRunning = 0;
    board->acqDone = 1;
    if (!board->holdFlag && Is2852(board)) RegWrite8(logic, acq::m2852::kEnables, 0);
    CountFrames(board);
  }
  return handled;
}

// Carries the three values through the single context pointer of KeSynchronizeExecution. It can
// live on the caller's stack, because that call returns only after the routine has run.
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

// Offers the interrupt to each board connected through this interrupt object until one claims it.
// FALSE tells the system that none did, so other drivers on a shared line get their turn.
BOOLEAN InterruptEntry(PKINTERRUPT interrupt, PVOID board) {
  if (VyraData.boardCount == 0) return FALSE;
  for (LONG i = 0; i < VyraData.boardCount && i < static_cast<LONG>(kVyraBoards); ++i)
    if (VyraData.interrupts[i] == interrupt && ServiceBoard(&VyraData.boards[i])) return TRUE;
  return FALSE;
}

// A board that is not initialised answers 0 before any of its register blocks is touched.
ULONG ServiceBoard(VYRA_BOARD *board) {
  if (!board->initialized) return 0;
  return IsFamilyB(board->modelCode) ? FamilyBInterrupt(board) : FamilyAInterrupt(board);
}

// The routine runs at the interrupt's level with its spin lock held, so it excludes InterruptEntry
// and must not wait or touch pageable memory. Without an interrupt object it runs directly, at the
// caller's level.
void SynchronizeWithInterrupt(VYRA_BOARD *board, void (*routine)(VYRA_BOARD *, PVOID), PVOID context) {
  SyncCall call{board, routine, context};
  if (board->interruptObject) KeSynchronizeExecution(board->interruptObject, RunSynchronized, &call);
  else RunSynchronized(&call);
}

// Enables from the source outwards: the acquisition logic, then the local inputs, then the master
// bit. The shadow keeps the sources already enabled, and FamilyBInterrupt and EndFamilyB change
// the same shadow.
void EnableSecondaryInterrupt(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  board->intEnableShadow |= acq::kSourceSecondary;
  RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kSources, board->intEnableShadow);
  RegWrite32(zaro, zaro::kLocalEnable, RegRead32(zaro, zaro::kLocalEnable) | zaro::kLocalInputMask);
  RegWrite32(zaro, zaro::kIntControl, RegRead32(zaro, zaro::kIntControl) | zaro::kIntMaster);
}
