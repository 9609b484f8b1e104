// The family A DMA descriptor chain that function 7 builds over the
// caller's buffer list.
//
// The chain is written into non-cached memory of the driver's own, one run
// of pages per buffer, never into memory the process could rewrite while the
// board follows it. A buffer's run holds the data descriptors of its lines
// (one per piece of a line within one page of the buffer), a buffer mark
// (pushes the buffer number into the frame FIFO, which the interrupt routine
// counts), usually an end block (the register list that sets up the next
// buffer), then three zero words that stop the channel unless the end
// block's link is pointed on to the next buffer or back to the first.
//
// Building runs twice: once at passive level without writing, over the
// buffers' virtual page geometry, to size the block (a line never has more
// pieces than that geometry gives), then under the global spin lock over
// the buffer slots' page lists, writing, with every position checked against
// the block's size.
#include "chaincursor.h"
#include "pcivyra.h"

namespace {

using namespace chainbuild;

constexpr ULONG kDescriptor = kUntaggedBytes;  // family A chains are never tagged
constexpr ULONG kHoldValue = 0xFFFFFFFFu;
// The most driver memory one chain may take (64 MB): a list that would need
// more is refused rather than built.
constexpr ULONG kVyraChainPagesMax = 16384;

// Starts a buffer's run on a page of its own.
void FreshPage(ChainCursor &c) {
  if (c.offset != 0 || c.used > c.page) {
    c.page += 1;
    c.offset = 0;
  }
}

// The descriptors of one image line: its bytes from buffer offset
// (yOffset + row) * rowBytes + xOffset, one descriptor per piece within a
// page of the buffer.
void EmitLine(ChainCursor &c, const BufferPages &b, ULONG row, ULONG xOffset, ULONG yOffset, ULONG lineBytes,
              ULONG rowBytes) {
  const ULONGLONG at = (static_cast<ULONGLONG>(yOffset) + row) * rowBytes + xOffset;
  EmitLinePieces(c, b, at, lineBytes, kDescriptor, kDescriptor, nullptr);
}

// A register-list descriptor and its list, followed by room for a data
// descriptor.
Placed EmitRegisterBlock(ChainCursor &c, const ULONG *list, ULONG words) {
  return chainbuild::EmitRegisterBlock(c, list, words, kDescriptor);
}

// The buffer mark: the buffer number into the frame FIFO of channel 2.
void EmitBufferMark(ChainCursor &c, ULONG number) {
  const ULONG list[3] = {ZaroByte(zaro::kFifoData), Replicated(number), kListMark};
  EmitRegisterBlock(c, list, 3);
}

bool IsStop(ULONG command) { return command == kListStop; }
bool IsLoop(ULONG command) { return command == kListLoop; }

// What the builder reads of one set-up.
struct ChainInput {
  const VYRA_FAMILY_A_SETUP *request;
  const VYRA_BUFFER_LIST_HEADER *header;
  VYRA_BUFFER_ENTRY *entries;  // the kernel's copy; filled-in words go here
  ULONG cameraMode;
  ULONG fieldGateStart;
  ULONG fieldGateStop;
};

// The end block of buffer `number` (entry i): the register list that names
// the buffer, sets the next buffer's skip count and trigger lines and
// restarts (or arms) the acquisition. Returns the descriptor's place.
Placed EmitBufferEnd(ChainCursor &c, const VYRA_BOARD *board, const ChainInput &in, ULONG i, ULONG number) {
  const VYRA_FAMILY_A_SETUP &r = *in.request;
  const VYRA_BUFFER_ENTRY &e = in.entries[i];
  const VYRA_BUFFER_ENTRY &next = in.entries[NextEntry(in.entries, in.header->entryCount, i)];
  const VYRA_BUFFER_ENTRY &first = in.entries[0];
  const ULONG mode = r.chainMode & 0xFF;
  const bool is2852 = board->modelCode == MODEL_2852;
  ULONG nextFlags = next.endFlags;
  if ((IsLoop(e.command) && mode == 1) || (IsStop(e.command) && mode == 2)) nextFlags = 0;
  bool firstGroup = e.endFlags != 0;
  bool secondGroup = nextFlags != 0;
  if (is2852) {
    firstGroup = firstGroup && (mode == 1 || mode == 2);
    secondGroup = (mode == 1 && secondGroup) || (mode == 2 && (secondGroup || IsLoop(e.command)));
  }

  ULONG list[2 * 24 + 1];
  ULONG n = 0;
  auto pair = [&](ULONG command, ULONG byte) {
    list[n++] = command;
    list[n++] = Replicated(byte);
  };
  pair(AcqByte(acq::familya::kBufferNumber), number);
  if (is2852) {
    const ULONG skip = next.skipCount && board->revision == 1 ? next.skipCount + 1 : next.skipCount;
    pair(AcqByte(acq::m2852::kSkip), skip);
    pair(AcqByte(acq::m2852::kLineControl), 0);
  } else {
    pair(AcqByte(acq::kSkip), next.skipCount);
    pair(AcqByte(acq::kLineOffset), 0);
  }
  if (firstGroup) {
    if (is2852) {
      ULONG bits = 0;
      for (ULONG j = 0; j < 8; ++j)
        if (r.chainMode >> (31 - j) & 1) bits |= 1u << j;
      pair(AcqByte(acq::m2852::kOutputStrobe), bits);
    } else {
      if (first.groupAEnable) pair(AcqByte(acq::kTriggerLatches), first.regC8Value);
      if (first.groupBEnable) pair(AcqByte(acq::kOrvoLineLatches), first.regD8Value);
    }
  }
  if (secondGroup) {
    if (is2852) {
      for (ULONG j = 0; j < 8; ++j)
        if (r.chainMode >> (31 - j) & 1) pair(AcqByte(acq::m2852::StatusOutput(j)), r.endTriggerBytes[j]);
    } else {
      for (ULONG k = 0; k < 4; ++k) {
        if (first.groupAEnable && first.groupAUse[k]) pair(AcqByte(acq::ExternalDrive(k)), first.groupAValue[k]);
        if (first.groupBEnable && first.groupBUse[k]) pair(AcqByte(acq::OrvoLineDrive(k)), first.groupBValue[k]);
      }
    }
  }
  // The next buffer waits for its trigger, or the acquisition goes on.
  pair(AcqByte(acq::kCommand), secondGroup ? acq::kArm : acq::kArm | acq::kStart);
  list[n++] = kListMark;
  return EmitRegisterBlock(c, list, n);
}

// Scale shifts: 1, 2, 3 for factors 2, 4, 8, else 0.
ULONG ScaleShift(ULONG factor) { return factor == 2 ? 1 : factor == 4 ? 2 : factor == 8 ? 3 : 0; }

struct LinePlan {
  ULONG lineBytes;
  ULONG rowBytes;
  ULONG count;    // lines of the buffer
  ULONG shift;    // progressive rows are line >> shift
  bool interleaved;
};

LinePlan PlanLines(const ChainInput &in) {
  const VYRA_FAMILY_A_SETUP &r = *in.request;
  const ULONG s = ScaleShift(r.hScale);
  LinePlan p{};
  p.lineBytes = (r.lineBytes >> s) & 0xFFFC;
  p.rowBytes = (r.rowBytes >> s) & 0xFFFC;
  const ULONG halved = in.cameraMode ? r.lines / 2 : r.lines;
  if (in.cameraMode) p.shift = r.vScale == 4 ? 1 : r.vScale == 8 ? 2 : 0;
  else p.shift = ScaleShift(r.vScale);
  const bool decimated = r.vScale == 2 || p.shift != 0;
  p.count = decimated ? halved : r.lines;
  p.interleaved = in.cameraMode != 0 && !decimated;
  return p;
}

// The lines of one buffer, in the order they leave the board.
void EmitLines(ChainCursor &c, const VYRA_BOARD *board, const ChainInput &in, const LinePlan &p,
               const BufferPages &b) {
  const VYRA_FAMILY_A_SETUP &r = *in.request;
  const ULONG n = p.count;
  if (!p.interleaved) {
    for (ULONG k = 0; k < n && !c.overflow; ++k) {
      const ULONG line = r.bottomUp ? n - 1 - k : k;
      EmitLine(c, b, line >> p.shift, r.xOffset, r.yOffset, p.lineBytes, p.rowBytes);
    }
    return;
  }
  // Two fields of n/2 lines, one on each row parity.
  bool evenFirst;
  if (board->modelCode == MODEL_2852) evenFirst = (in.fieldGateStart < in.fieldGateStop) != (r.fieldOrder == 0);
  else evenFirst = r.fieldOrder == 1;
  const ULONG half = n / 2;
  for (ULONG field = 0; field < 2; ++field) {
    const bool even = field == 0 ? evenFirst : !evenFirst;
    for (ULONG k = 0; k < half && !c.overflow; ++k) {
      ULONG row;
      if (!r.bottomUp) row = (even ? 0 : 1) + 2 * k;
      else {
        const LONG startRow = static_cast<LONG>(n) - (even ? 1 : 2);
        const LONG at = startRow - 2 * static_cast<LONG>(k);
        if (at < 0) break;
        row = static_cast<ULONG>(at);
      }
      EmitLine(c, b, row, r.xOffset, r.yOffset, p.lineBytes, p.rowBytes);
    }
  }
}

// The slot of the caller's buffer: its address and the list's tag, locked
// by the calling process.
LONG FindSlot(ULONG address, ULONG tag, ULONG owner) {
  const VYRA_BUFFER_TABLES &t = VyraData.tables;
  for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
    const VYRA_BUFFER_SLOT &s = t.slots[i];
    if (s.userAddress == address && s.tag == tag && s.locked && s.owner == owner) return static_cast<LONG>(i);
  }
  return -1;
}

