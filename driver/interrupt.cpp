// The interrupt entry of every board.
#include "pcivyra.h"

namespace {

// ZARO registers.
constexpr ULONG kZaroLocalEnable = 0x08;  // bits 24 and 25: the acquisition logic's sources
constexpr ULONG kZaroIntControl = 0x10;   // bit 31: the board's interrupt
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

// Family A raises its interrupt only for the acquisition's sources, which
// the acquisition paths enable and serve.
ULONG ServiceBoard(VYRA_BOARD *board) {
  if (!board->initialized) return 0;
  return IsFamilyB(board->modelCode) ? FamilyBInterrupt(board) : 0;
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
