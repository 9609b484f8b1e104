// Family B acquisition (models 2861, 2863, 2872, 2874): function 12
// configures an acquisition (the two chains, the tap layout, the trigger,
// control and counter set-ups, the DMA channels), functions 30 and 31
// configure it again without new chains, and function 13 starts it. In host
// mode channel 1 follows the chain over the caller's buffers and channel 3
// the copy chain, whose hold words form the copy ring that the interrupt
// routine turns; in memory mode the board acquires into on-board memory and
// channel 3 alone runs.
//
// The caller's records are copied in at passive level before the global
// spin lock is taken, and everything that can refuse a request is checked
// before anything is changed: a refused function 12 or 13 leaves the board
// as it was, and function 13 starts no channel unless it can start them all.
#include "pcivyra.h"

namespace {

using namespace bconfig;

// Turns a caller's record and buffer list into DMA chains and register settings, then starts the
// channels on them. Configuring copies and checks first, then replaces the chains, and last runs
// its steps under the spin lock: trigger, host chain, tap layout, control, window, copy chain,
// channel registers, each only if the one before succeeded. familyBBuilt ties the functions
// together: it falls before the old chains are freed and rises after the last step, and both
// reconfiguring and starting refuse without it or from a process other than chainOwner. Refusals
// travel in output word 0, while the functions themselves return 0.
ULONG W(const VYRA_FAMILY_B_CONFIG &r, ULONG byteOffset) { return Word(r, byteOffset); }

void PutWord(UCHAR *output, ULONG word, ULONG value) { RtlCopyMemory(output + 4 * word, &value, 4); }

// Stops what of a former acquisition might still follow the chains.
void QuietChannels(VYRA_BOARD *board) {
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  // The start bits are read back from the board because acqRunning tells nothing here: function 12
  // has already refused if it was set, yet a channel may still have its start bit on.
  const bool running1 = RegRead32(zaro, zaro::kChannel1Command) & zaro::kStart;
  if (running1 || (RegRead32(zaro, zaro::kChannel3Command) & zaro::kStart)) AbortAcquisition(board);
}

void FreeHostChain(VYRA_BOARD *board) {
  if (board->chainPages) ExFreePoolWithTag(board->chainPages, VYRA_POOL_TAG);
  // Cleared so that a second call, as after a failed allocation in function 12, does not free the
  // same pages again.
  board->chainPages = nullptr;
  FreeNoncachedBlock(&board->chainBlock);
}

// What function 12 works from.
struct ConfigureCopy {
  VYRA_FAMILY_B_INPUT in;
  // True only when entries points to an allocated copy of 1 to bufferSlotCount entries; when
  // false, entries is null.
  bool listRead;
};

// Copies the header first, because its count sizes the second copy. Every failure returns with
// entries null, so the caller can free whatever is non-null without knowing how far this got.
bool ReadList(ConfigureCopy &c) {
  const ULONG list = W(c.in.record, kBufferList);
  if (!list || !CopyFromCaller(list, &c.in.header, sizeof c.in.header)) return false;
  const ULONG count = c.in.header.entryCount;
  // The bound comes before the multiplication and the allocation, so a wild count from the caller
  // sizes neither. An empty list is refused too, which lets later code rely on entry 0.
  if (count == 0 || count > VyraData.bufferSlotCount) return false;
  const ULONG bytes = count * sizeof(VYRA_BUFFER_ENTRY);
  c.in.entries = static_cast<VYRA_BUFFER_ENTRY *>(ExAllocatePoolWithTag(NonPagedPool, bytes, VYRA_POOL_TAG));
  if (!c.in.entries) return false;
  // A list must open with a real buffer: a pass entry in first place is refused just like a failed
  // copy.
  if (!CopyFromCaller(list + sizeof(VYRA_BUFFER_LIST_HEADER), c.in.entries, bytes) ||
      c.in.entries[0].command == kListPass) {
    ExFreePoolWithTag(c.in.entries, VYRA_POOL_TAG);
    c.in.entries = nullptr;
    return false;
  }
  return true;
}

// Gives the caller the five words from chainStartPhys on, 20 bytes per entry, and leaves the rest
// of each entry untouched. The first failed copy ends the loop silently, since the configuration
// already stands by then.
void WriteBackEntries(ULONG listAddress, const VYRA_FAMILY_B_INPUT &in) {
  for (ULONG i = 0; i < in.header.entryCount; ++i) {
    const VYRA_BUFFER_ENTRY &e = in.entries[i];
    const ULONG at = listAddress + sizeof(VYRA_BUFFER_LIST_HEADER) + i * sizeof(VYRA_BUFFER_ENTRY) +
                     offsetof(VYRA_BUFFER_ENTRY, chainStartPhys);
    if (!CopyToCaller(at, &e.chainStartPhys, 5 * sizeof(ULONG))) return;
  }
}

// The per-buffer trigger: off, or on with the pulse of the first buffer's
// group.
void ChoosePerBufferTrigger(VYRA_BOARD *board, const ConfigureCopy &c) {
  const VYRA_FAMILY_B_CONFIG &r = c.in.record;
  if (W(r, kPerBufferTrigger) == 0 || board->acqIdByte < 33) {
    board->perBufferTrigger = 0;
    if (board->triggerSetupLine >= 0) {
      // The line is unrouted while its number is still known; -1 then marks that none is routed,
      // so a second call with the trigger off does nothing here.
      UnrouteLine(board, static_cast<ULONG>(board->triggerSetupLine));
      board->triggerSetupLine = -1;
    }
    return;
  }
  board->perBufferTrigger = 1;
  // Both groups start at zero because the loop sets at most one. If the deciding buffer enables
  // neither, they stay zero and the pulse fields keep their former values.
  board->perBufferGroupA = board->perBufferGroupB = 0;
  for (ULONG i = 0; i < c.in.header.entryCount; ++i) {
    const VYRA_BUFFER_ENTRY &e = c.in.entries[i];
    if (e.command == kListPass) continue;
    // Group A wins when a buffer enables both groups.
    if (e.groupAEnable) {
      board->perBufferGroupA = 1;
      board->perBufferPulseSource = e.groupAPulseSource;
      board->perBufferPulseSecond = e.groupAPulseSecond;
    } else if (e.groupBEnable) {
      board->perBufferGroupB = 1;
      board->perBufferPulseSource = e.groupBPulseSource;
      board->perBufferPulseSecond = e.groupBPulseSecond;
    }
    // Only the first entry that is not a pass decides. ReadList refuses a list that opens with a
    // pass, so in practice this is entry 0.
    break;
  }
}

}  // namespace

