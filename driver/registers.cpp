// Register primitives, the indexed ports, the register spaces that user
// mode reads and writes (functions 17 and 18), and the decoder load
// (function 37).
#include "pcivyra.h"

UCHAR RegRead8(PUCHAR block, ULONG offset) { return READ_REGISTER_UCHAR(block + offset); }
USHORT RegRead16(PUCHAR block, ULONG offset) {
  return READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(block + offset));
}
ULONG RegRead32(PUCHAR block, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(block + offset));
}
void RegWrite8(PUCHAR block, ULONG offset, UCHAR value) { WRITE_REGISTER_UCHAR(block + offset, value); }
void RegWrite16(PUCHAR block, ULONG offset, USHORT value) {
  WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(block + offset), value);
}
void RegWrite32(PUCHAR block, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(block + offset), value);
}

void LutPortWrite(PUCHAR port, UCHAR index, UCHAR value) {
  RegWrite8(port, lutport::kIndex, index);
  RegWrite8(port, lutport::kRegisterData, value);
}

UCHAR LutPortRead(PUCHAR port, UCHAR index) {
  RegWrite8(port, lutport::kIndex, index);
  return RegRead8(port, lutport::kRegisterData);
}

void DecoderPortWrite(PUCHAR port, UCHAR index, UCHAR value) {
  RegWrite8(port, decoderport::kIndex, index);
  RegWrite8(port, decoderport::kData, value);
}

UCHAR DecoderPortRead(PUCHAR port, UCHAR index) {
  RegWrite8(port, decoderport::kIndex, index);
  return RegRead8(port, decoderport::kData);
}

void WaitMs(ULONG milliseconds) {
  LARGE_INTEGER start, now;
  KeQuerySystemTime(&start);
  do {
    KeQuerySystemTime(&now);
  } while ((now.QuadPart - start.QuadPart) / 10000 < milliseconds);
}

