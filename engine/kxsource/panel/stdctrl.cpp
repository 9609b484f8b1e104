// Standard controls for data types and new objects of a class name
// (kxpanelinit.h).
#include <algorithm>
#include <cstring>

#include <vector>

#include "kxclasses.h"
#include "kximageref.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxparts.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgrect.h"
#include "mgtextedit.h"

using namespace kx::panel;

namespace {

// The style tables by slot: numeric, enumeration, complex, String, Path,
// Boolean, Numeric for code 0x31 (and refnums in style 0), Picture, Array,
// Cluster, (unused), Tag, a Ring copying a source ring, Color Box,
// OleVariant.
enum : int32 {
  // The order here is the column order of kStyleTables, and kSlotCount sizes its rows and bounds
  // StdCtrlTemplate. A slot is therefore inserted before kSlotCount together with a value in all
  // three rows; a row left short would be filled with 0.
  kSlotNumeric, kSlotEnum, kSlotComplex, kSlotString, kSlotPath, kSlotBoolean, kSlotNum31, kSlotPicture,
  kSlotArray, kSlotCluster, kSlotUnused, kSlotTag, kSlotRingCopy, kSlotColorBox, kSlotOleVariant, kSlotCount
};
// The first index is the style, 0 to 2, and the second the slot, so style 1 with kSlotEnum gives
// template 2090.
constexpr int32 kStyleTables[3][kSlotCount] = {
    {5000, 5001, 5006, 5002, 5003, 5004, 5005, 3508, 3300, 3400, 3401, 3302, 5000, 5000, 3150},
    {2005, 2090, 2005, 2007, 2009, 2006, 5005, 3508, 2070, 2071, 3401, 2089, 2008, 2120, 3150},
    {3000, 3023, 3000, 3200, 3203, 3123, 5005, 3508, 3300, 3400, 3401, 3302, 3014, 2905, 3150},
};
// Refnum templates by refnum kind 0 to 10 (styles 1 and 2).
constexpr int32 kRefNumTemplates[] = {3408, 3402, 3408, 3405, 3406, 3407, 3409, 3410, 3412, 3413, 3414};

// Type codes of the classes.
enum : int32 {
  // Build switches on these codes. Numeric codes 1 to 30 are not listed because its default branch
  // sends them to BuildNumeric.
  kCodeBoolean = 0x21, kCodeString = 0x30, kCodeNum31 = 0x31, kCodePath = 0x32, kCodePicture = 0x33, kCodeTag = 0x37,
  kCodeArray = 0x40, kCodeCluster = 0x50, kCodeRefNum = 0x70, kCodeOleVariant = 0x84
};
// An index into the settings' key array, read by Build for diagram style only.
constexpr int32 kKeyLabelsInDiagram = 131;
// Bounds the recursion of both MoveObj and Build. Depths 0 to 32 are handled; beyond that MoveObj
// leaves the object where it is and Build returns 0.
constexpr int32 kStdDepthLimit = 32;

ObjPartHeader *Hdr(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

// Moves an object with its parts, text records, images and inner controls.
void MoveObj(OHeap heap, int32 obj, int32 dh, int32 dv, int32 depth = 0) {
  // Null entries of the lists walked below end here, so the recursive calls need no test of their
  // own. A move by nothing stops before the whole tree is walked.
  if (!obj || depth > kStdDepthLimit || (dh == 0 && dv == 0)) return;
  Rect b = Hdr(heap, obj)->bounds;
  const int32 cls = ClassOf(heap, obj);
  const bool decoration = IsCosmKind(heap, obj);
  // The arguments run horizontal first, but Point takes the vertical value first, hence dv before
  // dh. A label's text record holds a rectangle of its own and has to be shifted along with the
  // bounds, or the text would stay behind.
  if (decoration) {
    OffsetProcImageRect(&b, W(heap, obj, kCosmImage), Point{static_cast<int16>(dv), static_cast<int16>(dh)});
    if (TRec te = (cls == kClassLabel || IsLabelClass(cls)) ? TextRecOf(heap, obj) : nullptr)
      TOffsetRect(te, Point{static_cast<int16>(dv), static_cast<int16>(dh)});
  } else {
    DOffsetRect(&b, dh, dv);
  }
  Hdr(heap, obj)->bounds = b;
  if (const int32 parts = kx::ObjPartsList(heap, obj))
    for (int32 i = 0, n = ObjListCount(heap, parts); i < n; ++i)
      MoveObj(heap, ObjListEntry(heap, parts, i), dh, dv, depth + 1);
  // A cluster's elements hang on its z-plane list and the inner control of an array or refnum on a
  // single word, so each is followed separately from the parts list.
  if (cls == kClassCluster)
    for (int32 z = W(heap, obj, kClusterZPlaneList), i = 0, n = z ? ObjListCount(heap, z) : 0; i < n; ++i)
      MoveObj(heap, ObjListEntry(heap, z, i), dh, dv, depth + 1);
  if (cls == kClassArray) MoveObj(heap, W(heap, obj, kArrayDdo), dh, dv, depth + 1);
  if (cls == kClassRefNum) MoveObj(heap, W(heap, obj, kRefNumDdo), dh, dv, depth + 1);
}

// The union of the visible parts' bounds other than the label's; the
// object's own bounds when it has no such part.
Rect BodyBounds(OHeap heap, int32 obj) {
  // The object's own bounds serve only as the fallback. The first part that counts replaces them
  // instead of being joined to them, so bounds that were too large can shrink.
  Rect u = Hdr(heap, obj)->bounds;
  bool any = false;
  const int32 parts = kx::ObjPartsList(heap, obj);
  for (int32 i = 0, n = parts ? ObjListCount(heap, parts) : 0; i < n; ++i) {
    const int32 p = ObjListEntry(heap, parts, i);
    // The label is left out because Build places the label against this rectangle; counting it
    // would make its position depend on itself.
    if (!p || Hdr(heap, p)->partID == kPartLabel || Hdr(heap, p)->flags & kObjFlagHidden) continue;
    const Rect b = Hdr(heap, p)->bounds;
    if (!any) {
      u = b;
      any = true;
      continue;
    }
    u.top = std::min(u.top, b.top);
    u.left = std::min(u.left, b.left);
    u.bottom = std::max(u.bottom, b.bottom);
    u.right = std::max(u.right, b.right);
  }
  return u;
}

// Sets the bounds to the body joined with the label, if the label is shown. Call it after parts
// have moved or changed visibility, since it reads their current bounds.
void RecomputeBounds(OHeap heap, int32 obj) {
  Rect u = BodyBounds(heap, obj);
  const int32 label = ObjFindPart(heap, obj, kPartLabel, 0);
  if (label && !(Hdr(heap, label)->flags & kObjFlagHidden)) {
    const Rect b = Hdr(heap, label)->bounds;
    u.top = std::min(u.top, b.top);
    u.left = std::min(u.left, b.left);
    u.bottom = std::max(u.bottom, b.bottom);
    u.right = std::max(u.right, b.right);
  }
  Hdr(heap, obj)->bounds = u;
}

// The cluster's content area (part 28) grown around its elements with a
// margin, the frame (part 9) keeping its margins around it; nothing to fit
// without elements.
void FitClusterFrame(OHeap heap, int32 cluster) {
  constexpr int32 kMargin = 4;
  const int32 frame = ObjFindPart(heap, cluster, kPartFrame, 0), content = ObjFindPart(heap, cluster, kPartContent, 0);
  const int32 elems = W(heap, cluster, kClusterDdoList);
  if (!frame || !content || !elems || ObjListCount(heap, elems) == 0) return;
  // The union starts from the first element, which the count test above guarantees, so the loop
  // begins at 1.
  Rect u = Hdr(heap, ObjListEntry(heap, elems, 0))->bounds;
  for (int32 i = 1, n = ObjListCount(heap, elems); i < n; ++i) {
    const Rect b = Hdr(heap, ObjListEntry(heap, elems, i))->bounds;
    u.top = std::min(u.top, b.top);
    u.left = std::min(u.left, b.left);
    u.bottom = std::max(u.bottom, b.bottom);
    u.right = std::max(u.right, b.right);
  }
  // Both old rectangles are copied first: the frame's margins are measured from the old content
  // area, which is overwritten before the frame is set.
  const Rect f = Hdr(heap, frame)->bounds, c = Hdr(heap, content)->bounds;
  // The content area grows but does not shrink. With its top at 10 and the highest element at 12,
  // the margin gives 8 and the top becomes 8; an element at 20 would leave it at 10.
  const Rect grown{static_cast<int16>(std::min<int32>(c.top, u.top - kMargin)),
                   static_cast<int16>(std::min<int32>(c.left, u.left - kMargin)),
                   static_cast<int16>(std::max<int32>(c.bottom, u.bottom + kMargin)),
                   static_cast<int16>(std::max<int32>(c.right, u.right + kMargin))};
  Hdr(heap, content)->bounds = grown;
  // Each side keeps its old distance. With the frame's top at 6, the content's at 10 and the grown
  // top at 8, the frame moves to 8 - 4 = 4.
  Hdr(heap, frame)->bounds = Rect{static_cast<int16>(grown.top - (c.top - f.top)),
                                  static_cast<int16>(grown.left - (c.left - f.left)),
                                  static_cast<int16>(grown.bottom + (f.bottom - c.bottom)),
                                  static_cast<int16>(grown.right + (f.right - c.right))};
  RecomputeBounds(heap, cluster);
}

// The object is made at the origin; BuildCluster later moves its elements into place with MoveObj.
int32 NewOfClass(OHeap heap, int32 cls, int32 templateId) {
  return NewInitObj(heap, cls, Point{0, 0}, templateId);
}

// A temporary type id of a descriptor in the type heap.
TypeID TempTypeId(OHeap typeHeap, ConstTDPtr td) { return TMAddTypeDesc(typeHeap, const_cast<TDPtr>(td)); }

// Declared ahead because the recursion is mutual: Build makes containers, which call AddElement,
// which calls Build for the element one level deeper.
int32 Build(OHeap heap, OHeap typeHeap, int32 typeId, OHeap sourceHeap, int32 source, int32 style, int32 depth);

// Makes a numeric or ring control from a template chosen by the code's range, then replaces its
// type by the given one. Returns 0 on failure.
int32 BuildNumeric(OHeap heap, OHeap typeHeap, int32 typeId, int32 code, int32 style, const int32 *table) {
  if (code < 1 || code > 30) {
    DBAssert(__FILE__, __LINE__, "StdCtrlForType: a numeric type code outside 1 to 30");
    return 0;
  }
  // The requested type is state outside this function, in force while the object is created. It is
  // put back before the result is tested, so a failed creation does not leave it changed.
  const int32 saved = RequestedNumType();
  SetRequestedNumType(code);
  // Codes 21 to 23 take the enumeration slot and the ring class; 12 to 14 and 28 to 30 take the
  // complex slot, the upper end coming from the range test above. In style 1, code 22 gives
  // template 2090 and code 13 gives 2005.
  const bool enumeration = code >= 21 && code <= 23;
  const bool complex = (code >= 12 && code <= 14) || code >= 28;
  const int32 cls = enumeration ? kClassRing : kClassNumeric;
  const int32 ctl = NewOfClass(heap, cls, table[enumeration ? kSlotEnum : complex ? kSlotComplex : kSlotNumeric]);
  SetRequestedNumType(saved);
  if (!ctl) return 0;
  if (style == kStyleDiagram) Hdr(heap, ctl)->flags &= ~0x10000;
  // The control takes the given type exactly.
  const TypeID given = TMAddTypeFrom(heap, typeHeap, typeId);
  // The given id belongs to typeHeap, so the control must store the id that TMAddTypeFrom returned
  // for its own heap.
  if (!given) return 0;
  kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = given;
  return ctl;
}

// The element control built and adopted by the container; false on failure.
bool AddElement(OHeap heap, int32 container, OHeap typeHeap, ConstTDPtr elemTd, OHeap sourceHeap, int32 source,
                int32 style, int32 depth) {
  // Build works from a type id, not a descriptor, so the element's descriptor is first entered in
  // the type heap.
  const TypeID temp = TempTypeId(typeHeap, elemTd);
  if (!temp) return false;
  const int32 elem = Build(heap, typeHeap, temp, sourceHeap, source, style, depth + 1);
  if (!elem) return false;
  // Only an answer of 1 counts as adopted; anything else makes the container's build fail.
  return ObjSendAdopt(heap, container, elem, 0x7fffffff) == 1;
}

// Stacks the elements from the content area's top left corner, each top at the bottom of the one
// before. With the area at 10 and elements 20 and 15 high, the tops are 10 and 30. One element
// that fails makes the whole cluster return 0.
int32 BuildCluster(OHeap heap, OHeap typeHeap, ConstTDPtr td, OHeap sourceHeap, int32 source, const int32 *table,
                   int32 style, int32 depth) {
  const int32 cluster = NewOfClass(heap, kClassCluster, table[kSlotCluster]);
  if (!cluster) return 0;
  const int32 content = ObjFindPart(heap, cluster, kPartContent, 0);
  int16 top = content ? Hdr(heap, content)->bounds.top : Hdr(heap, cluster)->bounds.top;
  const int16 left = content ? Hdr(heap, content)->bounds.left : Hdr(heap, cluster)->bounds.left;
  // A source that is not itself a cluster has no elements to offer, so the elements are then built
  // with source 0.
  const bool sourceIsCluster = source && sourceHeap && ClassOf(sourceHeap, source) == kClassCluster;
  for (int32 i = 0, n = TDCount(td); i < n; ++i) {
    ConstTDPtr elem = TDElem(td, i);
    // An element without data gets no control and takes no room in the stack.
    if (!elem || !TDHasData(elem)) continue;
    const int32 elemSource = sourceIsCluster ? ObjListEntry(sourceHeap, W(sourceHeap, source, kClusterDdoList), i) : 0;
    if (!AddElement(heap, cluster, typeHeap, elem, sourceHeap, elemSource, style, depth)) return 0;
    // The element just adopted is the last of the cluster's elements.
    const int32 elems = W(heap, cluster, kClusterDdoList);
    const int32 made = ObjListEntry(heap, elems, ObjListCount(heap, elems) - 1);
    const Rect b = Hdr(heap, made)->bounds;
    // The element is moved with MoveObj rather than by setting its bounds, so that its parts and
    // text go with it. The next top is read only after the move.
    MoveObj(heap, made, left - b.left, top - b.top);
    top = Hdr(heap, made)->bounds.bottom;
  }
  Hdr(heap, cluster)->flags |= 0x600000;
  // Must follow the loop, because the fit reads the elements' final bounds.
  FitClusterFrame(heap, cluster);
  return cluster;
}

// Chooses class and template by type code, builds any inner controls first, then names the type
// and sets the label. Returns 0 if no control could be made.
int32 Build(OHeap heap, OHeap typeHeap, int32 typeId, OHeap sourceHeap, int32 source, int32 style, int32 depth) {
  if (depth > kStdDepthLimit || style < 0 || style > 2) return 0;
  const int32 *table = kStyleTables[style];
  ConstTDPtr stored = TMGetTypeDesc(typeHeap, typeId);
  if (!stored) return 0;
  // Making the elements registers their types, which may move the store
  // the descriptor lies in: the build reads its own copy.
  const std::vector<uInt8> own(stored, stored + TDSize(stored));
  ConstTDPtr td = own.data();
  const int32 code = TDCode(td);
  int32 ctl = 0;
  switch (code) {
    case kCodeBoolean: ctl = NewOfClass(heap, kClassBoolean, table[kSlotBoolean]); break;
    case kCodeString: ctl = NewOfClass(heap, kClassString, table[kSlotString]); break;
    case kCodeNum31: ctl = NewOfClass(heap, kClassNumeric, table[kSlotNum31]); break;
    case kCodePath: ctl = NewOfClass(heap, kClassPath, table[kSlotPath]); break;
    case kCodePicture: ctl = NewOfClass(heap, kClassPicture, table[kSlotPicture]); break;
    case kCodeTag: ctl = NewOfClass(heap, kClassTag, table[kSlotTag]); break;
    case kCodeOleVariant: ctl = NewOfClass(heap, kClassOleVariant, table[kSlotOleVariant]); break;
    case kCodeArray: {
      ctl = NewOfClass(heap, kClassArray, table[kSlotArray]);
      ConstTDPtr elem = ctl ? TDArrayElem(td) : nullptr;
      // An array whose element is absent or has no data stays an empty array control; that is not
      // a failure.
      if (ctl && elem && TDHasData(elem)) {
        const int32 elemSource =
            source && sourceHeap && ClassOf(sourceHeap, source) == kClassArray ? W(sourceHeap, source, kArrayDdo) : 0;
        if (!AddElement(heap, ctl, typeHeap, elem, sourceHeap, elemSource, style, depth)) return 0;
      }
      break;
    }
    case kCodeCluster: ctl = BuildCluster(heap, typeHeap, td, sourceHeap, source, table, style, depth); break;
    case kCodeRefNum:
      // Style 0 has no refnum controls: a refnum becomes a numeric with template 5005, whatever
      // its kind.
      if (style == kStyleDefault) {
        ctl = NewOfClass(heap, kClassNumeric, table[kSlotNum31]);
      } else {
        // The kind is the 16-bit word 4 bytes into the descriptor. Kind 3 gives template 3405; a
        // kind outside 0 to 10 builds nothing.
        const int32 kind = kx::TDGet16(td + 4);
        if (kind < 0 || kind >= static_cast<int32>(std::size(kRefNumTemplates))) return 0;
        ctl = NewOfClass(heap, kClassRefNum, kRefNumTemplates[kind]);
      }
      break;
    default:
      if (code >= 1 && code <= 30) {
        ctl = BuildNumeric(heap, typeHeap, typeId, code, style, table);
        break;
      }
      DBAssert(__FILE__, __LINE__, "StdCtrlForType: a type code without a standard control");
      return 0;
  }
  if (!ctl) return 0;
  // The label: the type's name just above the control.
  ConstPStr name = TDName(TMGetTypeDesc(typeHeap, typeId));
  const bool named = name && name[0];
  // A named type shows its label in styles other than the diagram's; there the setting must also
  // be on. An unnamed type keeps its label hidden.
  const bool show = named && (style != kStyleDiagram || Settings().key[kKeyLabelsInDiagram]);
  int32 label = ObjFindPart(heap, ctl, kPartLabel, 0);
  if (named) {
    // The name is a length byte followed by up to 255 characters, so 256 bytes hold the longest
    // one.
    uInt8 copy[256];
    std::memcpy(copy, name, name[0] + 1u);
    if (const TypeID own = kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc) {
      const TypeID named = NamedTypeID(heap, own, copy);
      if (!named) return ctl;
      kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = named;
    }
    // The mask binds before the logical and, so bit 0x10 of the label's reply is what is tested.
    // When it is set, the control is returned without the label being placed.
    if (label && kx::LabelSetText(heap, label, copy + 1, copy[0], 0, 0) & 0x10) return ctl;
  }
  if (label) {
    if (show)
      Hdr(heap, label)->flags &= ~kObjFlagHidden;
    else
      Hdr(heap, label)->flags |= kObjFlagHidden;
    // The label moves only vertically until its bottom meets the body's top: with the body at 40
    // and the label's bottom at 25 it goes down by 15. A hidden label is placed as well.
    const Rect body = BodyBounds(heap, ctl), b = Hdr(heap, label)->bounds;
    MoveObj(heap, label, 0, body.top - b.bottom);
  }
  // Comes after the label's move and visibility change, as both affect the result.
  RecomputeBounds(heap, ctl);
  return ctl;
}

}  // namespace

void OffsetPanelObj(OHeap heap, int32 obj, int32 dh, int32 dv) { MoveObj(heap, obj, dh, dv); }

// Gives 0 for a style or slot outside the tables, so callers can pass either unchecked.
int32 StdCtrlTemplate(int32 style, int32 slot) {
  if (style < 0 || style > 2 || slot < 0 || slot >= kSlotCount) return 0;
  return kStyleTables[style][slot];
}

// Makes an object only for a known class of the kGroupKXCT group; an unknown name or a class of
// another group gives 0.
int32 NewObjOfClassName(OHeap heap, ConstPStr className, int32 templateId) {
  const int32 cls = ObjClassIndexOfName(className);
  const ObjClassRec *rec = cls > 0 ? ObjClassRecByIndex(cls) : nullptr;
  if (!rec || rec->groupCode != kGroupKXCT) return 0;
  return NewOfClass(heap, cls, templateId);
}

// The control is returned without an owner; the caller has to have it adopted, as
// CreateCtrlForType does.
int32 StdCtrlForType(OHeap heap, OHeap typeHeap, int32 typeId, OHeap sourceHeap, int32 source, int32 style) {
  return Build(heap, typeHeap, typeId, sourceHeap, source, style, 0);
}

// The source object is taken to lie in typeHeap, which is passed on as the source heap too. A
// source from another heap needs StdCtrlForType.
int32 CreateCtrlForType(OHeap heap, int32 owner, OHeap typeHeap, int32 typeId, int32 source, int32 style) {
  const int32 ctl = StdCtrlForType(heap, typeHeap, typeId, typeHeap, source, style);
  if (!ctl) return 0;
  if (ObjSendAdopt(heap, owner, ctl, 0x7fffffff) != 1) return 0;
  return ctl;
}