// Puts channel 2 in reset and stops channels 1 and 3 before their modes are written. Reads
// board->tagged, which must therefore be settled before the call; function 12 sets it early in its
// locked part.
void SetupFamilyBChannels(VYRA_BOARD *board) {
  using namespace zaro;
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite32(zaro, kLocalBusSetup, 0x80);
  // Read and written back so that the other bits of this register survive.
  RegWrite32(zaro, kConfig470, RegRead32(zaro, kConfig470) | kConfig470Dma);
  RegWrite32(zaro, kChannel2Command, 0x80000000u);
  RegWrite32(zaro, kChannel2Command, kReset);
  RegWrite32(zaro, kChannel1Command, kStopCommands);
  RegWrite32(zaro, kChannel1Mode, kChannelMode + (board->tagged ? kTaggedDescriptors : 0));
  RegWrite32(zaro, kChannel1Setup0C, 0x00E04700);
  RegWrite32(zaro, kChannel1Setup14, board->tagged ? 0x00E44340 : 0x00E44740);
  RegWrite32(zaro, kChannel1Setup1C, 0x00E00700);
  RegWrite32(zaro, kChannel1Tag, 0);
  RegWrite32(zaro, kChannel3Command, kStopCommands);
  RegWrite32(zaro, kChannel3Mode, kChannelMode);
  RegWrite32(zaro, kChannel3Setup0C, 0x00E04741);
  RegWrite32(zaro, kChannel3Setup14, 0x00E64740);
  RegWrite32(zaro, kChannel3Setup1C, 0x00E00700);
  RegWrite32(zaro, kChannel3Count, 0xFFFFFFFFu);
}