namespace {

using zaro::kShowConfigMemory, zaro::kWindowSelect;

enum class SpaceKind {
  Refused,
  Window,        // a window or a block in it; widths 1, 2, 4
  LutData,       // family A look-up-table data register; width 1
  LutIndexed,    // look-up-table port, offset = index
  DecoderIndexed,
  BoardMemory,   // window 1 with the configuration memory hidden
  ConfigMemory,  // window 1 showing the configuration memory
  I2c,           // the decoder at I2C address 0x6F, offset = sub-address
  SyncChip,      // family A: the sync chip's serial line on acquisition register 0x6C
  BoardWindow,   // 287x: the board's table memory paged into window 1, offset = 32-bit word index
};

struct Target {
  SpaceKind kind = SpaceKind::Refused;
  PUCHAR base = nullptr;
  ULONG extent = 0;  // bytes from base to the end of its window
};

// The blocks of spaces 2 to 8, in space order.
const VyraBlock kSpaceBlocks[] = {BLOCK_ZARO,   BLOCK_ACQUISITION, BLOCK_MEMORY_CONTROLLER, BLOCK_ORVO,
                                  BLOCK_COLOUR, BLOCK_WINDOW0_200, BLOCK_SERIAL};

ULONG ExtentInWindow(const VYRA_WINDOW &w, PUCHAR base) {
  if (!w.address || base < w.address || base >= w.address + w.length) return 0;
  return static_cast<ULONG>(w.address + w.length - base);
}

bool IsFamilyA(const VYRA_BOARD *board) {
  return board->modelCode == MODEL_2851 || board->modelCode == MODEL_2852 || board->modelCode == MODEL_2853;
}

// What a space reaches on this board; Refused for a space the board does
// not have. Space 14 once reached any system address: it is refused, since
// no caller may read or write kernel memory. Space 9 is the look-up-table
// data register on family A and the paged window of the 2872 and 2874.
Target Resolve(VYRA_BOARD *board, ULONG space) {
  Target t;
  switch (space) {
    case kSpaceWindow0:
      t = {SpaceKind::Window, board->window0.address, board->window0.length};
      break;
    case kSpaceWindow1:
      t = {SpaceKind::Window, board->window1.address, board->window1.length};
      break;
    case kSpaceZaro:
    case kSpaceAcquisition:
    case kSpaceMemoryController:
    case kSpaceOrvo:
    case kSpaceColour:
    case kSpaceWindow0Block200:
    case kSpaceSerial: {
      PUCHAR base = board->blocks[kSpaceBlocks[space - kSpaceZaro]];
      t = {SpaceKind::Window, base, ExtentInWindow(board->window0, base)};
      break;
    }
    case kSpaceLutData:
      if (IsFamilyA(board)) t = {SpaceKind::LutData, board->blocks[BLOCK_LUT_PORT], 0};
      else if (Is287x(board->modelCode)) t = {SpaceKind::BoardWindow, board->window1.address, board->window1.length};
      break;
    case kSpaceLutIndexed:
      t = {SpaceKind::LutIndexed, board->blocks[BLOCK_LUT_PORT], 0};
      break;
    case kSpaceDecoderIndexed:
      t = {SpaceKind::DecoderIndexed, board->blocks[BLOCK_DECODER_PORT], 0};
      break;
    case kSpaceBoardMemory:
      t = {SpaceKind::BoardMemory, board->window1.address, board->window1.length};
      break;
    case kSpaceConfigMemory:
      t = {SpaceKind::ConfigMemory, board->window1.address, board->window1.length};
      break;
    case kSpaceI2c:
      t = {SpaceKind::I2c, board->blocks[BLOCK_ACQUISITION], 0};
      break;
    case kSpaceSyncChip:
      if (IsFamilyA(board)) t = {SpaceKind::SyncChip, board->blocks[BLOCK_ACQUISITION], 0};
      break;
    default:
      break;
  }
  if (!t.base) t.kind = SpaceKind::Refused;
  return t;
}

bool TakesWidths(SpaceKind k) {
  return k == SpaceKind::Window || k == SpaceKind::BoardMemory || k == SpaceKind::ConfigMemory ||
         k == SpaceKind::BoardWindow;
}

bool ValidWidth(ULONG width) { return width == 1 || width == 2 || width == 4; }

ULONG AccessValue(const VYRA_REGISTER_ACCESS &r) {
  switch (r.width) {
    case 4: return r.value32;
    case 2: return r.value16;
    default: return r.value8;
  }
}

void WriteAt(PUCHAR base, ULONG offset, ULONG width, ULONG value) {
  if (width == 4) RegWrite32(base, offset, value);
  else if (width == 2) RegWrite16(base, offset, static_cast<USHORT>(value));
  else RegWrite8(base, offset, static_cast<UCHAR>(value));
}

ULONG ReadAt(PUCHAR base, ULONG offset, ULONG width) {
  if (width == 4) return RegRead32(base, offset);
  if (width == 2) return RegRead16(base, offset);
  return RegRead8(base, offset);
}

void StoreResult(UCHAR *output, ULONG width, ULONG value) {
  if (width == 4) RtlCopyMemory(output, &value, 4);
  else if (width == 2) {
    const auto v = static_cast<USHORT>(value);
    RtlCopyMemory(output, &v, 2);
  } else {
    output[0] = static_cast<UCHAR>(value);
  }
}

// Checks the record against the board; false when the request is refused.
// *access is false when the width makes the request do nothing.
bool Check(VYRA_BOARD *board, const VYRA_REGISTER_ACCESS &r, Target *t, bool *access) {
  if (r.space >= kSpaceCount) return false;
  *t = Resolve(board, r.space);
  *access = true;
  switch (t->kind) {
    case SpaceKind::Refused:
      return false;
    case SpaceKind::LutData:
      return r.width == 1;
    case SpaceKind::LutIndexed:
    case SpaceKind::DecoderIndexed:
    case SpaceKind::I2c:
      return r.offset <= 0xFF;  // the offset is a byte index
    case SpaceKind::SyncChip:
      // The chip has sixteen registers and the line carries four address
      // bits: a larger offset reaches one of them by its low bits, nothing
      // else.
      return ValidWidth(r.width);
    case SpaceKind::BoardWindow:
      // 32-bit words only, within the four 64 KB pages the window reaches,
      // and within the window as mapped.
      return r.width == 4 && r.offset < 0x10000 && ((r.offset * 4) & 0xFFFF) + 4 <= t->extent;
    default:
      break;
  }
  if (!ValidWidth(r.width)) {
    *access = false;
    return true;
  }
  // The access must stay inside its window: an offset that leaves it would
  // reach whatever kernel memory lies beyond.
  return static_cast<ULONGLONG>(r.offset) + r.width <= t->extent;
}

// The paged window of the 2872 and 2874: the bus chip maps window 1 to the
// board (0xC4, 0xF4, which stay so), the logic shows the table there while
// register 0x14 bit 1 is set, and ZARO 0xD4 picks the 64 KB page.
class PagedWindow {
 public:
  PagedWindow(VYRA_BOARD *board, ULONG index) : board_(board) {
    PUCHAR zaro = board->blocks[BLOCK_ZARO];
    RegWrite32(zaro, zaro::kWindow1Base, RegRead32(zaro, zaro::kWindow1Base) | zaro::kWindow1Paged);
    RegWrite32(zaro, zaro::kWindowSelect, zaro::kShowPagedTable);
    board->acqReg14Shadow |= acq::kLutShown;
    RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kFpgaControl, board->acqReg14Shadow);
    RegWrite32(zaro, zaro::kPageSelect, (index * 4) & 0x30000);
  }
  ~PagedWindow() {
    board_->acqReg14Shadow = static_cast<UCHAR>(board_->acqReg14Shadow & ~acq::kLutShown);
    RegWrite8(board_->blocks[BLOCK_ACQUISITION], acq::kFpgaControl, board_->acqReg14Shadow);
    RegWrite32(board_->blocks[BLOCK_ZARO], zaro::kPageSelect, 0);
  }
  PagedWindow(const PagedWindow &) = delete;
  PagedWindow &operator=(const PagedWindow &) = delete;

