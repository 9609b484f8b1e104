// Trigger lines and signal routing: the routing matrix of the acquisition
// logic (internal lines connected to sources), the four lines between the
// acquisition logic and the timing chip, the drive of the external trigger
// and bus lines, and the family A status outputs.
#include "pcivyra.h"

namespace {

using acq::kDriveLevel, acq::kDriveStatic, acq::kExternalDrive, acq::kOrvoLineDrive, acq::kSelectBus,
    acq::kSelectOutput, orvo::kRouteOn;

enum class Group { Any, Lower, Upper };

// One row of a routing table: signals first..last, the code of the first
// (codes step with the signal when `steps`), the bus/counter select, and
// the output mode forced on lines 0 and 1.
struct RouteRow {
  ULONG first, last;
  bool bus;
  UCHAR code;
  bool steps;
  Group group;
  ULONG forcedMode;
};

const RouteRow kLowLines[] = {
    {0, 0, false, 0, false, Group::Any, 0},
    {2, 3, false, 2, true, Group::Any, ROUTE_MODE_1},
    {4, 4, false, 4, false, Group::Any, 0},
    {5, 6, false, 13, true, Group::Any, ROUTE_MODE_1},
    {8, 8, false, 23, false, Group::Any, 0},
    {10, 10, false, 5, false, Group::Any, ROUTE_MODE_1},
    {11, 17, false, 6, true, Group::Any, 0},
    {21, 25, false, 15, true, Group::Any, 0},
    {26, 28, false, 20, true, Group::Any, 0},
    {SIGNAL_BUS, SIGNAL_BUS, true, 0, false, Group::Any, 0},
    {0x80000001, 0x80000001, true, 3, false, Group::Any, 0},
    {0x80000002, 0x80000002, true, 8, false, Group::Any, 0},
    {0x80000003, 0x80000003, true, 9, false, Group::Any, 0},
    {0x80000015, 0x8000001C, true, 15, true, Group::Any, 0},
};

const RouteRow kHighLines[] = {
    {0, 0, true, 0, false, Group::Any, 0},
    {2, 2, false, 7, false, Group::Any, 0},
    {3, 3, false, 6, false, Group::Any, 0},
    {8, 8, false, 4, false, Group::Any, 0},
    {10, 13, false, 5, false, Group::Any, 0},
    {21, 24, false, 0, true, Group::Lower, 0},
    {25, 28, false, 0, true, Group::Upper, 0},
    {SIGNAL_BUS, SIGNAL_BUS, true, 0, false, Group::Any, 0},
    {0x80000001, 0x80000001, true, 8, false, Group::Any, 0},
    {0x80000015, 0x8000001A, true, 16, true, Group::Any, 0},
};

// Signals of lines 0 and 1 that set a drive register instead of a route.
struct DirectSignal {
  ULONG signal;
  ULONG reg;
};
using acq::ExternalDrive, acq::OrvoLineDrive;
const DirectSignal kDirectSignals[] = {
    {0x80000005, ExternalDrive(0)}, {0x80000006, ExternalDrive(1)}, {0x80000007, ExternalDrive(2)},
    {0x80000008, ExternalDrive(3)}, {0x80000009, OrvoLineDrive(0)}, {0x8000000A, OrvoLineDrive(1)},
    {0x8000000B, OrvoLineDrive(2)}, {0x8000000C, OrvoLineDrive(3)},
};

PUCHAR Logic(VYRA_BOARD *board) { return board->blocks[BLOCK_ACQUISITION]; }

// Family A boards have no timing chip: its routing fields are kept but
// reach no register.
void OrvoWrite16(VYRA_BOARD *board, ULONG offset, USHORT value) {
  if (board->blocks[BLOCK_ORVO]) RegWrite16(board->blocks[BLOCK_ORVO], offset, value);
}

void WriteOrvoLineRoute(VYRA_BOARD *board, ULONG index, UCHAR field) {
  board->orvoRouteShadow[index] = field;
  const ULONG pair = index & ~1u;
  OrvoWrite16(board, orvo::kLineRoutes + pair,
              static_cast<USHORT>(board->orvoRouteShadow[pair] << 8 | board->orvoRouteShadow[pair + 1]));
}

// The first and second routes of a driven line, by source.
struct DriveSource {
  ULONG signal;  // 0: no such source
  ULONG mode;
};
const DriveSource kDriveSources[10] = {
    {0, 0}, {8, ROUTE_MODE_1}, {8, ROUTE_MODE_1}, {0, 0}, {8, ROUTE_MODE_1},
    {8, ROUTE_MODE_1}, {5, ROUTE_MODE_1}, {6, ROUTE_MODE_1}, {4, ROUTE_MODE_1}, {4, ROUTE_MODE_2},
};

// Line ids of the trigger-line functions as bank and line.
bool LineOf(ULONG id, ULONG *bank, ULONG *line) {
  if (id < 4) {
    *bank = 0;
    *line = id;
  } else if (id < 8) {
    *bank = 1;
    *line = id - 4;
  } else if (id >= 12 && id <= 14) {
    *bank = 1;
    *line = id - 8;
  } else {
    return false;
  }
  return true;
}

void ClearStatusOf(VYRA_STATUS_OUTPUT *status, ULONG bank, ULONG line) {
  if (status->active && status->bank == bank && status->line == line && status->block == BLOCK_ACQUISITION &&
      status->offset >= kExternalDrive)
    RtlZeroMemory(status, sizeof *status);
}

// Routes an internal line to a source signal and then to the bus signal;
// false when the line takes either route no more. A line refused on its
// second route keeps the routes it carried before.
bool RouteBoth(VYRA_BOARD *board, ULONG value, ULONG line, ULONG signal, ULONG polarity, ULONG mode,
               ULONG secondSignal, UCHAR *select, UCHAR *code) {
  const UCHAR before = board->lineUse[line];
  if (RouteSignal(board, value, line, signal, polarity, mode, nullptr, select, code) != 0) return false;
  if (RouteSignal(board, value, line, secondSignal, polarity, mode, nullptr, nullptr, nullptr) != 0) {
    board->lineUse[line] = before;
    return false;
  }
  return true;
}

}  // namespace

