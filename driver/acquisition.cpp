// Stopping an acquisition: the DMA channels and the acquisition logic's
// sources are stopped on any model.
#include "pcivyra.h"

namespace {

// ZARO registers of the DMA channels and interrupts.
constexpr ULONG kZaroIntControl = 0x10;
constexpr ULONG kChannel1Command = 0x500;
constexpr ULONG kChannel1Status = 0x53C;
constexpr ULONG kChannel3Command = 0x700;
constexpr ULONG kChannel3Status = 0x73C;
constexpr ULONG kChannelStopped = 0x02000000;  // status bit 25
constexpr ULONG kPolls = 100000;

// Channel commands.
constexpr ULONG kStart = 0x01;
constexpr ULONG kAbort = 0x08;
constexpr ULONG kReset = 0x10;

void WaitForChannelStop(PUCHAR zaro, ULONG statusRegister) {
  for (ULONG n = 0; n < kPolls; ++n)
    if (RegRead32(zaro, statusRegister) & kChannelStopped) return;
}

// Brings the acquisition logic back to rest after its channel stopped.
void ResetAcquisitionLogic(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (board->modelCode == MODEL_2852) {
    RegWrite8(logic, 0x0C, 0x40);
    for (ULONG n = 0; n < kPolls && (RegRead8(logic, 0x04) & 0x40); ++n) {
    }
    RegWrite8(logic, 0x00, 0x01);
    RegRead8(logic, 0x0C);
    return;
  }
  RegWrite8(logic, 0x04, 0x80);
  for (ULONG n = 0; n < kPolls && (RegRead8(logic, 0x0C) & 0x80); ++n) {
  }
  RegWrite8(logic, 0x00, 0x01);
  // The reads clear latched status.
  RegRead8(logic, 0x0C);
  RegRead8(logic, 0x10);
  RegRead8(logic, 0x08);
}

}  // namespace

void AbortAcquisition(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  RegWrite32(zaro, kZaroIntControl, 0x40110000);
  RegWrite32(zaro, kChannel1Command, 0x100);
  if (board->modelCode != MODEL_2852) RegWrite8(logic, 0x0C, 0);
  board->intEnableShadow = 0;
  RegWrite8(logic, 0x08, board->intEnableShadow);
  if (RegRead32(zaro, kChannel1Command) & kStart) {
    RegWrite32(zaro, kChannel1Command, kAbort);
    WaitForChannelStop(zaro, kChannel1Status);
    ResetAcquisitionLogic(board);
  }
  RegWrite32(zaro, kChannel1Command, kReset);
  if (IsFamilyB(board->modelCode)) {
    if (RegRead32(zaro, kChannel3Command) & kStart) {
      RegWrite32(zaro, kChannel3Command, kAbort);
      WaitForChannelStop(zaro, kChannel3Status);
    }
    RegWrite32(zaro, kChannel3Command, kReset);
  }
  if (board->modelCode != MODEL_2852) RegWrite8(logic, 0x04, 0x80);
}

// The sources go before the state: the interrupt routine must not see a
// stopped acquisition's state while the board can still raise it.
void StopAcquisition(VYRA_BOARD *board) {
  board->dmaPaused = 0;
  AbortAcquisition(board);
  if (board->blocks[BLOCK_ORVO]) ReleaseCountersAtStop(board);
  board->acqRunning = 0;
  board->acqDone = 1;
  board->acqOwner = 0;
}
