// Helpers shared by the files of the undo area.
#pragma once

#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxundo.h"
#include "mgobjheap.h"

namespace undo {

inline InstrRec *R(InstrHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }
inline bool HistoryVI(InstrHandle vi) { return vi && *vi && VITypeHasHistory(R(vi)->viType); }
inline OHeap FPHeap(InstrHandle vi) { return reinterpret_cast<OHeap>(R(vi)->fpHeap); }
inline OHeap BDHeap(InstrHandle vi) { return reinterpret_cast<OHeap>(R(vi)->bdHeap); }

// A word of a heap's root record; `RootOK` first.
bool RootOK(OHeap heap);
inline int32 &RootW(OHeap heap, int32 word) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * word); }
// The VI of a panel or diagram heap (root word 1), null when none.
InstrHandle HeapVI(OHeap heap);

// Live object test: the offset names a live object of the heap.
bool Live(OHeap heap, int32 obj);
// Whether the slot of the object's class does something (not the error
// method): undo messages go only to classes that answer them.
bool Answers(OHeap heap, int32 obj, int slot);
// The plain data classes (List, DataObject, Wire Table, CrossList, CEData):
// backed up through the field that holds them.
bool IsDataClass(int32 cls);
bool SameClass(int32 a, int32 b);

// The VI of a backup heap (through its root's data space); null when none.
InstrHandle BkupVI(OHeap bkupHeap);
BkupHeapExt *Ext(OHeap bkupHeap);

// A consistency failure of the undo layer.
void Fail(int line, const char *what);

// The transient offset-to-pair index of the current pair lists is stale.
void ForgetPairIndex(OHeap heap);
void ForgetAllPairIndexes();

// The pair list's entries (count first).
inline int32 *ListWords(OHeap heap, int32 list) { return reinterpret_cast<int32 *>(*heap + list); }
// Appends (live, backup) to the heap's current pair list, growing it by
// doubling; 0 or 2.
MgErr AppendPair(OHeap heap, int32 live, int32 backup);
// The index in bkupListList of a list, -1 when absent.
int32 ListIndexInChain(OHeap heap, int32 list);

// UndoStep, telling whether an entry was reverted or re-applied.
MgErr UndoStepReverting(InstrHandle vi, int32 mode, bool *reverted);

}  // namespace undo
