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

// ZARO registers.
constexpr ULONG kZaroControl24 = 0x24;
constexpr ULONG kZaroWindow0Base = 0xC0;
constexpr ULONG kZaroWindow1Base = 0xC4;
constexpr ULONG kZaroPageSelect = 0xD4;
constexpr ULONG kZaroWindowSelect = 0xF4;
constexpr ULONG kZaroPciId = 0x300;
constexpr ULONG kZaroPciCommand = 0x304;
constexpr ULONG kZaroSignature = 0x460;
constexpr ULONG kZaroConfig470 = 0x470;
constexpr ULONG kZaroConfig28 = 0x28;
constexpr ULONG kZaroByte30D = 0x30D;

// The Orvo set-up of the 287x: 32-bit writes, in this order.
struct OrvoWrite {
  ULONG offset;
  ULONG value;
};
const OrvoWrite kOrvoSetup[] = {
    {0x670, 0x34},       {0x6B0, 0xC0001},    {0x678, 0x36},       {0x6B8, 0xC0001},    {0x67A, 0x37},
    {0x6BC, 0xC0001},    {0x672, 5},          {0x6B4, 0xC0001},    {0x784, 0x01000000}, {0x788, 0x01000000},
    {0x78C, 0x01000000}, {0x790, 0x01000000}, {0x794, 0x01000000}, {0x798, 0x01000000}, {0x79C, 0x01000000},
    {0x7A0, 0x01000000}, {0x77C, 0x02020202}, {0x780, 0x02020202}, {0x740, 0x31127733},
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
    const UCHAR value = static_cast<UCHAR>((LutPortRead(port, 0) & 0x3F) | bank << 6);
    for (int i = 0; i < 4; ++i) LutPortWrite(port, 0, value);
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
  static const ULONG kTables[3][10] = {
      {0, 0, 0x100, 0x100, 0x200, 0x200, 0x300, 0x300, 0x400, 0x400},
      {0, 2, 0x100, 0x102, 0x200, 0x202, 0x300, 0x302, 0x400, 0x402},
      {0, 4, 0x100, 0x104, 0x200, 0x204, 0x300, 0x304, 0x400, 0x404},
  };
  RtlCopyMemory(VyraData.counterOffsets, kTables, sizeof kTables);
}

