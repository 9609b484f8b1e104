// The two chains of a family B acquisition (function 12): channel 1's chain
// over the caller's buffers, with tagged descriptors when the acquisition
// asks for them, and channel 3's copy chain, one copy block per buffer and
// pass, whose first words are the hold words of the copy ring.
//
// As for family A, both chains are written into non-cached memory of the
// driver's own, never into memory the process could rewrite while the board
// follows it. Each builder walks twice: once without writing to size its
// block, once writing, every position checked against the block's size,
// every table index against the table's length.
#include "chaincursor.h"
#include "pcivyra.h"

namespace {

using namespace chainbuild;

// The most driver memory one chain may take (64 MB).
constexpr ULONG kChainPagesMax = 16384;
constexpr ULONG kUntagged = kUntaggedBytes;
constexpr ULONG kTaggedSize = zaro::kTaggedDescriptorBytes;
// The most slots a copy ring may have.
constexpr ULONG kMostRingSlots = 4096;

// Words of a register list: 16 or 32 bits of a timing chip register, 32
// bits of a memory controller register, and a half repeated in both halves.
constexpr ULONG Orvo16(ULONG reg) { return zaro::ListCommand(zaro::kListOrvo16, boardmap::kOrvoBase + reg); }
constexpr ULONG Orvo32(ULONG reg) { return zaro::ListCommand(zaro::kListOrvo32, boardmap::kOrvoBase + reg); }
constexpr ULONG Memory32(ULONG reg) {
  return zaro::ListCommand(zaro::kListMemory32, boardmap::kMemoryControllerInLogic + reg);
}
constexpr ULONG Replicated16(ULONG half) { return (half & 0xFFFF) * 0x00010001u; }
// The command that puts a word into the frame FIFO, as a counter carries it
// out at its event.
constexpr ULONG kFifoWordCommand = zaro::ListCommand(zaro::kListFifoWord, zaro::kFifoData);

using namespace bconfig;

ULONG W(const VYRA_FAMILY_B_CONFIG &r, ULONG byteOffset) { return Word(r, byteOffset); }

using Cursor = ChainCursor;

// A descriptor of `size` bytes at the cursor, linked to the next position
// where one more fits.
Placed EmitDescriptor(Cursor &c, const ULONG *words, ULONG size) {
  const Placed at{c.page, c.offset};
  ULONG nextPage = c.page, nextOffset = c.offset;
  Advance(&nextPage, &nextOffset, size, kTaggedSize);
  ULONG d[4];
  RtlCopyMemory(d, words, size - 4);
  d[size / 4 - 1] = PhysicalAt(c, nextPage, nextOffset);
  PutWords(c, c.page, c.offset, d, size / 4);
  c.page = nextPage;
  c.offset = nextOffset;
  Touch(c, c.page);
  return at;
}

// A register-list descriptor with its list, followed by room for a tagged
// descriptor.
Placed EmitRegisterBlock(Cursor &c, const ULONG *list, ULONG words) {
  return chainbuild::EmitRegisterBlock(c, list, words, kTaggedSize);
}

// Three zero words end a chain; a descriptor position for them.
ULONG EmitChainEnd(Cursor &c) {
  const ULONG at = PhysicalAt(c, c.page, c.offset);
  const ULONG zeros[3] = {0, 0, 0};
  PutWords(c, c.page, c.offset, zeros, 3);
  return at;
}

PULONG LinkWordOf(const Cursor &c, Placed d) {
  PULONG w = WordAt(c, d.page, d.offset);
  return w ? w + 2 : nullptr;
}

// --- channel 1's chain ---

struct Geometry {
  ULONG lineBytes;
  ULONG rowBytes;
  ULONG xOffset;
  ULONG yOffset;
  ULONG rows;
  ULONG shift;
  bool interleaved;
  bool bottomUp;
  bool evenFirst;
  bool tagged;
};

ULONG HShift(ULONG scale) { return scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0; }

Geometry PlanGeometry(const VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &r) {
  Geometry g{};
  const ULONG bits = W(r, kBits);
  const ULONG b = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  const ULONG s = HShift(W(r, kHScale));
  g.lineBytes = W(r, kWidth) * b >> s;
  g.rowBytes = W(r, kRowLength) * b >> s;
  g.xOffset = W(r, kXOffset) * b;
  g.yOffset = W(r, kYOffset);
  const ULONG vScale = W(r, kVScale);
  ULONG v = 0, round = 0;
  bool progressive = W(r, kProgressive) != 0;
  if (vScale == 2 || vScale == 4 || vScale == 8) {
    v = HShift(vScale);
    round = (1u << v) - 1;
    progressive = true;
  }
  g.rows = (W(r, kLines) + round) >> v;
  if (W(r, kFieldMode) == 1) g.rows &= ~1u;
  g.interleaved = W(r, kFieldMode) == 1 && v == 0 && !progressive;
  g.bottomUp = W(r, kBottomUp) != 0;
  g.evenFirst = board->modelCode != MODEL_2861 || W(r, kFieldOrder) == 1;
  // Tags go with the transfer list the interrupt routine reads.
  g.tagged = W(r, kUseTransferList) != 0 && W(r, kTagged) != 0;
  return g;
}

// One image line, tagged when the chain is.
void EmitLine(Cursor &c, const BufferPages &b, const Geometry &g, ULONG row, ULONG tag) {
  const ULONGLONG at = (static_cast<ULONGLONG>(g.yOffset) + row) * g.rowBytes + g.xOffset;
  EmitLinePieces(c, b, at, g.lineBytes, g.tagged ? kTaggedSize : kUntagged, kTaggedSize, g.tagged ? &tag : nullptr);
}

void EmitLines(Cursor &c, const BufferPages &b, const Geometry &g, ULONG number) {
  const ULONG n = g.rows;
  const ULONG bufferTag = (number & zaro::kTagBufferMask) << zaro::kTagBufferShift;
  ULONG line = 1;
  if (!g.interleaved) {
    for (ULONG k = 0; k < n && !c.overflow; ++k, ++line)
      EmitLine(c, b, g, g.bottomUp ? n - 1 - k : k, bufferTag | (line & zaro::kTagLineMask));
    return;
  }
  const ULONG half = n / 2;
  for (ULONG field = 0; field < 2; ++field) {
    const bool even = field == 0 ? g.evenFirst : !g.evenFirst;
    for (ULONG k = 0; k < half && !c.overflow; ++k, ++line) {
      ULONG row;
      if (!g.bottomUp) {
        row = (even ? 0 : 1) + 2 * k;
      } else {
        const LONG at = static_cast<LONG>(n) - (even ? 1 : 2) - 2 * static_cast<LONG>(k);
        if (at < 0) break;
        row = static_cast<ULONG>(at);
      }
      EmitLine(c, b, g, row, bufferTag | (line & zaro::kTagLineMask));
    }
  }
}

// The buffer end: one frame (0xFF) into the frame FIFO, then the logic's
// software interrupt.
Placed EmitFamilyBEnd(Cursor &c) {
  const ULONG list[5] = {ZaroByte(zaro::kFifoData), Replicated(0xFF), AcqByte(acq::kCommand),
                         Replicated(acq::kSoftInterrupt), kListMark};
  return EmitRegisterBlock(c, list, 5);
}

LONG FindSlot(ULONG address, ULONG tag, ULONG owner) {
  const VYRA_BUFFER_TABLES &t = VyraData.tables;
  for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
    const VYRA_BUFFER_SLOT &s = t.slots[i];
    if (s.userAddress == address && s.tag == tag && s.locked && s.owner == owner) return static_cast<LONG>(i);
  }
  return -1;
}

