// The compile bookkeeping tables: sized from a count of the VI's objects,
// handed out record by record, reached through checked accessors.
#pragma once

#include "kxcompctx.h"

// Counts the VI's objects and allocates the five tables: 0, or 2 when an
// allocation fails or a size would not fit 32 bits (every table freed).
MgErr InitBookkeeping(CompileContext &c, InstrHandle vi);
// The tables sized from the counts already taken: 0, or 2 (every table freed).
MgErr SizeBookkeeping(CompileContext &c);
// Frees every table and resets its sizes and counters.
void DisposeBookkeeping(CompileContext &c);
// Frees every table, keeping the counts.
void FreeTables(CompileContext &c);
// Clears the counts and counts every object of both heaps.
void CountCompileObjects(CompileContext &c, InstrHandle vi);
// One object of a heap, by the kind of its class.
void CountCompileObject(CompileCounts &counts, OHeap heap, int32 obj);
// Sizes of the tables' records.
int32 ClumpWordCount(int32 maxBreaks);    // W = (B >> 5) + 1
int32 ClumpSetRecSize(int32 clumpWords);  // max(8 + 4W, 16)

// The next unused record, counted in use; null (and the compile failed)
// when the table is full.
BookkeepRec *NewBookkeepRec(CompileContext &c);
// A record for a controller (heap, offset set, offsets -1, the rest 0),
// kept in its scratch word; a controller that has one keeps it. Null when
// the table is full.
BookkeepRec *MakeBookkeepRec(CompileContext &c, OHeap heap, int32 dco);
// The record a controller's scratch word names, checked; null when it has
// none or the word names no record of the table.
BookkeepRec *DCOBookkeepRec(CompileContext &c, OHeap heap, int32 dco);

// Checked accessors: the pointer, when it lies on a record in the used part
// of its table; else the check fails (the compile fails) and null.
BookkeepRec *CheckBookkeepRec(CompileContext &c, const void *p);
UPtr CheckClumpRec(CompileContext &c, const void *p);
UPtr CheckClumpSet(CompileContext &c, const void *p);
UPtr CheckTriggerList(CompileContext &c, const void *p);
UPtr CheckDiagClumpList(CompileContext &c, const void *p);
UPtr CheckReadyList(CompileContext &c, const void *p);

// The next clump-set, trigger-list or diagram clump-list record; null (and
// the compile failed) when the table is full.
UPtr NewClumpSet(CompileContext &c);
UPtr NewTriggerList(CompileContext &c);
UPtr NewDiagClumpList(CompileContext &c);
