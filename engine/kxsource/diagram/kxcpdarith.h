// The Compound Arithmetic node: one associative operation (add, multiply,
// AND, OR) over any number of inputs, each input and the output optionally
// inverted. A growable node whose rows are CpdArithDCO inputs and whose
// aggregate is the output; after the growable fields it keeps the list of
// the partial results' types.
#pragma once

#include <cstddef>

#include "kxdiagrecs.h"
#include "mgobjheap.h"
#include "mgtypes.h"

namespace kx::bd {
// Compound Arithmetic Node (108).
struct CpdArithRec {
  KX_BD_GROW_FIELDS;
  // A GenericObject: an int32 count (inputs - 1), then that many TypeIDs,
  // the type of the partial result after each input but the first. 0 until
  // types are first propagated, and in a fresh copy.
  int32 intermediateList;
};
static_assert(sizeof(CpdArithRec) == 48 && offsetof(CpdArithRec, intermediateList) == 44,
              "Compound Arithmetic offsets are a file format");
}  // namespace kx::bd

// Node flags: the mode (add 0, multiply, AND, OR).
enum : int32 { kCpdArithModeBits = 0x30000, kCpdArithModeShift = 16 };
// Controller flags: inverted (both bits flip together).
enum : int32 { kCpdArithInverted = 0x10000, kCpdArithInvertBits = 0x30000 };

// The operator code of the node's mode for the type rules and the code
// generator: add 0, multiply 2, AND 7, OR 8.
int32 CpdArithOpCode(OHeap heap, int32 node);
// Sets the mode to item - 1 (items 1 to 4): the node backed up, redrawn and
// its VI marked modified. 0, mgArgErr for an item outside 1 to 4, or the
// backup's error; nothing happens when the mode is already that one.
MgErr CpdArithSetMode(OHeap heap, int32 node, int32 item);
// Flips a controller's inversion, backed up, redrawn, the VI marked.
MgErr CpdArithToggleInvert(OHeap heap, int32 dco);

void RegisterCpdArithMethods();