bool IsBuffer(ULONG command) { return command == kListNext || command == kListLoop || command == kListStop; }

void PutOutput(UCHAR *output, ULONG word, ULONG value) { RtlCopyMemory(output + 4 * word, &value, 4); }

// One walk of the host chain, measuring (c.base null) or writing.
LONG WalkHostChain(Cursor &c, VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output) {
  const bool writing = Writing(c);
  const Geometry g = PlanGeometry(board, in.record);
  ULONG total = 0, buffers = 0;
  PULONG pendingLink = nullptr;
  c.page = c.offset = c.used = 0;
  c.overflow = false;
  PutOutput(output, 2, 0x99);
  PutOutput(output, 4, 1);
  PutOutput(output, 6, 1);
  for (ULONG i = 0; i < in.header.entryCount; ++i) {
    VYRA_BUFFER_ENTRY &e = in.entries[i];
    if (!IsBuffer(e.command)) continue;
    if (buffers >= VyraData.bufferSlotCount) return kVyraNoResources;
    BufferPages pages;
    LONG slot = -1;
    if (writing) {
      slot = FindSlot(e.bufferAddress, in.header.tag, board->chainOwner);
      if (slot < 0) return kVyraNoResources;
      pages = PagesOfSlot(VyraData.tables.slots[slot]);
    } else {
      if (FindSlot(e.bufferAddress, in.header.tag, CurrentProcessId()) < 0) return kVyraNoResources;
      pages = PagesOfGeometry(e.bufferAddress);
    }
    const ULONG number = buffers;
    if (c.offset != 0 || c.used > c.page) {
      c.page += 1;
      c.offset = 0;
    }
    Touch(c, c.page);
    const ULONG start = PhysicalAt(c, c.page, c.offset);
    PULONG firstWord = WordAt(c, c.page, c.offset);
    total += e.skipCount;
    if (writing) {
      e.chainStartPhys = start;
      board->acqWorkA[number] = start;
      board->chainBuffers[number] = VYRA_CHAIN_BUFFER{static_cast<ULONG>(slot), i, start, 0, nullptr};
      if (pendingLink) *pendingLink = start;
    }
    pendingLink = nullptr;
    EmitLines(c, pages, g, number);
    if (c.overflow) return kVyraNoResources;
    // The hold word the caller may restore is the count of the buffer's
    // first descriptor; its address stays the driver's.
    if (writing) {
      e.holdWordAddress = 0;
      e.holdWordValue = firstWord ? *firstWord : 0;
    }
    const Placed end = EmitFamilyBEnd(c);
    PULONG linkWord = LinkWordOf(c, end);
    if (writing) {
      e.endBlockPhys = PhysicalAt(c, end.page, end.offset);
      board->chainBuffers[number].endBlockPhys = e.endBlockPhys;
      board->chainBuffers[number].holdWord = WordAt(c, end.page, end.offset);
    }
    total += 1;
    buffers += 1;
    PutOutput(output, 4, total);
    PutOutput(output, 6, buffers);
    const ULONG after = EmitChainEnd(c);
    if (c.overflow) return kVyraNoResources;
    if (writing) e.afterEndPhys = after;
    if (e.command == kListStop) {
      PutOutput(output, 2, 2);
      if (writing) board->endKind = 2;
      break;
    }
    if (e.command == kListLoop) {
      if (linkWord) *linkWord = board->acqWorkA[0];
      PutOutput(output, 2, 1);
      if (writing) board->endKind = 1;
      break;
    }
    pendingLink = linkWord;
  }
  if (buffers == 0) return kVyraNoResources;
  if (writing) board->bufferCount = buffers;
  return 0;
}

