// Family A acquisition (models 2851 and 2852; the 2853 takes the 2851's
// paths): function 7 programs the look-up table, the video front end, the
// sync and clock options and DMA channel 1 and builds the descriptor chain;
// function 8 waits for the input to lock, sets the window, scaling and
// field mode, starts channel 1 at the chain's first buffer and enables the
// interrupts. The 2851's sync chip is reached through a three-wire serial
// line on acquisition register 0x6C (also register space 15 of functions
// 17 and 18).
//
// The caller's records (buffer list, camera record, settings block) are
// copied in at passive level before the global spin lock is taken, and the
// words the chain builder fills in are copied back after it is released:
// user memory is never touched at raised level.
#include "pcivyra.h"

namespace {

constexpr ULONG kPolls = 100000;

// Lines of a buffer and bytes of a line that a chain takes at most: the
// window registers are 16 bits.
constexpr ULONG kMostLines = 0xFFFF;

ULONG Word(const UCHAR *record, ULONG offset) {
  ULONG w;
  RtlCopyMemory(&w, record + offset, 4);
  return w;
}

void PutResult(UCHAR *output, LONG result) { RtlCopyMemory(output, &result, 4); }

bool Is2852(const VYRA_BOARD *board) { return board->modelCode == MODEL_2852; }

// Reads the register until (value & mask) == want, at most kPolls reads;
// a poll that reaches its bound is counted and the caller carries on.
void PollByte(VYRA_BOARD *board, PUCHAR block, ULONG offset, UCHAR mask, UCHAR want) {
  for (ULONG n = 0; n < kPolls; ++n)
    if ((RegRead8(block, offset) & mask) == want) return;
  board->pollBounds += 1;
}

// --- the 2851's sync chip ---
//
// Its three-wire line is the acquisition logic's bus pins: data on the
// data pin, clocked by the clock pin, and the chip's answer read back on
// the data pin while the release pin is set.

void LineStep(PUCHAR logic, UCHAR value) { RegWrite8(logic, acq::kBusPins, value); }

void SendBit(PUCHAR logic, UCHAR bit) {
  LineStep(logic, bit);
  LineStep(logic, static_cast<UCHAR>(bit + acq::kPinClock));
  LineStep(logic, bit);
}

void SendBits(PUCHAR logic, ULONG value, int bits) {
  for (int i = bits - 1; i >= 0; --i) SendBit(logic, static_cast<UCHAR>(value >> i & 1));
}

void IdleClock(PUCHAR logic) {
  LineStep(logic, 0);
  LineStep(logic, acq::kPinClock);
  LineStep(logic, 0);
}

// The look-up table of the settings block; a table number beyond the seven
// the block holds reads the last one rather than bytes past the block.
const UCHAR *LutOf(const UCHAR *data) {
  ULONG table = Word(data, kDataLut);
  if (table >= kAnalogLutTables) table = kAnalogLutTables - 1;
  return data + kDataLutTables + 256 * table;
}

UCHAR Bits(std::initializer_list<std::pair<ULONG, ULONG>> fields) {
  // {value, width} from the highest field down.
  ULONG byte = 0;
  for (const auto &f : fields) byte = byte << f.second | (f.first & ((1u << f.second) - 1));
  return static_cast<UCHAR>(byte);
}

void DecoderPair(PUCHAR port, UCHAR index, ULONG value) {
  DecoderPortWrite(port, index, static_cast<UCHAR>(value));
  DecoderPortWrite(port, static_cast<UCHAR>(index + 1), static_cast<UCHAR>(value >> 8));
}

void ProgramDecoder(VYRA_BOARD *board, const UCHAR *camera, const UCHAR *data) {
  using namespace decoderport;
  PUCHAR port = board->blocks[BLOCK_DECODER_PORT];
  DecoderPortWrite(port, kSyncControl,
                   Bits({{Word(data, kDataHorzCounter), 2},
                         {Word(data, kDataCaptureStrobe), 1},
                         {Word(camera, kCamSyncDetect), 2},
                         {Word(data, kDataClockInputSelect), 3}}));
  ULONG r1 = Word(camera, kCamInterlaceSelect) & 1;
  for (ULONG i = 0; i < 7; ++i) r1 = r1 << 1 | (Word(data, kDataClockOutputDisable + 4 * i) & 1);
  DecoderPortWrite(port, kClockOptions, static_cast<UCHAR>(r1));
  DecoderPortWrite(port, kPhaseLock,
                   Bits({{Word(data, kDataPhaseLockCount), 4},
                         {Word(data, kDataPixelClockMask), 1},
                         {Word(data, kDataLockOverride), 1},
                         {Word(data, kDataPixelClockSelect), 2}}));
  DecoderPortWrite(port, kPhaseLockLines, static_cast<UCHAR>(Word(data, kDataPhaseLockLineCount)));
  DecoderPortWrite(port, kPhaseLockLines, 0x18);
  DecoderPortWrite(port, kVSyncSample, static_cast<UCHAR>(Word(camera, kCamVSyncSample)));
  DecoderPortWrite(port, kReg5, 0);
  DecoderPortWrite(port, kReg6, 0);
  // HSYNCStart .. ZeroStop, FieldGateStart, FieldGateStop, NoiseGateStart,
  // NoiseGateStop, HCOUNTStart: the camera's words at 0x80 .. 0xA8 in the
  // order of the decoder's register pairs 8 .. 29.
  static const struct {
    UCHAR index;
    ULONG field;
  } kPairs[] = {{kTimingPairs, 0x80}, {10, 0x84}, {12, 0x88}, {14, 0x8C}, {16, 0x90},
                {18, 0x94},           {18, 0x94}, {20, 0xA0}, {22, 0xA4}, {kNoiseGateStart, 0x98},
                {26, 0x9C},           {kHCountStart, 0xA8}};
  for (const auto &p : kPairs) DecoderPair(port, p.index, Word(camera, p.field));
}

void ResetLogic(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (Is2852(board)) {
    RegWrite8(logic, acq::m2852::kStatus, acq::m2852::kReset);
    PollByte(board, logic, acq::m2852::kFrameStatus, acq::m2852::kResetting, 0);
    RegWrite8(logic, acq::kControl, acq::kControlAtRest);
    RegRead8(logic, acq::m2852::kStatus);
    return;
  }
  RegWrite8(logic, acq::kCommand, acq::kResetLogic);
  PollByte(board, logic, acq::kStatus, acq::kAcquiring, 0);
  RegWrite8(logic, acq::kControl, acq::kControlAtRest);
  RegRead8(logic, acq::kStatus);
  RegRead8(logic, acq::kSecondary);
  RegRead8(logic, acq::kSources);
}

// The first entry that is not a pass entry; null when there is none.
const VYRA_BUFFER_ENTRY *FirstBuffer(const VYRA_BUFFER_ENTRY *entries, ULONG count) {
  for (ULONG i = 0; i < count; ++i)
    if (entries[i].command != kListPass) return &entries[i];
  return nullptr;
}

// The 2851's trigger-line bytes of a buffer entry; masked (function 7):
// only bytes of the groups in use, each with its static and level bits
// alone; unmasked (an armed start): every byte as it is.
void ApplyGroupBytes(VYRA_BOARD *board, const VYRA_BUFFER_ENTRY &e, bool masked) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  for (ULONG k = 0; k < 4; ++k) {
    const UCHAR a = static_cast<UCHAR>(e.groupAValue[k]);
    const UCHAR b = static_cast<UCHAR>(e.groupBValue[k]);
    if ((!masked || e.groupAEnable) && a != acq::kDriveLeftAlone)
      RegWrite8(logic, acq::ExternalDrive(k), masked ? static_cast<UCHAR>(a & acq::kDriveBeforeStart) : a);
    if ((!masked || e.groupBEnable) && b != acq::kDriveLeftAlone)
      RegWrite8(logic, acq::OrvoLineDrive(k), masked ? static_cast<UCHAR>(b & acq::kDriveBeforeStart) : b);
  }
}

