// Making and taking apart the objects of a block diagram: the Init method
// of every diagram class (diaginit.cpp), and the Adopt, Disavow and Dispose
// methods that keep the ownership links of a diagram heap consistent
// (diagadopt.cpp). Every object is made with UndoNewObj and every change
// goes through the undo layer, so one transaction undoes any of them.
//
// Init messages: (heap, object, up to three argument words). A point is
// one word, vertical in the low half and horizontal in the high half; a
// rectangle is passed by address. The result is the object, or 0.
// Adopt (heap, owner, child, position; 0x7FFFFFFF appends): 1 adopted, 2
// out of memory, 0 a child of a kind the owner does not take. Disavow
// (heap, owner, child): 1, 2, 0 not held, -1 a controller's last terminal.
// Dispose (heap, object): 0 or the first error.
#pragma once

#include <vector>

#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The settings the Init methods read, with their defaults.
struct DiagObjPrefs {
  uInt32 diagramColor = 0xFFFFFF;  // background of a new diagram
  bool showSubVILabels = false;    // a new subVI node shows its label
  bool caseSetting1 = false;       // both on: a new Select gets flag 0x200000
  bool caseSetting2 = false;
  bool disposePanelTerms = false;  // configuration boolean 104
};
DiagObjPrefs &DiagPrefs();

constexpr int32 kAppendAt = 0x7FFFFFFF;

// A word holding a point, and back.
constexpr int32 DiagPointArg(Point p) {
  return static_cast<int32>((static_cast<uInt32>(static_cast<uInt16>(p.h)) << 16) | static_cast<uInt16>(p.v));
}
constexpr Point DiagArgPoint(int32 w) {
  return Point{static_cast<int16>(w & 0xFFFF), static_cast<int16>(static_cast<uInt32>(w) >> 16)};
}

// Gives a structure controller its terminals: one per diagram of the
// structure (flags 0x140 when `how` has bit 1), and with bit 0 the outer
// one on the border. 0, or 2 when an allocation or an Adopt fails.
MgErr StructAttachDCO(OHeap heap, int32 structure, int32 dco, int32 how);

// The Init of a Diagram: its three lists and its SelfRefNode. The class's
// Init slot is left as it is: a new VI's top diagram is made through that
// slot, and its stored form stays the one the saved VIs have.
int32 DiagramOInit(OHeap heap, int32 diagram);

// Lays out a growable node of `rows` rows of `elemClass` controllers, the
// elements on the left (inputs) or right (outputs), the aggregate of type
// `aggType` (0: the class default) on the other side. The node, or 0.
int32 GrowNodeBuild(OHeap heap, int32 node, Point at, int32 rows, int32 elemClass, Bool32 elemsLeft, TypeID aggType);

// A subVI node's connector type (code 0xF0, native order): int16 length,
// code, element count, pattern word (pattern << 3 | permutation), a flag
// word per element (0x100: the callee's indicator), the elements'
// descriptors. The parse checks every length against the bytes given.
struct SubVIConnector {
  int32 pattern = 0;
  std::vector<int32> offsets;  // of each element's descriptor
  std::vector<int32> flags;
  std::vector<Rect> rects;     // each element's terminal, from the pattern
};
bool SubVIConnectorParse(const uInt8 *td, int32 size, SubVIConnector *out);
// The elements' terminal rectangles from a connector pattern record ('CPAN'
// in native order), offset to the node's square; false when the pattern
// has fewer terminals than the type has elements, or does not hold them.
bool SubVIPaneRects(const uInt8 *pane, int32 size, Rect square, SubVIConnector *layout);

// The aggregate type the next (Un)Bundle by Name node takes (once; 0: the
// empty cluster).
void DiagSetNextByNameType(TypeID type);

// The predefined constants of the functions palette, numbers 2010 to 2037.
struct FixedConstEntry {
  uInt32 code;       // four-character code
  long double value; // the number (80-bit extended); 0 for the text and path constants
  int32 stdType;     // standard type index
};
constexpr int32 kFixedConstFirst = 2010, kFixedConstCount = 28;
// The entry of constant n; null outside 2010 to 2037.
const FixedConstEntry *FixedConstantEntry(int32 n);

// The standard type of a controller class's default (the high half of its
// terminal-image word); -1 for the code 0x20, which names none.
int32 DCODefaultStdType(int32 classIndex);

// Fills the Init slot (diaginit.cpp) and the Adopt, Disavow and Dispose
// slots (diagadopt.cpp) of the diagram classes.
void RegisterDiagInitMethods();
void RegisterDiagAdoptMethods();