void InitTriggerState(VYRA_BOARD *board) {
  RtlZeroMemory(board->lineUse, sizeof board->lineUse);
  for (VYRA_ORVO_LINE &line : board->orvoLines) {
    line.useCount = 0;
    line.busLine = kVyraNoBusLine;
    line.direction = 0;
    line.polarity = 0;
  }
  RtlZeroMemory(board->busRouteShadow, sizeof board->busRouteShadow);
  RtlZeroMemory(board->orvoRouteShadow, sizeof board->orvoRouteShadow);
  RtlZeroMemory(board->lineDrive, sizeof board->lineDrive);
  RtlZeroMemory(&board->statusDone, sizeof board->statusDone);
  RtlZeroMemory(&board->statusInProgress, sizeof board->statusInProgress);
  board->triggerSetupLine = -1;
  RtlZeroMemory(board->counterInUse, sizeof board->counterInUse);
  RtlZeroMemory(board->counters, sizeof board->counters);
  RtlZeroMemory(&board->triggerProgram, sizeof board->triggerProgram);
  RtlZeroMemory(&board->frameCounter1, sizeof board->frameCounter1);
  RtlZeroMemory(&board->frameCounter2, sizeof board->frameCounter2);
  RtlZeroMemory(&board->triggerPulse, sizeof board->triggerPulse);
  RtlZeroMemory(&board->startCounter15, sizeof board->startCounter15);
  RtlZeroMemory(&board->startCounter8, sizeof board->startCounter8);
  RtlZeroMemory(board->pulses, sizeof board->pulses);
  board->perBufferTrigger = 0;
}