// The table goes into the bank the input select names at the time, from
// entry 0. A bank already holding that table from an earlier call is left
// as it is; the port is left at entry 0 either way, as a full write leaves
// it. Under the global spin lock.
void WriteLutTable(VYRA_BOARD *board, PUCHAR lut, const UCHAR *table) {
  const ULONG bank = static_cast<ULONG>(LutPortRead(lut, lutport::kInputSelect) >> lutport::kBankShift) & 3;
  RegWrite8(lut, lutport::kIndex, 0);
  if ((board->lutKnown >> bank & 1) && RtlEqualMemory(board->lutTables[bank], table, 256)) return;
  for (ULONG i = 0; i < 256; ++i) RegWrite8(lut, lutport::kTableData, table[i]);
  RtlCopyMemory(board->lutTables[bank], table, 256);
  board->lutKnown = static_cast<UCHAR>(board->lutKnown | 1u << bank);
}

// What function 7 works from: the kernel's copies of the caller's records.
struct SetupCopy {
  VYRA_FAMILY_A_SETUP request;
  VYRA_BUFFER_LIST_HEADER header;
  VYRA_BUFFER_ENTRY *entries;  // pool, header.entryCount of them
  UCHAR camera[kAnalogCameraBytes];
  UCHAR data[kAnalogDataBytes];
};

