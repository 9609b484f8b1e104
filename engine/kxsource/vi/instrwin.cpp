// The VI manager's windows: the panel and diagram windows of a VI, their
// titles, staggered placement of new windows, pinning to the screen and
// tiling a VI's two windows.
#include <cstring>
#include <string>

#include "kxenginefiles.h"
#include "kxfpexec.h"
#include "listmenu.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "failurelog.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxpasswd.h"
#include "kxobjquery.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgprintf.h"
#include "mgrect.h"
#include "windrec.h"
#include "wport.h"
#include "wservices.h"
#include "mainchain.h"

namespace {


// Staggering: step 10 across and 30 down, at most 10 positions, the default
// window rectangle, and the area computed at the first placement after the
// list of VIs emptied.
struct Staggering {
  // Counts the rectangles handed out since the last reset; its remainder modulo positions picks
  // the next place.
  int32 count = 0;
  bool areaKnown = false;
  Rect area{};
  Rect window{0, 0, 300, 400};  // the default window rectangle (content)
  int32 positions = 2, hStep = 10, vStep = 30;
};
Staggering gS;
constexpr int32 kStaggerH = 10, kStaggerV = 30, kStaggerMax = 10;

// The kRoot...Byte offsets count bytes from the heap's root object, unlike the word indexes that
// are multiplied by 4 elsewhere. The heap handle is dereferenced at each call, so no pointer into
// the heap is kept between calls.
int16 RootShort(OHeap heap, int32 byte) {
  int16 v = 0;
  std::memcpy(&v, *heap + OHeapRoot(heap) + byte, 2);
  return v;
}
void SetRootShort(OHeap heap, int32 byte, int16 v) { std::memcpy(*heap + OHeapRoot(heap) + byte, &v, 2); }
Rect RootRect(OHeap heap, int32 byte) {
  Rect r;
  std::memcpy(&r, *heap + OHeapRoot(heap) + byte, sizeof r);
  return r;
}
void SetRootRect(OHeap heap, int32 byte, const Rect &r) { std::memcpy(*heap + OHeapRoot(heap) + byte, &r, sizeof r); }

void WorkArea(Rect *out) { WGetWorkAreaRect(Point{0, 0}, out); }

// The title of a VI window: its own title or its name, and the suffix of the
// title kind (0 panel, 1 diagram, 3 strict type definition, 4 type
// definition, 5 custom control).
void MakeTitle(InstrHandle vi, int32 kind, PStr out) {
  uInt8 base[256];
  UHandle title = Rec(vi)->title;
  // Strings here carry their length in the first byte, hence the + 1 in each copy. A title handle
  // whose block is absent falls back to the VI's name.
  if (title && *title) std::memcpy(base, *title, (*title)[0] + 1);
  else std::memcpy(base, Rec(vi)->name, Rec(vi)->name[0] + 1);
  static const char *kSuffix[] = {"", " Diagram", " History", " (strict type def.)", " (type def.)", " Control"};
  uInt8 suffix[256];
  // A kind outside both ranges leaves the suffix empty. Otherwise a non-empty SaverString wins
  // over the built-in English text.
  suffix[0] = 0;
  if (kind >= 0 && kind < kSaverStringCount && SaverString(kind) && SaverString(kind)[0])
    std::memcpy(suffix, SaverString(kind), SaverString(kind)[0] + 1);
  else if (kind >= 0 && kind < 6)
    PPrintf(suffix, "%s", kSuffix[kind]);
  // The suffix is kept whole and the base gives way: a 250-byte name with the 8-byte " Diagram" is
  // cut to 246, so that the two make 254 and still fit a length byte.
  if (base[0] + suffix[0] > 254) base[0] = uInt8(254 - suffix[0]);
  PPrintf(out, "%p%p", base, suffix);
}

bool IsPanel(OHeap heap) { return OHeapKind(heap) == kOHeapKindFPHP; }

// Locks or unlocks a VI: through the VI windows, or the locked flag alone.
void SetLocked(InstrHandle vi, int32 lock) {
  if (auto *set = VIManagerHooks().setVILocked) {
    set(vi, lock, 0);
    return;
  }
  if (lock) Rec(vi)->flags |= kVIFlagLocked;
  else Rec(vi)->flags &= ~uInt32(kVIFlagLocked);
}

// Whether the diagram of a VI with a password may open: a VI reached
// through a VI server reference only when that reference grants it (the
// user is never asked on its behalf); any other only to its password,
// asked for unless it was entered before in this session.
bool DiagramAccessGranted(InstrHandle vi) {
  // A reference is refused when no hook is installed to vouch for it.
  if (const uInt32 reference = Rec(vi)->viServerRef) {
    auto *access = VIManagerHooks().viRefHasBDAccess;
    return access && access(reference);
  }
  return VIPasswordDialog(vi, 1) != 0;
}

}  // namespace

