// The tap layout of a family B acquisition: where each tap of the camera
// writes into on-board memory (start address, direction flags, byte lanes)
// and the frame geometry the chains, the interrupt routine and the memory
// read-back use. The whole layout is worked out first; a layout the board
// cannot take is refused before any register is written.
#include "pcivyra.h"

namespace {

using memctl::kArea, memctl::kFieldBack, memctl::kFieldStep, memctl::kLaneClass, memctl::kLanes, memctl::kLatch,
    memctl::kLines, memctl::kLineWords, memctl::kMask, memctl::kPitch, memctl::kReadAddress, memctl::kReset,
    memctl::kTapStart;

// The configuration record's words (its line count is bconfig::kLines: the
// memory controller has a register of that name).
using bconfig::kWidth, bconfig::kHScale, bconfig::kVScale, bconfig::kBits, bconfig::kGeometry, bconfig::kTapMask,
    bconfig::kTapFlags, bconfig::kMemoryMode, bconfig::kFieldOrder, bconfig::kFieldTapB, bconfig::kFieldTapA,
    bconfig::kSplitFields, bconfig::kProgressive, bconfig::kTwoFields, bconfig::kFieldMode;

ULONG W(const VYRA_FAMILY_B_CONFIG &r, ULONG byteOffset) { return bconfig::Word(r, byteOffset); }

// A tap has three consecutive 32-bit words in the record, 12 bytes apart from tap to tap:
// horizontal flip, vertical flip, then kind.
ULONG FlipH(const VYRA_FAMILY_B_CONFIG &r, ULONG k) { return W(r, kTapFlags + 12 * k); }
ULONG FlipV(const VYRA_FAMILY_B_CONFIG &r, ULONG k) { return W(r, kTapFlags + 4 + 12 * k); }
ULONG Kind(const VYRA_FAMILY_B_CONFIG &r, ULONG k) { return W(r, kTapFlags + 8 + 12 * k); }

// A scale other than 2, 4 or 8 shifts by nothing, so 0 and 1 both leave the width as it is.
ULONG HShift(ULONG scale) { return scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0; }

// Rounds up, so a partial group of lines still counts as a line: 481 lines become 241, 121 or 61
// at scales 2, 4 and 8.
ULONG Lines(ULONG lines, ULONG vScale) {
  switch (vScale) {
    case 2: return (lines + 1) >> 1;
    case 4: return (lines + 3) >> 2;
    case 8: return (lines + 7) >> 3;
    default: return lines;
  }
}

ULONG BitCount(ULONG v) {
  ULONG n = 0;
  // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 0b1010 takes two
  // passes.
  for (; v; v &= v - 1) ++n;
  return n;
}

// Returns 0 both for an empty mask and for bit 0 alone; callers come here after the bit count has
// ruled out the empty mask.
ULONG HighestBit(ULONG v) {
  ULONG b = 0;
  for (ULONG k = 0; k < 32; ++k)
    if (v >> k & 1) b = k;
  return b;
}

// Everything the layout writes, worked out before anything is written.
struct Layout {
  ULONG mask;
  ULONG taps;
  // Bytes per pixel, lane bits and pixels per memory word. b * P is 8 in each depth class, so
  // start, r48, r4C, r5C and r60 count 8-byte words. C grows when taps are combined, while b and P
  // keep describing a pixel.
  ULONG b, C, P;
  ULONG width, lines;  // W and L after scaling
  ULONG registerLines; // register 0x50 (L, or half of it for split progressive fields)
  ULONGLONG framePixels;
  ULONG start[4];
  ULONG lane[4];
  ULONG flipV[4], flipH[4], kind[4];
  ULONG r48, r4C, r5C, r60;
  ULONG bank;
  ULONG scaleA, scaleB;
  bool reg14Changed;
  UCHAR reg14;
};

// The record's switches in decoded form. It holds a reference, so it must not outlive the record
// passed to PlanTapLayout.
struct Record {
  const VYRA_FAMILY_B_CONFIG &r;
  bool memoryMode;
  bool progressive;
  bool twoFields;
  bool fieldMode;
  ULONG vScale;
};

// R4C, the line pitch: two lines' worth when the fields of a progressive
// (or, in memory mode, two-field) frame from a field camera are interleaved
// without scaling.
ULONG Pitch(const Record &in, ULONG n) {
  return (in.progressive || (in.twoFields && in.memoryMode)) && in.fieldMode && in.vScale == 0 ? 2 * n : n;
}
// Distance in words from the first field to the second: one line when the fields interleave in
// memory mode, otherwise half a frame. With 80 words a line and 480 lines that is 80 or 19200.
ULONG FieldStep(const Record &in, ULONG n, ULONG lines) {
  if (!in.twoFields) return 0;
  return in.memoryMode ? n : n * (lines >> 1);
}
// Minus one line as a 24-bit two's complement number: for 80 words, 0xFFFFB0.
ULONG FieldBack(const Record &in, ULONG n) { return in.twoFields && in.memoryMode ? 0x1000000 - n : 0; }

void CommonGeometry(const Record &in, Layout &l) {
  l.width = W(in.r, kWidth) >> HShift(W(in.r, kHScale));
  l.lines = Lines(W(in.r, bconfig::kLines), in.vScale);
  // A scaled field-mode frame must split into two equal fields, so an odd count loses a line: 481
  // lines at scale 4 give 121, then 120.
  if (in.fieldMode && in.vScale != 0) l.lines &= ~1u;
  l.framePixels = static_cast<ULONGLONG>(l.width) * l.lines;
  l.registerLines = l.lines;
}

// Handles a mask with one bit. The lane code comes from the record's geometry word, and a geometry
// not listed is refused before the line registers are worked out.
ULONG SingleTap(const Record &in, Layout &l) {
  CommonGeometry(in, l);
  const ULONG n = l.width / l.P;
  const ULONG tap = HighestBit(l.mask);
  switch (W(in.r, kGeometry)) {
    case 0: case 15: l.lane[0] = 0xE4; break;
    case 1: case 5: l.lane[0] = 0xAA; break;
    case 2: case 4: case 6: l.lane[0] = 0x55; break;
    case 3: l.lane[0] = 0x00; break;
    case 17:
      if (l.C == 8) {
        // The code repeats the tap's two-bit number four times, so tap 2 gets 0xAA. Unlike the
        // geometries above, this one fills the lane of the tap that is actually in the mask.
        static const ULONG kCodes[4] = {0x00, 0x55, 0xAA, 0xFF};
        l.lane[tap] = kCodes[tap];
      } else if (l.C == 16) {
        l.lane[tap] = 0x44;
      } else {
        l.lane[tap] = W(in.r, kBits) == 24 ? 0xC6 : 0xE4;
      }
      break;
    default: return kVyraBadModel;
  }
  // The line length is held as words minus one, while the pitch is the full count: 640 8-bit
  // pixels give n = 80, r48 = 79 and a pitch of 80 or 160.
  l.r48 = n - 1;
  l.r4C = Pitch(in, n);
  l.r5C = FieldStep(in, n, l.lines);
  l.r60 = FieldBack(in, n);
  return 0;
}

// The order of steps matters: the tap remap comes first because it changes the mask, then the
// field merge, then the shared geometry, then the tap kind, and last the start addresses and
// lanes, which depend on the final C, taps and r48.
ULONG TwoTap(const VYRA_BOARD *board, const Record &in, Layout &l) {
  const VYRA_FAMILY_B_CONFIG &r = in.r;
  ULONG fieldTapA = W(r, kFieldTapA), fieldTapB = W(r, kFieldTapB);
  if (board->modelCode == MODEL_2872) {
    l.reg14Changed = true;
    l.reg14 = static_cast<UCHAR>(board->acqReg14Shadow & ~acq::kTapRemap);
    // On this model tap 3 is refused, and tap 2 is accepted only with 8-bit pixels and with tap 1
    // unused.
    if (l.mask & 0x8) return kVyraBadModel;
    if (l.mask & 0x4) {
      if ((l.mask & 0x2) || l.C != 8) return kVyraBadModel;
      // Tap 2 stands in for tap 1.
      l.mask = (l.mask & ~0x4u) | 0x2;
      l.flipV[1] = l.flipV[2];
      l.flipH[1] = l.flipH[2];
      l.kind[1] = l.kind[2];
      l.start[1] = l.start[2];
      l.lane[1] = l.lane[2];
      // The field tap numbers index start[] further down, so a reference to tap 2 has to follow
      // the tap to its new place.
      if (fieldTapA == 2) fieldTapA = 1;
      else if (fieldTapB == 2) fieldTapB = 1;
      l.reg14 |= acq::kTapRemap;
    }
  }
  const bool split = W(r, kSplitFields) != 0;
  // Split fields of a progressive frame with vertical scaling go through a single tap, so the
  // higher tap leaves the mask.
  const bool merged = split && in.progressive && in.vScale != 0;
  if (merged) {
    l.taps = 1;
    l.mask &= ~(1u << HighestBit(l.mask));
  }
  CommonGeometry(in, l);
  // Replaces the count from CommonGeometry with about twice the scaled one: 480 lines at scale 4
  // give 241 instead of 120. framePixels below then takes half of it, 120 lines.
  if (merged && in.vScale == 4) l.lines = (W(r, bconfig::kLines) + 3) >> 1;
  if (merged && in.vScale == 8) l.lines = (W(r, bconfig::kLines) + 7) >> 2;
  l.framePixels = merged ? static_cast<ULONGLONG>(l.lines >> 1) * l.width : static_cast<ULONGLONG>(l.lines) * l.width;
  // Must be taken before the switch: kind 1 sets taps to 1, and the test would then fail for a
  // frame whose register still needs half the lines.
  const bool halve = split && in.progressive && l.taps == 2 && in.vScale == 0;
  const ULONG n = l.width / l.P;
  bool lanesSet = false;
  switch (l.kind[0]) {
    // Both taps are combined into one stream of double lane width, so half as many words make a
    // line: 1280 8-bit pixels give n = 160 but n2 = 80 and r48 = 79. The field distances keep
    // using n.
    case 1: {
      l.C *= 2;
      l.taps = 1;
      l.mask &= ~(1u << HighestBit(l.mask));
      const ULONG n2 = l.width / (2 * l.P);
      l.r48 = n2 - 1;
      l.r4C = Pitch(in, n2);
      l.r5C = FieldStep(in, n, l.lines);
      l.r60 = FieldBack(in, n);
      break;
    }
    // Each tap fills half of a line. With n = 160, tap 1 starts at word 80, both write 80 words
    // (r48 = 79) and the pitch stays 160. lanesSet keeps the table below from replacing these
    // lanes.
    case 4:
      l.start[0] = 0;
      l.lane[0] = 0;
      l.bank = 0;
      l.r5C = l.r60 = 0;
      l.r4C = n;
      l.start[1] = n >> 1;
      l.lane[1] = 0x55;
      l.r48 = (n >> 1) - 1;
      l.scaleA = 2;
      lanesSet = true;
      break;
    case 0:
      l.r48 = n - 1;
      l.r4C = Pitch(in, n);
      l.r5C = FieldStep(in, n, l.lines);
      l.r60 = !in.progressive && !(in.twoFields && in.memoryMode) ? n : 0;
      break;
    default: return 0xBFF60001;
  }
  if (split && in.progressive && l.taps == 2) {
    // Both numbers index the four-entry start array, so they are checked before use.
    if (fieldTapA > 3 || fieldTapB > 3) return kVyraBadRecord;
    // The field order decides which tap gets the first line. That tap starts at 0 and names the
    // bank for the read address; the other starts one line later, at n.
    if (W(r, kFieldOrder) == 0) {
      l.bank = fieldTapA;
      l.start[fieldTapA] = 0;
      l.start[fieldTapB] = n;
    } else {
      l.start[fieldTapA] = n;
      l.bank = fieldTapB;
      l.start[fieldTapB] = 0;
    }
  } else {
    if (l.flipV[1]) l.start[1] += l.lines;
    // A horizontally flipped tap begins at the last word of its line, which is r48 words on. This
    // is why r48 has to be final here.
    if (l.flipH[1]) l.start[1] += l.r48;
  }
  if (!lanesSet) {
    if (l.C == 8) {
      l.lane[0] = 0x00, l.lane[1] = 0x55, l.lane[2] = 0xAA, l.lane[3] = 0xFF;
    } else if (l.C == 16) {
      // Lane codes go by order among the used taps, not by tap number: with mask 0xA, tap 1 gets
      // 0x44 and tap 3 gets 0xEE.
      ULONG used = 0;
      for (ULONG k = 0; k < 4; ++k)
        if (l.mask >> k & 1) l.lane[k] = used++ == 0 ? 0x44 : 0xEE;
    } else if (l.C == 32) {
      l.lane[0] = 0xC6;
    } else {
      // Reached when kind 1 doubles 32 lane bits to 64, which has no lane code.
      return kVyraBadRecord;
    }
  }
  // Tests C and taps after any combining: an 8-bit pair of kind 1 is one 16-bit tap and passes,
  // while two separate 16-bit taps are refused.
  if (board->modelCode == MODEL_2872 && (l.C > 16 || (l.C > 8 && l.taps >= 2))) return kVyraBadModel;
  l.registerLines = halve ? l.lines >> 1 : l.lines;
  return 0;
}

ULONG FourTap(const VYRA_BOARD *board, const Record &in, Layout &l) {
  if (board->modelCode == MODEL_2872) return kVyraBadModel;
  CommonGeometry(in, l);
  const ULONG n = l.width / l.P;
  switch (l.kind[0]) {
    // All four taps become one stream of four times the lane width: 1024 8-bit pixels give 32
    // words a line and C = 32. Deeper pixels end above 32 and are refused by PlanTapLayout. The
    // flip flags are cleared so that the loop at the end moves no start.
    case 0:
      l.mask = 1;
      l.taps = 1;
      l.lane[0] = 0xE4;
      l.C *= 4;
      l.start[0] = 0;
      l.r48 = l.width / (4 * l.P) - 1;
      l.r4C = l.width / (4 * l.P);
      l.r60 = 0;
      l.scaleA = 4;
      for (ULONG k = 1; k < 4; ++k) l.flipV[k] = l.flipH[k] = 0;
      break;
    // The taps form two pairs, each filling half a line. The second pair becomes tap 1, so it
    // takes over tap 2's flags before the mask is cut to two taps. For 1024 8-bit pixels it starts
    // at word 64, with a pitch of 128.
    case 1:
      l.C *= 2;
      l.flipV[1] = l.flipV[2];
      l.flipH[1] = l.flipH[2];
      l.kind[1] = l.kind[2];
      l.mask &= 0x3;
      l.taps = 2;
      l.lane[0] = 0x44;
      l.lane[1] = 0xEE;
      l.start[0] = 0;
      l.start[1] = (l.width >> 1) / l.P;
      l.r48 = l.start[1] - 1;
      l.r4C = n;
      l.r60 = 0;
      break;
    // Each tap owns a quarter of the lines as a horizontal band. With 1024 lines of 128 words the
    // bands start at 0, 32768, 65536 and 98304. r60 takes the last of these before the flip
    // adjustment below.
    case 10:
      l.lane[0] = 0x00, l.lane[1] = 0x55, l.lane[2] = 0xAA, l.lane[3] = 0xFF;
      l.bank = 0;
      l.start[0] = 0;
      for (ULONG k = 1; k < 4; ++k) l.start[k] = k * (l.lines >> 2) * n;
      l.r48 = n - 1;
      l.r4C = Pitch(in, n);
      l.r60 = l.start[3];
      l.scaleB = 4;
      break;
    // Each tap fills a quarter of a line, and its kind selects the lane code, so all four kinds
    // must lie in 14 to 17. For n = 256 the quarters start at 0, 64, 128 and 192, with r48 = 63.
    case 14: case 15: case 16: case 17: {
      static const ULONG kCodes[4] = {0x00, 0x55, 0xAA, 0xFF};
      for (ULONG k = 0; k < 4; ++k) {
        if (l.kind[k] < 14 || l.kind[k] > 17) return 0xBFF60001;
        l.lane[k] = kCodes[l.kind[k] - 14];
      }
      const ULONG q = n >> 2;
      for (ULONG k = 0; k < 4; ++k) l.start[k] = k * q;
      l.r48 = q - 1;
      l.r4C = n;
      l.r60 = 0;
      l.scaleA = 4;
      break;
    }
    default: return 0xBFF60001;
  }
  // Stays after the switch, as do the flip offsets, because they apply to every kind and need the
  // final r48.
  l.r5C = FieldStep(in, n, l.lines);
  for (ULONG k = 1; k < 4; ++k) {
    if (l.flipV[k]) l.start[k] += l.lines;
    if (l.flipH[k]) l.start[k] += l.r48;
  }
  return 0;
}

// All ones marks a lane width without a code, such as the 64 that combining can produce.
// PlanTapLayout turns it into a refusal.
ULONG LaneClassCode(ULONG c) { return c == 8 ? 0 : c == 16 ? 1 : c == 32 ? 2 : 0xFFFFFFFFu; }

}  // namespace

