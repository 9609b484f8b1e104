// Board identification, start and release; the board information record.
#include "pcivyra.h"

namespace {

struct IdentifierModel {
  ULONG pciId;
  ULONG model;
};

const IdentifierModel kModels[] = {
    {0x6A051E3D, MODEL_2852}, {0x6A151E3D, MODEL_2852}, {0x6A251E3D, MODEL_2874}, {0x6A451E3D, MODEL_2851},
    {0x6A551E3D, MODEL_2851}, {0x6A651E3D, MODEL_2861}, {0x6A951E3D, MODEL_2861}, {0x6A751E3D, MODEL_2872},
    {0x6A851E3D, MODEL_2872},
};

ULONG ModelOf(ULONG pciId) {
  for (const IdentifierModel &m : kModels)
    if (m.pciId == pciId) return m.model;
  return 0;
}

using boardmap::kWindow0Length, boardmap::kWindow1Length;

// The Orvo set-up of the 287x: 32-bit writes, in this order.
struct OrvoWrite {
  ULONG offset;
  ULONG value;
};
using orvo::InputConfig, orvo::InputSource, orvo::kSetup784;
const OrvoWrite kOrvoSetup[] = {
    {InputSource(8), 0x34},        {InputConfig(4), 0xC0001},     {InputSource(12), 0x36},
    {InputConfig(6), 0xC0001},     {InputSource(13), 0x37},       {InputConfig(7), 0xC0001},
    {InputSource(9), 5},           {InputConfig(5), 0xC0001},     {kSetup784, 0x01000000},
    {kSetup784 + 0x04, 0x01000000}, {kSetup784 + 0x08, 0x01000000}, {kSetup784 + 0x0C, 0x01000000},
    {kSetup784 + 0x10, 0x01000000}, {kSetup784 + 0x14, 0x01000000}, {kSetup784 + 0x18, 0x01000000},
    {orvo::kSetup784Last, 0x01000000}, {orvo::kSetup77C, 0x02020202}, {orvo::kSetup780, 0x02020202},
    {orvo::kSetup740, 0x31127733},
};

// The 2852's revision, corrected by its word 0x64.
ULONG AdjustedRevision(ULONG revision, ULONG word64) {
  if (revision == 2 && word64 > 4) return word64 - 4;
  if (revision == 2 && word64 == 4) return 3;
  if (revision == 1 && word64 == 2) return 2;
  return revision;
}

// Look-up-table banks: bits 6-7 of indexed register 0 select each bank in turn.
void InitLutBanks(PUCHAR port) {
  for (UCHAR bank = 0; bank < 4; ++bank) {
    const UCHAR below = LutPortRead(port, lutport::kInputSelect) & lutport::kBelowBank;
    const UCHAR value = static_cast<UCHAR>(below | bank << lutport::kBankShift);
    for (int i = 0; i < 4; ++i) LutPortWrite(port, lutport::kInputSelect, value);
  }
}

bool LatestBoard(const VYRA_BOARD *b) {
  switch (b->modelCode) {
    case MODEL_2861:
    case MODEL_2863:
      return true;
    case MODEL_2872:
      return b->revision != 0;
    case MODEL_2874:
      return b->revision >= 4;
    default:
      return false;
  }
}

void FillCounterTables() {
  // The pair's registers, the counter's 16-bit ones and its 32-bit ones.
  const ULONG steps[3] = {0, orvo::kOddStep16, orvo::kOddStep32};
  for (ULONG t = 0; t < 3; ++t)
    for (ULONG c = 0; c < kVyraCounters; ++c) VyraData.counterOffsets[t][c] = orvo::PairBase(c) + (c & 1) * steps[t];
}

void SetupTimingChip(VYRA_BOARD *board) {
  FillCounterTables();
  PUCHAR orvo = board->blocks[BLOCK_ORVO];
  board->orvoPresent = RegRead16(orvo, orvo::kIdentity) == orvo::kIdentityValue;
  board->counterClass[0][0] = 0;
  board->counterClass[0][1] = 2;
  board->counterClass[1][0] = 3;
  board->counterClass[1][1] = 5;
  board->counterClass[2][0] = board->orvoPresent ? 4 : 6;
  board->counterClass[2][1] = board->orvoPresent ? 1 : 7;
  board->counterClassLength = 2;
  if (board->orvoPresent)
    for (const OrvoWrite &w : kOrvoSetup) RegWrite32(orvo, w.offset, w.value);
}

void FreeWorkBlocks(VYRA_BOARD *board) {
  FreeChain(board);
  FreeFamilyB(board);
  if (board->chainBuffers) ExFreePoolWithTag(board->chainBuffers, VYRA_POOL_TAG);
  board->chainBuffers = nullptr;
  if (board->acqWorkA) ExFreePoolWithTag(board->acqWorkA, VYRA_POOL_TAG);
  if (board->acqWorkB) ExFreePoolWithTag(board->acqWorkB, VYRA_POOL_TAG);
  if (board->acqWork4000) ExFreePoolWithTag(board->acqWork4000, VYRA_POOL_TAG);
  board->acqWorkA = board->acqWorkB = nullptr;
  board->acqWork4000 = nullptr;
}

}  // namespace