namespace {

void SetupMemoryModeChannels(VYRA_BOARD *board) {
  using namespace zaro;
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  // Channel 1 gets a different mode here and none of the chain set-up words, as no host chain
  // exists in memory mode.
  RegWrite32(zaro, kChannel1Mode, kFifoReader);
  RegWrite32(zaro, kChannel3Mode, kChannelMode);
  RegWrite32(zaro, kChannel3Setup0C, 0x00E04741);
  RegWrite32(zaro, kChannel3Setup14, 0x00E64740);
  RegWrite32(zaro, kChannel3Count, 0xFFFFFFFFu);
  RegWrite32(zaro, kChannel3Setup1C, 0x00E00700);
}

void Channels(VYRA_BOARD *board) {
  if (board->memoryMode) SetupMemoryModeChannels(board);
  else SetupFamilyBChannels(board);
}

// The steps of functions 12, 30 and 31 after the chains: trigger program,
// tap layout, control set-up, window or counters. A failure fills output
// word 0 and gives the result.
ULONG TriggerStep(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &r, UCHAR *output) {
  // Without kHasTrigger nothing is programmed, not even when forced. Output word 0 tells the
  // caller which step failed: -1 here, -5 for the control set-up, and in function 12 also -2 for
  // the host chain and -3 for the copy chain.
  if (W(r, kHasTrigger) && (board->triggerSetupNeeded || W(r, kForceTrigger))) {
    const ULONG answer = SetupTriggerProgram(board, r);
    if (answer != 0) {
      PutWord(output, 0, static_cast<ULONG>(-1));
      return answer;
    }
  }
  return 0;
}

ULONG ControlStep(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &r, const VYRA_BUFFER_ENTRY *entries, ULONG count,
                  UCHAR *output) {
  const ULONG answer = SetupFamilyBControl(board, r, entries, count);
  if (answer != 0) {
    PutWord(output, 0, static_cast<ULONG>(-5));
    return answer;
  }
  return 0;
}

void WindowStep(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &r) {
  if (Is287x(board->modelCode)) SetupFrameCounters(board, r);
  else SetFamilyBWindow(r, board);
}

}  // namespace