// Boards that need no 100 ms wait while the latch is raised, both here and in the memory probe.
bool SettlesAlone(const VYRA_BOARD *board) {
  return board->modelCode == MODEL_2861 || board->modelCode == MODEL_2872 ||
         (board->modelCode == MODEL_2874 && board->revision >= 4);
}

// Works on a const board and touches no register. *out is filled only once every check has passed,
// so on an error the caller's structure keeps its old content.
ULONG PlanTapLayout(const VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, VYRA_TAP_LAYOUT *out) {
  Layout l{};
  // A vertical scale of 1 is stored as 0, so the helpers can test vScale == 0 for "unscaled".
  // Memory mode and field mode count only when their word is exactly 1; the other two switches
  // accept any nonzero value.
  const Record in{record, W(record, kMemoryMode) == 1, W(record, kProgressive) != 0, W(record, kTwoFields) != 0,
                  W(record, kFieldMode) == 1, W(record, kVScale) == 1 ? 0 : W(record, kVScale)};
  l.mask = W(record, kTapMask) & 0xF;
  l.taps = BitCount(l.mask);
  const ULONG bits = W(record, kBits);
  // Picks the storage class: 10-bit pixels take 2 bytes each, 4 to a memory word.
  if (bits <= 8) l.b = 1, l.C = 8, l.P = 8;
  else if (bits > 16) l.b = 4, l.C = 32, l.P = 2;
  else l.b = 2, l.C = 16, l.P = 4;
  for (ULONG k = 0; k < 4; ++k) {
    l.flipV[k] = FlipV(record, k);
    l.flipH[k] = FlipH(record, k);
    l.kind[k] = Kind(record, k);
  }
  ULONG result;
  switch (l.taps) {
    case 1: result = SingleTap(in, l); break;
    case 2: result = TwoTap(board, in, l); break;
    case 3: result = kVyraBadModel; break;
    case 4: result = FourTap(board, in, l); break;
    default: result = kVyraBadRecord; break;
  }
  // Refusals leave here before the width test, which catches a line too short for its taps: zero
  // words minus one wraps r48 to 0xFFFFFFFF.
  if (result != 0) return result;
  if (LaneClassCode(l.C) == 0xFFFFFFFFu) return kVyraBadRecord;
  // A layout with no whole memory word per line cannot be stored.
  if (l.width < l.P || l.r48 == 0xFFFFFFFFu) return kVyraBadRecord;
  *out = VYRA_TAP_LAYOUT{};
  for (ULONG k = 0; k < 4; ++k) {
    out->start[k] = l.start[k];
    out->flipV[k] = l.flipV[k];
    out->flipH[k] = l.flipH[k];
  }
  // One byte per tap, tap 0 lowest: four 8-bit taps of kind 10 give 0xFFAA5500.
  out->lanes = l.lane[3] << 24 | l.lane[2] << 16 | l.lane[1] << 8 | l.lane[0];
  out->mask = l.mask;
  out->r48 = l.r48;
  out->r4C = l.r4C;
  out->registerLines = l.registerLines;
  out->laneClass = LaneClassCode(l.C);
  out->r5C = l.r5C;
  out->r60 = l.r60;
  out->bank = l.bank;
  out->scaleA = l.scaleA;
  out->scaleB = l.scaleB;
  out->lineBytes = l.b * l.width;
  out->lines = l.lines;
  out->frameBytes = l.b * l.width * l.lines;
  out->framePixels = l.framePixels;
  out->bytesPerPixel = l.b;
  out->width = l.width;
  out->memoryMode = in.memoryMode;
  out->reg14Changed = l.reg14Changed;
  out->reg14 = l.reg14;
  return 0;
}