// Clearing areaKnown makes the next placement measure the work area again and derive new steps;
// clearing count makes it start at the first position.
void ResetStaggering() {
  gS.count = 0;
  gS.areaKnown = false;
}

// The result is used as four border thicknesses, not as a position: top and left are added to a
// rectangle's edges, bottom and right subtracted.
void VIWindowFrame(Rect *frame) { WGetShellRect(60, frame); }

// The root word holds the window as a 32-bit value. CreateHeapWindow sets it and CloseHeapWindow
// zeroes it, so a null result means that the heap has no open window, no root, or is itself null.
Wind HeapWindow(OHeap heap) {
  if (!heap || !OHeapRoot(heap)) return nullptr;
  return reinterpret_cast<Wind>(kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord));
}

// Yields a content rectangle and uses up one position per call, whether or not a window is then
// created. The area and steps are worked out once and kept until ResetStaggering.
void NextStaggeredRect(Rect *out) {
  if (!gS.areaKnown) {
    Rect area, frame;
    WorkArea(&area);
    VIWindowFrame(&frame);
    area.top = int16(area.top + frame.top + 2 + 130);
    area.left = int16(area.left + frame.left + 2);
    area.bottom = int16(area.bottom - frame.bottom - 2);
    area.right = int16(area.right - frame.right - 2);
    gS.area = area;
    Rect w = gS.window;
    int32 width = RectWidth(&w), height = RectHeight(&w);
    int32 areaW = area.right - area.left, areaH = area.bottom - area.top;
    // A default window larger than the area is clipped to it, and to 0 when the borders leave no
    // area at all.
    if (width > areaW) width = areaW > 0 ? areaW : 0;
    if (height > areaH) height = areaH > 0 ? areaH : 0;
    gS.window = Rect{0, 0, int16(height), int16(width)};
    int32 freeW = areaW - width, freeH = areaH - height;
    // The position count is the smallest of what fits across, what fits down and 10. With 800 free
    // across and 300 down that is min(81, 11, 10) = 10, and the steps become 800 / 9 = 88 and 300
    // / 9 = 33, so the tenth window still ends inside the area.
    int32 n = freeW / kStaggerH + 1;
    if (freeH / kStaggerV + 1 < n) n = freeH / kStaggerV + 1;
    if (kStaggerMax < n) n = kStaggerMax;
    // With one position or none the division by n - 1 is impossible or meaningless, so two
    // positions at the fixed steps are used.
    if (n > 1) {
      gS.positions = n;
      gS.hStep = freeW / (n - 1);
      gS.vStep = freeH / (n - 1);
    } else {
      gS.positions = 2;
      gS.hStep = kStaggerH;
      gS.vStep = kStaggerV;
    }
    gS.areaKnown = true;
  }
  // Placement wraps round: with 10 positions the eleventh window lands on the first one's place.
  int32 k = gS.count % gS.positions;
  int32 left = gS.area.left + k * gS.hStep, top = gS.area.top + k * gS.vStep;
  *out = Rect{int16(top), int16(left), int16(top + RectHeight(&gS.window)), int16(left + RectWidth(&gS.window))};
  ++gS.count;
}

