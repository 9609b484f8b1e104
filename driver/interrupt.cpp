// The interrupt entry of every board.
#include "pcivyra.h"

BOOLEAN InterruptEntry(PKINTERRUPT interrupt, PVOID board) {
  if (VyraData.boardCount == 0) return FALSE;
  for (LONG i = 0; i < VyraData.boardCount && i < static_cast<LONG>(kVyraBoards); ++i)
    if (VyraData.interrupts[i] == interrupt && ServiceBoard(&VyraData.boards[i])) return TRUE;
  return FALSE;
}

// A board raises its interrupt only for sources that the acquisition paths
// and the serial port enable; the driver enables none of them yet, so no
// interrupt is this board's.
ULONG ServiceBoard(VYRA_BOARD *board) { return 0; }
