// The trigger mode, the control registers and the acquisition window that
// the family B configuration (functions 12, 30 and 31) sets up before an
// acquisition.
#include "pcivyra.h"

namespace {

PUCHAR Logic(VYRA_BOARD *board) { return board->blocks[BLOCK_ACQUISITION]; }

// Takes a word index, unlike the helper of the same name in the tap layout code, which takes a
// byte offset.
ULONG W(const VYRA_FAMILY_B_CONFIG &r, ULONG n) { return r.word[n]; }

// The scale code of a decimation factor 2, 4 or 8 (1, 2, 3), else 0.
ULONG ScaleCode(ULONG factor) {
  switch (factor) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
  }
}

// Bounded busy wait for bit 2 of acquisition register 0x0C to read `set`.
void WaitBlankBit(VYRA_BOARD *board, bool set) {
  for (ULONG i = 0; i < 100000; ++i)
    if (((RegRead8(Logic(board), acq::kStatus) & acq::kVerticalBlank) != 0) == set) return;
}

}  // namespace

// Reads endKind and bufferCount, so both must be set on the board beforehand. Without a triggered
// start (word 20 is 0) the mode stays 0.
void ChooseTriggerMode(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, const VYRA_BUFFER_ENTRY *entries,
                       ULONG entryCount) {
  board->triggerMode = 0;
  bool perBuffer = false;
  for (ULONG i = 0; entries && i < entryCount; ++i) {
    const VYRA_BUFFER_ENTRY &e = entries[i];
    // Tested before the break, so the loop or stop entry itself still counts, while entries behind
    // it do not.
    if (e.groupAEnable || e.groupBEnable) perBuffer = true;
    if (e.command == kListLoop || e.command == kListStop) break;
  }
  board->triggeredStart = 0;
  if (W(record, 20) == 0) return;
  board->triggeredStart = 1;
  // Here the mode stays 0 when word 84 is above 1 or endKind is neither 1 nor 2.
  if (W(record, 11) != 1) {
    if (board->endKind == 1 && W(record, 84) <= 1) board->triggerMode = 4;
    else if (board->endKind == 2 && W(record, 84) <= 1) board->triggerMode = 5;
  } else if (perBuffer) {
    board->triggerMode = 2;
  } else if (board->endKind == 2 && board->bufferCount == 1) {
    board->triggerMode = 1;
  } else {
    board->triggerMode = 2;
  }
}