 private:
  VYRA_BOARD *board_;
};

VYRA_REGISTER_ACCESS Record(const UCHAR *input, ULONG inputLength) {
  VYRA_REGISTER_ACCESS r{};
  RtlCopyMemory(&r, input, inputLength < sizeof r ? inputLength : sizeof r);
  return r;
}

}  // namespace

ULONG RegisterWrite(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  const VYRA_REGISTER_ACCESS r = Record(input, inputLength);
  Target t;
  bool access;
  if (!Check(board, r, &t, &access)) return 1;
  if (!access) return 0;
  const ULONG value = AccessValue(r);
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  switch (t.kind) {
    case SpaceKind::Window:
      WriteAt(t.base, r.offset, r.width, value);
      break;
    case SpaceKind::LutData:
      if (r.offset == 0) RegWrite8(t.base, lutport::kIndex, 0);  // restart at entry 0
      RegWrite8(t.base, lutport::kTableData, static_cast<UCHAR>(value));
      break;
    case SpaceKind::LutIndexed:
      LutPortWrite(t.base, static_cast<UCHAR>(r.offset), static_cast<UCHAR>(value));
      break;
    case SpaceKind::DecoderIndexed:
      DecoderPortWrite(t.base, static_cast<UCHAR>(r.offset), static_cast<UCHAR>(value));
      break;
    case SpaceKind::BoardMemory: {
      const ULONG saved = RegRead32(zaro, kWindowSelect);
      RegWrite32(zaro, kWindowSelect, saved & ~kShowConfigMemory);
      WriteAt(t.base, r.offset, r.width, value);
      RegWrite32(zaro, kWindowSelect, saved);
      break;
    }
    case SpaceKind::ConfigMemory: {
      const ULONG saved = RegRead32(zaro, kWindowSelect);
      RegWrite32(zaro, kWindowSelect, saved | kShowConfigMemory);
      const bool enable = board->modelCode != MODEL_2852;
      if (enable) RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kControl, acq::kRomWriteEnable);
      WriteAt(t.base, r.offset, r.width, value);
      WaitMs(20);
      if (enable) RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kControl, 0);
      RegWrite32(zaro, kWindowSelect, saved);
      break;
    }
    case SpaceKind::I2c:
      I2cWrite(board, videodecoder::kAddress, static_cast<UCHAR>(r.offset), static_cast<UCHAR>(value));
      break;
    case SpaceKind::SyncChip:
      SyncChipWrite(board, r.offset, value);
      break;
    case SpaceKind::BoardWindow: {
      PagedWindow window(board, r.offset);
      RegWrite32(t.base, (r.offset * 4) & 0xFFFF, value);
      break;
    }
    case SpaceKind::Refused:
      return 1;
  }
  // Any space can reach the table port (a window holds it, the board's
  // window pages through it).
  ForgetLutTables(board);
  return 0;
}