void SetupFamilyA(VYRA_BOARD *board, const SetupCopy &in) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR lut = board->blocks[BLOCK_LUT_PORT];
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  const UCHAR *camera = in.camera;
  const UCHAR *data = in.data;
  board->acqRunning = 0;
  board->acqDone = 0;
  board->chainEnded = 0;
  board->frameLatch = board->bufferLatch = board->statusLatch = 0;
  board->lockCheck = in.request.waitForLock;

  WriteLutTable(board, lut, LutOf(data));

  if (Is2852(board)) ProgramDecoder(board, camera, data);

  const ULONG channel = in.request.channel & 3;
  const ULONG syncDetect = Word(camera, kCamSyncDetect) & 3;
  const ULONG slave = Word(data, kDataSlaveAcqMode);
  if (slave == 0) {
    LutPortWrite(lut, lutport::kInputSelect, static_cast<UCHAR>(channel << 6 | channel << 4 | syncDetect << 2));
  } else if (slave == 1 || slave == 2) {
    const ULONG source = Word(data, kDataCsyncSignalSource);
    LutPortWrite(lut, lutport::kInputSelect,
                 static_cast<UCHAR>(channel << 6 | (source == 4 ? 0 : (source & 3)) << 4 | syncDetect << 2));
  }
  LutPortWrite(lut, lutport::kWhiteReference, static_cast<UCHAR>(Word(camera, kCamWhiteReference) * 4));
  LutPortWrite(lut, lutport::kBlackReference, static_cast<UCHAR>(Word(camera, kCamBlackReference) * 4));

  ResetLogic(board);
  const UCHAR gain = static_cast<UCHAR>(Word(camera, kCamColorFilter) * 64 + (Word(camera, kCamGain) & 0x3F));
  RegWrite8(logic, Is2852(board) ? acq::m2852::kGain : acq::kGain, gain);

  const ULONG pclkSelect = Word(data, kDataPclkSelect);
  if (Is2852(board)) {
    if (slave == 0) {
      RegWrite8(logic, acq::m2852::kSyncSelect, 0);
    } else if (slave == 1 || slave == 2) {
      ULONG v = Word(data, kDataSyncSelect) ? (slave == 1 ? 8 : 9) : 0;
      if (Word(data, kDataCsyncSelect)) v += 0x04;
      if (pclkSelect) v += 0x02;
      if (Word(data, kDataCsyncLinePolarity)) v += 0x20;
      if (Word(data, kDataHsyncLinePolarity)) v += 0x80;
      if (Word(data, kDataVsyncLinePolarity)) v += 0x40;
      if (Word(data, kDataPclkLinePolarity)) v += 0x10;
      RegWrite8(logic, acq::m2852::kSyncSelect, static_cast<UCHAR>(v));
    }
  } else {
    UCHAR v = 0;
    if (Word(data, kDataCsyncLinePolarity) == 0) v += 0x20;
    if (Word(data, kDataPclkLinePolarity) == 0) v += 0x40;
    RegWrite8(logic, acq::kInputControl, v);
    UCHAR o = 0;
    if ((slave == 0 && Word(data, kDataCsyncDirection) == 0) || slave == 1) o += 0x40;
    if (pclkSelect == 1) o += 0x10;
    RegWrite8(logic, acq::kSyncOptions, o);
  }

  RegWrite32(zaro, zaro::kChannel1Mode, zaro::kChannelMode);
  RegWrite32(zaro, zaro::kChannel1Setup0C, 0x00E04700);
  RegWrite32(zaro, zaro::kLocalBusSetup, 0x80);
  RegWrite32(zaro, zaro::kConfig470, RegRead32(zaro, zaro::kConfig470) | zaro::kConfig470Dma);
  RegWrite32(zaro, zaro::kChannel1Setup14, Is2852(board) ? 0x00E54740 : 0x00E44740);
  RegWrite32(zaro, zaro::kChannel1Tag, 0);
  RegWrite32(zaro, zaro::kChannel1Setup1C, 0x00E00700);
  if (Is2852(board)) return;

  ProgramSyncChip(board, camera);
  if (const VYRA_BUFFER_ENTRY *first = FirstBuffer(in.entries, in.header.entryCount))
    ApplyGroupBytes(board, *first, true);
  RegWrite8(logic, acq::kTriggerLatches, acq::kClearLatches);
  RegWrite8(logic, acq::kOrvoLineLatches, acq::kClearLatches);
}

