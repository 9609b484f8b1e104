// The counters of the timing chip on the 287x: allocation by class, reset,
// programming and arming; the frame counters and the trigger program that
// a family B configuration sets up.
#include "pcivyra.h"

namespace {

// Null on a family A board, which has no timing chip. SetupTriggerProgram tests for that before
// its first write.
PUCHAR Orvo(VYRA_BOARD *board) { return board->blocks[BLOCK_ORVO]; }

// The index is not checked here. The largest one used with a step number is 104 + 2 * 15 = 134,
// which is why SetupTriggerProgram limits the step count first.
ULONG W(const VYRA_FAMILY_B_CONFIG &r, ULONG n) { return r.word[n]; }

// The registers of one counter, from the three offset tables: the pair's,
// the counter's 16-bit ones, its 32-bit ones.
struct CounterRegs {
  ULONG base1, base2, base3;
  // Tells which half of the pair this counter is. Both halves share base1, so their load registers
  // and reset values must differ.
  bool odd;
  ULONG ResetCommand() const { return base1 + orvo::kPairReset; }
  ULONG Status() const { return base1 + orvo::kPairStatus; }
  ULONG Init() const { return base2 + orvo::kCounterInit; }
  ULONG Command() const { return base2 + orvo::kCounterCommand; }
  ULONG Mode() const { return base2 + orvo::kCounterMode; }
  ULONG LoadA() const { return base1 + (odd ? orvo::kLoadAOdd : orvo::kLoadAEven); }  // high half; the low half follows
  ULONG LoadB() const { return base1 + (odd ? orvo::kLoadBOdd : orvo::kLoadBEven); }
  ULONG Select() const { return base2 + orvo::kCounterSelect; }
  ULONG Prepare() const { return base2 + orvo::kCounterPrepare; }
  ULONG SecondSelect() const { return base2 + orvo::kCounterSecondSelect; }
  ULONG Extra() const { return base3 + orvo::kCounterExtra; }
  // Both counters of a pair are reset through one register, so the value written decides which of
  // them is reset.
  USHORT ResetValue() const { return odd ? orvo::kResetOdd : orvo::kResetEven; }
};

// Does not check c: the counter functions below return early for c >= kVyraCounters before they
// index the offset tables.
CounterRegs RegsOf(ULONG c) {
  return {VyraData.counterOffsets[0][c], VyraData.counterOffsets[1][c], VyraData.counterOffsets[2][c], (c & 1) != 0};
}

void Write16(VYRA_BOARD *board, ULONG offset, ULONG value) {
  RegWrite16(Orvo(board), offset, static_cast<USHORT>(value));
}

// A load value goes out as two 16-bit halves, the high half first.
void WriteLoad(VYRA_BOARD *board, ULONG offset, ULONG value) {
  // For example 0x00012345 goes out as 0x0001 at `offset`, then 0x2345 at `offset` + kLowHalf.
  Write16(board, offset, value >> 16);
  Write16(board, offset + orvo::kLowHalf, value & 0xFFFF);
}

// An input of the timing chip: a 16-bit source and its 32-bit configuration.
void OrvoInput(VYRA_BOARD *board, ULONG source, ULONG sourceValue, ULONG config, ULONG configValue) {
  Write16(board, source, sourceValue);
  RegWrite32(Orvo(board), config, configValue);
}

// The common start of both writes: disarm, reset command, prepare.
void BeginWrite(VYRA_BOARD *board, ULONG c, const CounterRegs &r) {
  // DisarmCounter also replaces the shadow's command, which does no harm here because
  // CommandAndLoad sets it again later in the same write.
  if (board->counters[c].state == COUNTER_ARMED) DisarmCounter(board, c);
  Write16(board, r.ResetCommand(), r.ResetValue());
  Write16(board, r.Prepare(), 0);
}

// Loads the counter from the load value written just before, so callers must write load A first.
// The load bit goes only into the second register write and is not added to the shadow, from which
// ArmCounter builds its command.
void CommandAndLoad(VYRA_BOARD *board, ULONG c, const CounterRegs &r, ULONG command) {
  VYRA_COUNTER_SHADOW &s = board->counters[c];
  s.command = static_cast<USHORT>(command & ~7u);
  Write16(board, r.Command(), s.command);
  Write16(board, r.Command(), static_cast<USHORT>(s.command | orvo::kCommandLoad));
}

// Taps: the number of bits set among bits 0-3 of word 46, when word 49, 52
// or 55 asks for them; 1 otherwise (and for a count of 0).
ULONG TapDivisor(const VYRA_FAMILY_B_CONFIG &record) {
  // For example word 46 = 0xB has three of its low four bits set and gives a divisor of 3. Never
  // returning 0 keeps the division in PixelConfig valid.
  if (W(record, 49) != 1 && W(record, 52) != 1 && W(record, 55) != 1) return 1;
  ULONG taps = 0;
  for (ULONG bit = 0; bit < 4; ++bit) taps += W(record, 46) >> bit & 1;
  return taps ? taps : 1;
}

VYRA_COUNTER_CONFIG PixelConfig(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record) {
  VYRA_COUNTER_CONFIG k{};
  k.state = COUNTER_DISARMED;
  k.mode = 0x9252;
  const ULONG w73 = W(record, 73);
  if (!board->orvoPresent) {
    k.select = w73 == 1 ? 0xE68 : 0xEE8;
    k.command = 0x100;
    k.secondSelect = 0;
  } else {
    k.command = 0;
    k.secondSelect = 0x2000;
    // For word 73 above 1 no input is set up and select stays 0.
    if (w73 <= 1) {
      k.select = 0xC84;
      const ULONG edge = w73 == 1 ? W(record, 75) : W(record, 76);
      // Word 73 also decides which word gives the edge: 75 when it is 1, 76 when it is 0.
      // LineConfig tests the same pairs for its 0x8000 select bit, so the two must change
      // together.
      OrvoInput(board, orvo::InputSource(5), w73 == 1 ? 35 : 19, orvo::InputConfig(3), edge == 1 ? 0x30001 : 0xC0001);
    }
  }
  // Both divisions drop the remainder. With word 10 = 2048, two taps and no scale, the result is
  // 1024 and load A becomes 1023.
  ULONG pixels = W(record, 10) / TapDivisor(record);
  if (board->orvoPresent && board->counterScaleA) pixels /= board->counterScaleA;
  k.loadA = pixels - 1;
  k.loadB = W(record, 8) + W(record, 4) + 1;
  return k;
}

VYRA_COUNTER_CONFIG LineConfig(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record) {
  VYRA_COUNTER_CONFIG k{};
  k.state = COUNTER_DISARMED;
  const bool triggered = W(record, 20) != 0;
  const bool transferList = W(record, 170) != 0;
  if (!board->orvoPresent) {
    k.mode = 0x9252;
    k.select = W(record, 74) == 0 ? 0xE74 : 0xEF0;
    k.command = 0x100;
  } else {
    k.command = 0;
    k.secondSelect = 0x2000;
    if (triggered && transferList) {
      k.secondSelect = 0x786;
      k.command = 0x100;
      k.select = 0xEE4;
      k.mode = board->perBufferPulseSecond ? 0xF65B : 0xD65B;
      // Group A wins when both groups are set. Its sources start at 52, the others at 40, the same
      // two ranges that TriggerCounterConfig reaches from word 95.
      if (board->perBufferGroupA || board->perBufferGroupB)
        OrvoInput(board, orvo::InputSource(13), board->perBufferPulseSource + (board->perBufferGroupA ? 52 : 40),
                  orvo::InputConfig(7), 0xC0001);
    } else {
      k.mode = !triggered && W(record, 75) == 1 ? 0x9253 : 0x9252;
      k.select = triggered ? 0x164 : 0x1E4;
    }
    if ((W(record, 73) == 1 && W(record, 75) == 1) || (W(record, 73) == 0 && W(record, 76) == 1)) k.select |= 0x8000;
  }
  const bool halved = W(record, 67) != 0 && W(record, 81) == 1;
  ULONG n = W(record, 11);
  if (W(record, 81) == 1) {
    // Rounds the line count down to a multiple of twice word 19, so that a halved count still
    // divides evenly by word 19. With word 19 = 4, 1083 becomes 1080, and half of that is 540.
    switch (W(record, 19)) {
      case 2: n &= ~3u; break;
      case 4: n &= ~7u; break;
      case 8: n &= ~15u; break;
      default: break;
    }
  }
  if (board->orvoPresent) {
    // In mode 5 one count spans the lines of all buffers, so bufferCount must be set before this
    // runs.
    if (board->triggerMode == 5) n *= board->bufferCount;
    if (board->counterScaleB) n /= board->counterScaleB;
  }
  if (halved) n /= 2;
  // Mode 4 takes the largest count instead of the line count; the corrections below still apply to
  // it.
  k.loadA = board->orvoPresent && board->triggerMode == 4 ? 0xFFFFFFFFu : n - 1;
  const ULONG f = (halved ? W(record, 9) / 2 : W(record, 9)) + W(record, 5);
  // Load A and load B add up to n + f - 3 on either branch. With f = 5 load B is 3; with f = 1
  // load B cannot go below 1, so load A gives up the missing 2.
  if (f >= 3) {
    k.loadB = f - 2;
  } else {
    k.loadB = 1;
    k.loadA -= 3 - f;
  }
  if (W(record, 25) == 0) k.loadB += 1;
  // Takes off four and rounds down to an even value: 1079 becomes 1075, then 1074.
  if (board->orvoPresent && triggered && transferList) k.loadA = (k.loadA - 4) & ~1u;
  return k;
}

// The step counter's configuration; true when the program also wants a
// trigger-pulse counter.
bool TriggerCounterConfig(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, VYRA_COUNTER_CONFIG *k) {
  // Indexed by perBufferPulseSource; a source past the seven entries adds no source bits to
  // select.
  static const ULONG kGroupBSources[] = {0x580, 0x600, 0x680, 0x700, 0x780, 0x800, 0x880};
  *k = {};
  k->state = COUNTER_DISARMED;
  k->command = 0x120;
  k->mode = 0x1100;
  // A nonzero word 98 replaces the default selection of 24.
  if (board->orvoPresent) k->select = W(record, 98) ? W(record, 98) : 24;
  else k->select = 0x68;
  const bool triggered = W(record, 20) != 0;
  const bool external = W(record, 93) != 0;
  bool pulse = false;
  if (triggered && external) {
    const ULONG w95 = W(record, 95);
    // Word 95 values 0 to 3 map to sources 52 to 55, and values from 4 on map to 40 and up: 2
    // gives 54, 5 gives 41.
    OrvoInput(board, orvo::InputSource(4), w95 + (w95 < 4 ? 52 : 36), orvo::InputConfig(2), 0xC0001);
    // Lengths 0 and 1 need no pulse counter. This also guarantees TriggerPulseConfig a length of
    // at least 2.
    if (W(record, 94) != 0 && W(record, 94) != 1) {
      k->select |= 0x0D00;
      pulse = true;
    } else {
      k->select |= 0x0C00;
    }
  } else if (triggered) {
    k->mode = 0x1100;
  } else if (!board->perBufferTrigger) {
    k->select |= 0x80;
  } else if (board->perBufferGroupA || board->perBufferGroupB) {
    const ULONG source = board->perBufferPulseSource;
    if (board->perBufferGroupA) {
      k->select |= 0xE80;
      OrvoInput(board, orvo::InputSource(13), source + 52, orvo::InputConfig(7), 0xC0001);
    } else if (source < sizeof kGroupBSources / sizeof *kGroupBSources) {
      k->select |= kGroupBSources[source];
    }
    // The same bit separates the modes 0xF65B and 0xD65B in LineConfig.
    if (board->perBufferPulseSecond) k->mode |= 0x2000;
    else k->mode &= ~0x2000u;
  } else {
    k->select |= 0xF80;
  }
  const ULONG firstLength = W(record, 103);
  if (W(record, 100) != 0 && !external) {
    // The complement is 0xFFFFFFFF minus word 100, so load A plus word 100 cannot overflow 32
    // bits. With word 100 = 0x10 the limit is 0xFFFFFFEF. A first length of 0 wraps to the maximum
    // and is capped here too.
    const ULONG limit = ~W(record, 100);
    k->loadA = firstLength - 1 < limit ? firstLength - 1 : limit;
    k->mode |= 24;
    // The source bits chosen above for a program without external trigger all lie within 0xF80, so
    // this OR overrides that choice.
    k->select |= 0xF80;
  } else {
    k->mode |= 50;
    k->loadA = firstLength - 1;
  }
  k->loadB = 0;
  return pulse;
}

VYRA_COUNTER_CONFIG TriggerPulseConfig(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record) {
  VYRA_COUNTER_CONFIG k{};
  k.state = COUNTER_DISARMED;
  k.mode = 0x9210;
  k.select = 0xFE0;
  k.command = 0x100;
  const ULONG total = W(record, 94);
  // Splits the length into two nearly equal parts, each load value one less than its part but at
  // least 1. A length of 10 gives 4 and 4; 2 gives 1 and 1. A length below 2 would make h - 1
  // wrap.
  const ULONG h = total / 2;
  k.loadA = h == 1 ? 1 : h - 1;
  k.loadB = total - h - 1 == 0 ? 1 : total - h - 1;
  OrvoInput(board, orvo::InputSource(24), 2, orvo::InputConfig(4), 0xC0002);
  return k;
}

using orvo::kProgramClear, orvo::kProgramControl, orvo::kProgramFormat, orvo::kProgramIdle, orvo::kProgramRun,
    orvo::kProgramSteps, orvo::kProgramStop;
// The steps the configuration record holds.
constexpr ULONG kMaxSteps = 16;

}  // namespace