// Only the outer top left corner is tested, so a window that merely runs off the right or bottom
// edge stays where it is. A rectangle that must move keeps its size.
void PinWindowRectToScreen(Rect *r) {
  Rect frame, area;
  VIWindowFrame(&frame);
  Point corner{int16(r->top - frame.top), int16(r->left - frame.left)};
  WGetWorkAreaRect(corner, &area);
  bool inside = corner.v >= area.top && corner.v < area.bottom && corner.h >= area.left && corner.h < area.right;
  if (inside) return;
  // The corner may go no nearer than 4 to the top and left edges and 64 to the bottom and right
  // ones. For a work area starting at 0 and a corner at v = -20, the corner goes to 4 and the
  // whole rectangle moves down by 24.
  Rect pin{int16(area.top + 4), int16(area.left + 4), int16(area.bottom - 4 - 60), int16(area.right - 4 - 60)};
  Point to = corner;
  if (to.v < pin.top) to.v = pin.top;
  if (to.v > pin.bottom) to.v = pin.bottom;
  if (to.h < pin.left) to.h = pin.left;
  if (to.h > pin.right) to.h = pin.right;
  int16 dv = int16(to.v - corner.v), dh = int16(to.h - corner.h);
  r->top = int16(r->top + dv);
  r->bottom = int16(r->bottom + dv);
  r->left = int16(r->left + dh);
  r->right = int16(r->right + dh);
}

// The heap must not have a window yet: the window word is overwritten unchecked, so callers ask
// HeapWindow first.
Wind CreateHeapWindow(OHeap heap, Bool32 show) {
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi) return nullptr;
  const int32 style = VIManagerHooks().viWindowStyle ? VIManagerHooks().viWindowStyle(heap)
                                                    : RootShort(heap, kRootWinStyleByte);
  Rect bounds = RootRect(heap, kRootBoundsByte);
  Point origin{0, 0};
  // Empty saved bounds mean that the window has no place yet: it gets the next staggered one and a
  // zero origin. Otherwise the saved bounds and origin are restored.
  if (bounds.bottom <= bounds.top || bounds.right <= bounds.left) {
    NextStaggeredRect(&bounds);
    SetRootShort(heap, kRootOriginByte, 0);
    SetRootShort(heap, kRootOriginByte + 2, 0);
  } else {
    origin.v = RootShort(heap, kRootOriginByte);
    origin.h = RootShort(heap, kRootOriginByte + 2);
  }
  const int32 kind = Rec(vi)->viType;
  const bool panel = IsPanel(heap);
  uInt8 title[256];
  // These two kinds show the bare name, without a suffix and regardless of the VI's own title.
  if (kind == kVITypeHolder || kind == kVITypeHierarchy) {
    std::memcpy(title, Rec(vi)->name, Rec(vi)->name[0] + 1);
  } else if (panel && kind == kVITypeControl) {
    // The strict flag is tested first, so a VI with both flags is titled as strict.
    uInt32 f = Rec(vi)->flags;
    MakeTitle(vi, (f & kVIFlagStrictTypedef) ? 3 : (f & kVIFlagTypedef) ? 4 : 5, title);
  } else {
    MakeTitle(vi, panel ? 0 : 1, title);
  }
  PinWindowRectToScreen(&bounds);
  WEventProc proc = VIManagerHooks().viWindowProc ? VIManagerHooks().viWindowProc : WDefEventProc;
  Wind w = WCreate(style, title, proc, &bounds, 0, 0, reinterpret_cast<int32>(heap));
  if (!w) return nullptr;
  // CloseHeapWindow turns this off again for the same three kinds; the two conditions must stay in
  // step.
  if ((kind == kVITypeNormal || kind == kVITypeControl || kind == kVITypeDocument) &&
      VIManagerHooks().acceptDroppedFiles)
    VIManagerHooks().acceptDroppedFiles(w, 1);
  WSetOrigin(w, origin);
  // From here on HeapWindow finds the window. It is recorded before the style is applied and the
  // window shown.
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord) = reinterpret_cast<int32>(w);
  // The hierarchy window is the hierarchy VI's diagram, drawn on grey.
  if (kind == kVITypeHierarchy && !panel) {
    const int32 top = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
    if (top && OHeapObjClass(heap, top) == kClassDiagram)
      kx::OHeapWord(heap, top + kDiagramBkgndByte) = int32(kHierarchyBkgnd);
  }
  // The window's actual content rectangle is stored back, so a staggered or pinned place becomes
  // the saved one for the next opening.
  Rect content;
  WGetGlobalRect(w, &content);
  SetRootRect(heap, kRootBoundsByte, content);
  if (auto *apply = VIManagerHooks().applyVIWindowStyle) apply(w);
  if (show) WShow(w);
  return w;
}

