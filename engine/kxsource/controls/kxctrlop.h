// Control operations: the attribute calls of property nodes, carried to a
// control by its object path and handed to the attribute group that owns
// the index; the object paths of panel objects; the numeric key filter.
#pragma once

#include "kxobjquery.h"
#include "mgtypes.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdraw.h"

// The record of one attribute call (fields in this order, one word each).
struct DDOAttrCallRec {
  int32 reserved0;
  int32 partID;     // out: the part a write changed, 0 none
  int32 partOrder;  // out, with partID
  UHandle typeHandle;
  int32 typeOffset;
  int32 readFlag;   // non-zero: read
  int32 lastItem;
  int32 index;      // attribute index; -1 once carried out
  void *datum;
  int32 reserved1;
  void *helpPicture;  // out, help requests only
  int32 hidden;
  int32 disabled;
};
static_assert(sizeof(DDOAttrCallRec) == 52, "an attribute call record is 13 words");

enum : int32 { kCtrlOpList = 0, kCtrlOpCall = 1, kCtrlOpHelp = 2 };

// Result bits of an attribute write.
enum : int32 {
  kAttrMemFull = 0x10,
  kAttrBounds = 0x80,
  kAttrColor = 0x100,
  kAttrChanged = 0x10000,
  kAttrRedraw = 0x20000,
  // Bits no attribute routine answers: a result with any of them is reported.
  kAttrResultMask = 0xCC426,
};

// One attribute group: its routine's name, its template in the standard
// type table, its name and help string lists and its attribute count.
struct AttrGroup {
  const char *name;
  int32 templateIndex, nameList, helpList, count;
};
// The groups of a class in index order (ddoattr first); the count written
// to *n. Null for a class without attributes.
const AttrGroup *const *CtrlOpGroups(int32 cls, int32 *n);

// The attributes of a template counted depth-first: a cluster element is
// one and each of its members the next (members of an array's element are
// not counted).
int32 CountClusterEltsDeep(const uInt8 *td);

// The elements of a template that carry the name flag, depth-first: one
// string of the group's name list each.
int32 CountNamedElts(const uInt8 *td);

// Appends a template of the standard table to the cluster type under *id
// in the list heap, naming its named elements from the string list;
// nothing when the list cannot be found.
MgErr AppendNamedTypeElts(OHeap listHeap, int32 nameList, int32 templateIndex, TypeID *id);

// CtrlOp for every control class: operation 1 reads or writes, 2 asks for
// help, 0 lists (the list type is built by the caller from CtrlOpGroups).
int32 CtrlOpRun(OHeap heap, int32 obj, DDOAttrCallRec *rec, int32 op);

// The path to a panel object, ended by a zero step, in at most max steps;
// 1 when written, else 0. Hidden and disabled collect flags 0x8 and 0x80 of
// the object and its owners (the panel root excluded).
int32 BuildObjPath(OHeap heap, int32 obj, ObjPathStep *path, int32 max, int32 *hidden, int32 *disabled);
// The first data controller on the owner chain (the object first); 0 none.
int32 FindOwnerDCO(OHeap heap, int32 obj);

// One item of an attribute node on a control. The datum is read or written
// in the types of the attribute's template.
extern "C" int32 DoDDOAttrCall(OHeap heap, int32 obj, UHandle typeHandle, int32 typeOffset, int32 readFlag,
                               int32 lastItem, int32 index, void *datum);

// The numeric text filter: whether a key event (kind 6 or 7) may reach the
// text of a numeric of this type code and format word. The virtual key and
// character may be rewritten (line feed acts as Return, Shift-Return as a
// line feed).
Bool32 NumCharAccepted(int32 ch, int32 typeCode, int32 format, int32 decimalPoint);
Bool32 NumKeyAccepted(int32 eventKind, int32 *vkey, int32 *ch, int32 modifiers, const char *inserted,
                      int32 typeCode, int32 format, int32 decimalPoint);

// Whether the user may change the object's value now.
Bool32 CanOperateObj(OHeap heap, int32 obj);

// The terminal type adapters, entries 15 to 22 of the terminal type
// procedures: whether the destination copies the source type (name
// wrappers stripped) and otherwise the type it is made (arrayDims 1 or 2
// an array of that many dimensions, -1 the empty cluster, 0 unchanged)
// and the propagation result bits (0x80000000 when making it fails is the
// caller's).
enum : int32 {
  kAdaptCopy = 15, kAdaptNumeric = 16, kAdaptRealNot64 = 17, kAdapt1DArray = 18, kAdapt2DArray = 19,
  kAdaptCluster = 20, kAdaptRefnum = 21, kAdaptReal = 22,
};
struct TypeAdaptDecision {
  bool copy;
  int32 makeDims;
  int32 result;
};
TypeAdaptDecision TypeAdaptDecide(int32 entry, const uInt8 *source);

// The comparison flags of two types (TDCompare), 0x100 when b is complex
// and a is not.
int32 CompareObjTypes(OHeap heapA, TypeID a, OHeap heapB, TypeID b);
// A numeric descriptor takes another numeric code; bit 0x10 of its old
// code and its flag byte stay. Anything not numeric is a consistency
// failure.
void NumSetTypeCode(uInt8 *td, int32 code);

// The help picture of attribute index (relative to the template) or, with
// fromTemplate 0, of the element type tmpl itself: a title row with the
// control's label when it is not blank, then one row per element with a
// terminal box and the help string of the list ("No help Available" when
// missing). 0 when the picture cannot be made ("CreatePict error").
ImageID AttrHelpPicture(OHeap heap, int32 obj, ConstTDPtr tmpl, int32 helpList, int32 index, Bool32 fromTemplate);

// Whether the heap's keyboard focus lies inside the object the ended path
// names.
Bool32 FocusInObjPath(OHeap heap, const ObjPathStep *path);
// 1 when the object is a front-panel data controller with more than one
// diagram terminal.
Bool32 DCOHasManyTerms(OHeap heap, int32 obj);
// A blank label without flag 0x400 gets two blanks; with activate they are
// selected and the text activated for typing, and 1 is returned.
int32 LabelPadBlankText(OHeap heap, int32 label, Bool32 activate);

// The representation submenu of a numeric (AddRepresentationMenu's
// decisions): items 1 and 4 to 15 by number, each with the type code it
// stands for (items 4 to 15), enabled and checked. 0 when the parent item
// is disabled and has no submenu (flag 0x80000).
struct ReprMenuItem {
  int32 code;
  bool enabled, checked;
};
Bool32 RepresentationMenuItems(int32 flags, int32 typeCode, ReprMenuItem (&items)[16]);

// Installs CtrlOp on the control classes and the attribute call behind the
// property node's transfer.
void RegisterCtrlOpMethods();