void WriteTapLayout(VYRA_BOARD *board, const VYRA_TAP_LAYOUT &l, ULONG frames) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  // The shadow is updated along with the register, because later writers build on the shadow.
  if (l.reg14Changed) {
    board->acqReg14Shadow = l.reg14;
    RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::kFpgaControl, board->acqReg14Shadow);
  }
  board->lineBytesB = l.lineBytes;
  board->linesPerFrame = l.lines;
  board->frameBytes = l.frameBytes;
  board->memoryBank = l.bank;
  board->counterScaleA = l.scaleA;
  board->counterScaleB = l.scaleB;
  ULONG width = 0;
  // Must stay ahead of the register writes below: the first call measures the memory, which
  // overwrites the start, pitch, line length and area registers.
  const ULONG memory = GetMemorySize(board, &width);

  RegWrite32(mc, kReset, 1);
  RegWrite32(mc, kReset, 0);
  for (ULONG k = 0; k < 4; ++k) {
    board->tapStart[k] = l.start[k];
    RegWrite32(mc, memctl::TapStart(k), l.start[k]);
  }
  for (ULONG k = 0; k < 4; ++k) RegWrite32(mc, memctl::FlipV(k), l.flipV[k]);
  for (ULONG k = 0; k < 4; ++k) RegWrite32(mc, memctl::FlipH(k), l.flipH[k]);
  RegWrite32(mc, kLanes, l.lanes);
  RegWrite32(mc, kMask, l.mask);
  RegWrite32(mc, kLineWords, l.r48);
  RegWrite32(mc, kPitch, l.r4C);
  RegWrite32(mc, kLines, l.registerLines);
  RegWrite32(mc, kLaneClass, l.laneClass);
  RegWrite32(mc, kFieldStep, l.r5C);
  RegWrite32(mc, kFieldBack, l.r60);

  if (l.memoryMode) {
    RegWrite32(mc, kArea, 0xFFFFFFFFu);
  } else {
    // Computed in 64 bits, since many frames can exceed 32. If they do not fit, the area is cut to
    // whole lines: 8388608 bytes with 1000-byte lines leave 8388000. The register counts 8-byte
    // words, hence the shift by 3.
    ULONGLONG n = l.framePixels * l.bytesPerPixel * frames;
    const ULONGLONG line = static_cast<ULONGLONG>(l.width) * l.bytesPerPixel;
    if (n > memory && line != 0) n = (memory / line) * line;
    RegWrite32(mc, kArea, static_cast<ULONG>(n >> 3));
  }
  // The latch is pulsed after all layout registers are written, and held for 100 ms on boards that
  // do not settle alone unless lockCheck is set.
  RegWrite32(mc, kLatch, 1);
  if (!SettlesAlone(board) && !board->lockCheck) WaitMs(100);
  RegWrite32(mc, kLatch, 0);
  RegWrite32(mc, kReadAddress, board->memoryBank << memctl::kBankShift);
  // A nonzero write address gets 2 ms and one repeat of the read address. The result is not
  // checked again.
  if (RegRead32(mc, memctl::kWriteAddress) != 0) {
    WaitMs(2);
    RegWrite32(mc, kReadAddress, board->memoryBank << memctl::kBankShift);
  }
}

