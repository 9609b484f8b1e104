// Device-control function 10: the attribute multiplexer. One request
// names a sub-code and up to five operands; the sub-code's result is word 0
// of the output record. Sub-codes whose work is not part of the driver yet
// are refused like a function that is not there.
#include "pcivyra.h"

namespace {

using AttributeRoutine = ULONG (*)(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);

struct AttributeEntry {
  ULONG inputBytes;  // the shortest request the sub-code reads
  AttributeRoutine routine;
};

// Request lengths that reach the sub-code alone or an operand.
constexpr ULONG BytesThrough(ULONG word) { return 4 * (word + 1); }
constexpr ULONG kSubCodeOnly = BytesThrough(1);
constexpr ULONG kValueA = BytesThrough(4);
constexpr ULONG kValueC = BytesThrough(6);
constexpr ULONG kValueE = BytesThrough(8);

constexpr ULONG kLastSubCode = 49;
constexpr ULONG kFrameSeenQuery = 0x9999;

// --- the acquisition's state ---

// A latch: with valueA set it is cleared (result 0), else read.
ULONG ReadLatch(volatile ULONG *latch, const VYRA_ATTRIBUTE_REQUEST *request) {
  if (request->valueA) {
    *latch = 0;
    return 0;
  }
  return *latch;
}

ULONG ClearStateAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  board->acqRunning = 0;
  board->acqDone = 0;
  board->lastFrame = -1;
  board->chainEnded = board->frameLatch = board->statusLatch = board->bufferLatch = board->historyCount = 0;
  return 0;
}

ULONG StopAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  StopAcquisition(board);
  return 0;
}

// Done, or (2) stopped here because channel 1 reported an error.
ULONG DoneAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) {
  if (!board->acqDone) {
    if (board->acqRunning && (RegRead32(board->blocks[BLOCK_ZARO], 0x53C) & 0x8000)) {
      AbortAcquisition(board);
      board->acqRunning = 0;
      board->acqDone = 1;
      return 2;
    }
    return 0;
  }
  if (RegRead32(board->blocks[BLOCK_ZARO], 0x53C) & 0x8000) {
    AbortAcquisition(board);
    return 2;
  }
  return 1;
}

ULONG FrameLatchAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request) {
  return ReadLatch(&board->frameLatch, request);
}

ULONG RunningAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *) { return board->acqRunning != 0; }

// One row per sub-code 1 .. 49.
const AttributeEntry kAttributes[kLastSubCode + 1] = {
    /* 0 */ {},
    /* 1 */ {}, /* 2 */ {}, /* 3 */ {}, /* 4 */ {}, /* 5 */ {}, /* 6 */ {}, /* 7 */ {}, /* 8 */ {}, /* 9 */ {},
    /* 10 */ {}, /* 11 */ {}, /* 12 */ {},
    /* 13 */ {kValueC, StatusOutputAttribute},
    /* 14 */ {kValueC, StatusOutputAttribute},
    /* 15 */ {kValueC, StatusOutputAttribute},
    /* 16 */ {kValueC, StatusOutputAttribute},
    /* 17 */ {kValueC, StatusOutputAttribute},
    /* 18 */ {kValueC, StatusOutputAttribute},
    /* 19 */ {kValueC, StatusOutputAttribute},
    /* 20 */ {kValueC, StatusOutputAttribute},
    /* 21 */ {}, /* 22 */ {}, /* 23 */ {}, /* 24 */ {}, /* 25 */ {},
    /* 26 */ {kSubCodeOnly, ClearStateAttribute},
    /* 27 */ {},
    /* 28 */ {kSubCodeOnly, StopAttribute},
    /* 29 */ {kSubCodeOnly, DoneAttribute},
    /* 30 */ {}, /* 31 */ {},
    /* 32 */ {kValueA, FrameLatchAttribute},
    /* 33 */ {kSubCodeOnly, RunningAttribute},
    /* 34 */ {}, /* 35 */ {}, /* 36 */ {},
    /* 37 */ {kValueC, RouteSignalAttribute},
    /* 38 */ {kValueA, PulseOutputAttribute},
    /* 39 */ {kValueA, PulseReleaseAttribute},
    /* 40 */ {kValueC, DriveTriggerLineAttribute},
    /* 41 */ {kSubCodeOnly, ReleaseTriggerOutputsAttribute},
    /* 42 */ {kValueE, TriggerLineReservationAttribute},
    /* 43 */ {}, /* 44 */ {}, /* 45 */ {}, /* 46 */ {}, /* 47 */ {}, /* 48 */ {}, /* 49 */ {},
};

}  // namespace

ULONG AttributeRequest(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  VYRA_ATTRIBUTE_REQUEST request{};
  RtlCopyMemory(&request, input, inputLength < sizeof request ? inputLength : sizeof request);
  ULONG result = 0;
  if (request.subCode == kFrameSeenQuery) result = board->frameSeen != 0;
  else if (request.subCode >= 1 && request.subCode <= kLastSubCode) {
    const AttributeEntry &a = kAttributes[request.subCode];
    if (!a.routine || inputLength < a.inputBytes) return 1;
    result = a.routine(board, &request);
  }
  // Sub-codes 0 and 50 and above (but 0x9999) do nothing and give 0.
  RtlCopyMemory(output, &result, 4);
  return 0;
}

bool CopyFromCaller(ULONG address, void *copy, ULONG length) {
  try {
    const auto *user = reinterpret_cast<const UCHAR *>(static_cast<ULONG_PTR>(address));
    ProbeForRead(user, length, 1);
    RtlCopyMemory(copy, user, length);
  } catch (const SehException &) {
    return false;
  }
  return true;
}

bool CopyToCaller(ULONG address, const void *data, ULONG length) {
  try {
    auto *user = reinterpret_cast<UCHAR *>(static_cast<ULONG_PTR>(address));
    ProbeForWrite(user, length, 1);
    RtlCopyMemory(user, data, length);
  } catch (const SehException &) {
    return false;
  }
  return true;
}
