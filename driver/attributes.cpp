// Device-control function 10: the attribute multiplexer. One request
// names a sub-code and up to five operands; the sub-code's result is word 0
// of the output record. Operands that are addresses in the calling process
// are checked before they are read or written; a range that cannot be used
// answers 0xBFF6003E.
#include "pcivyra.h"

namespace {

using AttributeRoutine = ULONG (*)(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);

struct AttributeEntry {
  ULONG inputBytes;  // the shortest request the sub-code reads
  AttributeRoutine routine;
};

// Request lengths that reach the sub-code alone or an operand.
constexpr ULONG BytesThrough(ULONG word) { return 4 * (word + 1); }
constexpr ULONG kSubCodeOnly = BytesThrough(1);
constexpr ULONG kCamera = BytesThrough(3);
constexpr ULONG kValueA = BytesThrough(4);
constexpr ULONG kValueB = BytesThrough(5);
constexpr ULONG kValueC = BytesThrough(6);
constexpr ULONG kValueE = BytesThrough(8);

constexpr ULONG kLastSubCode = 49;
constexpr ULONG kFrameSeenQuery = 0x9999;
// Reads of register 0x0C while waiting for vertical blank.
constexpr ULONG kBlankPolls = 100000;
// Sub-code 47's answer when there is no transfer list to count restarts of.
constexpr ULONG kFrameHistory = 27;
// The colour table of sub-codes 9 and 10 (mode 15).
constexpr ULONG kColourTableBytes = 262144;
// The longest buffer list a release reads to find the buffer before.
constexpr ULONG kMaxListEntries = 4096;
constexpr ULONG kNoRestartCount = 0xDEADBEEF;

// Whether the whole of a range of the caller's can be written, before a
// copy in parts begins.
bool CallerCanWrite(ULONG address, ULONG length) {
  try {
    ProbeForWrite(reinterpret_cast<UCHAR *>(static_cast<ULONG_PTR>(address)), length, 1);
  } catch (const SehException &) {
    return false;
  }
  return true;
}

bool CallerCanRead(ULONG address, ULONG length) {
  try {
    ProbeForRead(reinterpret_cast<const UCHAR *>(static_cast<ULONG_PTR>(address)), length, 1);
  } catch (const SehException &) {
    return false;
  }
  return true;
}

// --- the acquisition's state ---

// A latch: with valueA set it is cleared (result 0), else read.
ULONG ReadLatch(volatile ULONG *latch, const VYRA_ATTRIBUTE_REQUEST *request) {
  if (request->valueA) {
    *latch = 0;
    return 0;
  }
  return *latch;
}

ULONG ClearStateAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  board->acqRunning = 0;
  board->acqDone = 0;
  board->lastFrame = -1;
  board->chainEnded = board->frameLatch = board->statusLatch = board->bufferLatch = board->historyCount = 0;
  return 0;
}

ULONG StopAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  StopAcquisition(board);
  return 0;
}

// The counters go before the DMA: a reset may come while no acquisition
// runs, and the trigger program must not go on stepping a stopped chain.
// The acquisition's flags stay as they are.
ULONG ResetAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  board->dmaPaused = 0;
  if (board->blocks[BLOCK_ORVO]) ReleaseCountersAtReset(board);
  AbortAcquisition(board);
  if (board->useTransferList && board->transferList.mdl) {
    UnmapUserRegion(&board->transferList);
    board->transferEntries = 0;
  }
  return 0;
}

// Done, or (2) stopped here because channel 1 reported an error.
ULONG DoneAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  if (!board->acqDone) {
    if (board->acqRunning && (RegRead32(board->blocks[BLOCK_ZARO], zaro::kChannel1Status) & zaro::kError)) {
      AbortAcquisition(board);
      board->acqRunning = 0;
      board->acqDone = 1;
      return 2;
    }
    return 0;
  }
  if (RegRead32(board->blocks[BLOCK_ZARO], zaro::kChannel1Status) & zaro::kError) {
    AbortAcquisition(board);
    return 2;
  }
  return 1;
}