// Only marks the counter as taken and does not touch the chip. On failure it returns -1 and leaves
// *counter unset. The test and the mark are separate steps with no lock taken here, so calls must
// not overlap.
LONG AllocateCounter(VYRA_BOARD *board, ULONG counterClass, ULONG *counter) {
  if (counterClass >= 3) return -1;
  for (ULONG i = 0; i < board->counterClassLength; ++i) {
    const ULONG c = board->counterClass[counterClass][i];
    // Entries that are not valid counter numbers are skipped, so a class may have fewer counters
    // than counterClassLength.
    if (c < kVyraCounters && !board->counterInUse[c]) {
      board->counterInUse[c] = 1;
      *counter = c;
      return 0;
    }
  }
  return -1;
}

// Puts registers and shadow back to a blank state but leaves counterInUse alone; giving the
// counter back is a separate step.
void ResetCounter(VYRA_BOARD *board, ULONG c) {
  if (c >= kVyraCounters) return;
  const CounterRegs r = RegsOf(c);
  Write16(board, r.ResetCommand(), r.ResetValue());
  Write16(board, r.Mode(), 0);
  Write16(board, r.Command(), 0);
  Write16(board, r.Select(), 0);
  Write16(board, r.Prepare(), 0);
  Write16(board, r.Extra(), 0);
  Write16(board, r.Command(), 0x100);
  Write16(board, r.Init(), 0xC060);
  Write16(board, r.Prepare(), 0);
  RtlZeroMemory(&board->counters[c], sizeof board->counters[c]);
}

