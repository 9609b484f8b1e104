// Property nodes and the growable reference-node base they share with
// invoke nodes: the node's record words and flags, the class it works on
// and how that class follows the wired reference, the displayed class name,
// the fixed reference and error items, the property items' attributes,
// directions and glyphs, the property menu, the rows that resizing adds
// and the attributes they take, and the run-time calls a property node
// becomes.
//
// Everything here runs on the user-interface thread. The attribute data
// comes from the object manager's registry.
#pragma once

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxobjmgr.h"
#include "menu.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Records ----
// The growable reference node: the growable node (44 bytes), then the
// fixed-item list, the displayed class name (length-prefixed, 31 bytes at
// most) and the owned class id. The property node's items are the growable
// node's row list.
enum : int32 {
  kHGrowFixedItems = 44,
  kHGrowClassName = 48,
  kHGrowClassNameMax = 31,
  kHGrowOMId = 80,
  kHGrowNodeSize = 84,
};
// A property item: the diagram data controller (36 bytes), then its
// attribute id (-1 for a new item).
enum : int32 { kPropItemAttrId = 36, kPropItemSize = 40 };

// Node flags.
enum : uInt32 {
  kHGrowBroken = 0x4,
  kHGrowVIClass = 0x80,
  kPropNodeResized = 0x1000,
  kHGrowConvert = 0x4000,
  kHGrowLongNames = 0x20000,
  kHGrowNoNames = 0x40000,
  kHGrowSubclassShown = 0x80000,
};
// Fixed-item flags.
enum : uInt32 {
  kHGrowCOutput = 0x1,
  kHGrowCRefIn = 0x10000,
  kHGrowCErrIn = 0x20000,
  kHGrowCRefOut = 0x40000,
  kHGrowCErrOut = 0x80000,
};
// Property-item flags.
enum : uInt32 { kPropItemReads = 0x1, kPropItemFindMatch = 0x8000, kPropItemMissing = 0x10000 };

// The fixed items in list order.
enum : int32 { kHGrowRefIn = 0, kHGrowRefOut, kHGrowErrIn, kHGrowErrOut, kHGrowFixedCount };

// Type comparison result of a refused wire.
constexpr int32 kHGrowWireRefused = 256;
// VI change code of an edited node.
constexpr uInt32 kHGrowDocMod = 0x80000004u;

// ---- Displayed class name ----
// Sets the node's displayed name, cut to 31 bytes.
void HGrowNodeSetClassName(OHeap heap, int32 node, const std::string &name);
std::string HGrowNodeClassName(OHeap heap, int32 node);
// The header text: empty with names hidden, the name in brackets when the
// node's class is a subclass of the wired reference's.
std::string HGrowNodeHeaderText(uInt32 flags, const std::string &name);
// The class's name for the node's format: the long name with long names,
// else the short name; empty for an unregistered class.
std::string HGrowClassDisplayName(const void *classId, uInt32 flags);

// ---- Creation geometry ----
struct HGrowStartClass {
  const void *id;    // one of the object manager's standard ids
  const char *name;  // the displayed name
};
// The starting class by the node's kind: 8 the application, 7 automation,
// 10 IVI, any other an instrument (VISA) session.
HGrowStartClass HGrowNodeStartClass(int32 kind);
// A new node's bounds: 36 wide centred on the point, 4 * rows + 9 above and
// 4 * rows + 10 below it (rows at least 1).
Rect HGrowNodeInitBounds(Point centre, int32 rows);
// A new fixed item's 13 by 9 box: the reference input at the node's
// top-left corner, the reference output 22 to its right, the error items 9
// below them.
Rect HGrowFixedItemBox(const Rect &node, int32 which);
// The flags a new fixed item gets.
uInt32 HGrowFixedItemFlags(int32 which);

// ---- Class of the node and the wire ----
// The reference input's answer to a wire: 0 for a refnum of class kind 6,
// 10, 7 or 8, else kHGrowWireRefused.
int32 HGrowCItemAcceptWire(ConstTDPtr wire);

// What type propagation does with the node's class.
struct HGrowClassStep {
  uInt32 flags = 0;           // the node's new flags
  bool takeWireClass = false;  // the node takes a copy of the wire's class
  bool rename = false;         // and sets its displayed name again
  bool giveInputNodeClass = false;  // the unwired reference input takes the node's class
  bool outputFollowsInput = false;  // the reference output takes the input's type
};
// `wireClass` is the class of the reference input's type (null for a type
// that carries none). `restoring`: an undo step is restoring the heap.
HGrowClassStep HGrowNodeClassStep(uInt32 flags, Bool32 wired, const void *nodeClass, const void *wireClass,
                                  Bool32 restoring);

// The flags after a choice from the name-format submenu (288 no names, 289
// short names, 290 long names); other items leave them.
uInt32 HGrowNameFormatChoice(uInt32 flags, int32 item);