ULONG StatusLatchAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  return ReadLatch(&board->statusLatch, request);
}
ULONG BufferLatchAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  return ReadLatch(&board->bufferLatch, request);
}
ULONG FrameLatchAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  return ReadLatch(&board->frameLatch, request);
}

ULONG RunningAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) { return board->acqRunning != 0; }

ULONG TriggeredStartAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  board->triggeredStart = request->valueA;
  return 0;
}

// In memory mode the frames channel 3 stored since the count was last
// taken are added first, as the interrupt routine adds them at a frame
// end: the register counts from its last reading, so setting the count
// from it would lose the frames counted before.
ULONG LastFrameAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  if (IsFamilyB(board->modelCode) && board->memoryMode)
    board->lastFrame += static_cast<LONG>(RegRead32(board->blocks[BLOCK_ZARO], zaro::kChannel3Count));
  return static_cast<ULONG>(board->lastFrame);
}

// The slots after the leading run of slots in use.
ULONG FreeSlotsAttribute(VYRA_BOARD *, VYRA_ATTRIBUTE_REQUEST *) {
  const ULONG count = VyraData.tables.slots ? VyraData.bufferSlotCount : 0;
  ULONG used = 0;
  while (used < count && VyraData.tables.slots[used].userAddress != 0) ++used;
  return count - used;
}

ULONG HistoryCountAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) { return board->historyCount; }

// The frame numbers of the last n frame ends (at most the 1000 kept),
// oldest first once the history has wrapped.
ULONG FrameHistoryAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  const ULONG n = request->valueA < kVyraHistory ? request->valueA : kVyraHistory;
  request->valueA = n;
  if (n == 0) return 0;
  const ULONG count = board->historyCount;
  LONG first = 0;
  if (count >= kVyraHistory) {
    first = static_cast<LONG>(count % kVyraHistory) - static_cast<LONG>(n);
    if (first < 0) first += kVyraHistory;
  }
  const auto *history = reinterpret_cast<const ULONG *>(board->acqWork4000);
  if (!history || !CallerCanWrite(request->valueB, 4 * n)) return kVyraBadRecord;
  // At most two runs: to the end of the history, then from its start.
  const ULONG head = kVyraHistory - static_cast<ULONG>(first) < n ? kVyraHistory - static_cast<ULONG>(first) : n;
  if (!CopyToCaller(request->valueB, history + first, 4 * head)) return kVyraBadRecord;
  if (head < n && !CopyToCaller(request->valueB + 4 * head, history, 4 * (n - head))) return kVyraBadRecord;
  return 0;
}

ULONG TransferRestartsAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  if (board->useTransferList && board->transferList.systemAddress && board->tagged) return board->restartCount;
  return kNoRestartCount;
}

// --- video input and the acquisition logic's registers ---

// Reads register 0x0C once, then until bit 2 (vertical blank) shows.
void WaitVerticalBlank(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  RegRead8(logic, acq::kStatus);
  for (ULONG n = 0; n < kBlankPolls; ++n)
    if (RegRead8(logic, acq::kStatus) & acq::kVerticalBlank) return;
  board->pollBounds += 1;
}

// Sub-codes 1 to 4 read one word of the caller's analog camera record.
bool CameraWord(const VYRA_ATTRIBUTE_REQUEST *request, ULONG offset, ULONG *value) {
  return request->camera <= 0xFFFFFFFFu - offset && CopyFromCaller(request->camera + offset, value, 4);
}

ULONG GainAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  ULONG filter, gain;
  if (!CameraWord(request, kCamColorFilter, &filter) || !CameraWord(request, kCamGain, &gain)) return kVyraBadRecord;
  if (request->waitBlank) WaitVerticalBlank(board);
  RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::m2852::kGain, static_cast<UCHAR>((filter & 3) * 64 + (gain & 0x3F)));
  return 0;
}

