// The code of Format Into String and Scan From String: a table of the
// arguments' types and data filled at run time, one call of the run-time
// formatter or scanner, and the node's error cluster.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Node record words beyond the growable node's: the fixed controllers.
enum : int32 { kFormatNodeArgs = 36, kFormatNodeFixed = 44 };
// Fixed terminals of the two nodes.
enum : int32 {
  kFmtTermFormat = 0, kFmtTermInitial = 1, kFmtTermResult = 2, kFmtTermErrIn = 3, kFmtTermErrOut = 4,
  kScanTermFormat = 0, kScanTermInput = 1, kScanTermRemaining = 2, kScanTermOffset = 3, kScanTermPast = 4,
  kScanTermErrIn = 5, kScanTermErrOut = 6
};
// A Scanf Arg's output terminal carries this terminal flag; its other
// terminal is the default input.
constexpr int32 kScanArgOutputTerm = 0x20000;
// The engine's source strings of the two nodes' errors.
enum : int32 { kFormatErrorSource = 2081, kScanErrorSource = 2080 };

// GenCode (slot 58) of Format Into String and Scan From String: 0.
int32 FormatNodeGenCode(OHeap heap, int32 node);
int32 ScanNodeGenCode(OHeap heap, int32 node);
// Fills slot 58 of both node classes.
void RegisterFormatNodeCode();