// Plans first and writes after, so a refused record leaves the board's registers and fields
// untouched.
ULONG ProgramTapLayout(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, ULONG frames) {
  VYRA_TAP_LAYOUT layout;
  const ULONG result = PlanTapLayout(board, record, &layout);
  if (result != 0) return result;
  WriteTapLayout(board, layout, frames);
  return 0;
}

// --- the on-board memory's size ---

namespace {

using memctl::kConfiguration;
constexpr ULONG kPolls = 100000;

void Settle(VYRA_BOARD *board) {
  if (!SettlesAlone(board)) WaitMs(100);
}

// False when the bit did not come within the bound.
bool WaitStatus(VYRA_BOARD *board, ULONG bit) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  for (ULONG n = 0; n < kPolls; ++n)
    if (RegRead32(mc, memctl::kStatus) & bit) return true;
  // Counts waits that ran out, so they show in the board's state even when the caller just gives
  // up.
  board->pollBounds += 1;
  return false;
}

// Once a wait of the probe gives up the controller is not answering, and
// every later wait would spend its whole bound too (some eighty bounds of
// 100000 reads for one measurement): the probe stops there and finds no
// memory.

void Pulse(VYRA_BOARD *board) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  RegWrite32(mc, kLatch, 1);
  Settle(board);
  RegWrite32(mc, kLatch, 0);
}