// Memory mode: the buffers are only counted.
LONG CountMemoryBuffers(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output, bool writing) {
  ULONG total = 0, buffers = 0, kind = 0x99;
  PutOutput(output, 2, 0x99);
  PutOutput(output, 4, 1);
  PutOutput(output, 6, 1);
  for (ULONG i = 0; i < in.header.entryCount; ++i) {
    VYRA_BUFFER_ENTRY &e = in.entries[i];
    if (!IsBuffer(e.command)) continue;
    if (buffers >= VyraData.bufferSlotCount) return kVyraNoResources;
    total += e.skipCount + 1;
    if (writing) {
      board->acqWorkA[buffers] = 0;
      board->chainBuffers[buffers] = VYRA_CHAIN_BUFFER{0xFFFFFFFFu, i, 0, 0, nullptr};
      e.chainStartPhys = e.endBlockPhys = e.afterEndPhys = 0;
    }
    buffers += 1;
    PutOutput(output, 4, total);
    PutOutput(output, 6, buffers);
    if (e.command == kListStop) kind = 2;
    else if (e.command == kListLoop) kind = 1;
    if (e.command != kListNext) PutOutput(output, 2, kind);
  }
  if (buffers == 0) return kVyraNoResources;
  if (writing) {
    board->bufferCount = buffers;
    board->endKind = kind;
  }
  return 0;
}

// --- channel 3's copy chain ---

// Pairs: skip, two group registers and eight group bytes, the start; and
// the frame number, four frame addresses, two pulses, seven counter pairs.
constexpr ULONG kLongestListA = 2 * 12 + 1;
constexpr ULONG kLongestListB = 2 * 14 + 1;

struct CopyWalk {
  ULONG blocks;       // copy blocks written
  bool ended;         // the walk ended with three zero words
};