void WriteCounter(VYRA_BOARD *board, ULONG c, const VYRA_COUNTER_CONFIG &config) {
  if (c >= kVyraCounters) return;
  const CounterRegs r = RegsOf(c);
  VYRA_COUNTER_SHADOW &s = board->counters[c];
  BeginWrite(board, c, r);
  s.mode = static_cast<USHORT>(config.mode);
  Write16(board, r.Mode(), s.mode);
  // The first period starts from load value B + 1; the counter then runs
  // from load values A and B.
  s.loadA = config.loadB + 1;
  WriteLoad(board, r.LoadA(), s.loadA);
  s.select = static_cast<USHORT>(config.select);
  Write16(board, r.Select(), s.select);
  s.secondSelect = static_cast<USHORT>(config.secondSelect);
  Write16(board, r.SecondSelect(), s.secondSelect);
  // The load command must fall between the two writes of load A: it takes B + 1 as the starting
  // count, and the lasting values of A and B are written only afterwards.
  CommandAndLoad(board, c, r, config.command);
  RegRead32(Orvo(board), orvo::kPairEventB);
  s.loadB = config.loadB;
  WriteLoad(board, r.LoadB(), s.loadB);
  s.loadA = config.loadA;
  WriteLoad(board, r.LoadA(), s.loadA);
  s.extra = static_cast<USHORT>(config.extra);
  Write16(board, r.Extra(), s.extra);
  s.state = config.state;
}