// One walk of the list, measuring (c.base null) or writing. Fills the
// output words and, when writing, the board's record of the chain.
LONG WalkList(ChainCursor &c, VYRA_BOARD *board, const ChainInput &in, UCHAR *output) {
  const VYRA_FAMILY_A_SETUP &r = *in.request;
  const ULONG count = in.header->entryCount;
  const bool writing = Writing(c);
  const LinePlan plan = PlanLines(in);
  const ULONG mode = r.chainMode & 0xFF;
  ULONG total = 0, buffers = 0, endKind = 0;
  bool firstSeen = false;
  PULONG pendingLink = nullptr;  // the link word of a next entry's end block, waiting for the next buffer
  ULONG previousChannel = 0;
  c.page = 0;
  c.offset = 0;
  c.used = 0;
  c.overflow = false;
  if (writing) board->channelsDiffer = 0;
  for (ULONG i = 0; i < count; ++i) {
    VYRA_BUFFER_ENTRY &e = in.entries[i];
    // A pass entry has no buffer of its own to fill: it adds nothing to
    // the chain (nor does an entry with a command the board does not know).
    if (e.command != kListNext && e.command != kListLoop && e.command != kListStop) continue;
    BufferPages pages;
    LONG slot = -1;
    if (c.overflow) return kVyraNoResources;
    if (writing) {
      slot = FindSlot(e.bufferAddress, in.header->tag, board->chainOwner);
      if (slot < 0) return kVyraNoResources;
      pages = PagesOfSlot(VyraData.tables.slots[slot]);
    } else {
      pages = PagesOfGeometry(e.bufferAddress);
    }
    const ULONG number = buffers;
    FreshPage(c);
    Touch(c, c.page);
    const ULONG start = PhysicalAt(c, c.page, c.offset);
    total += e.skipCount;
    const ULONG channel = e.videoInput == 0xFFFFFFFFu ? r.channel : e.videoInput;
    if (writing) {
      e.chainStartPhys = start;
      board->acqWorkA[number] = start;
      board->acqWorkB[number] = channel;
      if (board->modelCode == MODEL_2852 && number > 0 && channel != previousChannel) board->channelsDiffer = 1;
      VYRA_CHAIN_BUFFER &cb = board->chainBuffers[number];
      cb = VYRA_CHAIN_BUFFER{static_cast<ULONG>(slot), i, start, 0, nullptr};
      if (pendingLink) *pendingLink = start;
    }
    previousChannel = channel;
    pendingLink = nullptr;

    EmitLines(c, board, in, plan, pages);
    EmitBufferMark(c, number);
    PULONG linkWord = nullptr;
    const bool markOnly = IsStop(e.command) && (mode == 0 || mode == 1);
    if (!markOnly) {
      const Placed end = EmitBufferEnd(c, board, in, i, number);
      Touch(c, end.page);
      if (writing && !c.overflow) {
        PULONG descriptor = WordAt(c, end.page, end.offset);
        linkWord = descriptor + 2;
        e.endBlockPhys = PhysicalAt(c, end.page, end.offset);
        e.holdWordAddress = 0;  // the hold word stays the driver's: see the board record
        e.holdWordValue = kHoldValue;
        board->chainBuffers[number].endBlockPhys = e.endBlockPhys;
        board->chainBuffers[number].holdWord = descriptor;
      }
    }
    if (!firstSeen) {
      firstSeen = true;
      RtlCopyMemory(output + 4 * kOutFirstSkip, &e.skipCount, 4);
    }
    total += 1;
    buffers += 1;
    // The end of the chain: three zero words where the last block links.
    const ULONG zeros[3] = {0, 0, 0};
    if (writing) e.afterEndPhys = PhysicalAt(c, c.page, c.offset);
    PutWords(c, c.page, c.offset, zeros, 3);
    if (c.overflow) return kVyraNoResources;
    if (IsStop(e.command)) {
      endKind = 2;
      break;
    }
    if (IsLoop(e.command)) {
      if (linkWord) *linkWord = board->acqWorkA[0];
      endKind = 1;
      break;
    }
    pendingLink = linkWord;
  }
  if (buffers == 0) return kVyraNoResources;
  RtlCopyMemory(output + 4 * kOutEndKind, &endKind, 4);
  RtlCopyMemory(output + 4 * kOutFrames, &total, 4);
  RtlCopyMemory(output + 4 * kOutBuffers, &buffers, 4);
  if (writing) {
    board->bufferCount = buffers;
    board->endKind = endKind;
  }
  return 0;
}

}  // namespace