ULONG StartBoard(VYRA_DEVICE_EXTENSION *ext, PCM_PARTIAL_RESOURCE_LIST raw, PCM_PARTIAL_RESOURCE_LIST translated,
                 VYRA_BOARD *board, ULONG index) {
  RtlZeroMemory(board, sizeof *board);
  KeInitializeEvent(&board->serialGate, SynchronizationEvent, TRUE);
  KeInitializeEvent(&board->chainGate, SynchronizationEvent, TRUE);
  const ULONG count = raw->Count < translated->Count ? raw->Count : translated->Count;
  for (ULONG i = 0; i < count && i < kMaxPartialResources; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR &r = raw->PartialDescriptors[i];
    const CM_PARTIAL_RESOURCE_DESCRIPTOR &t = translated->PartialDescriptors[i];
    if (r.Type == CmResourceTypeMemory) {
      const ULONG length = t.u.Memory.Length;
      ASSERT((length == kWindow1Length) || (length == kWindow0Length));
      VYRA_WINDOW *w = length == kWindow0Length ? &board->window0 : length == kWindow1Length ? &board->window1 : nullptr;
      if (!w) continue;
      w->address = static_cast<PUCHAR>(MmMapIoSpace(t.u.Memory.Start, length, MmNonCached));
      if (!w->address) continue;
      w->physical = t.u.Memory.Start.LowPart;
      w->length = length;
    } else if (r.Type == CmResourceTypeInterrupt) {
      board->interruptVector = t.u.Interrupt.Vector;
      board->interruptLevel = static_cast<UCHAR>(t.u.Interrupt.Level);
      board->interruptAffinity = t.u.Interrupt.Affinity;
    }
  }

  if (InitBoardHardware(board, index) != 0) {
    LogMessage("InitBoardHardware failed.");
    return 0;
  }

  const NTSTATUS status = IoConnectInterrupt(&board->interruptObject, InterruptEntry, board, nullptr,
                                             board->interruptVector, board->interruptLevel, board->interruptLevel,
                                             LevelSensitive, TRUE, board->interruptAffinity, FALSE);
  if (!NT_SUCCESS(status)) {
    VYRA_TRACE(DBG_TRACE, "Failed to Connect Intr: status %lx\n", static_cast<unsigned long>(status));
    LogMessage("Failed to Connect Intr: status %lx\n", static_cast<unsigned long>(status));
    LogEvent(u"Unable to connect system IRQ", STATUS_UNSUCCESSFUL, static_cast<NTSTATUS>(0xC0040002));
    board->interruptObject = nullptr;
    VyraData.interrupts[index] = nullptr;
    return 0;
  }
  VyraData.interrupts[index] = board->interruptObject;
  board->interruptConnected = 1;
  return 1;
}

