// The two-wire bus master, bit-banged on acquisition register 0x6C: bit 0
// drives the data line while bit 2 is clear and reads back its level, bit 1
// is the clock, bit 2 set releases the data line to the device. Each level
// written is followed by one bus delay (two reads of register 0x40).
#include "pcivyra.h"

namespace {

using acq::kBusDelay, acq::kBusPins;
constexpr UCHAR kClock = acq::kPinClock;
constexpr UCHAR kRelease = acq::kPinRelease;
constexpr int kTries = 10;

PUCHAR Logic(VYRA_BOARD *board) { return board->blocks[BLOCK_ACQUISITION]; }

void Delay(VYRA_BOARD *board) {
  RegRead8(Logic(board), kBusDelay);
  RegRead8(Logic(board), kBusDelay);
}

void Put(VYRA_BOARD *board, UCHAR level) {
  RegWrite8(Logic(board), kBusPins, level);
  Delay(board);
}

UCHAR DataLevel(VYRA_BOARD *board) { return RegRead8(Logic(board), kBusPins) & acq::kPinData; }

// A stop condition that frees a bus a device still holds.
void I2cIdle(VYRA_BOARD *board) {
  Put(board, kClock | DataLevel(board));
  Put(board, kClock);
  Put(board, kClock | 1);
}

void I2cStart(VYRA_BOARD *board) {
  Put(board, kClock);
  Put(board, 0);
}

void I2cRestart(VYRA_BOARD *board) {
  Put(board, kClock | DataLevel(board));
  I2cStart(board);
}

void I2cStop(VYRA_BOARD *board) {
  Put(board, 0);
  Put(board, kClock);
  Put(board, kClock | 1);
}

void SendBit(VYRA_BOARD *board, UCHAR bit) {
  Put(board, bit);
  Put(board, kClock | bit);
  Put(board, bit);
}

// The device's acknowledge, with the data line released.
bool Acknowledged(VYRA_BOARD *board) {
  Put(board, kClock | kRelease);
  const bool ack = DataLevel(board) == 0;
  Delay(board);
  Put(board, kRelease);
  return ack;
}

bool I2cSendAddress(VYRA_BOARD *board, UCHAR address, UCHAR rw) {
  for (int attempt = 1;; ++attempt) {
    for (int bit = 6; bit >= 0; --bit) SendBit(board, address >> bit & 1);
    Put(board, rw);
    Put(board, kClock | rw);
    Put(board, kRelease);
    if (Acknowledged(board)) return true;
    if (attempt == kTries) break;
    I2cRestart(board);
  }
  I2cStop(board);
  return false;
}

bool I2cSendByte(VYRA_BOARD *board, UCHAR value) {
  for (int attempt = 1;; ++attempt) {
    for (int bit = 7; bit >= 0; --bit) SendBit(board, value >> bit & 1);
    Put(board, kRelease);
    Put(board, kClock | kRelease);
    const bool ack = DataLevel(board) == 0;
    Put(board, kRelease);
    if (ack) return true;
    if (attempt == kTries) break;
    I2cRestart(board);
  }
  I2cStop(board);
  return false;
}

UCHAR I2cReadByte(VYRA_BOARD *board, UCHAR device) {
  UCHAR value = 0;
  for (int i = 0; i < 8; ++i) {
    Put(board, kClock | kRelease);
    value = static_cast<UCHAR>(value << 1 | DataLevel(board));
    Put(board, kRelease);
  }
  // The master's not-acknowledge; the decoder of the older boards takes
  // the byte without its clock.
  Put(board, kRelease);
  const bool olderDecoder = device == videodecoder::kAddress && board->revision < 4 && board->pciId != 0x6A951E3D;
  if (!olderDecoder) {
    Put(board, kClock | kRelease);
    Put(board, kRelease);
  }
  return value;
}

}  // namespace

void I2cWrite(VYRA_BOARD *board, UCHAR device, UCHAR subaddress, UCHAR value) {
  I2cIdle(board);
  I2cStart(board);
  if (!I2cSendAddress(board, device, 0)) return;
  if (!I2cSendByte(board, subaddress)) return;
  if (!I2cSendByte(board, value)) return;
  I2cStop(board);
}

UCHAR I2cRead(VYRA_BOARD *board, UCHAR device, UCHAR subaddress) {
  I2cIdle(board);
  I2cStart(board);
  if (!I2cSendAddress(board, device, 0)) return 0;
  if (!I2cSendByte(board, subaddress)) return 0;
  I2cStop(board);
  I2cStart(board);
  if (!I2cSendAddress(board, device, 1)) return 0;
  const UCHAR value = I2cReadByte(board, device);
  I2cStop(board);
  return value;
}
