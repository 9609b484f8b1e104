// The Sanity methods (slot 4) of the block-diagram classes, the wire table
// and the hierarchy window's wires: each object checks its own record
// against the invariants of the diagram records, sends Sanity on to the
// objects it owns and answers the or of the insanity flags found. Bit 0 of
// an object's scratch word marks it checked in the current pass, so shared
// objects are checked once and cycles end. The only changes a check makes
// are four repairs: a Select's selector terminals put back in case order, a
// growable node's terminal list rebuilt, a signal's geometry-changed bit
// and a wire table's rebuild bit set. A heap comes from a file: every
// offset read from a record is checked to name a live object of the heap
// before it is followed.
#pragma once

#include <string>
#include <vector>

#include "kxdiagwalk.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// One line of a heap check's report.
struct SanityReport {
  OHeap heap;
  int32 obj;
  int32 flags;
  std::string line;
};

// The names of the set insanity flags, each followed by a blank.
std::string SanityFlagNames(int32 flags);
// Reports an object with the flags found in it: one debug line, kept in
// the report table (its first kSanityReportsKept lines).
void SanityReportObj(OHeap heap, int32 obj, int32 flags);
constexpr size_t kSanityReportsKept = 10;
const std::vector<SanityReport> &SanityReports();
// Every report made since the last clear (the table keeps only the first
// ten lines).
int32 SanityReportCount();
void SanityReportsClear();

// The heap check of a diagram heap: claims the scratch words, clears them
// and sends Sanity to the top-level diagram. The insanity flags; "id" when
// the heap has no top-level diagram.
int32 DiagSanityCheckHeap(OHeap bd);

// A growable node's terminal list in row order: the terminals that belong
// to no row and not to the aggregate stay in front in their order, then the
// aggregate's, then each row's (for an Array Subset each row's index
// terminal and then its length terminal). Rewritten in place; false when
// the node's lists are not sound enough to rebuild from (nothing changed).
bool GrowNodeRebuildTermList(OHeap heap, int32 node);

// Fills the Sanity slot of the diagram classes.
void RegisterDiagSanityMethods();