// Stops channel 1 if it still runs (a chain about to be replaced or freed).
void QuietChannel(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  if (!(RegRead32(zaro, zaro::kChannel1Command) & zaro::kStart)) return;
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kAbort);
  for (ULONG n = 0; n < kPolls; ++n)
    if (RegRead32(zaro, zaro::kChannel1Status) & zaro::kStopped) break;
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kReset);
}

bool AllocateChain(VYRA_BOARD *board, ULONG pages) {
  if (!AllocateNoncachedBlock(pages * PAGE_SIZE, &board->chainBlock)) return false;
  board->chainPages = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, pages * sizeof(ULONG), VYRA_POOL_TAG));
  if (!board->chainPages) {
    FreeNoncachedBlock(&board->chainBlock);
    return false;
  }
  auto *base = static_cast<PUCHAR>(board->chainBlock.address);
  for (ULONG p = 0; p < pages; ++p)
    board->chainPages[p] = MmGetPhysicalAddress(base + static_cast<SIZE_T>(p) * PAGE_SIZE).LowPart;
  return true;
}

// A chain block of the size wanted is kept and cleared as a new one would
// be, rather than freed and made again: a repeated snap would otherwise
// give its non-cached memory back and take it again every time.
bool ReuseChain(VYRA_BOARD *board, ULONG pages) {
  if (!board->chainBlock.allocated || !board->chainPages || board->chainBlock.length != pages * PAGE_SIZE) return false;
  RtlZeroMemory(board->chainBlock.address, board->chainBlock.length);
  return true;
}

// The words of the list the chain builder fills in, back into the caller's
// list (entries up to the last one the walk reached).
void WriteBackEntries(ULONG listAddress, const SetupCopy &in) {
  for (ULONG i = 0; i < in.header.entryCount; ++i) {
    const VYRA_BUFFER_ENTRY &e = in.entries[i];
    const ULONG at = listAddress + sizeof(VYRA_BUFFER_LIST_HEADER) + i * sizeof(VYRA_BUFFER_ENTRY) +
                     offsetof(VYRA_BUFFER_ENTRY, chainStartPhys);
    if (!CopyToCaller(at, &e.chainStartPhys, 5 * sizeof(ULONG))) return;
  }
}

}  // namespace

// --- function 7 ---

ULONG SetupFamilyAFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  ChainGate gate(board);
  auto *in = static_cast<SetupCopy *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SetupCopy), VYRA_POOL_TAG));
  if (!in) {
    PutResult(output, kVyraNoResources);
    return 0;
  }
  RtlCopyMemory(&in->request, input, sizeof in->request);
  in->entries = nullptr;
  LONG result = 0;
  // A list the driver cannot take: none, empty, longer than the buffer
  // slots it could name, starting with a pass entry (no buffer of its own),
  // or records of the caller that cannot be read.
  if (!CopyFromCaller(in->request.bufferList, &in->header, sizeof in->header) || in->header.entryCount == 0 ||
      in->header.entryCount > VyraData.bufferSlotCount || in->request.lines > kMostLines ||
      !CopyFromCaller(in->request.camera, in->camera, sizeof in->camera) ||
      !CopyFromCaller(in->request.analogData, in->data, sizeof in->data)) {
    result = kVyraNoResources;
  } else {
    const ULONG bytes = in->header.entryCount * sizeof(VYRA_BUFFER_ENTRY);
    in->entries = static_cast<VYRA_BUFFER_ENTRY *>(ExAllocatePoolWithTag(NonPagedPool, bytes, VYRA_POOL_TAG));
    if (!in->entries ||
        !CopyFromCaller(in->request.bufferList + sizeof(VYRA_BUFFER_LIST_HEADER), in->entries, bytes) ||
        in->entries[0].command == kListPass)
      result = kVyraNoResources;
  }
  // The chain in use is never rebuilt under a running acquisition.
  if (result == 0 && board->acqRunning) result = kVyraNoResources;
  ULONG pages = 0;
  if (result == 0) {
    pages = MeasureFamilyAChain(board, in->request, in->header, in->entries, Word(in->camera, kCamMode),
                                Word(in->camera, kCamFieldGateStart), Word(in->camera, kCamFieldGateStop));
    if (pages == 0) result = kVyraNoResources;
  }
  if (result == 0) {
    {
      GlobalLockHold hold;
      board->chainBuilt = 0;
    }
    QuietChannel(board);
    if (!ReuseChain(board, pages)) {
      FreeChain(board);
      if (!AllocateChain(board, pages)) result = kVyraNoResources;
    }
  }
  if (result == 0) {
    GlobalLockHold hold;
    board->chainOwner = CurrentProcessId();
    SetupFamilyA(board, *in);
    result = BuildFamilyAChain(board, in->request, in->header, in->entries, Word(in->camera, kCamMode),
                               Word(in->camera, kCamFieldGateStart), Word(in->camera, kCamFieldGateStop), output);
    board->chainBuilt = result == 0;
  }
  if (result == 0) WriteBackEntries(in->request.bufferList, *in);
  PutResult(output, result);
  if (in->entries) ExFreePoolWithTag(in->entries, VYRA_POOL_TAG);
  ExFreePoolWithTag(in, VYRA_POOL_TAG);
  return 0;
}