// Places the mode from bit 4 up and fills the fields around it by variant. Mode 2 gives 0xF6F,
// 0xF60 and 0x60 for variants 0, 1 and 2.
ULONG TestConfiguration(ULONG mode, ULONG variant) {
  switch (variant) {
    case 0: return ((mode >> 12) << 16) | ((mode << 4 | 0xF4F) & 0xFFFF);
    case 1: return (mode | 0xF4) << 4;
    default: return (mode | 4) << 4;
  }
}

// False when the controller did not answer.
bool WriteTestCycle(VYRA_BOARD *board, ULONG address, ULONG mode, ULONG variant) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  RegWrite32(mc, kArea, 0x9FFFFF);
  RegWrite32(mc, kLineWords, 15);
  RegWrite32(mc, kPitch, 16);
  RegWrite32(mc, memctl::kFlipV, 0);
  RegWrite32(mc, kTapStart, address);
  Pulse(board);
  RegWrite32(mc, kReadAddress, address + 32);
  if (!WaitStatus(board, memctl::kReady)) return false;
  const ULONG c = TestConfiguration(mode, variant);
  RegWrite32(mc, kConfiguration, c);
  const bool written = WaitStatus(board, memctl::kTestWriteDone);
  // The write bit is dropped even when the done status never came, so the controller is not left
  // in a test write.
  RegWrite32(mc, kConfiguration, c & ~memctl::kTestWrite);
  return written;
}

