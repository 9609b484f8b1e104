// The revision-history record of a VI ('HIST', held in the VI's historyInfo
// handle): 40 bytes, in the processor's order in memory and big-endian in
// the file. Its three handle words are the writer's run-time handles: the
// file keeps 0 there, and a reader clears what another writer left.
#pragma once

#include <cstddef>

#include "mgtypes.h"

struct HistoryRec {
  int32 version;       // 2 is current; a record of version 1 lacks historyLines
  int32 flags;         // the VI's own options in the low byte, then the bits below and in kxclose.h
  int32 revision;      // of the last saved change
  int32 windowHeap;    // run-time: the heap the open history window follows
  int32 commentSize;   // the window's comment box, in lines
  Rect windowSize;     // the history window
  int32 textBuffer;    // run-time: the entries' texts ('HBUF')
  int32 binary;        // run-time: the index of the entries ('HBIN')
  int32 historyLines;  // the window's history text, in lines (version 2)
};
static_assert(sizeof(HistoryRec) == 40, "the history record is 40 bytes");
static_assert(offsetof(HistoryRec, flags) == 4 && offsetof(HistoryRec, revision) == 8 &&
                  offsetof(HistoryRec, windowHeap) == 12 && offsetof(HistoryRec, commentSize) == 16 &&
                  offsetof(HistoryRec, windowSize) == 20 && offsetof(HistoryRec, textBuffer) == 28 &&
                  offsetof(HistoryRec, binary) == 32 && offsetof(HistoryRec, historyLines) == 36,
              "history record offsets are a file format");

constexpr int32 kHistoryRecVersion = 2;

// Bits of `flags` besides the preference and pending bits of kxclose.h.
enum : int32 {
  kHistOwnOptions = 0xFF,       // the VI's own history options
  kHistHasEntries = 0x100,      // the VI has entries, in memory or in its file
  kHistRecordLocation = 0x200,  // entries record a move of the VI's file (its own options)
};

// The record in a history handle (its words in the processor's order).
inline HistoryRec *HistoryOf(UHandle h) { return reinterpret_cast<HistoryRec *>(*h); }

// The engine's history options, which a record with kHistUsePrefs follows:
// the first three VI-change settings as bits 0 to 2 (its entry options),
// the fourth as bit 3 (entries record a move of the VI's file).
int32 EngineHistoryOptions();

// The checkout record ('COUT', held in the VI's checkout handle): three
// words, big-endian in the file. A save counting a change stamps its time.
struct CheckoutRec {
  int32 unlocked;      // written as 1 unless the VI is locked
  uInt32 changeTime;   // of the last counted change, in seconds (TimeInSecs)
  int32 kept;          // written as it stands
};
static_assert(sizeof(CheckoutRec) == 12 && offsetof(CheckoutRec, changeTime) == 4 && offsetof(CheckoutRec, kept) == 8,
              "checkout record offsets are a file format");
inline CheckoutRec *CheckoutOf(UHandle h) { return reinterpret_cast<CheckoutRec *>(*h); }