void ForgetLutTables(VYRA_BOARD *board) {
  GlobalLockHold hold;
  board->lutKnown = 0;
}

void FreeChain(VYRA_BOARD *board) {
  board->chainBuilt = 0;
  if (board->chainPages) ExFreePoolWithTag(board->chainPages, VYRA_POOL_TAG);
  board->chainPages = nullptr;
  FreeNoncachedBlock(&board->chainBlock);
}

void ReleaseChainsOver(ULONG slot) {
  for (ULONG b = 0; b < kVyraBoards; ++b) {
    VYRA_BOARD *board = &VyraData.boards[b];
    if (!board->initialized || !board->chainBuffers) continue;
    bool uses = false;
    {
      GlobalLockHold hold;
      if (board->chainBuilt)
        for (ULONG i = 0; i < board->bufferCount && !uses; ++i) uses = board->chainBuffers[i].slot == slot;
      if (uses) board->chainBuilt = 0;
    }
    if (uses && board->acqRunning) StopAcquisition(board);
    else if (uses) QuietChannel(board);
  }
}

void ForgetChainsOf(VYRA_BOARD *board, ULONG owner) {
  {
    GlobalLockHold hold;
    if (board->chainOwner == owner) board->chainBuilt = 0;
  }
  ForgetFamilyBOf(board, owner);
}

// --- function 8 ---

namespace {

struct StartCopy {
  VYRA_FAMILY_A_START request;
  UCHAR camera[kAnalogCameraBytes];
  UCHAR data[kAnalogDataBytes];
  VYRA_BUFFER_ENTRY first;  // the list's first entry that is not a pass entry
  bool hasFirst;
};

// Whether the video input is there to acquire: the external pixel clock,
// else the decoder's lock (2852) or a steady lock signal (2851).
LONG CheckInput(VYRA_BOARD *board, const StartCopy &in) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (Word(in.data, kDataPclkSelect) == 1) {
    if (Is2852(board)) {
      RegRead8(logic, acq::m2852::kScale);
      return RegRead8(logic, acq::m2852::kScale) ? 0 : kVyraNoPixelClock;
    }
    return RegRead8(logic, acq::kInputControl) & acq::kPixelClock ? 0 : kVyraNoPixelClock;
  }
  if (Is2852(board)) return WaitDecoderLock(board) == 1 ? 0 : kVyraNotLocked;
  LARGE_INTEGER start, steady, now;
  KeQuerySystemTime(&start);
  steady = start;
  bool high = false;
  for (;;) {
    KeQuerySystemTime(&now);
    if ((now.QuadPart - start.QuadPart) / 10000 >= 1000) return kVyraNotLocked;
    if (RegRead8(logic, acq::kInputStatus) & acq::kInputLocked) {
      if (!high) steady = now;
      high = true;
      if ((now.QuadPart - steady.QuadPart) / 10000 >= 10) return 0;
    } else {
      high = false;
    }
  }
}

void WriteWindow(VYRA_BOARD *board, const StartCopy &in) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  const VYRA_FAMILY_A_START &r = in.request;
  const ULONG type = Word(in.camera, kCamType);
  const bool fieldMode = Word(in.camera, kCamMode) == 1;
  LONG x0 = static_cast<LONG>(r.xStart + Word(in.camera, kCamWinXoff));
  LONG y0 = static_cast<LONG>(Word(in.camera, kCamWinYoff) + (fieldMode ? r.yStart / 2 : r.yStart));
  if (!Is2852(board)) {
    if (type == 2 || type == 3 || type == 7) {
      x0 += 13;
      y0 -= 1;
    } else {
      x0 += 6;
    }
  }
  if (y0 == 0) y0 = 1;
  const ULONG s = r.hScale == 2 ? 1 : r.hScale == 4 ? 2 : r.hScale == 8 ? 3 : 0;
  const LONG w = static_cast<LONG>(((r.width >> s) & 0xFFFC) << s);
  const LONG h = static_cast<LONG>(fieldMode ? r.height / 2 : r.height);
  if (Is2852(board) && r.vScale != 0) y0 += 1;
  const LONG y1 = y0 + h;
  const UCHAR scale = static_cast<UCHAR>(s << 4);
  auto pair = [&](ULONG high, ULONG low, LONG v) {
    RegWrite8(logic, high, static_cast<UCHAR>(v >> 8));
    RegWrite8(logic, low, static_cast<UCHAR>(v));
  };
  if (Is2852(board)) {
    using namespace acq::m2852;
    pair(kX0High, kX0Low, x0);
    pair(kX1High, kX1Low, x0 + w);
    RegWrite8(logic, kScale, scale);
    pair(kY0High, kY0Low, y0);
    pair(kY1High, kY1Low, y1);
  } else {
    pair(acq::kX0High, acq::kX0Low, x0);
    pair(acq::kX1High, acq::kX1Low, x0 + w);
    RegWrite8(logic, acq::kScale, scale);
    pair(acq::kY0High, acq::kY0Low, y0);
    pair(acq::kY1High, acq::kY1Low, y1);
  }
}