LONG RouteSignal(VYRA_BOARD *board, ULONG value, ULONG line, ULONG signal, ULONG polarity, ULONG mode, ULONG *flag,
                 UCHAR *select, UCHAR *code) {
  // The board keeps eight use counts; a line number from a request is
  // checked before it indexes them.
  if (line >= kVyraInternalLines || board->lineUse[line] >= 2) return -1;
  PUCHAR logic = Logic(board);
  const bool low = line < 2;
  if (low) {
    for (const DirectSignal &d : kDirectSignals)
      if (d.signal == signal) {
        RegWrite8(logic, d.reg, static_cast<UCHAR>(value + 8));
        return 1;
      }
    if (signal == 7 || signal == 9) {
      if (flag) *flag = 1;
      return 1;
    }
  }
  const RouteRow *rows = low ? kLowLines : kHighLines;
  const size_t count = low ? sizeof kLowLines / sizeof *kLowLines : sizeof kHighLines / sizeof *kHighLines;
  const RouteRow *row = nullptr;
  for (size_t i = 0; i < count; ++i)
    if (signal >= rows[i].first && signal <= rows[i].last) {
      row = &rows[i];
      break;
    }
  if (!row) return -1;
  if (row->group != Group::Any) {
    const LONG position = static_cast<LONG>(line) - static_cast<LONG>(board->firstLine);
    const bool lower = position < static_cast<LONG>(board->lineCount / 2);
    if (lower != (row->group == Group::Lower)) return -1;
  }
  const UCHAR s = static_cast<UCHAR>(line | (row->bus ? kSelectBus : 0));
  const UCHAR c = static_cast<UCHAR>(row->code + (row->steps ? signal - row->first : 0));
  if (select) *select = s;
  if (code) *code = c;
  if (row->forcedMode) mode = row->forcedMode;

  RegWrite8(logic, acq::kRouteStrobe, static_cast<UCHAR>(1u << line));
  RegWrite8(logic, acq::kRouteSelect, s);
  RegWrite8(logic, acq::kRouteData, c);
  board->lineUse[line] += 1;
  const UCHAR level = polarity != 0 ? 1 : 0;
  if (mode == ROUTE_MODE_2 || mode == ROUTE_MODE_1) {
    RegWrite8(logic, acq::kRouteSelect, static_cast<UCHAR>(line | kSelectOutput));
    RegWrite8(logic, acq::kRouteData, static_cast<UCHAR>(mode == ROUTE_MODE_2 ? level | 2 : level));
  }
  return 0;
}

void UnrouteLine(VYRA_BOARD *board, ULONG line) {
  if (line >= kVyraInternalLines) return;
  board->lineUse[line] = 0;
  RouteSignal(board, 0, line, 0, 0, ROUTE_MODE_1, nullptr, nullptr, nullptr);
  board->lineUse[line] = 0;
}

void SetBusRoute(VYRA_BOARD *board, ULONG busLine, UCHAR field) {
  if (busLine >= kBusLines) return;
  board->busRouteShadow[busLine] = field;
  const ULONG pair = busLine & ~1u;
  OrvoWrite16(board, orvo::kBusRoutes + pair,
              static_cast<USHORT>(board->busRouteShadow[pair] << 8 | board->busRouteShadow[pair + 1]));
}

ULONG ReserveTriggerLine(VYRA_BOARD *board, ULONG busLine, ULONG direction, ULONG polarity, ULONG *index) {
  if (busLine >= kBusLines) return 0;
  for (ULONG i = 0; i < kVyraOrvoLines; ++i) {
    VYRA_ORVO_LINE &l = board->orvoLines[i];
    if (l.useCount && l.busLine == busLine && l.direction == direction && l.polarity == polarity) {
      l.useCount += 1;
      *index = i;
      return 1;
    }
  }
  ULONG i = 0;
  while (i < kVyraOrvoLines && board->orvoLines[i].useCount) ++i;
  if (i == kVyraOrvoLines) return 0;
  VYRA_ORVO_LINE &l = board->orvoLines[i];
  l.useCount = 1;
  l.busLine = busLine;
  l.direction = direction;
  l.polarity = polarity;
  PUCHAR logic = Logic(board);
  RegWrite8(logic, OrvoLineDrive(i), polarity ? kDriveStatic : kDriveStatic | kDriveLevel);
  RegWrite8(logic, acq::kOrvoLineLatches, static_cast<UCHAR>(1u << i));
  // Direction non-zero: the bus line is driven from the timing-chip line;
  // zero: the timing-chip line is fed from the bus line.
  SetBusRoute(board, busLine, direction ? static_cast<UCHAR>(kRouteOn | (i + orvo::kRouteSourceBase)) : 0);
  WriteOrvoLineRoute(board, i, direction ? 0 : static_cast<UCHAR>(kRouteOn | (busLine + orvo::kRouteSourceBase)));
  *index = i;
  return 1;
}