ULONG ConfigureFamilyBFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  ChainGate gate(board);
  // Taken from nonpaged pool because the copy is read while the spin lock is held, where a page
  // fault cannot be served.
  auto *c = static_cast<ConfigureCopy *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ConfigureCopy), VYRA_POOL_TAG));
  if (!c) {
    PutWord(output, 0, static_cast<ULONG>(-2));
    return 0;
  }
  RtlZeroMemory(c, sizeof *c);
  RtlCopyMemory(&c->in.record, input, sizeof c->in.record);
  const VYRA_FAMILY_B_CONFIG &r = c->in.record;
  c->listRead = ReadList(*c);
  ULONG failure = 0;  // output word 0 when refused
  ULONG hostPages = 0, copyPages = 0;
  VYRA_TAP_LAYOUT layout{};

  // Everything that can refuse the request, before anything changes.
  if (board->acqRunning) {
    failure = static_cast<ULONG>(-2);
  } else if (!MemoryControllerReady(board)) {
    failure = 0xBFF6004C;
  } else if (W(r, kPerBufferTrigger) && board->acqIdByte >= 33 && !c->listRead) {
    failure = kVyraBadRecord;
  } else if (!c->listRead) {
    failure = static_cast<ULONG>(-2);
  } else if (W(r, kMemoryMode) != 1 && (hostPages = MeasureFamilyBChain(board, c->in)) == 0) {
    failure = static_cast<ULONG>(-2);
  } else if (const ULONG code = PlanTapLayout(board, r, &layout)) {
    failure = code;
  }
  if (failure == 0) {
    copyPages = MeasureCopyChain(board, c->in);
    if (copyPages == 0) failure = static_cast<ULONG>(-3);
  }
  if (failure == 0 && W(r, kUseTransferList)) {
    // The list the interrupt routine writes line counts into.
    UnmapUserRegion(&board->transferList);
    // The entry count drops with the old mapping and is set again only once the new one stands, so
    // it never speaks for entries that are not mapped.
    board->transferEntries = 0;
    const ULONG bytes = sizeof(VYRA_BUFFER_LIST_HEADER) + c->in.header.entryCount * sizeof(VYRA_BUFFER_ENTRY);
    if (!MapUserRegion(W(r, kBufferList), bytes, &board->transferList)) failure = 0xBFF60010;
    else board->transferEntries = c->in.header.entryCount;
  }
  if (failure == 0) {
    {
      GlobalLockHold hold;
      // Both flags fall before the old chains are freed. If anything fails from here on they stay
      // zero, and functions 13, 30 and 31 refuse until a later function 12 succeeds.
      board->chainBuilt = 0;
      board->familyBBuilt = 0;
    }
    // Has to precede the two frees: a channel still running would go on fetching descriptors from
    // memory that has been given back.
    QuietChannels(board);
    FreeHostChain(board);
    FreeCopyChain(board);
    if (!AllocateFamilyBChains(board, hostPages, copyPages)) {
      // Tells the two allocations apart: -2 when a host chain was wanted and has no block,
      // otherwise -3. In memory mode hostPages is 0, so the answer is -3.
      failure = static_cast<ULONG>(hostPages && !board->chainBlock.address ? -2 : -3);
      FreeHostChain(board);
      FreeCopyChain(board);
    }
  }
  if (failure != 0) {
    PutWord(output, 0, failure);
    if (c->in.entries) ExFreePoolWithTag(c->in.entries, VYRA_POOL_TAG);
    ExFreePoolWithTag(c, VYRA_POOL_TAG);
    return 0;
  }

  ULONG result = 0;
  {
    GlobalLockHold hold;
    board->acqRunning = board->acqDone = board->chainEnded = 0;
    board->frameLatch = board->bufferLatch = board->statusLatch = 0;
    board->lockCheck = W(r, kWaitForLock);
    board->useTransferList = W(r, kUseTransferList) ? 1 : 0;
    // Tagged descriptors count only together with the transfer list; kTagged alone is ignored.
    board->tagged = board->useTransferList && W(r, kTagged) ? 1 : 0;
    board->lineBytesB = W(r, kWidth);
    board->linesPerFrame = W(r, kLines);
    board->configWord80 = W(r, kWord80);
    board->memoryMode = W(r, kMemoryMode) == 1 ? 1 : 0;
    // Memory mode has no copy ring whatever the record says.
    board->copyRingOff = board->memoryMode ? 1 : (W(r, kNoCopyRing) ? 1 : 0);
    board->transferCount = -1;
    board->chainOwner = CurrentProcessId();
    ChoosePerBufferTrigger(board, *c);
    result = TriggerStep(board, r, output);
    if (result == 0) {
      const LONG built = BuildFamilyBChain(board, c->in, output);
      if (built != 0) {
        PutWord(output, 0, static_cast<ULONG>(-2));
        result = static_cast<ULONG>(built);
      }
    }
    if (result == 0) {
      WriteTapLayout(board, layout, W(r, kFrames));
      result = ControlStep(board, r, c->in.entries, c->in.header.entryCount, output);
    }
    if (result == 0) {
      WindowStep(board, r);
      if (BuildCopyChain(board, c->in, output) != 0) {
        PutWord(output, 0, static_cast<ULONG>(-3));
        result = static_cast<ULONG>(kVyraNoResources);
      }
    }
    if (result == 0) {
      Channels(board);
      // Head and tail both at the start slot: the ring begins empty. The flags follow last, once
      // everything they vouch for is in place.
      board->ringHead = board->ringTail = board->ringStart;
      board->chainBuilt = 1;
      board->familyBBuilt = 1;
    }
  }
  // Done after the lock is released, since the caller's memory may be paged out and cannot be
  // touched under a spin lock.
  if (result == 0) WriteBackEntries(W(r, kBufferList), c->in);
  // Needs no null test: getting past the refusals requires listRead, and with it a list that was
  // allocated.
  ExFreePoolWithTag(c->in.entries, VYRA_POOL_TAG);
  ExFreePoolWithTag(c, VYRA_POOL_TAG);
  return 0;
}