// The look-up-table port's reference levels (register 2 black, 1 white).
ULONG ReferenceAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!board->blocks[BLOCK_LUT_PORT]) return kVyraBadModel;
  const bool black = request->subCode == 3;
  ULONG level;
  if (!CameraWord(request, black ? kCamBlackReference : kCamWhiteReference, &level)) return kVyraBadRecord;
  if (request->waitBlank) WaitVerticalBlank(board);
  LutPortWrite(board->blocks[BLOCK_LUT_PORT], black ? lutport::kBlackReference : lutport::kWhiteReference,
               static_cast<UCHAR>(level * 4));
  return 0;
}

// Input select (bits 7-6), with valueB 0 also the sync source (bits 5-4).
ULONG InputSelectAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  PUCHAR lut = board->blocks[BLOCK_LUT_PORT];
  if (!lut) return kVyraBadModel;
  const ULONG a = request->valueA & 3;
  const UCHAR old = LutPortRead(lut, lutport::kInputSelect);
  const UCHAR value = request->valueB ? static_cast<UCHAR>(a << lutport::kBankShift | (old & lutport::kBelowBank))
                                      : static_cast<UCHAR>(a << lutport::kBankShift | a << 4 | (old & 0x0F));
  LutPortWrite(lut, lutport::kInputSelect, value);
  return 0;
}

ULONG VerticalBlankAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (board->modelCode != MODEL_2851 && board->modelCode != MODEL_2852) return 0;
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (request->valueA) RegRead8(logic, acq::kStatus);
  return (RegRead8(logic, acq::kStatus) & acq::kVerticalBlank) ? 1 : 0;
}

// The table the settings block names goes to the look-up-table port. The
// block holds seven tables: a larger number is refused, since it would name
// memory beyond the block.
ULONG SettingsLutAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  PUCHAR lut = board->blocks[BLOCK_LUT_PORT];
  if (!lut) return kVyraBadModel;
  if (request->valueA > 0xFFFFFFFFu - kAnalogDataBytes) return kVyraBadRecord;
  ULONG table;
  if (!CopyFromCaller(request->valueA + kDataLut, &table, 4)) return kVyraBadRecord;
  if (table >= kAnalogLutTables) return kVyraOutOfRange;
  UCHAR bytes[256];
  if (!CopyFromCaller(request->valueA + kDataLutTables + 256 * table, bytes, sizeof bytes)) return kVyraBadRecord;
  RegWrite8(lut, lutport::kIndex, 0);
  for (UCHAR b : bytes) RegWrite8(lut, lutport::kTableData, b);
  ForgetLutTables(board);
  return 0;
}

ULONG GainReadAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  // The filter and gain bits come back from the line-control and skip
  // registers' low bits.
  return (RegRead8(logic, acq::m2852::kLineControl) & 3) * 64 + (RegRead8(logic, acq::m2852::kSkip) & 0x3F);
}

// A source nibble keeps sources 0-6 and 15; any other becomes 0.
ULONG SourceNibble(ULONG nibble) { return nibble <= 6 || nibble == 15 ? nibble : 0; }

ULONG TriggerSourceAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  const bool second = request->subCode == 22;
  const ULONG a = second ? request->valueA >> 8 : request->valueA;
  const UCHAR value = static_cast<UCHAR>(SourceNibble(a & 0xF) | SourceNibble(a >> 4 & 0xF) << 4);
  RegWrite8(board->blocks[BLOCK_ACQUISITION], second ? acq::m2852::kTriggerSourceB : acq::m2852::kTriggerSourceA,
            value);
  return value;
}

ULONG InputBitAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (request->valueA > 7) return 0;
  return RegRead8(board->blocks[BLOCK_ACQUISITION], acq::kInputBits) >> request->valueA & 1;
}

ULONG FieldBitAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  const ULONG m = board->modelCode;
  if (m == MODEL_2861 || m == MODEL_2872 || (m == MODEL_2874 && board->revision >= 4))
    return (RegRead8(board->blocks[BLOCK_ACQUISITION], acq::kStatus) & acq::kFieldBit) != 0;
  return kVyraBadModel;
}