// ---- Property items ----
// The name an attribute gives an item under the node's format.
std::string PropAttrName(const OMAttrRec &attr, uInt32 nodeFlags);
// Whether the item reads after taking the attribute: read-only attributes
// read, write-only ones write, read-write ones keep the direction.
Bool32 PropItemReadsAfter(int32 attrFlags, Bool32 readsNow);
// Whether the direction may be changed from the item's menu (read-write).
Bool32 PropAttrDirectionFree(int32 attrFlags);

// What an item's check works on: its attribute id, flags and name.
struct PropItemState {
  int32 attrId = -1;
  uInt32 flags = 0;
  std::string name;
};
// Checks each item's attribute in the class: a missing one flags the item
// 0x10000 and keeps its name (its type turns void); a found one clears the
// flag and, when it was set, takes the attribute's name again. 1 when an
// attribute is missing (the node is broken), else 0.
int32 PropNodeCheckItemStates(const void *classId, uInt32 nodeFlags, std::vector<PropItemState> *items);

// The attributes new rows take, as positions in the class's offered list:
// `from` is the position of the attribute of the row they were copied from.
// Rows added at the top (mode 1) take from - count .. from - 1, rows added
// at the bottom (mode 2) from + 1 .. from + count, clamped to the list.
std::vector<int32> PropNewRowPositions(int32 from, int32 count, int32 mode, int32 listSize);

// The rows a resize adds: rows at the top (mode 1) when the top moved up,
// else at the bottom (mode 2) when the bottom moved down, rounded to the
// nearest row. A row height below 1 adds nothing (mode 0).
int32 PropNodeRowsForBounds(const Rect &old, const Rect &want, int32 rowHeight, int32 *mode);

// The header's size: 40 by 8 with names hidden, else the name's text size
// plus 42 wide.
void PropHeaderSize(uInt32 nodeFlags, int32 textWidth, int32 textHeight, int32 *width, int32 *rowHeight);

// The column laid out again after its width or row height changed: the
// width difference (made even) split to both sides, the bottom moved by the
// row-height difference for every item, each item's box following.
struct PropColumn {
  Rect node;
  std::vector<Rect> items;
};
PropColumn PropNodeRelayout(const Rect &node, const std::vector<Rect> &items, int32 oldWidth, int32 newWidth,
                            int32 oldRowHeight, int32 newRowHeight);

// The glyph of an item with names hidden: void 119, arrays 87 plus their
// dimensions (at most 5), enumerations 137, any other type 92 plus the
// colour index of its wire style.
int32 PropItemGlyph(ConstTDPtr td, int32 wireColourIndex);
// The glyph of a fixed item by its flags; an item without any takes 171
// when its type is an instrument or automation refnum, else 173, and the
// flag that goes with it.
int32 HGrowCItemGlyph(uInt32 flags, ConstTDPtr td, uInt32 *flagsOut);

// ---- Property menu ----
struct PropMenuEntry {
  std::string group;  // empty: an item of the menu itself
  std::string item;
  int32 attrId = 0;
  bool checked = false;
};
// The class's offered attributes sorted by long name, a "Group:Item" long
// name put under its group.
std::vector<PropMenuEntry> PropMenuEntries(const void *classId, int32 currentAttrId);
// Fills a list menu with them (group submenus made as groups change; an
// item's data its attribute id); "No Properties", disabled, when there are
// none. The group submenus made are appended to `submenus`, the caller's to
// dispose of. The checked attribute's id, or -1; 0 or the menu's error in
// *err.
int32 PropBuildMenu(const void *classId, int32 currentAttrId, Menu menu, std::vector<Menu> *submenus, MgErr *err);

// ---- Older VIs ----
// An item of an old VI names its attribute by its type's name: the id of
// the attribute whose short or long name equals it, or 0.
int32 PropConvertAttrId(const void *classId, const std::string &typeName);

// ---- Run time ----
enum class PropCallKind {
  kAutomationGet,  // routine 1624
  kAutomationPut,  // routine 1623
  kVIVector,       // one 'rtAV' call for every item
  kAppVector,      // one 'rtAA' call for every item
  kIviGet,         // routine 1693
  kIviSet,         // routine 1694
  kIviChannel,     // supplies the channel of the items after it
  kVisaGet,        // routine 1521
  kVisaSet,        // routine 1520
};
struct PropRunItem {
  int32 attrId;
  Bool32 reads;
};
struct PropCall {
  PropCallKind kind;
  int32 routine;               // the run-time routine, or the vector's tag
  std::vector<int32> items;    // the items the call serves, in item order
  int32 channelItem = -1;      // IVI: the item supplying the channel, or -1
  bool checksError = true;     // the error check that follows the call
};
constexpr int32 kPropAttrActiveChannel = -1;
// The calls of a node on a class, walking the items from top to bottom.
// Empty for a class of an unknown kind.
std::vector<PropCall> PropNodeCalls(const void *classId, const std::vector<PropRunItem> &items);