bool GroupHasBit2(const VYRA_BUFFER_ENTRY &e) {
  for (ULONG k = 0; k < 4; ++k) {
    if (e.groupAEnable && (e.groupAValue[k] & 0x04)) return true;
    if (e.groupBEnable && (e.groupBValue[k] & 0x04)) return true;
  }
  return false;
}

// Descriptor A's list: the entry's skip count, its trigger-line bytes or
// the per-buffer trigger's route, and the start of the logic.
ULONG CopyListA(const VYRA_BOARD *board, const VYRA_BUFFER_ENTRY &e, bool first, ULONG *list) {
  ULONG n = 0;
  auto pair = [&](ULONG command, ULONG data) {
    list[n++] = command;
    list[n++] = data;
  };
  pair(AcqByte(acq::kSkip), Replicated(e.skipCount));
  const bool mode5 = board->triggerMode == 5;
  if (!board->perBufferTrigger) {
    if (!mode5 || first) {
      if (e.groupAEnable) pair(AcqByte(acq::kTriggerLatches), Replicated(e.regC8Value));
      if (e.groupBEnable) pair(AcqByte(acq::kOrvoLineLatches), Replicated(e.regD8Value));
      for (ULONG k = 0; k < 4; ++k) {
        if (e.groupAEnable && e.groupAUse[k]) pair(AcqByte(acq::ExternalDrive(k)), Replicated(e.groupAValue[k]));
        if (e.groupBEnable && e.groupBUse[k]) pair(AcqByte(acq::OrvoLineDrive(k)), Replicated(e.groupBValue[k]));
      }
    }
    ULONG v = GroupHasBit2(e) ? 0 : Replicated(acq::kStart);
    if (mode5) v = first ? Replicated(acq::kStart) : 0;
    pair(AcqByte(acq::kCommand), v);
  } else {
    const ULONG line = board->triggerSetupLine >= 0 ? static_cast<ULONG>(board->triggerSetupLine) & 7 : 0;
    pair(AcqByte(acq::kRouteStrobe), Replicated(1u << line));
    pair(AcqByte(acq::kRouteSelect), Replicated(board->triggerSetupSelect));
    pair(AcqByte(acq::kRouteData), Replicated(board->triggerSetupCode));
    if (!board->perBufferGroupA && !board->perBufferGroupB) {
      const USHORT mode = board->counters[0].mode;
      pair(Orvo16(orvo::kCounterMode), Replicated16(mode & ~0x2000u));
      pair(Orvo16(orvo::kCounterMode), Replicated16(mode | 0x2000u));
    }
  }
  list[n++] = kListMark;
  return n;
}

// The memory controller's frame addresses for frame k: the four tap starts
// moved on by whole frames, then the pulse that makes them take effect (the
// same words in a copy block and in a memory copy block).
ULONG FrameAddresses(const VYRA_BOARD *board, ULONG k, ULONG *list) {
  const ULONG off = static_cast<ULONG>((static_cast<ULONGLONG>(board->frameBytes) * k) >> 3);
  ULONG n = 0;
  for (ULONG t = 0; t < 4; ++t) {
    list[n++] = Memory32(memctl::TapStart(t));
    list[n++] = board->tapStart[t] + off;
  }
  list[n++] = Memory32(memctl::kLatch);
  list[n++] = Replicated(1);
  list[n++] = Memory32(memctl::kLatch);
  list[n++] = 0;
  return n;
}

ULONG CopyListB(const VYRA_BOARD *board, ULONG frame, ULONG *list) {
  ULONG n = 0;
  list[n++] = AcqByte(acq::kFrameNumber);
  list[n++] = Replicated(frame);
  if (board->useTransferList) {
    n += FrameAddresses(board, frame, list + n);
    // Counter 1 (the odd counter of pair 0) puts a word into the frame FIFO
    // at its events.
    const ULONG s1 = board->counters[1].command, s2 = board->counters[1].mode;
    constexpr ULONG kCommand1 = orvo::kCounterCommand + orvo::kOddStep16;
    constexpr ULONG kMode1 = orvo::kCounterMode + orvo::kOddStep16;
    const ULONG pairs[7][2] = {{Orvo16(kCommand1), Replicated16(s1 | 0x10)},
                               {Orvo32(orvo::kPairEventB), kFifoWordCommand},
                               {Orvo32(orvo::kPairEventA), kFifoWordCommand},
                               {Orvo16(kMode1), Replicated16(s2 | 0x80)},
                               {Orvo16(kCommand1), Replicated16(s1 | orvo::kCommandLoad)},
                               {Orvo16(kMode1), Replicated16(s2)},
                               {Orvo16(kCommand1), Replicated16(s1 | orvo::kCommandArm)}};
    for (const auto &p : pairs) {
      list[n++] = p[0];
      list[n++] = p[1];
    }
  }
  list[n++] = kListMark;
  return n;
}