UCHAR ChooseControl(VYRA_BOARD *board, const StartCopy &in, UCHAR base) {
  const VYRA_FAMILY_A_START &r = in.request;
  const bool fieldMode = Word(in.camera, kCamMode) == 1;
  const bool vScaled = r.vScale == 2 || r.vScale == 4 || r.vScale == 8;
  if (Is2852(board)) {
    if (fieldMode && !vScaled) return static_cast<UCHAR>(base + (r.fieldSelect == 1 ? 0x41 : 0x81));
    return static_cast<UCHAR>(base + 0x01);
  }
  if (fieldMode) {
    if (vScaled) return static_cast<UCHAR>(base + 0x81);
    return static_cast<UCHAR>(base + (r.fieldSelect == 1 ? 0x89 : 0x49));
  }
  switch (r.fieldMode) {
    case 0: return static_cast<UCHAR>(base + 0x41);
    case 1: return static_cast<UCHAR>(base + 0x81);
    case 2: return static_cast<UCHAR>(base + 0x01);
    default: return board->controlByte;
  }
}

void WriteStatusLine(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

// The chain's buffer whose first descriptor the caller names: function 8
// starts channel 1 only at an address the driver recorded itself.
bool KnownStart(const VYRA_BOARD *board, ULONG physical) {
  for (ULONG i = 0; i < board->bufferCount; ++i)
    if (board->acqWorkA[i] == physical) return true;
  return false;
}

}  // namespace