// Loads the panel on first use, except for the two proxy kinds. Success is judged by the record's
// fpHeap after the load, so the result may still be null.
OHeap GetFPHeap(InstrHandle vi) {
  if (!vi) return nullptr;
  if (!Rec(vi)->fpHeap && Rec(vi)->viType != kVITypeProxyCaller && Rec(vi)->viType != kVITypeProxy)
    LoadFPHeap(vi);
  return reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
}

OHeap GetBDHeap(InstrHandle vi) {
  if (!vi) return nullptr;
  if (Rec(vi)->viType == kVITypeDialog) {
    DBAssert(__FILE__, __LINE__, "GetBDHeap: a dialog's VI has no diagram");
    return nullptr;
  }
  if (!Rec(vi)->bdHeap)
    LoadVIHeaps(vi);
  return reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
}

// A null result has two meanings, told apart by allowed: 0 is a refusal, 1 a diagram that could
// not be loaded. Granting access to a VI with a password also unlocks it, which lasts until
// something locks it again, as OpenFrontPanel does.
OHeap GetBDHeapAfterPassword(InstrHandle vi, Bool32 *allowed) {
  if (VIHasPassword(vi)) {
    if (!DiagramAccessGranted(vi)) {
      if (allowed) *allowed = 0;
      return nullptr;
    }
    SetLocked(vi, 0);
  }
  if (allowed) *allowed = 1;
  return GetBDHeap(vi);
}

Bool32 OpenDiagramWindow(InstrHandle vi) {
  Bool32 allowed = 1;
  OHeap bd = GetBDHeapAfterPassword(vi, &allowed);
  if (!allowed) {
    // Refused: text 3 of list 11300, except for a VI opened through a VI
    // server reference (which says so itself).
    if (!Rec(vi)->viServerRef) {
      uInt8 text[256];
      if (GetMainResString(11300, 3, text) != mgNoErr || !text[0])
        PPrintf(text, "The diagram of this VI is locked with a password that was not given.");
      if (auto *alert = ObjQueryHooks().oneButtonAlert) alert(53, text, nullptr, Point{-32768, -32768});
      else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, std::string(reinterpret_cast<char *>(text + 1), text[0])});
    }
    return 0;
  }
  // Access was granted but no diagram could be had; this returns 0 without a message.
  if (!bd) return 0;
  Wind w = HeapWindow(bd);
  if (w) WBringToFront(w);
  else if (!(w = CreateHeapWindow(bd, 1))) return 0;
  if (auto *inval = VIManagerHooks().invalToolbars) inval(vi);
  return 1;
}

