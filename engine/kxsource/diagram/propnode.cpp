// Property nodes and their growable reference-node base: names, geometry,
// the class chosen by type propagation, item attributes, the property menu
// and the run-time calls.
#include "kxpropnode.h"

#include <algorithm>
#include <cstring>

#include "listmenu.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "kxobjmsg.h"

namespace {

// A null id gives -1, so callers can compare kinds without a null test of their own.
constexpr int32 kKindOf(const void *id) { return id ? kx::TDGet16(id) : -1; }

std::string FromP(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// Writes a length byte and then the text, with no terminator. Text longer than max is cut
// silently, so out must hold max + 1 bytes, and max may not exceed 255 or the length byte would
// wrap.
void ToP(const std::string &s, uInt8 *out, size_t max = 255) {
  const size_t n = std::min(s.size(), max);
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

Bool32 IsRefnumOfClassKind(ConstTDPtr td) {
  // The size is tested before the 16-bit refnum kind at offset 4 is read, so a short descriptor is
  // refused rather than read past its end.
  if (!td || TDCode(td) != kTDRefnum || TDSize(td) < 8) return 0;
  switch (kx::TDGet16(td + 4)) {
    case kRefVisa: case kRefIviSession: case kRefAutomation: case kRefVIServer: return 1;
    default: return 0;
  }
}

// The offered attributes of a class sorted by long name.
std::vector<const OMAttrRec *> SortedOffered(const void *classId) {
  std::vector<const OMAttrRec *> list;
  if (classId) OMCollectOfferedAttrs(classId, list);
  // Sorting by long name puts names with the same "Group:" prefix next to each other, which
  // PropBuildMenu needs to make one submenu per group. The stable sort keeps equal names in
  // collection order.
  std::stable_sort(list.begin(), list.end(),
                   [](const OMAttrRec *a, const OMAttrRec *b) { return a->longName < b->longName; });
  return list;
}

}  // namespace

// ---- Displayed class name ----

void HGrowNodeSetClassName(OHeap heap, int32 node, const std::string &name) {
  ToP(name, reinterpret_cast<uInt8 *>(*heap + node + kHGrowClassName), kHGrowClassNameMax);
}

std::string HGrowNodeClassName(OHeap heap, int32 node) {
  const auto *p = reinterpret_cast<const uInt8 *>(*heap + node + kHGrowClassName);
  // The stored length is capped at the field's size, so a damaged length byte can't read into the
  // rest of the record.
  return std::string(reinterpret_cast<const char *>(p + 1), std::min<size_t>(p[0], kHGrowClassNameMax));
}

// kHGrowNoNames wins over the brackets: with both flags set the header is empty. With
// kHGrowSubclassShown alone, "Instr" becomes "[Instr]".
std::string HGrowNodeHeaderText(uInt32 flags, const std::string &name) {
  if (flags & kHGrowNoNames) return "";
  return (flags & kHGrowSubclassShown) ? "[" + name + "]" : name;
}

std::string HGrowClassDisplayName(const void *classId, uInt32 flags) {
  uInt8 longName[256] = {0}, shortName[256] = {0};
  // A nonzero return from OMGetClassName counts as failure and gives an empty name, the same as a
  // null class.
  if (!classId || OMGetClassName(classId, longName, shortName)) return "";
  return FromP((flags & kHGrowLongNames) ? longName : shortName);
}

// ---- Creation geometry ----

HGrowStartClass HGrowNodeStartClass(int32 kind) {
  switch (kind) {
    case kOMIdEngine: return {OMStdId(kOMStdApp), "Application"};
    case kOMIdAutomation: return {OMStdId(kOMStdAutomation), "Automation"};
    case kOMIdIvi: return {OMStdId(kOMStdIvi), "IVI"};
    default: return {OMStdId(kOMStdVisa), "Instr"};
  }
}

// The height is 8 * rows + 19 and the width is fixed at 36. One row around v = 100 runs from 87 to
// 114, and two rows from 83 to 118. Counts below 1 are taken as 1.
Rect HGrowNodeInitBounds(Point centre, int32 rows) {
  rows = std::max<int32>(rows, 1);
  Rect r;
  r.top = int16(centre.v - (4 * rows + 9));
  r.bottom = int16(centre.v + 4 * rows + 10);
  r.left = int16(centre.h - 18);
  r.right = int16(centre.h + 18);
  return r;
}

// The four boxes form a two by two grid: outputs sit 22 to the right, error items 9 down, and each
// box is 13 wide and 9 high. For a node at left 50, top 100 the error output box is 72 to 85
// across and 109 to 118 down.
Rect HGrowFixedItemBox(const Rect &node, int32 which) {
  const int32 dx = (which == kHGrowRefOut || which == kHGrowErrOut) ? 22 : 0;
  const int32 dy = (which == kHGrowErrIn || which == kHGrowErrOut) ? 9 : 0;
  Rect r;
  r.top = int16(node.top + dy);
  r.left = int16(node.left + dx);
  r.bottom = int16(r.top + 9);
  r.right = int16(r.left + 13);
  return r;
}

uInt32 HGrowFixedItemFlags(int32 which) {
  switch (which) {
    case kHGrowRefIn: return kHGrowCRefIn;
    case kHGrowRefOut: return kHGrowCRefOut | kHGrowCOutput;
    case kHGrowErrIn: return kHGrowCErrIn;
    default: return kHGrowCErrOut | kHGrowCOutput;
  }
}

// ---- Class of the node and the wire ----

int32 HGrowCItemAcceptWire(ConstTDPtr wire) { return IsRefnumOfClassKind(wire) ? 0 : kHGrowWireRefused; }

// Decides without touching the node: the result holds the new flags and the steps to carry out.
// Unwired, the node's class can be pushed out to the input. Wired, the wire's class wins, except
// for an accepted IVI subclass. While restoring, nothing is renamed or passed on to the output.
HGrowClassStep HGrowNodeClassStep(uInt32 flags, Bool32 wired, const void *nodeClass, const void *wireClass,
                                  Bool32 restoring) {
  HGrowClassStep s;
  s.flags = flags & ~kHGrowBroken;
  if (!wired) {
    s.flags |= kHGrowBroken;
    const bool registered = nodeClass && OMFindClassRec(nodeClass);
    const bool differs = !wireClass || OMIdCmp(nodeClass, wireClass) != 0;
    // An unregistered node class is not given to the input, and neither is one the wire already
    // has. The node stays marked broken in each of these cases, because nothing is wired to it.
    if (registered && differs && !restoring) {
      s.giveInputNodeClass = true;
      s.outputFollowsInput = true;
      s.flags &= ~kHGrowSubclassShown;
    }
    return s;
  }
  if (wireClass && (!nodeClass || OMIdCmp(nodeClass, wireClass) != 0)) {
    const bool bothIvi = kKindOf(nodeClass) == kOMIdIvi && kKindOf(wireClass) == kOMIdIvi;
    // For an accepted IVI pair the node keeps its own class and sets the flag that brackets its
    // name in the header. Other differing pairs make the node take the wire's class.
    if (bothIvi && OMIsSubclass(wireClass, nodeClass)) {
      s.flags |= kHGrowSubclassShown;
    } else {
      // The class is taken even while restoring; just the rename is held back, so the stored name
      // survives.
      s.takeWireClass = true;
      s.flags &= ~kHGrowSubclassShown;
      s.rename = !restoring;
    }
  } else {
    s.flags &= ~kHGrowSubclassShown;
  }
  s.outputFollowsInput = !restoring;
  // The second 16-bit word of an engine id tells a VI from the application. The flag is recomputed
  // on each wired pass, so it can't linger after the wire changes class.
  const bool viClass = wireClass && kKindOf(wireClass) == kOMIdEngine &&
                       kx::TDGet16(static_cast<const uInt8 *>(wireClass) + 2) == kOMEngineVI;
  if (viClass) s.flags |= kHGrowVIClass;
  else s.flags &= ~kHGrowVIClass;
  return s;
}

// Each of the three choices clears the flag it doesn't set, so hidden names and long names are
// never both on afterwards. Item 289 clears both, which leaves short names. Other items return the
// flags unchanged.
uInt32 HGrowNameFormatChoice(uInt32 flags, int32 item) {
  switch (item) {
    case 288: return (flags | kHGrowNoNames) & ~kHGrowLongNames;
    case 289: return flags & ~(kHGrowNoNames | kHGrowLongNames);
    case 290: return (flags | kHGrowLongNames) & ~kHGrowNoNames;
    default: return flags;
  }
}

// ---- Property items ----

std::string PropAttrName(const OMAttrRec &attr, uInt32 nodeFlags) {
  return (nodeFlags & kHGrowLongNames) ? attr.longName : attr.shortName;
}

// Write-only is tested first and wins even if the read-write bit is also set. With neither bit the
// attribute can only be read, so an item that was writing turns to reading. The present direction
// survives just for read-write attributes.
Bool32 PropItemReadsAfter(int32 attrFlags, Bool32 readsNow) {
  if (attrFlags & kOMAttrWriteOnly) return 0;
  if (!(attrFlags & kOMAttrReadWrite)) return 1;
  return readsNow;
}

Bool32 PropAttrDirectionFree(int32 attrFlags) {
  return (attrFlags & kOMAttrReadWrite) && !(attrFlags & kOMAttrWriteOnly);
}

// Returns 1 if at least one item's attribute isn't in the class, but still goes through the whole
// list so that every missing item is marked. A null class makes all items missing.
int32 PropNodeCheckItemStates(const void *classId, uInt32 nodeFlags, std::vector<PropItemState> *items) {
  int32 result = 0;
  for (PropItemState &item : *items) {
    const OMAttrRec *attr = classId ? OMFindAttrById(classId, item.attrId) : nullptr;
    if (!attr) {
      item.flags |= kPropItemMissing;
      result = 1;
      continue;
    }
    // The name is refreshed just for an item that was missing and is found again. Items that were
    // present keep the name they hold, even if it differs from the class's.
    if (item.flags & kPropItemMissing) {
      item.flags &= ~kPropItemMissing;
      item.name = PropAttrName(*attr, nodeFlags);
    }
  }
  return result;
}

// Picks list positions for added rows, using the modes PropNodeRowsForBounds reports: 1 takes
// those before from, 2 those after it. From 5 with count 2 gives 3, 4 or 6, 7. Clamping repeats
// the end entries: in a list of 7, mode 2 gives 6, 6.
std::vector<int32> PropNewRowPositions(int32 from, int32 count, int32 mode, int32 listSize) {
  std::vector<int32> out;
  if (listSize <= 0 || count <= 0 || (mode != 1 && mode != 2)) return out;
  for (int32 k = 0; k < count; ++k) {
    int32 p = mode == 1 ? from - count + k : from + 1 + k;
    p = std::clamp<int32>(p, 0, listSize - 1);
    out.push_back(p);
  }
  return out;
}

// Rounds the pulled distance to the nearest row. With a row height of 12, a pull of 17 adds one
// row and 18 adds two. The top edge is tested first, so a pull at both ends counts upwards. The
// mode is set even when the distance rounds to no rows.
int32 PropNodeRowsForBounds(const Rect &old, const Rect &want, int32 rowHeight, int32 *mode) {
  *mode = 0;
  // A row height below 1 would divide by nothing: the node keeps its rows.
  if (rowHeight < 1) return 0;
  if (want.top < old.top) {
    *mode = 1;
    return (old.top - want.top + rowHeight / 2) / rowHeight;
  }
  if (want.bottom > old.bottom) {
    *mode = 2;
    return (want.bottom - old.bottom + rowHeight / 2) / rowHeight;
  }
  return 0;
}

void PropHeaderSize(uInt32 nodeFlags, int32 textWidth, int32 textHeight, int32 *width, int32 *rowHeight) {
  if (nodeFlags & kHGrowNoNames) {
    *width = 40;
    *rowHeight = 8;
    return;
  }
  *width = textWidth + 42;
  *rowHeight = textHeight;
}

// Widening from 60 to 75 is a change of 15, rounded to 16, so node and items move out 8 on each
// side. Growing rows from 10 to 12 adds 2 per item to the node's height; item 1 then has its top
// moved by 2 and its bottom by 4.
PropColumn PropNodeRelayout(const Rect &node, const std::vector<Rect> &items, int32 oldWidth, int32 newWidth,
                            int32 oldRowHeight, int32 newRowHeight) {
  PropColumn c{node, items};
  if (oldWidth == newWidth && oldRowHeight == newRowHeight) return c;
  int32 dw = newWidth - oldWidth;
  if (dw & 1) ++dw;  // even, split equally to both sides
  const int32 half = dw / 2, dh = newRowHeight - oldRowHeight;
  c.node.left = int16(node.left - half);
  c.node.right = int16(node.right + half);
  c.node.bottom = int16(node.bottom + dh * int32(items.size()));
  for (size_t j = 0; j < items.size(); ++j) {
    Rect &r = c.items[j];
    const int32 jj = int32(j);
    r.left = int16(r.left - half);
    r.right = int16(r.right - half + dw);
    r.top = int16(r.top + jj * dh);
    r.bottom = int16(r.bottom + (jj + 1) * dh);
  }
  return c;
}

// Arrays map their dimension count to glyphs 88 to 92, with counts outside 1 to 5 clamped. A
// descriptor too short to hold the count is treated as one-dimensional.
int32 PropItemGlyph(ConstTDPtr td, int32 wireColourIndex) {
  if (!td) return 119;
  const int32 code = TDCode(td);
  if (code == kTDVoid) return 119;
  if (code == kTDArray || code == kTDArrayView) {
    const int32 dims = TDSize(td) >= 6 ? kx::TDGet16(td + 4) : 1;
    return 87 + std::clamp<int32>(dims, 1, 5);
  }
  if (code >= kTDEnum8 && code <= kTDEnum32) return 137;
  return 92 + wireColourIndex;
}

// An item that already has a role flag gets its glyph from that flag, tested in this order.
// Otherwise the type decides, and the role is written to flagsOut, so a later call with those
// flags gives the same glyph without the type.
int32 HGrowCItemGlyph(uInt32 flags, ConstTDPtr td, uInt32 *flagsOut) {
  *flagsOut = flags;
  if (flags & kHGrowCRefIn) return 170;
  if (flags & kHGrowCRefOut) return 171;
  if (flags & kHGrowCErrIn) return 172;
  if (flags & kHGrowCErrOut) return 173;
  const bool ref = td && TDCode(td) == kTDRefnum && TDSize(td) >= 6 &&
                   (kx::TDGet16(td + 4) == kRefVisa || kx::TDGet16(td + 4) == kRefAutomation);
  *flagsOut |= ref ? kHGrowCRefOut : kHGrowCErrOut;
  return ref ? 171 : 173;
}

// ---- Property menu ----

std::vector<PropMenuEntry> PropMenuEntries(const void *classId, int32 currentAttrId) {
  // Splits the long name at its first colon, so "A:B:C" gives group "A" and item "B:C". A name
  // without a colon has an empty group and goes straight into the main menu.
  std::vector<PropMenuEntry> out;
  for (const OMAttrRec *a : SortedOffered(classId)) {
    PropMenuEntry e;
    const size_t colon = a->longName.find(':');
    if (colon == std::string::npos) {
      e.item = a->longName;
    } else {
      e.group = a->longName.substr(0, colon);
      e.item = a->longName.substr(colon + 1);
    }
    e.attrId = a->id;
    e.checked = a->id == currentAttrId;
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the id of the checked entry, or -1 if none is checked. An insertion error also returns
// -1, so err is what tells the two apart.
int32 PropBuildMenu(const void *classId, int32 currentAttrId, Menu menu, std::vector<Menu> *submenus,
                    MgErr *err) {
  *err = mgNoErr;
  int32 result = -1;
  uInt8 text[256];
  const std::vector<PropMenuEntry> entries = PropMenuEntries(classId, currentAttrId);
  if (entries.empty()) {
    // A class with no offered attributes still gets one item, disabled so that it can't be chosen,
    // because an empty menu would show nothing.
    ToP("No Properties", text);
    if ((*err = MInsertItem(menu, text, nullptr, 0, nullptr, 0, -1, 0))) return -1;
    MDisableItem(menu, MCountItems(menu));
    return -1;
  }
  Menu group = nullptr;
  std::string groupName;
  for (const PropMenuEntry &e : entries) {
    Menu into = menu;
    if (!e.group.empty()) {
      // A new submenu starts when the group name changes. This gives one submenu per group because
      // the entries arrive sorted by long name.
      if (!group || e.group != groupName) {
        ToP(e.group, text);
        if ((*err = MNewListMenu(&group, text, 0))) return -1;
        // The submenu is handed to the list before it is attached, so the caller still holds it if
        // one of the later insertions fails.
        submenus->push_back(group);
        if ((*err = MInsertItem(menu, text, nullptr, 0, nullptr, 0, -1, 0))) return -1;
        MSetItemSubmenu(menu, MCountItems(menu), group);
        groupName = e.group;
      }
      into = group;
    } else {
      group = nullptr;
      groupName.clear();
    }
    ToP(e.item, text);
    if ((*err = MInsertItem(into, text, nullptr, e.checked ? 1 : 0, &e.attrId, 4, -1, 0))) return -1;
    if (e.checked) result = e.attrId;
  }
  return result;
}

// ---- Older VIs ----

int32 PropConvertAttrId(const void *classId, const std::string &typeName) {
  // Looks through OMCollectAttrs rather than the offered list that the menu uses. The first
  // attribute whose short or long name matches exactly wins; no match returns 0.
  std::vector<const OMAttrRec *> list;
  if (classId) OMCollectAttrs(classId, list);
  for (const OMAttrRec *a : list)
    if (a->shortName == typeName || a->longName == typeName) return a->id;
  DBPrintf("Can't get prop code");
  return 0;
}

// ---- Run time ----

std::vector<PropCall> PropNodeCalls(const void *classId, const std::vector<PropRunItem> &items) {
  // An engine class gets a single call carrying all item indexes; other kinds get one entry per
  // item, in item order. The calls hold indexes into items, not pointers. An empty list gives no
  // calls.
  std::vector<PropCall> out;
  const int32 kind = kKindOf(classId);
  if (kind == kOMIdEngine) {
    const bool app = kx::TDGet16(static_cast<const uInt8 *>(classId) + 2) == kOMEngineApp;
    PropCall c{app ? PropCallKind::kAppVector : PropCallKind::kVIVector, app ? kx::FourCC("rtAA") : kx::FourCC("rtAV"),
               {}};
    for (int32 i = 0; i < int32(items.size()); ++i) c.items.push_back(i);
    if (!c.items.empty()) out.push_back(std::move(c));
    return out;
  }
  // Index of the latest active-channel item, or -1 before the first. For items A, channel, B, the
  // call for A carries -1 and the one for B carries 1, so the order of the items must be kept.
  int32 channel = -1;
  for (int32 i = 0; i < int32(items.size()); ++i) {
    const bool reads = items[size_t(i)].reads;
    switch (kind) {
      case kOMIdAutomation:
        out.push_back({reads ? PropCallKind::kAutomationGet : PropCallKind::kAutomationPut, reads ? 1624 : 1623, {i}});
        break;
      case kOMIdVisa:
        out.push_back({reads ? PropCallKind::kVisaGet : PropCallKind::kVisaSet, reads ? 1521 : 1520, {i}});
        break;
      case kOMIdIvi:
        if (items[size_t(i)].attrId == kPropAttrActiveChannel) {
          out.push_back({PropCallKind::kIviChannel, 0, {i}, -1, false});
          channel = i;
        } else {
          out.push_back({reads ? PropCallKind::kIviGet : PropCallKind::kIviSet, reads ? 1693 : 1694, {i}, channel});
        }
        break;
      // The kind is the same for all items, so an unknown one leaves here on the first item and
      // the node makes no calls.
      default: return {};
    }
  }
  return out;
}