ULONG StartFamilyAFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  ChainGate gate(board);
  auto *in = static_cast<StartCopy *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(StartCopy), VYRA_POOL_TAG));
  if (!in) {
    PutResult(output, kVyraNoResources);
    return 0;
  }
  RtlCopyMemory(&in->request, input, sizeof in->request);
  const VYRA_FAMILY_A_START &r = in->request;
  LONG result = 0;
  VYRA_BUFFER_LIST_HEADER header{};
  in->hasFirst = false;
  if (!CopyFromCaller(r.camera, in->camera, sizeof in->camera) ||
      !CopyFromCaller(r.analogData, in->data, sizeof in->data) ||
      !CopyFromCaller(r.bufferList, &header, sizeof header)) {
    result = kVyraNoResources;
  } else {
    for (ULONG i = 0; i < header.entryCount && i < VyraData.bufferSlotCount && result == 0; ++i) {
      if (!CopyFromCaller(r.bufferList + sizeof header + i * sizeof(VYRA_BUFFER_ENTRY), &in->first, sizeof in->first))
        result = kVyraNoResources;
      else if (in->first.command != kListPass) {
        in->hasFirst = true;
        break;
      }
    }
  }
  // Only a chain this process built and that still stands, only from one
  // of its buffers' starts, and never twice at once.
  if (result == 0 && (!board->chainBuilt || board->chainOwner != CurrentProcessId() || board->bufferCount == 0 ||
                      !KnownStart(board, r.firstDescriptor) || board->acqRunning))
    result = kVyraNoResources;
  if (result != 0) {
    PutResult(output, result);
    ExFreePoolWithTag(in, VYRA_POOL_TAG);
    return 0;
  }

  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR lut = board->blocks[BLOCK_LUT_PORT];
  board->acqDone = 0;
  board->chainEnded = 0;
  board->rotateChannels = r.rotateChannels;
  const UCHAR base = board->triggeredStart ? 0x02 : 0x10;
  if (board->lockCheck) result = CheckInput(board, *in);
  if (result == 0) {
    board->dmaPaused = 0;
    board->historyCount = 0;
    for (ULONG i = 0; i < kVyraHistory; ++i) reinterpret_cast<PULONG>(board->acqWork4000)[i] = 0xFFFFFFFFu;
    if (Is2852(board)) {
      RegWrite8(logic, acq::m2852::kEnables, acq::m2852::kFrameEnable | acq::m2852::kPauseEnable);
      RegWrite8(logic, acq::m2852::kSkip,
                static_cast<UCHAR>(r.skipCount && board->revision == 1 ? r.skipCount + 1 : r.skipCount));
      RegWrite8(logic, acq::m2852::kLineControl, 0);
    } else {
      const ULONG type = Word(in->camera, kCamType);
      UCHAR standard = 0;
      if (type == 1 || type == 3 || type == 7 || type == 8) standard += 0x80;
      if (type == 0 || type == 1 || type == 8) standard += 0x40;
      RegWrite8(logic, acq::kVideoStandard, standard);
      RegWrite8(logic, acq::kSkip, static_cast<UCHAR>(r.skipCount));
      RegWrite8(logic, acq::kLineOffset, 0);
    }
    board->lastFrame = -1;
    if (r.setWindow) {
      WriteWindow(board, *in);
      if (!board->triggeredStart) {
        PollByte(board, logic, acq::kStatus, acq::kVerticalBlank, 0);
        PollByte(board, logic, acq::kStatus, acq::kVerticalBlank, acq::kVerticalBlank);
      }
      if (Word(in->data, kDataSlaveAcqMode) != 2 && Is2852(board) && Word(in->camera, kCamInterlaceSelect) == 1)
        PollByte(board, logic, acq::m2852::kLineControl, acq::m2852::kOddField, 0);
      board->controlByte = ChooseControl(board, *in, base);
      if (!Is2852(board)) RegWrite8(logic, acq::kCommand, acq::kResetLogic);
      RegWrite8(logic, acq::kControl, board->controlByte);
    }
    if (Is2852(board)) {
      WriteStatusLine(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte));
    } else {
      WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte));
      WriteStatusLine(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte ^ 1));
    }
    const UCHAR select = LutPortRead(lut, lutport::kInputSelect);
    LutPortWrite(lut, lutport::kInputSelect,
                 static_cast<UCHAR>((board->acqWorkB[0] & 3) << lutport::kBankShift | (select & lutport::kBelowBank)));
    RegRead8(logic, Is2852(board) ? acq::m2852::kFrameStatus : acq::kStatus);

    // The state goes before the board can raise an interrupt.
    board->acqRunning = 1;
    board->bufferLatch = 1;
    board->acqDone = board->chainEnded = board->frameLatch = board->statusLatch = 0;
    board->endSeen = board->historyCount = board->frameSeen = board->holdFlag = 0;
    board->acqOwner = CurrentProcessId();

    RegWrite32(zaro, zaro::kChannel1Command, zaro::kResume);
    RegWrite32(zaro, zaro::kChannel1Link, r.firstDescriptor);
    RegWrite32(zaro, zaro::kChannel1Command, zaro::kStart);

    RegWrite32(zaro, zaro::kLocalEnable, Is2852(board) ? zaro::kAcquisitionInput : zaro::kLocalInputMask);
    RegWrite32(zaro, zaro::kIntControl, zaro::kIntMaster | zaro::kChainEndSource);
    RegWrite32(zaro, zaro::kChannel2Command, zaro::kReset);  // an empty frame FIFO
    if (!Is2852(board)) {
      board->intControlShadow = acq::kPauseStatus | acq::kFrameStatus;
      RegWrite8(logic, acq::kStatus, board->intControlShadow);
      board->intEnableShadow |= acq::kSourceFrame | acq::kSourceSecondary;
      RegWrite8(logic, acq::kSources, board->intEnableShadow);
    }
    if (!r.triggered) {
      RegWrite8(logic, acq::kCommand, Is2852(board) ? acq::kArm | acq::kStart : acq::kStart);
    } else if (Is2852(board)) {
      RegWrite8(logic, acq::kCommand, acq::kArm);
      RegWrite8(logic, acq::m2852::kOutputStrobe, 0xFF);
      using namespace acq::m2852;
      static const ULONG kTriggerRegisters[10] = {StatusOutput(0), StatusOutput(1), StatusOutput(2), StatusOutput(3),
                                                  StatusOutput(4), StatusOutput(5), StatusOutput(6), StatusOutput(7),
                                                  kTriggerSourceA, kTriggerSourceB};
      for (ULONG i = 0; i < 10; ++i) RegWrite8(logic, kTriggerRegisters[i], static_cast<UCHAR>(r.triggerBytes[i]));
    } else if (in->hasFirst) {
      ApplyGroupBytes(board, in->first, false);
    }
  }
  PutResult(output, result);
  ExFreePoolWithTag(in, VYRA_POOL_TAG);
  return 0;
}