ULONG ReconfigureFamilyBFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  ChainGate gate(board);
  VYRA_FAMILY_B_CONFIG r;
  RtlCopyMemory(&r, input, sizeof r);
  VYRA_TAP_LAYOUT layout{};
  // Only over chains that stand, built by this process, and never under a
  // running acquisition.
  if (!board->familyBBuilt || board->chainOwner != CurrentProcessId() || board->acqRunning) {
    PutWord(output, 0, static_cast<ULONG>(-2));
    return 0;
  }
  // Planned before the lock is taken and before any change, so a layout that is refused leaves the
  // present configuration in force.
  if (const ULONG code = PlanTapLayout(board, r, &layout)) {
    PutWord(output, 0, code);
    return 0;
  }
  GlobalLockHold hold;
  board->transferCount = -1;
  // Kept on the board as well as in the record: if this record has no trigger, TriggerStep does
  // nothing and the flag still asks for the set-up at a later call that has one.
  if (W(r, kForceTrigger)) board->triggerSetupNeeded = 1;
  ULONG result = TriggerStep(board, r, output);
  if (result == 0) {
    WriteTapLayout(board, layout, W(r, kFrames));
    // No list comes with functions 30 and 31, so the control set-up runs with no entries.
    result = ControlStep(board, r, nullptr, 0, output);
  }
  if (result == 0) {
    if (!W(r, kKeepWindow)) WindowStep(board, r);
    Channels(board);
    PutWord(output, 0, 0);
  }
  return 0;
}

// --- function 13 ---

namespace {

constexpr ULONG kDecoderImageBytes = 58;

// Laid over the caller's raw bytes, so the order and size of the fields are fixed: eleven ULONGs
// of 4 bytes make 44.
struct StartRecord {
  ULONG board;
  ULONG skipCount;
  ULONG lineOffsetA;
  ULONG lineOffsetB;
  ULONG fieldMode;
  ULONG halveA;
  ULONG firstDescriptor;
  ULONG oddStart;
  ULONG reserved32;
  ULONG resetOutputs;
  ULONG decoderImage;
};
static_assert(sizeof(StartRecord) == 44, "the family B start record is 44 bytes");

void WriteStatusLine(VYRA_BOARD *board, const VYRA_STATUS_OUTPUT &s, UCHAR byte) {
  if (s.active && s.block < BLOCK_COUNT && board->blocks[s.block]) RegWrite8(board->blocks[s.block], s.offset, byte);
}

// The 2861's decoder must see its input locked (register 0 bit 1) for 10 ms
// on end within 2000 ms.
LONG Wait2861Lock(VYRA_BOARD *board, const UCHAR *image) {
  using namespace videodecoder;
  // Remembers that the free-lock bit was cleared, so that the decoder registers are written again
  // afterwards only in that case.
  bool changed = false;
  if (!(I2cRead(board, kAddress, kStatus) & kLocked)) {
    I2cWrite(board, kAddress, kInputControl, static_cast<UCHAR>(image[kInputControl] & ~kFreeLock));
    changed = true;
  }
  LARGE_INTEGER start, steady, now;
  KeQuerySystemTime(&start);
  bool high = false;
  steady = start;
  for (;;) {
    KeQuerySystemTime(&now);
    // System time counts in units of 100 ns, so 10000 of them make a millisecond. The limit runs
    // from the start of the wait, however often the lock comes and goes.
    if ((now.QuadPart - start.QuadPart) / 10000 >= 2000) return -1;
    if (I2cRead(board, kAddress, kStatus) & kLocked) {
      // Each return of the lock starts the 10 ms anew. Locked at 5 ms, lost at 12 and back at 20,
      // the input passes at 30 ms at the earliest.
      if (!high) steady = now;
      high = true;
      if ((now.QuadPart - steady.QuadPart) / 10000 >= 10) break;
    } else {
      high = false;
    }
  }
  if (changed) {
    I2cWrite(board, kAddress, kInputControl, static_cast<UCHAR>(image[kInputControl] | kFreeLock));
    I2cWrite(board, kAddress, kReg11, image[kReg11]);
    I2cWrite(board, kAddress, kReg57, image[kReg57]);
  }
  return 0;
}

// Returns 0 when the input is locked and a negative code for output word 0 when not. The image is
// used only for the 2861, the one model for which function 13 has read it.
LONG CheckLock(VYRA_BOARD *board, const UCHAR *image) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (board->modelCode == MODEL_2861) return Wait2861Lock(board, image);
  if (board->modelCode == MODEL_2872 || (board->modelCode == MODEL_2874 && board->revision >= 4)) {
    // The bit is written as one and then as the shadow has it, and after that polled for up to 100
    // ms. The shadow itself stays unchanged.
    RegWrite8(logic, acq::kInputControl, static_cast<UCHAR>(board->acqReg7CShadow | acq::kPixelClock));
    RegWrite8(logic, acq::kInputControl, board->acqReg7CShadow);
    LARGE_INTEGER start, now;
    KeQuerySystemTime(&start);
    for (;;) {
      if (RegRead8(logic, acq::kInputControl) & acq::kPixelClock) return 0;
      KeQuerySystemTime(&now);
      if ((now.QuadPart - start.QuadPart) / 10000 >= 100) return -5;
    }
  }
  return RegRead8(logic, acq::kInputControl) & acq::kPixelClock ? 0 : -5;
}

