// The code of the structures: the case structure (Select) with its
// dispatch on the selector value, the Sequence, the For Loop and the While
// Loop with their iteration counters, auto-indexing tunnels and shift
// registers, and the code of a structure's own diagrams.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kxcodegen.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- The case values of a Select ----

// One entry of a Select's range list, as the selector editor keeps it in
// the data space: a single value (lo = hi), a range, or a range open at one
// end. For a string selector lo and hi are indexes into the string list.
struct CaseRange {
  int32 lo, hi;
  uInt8 loKind, hiKind;  // kCaseOpen: no end on that side
  int16 caseIndex;
};
static_assert(sizeof(CaseRange) == 12 && offsetof(CaseRange, loKind) == 8 && offsetof(CaseRange, caseIndex) == 10,
              "a case range is 12 bytes");
constexpr uInt8 kCaseOpen = 3;

// The record at a Select's caseDSOffset: the default case (-1 none), a
// reserved word, the range list and the string list (counted lists in
// handles: an int32 count, then the entries), three reserved words.
struct CaseValuesRecord {
  int32 defaultCase;
  int32 reserved;
  UHandle rangeList;
  UHandle stringList;
  int32 spare[3];
};
static_assert(sizeof(CaseValuesRecord) == 28 && offsetof(CaseValuesRecord, rangeList) == 8 &&
                  offsetof(CaseValuesRecord, stringList) == 12,
              "the case values record is a data-space layout");

// A Select's flags: its cases are re-initialised when another case than
// last time starts; strings are matched without regard to case.
enum : int32 { kSelectReInitCases = 0x200000, kSelectCaseless = 0x1000000 };

// The dispatch as the compiler of the case values sees it.
struct CaseTable {
  int32 selectorType = 0;   // the selector's type code, names stripped
  int32 enumItems = 0;      // the item count of an enumeration selector
  int32 caseCount = 0;      // cases of the structure
  int32 defaultCase = -1;
  std::vector<CaseRange> ranges;
  int32 stringCount = 0;    // entries of the string list (string selectors)
};
// Where the dispatch goes and how it reaches the selector.
struct CaseDispatchSite {
  std::vector<int32> caseLabel;  // the label of each case
  // Loads the selector into EAX: as int32 (type 3), uint32 (7) or int8 (1).
  std::function<void(int32 type)> loadSelector;
  // Emits EAX := the comparison of the selector string with string k of
  // the list (negative, 0, positive).
  std::function<void(int32 k)> compareString;
  // The text of string k for the trace (the long string's bytes).
  std::function<std::string(int32 k)> stringText;
  // The trace lines, when wanted (they also go to the debug output).
  std::vector<std::string> *trace = nullptr;
};

// The selector's kind by its type code: 0 numeric, 1 Boolean, 2 string.
int32 CaseSelectorKind(int32 typeCode);
// Emits the dispatch. A table that cannot be dispatched (an absent case, a
// range below its start, overlapping values, values that select nothing
// without a default, a Boolean selector with other values than 0 and 1)
// is a consistency failure of the generator and emits nothing: false.
// Every road of the code emitted ends in a jump to a case label.
bool GenCaseTableDispatch(const CaseTable &t, const CaseDispatchSite &site);
// The case a selector value selects by the table's own rules (numeric and
// Boolean selectors), -1 for none: the reference of the tests.
int32 CaseTableLookup(const CaseTable &t, int64_t value);
// The same for a string selector, with the comparison of the value with
// string k of the list.
int32 CaseTableStringLookup(const CaseTable &t, const std::function<int32(int32 k)> &compareWith);

// ---- The structures' code ----

// The dispatch of a Select on its selector (the case values record read
// from the data space being built and checked).
void GenCaseDispatch(OHeap heap, int32 select);
// 1 when the case diagram makes code of its own: debugging support, a node
// besides its self node, a front-panel terminal, or a wire reaching a
// controller that prepares its data afresh.
int32 CaseFrameHasCode(OHeap heap, int32 diagram);
// A structure's diagram (its GenCode, slot 58): the diagram's schedule
// from CodeGenNeighbours::diagramPlan, else its node list as one clump
// on the element of the clump under way. The diagram's constant flag.
int32 GenStructureDiagram(OHeap heap, int32 diagram, int32 kind);

// ---- Loops ----

// The parts of the loops for a procedure other than RUN_CODE: the table of
// a stacked shift register's left ends, one pointer each to its datum, in
// the order of the right end's list. INIT fills it with this; the shift at
// the end of an iteration then rotates it.
void GenFillShiftRegisterTable(OHeap heap, int32 rightEnd);

// Fills slot 58 of Sequence, Select, For Loop, While Loop, Diagram and
// SelfRefNode (through RegisterLoopCode and RegisterSelfRefCode).
void RegisterStructureCode();
void RegisterLoopCode();
// Fills slot 58 of SelfRefNode: the refresh of the diagram's controls from
// their operate copies.
void RegisterSelfRefCode();