ULONG DecoderRegisterAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  return I2cRead(board, videodecoder::kAddress, videodecoder::kVersion);
}

// --- colour tables (family B) ---

// How four table bytes make one 32-bit word: the colour-space unit's data
// port takes the first byte highest; window 1 takes the table's words as
// they lie in memory.
enum class Packing { kFirstByteHighest, kAsStored };

ULONG PackWord(const UCHAR *t, Packing packing) {
  if (packing == Packing::kFirstByteHighest)
    return static_cast<ULONG>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
  ULONG w;
  RtlCopyMemory(&w, t, 4);
  return w;
}

// Table bytes from the caller, four to a word, go to one register (or to
// consecutive offsets of a block when step is 4).
bool StreamTable(ULONG address, ULONG bytes, PUCHAR block, ULONG offset, ULONG step, Packing packing) {
  UCHAR chunk[1024];
  for (ULONG done = 0; done < bytes; done += sizeof chunk) {
    const ULONG n = bytes - done < sizeof chunk ? bytes - done : sizeof chunk;
    if (!CopyFromCaller(address + done, chunk, n)) return false;
    for (ULONG i = 0; i + 4 <= n; i += 4, offset += step) RegWrite32(block, offset, PackWord(chunk + i, packing));
  }
  return true;
}

// The whole colour table goes through window 1, a quarter at a time.
ULONG ColourTableAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!IsFamilyB(board->modelCode)) return kVyraBadModel;
  const ULONG table = request->valueA;
  if (table > 0xFFFFFFFFu - kColourTableBytes || !CallerCanRead(table, kColourTableBytes)) return kVyraBadRecord;
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  board->acqReg14Shadow |= acq::kLutShown;
  RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
  RegWrite32(zaro, zaro::kWindow1Base, RegRead32(zaro, zaro::kWindow1Base) | zaro::kWindow1Paged);
  RegWrite32(zaro, zaro::kWindowSelect, zaro::kShowPagedTable);
  bool read = true;
  const ULONG quarter = kColourTableBytes / 4;
  for (ULONG page = 0; page < 4 && read; ++page) {
    if (page > 0) RegWrite32(zaro, zaro::kPageSelect, page << zaro::kPageShift);
    read = StreamTable(table + page * quarter, quarter, board->blocks[BLOCK_WINDOW1], 0, 4, Packing::kAsStored);
  }
  // The window goes back to the memory even when the caller's table failed.
  RegWrite32(zaro, zaro::kPageSelect, 0);
  board->acqReg14Shadow &= static_cast<UCHAR>(~acq::kLutShown);
  RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
  return read ? 0 : kVyraBadRecord;
}

// Opens a table of the colour-space unit for data (its select code, then
// the code of its data port).
void SelectColourTable(PUCHAR colour, ULONG table) {
  RegWrite32(colour, colour::kSelect, table);
  RegWrite32(colour, colour::kSelect, table - 1);
}