// The address goes straight into channel 1's link register, so it must equal one of the recorded
// descriptor addresses; any other would make the channel fetch descriptors from unrelated memory.
bool KnownStart(const VYRA_BOARD *board, ULONG physical) {
  for (ULONG i = 0; i < board->bufferCount && i < VyraData.bufferSlotCount; ++i)
    if (board->acqWorkA[i] == physical) return true;
  return false;
}

}  // namespace

ULONG StartFamilyBFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  ChainGate gate(board);
  StartRecord r{};
  // A shorter record is accepted and the missing fields stay zero: 40 bytes of input leave only
  // decoderImage at 0.
  RtlCopyMemory(&r, input, inputLength < sizeof r ? inputLength : sizeof r);
  UCHAR image[kDecoderImageBytes] = {};
  LONG result = 0;
  // Everything that can refuse the start, before the board is touched: a
  // chain this process configured, not running, a host-mode start at one of
  // its buffers, a copy ring with its start slot, the 2861's decoder image.
  if (!board->familyBBuilt || board->chainOwner != CurrentProcessId() || board->acqRunning || !board->copyStart) {
    result = kVyraNoResources;
  } else if (!board->memoryMode && !KnownStart(board, r.firstDescriptor)) {
    result = kVyraNoResources;
  } else if (!board->copyRingOff && board->ringStart == 0) {
    result = -7;
  } else if (board->modelCode == MODEL_2861 && board->lockCheck &&
             !CopyFromCaller(r.decoderImage, image, sizeof image)) {
    result = kVyraNoResources;
  }
  if (result != 0) {
    PutWord(output, 0, static_cast<ULONG>(result));
    return 0;
  }

  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  PUCHAR zaro = board->blocks[BLOCK_ZARO];
  RegWrite8(logic, acq::kCommand, acq::kResetLogic);
  // Interrupts are off and the old ones of channels 1 and 3 acknowledged before any state is
  // reset, so a leftover from the last run is not taken for the new one.
  RegWrite32(zaro, zaro::kIntControl, zaro::kIntDisable | zaro::kIntAckChannel3 | zaro::kIntAckChannel1);
  for (ULONG i = 0; i < kVyraHistory; ++i) reinterpret_cast<PULONG>(board->acqWork4000)[i] = 0xFFFFFFFFu;
  // A missing lock ends the start here, with acqRunning still zero and no channel started.
  if (board->lockCheck) result = CheckLock(board, image);
  if (result != 0) {
    PutWord(output, 0, static_cast<ULONG>(result));
    return 0;
  }
  RegWrite8(logic, acq::kSkip, static_cast<UCHAR>(r.skipCount));
  const ULONG a = r.halveA && r.fieldMode == 1 ? r.lineOffsetA / 2 : r.lineOffsetA;
  const ULONG b = r.lineOffsetB;
  // The halved offset serves only the range test; the byte carries the unhalved sum. With
  // lineOffsetA 4 halved to 2 and lineOffsetB 0, 2 is below 3 and 0x84 is written, or 0xC4 with
  // oddStart. A tested sum of 3 or more writes 0.
  RegWrite8(logic, acq::kLineOffset,
            a + b < 3 ? static_cast<UCHAR>(((r.lineOffsetA + b) & 0xFF) + (r.oddStart ? 0xC0 : 0x80)) : 0);

  // The state goes before the board can raise an interrupt.
  board->lastFrame = -1;
  board->acqRunning = 1;
  board->acqDone = board->chainEnded = board->frameLatch = board->statusLatch = board->dmaPaused = 0;
  board->endSeen = board->historyCount = board->frameSeen = board->holdFlag = 0;
  board->bufferLatch = 1;
  board->acqOwner = CurrentProcessId();

  if (!board->memoryMode) {
    if (board->useTransferList) {
      board->transferCount = -1;
      board->restartCount = 0;
    }
    RegWrite32(zaro, zaro::kChannel1Tag, 0);
    // The link must be in place before the start command, as the channel fetches its first
    // descriptor from there.
    RegWrite32(zaro, zaro::kChannel1Link, r.firstDescriptor);
    RegWrite32(zaro, zaro::kChannel1Command, zaro::kStart);
  }
  WriteStatusLine(board, board->statusDone, static_cast<UCHAR>(board->statusDone.driveByte));
  // The in-progress line gets its drive byte with bit 0 inverted, the done line its byte as it is:
  // a drive byte of 1 gives 0 and 1.
  WriteStatusLine(board, board->statusInProgress, static_cast<UCHAR>(board->statusInProgress.driveByte ^ 1));
  if (board->startCounter15.held) ArmCounter(board, board->startCounter15.counter);
  if (r.resetOutputs) {
    RegWrite8(logic, acq::kTriggerLatches, acq::kClearLatches);
    RegWrite8(logic, acq::kOrvoLineLatches, acq::kClearLatches);
  }
  RegWrite32(zaro, zaro::kChannel2Command, zaro::kReset);
  RegWrite32(zaro, zaro::kChannel3Count, 0xFFFFFFFFu);
  RegWrite32(zaro, zaro::kChannel3Link, board->copyStart[0]);
  if (!board->copyRingOff) {
    // The slot where the last run stopped gets its hold word back to all ones before the tail
    // moves to the start slot, whose word becomes 0. If both are the same slot, the later write
    // wins and 0 stands. All this must be done before channel 3 starts.
    if (board->ringTail < board->copyBlocks && board->ringSlots[board->ringTail])
      *board->ringSlots[board->ringTail] = 0xFFFFFFFFu;
    board->ringHead = board->ringTail = board->ringStart;
    if (board->ringSlots[board->ringStart]) *board->ringSlots[board->ringStart] = 0;
  }
  RegWrite32(zaro, zaro::kChannel3Command, zaro::kStart);
  if (board->triggerMode == 4 && board->blocks[BLOCK_ORVO]) {
    // Counter 0's count, low half.
    for (ULONG n = 0; n < 1000000; ++n)
      if (RegRead16(board->blocks[BLOCK_ORVO], orvo::kLoadAEven + orvo::kLowHalf) & 0x02) break;
    if (board->frameCounter2.held) DisarmCounter(board, board->frameCounter2.counter);
  }
  board->intControlShadow = acq::kFrameStatus | acq::kFrameEnd;
  RegWrite8(logic, acq::kStatus, board->intControlShadow);
  // Added to the shadow rather than assigned, so sources enabled earlier stay on.
  board->intEnableShadow |= acq::kSourceFrame;
  RegWrite8(logic, acq::kSources, board->intEnableShadow);
  RegWrite32(zaro, zaro::kLocalEnable, zaro::kLocalInputMask);
  // The master enable comes last, when state, channels and sources are all set. In memory mode
  // only channel 3 may interrupt, since channel 1 follows no chain.
  RegWrite32(zaro, zaro::kIntControl,
             zaro::kIntMaster | (board->memoryMode ? zaro::kChannel3Source : zaro::kSourceEnables));
  PutWord(output, 0, 0);
  return 0;
}

void FreeFamilyB(VYRA_BOARD *board) {
  FreeCopyChain(board);
  UnmapUserRegion(&board->transferList);
  board->transferEntries = 0;
  board->familyBBuilt = 0;
}

// Acts only for the process that configured the chains, so another one's exit does not disturb
// them. The mapping is tested too because function 12 maps the list before it builds, and a failed
// build leaves it standing with familyBBuilt at zero.
void ForgetFamilyBOf(VYRA_BOARD *board, ULONG owner) {
  if (!board->familyBBuilt && !board->transferList.mdl) return;
  if (board->chainOwner != owner) return;
  {
    GlobalLockHold hold;
    // Only the flags fall here; the chain memory stays allocated, and the next function 12 that
    // gets past its checks frees it.
    board->familyBBuilt = 0;
    board->chainBuilt = 0;
  }
  // The mapping is of the process's memory, which goes with it.
  UnmapUserRegion(&board->transferList);
  board->transferEntries = 0;
}