LONG WalkCopyChain(Cursor &c, VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, ULONG tableLength, CopyWalk *walk) {
  const bool writing = Writing(c);
  const bool memoryMode = W(in.record, kMemoryMode) == 1;
  const ULONG frames = W(in.record, kFrames);
  const ULONG passes = W(in.record, kPasses);
  c.page = c.offset = c.used = 0;
  c.overflow = false;
  *walk = CopyWalk{};
  PULONG lastLink = nullptr;
  ULONG k = 0;
  for (ULONG p = 0; p < passes; ++p) {
    const bool lastPass = p + 1 == passes;
    ULONG endCommand = 0;
    for (ULONG i = 0; i < in.header.entryCount; ++i) {
      const VYRA_BUFFER_ENTRY &e = in.entries[i];
      if (e.command == kListPass) continue;
      // Every block has its slot in the ring tables.
      if (k >= tableLength) return kVyraNoResources;
      ULONG list[40];
      ULONG firstPhys = 0;
      if (memoryMode) {
        ULONG n = FrameAddresses(board, k, list);
        list[n++] = kListMark;
        const Placed m = EmitRegisterBlock(c, list, n);
        firstPhys = PhysicalAt(c, m.page, m.offset);
      }
      const ULONG frame = memoryMode ? k : (frames ? (k + 1) % frames : 0);
      // Measuring takes the longest lists the blocks can have: the trigger
      // and transfer-list choices are made after the chains are measured.
      const ULONG lengthA = CopyListA(board, e, k == 0, list);
      const Placed a = EmitRegisterBlock(c, list, writing ? lengthA : kLongestListA);
      if (!memoryMode) firstPhys = PhysicalAt(c, a.page, a.offset);
      const ULONG data[2] = {1, 0x00002040};
      EmitDescriptor(c, data, kUntagged);
      const ULONG lengthB = CopyListB(board, frame, list);
      const Placed b = EmitRegisterBlock(c, list, writing ? lengthB : kLongestListB);
      if (c.overflow) return kVyraNoResources;
      // Each descriptor links to the position after it, where the next
      // block begins; only the chain's last link is left to set.
      lastLink = LinkWordOf(c, b);
      if (writing) {
        board->ringSlots[k] = WordAt(c, a.page, a.offset);
        board->copyStart[k] = firstPhys;
      }
      k += 1;
      if (e.command == kListStop || e.command == kListLoop) {
        endCommand = e.command;
        break;
      }
    }
    if (lastPass) {
      if (endCommand == kListLoop && k > 0) {
        if (lastLink) *lastLink = board->copyStart[0];
      } else {
        // A stop entry, or a list without an end: the chain ends here.
        if (lastLink) *lastLink = PhysicalAt(c, c.page, c.offset);
        EmitChainEnd(c);
        walk->ended = true;
      }
    }
  }
  if (c.overflow) return kVyraNoResources;
  walk->blocks = k;
  return 0;
}

bool AllocateBlock(ULONG pages, VYRA_NONCACHED_BLOCK *block, PULONG *physical) {
  if (!AllocateNoncachedBlock(pages * kPage, block)) return false;
  *physical = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, pages * sizeof(ULONG), VYRA_POOL_TAG));
  if (!*physical) {
    FreeNoncachedBlock(block);
    return false;
  }
  auto *base = static_cast<PUCHAR>(block->address);
  for (ULONG p = 0; p < pages; ++p)
    (*physical)[p] = MmGetPhysicalAddress(base + static_cast<SIZE_T>(p) * kPage).LowPart;
  return true;
}

}  // namespace

ULONG MeasureFamilyBChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in) {
  UCHAR scratch[32] = {};
  if (W(in.record, kMemoryMode) == 1) return CountMemoryBuffers(board, in, scratch, false) == 0 ? 1 : 0;
  Cursor c{};
  c.pages = kChainPagesMax;
  if (WalkHostChain(c, board, in, scratch) != 0) return 0;
  return c.used;
}

