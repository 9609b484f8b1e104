// The debug tables of a VI compiled with debugging support: the node table
// (4 bytes per node, indexed by the node's debug number) and the wire
// table the debugger's value boxes read (12 bytes per wire: the value's
// data-space offset with its mode in the top bits, its type-map offset and
// the debug number of the node that drives it).
#pragma once

#include <vector>

#include "kxcodegen.h"
#include "mgtypes.h"

// The diagram heap's wires in table order: each diagram's wires, then the
// diagrams of its structures, depth first.
std::vector<int32> GenProbedWires(OHeap bd);
// A wire's entry in the wire table (1 on; entry 0 is kept empty), or -1.
int32 GenWireProbeIndex(OHeap bd, int32 wire);
// The mode bits of a wire table entry: the value at the offset, or the
// value's address held at the offset.
enum : uInt32 { kWireValueDirect = 0, kWireValueThroughPointer = 0x40000000 };

// INIT's part: with debugging support (the node table reserved) the node
// and wire tables are reserved (the wire entries written into the data
// image) and named in the data-space header
// (444/440 the wire table and its count, 452/448 the node table and its
// count); without, the four words are cleared.
void GenDebugTables(CodeGenState &g);