LONG InitBoardHardware(VYRA_BOARD *board, ULONG index) {
  if (board->window0.length < kWindow0Length || board->window1.length < kWindow1Length) {
    LogMessage("BAR0 or BAR1 is too small");
    return -45;
  }
  if (board->window0.length > kWindow0Length || board->window1.length > kWindow1Length)
    LogMessage("BAR0 or BAR1 is too large");

  PUCHAR zaro = board->window0.address;
  PUCHAR window1 = board->window1.address;
  board->blocks[BLOCK_ZARO] = zaro;
  RegWrite32(zaro, zaro::kControl24, RegRead32(zaro, zaro::kControl24) & ~zaro::kControl24Bit8);
  RegWrite32(zaro, zaro::kWindow0Base, (board->window0.physical & ~0xFu) | 0x2080);
  RegWrite32(zaro, zaro::kPciCommand, RegRead32(zaro, zaro::kPciCommand) | 0x4);

  const ULONG signature = RegRead32(zaro, zaro::kSignature);
  board->zaroGeneration = (signature & zaro::kFirstGeneration) ? 1 : 2;
  if (signature == 0xFFFFFFFF) LogMessage("ZaroCSIGR = 0x%8.8x", static_cast<unsigned>(signature));

  board->window1PhysicalAgain = board->window1.physical;
  RegWrite32(zaro, zaro::kWindow1Base, board->window1.physical | 0x8E);
  RegWrite32(zaro, zaro::kPageSelect, 0x04000000);

  board->pciId = RegRead32(zaro, zaro::kPciId);
  board->modelCode = ModelOf(board->pciId);
  if (!board->modelCode) {
    LogMessage("B->pci_id = 0x%8.8x is unknown", static_cast<unsigned>(board->pciId));
    return -45;
  }

  RegWrite32(zaro, zaro::kWindowSelect, RegRead32(zaro, zaro::kWindowSelect) | zaro::kShowConfigMemory);
  board->serialNumber = RegRead32(window1, configrom::kSerial);

  for (int b = BLOCK_ACQUISITION; b <= BLOCK_ONBOARD_MEMORY; ++b) board->blocks[b] = nullptr;
  board->blocks[BLOCK_WINDOW0_3000] = zaro + boardmap::kWindow0Block3000;
  board->blocks[BLOCK_WINDOW1] = window1;

  if (board->modelCode == MODEL_2852) {
    board->familyAWord64 = RegRead32(window1, configrom::kWord64);
    board->revision = AdjustedRevision(RegRead32(window1, configrom::kWord54), board->familyAWord64);
    board->configA = 0;
    board->configB = 0;
    board->configC = 1;
    board->configD = 0;
    RtlZeroMemory(board->configMemory, sizeof board->configMemory);
    board->blocks[BLOCK_ACQUISITION] = zaro + boardmap::kAcquisitionBase;
    board->blocks[BLOCK_DECODER_PORT] = zaro + boardmap::kDecoderPort2852;
    board->blocks[BLOCK_LUT_PORT] = zaro + boardmap::kLutPort2852;
    InitLutBanks(board->blocks[BLOCK_LUT_PORT]);
  } else {
    ReadConfigMemory(board);
    PUCHAR logic = zaro + boardmap::kAcquisitionBase;
    board->blocks[BLOCK_ACQUISITION] = logic;
    const bool familyA = board->modelCode == MODEL_2851 || board->modelCode == MODEL_2853;
    if (familyA) {
      board->blocks[BLOCK_LUT_PORT] = zaro + boardmap::kLutPort2851;
    } else {
      board->blocks[BLOCK_MEMORY_CONTROLLER] = zaro + boardmap::kMemoryControllerBase;
      board->blocks[BLOCK_ORVO] = zaro + boardmap::kOrvoBase;
      board->blocks[BLOCK_FPGA_PORT] = zaro + boardmap::kFpgaPortBase;
      board->blocks[BLOCK_COLOUR] = zaro + boardmap::kColourBase;
      board->blocks[BLOCK_WINDOW0_200] = zaro + boardmap::kWindow0Block200;
      board->blocks[BLOCK_SERIAL] = zaro + boardmap::kSerialBase;
      board->blocks[BLOCK_ONBOARD_MEMORY] = window1;
    }
    const bool newer = (board->modelCode == MODEL_2861 || Is287x(board->modelCode)) && board->revision >= 4;
    board->acqReg14Shadow = newer ? 1 : 0;
    RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
    board->acqIdByte = RegRead8(logic, acq::kVersion);
    if (familyA) {
      RegWrite8(logic, acq::kSyncOptions, 0x40);
      InitLutBanks(board->blocks[BLOCK_LUT_PORT]);
      LutPortWrite(board->blocks[BLOCK_LUT_PORT], lutport::kInputSelect, 4);
    }
    if (Is287x(board->modelCode)) SetupTimingChip(board);
    const UCHAR lines = RegRead8(logic, acq::kTriggerLines);
    board->firstLine = lines >> 5 & 7;
    board->lineCount = (lines & 0x1F) >= board->firstLine ? (lines & 0x1F) - board->firstLine : 0;
    RtlZeroMemory(board->lineUse, sizeof board->lineUse);
  }

  InitTriggerState(board);
  board->lastFrame = -1;
  if (board->modelCode == MODEL_2852) RegRead8(board->blocks[BLOCK_ACQUISITION], acq::m2852::kStatus);

  const ULONG config470 = RegRead32(zaro, zaro::kConfig470) & 0xFFFFF000u;
  RegWrite32(zaro, zaro::kConfig470, config470 | (LatestBoard(board) ? 0x242 : 0x3F7));
  RegWrite32(zaro, zaro::kConfig28, 0x61F);
  RegWrite8(zaro, zaro::kByte30D, 0xFF);

  board->acqRunning = 0;
  board->acqDone = 0;
  board->acqOwner = 0;
  board->recordIndex = index;
  board->initialized = 1;
  return 0;
}