// For a counter that runs from load A alone: config.loadB is ignored, and A is written once,
// before the load.
void WriteCounterSingle(VYRA_BOARD *board, ULONG c, const VYRA_COUNTER_CONFIG &config) {
  if (c >= kVyraCounters) return;
  const CounterRegs r = RegsOf(c);
  VYRA_COUNTER_SHADOW &s = board->counters[c];
  BeginWrite(board, c, r);
  s.mode = static_cast<USHORT>(config.mode);
  Write16(board, r.Mode(), s.mode);
  s.loadA = config.loadA;
  WriteLoad(board, r.LoadA(), s.loadA);
  s.select = static_cast<USHORT>(config.select);
  Write16(board, r.Select(), s.select);
  s.secondSelect = static_cast<USHORT>(config.secondSelect);
  Write16(board, r.SecondSelect(), s.secondSelect);
  CommandAndLoad(board, c, r, config.command);
  s.extra = static_cast<USHORT>(config.extra);
  Write16(board, r.Extra(), s.extra);
  s.state = config.state;
}

ULONG ArmCounter(VYRA_BOARD *board, ULONG c) {
  if (c >= kVyraCounters) return 0;
  const CounterRegs r = RegsOf(c);
  VYRA_COUNTER_SHADOW &s = board->counters[c];
  // Builds on the command left by the last write. After DisarmCounter that is only 0x10, so a
  // counter must be written again before it is armed again.
  s.command |= orvo::kCommandArm;
  Write16(board, r.Command(), s.command);
  // The value is dropped. On PCI, a read makes the writes posted before it reach the device first.
  RegRead16(Orvo(board), r.Status());
  s.state = COUNTER_ARMED;
  return 0;
}