ULONG SetupFamilyBControl(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, const VYRA_BUFFER_ENTRY *entries,
                          ULONG entryCount) {
  ChooseTriggerMode(board, record, entries, entryCount);

  // Register 0x00: a base value and a flag; flag 0 adds 0x40, flag 1 0x80.
  constexpr int kNoFlag = -1;
  // Word 0 leads to flag 1 and so to 0x80, word 1 to flag 0 and 0x40; any other value adds neither
  // bit.
  auto flagOf = [](ULONG word) { return word == 0 ? 1 : word == 1 ? 0 : kNoFlag; };
  UCHAR control = 0;
  int flag = kNoFlag;
  if (W(record, 81) != 1) {
    flag = flagOf(W(record, 62));
  } else if (W(record, 68) != 0) {
    control = 0;
  } else if (W(record, 19) != 0) {
    control = 0;
    flag = flagOf(W(record, 64));
  } else {
    control = 8;
  }
  if (flag == 0) control += 0x40;
  if (flag == 1) control += 0x80;

  // Register 0x20: the decimation codes.
  UCHAR decimation = static_cast<UCHAR>(ScaleCode(W(record, 18)) << 4);
  // When word 81 is 1 and word 2 is nonzero, the lower code is one step smaller: 4 gives 1, 8
  // gives 2, and 2 gives nothing.
  if (W(record, 81) != 1 || W(record, 2) == 0) {
    decimation |= static_cast<UCHAR>(ScaleCode(W(record, 19)));
  } else if (W(record, 19) == 4 || W(record, 19) == 8) {
    decimation |= static_cast<UCHAR>(W(record, 19) == 4 ? 1 : 2);
  }

  // Sets the two top bits in the shadow and keeps the rest, including the tap remap bit that the
  // tap layout may have put there.
  board->acqReg14Shadow |= 0xC0;

  // With word 24 set and words 73, 74 and 72 at 1, 2 and 5 this is 0x80 | 0x60 | 0x05 = 0xE5.
  UCHAR reg78 = static_cast<UCHAR>((W(record, 24) != 0 ? 0x80 : 0) | ((W(record, 73) * 4 | W(record, 74)) << 4) |
                                   (W(record, 72) & 0x0F));
  static const ULONG k7CWords[][2] = {{75, 0x01}, {76, 0x02}, {77, 0x04}, {78, 0x08}, {79, 0x40}};
  UCHAR reg7C = 0;
  for (const auto &b : k7CWords)
    if (W(record, b[0]) == 1) reg7C |= static_cast<UCHAR>(b[1]);
  board->acqReg7CShadow = reg7C;

  // The trigger mode overrides part of the record's value: 0xE5 becomes 0x65 in mode 1 and 0x75 in
  // mode 2. This has to happen before the register writes below.
  if (board->triggerMode == 1) {
    reg78 = static_cast<UCHAR>((reg78 & 0x3E) | 0x41);
    control |= 2;
  } else if (board->triggerMode == 2) {
    reg78 = static_cast<UCHAR>((reg78 & 0x0F) | 0x70);
  }

  PUCHAR logic = Logic(board);
  RegWrite8(logic, acq::kCommand, acq::kResetLogic);
  RegWrite8(logic, acq::kControl, control);
  RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
  RegWrite8(logic, acq::kSetup78, reg78);
  RegWrite8(logic, acq::kInputControl, board->acqReg7CShadow);
  RegWrite8(logic, acq::kScale, decimation);
  RegWrite8(logic, acq::kSetup68, static_cast<UCHAR>(W(record, 23)));
  RegWrite8(logic, acq::kSetupC4, static_cast<UCHAR>(W(record, 174)));

  // The trigger-line bytes of the first buffer.
  const VYRA_BUFFER_ENTRY *first = nullptr;
  // Pass entries are skipped; the first other entry supplies the drive bytes, and a value of
  // kDriveLeftAlone leaves its line unwritten.
  for (ULONG i = 0; entries && i < entryCount && !first; ++i)
    if (entries[i].command != kListPass) first = &entries[i];
  if (first) {
    for (ULONG n = 0; n < 4; ++n) {
      if (first->groupAEnable && first->groupAValue[n] != acq::kDriveLeftAlone)
        RegWrite8(logic, acq::ExternalDrive(n), static_cast<UCHAR>(first->groupAValue[n] & acq::kDriveBeforeStart));
      if (first->groupBEnable && first->groupBValue[n] != acq::kDriveLeftAlone)
        RegWrite8(logic, acq::OrvoLineDrive(n), static_cast<UCHAR>(first->groupBValue[n] & acq::kDriveBeforeStart));
    }
  }

  if (board->perBufferTrigger) {
    // The line of an earlier setup is released first, so the search below can pick it again.
    if (board->triggerSetupLine >= 0) {
      UnrouteLine(board, static_cast<ULONG>(board->triggerSetupLine));
      board->triggerSetupLine = -1;
    }
    for (LONG l = 5; l >= 0 && board->triggerSetupLine < 0; --l) {
      UCHAR select = 0, code = 0;
      const UCHAR before = board->lineUse[l];
      if (RouteSignal(board, 0, static_cast<ULONG>(l), 21, 0, ROUTE_MODE_1, nullptr, &select, &code) != 0) continue;
      if (RouteSignal(board, 0, static_cast<ULONG>(l), SIGNAL_BUS_TRIGGER, 0, ROUTE_MODE_1, nullptr, nullptr,
                      nullptr) != 0) {
        // The first routing already succeeded, so the line's use is put back before the next line
        // is tried.
        board->lineUse[l] = before;
        continue;
      }
      board->triggerSetupLine = l;
      board->triggerSetupSelect = select;
      board->triggerSetupCode = code;
    }
    if (board->triggerSetupLine < 0) return kVyraNoTriggerLine;
  }

  RegWrite8(logic, acq::kTriggerLatches, acq::kClearLatches);
  RegWrite8(logic, acq::kOrvoLineLatches, acq::kClearLatches);
  RegWrite8(logic, acq::kRouteStrobe, acq::kReleaseStrobes);
  return 0;
}

void SetFamilyBWindow(const VYRA_FAMILY_B_CONFIG &record, VYRA_BOARD *board) {
  const ULONG x = W(record, 8) + W(record, 4);
  ULONG y0 = W(record, 5);
  // On this model the start line moves up by 7 or 8 depending on word 3: 20 becomes 13 or 12. The
  // comparisons keep small values unchanged, so the unsigned subtraction cannot wrap.
  if (board->modelCode == MODEL_2861) {
    const ULONG mode = W(record, 3);
    if (mode == 2 || mode == 3 || mode == 7) {
      if (y0 >= 8) y0 -= 7;
    } else if (y0 > 8) {
      y0 -= 8;
    }
  }
  // Any nonzero word 81 halves the vertical offset, but only the value 1 halves the height. A
  // start of 0 is raised to 1 before yEnd is formed, so the height is kept.
  ULONG y = y0 + (W(record, 81) != 0 ? W(record, 9) / 2 : W(record, 9));
  if (y == 0) y = 1;
  const ULONG height = W(record, 81) == 1 ? W(record, 11) / 2 : W(record, 11);
  const ULONG xEnd = x + W(record, 10);
  const ULONG yEnd = y + height;
  PUCHAR logic = Logic(board);
  const struct {
    ULONG reg;
    ULONG value;
  } writes[] = {{acq::kX0Low, x}, {acq::kX0High, x >> 8}, {acq::kX1Low, xEnd}, {acq::kX1High, xEnd >> 8},
                {acq::kY0Low, y}, {acq::kY0High, y >> 8}, {acq::kY1Low, yEnd}, {acq::kY1High, yEnd >> 8}};
  // The cast keeps the low byte, so 0x234 goes out as 0x34 and 0x02.
  for (const auto &w : writes) RegWrite8(logic, w.reg, static_cast<UCHAR>(w.value));
  // Waiting for clear and then for set catches the start of a blanking interval, even if the call
  // came in the middle of one.
  WaitBlankBit(board, false);
  WaitBlankBit(board, true);
}