// Keeps wrong data, which is a normal probe result, apart from a timeout, which ends the probe.
enum class ReadAnswer { kMatch, kOther, kSilent };

// A location passes when it reads back its own address.
ReadAnswer ReadTest(VYRA_BOARD *board, ULONG address) {
  PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
  RegWrite32(mc, kTapStart, address + 1);
  Pulse(board);
  RegWrite32(mc, kReadAddress, address);
  if (!WaitStatus(board, memctl::kReadDone)) return ReadAnswer::kSilent;
  return RegRead32(mc, memctl::kReadData) == address ? ReadAnswer::kMatch : ReadAnswer::kOther;
}

bool ProbeWidth(VYRA_BOARD *board, ULONG *width) {
  // The two addresses differ only in bit 8. Where that bit is not decoded the second write lands
  // on the first, and reading 0x1000FF finds the other value: width 8 instead of 9. The write
  // order therefore matters.
  if (!WriteTestCycle(board, 0x1000FF, 3, 1) || !WriteTestCycle(board, 0x1001FF, 3, 1)) return false;
  const ReadAnswer answer = ReadTest(board, 0x1000FF);
  *width = answer == ReadAnswer::kMatch ? 9 : 8;
  return answer != ReadAnswer::kSilent;
}

bool ProbeSize(VYRA_BOARD *board, ULONG mode, ULONG *bytes) {
  ULONG total = 0, low = 0, high = 0;
  for (ULONG variant = 0; variant < 3; ++variant) {
    // Writes go from the highest address down, so in a smaller memory that wraps, the lower
    // address written last wins. Reading from the top then finds its first match at the true size:
    // a match at 0x3FFFFF (k = 4) means 4 * 0x800000, 32 MB.
    for (ULONG k = 0; k < 8; ++k)
      if (!WriteTestCycle(board, 0x7FFFFF - k * 0x100000, mode, variant)) return false;
    ULONG size = 0;
    for (ULONG k = 0; k < 8 && size == 0; ++k) {
      const ReadAnswer answer = ReadTest(board, 0x7FFFFF - k * 0x100000);
      if (answer == ReadAnswer::kSilent) return false;
      if (answer == ReadAnswer::kMatch) size = (8 - k) * 0x800000;
    }
    // The last look, at an address no memory answers, finds nothing.
    if (size == 0 && ReadTest(board, 0xFFFFFFFFu) == ReadAnswer::kSilent) return false;
    total += size;
    // Both limits are running totals in 8 MB units: 64 MB in variant 0 and 32 MB in variant 1 give
    // low = 8 and high = 12.
    if (variant == 0) low = total >> 23;
    if (variant == 1) high = total >> 23;
  }
  board->memoryConfig = (high << 8) | (mode << 4) | low;
  RegWrite32(board->blocks[BLOCK_MEMORY_CONTROLLER], kConfiguration, board->memoryConfig);
  *bytes = total;
  return true;
}