ULONG DisarmCounter(VYRA_BOARD *board, ULONG c) {
  if (c >= kVyraCounters) return 0;
  const CounterRegs r = RegsOf(c);
  VYRA_COUNTER_SHADOW &s = board->counters[c];
  s.command = 0x10;
  Write16(board, r.Command(), s.command);
  RegRead16(Orvo(board), r.Status());
  s.state = COUNTER_DISARMED;
  return 0;
}

void FreeHeldCounter(VYRA_BOARD *board, VYRA_HELD_COUNTER *held) {
  // A counter not held is left alone, so callers can free unconditionally and more than once.
  if (!held->held || held->counter >= kVyraCounters) return;
  board->counterInUse[held->counter] = 0;
  DisarmCounter(board, held->counter);
  held->held = 0;
  ResetCounter(board, held->counter);
}

void SetupFrameCounters(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record) {
  // Every configuration rebuilds the frame counters: the ones it set up
  // before go back first, or a second configuration would find none free.
  FreeHeldCounter(board, &board->frameCounter1);
  FreeHeldCounter(board, &board->frameCounter2);
  ULONG c;
  // Failure is not reported to the caller; frameCounter1 simply stays not held.
  if (AllocateCounter(board, COUNTER_CLASS_FRAME, &c) != 0) return;
  ResetCounter(board, c);
  WriteCounter(board, c, PixelConfig(board, record));
  ArmCounter(board, c);
  board->frameCounter1 = {1, c};
  // Only modes 0, 4 and 5 use the line counter; the others run with the pixel counter alone.
  if (board->triggerMode != 0 && board->triggerMode != 4 && board->triggerMode != 5) return;
  if (AllocateCounter(board, COUNTER_CLASS_FRAME, &c) != 0) return;
  WriteCounter(board, c, LineConfig(board, record));
  ArmCounter(board, c);
  board->frameCounter2 = {1, c};
}

