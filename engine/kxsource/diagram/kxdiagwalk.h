// Reading a diagram heap through its records: the checked accessors the
// debugger uses to walk diagrams and nodes, a Code Interface Node's module
// name, and the check of the records' invariants over a whole heap (every
// list names a List, every reference a live object of the right kind with
// its back link, SelfRefNodes first, structure controllers with one
// terminal per diagram, terminal pictures inside their owners, forbidden
// flags, block sizes). A diagram heap comes from a file: every offset is
// checked before it is followed and the walk is bounded.
#pragma once

#include <string>
#include <vector>

#include "kxundo.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Insanity flags, by the names the reports print: "size", "index", "id"
// and "flags" are the heap check's own (kxundo.h).
enum : int32 {
  kInsaneClass = 0x8,
  kInsaneSub = 0x10,
  kInsaneOwner = 0x20,
  kInsaneZ = 0x40,
  kInsaneGraphics = 0x80,
  kInsaneListOrder = 0x80000
};

// One breach found by DiagCheckHeap.
struct DiagBreach {
  int32 obj;
  int32 flags;
  std::string what;
};

// The heap's top-level diagram; 0 when its root names none.
int32 DiagTopDiagram(OHeap bd);
// A diagram's node list, a node's diagram, a structure's diagram list;
// 0 when the object is not of that kind or the field names no live object.
int32 DiagNodeList(OHeap bd, int32 diagram);
int32 DiagOfNode(OHeap bd, int32 node);
int32 DiagStructDiagrams(OHeap bd, int32 node);
// A diagram's first node number in the debug table (its nodeBase, set when
// the VI is compiled with debugging support); -1 when it has none.
int32 DiagNodeBase(OHeap bd, int32 diagram);
// A Code Interface Node's module name (at most 31 characters); false for
// another object or a length byte past the name's 32-byte field.
bool CINModuleName(OHeap bd, int32 node, std::string *name);

// Checks every object reachable from the top diagram; the or of the flags
// found, each breach appended to `breaches` when given.
int32 DiagCheckHeap(OHeap bd, std::vector<DiagBreach> *breaches = nullptr);

// Puts the accessors above into the debugger's diagram hooks.
void InstallDiagramDebugHooks();