bool NeedsSignature(const VYRA_BOARD *board) {
  return (board->modelCode == MODEL_2872 && board->revision == 0) ||
         (board->modelCode == MODEL_2874 && board->revision < 4);
}

}  // namespace

// Only success is remembered in fpgaVerified; after a failure the identity is read again on the
// next call.
bool MemoryControllerReady(VYRA_BOARD *board) {
  if (!NeedsSignature(board) || board->fpgaVerified) return true;
  if (RegRead32(board->blocks[BLOCK_MEMORY_CONTROLLER], memctl::kIdentity) != memctl::kSignature) return false;
  board->fpgaVerified = 1;
  return true;
}

// A size of 0 means "not measured", so a failed probe is retried on the next call. Size and width
// are stored together, after both probes succeed. A measurement resets the controller and
// overwrites its layout registers.
ULONG GetMemorySize(VYRA_BOARD *board, ULONG *width) {
  // A controller whose image is not loaded takes no writes and its status
  // never comes: there is nothing to measure until it is.
  if (board->memorySize == 0 && MemoryControllerReady(board)) {
    PUCHAR mc = board->blocks[BLOCK_MEMORY_CONTROLLER];
    RegWrite32(mc, kReset, 1);
    RegWrite32(mc, kReset, 0);
    ULONG measuredWidth = 0, bytes = 0;
    if (ProbeWidth(board, &measuredWidth) && ProbeSize(board, measuredWidth == 9 ? 2 : 0, &bytes)) {
      board->memoryWidth = measuredWidth;
      board->memorySize = bytes;
    }
  }
  if (width) *width = board->memoryWidth;
  return board->memorySize;
}

void SetMemorySize(VYRA_BOARD *board, ULONG bytes) {
  // Measures first so that the width and the controller's configuration are set before the size is
  // replaced. Setting 0 makes the next GetMemorySize measure again.
  GetMemorySize(board, nullptr);
  board->memorySize = bytes;
}
