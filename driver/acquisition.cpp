// Stopping an acquisition: the DMA channels and the acquisition logic's
// sources are stopped on any model.
#include "pcivyra.h"

namespace {

constexpr ULONG kPolls = 100000;

void WaitForChannelStop(PUCHAR zaro, ULONG statusRegister) {
  for (ULONG n = 0; n < kPolls; ++n)
    if (RegRead32(zaro, statusRegister) & zaro::kStopped) return;
}

// Brings the acquisition logic back to rest after its channel stopped.
void ResetAcquisitionLogic(VYRA_BOARD *board) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (board->modelCode == MODEL_2852) {
    RegWrite8(logic, acq::m2852::kStatus, acq::m2852::kReset);
    for (ULONG n = 0; n < kPolls && (RegRead8(logic, acq::m2852::kFrameStatus) & acq::m2852::kResetting); ++n) {
    }
    RegWrite8(logic, acq::kControl, acq::kControlAtRest);
    RegRead8(logic, acq::m2852::kStatus);
    return;
  }
  RegWrite8(logic, acq::kCommand, acq::kResetLogic);
  for (ULONG n = 0; n < kPolls && (RegRead8(logic, acq::kStatus) & acq::kAcquiring); ++n) {
  }
  RegWrite8(logic, acq::kControl, acq::kControlAtRest);
  // The reads clear latched status.
  RegRead8(logic, acq::kStatus);
  RegRead8(logic, acq::kSecondary);
  RegRead8(logic, acq::kSources);
}

}  // namespace

void AbortAcquisition(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  RegWrite32(zaro, zaro::kIntControl, zaro::kIntDisable | zaro::kIntAckChannel3 | zaro::kIntAckChannel1);
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kResume);
  if (board->modelCode != MODEL_2852) RegWrite8(logic, acq::kStatus, 0);
  board->intEnableShadow = 0;
  RegWrite8(logic, acq::kSources, board->intEnableShadow);
  if (RegRead32(zaro, zaro::kChannel1Command) & zaro::kStart) {
    RegWrite32(zaro, zaro::kChannel1Command, zaro::kAbort);
    WaitForChannelStop(zaro, zaro::kChannel1Status);
    ResetAcquisitionLogic(board);
  }
  RegWrite32(zaro, zaro::kChannel1Command, zaro::kReset);
  if (IsFamilyB(board->modelCode)) {
    if (RegRead32(zaro, zaro::kChannel3Command) & zaro::kStart) {
      RegWrite32(zaro, zaro::kChannel3Command, zaro::kAbort);
      WaitForChannelStop(zaro, zaro::kChannel3Status);
    }
    RegWrite32(zaro, zaro::kChannel3Command, zaro::kReset);
  }
  if (board->modelCode != MODEL_2852) RegWrite8(logic, acq::kCommand, acq::kResetLogic);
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
