// Pulse outputs: a counter of the timing chip driving an external trigger
// line or a bus line (function 10 sub-codes 38 and 39). The board keeps
// what each pulse holds, by counter; the caller's pulse record only lists
// it, so that a release never takes line or counter numbers from the
// caller's memory as indexes.
#include "pcivyra.h"

namespace {

using orvo::InputConfig, orvo::InputSource;

// The bus line of a line id, or -1 for an external trigger line or an id
// without an output.
LONG BusLineOf(ULONG id) {
  if (id >= 4 && id < 8) return static_cast<LONG>(id - 4);
  if (id >= 12 && id <= 14) return static_cast<LONG>(id - 8);
  return -1;
}

// The output goes static (external trigger line) or unrouted (bus line).
void ReleaseOutput(VYRA_BOARD *board, ULONG id) {
  if (id < kExternalTriggerLines)
    RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::ExternalDrive(id), acq::kDriveStatic);
  const LONG bus = BusLineOf(id);
  if (bus >= 0) SetBusRoute(board, static_cast<ULONG>(bus), 0);
}

void SetOutput(VYRA_BOARD *board, ULONG id, ULONG counter) {
  if (id < kExternalTriggerLines) {
    RegWrite8(board->blocks[BLOCK_ACQUISITION], acq::ExternalDrive(id), static_cast<UCHAR>(counter * 8 | 0x41));
    return;
  }
  const LONG bus = BusLineOf(id);
  if (bus < 0) return;
  SetBusRoute(board, static_cast<ULONG>(bus), counter == 3 ? 0x11 : 0x16);
  PUCHAR orvo = board->blocks[BLOCK_ORVO];
  if (counter == 3) {
    RegWrite16(orvo, InputSource(17), 3);
    RegWrite32(orvo, InputConfig(1), 0xC0002);
  } else {
    RegWrite16(orvo, InputSource(28), static_cast<USHORT>(counter));
    RegWrite32(orvo, InputConfig(6), 0xC0002);
  }
}

bool Waits(ULONG mode) { return mode == 8 || mode == 15; }

VYRA_COUNTER_CONFIG PulseConfig(VYRA_BOARD *board, ULONG counter, const ULONG *pulse) {
  static const ULONG kPhaseSources[] = {0x580, 0x600, 0x680, 0x700};  // modes 4-7
  static const ULONG kLineSources[] = {0x780, 0x800, 0x880};          // modes 12-14
  const ULONG mode = pulse[kPulseMode];
  VYRA_COUNTER_CONFIG k{};
  k.state = COUNTER_DISARMED;
  k.command = mode == 9 || mode == 10 ? 0 : 0x100;
  ULONG select;
  switch (pulse[kPulseClock]) {
    case 1: select = 24; break;
    case 2: select = 120; break;
    case 3: select = 72; break;
    default: select = counter; break;
  }
  ULONG source = 0;
  if (mode <= 3) {
    PUCHAR orvo = board->blocks[BLOCK_ORVO];
    if (counter == 3) {
      source = 0xB00;
      RegWrite16(orvo, InputSource(0), static_cast<USHORT>(52 + mode));
      RegWrite32(orvo, InputConfig(0), 0xC0001);
    } else if (counter == 5) {
      source = 0xD80;
      RegWrite16(orvo, InputSource(9), static_cast<USHORT>(52 + mode));
      RegWrite32(orvo, InputConfig(5), 0xC0001);
    } else {
      source = counter;
    }
  } else if (mode <= 7) {
    source = kPhaseSources[mode - 4];
  } else if (mode == 8 || mode == 15 || mode == 16) {
    source = 0xF80;
  } else if (mode == 9 || mode == 10) {
    source = 0x80;
  } else if (mode >= 12 && mode <= 14) {
    source = kLineSources[mode - 12];
  }
  k.select = select | source;
  k.mode = 0x9210 | (Waits(mode) || mode == 16 ? 0 : 2);
  if (pulse[kPulsePolarityA] == 1) k.mode |= 0x2000;
  if (pulse[kPulsePolarityB] == 1) k.select |= 0x4000;
  if (pulse[kPulseGate] == 3) k.mode |= 0x40;
  if (pulse[kPulseGate] == 2) k.mode |= 0x440;
  k.extra = 0;
  k.loadA = pulse[kPulseFirstPhase] - 1;
  k.loadB = pulse[kPulseSecondPhase] - 1;
  return k;
}

void FreeCounterOnly(VYRA_BOARD *board, ULONG c) { board->counterInUse[c] = 0; }

// Takes down the pulse a counter drives: its internal line first, then the
// counter.
void ReleaseLineOf(VYRA_BOARD *board, ULONG c) {
  VYRA_PULSE_OUTPUT &p = board->pulses[c];
  if (!p.active || p.internalLine < 0) return;
  const ULONG line = static_cast<ULONG>(p.internalLine);
  board->lineUse[line] = 0;
  RouteSignal(board, 0, line, 0, 0, ROUTE_MODE_1, nullptr, nullptr, nullptr);
  RouteSignal(board, 0, line, SIGNAL_BUS, 0, ROUTE_MODE_1, nullptr, nullptr, nullptr);
  board->lineUse[line] = 0;
  p.internalLine = -1;
}