ULONG LoadColourLut(VYRA_BOARD *board, ULONG table, ULONG mode) {
  PUCHAR colour = board->blocks[BLOCK_COLOUR];
  const bool small = mode <= 4;
  const ULONG bytes = small ? 256 : mode == 15 ? kColourTableBytes : 0;
  if (bytes && (table > 0xFFFFFFFFu - bytes || !CallerCanRead(table, bytes))) return kVyraBadRecord;
  UCHAR lut[256] = {};
  if (small && !CopyFromCaller(table, lut, sizeof lut)) return kVyraBadRecord;

  RegWrite32(colour, colour::kTableMode, small ? 0 : 1);
  if (mode == 15) {
    RegWrite32(colour, colour::kCoefficientR, 76);
    RegWrite32(colour, colour::kCoefficientG, 150);
    RegWrite32(colour, colour::kCoefficientB, 29);
  }
  auto words = [&](const UCHAR *t) {
    for (ULONG i = 0; i < 256; i += 4) RegWrite32(colour, colour::kData, PackWord(t + i, Packing::kFirstByteHighest));
  };
  if (mode == 0 || mode == 1 || mode == 4) {
    SelectColourTable(colour, 7);
    for (ULONG i = 0; i < 512; ++i)
      for (ULONG k = 0; k < 64; ++k) RegWrite32(colour, colour::kData, lut[i % 256] * 0x01010101u);
    RegWrite32(colour, colour::kSelect, 0);
  }
  if (mode == 0 || mode == 2 || mode == 4) {
    SelectColourTable(colour, 11);
    for (ULONG i = 0; i < 512; ++i) words(lut);
    RegWrite32(colour, colour::kSelect, 0);
  }
  if (mode == 0 || mode == 3 || mode == 4) {
    SelectColourTable(colour, 15);
    words(lut);
    RegWrite32(colour, colour::kSelect, 0);
  }
  bool read = true;
  if (mode == 15) {
    UCHAR ramp[256];
    for (ULONG i = 0; i < 256; ++i) ramp[i] = static_cast<UCHAR>(i);
    SelectColourTable(colour, 15);
    words(ramp);
    RegWrite32(colour, colour::kSelect, 0);
    SelectColourTable(colour, 7);
    read = StreamTable(table, kColourTableBytes / 2, colour, colour::kData, 0, Packing::kFirstByteHighest);
    RegWrite32(colour, colour::kSelect, 0);
    SelectColourTable(colour, 11);
    read = read && StreamTable(table + kColourTableBytes / 2, kColourTableBytes / 2, colour, colour::kData, 0,
                                   Packing::kFirstByteHighest);
    RegWrite32(colour, colour::kSelect, 0);
  }
  board->colourReg130Shadow &= static_cast<UCHAR>(~colour::kTablesOn);
  if (mode != 4) board->colourReg130Shadow |= colour::kTablesOn;
  RegWrite8(colour, colour::kControl, board->colourReg130Shadow);
  return read ? 0 : kVyraBadRecord;
}

ULONG ColourLutAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!IsFamilyB(board->modelCode)) return kVyraBadModel;
  return LoadColourLut(board, request->valueA, request->valueB);
}

// --- holding buffers of a running chain ---

// The buffer the request names, when it belongs to the chain the calling
// process built; its hold word and restart addresses are the driver's own.
VYRA_CHAIN_BUFFER *HeldBuffer(VYRA_BOARD *board, const VYRA_ATTRIBUTE_REQUEST *request,
                              VYRA_BUFFER_LIST_HEADER *header) {
  if (!board->chainBuilt || board->chainOwner != CurrentProcessId() || !board->chainBuffers) return nullptr;
  if (request->valueB >= board->bufferCount) return nullptr;
  VYRA_CHAIN_BUFFER *b = &board->chainBuffers[request->valueB];
  if (!b->holdWord) return nullptr;
  if (!CopyFromCaller(request->valueA, header, sizeof *header) || b->entry >= header->entryCount) return nullptr;
  return b;
}

ULONG EntryWordAddress(const VYRA_ATTRIBUTE_REQUEST *request, ULONG entry, ULONG offset) {
  return request->valueA + sizeof(VYRA_BUFFER_LIST_HEADER) + entry * sizeof(VYRA_BUFFER_ENTRY) + offset;
}

ULONG HoldAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  VYRA_BUFFER_LIST_HEADER header;
  VYRA_CHAIN_BUFFER *b = HeldBuffer(board, request, &header);
  const ULONG available = EntryWordAddress(request, b ? b->entry : 0, offsetof(VYRA_BUFFER_ENTRY, available));
  const ULONG zero = 0;
  if (!b || !CopyToCaller(available, &zero, 4)) return kVyraBadRecord;
  if (!b->held) {
    b->heldValue = *b->holdWord;
    b->held = 1;
  }
  *b->holdWord = 0;
  board->holdFlag = 1;
  return 0;
}