void ReleaseTriggerLine(VYRA_BOARD *board, ULONG index) {
  if (index >= kVyraOrvoLines) return;
  VYRA_ORVO_LINE &l = board->orvoLines[index];
  // A line that is free already stays free: its count must not wrap round
  // to a line that can never be reserved again.
  if (l.useCount == 0) return;
  l.useCount -= 1;
  if (l.useCount >= 1) return;
  const ULONG busLine = l.busLine;
  l.busLine = kVyraNoBusLine;
  RegWrite8(Logic(board), OrvoLineDrive(index), kDriveStatic);
  SetBusRoute(board, busLine, 0);
  WriteOrvoLineRoute(board, index, 0);
}

ULONG DriveTriggerLine(VYRA_BOARD *board, const VYRA_ATTRIBUTE_REQUEST &record) {
  ULONG bank, line;
  if (!LineOf(record.valueA, &bank, &line)) return kVyraOutOfRange;
  const ULONG polarity = record.valueB;
  const ULONG source = record.valueC;
  // Checked before anything changes, so that a refused source leaves the
  // line as it was.
  if (source != 0 && (source >= 10 || !kDriveSources[source].signal)) return kVyraBadSource;

  VYRA_LINE_DRIVE &entry = board->lineDrive[bank][line];
  bool fresh = false;
  if (entry.inUse) {
    if (entry.routed) {
      UnrouteLine(board, entry.internalLine);
      entry.routed = 0;
    }
  } else {
    if (bank == 1) {
      ULONG orvo;
      if (!ReserveTriggerLine(board, line, 1, polarity, &orvo)) return kVyraNoOrvoLine;
      entry.orvoLine = orvo;
    }
    entry.inUse = 1;
    entry.routed = 0;
    fresh = true;
  }

  UCHAR drive = polarity == 0 ? kDriveLevel : 0;
  const ULONG reg = bank == 0 ? ExternalDrive(line) : OrvoLineDrive(entry.orvoLine);
  if (source == 0) {
    drive |= kDriveStatic;
  } else {
    const DriveSource &d = kDriveSources[source];
    LONG chosen = -1;
    for (LONG l = 5; l >= 0 && chosen < 0; --l)
      if (RouteBoth(board, 0, static_cast<ULONG>(l), d.signal, polarity, d.mode, SIGNAL_BUS, nullptr, nullptr))
        chosen = l;
    if (chosen < 0) {
      // A line this request took goes back, so that the refusal holds no
      // timing-chip line.
      if (fresh) {
        if (bank == 1) ReleaseTriggerLine(board, entry.orvoLine);
        RtlZeroMemory(&entry, sizeof entry);
      }
      return kVyraNoInternalLine;
    }
    entry.routed = 1;
    entry.internalLine = static_cast<ULONG>(chosen);
    drive |= static_cast<UCHAR>(chosen << 3);
    if (source == 5) drive ^= kDriveLevel;
    if (source == 1 || source == 2) {
      VYRA_STATUS_OUTPUT &s = source == 1 ? board->statusDone : board->statusInProgress;
      s = {1, bank, line, drive, BLOCK_ACQUISITION, reg};
    }
  }

  RegWrite8(Logic(board), reg, drive);

  if (source == 0) {
    ClearStatusOf(&board->statusDone, bank, line);
    ClearStatusOf(&board->statusInProgress, bank, line);
    entry.inUse = 0;
    if (bank == 1) ReleaseTriggerLine(board, entry.orvoLine);
    if (entry.routed) {
      UnrouteLine(board, entry.internalLine);
      entry.routed = 0;
    }
  }
  return 0;
}