// --- the 2851's sync chip and the 2852's decoder lock ---

void SyncChipWrite(VYRA_BOARD *board, ULONG reg, ULONG value) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  LineStep(logic, acq::kPinClock | acq::kPinData);
  LineStep(logic, acq::kPinClock);
  LineStep(logic, 0);
  SendBits(logic, 0xB2, 8);
  IdleClock(logic);
  SendBits(logic, reg & 0xF, 4);
  SendBits(logic, value & 0xF, 4);
  IdleClock(logic);
  LineStep(logic, 0);
  LineStep(logic, acq::kPinClock);
  LineStep(logic, acq::kPinClock | acq::kPinData);
}

UCHAR SyncChipRead(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  constexpr UCHAR kReading = acq::kPinRelease | acq::kPinData;
  LineStep(logic, kReading);
  LineStep(logic, kReading | acq::kPinClock);
  ULONG result = (RegRead8(logic, acq::kBusPins) & acq::kPinData) << 7;
  for (int bit = 6; bit >= 0; --bit) {
    LineStep(logic, kReading);
    LineStep(logic, kReading);
    LineStep(logic, kReading | acq::kPinClock);
    result |= (RegRead8(logic, acq::kBusPins) & 1u) << bit;
  }
  LineStep(logic, kReading);
  return static_cast<UCHAR>(result);
}

void ProgramSyncChip(VYRA_BOARD *board, const UCHAR *camera) {
  auto key = [camera](ULONG n) { return Word(camera, kCamSyncChip + 4 * n); };
  // The keys in record order.
  const ULONG csyncPolar = key(0), blankPolar = key(1), clampPolar = key(2), clockSelect = key(3),
              linePixels = key(4), burstVal = key(5), csyncRaw = key(6), rawClamp = key(7), ttlSync = key(8),
              hdelay = key(9), noiseGate = key(10), vcrMode = key(11), sleepMode = key(12), threshold = key(13),
              vgaMode = key(14), clockDiv4 = key(15), videoMode = key(16), configPin3 = key(17),
              blankWidth = key(18);
  const ULONG l = linePixels * 2 - 1024;
  auto bits4 = [](ULONG b3, ULONG b2, ULONG b1, ULONG b0) {
    return (b3 & 1) << 3 | (b2 & 1) << 2 | (b1 & 1) << 1 | (b0 & 1);
  };
  const ULONG values[11] = {
      bits4(clockSelect, clampPolar, blankPolar, csyncPolar),
      l & 0xF,
      l >> 4 & 0xF,
      (burstVal & 1) << 3 | (l >> 8 & 7),
      bits4(blankWidth, ttlSync, rawClamp, csyncRaw),
      hdelay & 0xF,
      (noiseGate & 1) << 3 | (hdelay >> 4 & 7),
      configPin3 * 4,
      (sleepMode * 2 + vcrMode) * 4 + 2,
      (clockDiv4 * 2 + vgaMode) * 4 + threshold,
      videoMode + (board->configD & 1 ? 8 : 0),
  };
  for (ULONG r = 0; r < 11; ++r) SyncChipWrite(board, r, values[r]);
}

ULONG WaitDecoderLock(VYRA_BOARD *board) {
  using namespace decoderport;
  PUCHAR port = board->blocks[BLOCK_DECODER_PORT];
  const UCHAR saved24 = DecoderPortRead(port, kNoiseGateStart), saved25 = DecoderPortRead(port, kNoiseGateStart + 1);
  const ULONG count = (DecoderPortRead(port, kHCountStart) | DecoderPortRead(port, kHCountStart + 1) << 8) + 1;
  DecoderPortWrite(port, kNoiseGateStart, static_cast<UCHAR>(count));
  DecoderPortWrite(port, kNoiseGateStart + 1, static_cast<UCHAR>(count >> 8));
  const UCHAR r1 = static_cast<UCHAR>(DecoderPortRead(port, kClockOptions) & ~0x04);
  ULONG result = 0;
  for (ULONG pass = 0; pass < 255 && result != 1; ++pass) {
    for (ULONG tries = 0; tries < 1000; ++tries) {
      DecoderPortWrite(port, kClockOptions, r1);
      const UCHAR r7 = DecoderPortRead(port, kStatus);
      if (!(r7 & kBusy)) {
        result = r7 & kLocked;
        break;
      }
    }
  }
  DecoderPortWrite(port, kNoiseGateStart, saved24);
  DecoderPortWrite(port, kNoiseGateStart + 1, saved25);
  return result;
}