void TakeDownTriggerProgram(VYRA_BOARD *board) {
  if (!board->triggerProgram.held) return;
  const ULONG c = board->triggerProgram.counter;
  board->counterInUse[c] = 0;
  // The program is stopped before the counter that steps it is taken away.
  RegWrite32(Orvo(board), kProgramControl, kProgramStop);
  DisarmCounter(board, c);
  ResetCounter(board, c);
  board->triggerProgram.held = 0;
  // SetupTriggerProgram stores the new idle word before it calls this, so the new level is written
  // here, not the old program's.
  RegWrite32(Orvo(board), kProgramIdle, board->triggerIdleWord);
}

namespace {

// The trigger program goes with the per-buffer trigger's line; the next
// set-up builds both again.
void TakeDownTriggerSetup(VYRA_BOARD *board) {
  TakeDownTriggerProgram(board);
  board->triggerReleaseAtStop = 1;
  board->triggerSetupNeeded = 1;
  // A line of -1 means none is routed; resetting it keeps a second call from unrouting the line
  // again.
  if (board->perBufferTrigger && board->triggerSetupLine >= 0) {
    UnrouteLine(board, static_cast<ULONG>(board->triggerSetupLine));
    board->triggerSetupLine = -1;
  }
}

}  // namespace

void ReleaseCountersAtStop(VYRA_BOARD *board) {
  GlobalLockHold hold;
  // A program set up with word 20 nonzero clears triggerReleaseAtStop and so survives a stop;
  // ReleaseCountersAtReset takes it down regardless.
  if (board->triggerProgram.held && board->triggerReleaseAtStop) TakeDownTriggerSetup(board);
  FreeHeldCounter(board, &board->triggerPulse);
  FreeHeldCounter(board, &board->frameCounter1);
  FreeHeldCounter(board, &board->frameCounter2);
}

void ReleaseCountersAtReset(VYRA_BOARD *board) {
  GlobalLockHold hold;
  if (board->triggerProgram.held) TakeDownTriggerSetup(board);
  FreeHeldCounter(board, &board->frameCounter1);
  FreeHeldCounter(board, &board->frameCounter2);
  FreeHeldCounter(board, &board->triggerPulse);
  RegWrite32(Orvo(board), kProgramControl, kProgramStop);
}