ULONG ReleaseTriggerOutputs(VYRA_BOARD *board, const VYRA_ATTRIBUTE_REQUEST &record) {
  static const ULONG kIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14};
  for (ULONG id : kIds) {
    VYRA_ATTRIBUTE_REQUEST r = record;
    r.valueA = id;
    r.valueB = 0;
    r.valueC = 0;
    DriveTriggerLine(board, r);
  }
  for (ULONG i = 0; i < kVyraOrvoLines; ++i)
    while (board->orvoLines[i].useCount) ReleaseTriggerLine(board, i);
  return 0;
}

ULONG SetStatusOutput(VYRA_BOARD *board, VyraBlock block, ULONG offset, ULONG kind, ULONG polarity, ULONG edge) {
  static const UCHAR kKindBits[] = {0x60, 0x80, 0xA0, 0xC0, 0xE0, 0x20, 0x40};
  UCHAR byte = polarity == 1 ? 4 : 0;
  if (edge == 0) byte = polarity == 1 ? 12 : 8;
  VYRA_STATUS_OUTPUT *records[] = {&board->statusDone, &board->statusInProgress};
  if (kind == 0) {
    for (VYRA_STATUS_OUTPUT *s : records)
      if (s->block == static_cast<ULONG>(block) && s->offset == offset) RtlZeroMemory(s, sizeof *s);
  } else if (kind == 1 || kind == 2) {
    *records[kind - 1] = {1, 0, 0, edge != 0 ? 160u : 168u, static_cast<ULONG>(block), offset};
    byte |= 0x80;
  } else if (kind <= 9) {
    byte |= kKindBits[kind - 3];
  }
  PUCHAR regs = board->blocks[block];
  RegWrite8(regs, offset, static_cast<UCHAR>(byte & 0xF8));
  using namespace acq::m2852;
  if (offset >= kStatusOutputs && offset <= kStatusOutputsLast && offset % kStatusOutputStride == 0)
    RegWrite8(regs, kOutputStrobe, static_cast<UCHAR>(1u << ((offset - kStatusOutputs) / kStatusOutputStride)));
  return byte;
}

// --- function 10 ---
// The trigger state of the board is shared with functions 12, 30 and 31,
// which hold the global spin lock: these sub-codes change it under the same
// lock, so that two requests never take one counter or line.

ULONG StatusOutputAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  // Registers 0x40 .. 0x5C and 0x6C are the 2852's status outputs; on the
  // other models 0x6C carries the two-wire bus of the video decoder.
  if (board->modelCode != MODEL_2852) return kVyraBadModel;
  GlobalLockHold hold;
  return SetStatusOutput(board, BLOCK_ACQUISITION, acq::m2852::StatusOutput(request->subCode - kAttrStatusOutputFirst),
                         request->valueA, request->valueB, request->valueC);
}

ULONG RouteSignalAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  GlobalLockHold hold;
  RouteSignal(board, 0, request->valueA, request->valueB, 0, request->valueC, nullptr, nullptr, nullptr);
  return 0;
}

ULONG DriveTriggerLineAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  GlobalLockHold hold;
  return DriveTriggerLine(board, *request);
}

ULONG ReleaseTriggerOutputsAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  GlobalLockHold hold;
  return ReleaseTriggerOutputs(board, *request);
}

ULONG TriggerLineReservationAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  if (request->valueA != 1) {
    GlobalLockHold hold;
    ReleaseTriggerLine(board, request->valueB);
    return 0;
  }
  if (request->valueB >= kBusLines) return kVyraOutOfRange;
  // The index word must be writable before a line is reserved, so that a
  // reservation is never made that the caller cannot learn of.
  ULONG index = 0;
  if (!CopyFromCaller(request->valueD, &index, 4) || !CopyToCaller(request->valueD, &index, 4)) return kVyraBadRecord;
  ULONG reserved;
  {
    GlobalLockHold hold;
    reserved = ReserveTriggerLine(board, request->valueB, request->valueC, request->valueE, &index);
  }
  if (!reserved) return 1;
  if (!CopyToCaller(request->valueD, &index, 4)) {
    GlobalLockHold hold;
    ReleaseTriggerLine(board, index);
    return kVyraBadRecord;
  }
  return 0;
}