// The channel may have run into the held buffer and stopped: it starts
// again at the buffer on family B, at the end block of the buffer before it
// on family A.
ULONG ReleaseAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  VYRA_BUFFER_LIST_HEADER header;
  VYRA_CHAIN_BUFFER *b = HeldBuffer(board, request, &header);
  const ULONG available = EntryWordAddress(request, b ? b->entry : 0, offsetof(VYRA_BUFFER_ENTRY, available));
  const ULONG one = 1;
  if (!b || !CallerCanWrite(available, 4)) return kVyraBadRecord;
  ULONG restartAt = 0;
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  const bool stopped = board->acqRunning && (RegRead32(zaro, zaro::kChannel1Status) & zaro::kStopped);
  if (stopped && IsFamilyB(board->modelCode)) {
    restartAt = b->chainStartPhys;
  } else if (stopped) {
    const ULONG count = header.entryCount;
    if (count > kMaxListEntries) return kVyraBadRecord;
    auto *entries = static_cast<VYRA_BUFFER_ENTRY *>(
        ExAllocatePoolWithTag(NonPagedPool, count * sizeof(VYRA_BUFFER_ENTRY), VYRA_POOL_TAG));
    if (!entries) return kVyraBadRecord;
    const bool read = CopyFromCaller(EntryWordAddress(request, 0, 0), entries, count * sizeof(VYRA_BUFFER_ENTRY));
    ULONG previous = b->entry;
    if (read) previous = PreviousEntry(entries, count, b->entry);
    ExFreePoolWithTag(entries, VYRA_POOL_TAG);
    if (!read) return kVyraBadRecord;
    for (ULONG n = 0; n < board->bufferCount; ++n)
      if (board->chainBuffers[n].entry == previous) restartAt = board->chainBuffers[n].endBlockPhys;
  }
  board->holdFlag = 0;
  if (b->held) {
    *b->holdWord = b->heldValue;
    b->held = 0;
  }
  CopyToCaller(available, &one, 4);
  if (restartAt) {
    RegWrite32(zaro, zaro::kChannel1Link, restartAt);
    RegWrite32(zaro, zaro::kChannel1Command, zaro::kStart);
  }
  return 0;
}

// --- on-board memory ---

// Only the boards with a memory controller have on-board memory to size;
// the others answer 0 and are not touched.
ULONG MemorySizeAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  return Is287x(board->modelCode) ? GetMemorySize(board, nullptr) : 0;
}

ULONG SetMemorySizeAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (Is287x(board->modelCode)) SetMemorySize(board, request->valueA);
  return 0;
}

ULONG MemoryConfigAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) { return board->memoryConfig; }