void SetupTimingChip(VYRA_BOARD *board) {
  FillCounterTables();
  PUCHAR orvo = board->blocks[BLOCK_ORVO];
  board->orvoPresent = RegRead16(orvo, 0x700) == 0x158;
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
      ASSERT((length == 0x10000) || (length == 0x4000));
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
  RegWrite32(zaro, kZaroControl24, RegRead32(zaro, kZaroControl24) & ~0x100u);
  RegWrite32(zaro, kZaroWindow0Base, (board->window0.physical & ~0xFu) | 0x2080);
  RegWrite32(zaro, kZaroPciCommand, RegRead32(zaro, kZaroPciCommand) | 0x4);

  const ULONG signature = RegRead32(zaro, kZaroSignature);
  board->zaroGeneration = (signature & 0xF0) ? 1 : 2;
  if (signature == 0xFFFFFFFF) LogMessage("ZaroCSIGR = 0x%8.8x", static_cast<unsigned>(signature));

  board->window1PhysicalAgain = board->window1.physical;
  RegWrite32(zaro, kZaroWindow1Base, board->window1.physical | 0x8E);
  RegWrite32(zaro, kZaroPageSelect, 0x04000000);

  board->pciId = RegRead32(zaro, kZaroPciId);
  board->modelCode = ModelOf(board->pciId);
  if (!board->modelCode) {
    LogMessage("B->pci_id = 0x%8.8x is unknown", static_cast<unsigned>(board->pciId));
    return -45;
  }

  RegWrite32(zaro, kZaroWindowSelect, RegRead32(zaro, kZaroWindowSelect) | 1);
  board->serialNumber = RegRead32(window1, 4);

  for (int b = BLOCK_ACQUISITION; b <= BLOCK_ONBOARD_MEMORY; ++b) board->blocks[b] = nullptr;
  board->blocks[BLOCK_WINDOW0_3000] = zaro + 0x3000;
  board->blocks[BLOCK_WINDOW1] = window1;

  if (board->modelCode == MODEL_2852) {
    board->familyAWord64 = RegRead32(window1, 0x64);
    board->revision = AdjustedRevision(RegRead32(window1, 0x54), board->familyAWord64);
    board->configA = 0;
    board->configB = 0;
    board->configC = 1;
    board->configD = 0;
    RtlZeroMemory(board->configMemory, sizeof board->configMemory);
    board->blocks[BLOCK_ACQUISITION] = zaro + 0x2000;
    board->blocks[BLOCK_DECODER_PORT] = zaro + 0x2200;
    board->blocks[BLOCK_LUT_PORT] = zaro + 0x2100;
    InitLutBanks(board->blocks[BLOCK_LUT_PORT]);
  } else {
    ReadConfigMemory(board);
    PUCHAR logic = zaro + 0x2000;
    board->blocks[BLOCK_ACQUISITION] = logic;
    const bool familyA = board->modelCode == MODEL_2851 || board->modelCode == MODEL_2853;
    if (familyA) {
      board->blocks[BLOCK_LUT_PORT] = zaro + 0x2280;
    } else {
      board->blocks[BLOCK_MEMORY_CONTROLLER] = zaro + 0x2400;
      board->blocks[BLOCK_ORVO] = zaro + 0x2800;
      board->blocks[BLOCK_FPGA_PORT] = zaro + 0x2300;
      board->blocks[BLOCK_COLOUR] = zaro + 0x2600;
      board->blocks[BLOCK_WINDOW0_200] = zaro + 0x200;
      board->blocks[BLOCK_SERIAL] = zaro + 0x2280;
      board->blocks[BLOCK_ONBOARD_MEMORY] = window1;
    }
    const bool newer = (board->modelCode == MODEL_2861 || Is287x(board->modelCode)) && board->revision >= 4;
    board->acqReg14Shadow = newer ? 1 : 0;
    RegWrite8(logic, 0x14, board->acqReg14Shadow);
    board->acqIdByte = RegRead8(logic, 0x1FC);
    if (familyA) {
      RegWrite8(logic, 0x70, 0x40);
      InitLutBanks(board->blocks[BLOCK_LUT_PORT]);
      LutPortWrite(board->blocks[BLOCK_LUT_PORT], 0, 4);
    }
    if (Is287x(board->modelCode)) SetupTimingChip(board);
    const UCHAR lines = RegRead8(logic, 0x8C);
    board->firstLine = lines >> 5 & 7;
    board->lineCount = (lines & 0x1F) >= board->firstLine ? (lines & 0x1F) - board->firstLine : 0;
    RtlZeroMemory(board->lineUse, sizeof board->lineUse);
  }

  InitTriggerState(board);
  board->lastFrame = -1;
  if (board->modelCode == MODEL_2852) RegRead8(board->blocks[BLOCK_ACQUISITION], 0x0C);

  const ULONG config470 = RegRead32(zaro, kZaroConfig470) & 0xFFFFF000u;
  RegWrite32(zaro, kZaroConfig470, config470 | (LatestBoard(board) ? 0x242 : 0x3F7));
  RegWrite32(zaro, kZaroConfig28, 0x61F);
  RegWrite8(zaro, kZaroByte30D, 0xFF);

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
  const ULONG saved = RegRead32(zaro, kZaroWindowSelect);
  RegWrite32(zaro, kZaroWindowSelect, saved | 1);
  board->revision = RegRead32(window1, 0x64);
  board->configA = RegRead32(window1, 0x100);
  board->configB = RegRead32(window1, 0x104);
  board->configC = RegRead32(window1, 0x54);
  board->configD = RegRead32(window1, 0x108);
  RtlZeroMemory(board->configMemory, sizeof board->configMemory);
  for (ULONG i = 0; i < 60; ++i) board->configMemory[i] = RegRead32(window1, 0x110 + 4 * i);
  RegWrite32(zaro, kZaroWindowSelect, saved);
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
    if (board->blocks[BLOCK_ACQUISITION]) RegWrite8(board->blocks[BLOCK_ACQUISITION], 0x08, 0);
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
