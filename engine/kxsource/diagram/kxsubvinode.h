// The subVI node as the diagram draws it: the callee's icon (the default VI
// icon while the node is unlinked), its breakpoint frame, its highlighted
// terminals, the debugger's glyph of its calls, the dimming of a node that
// cannot run and the mark of a callee whose second flag word has 0x20.
#pragma once

#include "kxobjmsg.h"
#include "mgobjheap.h"
#include "mgtypes.h"

enum : int32 {
  kSubVINodeHideIcon = 0x40,        // node flag: no icon is drawn
  kSubVINodeDimmed = 0x2050000,     // node flags that dim the icon
  kSubVINodeDatalog = 0x4000000,    // node flag: the datalog-access form (only its icon is drawn)
  kSubVITermHighlighted = 0x8,      // terminal flag: shown inverted
  kCalleeMarked = 0x20,             // callee's second flag word: image 7027 over the icon
  kDefaultVIIcon = 5501,            // icon family of the main resource file
  kCalleeMarkImage = 7027
};

// The Draw method of class SubVI (heap, node, data, zList, mode).
int32 SubVIODraw(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg);
// Puts SubVIODraw in the class table.
void RegisterSubVIMethods();