ULONG NextEntry(const VYRA_BUFFER_ENTRY *entries, ULONG count, ULONG i) {
  for (ULONG step = 1; step < count; ++step) {
    const ULONG j = (i + step) % count;
    if (entries[j].available != 4) return j;
  }
  return i;
}

ULONG PreviousEntry(const VYRA_BUFFER_ENTRY *entries, ULONG count, ULONG i) {
  for (ULONG step = 1; step < count; ++step) {
    const ULONG j = (i + count - step) % count;
    if (entries[j].available != 0 && entries[j].command != kListPass) return j;
  }
  return i;
}

ULONG MeasureFamilyAChain(VYRA_BOARD *board, const VYRA_FAMILY_A_SETUP &request, const VYRA_BUFFER_LIST_HEADER &header,
                          VYRA_BUFFER_ENTRY *entries, ULONG cameraMode, ULONG fieldGateStart, ULONG fieldGateStop) {
  UCHAR scratch[32] = {};
  ChainCursor c{};
  c.pages = kVyraChainPagesMax;
  const ChainInput in{&request, &header, entries, cameraMode, fieldGateStart, fieldGateStop};
  if (WalkList(c, board, in, scratch) != 0) return 0;
  return c.used;
}

LONG BuildFamilyAChain(VYRA_BOARD *board, const VYRA_FAMILY_A_SETUP &request, const VYRA_BUFFER_LIST_HEADER &header,
                       VYRA_BUFFER_ENTRY *entries, ULONG cameraMode, ULONG fieldGateStart, ULONG fieldGateStop,
                       UCHAR *output) {
  for (ULONG i = 0; i < kVyraHistory; ++i) reinterpret_cast<PULONG>(board->acqWork4000)[i] = 0xFFFFFFFFu;
  board->bufferCount = 0;
  board->channelsDiffer = 0;
  ChainCursor c{};
  c.base = static_cast<PUCHAR>(board->chainBlock.address);
  c.physical = board->chainPages;
  c.pages = board->chainBlock.length / kPage;
  const ChainInput in{&request, &header, entries, cameraMode, fieldGateStart, fieldGateStop};
  return WalkList(c, board, in, output);
}