LONG BuildFamilyBChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output) {
  board->bufferCount = 0;
  board->endKind = 0x99;
  LONG result;
  if (W(in.record, kMemoryMode) == 1) {
    board->memoryMode = 1;
    result = CountMemoryBuffers(board, in, output, true);
  } else {
    board->memoryMode = 0;
    Cursor c{};
    c.base = static_cast<PUCHAR>(board->chainBlock.address);
    c.physical = board->chainPages;
    c.pages = board->chainBlock.length / kPage;
    result = WalkHostChain(c, board, in, output);
  }
  PutOutput(output, 0, 0);
  if (result != 0) return result;
  return board->bufferCount != W(in.record, kExpectedBuffers) ? static_cast<LONG>(kVyraBadRecord) : 0;
}

ULONG MeasureCopyChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in) {
  Cursor c{};
  c.pages = kChainPagesMax;
  CopyWalk walk;
  const ULONG ring = W(in.record, kRingSize);
  if (ring == 0 || ring > kMostRingSlots || W(in.record, kPasses) == 0) return 0;
  if (WalkCopyChain(c, board, in, ring + 1, &walk) != 0) return 0;
  return c.used ? c.used : 1;
}

LONG BuildCopyChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output) {
  const ULONG ring = W(in.record, kRingSize);
  FreeRingTables(board);
  board->ringSize = ring;
  board->ringSlots = static_cast<PULONG *>(ExAllocatePoolWithTag(NonPagedPool, (ring + 1) * sizeof(PULONG), VYRA_POOL_TAG));
  board->copyStart = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, (ring + 1) * sizeof(ULONG), VYRA_POOL_TAG));
  if (!board->ringSlots || !board->copyStart) {
    FreeRingTables(board);
    return kVyraNoResources;
  }
  RtlZeroMemory(board->ringSlots, (ring + 1) * sizeof(PULONG));
  RtlZeroMemory(board->copyStart, (ring + 1) * sizeof(ULONG));
  Cursor c{};
  c.base = static_cast<PUCHAR>(board->copyBlock.address);
  c.physical = board->copyPages;
  c.pages = board->copyBlock.length / kPage;
  CopyWalk walk;
  if (WalkCopyChain(c, board, in, ring + 1, &walk) != 0) return kVyraNoResources;
  board->copyBlocks = walk.blocks;
  PutOutput(output, 0, 0);

  // Where channel 3 first holds: one frame short of the memory's frames,
  // unless the chain ends before the ring would turn.
  const ULONG frames = W(in.record, kFrames);
  if ((board->endKind != 2 || ring > frames) && board->triggerMode != 4) {
    board->ringStart = ring <= frames ? frames - 1 : frames;
  } else {
    board->copyRingOff = 1;
    board->ringStart = 0;
  }
  if (board->useTransferList && board->ringStart >= 8) board->ringStart = 7;
  // The ring turns over the blocks there are: its slots are the blocks, and
  // the first hold lies on one of them.
  board->ringSize = ring < walk.blocks ? ring : walk.blocks;
  if (board->ringSize == 0) {
    board->copyRingOff = 1;
    board->ringStart = 0;
  } else if (board->ringStart >= board->ringSize) {
    board->ringStart = board->ringSize - 1;
  }
  return 0;
}

void FreeRingTables(VYRA_BOARD *board) {
  if (board->ringSlots) ExFreePoolWithTag(board->ringSlots, VYRA_POOL_TAG);
  if (board->copyStart) ExFreePoolWithTag(board->copyStart, VYRA_POOL_TAG);
  board->ringSlots = nullptr;
  board->copyStart = nullptr;
  board->ringSize = board->ringStart = board->ringHead = board->ringTail = board->copyBlocks = 0;
}

bool AllocateFamilyBChains(VYRA_BOARD *board, ULONG hostPages, ULONG copyPages) {
  if (hostPages && !AllocateBlock(hostPages, &board->chainBlock, &board->chainPages)) return false;
  if (!AllocateBlock(copyPages, &board->copyBlock, &board->copyPages)) return false;
  return true;
}

void FreeCopyChain(VYRA_BOARD *board) {
  if (board->copyPages) ExFreePoolWithTag(board->copyPages, VYRA_POOL_TAG);
  board->copyPages = nullptr;
  FreeNoncachedBlock(&board->copyBlock);
  FreeRingTables(board);
}