// One row per sub-code 1 .. 49.
const AttributeEntry kAttributes[kLastSubCode + 1] = {
    /* 0 */ {},
    /* 1 */ {kCamera, GainAttribute},
    /* 2 */ {kCamera, GainAttribute},
    /* 3 */ {kCamera, ReferenceAttribute},
    /* 4 */ {kCamera, ReferenceAttribute},
    /* 5 */ {kValueA, TriggeredStartAttribute},
    /* 6 */ {kValueB, InputSelectAttribute},
    /* 7 */ {kValueA, VerticalBlankAttribute},
    /* 8 */ {kValueA, SettingsLutAttribute},
    /* 9 */ {kValueA, ColourTableAttribute},
    /* 10 */ {kValueB, ColourLutAttribute},
    /* 11 */ {kValueA, StatusLatchAttribute},
    /* 12 */ {kSubCodeOnly, GainReadAttribute},
    /* 13 */ {kValueC, StatusOutputAttribute},
    /* 14 */ {kValueC, StatusOutputAttribute},
    /* 15 */ {kValueC, StatusOutputAttribute},
    /* 16 */ {kValueC, StatusOutputAttribute},
    /* 17 */ {kValueC, StatusOutputAttribute},
    /* 18 */ {kValueC, StatusOutputAttribute},
    /* 19 */ {kValueC, StatusOutputAttribute},
    /* 20 */ {kValueC, StatusOutputAttribute},
    /* 21 */ {kValueA, TriggerSourceAttribute},
    /* 22 */ {kValueA, TriggerSourceAttribute},
    /* 23 */ {kValueA, InputBitAttribute},
    /* 24 */ {kSubCodeOnly, MemorySizeAttribute},
    /* 25 */ {kSubCodeOnly, ResetAttribute},
    /* 26 */ {kSubCodeOnly, ClearStateAttribute},
    /* 27 */ {kValueB, FrameHistoryAttribute},
    /* 28 */ {kSubCodeOnly, StopAttribute},
    /* 29 */ {kSubCodeOnly, DoneAttribute},
    /* 30 */ {kValueA, BufferLatchAttribute},
    /* 31 */ {kValueA, StatusLatchAttribute},
    /* 32 */ {kValueA, FrameLatchAttribute},
    /* 33 */ {kSubCodeOnly, RunningAttribute},
    /* 34 */ {kSubCodeOnly, LastFrameAttribute},
    /* 35 */ {kSubCodeOnly, FreeSlotsAttribute},
    /* 36 */ {kSubCodeOnly, HistoryCountAttribute},
    /* 37 */ {kValueC, RouteSignalAttribute},
    /* 38 */ {kValueA, PulseOutputAttribute},
    /* 39 */ {kValueA, PulseReleaseAttribute},
    /* 40 */ {kValueC, DriveTriggerLineAttribute},
    /* 41 */ {kSubCodeOnly, ReleaseTriggerOutputsAttribute},
    /* 42 */ {kValueE, TriggerLineReservationAttribute},
    /* 43 */ {kValueB, HoldAttribute},
    /* 44 */ {kValueB, ReleaseAttribute},
    /* 45 */ {kValueA, SetMemorySizeAttribute},
    /* 46 */ {kSubCodeOnly, MemoryConfigAttribute},
    /* 47 */ {kSubCodeOnly, TransferRestartsAttribute},
    /* 48 */ {kSubCodeOnly, FieldBitAttribute},
    /* 49 */ {kSubCodeOnly, DecoderRegisterAttribute},
};

}  // namespace

ULONG AttributeRequest(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  VYRA_ATTRIBUTE_REQUEST request{};
  RtlCopyMemory(&request, input, inputLength < sizeof request ? inputLength : sizeof request);
  ULONG result = 0;
  if (request.subCode == kFrameSeenQuery) result = board->frameSeen != 0;
  else if (request.subCode >= 1 && request.subCode <= kLastSubCode) {
    const AttributeEntry &a = kAttributes[request.subCode];
    if (!a.routine || inputLength < a.inputBytes) return 1;
    result = a.routine(board, &request);
    // The history read answers the count it copied where the caller's
    // record holds it.
    if (request.subCode == kFrameHistory) RtlCopyMemory(output + offsetof(VYRA_ATTRIBUTE_REQUEST, valueA), &request.valueA, 4);
  }
  // Sub-codes 0 and 50 and above (but 0x9999) do nothing and give 0.
  RtlCopyMemory(output, &result, 4);
  return 0;
}

bool CopyFromCaller(ULONG address, void *copy, ULONG length) {
  try {
    const auto *user = reinterpret_cast<const UCHAR *>(static_cast<ULONG_PTR>(address));
    ProbeForRead(user, length, 1);
    RtlCopyMemory(copy, user, length);
  } catch (const SehException &) {
    return false;
  }
  return true;
}

bool CopyToCaller(ULONG address, const void *data, ULONG length) {
  try {
    auto *user = reinterpret_cast<UCHAR *>(static_cast<ULONG_PTR>(address));
    ProbeForWrite(user, length, 1);
    RtlCopyMemory(user, data, length);
  } catch (const SehException &) {
    return false;
  }
  return true;
}