Bool32 OpenFrontPanel(InstrHandle vi) {
  if (!vi) return 0;
  if (Rec(vi)->viType == kVITypeProxyCaller || Rec(vi)->viType == kVITypeProxy) {
    DBPrintf("OpenFrontPanel on proxy \"%p\"; don't do that!", Rec(vi)->name);
    return 0;
  }
  OHeap fp = GetFPHeap(vi);
  if (!fp) return 0;
  // A VI already marked kVIFlagCompileBad is not compiled again at each opening.
  if (!(Rec(vi)->flags & kVIFlagCompileBad) && (Rec(vi)->state & 0x200000))
    if (auto *compile = VIManagerHooks().compileVI) compile(vi);
  // A panel whose code checks ranges shows which controls are out of range
  // from the moment it opens.
  if (const DataSpace *current = ExecPanelDS(fp); current && current->procs[viCodeRngChkProc])
    if (auto *recheck = VIManagerHooks().panelCheckRangeSuspend)
      recheck(fp, kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord), 1);
  Wind w = HeapWindow(fp);
  if (w) WBringToFront(w);
  else w = CreateHeapWindow(fp, 1);
  // This also runs when no window could be made, so that the panel is then marked as not shown.
  ExecSetPanelShown(fp, w ? 1 : 0);
  if (!w) return 0;
  // The panel is tied to its current data space before it is redrawn; DisposeDataSpace undoes the
  // tie.
  if (DataSpace *current = ExecPanelDS(fp)) {
    ExecAttachFPHeap(current, fp, current->viRecordingDSFlag);
    FPRefreshAll(fp);
  }
  switch (Rec(vi)->execState & kVIStateMask) {
    case 4: case 5: case 6: case 8: case 12: case 13: case 14:
      ExecRefreshRunState(vi);
      break;
  }
  CloseNeighbours &close = CloseNeighbourHooks();
  if ((Rec(vi)->state & kVIStateHierNode) && close.hierRedrawVI) close.hierRedrawVI(vi);
  if (!(Rec(vi)->flags2 & (kVI2SystemVI | kVI2VisibleVI)) && close.hierUpdate) close.hierUpdate(vi);
  // Showing the panel does not leave the diagram of a password VI open to
  // editing: entering the password once unlocked it, so it is locked again.
  if (Rec(vi)->viType == kVITypeNormal && VIHasPassword(vi) && VIDiagramUnlocked(vi)) SetLocked(vi, 1);
  return 1;
}

Bool32 ShowVIFrontPanel(InstrHandle vi) {
  // Membership in the list is checked before the VI's record is used here.
  if (!IsVIInList(vi)) return 0;
  OHeap fp = GetFPHeap(vi);
  if (!fp) return 0;
  // Run mode is changed only for a panel about to get its window; one already open keeps its mode
  // and just comes to the front.
  if (!HeapWindow(fp)) VISetRunMode(vi, 0);
  return OpenFrontPanel(vi);
}

void TileVIWindows(OHeap heap) {
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi) return;
  // Called from a panel, this opens the diagram and may ask for the password. Called from a
  // diagram, it does not open the panel, and a missing window ends in a beep.
  if (IsPanel(heap)) OpenDiagramWindow(vi);
  // The heaps are read only now because opening the diagram may have loaded it. Reading the fields
  // directly avoids loading anything further.
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap), bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  Wind pw = fp ? HeapWindow(fp) : nullptr, dw = bd ? HeapWindow(bd) : nullptr;
  if (!pw || !dw) {
    WBeep();
    return;
  }
  Rect area, frame;
  WorkArea(&area);
  VIWindowFrame(&frame);
  area.top = int16(area.top + 2);
  area.left = int16(area.left + 2);
  area.bottom = int16(area.bottom - 2);
  area.right = int16(area.right - 2);
  Rect first = area, second = area;
  // A wide or square area is split left and right, a tall one top and bottom, with the panel in
  // the left or top half. A width of 1916 starting at 2 splits at 2 + 958 = 960.
  const bool sideBySide = RectWidth(&area) >= RectHeight(&area);
  if (sideBySide) {
    int16 mid = int16(area.left + RectWidth(&area) / 2);
    first.right = mid;
    second.left = mid;
  } else {
    int16 mid = int16(area.top + RectHeight(&area) / 2);
    first.bottom = mid;
    second.top = mid;
  }
  // The halves are outer frames; taking off the borders gives the content rectangles, so the two
  // frames meet at the middle without overlapping.
  for (Rect *r : {&first, &second}) {
    r->top = int16(r->top + frame.top);
    r->left = int16(r->left + frame.left);
    r->bottom = int16(r->bottom - frame.bottom);
    r->right = int16(r->right - frame.right);
  }
  WSize(pw, &first);
  WSize(dw, &second);
  Wind self = IsPanel(heap) ? pw : dw, other = IsPanel(heap) ? dw : pw;
  // The order matters: the window the command came from is raised last and ends up in front.
  WBringToFront(other);
  WBringToFront(self);
}