ULONG SetupTriggerProgram(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record) {
  PUCHAR orvo = Orvo(board);
  if (!orvo) return static_cast<ULONG>(-1);  // family A: no timing chip
  RegWrite32(orvo, orvo::kSetup77C, 0x02020202);
  RegWrite32(orvo, orvo::kSetup780, 0x02020202);
  for (ULONG reg = orvo::kSetup784; reg <= orvo::kSetup784Last; reg += 4) RegWrite32(orvo, reg, 0x01000000);

  const ULONG firstLength = W(record, 103);
  // The first step's length picks the format for the whole program: 5 packs length and byte into
  // one word, 6 writes them as two.
  const ULONG format = firstLength == 0 || firstLength > 0xFF000000u ? 5 : 6;
  const ULONG steps = W(record, 101);
  // The record holds sixteen steps in either format: a longer program would
  // be read from beyond it.
  if (steps > kMaxSteps) return kVyraTooManySteps;

  RegWrite32(orvo, kProgramControl, kProgramClear);
  RegWrite32(orvo, kProgramFormat, format | 0x280000);
  RegWrite32(orvo, orvo::kProgram508, 0);
  RegWrite32(orvo, orvo::kProgram50C, 0);
  board->triggerIdleWord = (W(record, 102) & 0xFF) * 0x01010101u;
  RegWrite32(orvo, kProgramIdle, board->triggerIdleWord);
  // A program without steps still sets the idle level, but takes no counter and succeeds.
  if (steps == 0) return 0;

  // The program set up before goes, with the pulse counter it held.
  TakeDownTriggerProgram(board);
  FreeHeldCounter(board, &board->triggerPulse);

  ULONG stepCounter;
  // Runs after the old counters went back, so a repeated set-up can be given the same ones.
  if (AllocateCounter(board, COUNTER_CLASS_TRIGGER, &stepCounter) != 0) return static_cast<ULONG>(-1);
  DisarmCounter(board, stepCounter);
  ResetCounter(board, stepCounter);
  VYRA_COUNTER_CONFIG config;
  const bool wantsPulse = TriggerCounterConfig(board, record, &config);
  WriteCounterSingle(board, stepCounter, config);

  if (wantsPulse) {
    ULONG pulse;
    if (AllocateCounter(board, COUNTER_CLASS_TRIGGER, &pulse) != 0) {
      // The step counter is not kept by anything yet: it goes back.
      board->counterInUse[stepCounter] = 0;
      ResetCounter(board, stepCounter);
      return static_cast<ULONG>(-1);
    }
    ResetCounter(board, pulse);
    WriteCounter(board, pulse, TriggerPulseConfig(board, record));
    ArmCounter(board, pulse);
    // Recorded at once, so that the next set-up, stop or reset can free it.
    board->triggerPulse = {1, pulse};
  }

  for (ULONG i = 0; i < steps; ++i) {
    const ULONG length = W(record, 103 + 2 * i);
    ULONG byte = W(record, 104 + 2 * i) & 0xFF;
    if (i == 0) byte |= 0x20;
    if (format == 6) {
      RegWrite32(orvo, kProgramSteps, length - 1);
      RegWrite32(orvo, kProgramSteps, byte * 0x01010101u);
    } else {
      // Equals (length - 1) in the upper 24 bits with the byte below: length 5 and byte 0x21 give
      // 0x4FF, then 0x400, then 0x421.
      RegWrite32(orvo, kProgramSteps, (((length << 8) - 1) & ~0xFFu) | byte);
    }
  }
  // Rewrites the format without bit 0x200000, which was set while the steps were loaded.
  if (W(record, 20) != 0 && W(record, 93) == 0) RegWrite32(orvo, kProgramFormat, format | 0x80000);
  RegWrite32(orvo, kProgramControl, kProgramRun);
  // The step counter is armed last, once the steps are loaded, the program runs and any pulse
  // counter is armed.
  ArmCounter(board, stepCounter);
  board->triggerProgram = {1, stepCounter};
  // With word 20 zero the program is released at each stop and must be set up again; otherwise it
  // stays in place for the next start.
  const ULONG rearm = W(record, 20) == 0 ? 1 : 0;
  board->triggerSetupNeeded = rearm;
  board->triggerReleaseAtStop = rearm;
  return 0;
}