ULONG RegisterRead(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  const VYRA_REGISTER_ACCESS r = Record(input, inputLength);
  Target t;
  bool access;
  if (!Check(board, r, &t, &access)) return 1;
  if (!access) return 0;
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  ULONG value = 0;
  switch (t.kind) {
    case SpaceKind::Window:
      value = ReadAt(t.base, r.offset, r.width);
      break;
    case SpaceKind::LutData:
      if (r.offset == 0) RegWrite8(t.base, lutport::kIndex, 0);
      value = RegRead8(t.base, lutport::kTableData);
      break;
    case SpaceKind::LutIndexed:
      value = LutPortRead(t.base, static_cast<UCHAR>(r.offset));
      break;
    case SpaceKind::DecoderIndexed:
      value = DecoderPortRead(t.base, static_cast<UCHAR>(r.offset));
      break;
    case SpaceKind::BoardMemory: {
      const ULONG saved = RegRead32(zaro, kWindowSelect);
      RegWrite32(zaro, kWindowSelect, saved & ~kShowConfigMemory);
      value = ReadAt(t.base, r.offset, r.width);
      RegWrite32(zaro, kWindowSelect, saved);
      break;
    }
    case SpaceKind::ConfigMemory: {
      const ULONG saved = RegRead32(zaro, kWindowSelect);
      RegWrite32(zaro, kWindowSelect, saved | kShowConfigMemory);
      value = ReadAt(t.base, r.offset, r.width);
      RegWrite32(zaro, kWindowSelect, saved);
      break;
    }
    case SpaceKind::I2c:
      value = I2cRead(board, videodecoder::kAddress, static_cast<UCHAR>(r.offset));
      break;
    case SpaceKind::SyncChip:
      value = SyncChipRead(board);  // the chip clocks out one byte; no address is sent
      break;
    case SpaceKind::BoardWindow: {
      PagedWindow window(board, r.offset);
      value = RegRead32(t.base, (r.offset * 4) & 0xFFFF);
      break;
    }
    case SpaceKind::Refused:
      return 1;
  }
  StoreResult(output, TakesWidths(t.kind) ? r.width : (ValidWidth(r.width) ? r.width : 1), value);
  return 0;
}

// The byte table lives in the caller's memory: it is probed and copied at
// passive level before the bus is touched, and an address the caller cannot
// read fails the request.
ULONG LoadDecoder(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  ULONG address, length;
  RtlCopyMemory(&address, input + 4, 4);
  RtlCopyMemory(&length, input + 8, 4);
  UCHAR table[256];
  const ULONG entries = length < sizeof table ? length : sizeof table;
  try {
    const auto *user = reinterpret_cast<const UCHAR *>(static_cast<ULONG_PTR>(address));
    ProbeForRead(user, entries, 1);
    if (entries) RtlCopyMemory(table, user, entries);
  } catch (const SehException &) {
    return 1;
  }
  for (ULONG i = 0; i < entries; ++i) I2cWrite(board, videodecoder::kAddress, static_cast<UCHAR>(i), table[i]);
  PUCHAR colour = board->blocks[BLOCK_COLOUR];
  RegWrite8(colour, colour::kSetup120, input[12]);
  RegWrite8(colour, colour::kSetup124, input[13]);
  RegWrite8(colour, colour::kSetup128, input[14]);
  board->colourReg130Shadow =
      static_cast<UCHAR>((board->colourReg130Shadow & ~colour::kControlSetup) | (input[15] & colour::kControlSetup));
  RegWrite8(colour, colour::kControl, board->colourReg130Shadow);
  RegWrite8(colour, colour::kSetup134, input[16]);
  RegWrite8(colour, colour::kSetup138, input[17]);
  const UCHAR version = I2cRead(board, videodecoder::kAddress, videodecoder::kVersion);
  RegWrite8(colour, colour::kDecoderKind, (version & videodecoder::kKindMask) == videodecoder::kKind9 ? 1 : 0);
  const ULONG result = 0;
  RtlCopyMemory(output, &result, 4);
  return 0;
}