ULONG ReadConfigMemory(VYRA_BOARD *board) {
  if (board->modelCode == MODEL_2852) return kVyraBadModel;
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR window1 = board->window1.address;
  const ULONG saved = RegRead32(zaro, zaro::kWindowSelect);
  RegWrite32(zaro, zaro::kWindowSelect, saved | zaro::kShowConfigMemory);
  board->revision = RegRead32(window1, configrom::kWord64);
  board->configA = RegRead32(window1, configrom::kConfigA);
  board->configB = RegRead32(window1, configrom::kConfigB);
  board->configC = RegRead32(window1, configrom::kWord54);
  board->configD = RegRead32(window1, configrom::kConfigD);
  RtlZeroMemory(board->configMemory, sizeof board->configMemory);
  for (ULONG i = 0; i < configrom::kTableWords; ++i)
    board->configMemory[i] = RegRead32(window1, configrom::kTable + 4 * i);
  RegWrite32(zaro, zaro::kWindowSelect, saved);
  return 0;
}

ULONG StopBoard(PDEVICE_OBJECT device, VYRA_BOARD *board, ULONG index) {
  if (!board) return 0;
  // The record goes with the board: what processes still have locked for
  // it is unlocked first, or its pages would stay locked with nobody left
  // to unlock them.
  if (board->initialized) {
    for (ULONG slot = 0; slot < kVyraMemorySlots; ++slot) UnlockMemorySlot(board, slot, 0);
    SerialReleaseTransfers(board);
  }
  // The board stops writing into memory before its chain and the
  // processes' buffers can go.
  if (board->initialized && board->blocks[BLOCK_ZARO] && board->blocks[BLOCK_ACQUISITION]) AbortAcquisition(board);
  if (board->interruptObject) {
    if (board->blocks[BLOCK_ACQUISITION]) RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kSources, 0);
    IoDisconnectInterrupt(board->interruptObject);
    VyraData.interrupts[index] = nullptr;
    VYRA_TRACE(DBG_DISCONNECT, "Interrupt disconnect\n");
  }
  FreeWorkBlocks(board);
  RtlZeroMemory(board, sizeof *board);
  return 1;
}

void ReleaseBoard(VYRA_DEVICE_EXTENSION *ext) {
  VYRA_BOARD *board = &VyraData.boards[ext->BoardIndex];
  const VYRA_WINDOW w0 = board->window0;
  const VYRA_WINDOW w1 = board->window1;
  StopBoard(ext->DeviceObject, board, ext->BoardIndex);
  if (w0.address) MmUnmapIoSpace(w0.address, w0.length);
  if (w1.address) MmUnmapIoSpace(w1.address, w1.length);
}

ULONG BoardInformation(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  ULONG size;
  RtlCopyMemory(&size, input + 12, 4);
  if (size != kVyraMaxOutput) return 1;
  VYRA_BOARD_INFO info{};
  info.size = kVyraMaxOutput;
  info.serialNumber = board->serialNumber;
  info.pciId = board->pciId;
  info.modelCode = board->modelCode;
  info.revision = board->revision;
  info.configC = board->configC;
  info.configD = board->configD;
  info.configA = board->configA;
  info.configB = board->configB;
  info.interruptConnected = board->interruptConnected;
  info.reserved = 0;
  info.zaroGeneration = board->zaroGeneration;
  // The mapping and block addresses stay 0: they would tell any process
  // where kernel memory lies.
  info.window0Length = board->window0.length;
  info.window1Length = board->window1.length;
  RtlCopyMemory(info.configMemory, board->configMemory, sizeof info.configMemory);
  RtlCopyMemory(output, &info, sizeof info);
  return 0;
}

ULONG ConfigMemoryFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  const ULONG result = ReadConfigMemory(board);
  RtlCopyMemory(output, &result, 4);
  return 0;
}