void ReleaseCounterOf(VYRA_BOARD *board, ULONG c) {
  if (!board->pulses[c].active) return;
  board->counterInUse[c] = 0;
  DisarmCounter(board, c);
  for (VYRA_HELD_COUNTER *start : {&board->startCounter15, &board->startCounter8})
    if (start->held && start->counter == c) start->held = 0;
  RtlZeroMemory(&board->pulses[c], sizeof board->pulses[c]);
}

// The words of the pulse record that the driver fills in.
constexpr ULONG kListsFirst = kPulseLineCount;
constexpr ULONG kListsBytes = (kPulseRecordWords - kPulseLineCount) * 4;

}  // namespace

LONG SetupPulseOutput(VYRA_BOARD *board, ULONG *pulse) {
  const ULONG mode = pulse[kPulseMode];
  const bool triggered = mode == 9 || mode == 10;
  // The lists must have room for what this pulse adds.
  if (pulse[kPulseCounterCount] >= kPulseListLength || (triggered && pulse[kPulseLineCount] >= kPulseListLength))
    return -3;
  ULONG c;
  if (AllocateCounter(board, COUNTER_CLASS_PULSE, &c) != 0) return -1;
  if (mode == 11 || mode > 16) {
    FreeCounterOnly(board, c);
    return -2;
  }
  const ULONG output = pulse[kPulseOutputLine];
  SetOutput(board, output, c);
  const ULONG counterSignal = SIGNAL_COUNTER0 + c;
  LONG line = -1;
  if (triggered) {
    const ULONG routeMode = mode == 10 ? ROUTE_MODE_2 : ROUTE_MODE_1;
    for (LONG l = 5; l >= 0 && line < 0; --l) {
      const UCHAR before = board->lineUse[l];
      if (RouteSignal(board, c, static_cast<ULONG>(l), 4, 0, routeMode, nullptr, nullptr, nullptr) != 0) continue;
      if (RouteSignal(board, c, static_cast<ULONG>(l), counterSignal, 0, routeMode, nullptr, nullptr, nullptr) != 0) {
        board->lineUse[l] = before;
        continue;
      }
      line = l;
    }
    if (line < 0) {
      // Nothing of this pulse stays: its output and its counter go back.
      ReleaseOutput(board, output);
      FreeCounterOnly(board, c);
      return -1;
    }
    pulse[kPulseLines + pulse[kPulseLineCount]] = static_cast<ULONG>(line);
    pulse[kPulseLineCount] += 1;
  }
  ResetCounter(board, c);
  WriteCounter(board, c, PulseConfig(board, c, pulse));
  pulse[kPulseCounters + pulse[kPulseCounterCount]] = c;
  pulse[kPulseCounterCount] += 1;
  board->pulses[c] = {1, output, line, mode};
  if (mode == 8) board->startCounter8 = {1, c};
  else if (mode == 15) board->startCounter15 = {1, c};
  else ArmCounter(board, c);
  return 0;
}

void ReleasePulseOutput(VYRA_BOARD *board, ULONG *pulse) {
  ReleaseOutput(board, pulse[kPulseOutputLine]);
  const ULONG n = pulse[kPulseCounterCount] < kPulseListLength ? pulse[kPulseCounterCount] : kPulseListLength;
  // Only counters that drive a pulse of this board are taken down, with the
  // line the board noted for each.
  for (ULONG i = 0; i < n; ++i) {
    const ULONG c = pulse[kPulseCounters + i];
    if (c < kVyraCounters) ReleaseLineOf(board, c);
  }
  pulse[kPulseLineCount] = 0;
  for (ULONG i = 0; i < n; ++i) {
    const ULONG c = pulse[kPulseCounters + i];
    if (c < kVyraCounters) ReleaseCounterOf(board, c);
  }
  pulse[kPulseCounterCount] = 0;
}

ULONG PulseOutputAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  ULONG pulse[kPulseRecordWords];
  // Read, and checked to be writable, before anything is set up.
  if (!CopyFromCaller(request->valueA, pulse, sizeof pulse) || !CopyToCaller(request->valueA, pulse, sizeof pulse))
    return kVyraBadRecord;
  LONG answer;
  {
    GlobalLockHold hold;
    answer = SetupPulseOutput(board, pulse);
  }
  if (answer == 0 && !CopyToCaller(request->valueA + 4 * kListsFirst, pulse + kListsFirst, kListsBytes)) {
    // The caller could never take down a pulse it was not told of.
    const ULONG c = pulse[kPulseCounters + pulse[kPulseCounterCount] - 1];
    GlobalLockHold hold;
    ReleaseOutput(board, pulse[kPulseOutputLine]);
    ReleaseLineOf(board, c);
    ReleaseCounterOf(board, c);
    return kVyraBadRecord;
  }
  switch (answer) {
    case 0: return 0;
    case -1: return kVyraNoTriggerLine;
    case -2: return kVyraBadPulseMode;
    default: return kVyraBadRecord;
  }
}

ULONG PulseReleaseAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  if (!HasTriggerLines(board)) return kVyraBadModel;
  ULONG pulse[kPulseRecordWords];
  if (!CopyFromCaller(request->valueA, pulse, sizeof pulse) || !CopyToCaller(request->valueA, pulse, sizeof pulse))
    return kVyraBadRecord;
  if (pulse[kPulseCounterCount] > kPulseListLength) return kVyraBadRecord;
  {
    GlobalLockHold hold;
    ReleasePulseOutput(board, pulse);
  }
  if (!CopyToCaller(request->valueA + 4 * kListsFirst, pulse + kListsFirst, kListsBytes)) return kVyraBadRecord;
  return 0;
}
