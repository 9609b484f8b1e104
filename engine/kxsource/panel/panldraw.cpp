// Panel drawing: every panel class paints itself back to front into the
// current drawing port, handing each part the value its kind shows, and
// draws the marks over a control (focus frame, grey-out, control-editor
// mark). The same code paints the screen, pictures and printers: every call
// goes through the drawing manager's procedure table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "kxcfgkeys.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "mgmemory.h"
#include "kxinstr.h"
#include "kxprim.h"
#include "kxsettings.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxblink.h"
#include "kxpanel.h"
#include "sbar.h"
#include "kxpartdraw.h"
#include "kxslide.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "wport.h"

using namespace kx::panel;

namespace {

// The result points straight into the heap block, so it goes stale when a draw moves the heap.
// Callers ask again after sending a draw, or copy out the fields they need first.
ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// HasHdr comes first because H reads the header without a check of its own. With the drawHidden
// switch on, the hidden flag no longer matters.
bool Drawn(OHeap heap, int32 obj) {
  return HasHdr(heap, obj) && (PanelSwitches().drawHidden || !(H(heap, obj)->flags & kPFlagHidden));
}

// The current port needs the rectangle drawn (hidden objects drawn when the
// switch says so are drawn wherever they are).
bool NeedsDraw(const Rect &r) { return PanelSwitches().drawHidden || WNeedsDraw(&r); }

// The normal pen for the duration of one drawing.
class Pen {
 public:
  // The second colour handed to DSelectNormPen is white only when c is white, and black for
  // everything else.
  explicit Pen(DColor c) {
    DSavePen(&saved_);
    DSelectNormPen(c, c == kDColorWhite ? kDColorWhite : kDColorBlack);
  }
  // Restoring in the destructor ties the pen to a scope. The drawing code uses inner blocks so
  // that one pen is put back before the next is selected.
  ~Pen() { DRestorePen(&saved_); }
  // A copy would restore the same saved pen twice, so copying is ruled out.
  Pen(const Pen &) = delete;
  Pen &operator=(const Pen &) = delete;

 private:
  DPenSave saved_{};
};

// The grey-out needs a real colour to work with, so a transparent one is swapped for the standard
// part grey.
DColor GreyFor(DColor c) { return c == kDColorTransparent ? kGreyPart : c; }

// The type descriptor of a control's data; null when it cannot be had.
ConstTDPtr ControlTD(OHeap heap, int32 control) {
  // The record may be shorter than the structure, so its size is checked before typeDesc is read.
  if (!kx::ObjBodyFits(heap, control, sizeof(DataDisplayObjectRec))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc;
  return id ? TMGetTypeDesc(heap, id) : nullptr;
}

// A numeric value as a length-byte string in the control's format.
void NumericText(OHeap heap, int32 control, const void *value, uInt8 *out) {
  // The empty string is set first, so the early returns for a missing type, a null value or a
  // non-numeric code leave a valid empty text in out.
  out[0] = 0;
  ConstTDPtr td = ControlTD(heap, control);
  if (!td || !value) return;
  int32 code = TDCode(td);
  // Codes in the unit range lie 0x10 above the plain numeric codes. Taking 0x10 off lets a number
  // with a unit be converted like the same number without one.
  if (code >= kTDF32Unit && code <= kTDCExtUnit) code -= 0x10;
  if (code < kNumI8 || code > kNumCExt) return;
  char buf[1024];
  const int16 format = static_cast<int16>(Word(heap, control, kNumFormat) & 0xFFFF);
  // The length must fit in one byte, so a longer text is cut to 255 characters. With its length
  // byte that fills the 256 bytes of PartValue's text exactly.
  int32 n = NumToText(value, code, format, buf, sizeof buf);
  if (n > 255) n = 255;
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, buf, static_cast<size_t>(n));
}

// The tracked object and its value word (the pressed look of buttons).
bool IsTracked(OHeap heap, int32 obj) {
  // Heap and object are both compared because an object number is an offset within its own heap,
  // and the same number can occur in another one.
  OHeap th = nullptr;
  int32 to = 0;
  SetTrackingObj(nullptr, 0, &th, &to, 0);
  return th == heap && to == obj;
}

// Declared ahead because DrawObjOverlays uses it before its body appears. A frameCache of 0 means
// that the housing and scale are drawn live like the other parts.
void DrawPartsBackToFront(OHeap heap, int32 obj, const void *value, int32 mode, int32 frameCache = 0);
bool IsFramePart(int32 id) { return id == kPartHousing || id == kPartScale || id == kPartSlideAux; }

}  // namespace

// Outside a panel heap the blink modes fall back to normal, and only kDrawNoDim is kept. An
// unknown mode also becomes normal, but is reported only for a panel heap.
int32 NormalizeDrawMode(OHeap heap, int32 mode) {
  if (mode == kDrawBlinkOn || mode == kDrawBlinkOff || mode == kDrawNormal || mode == kDrawNoDim) {
    if (!IsPanelHeap(heap) && mode != kDrawNoDim) return kDrawNormal;
    return mode;
  }
  if (IsPanelHeap(heap)) DBAssert(__FILE__, __LINE__, "a Draw of a panel object with a bad draw mode");
  return kDrawNormal;
}

// Gives the object that stands for this one in its container's list. It steps over one enclosing
// type definition, then takes a data controller or diagram constant if that is the owner. A
// control in a type definition in a controller gives the controller; the same type definition
// inside a cluster gives the type definition.
int32 ObjTopLevelOwner(OHeap heap, int32 obj) {
  if (!HasHdr(heap, obj)) return obj;
  int32 owner = H(heap, obj)->owner;
  if (ClassOf(heap, owner) == kClassTypeDefinition && HasHdr(heap, owner)) {
    obj = owner;
    owner = H(heap, owner)->owner;
  }
  const int32 cls = ClassOf(heap, owner);
  if (cls == kClassFPDataController || cls == kClassBDConstant) return owner;
  return obj;
}

// The drawing methods send their parts through here, so the blink rules sit in one place. A part
// that is not drawn is dropped before its class is looked at.
void DrawCtlPart(OHeap heap, int32 control, const void *value, int32 part, int32 partKind, int32 mode, Bool32 force) {
  if (!Drawn(heap, part)) return;
  // In a blink phase the blink parts of the control's class draw in that
  // phase's colours (a slide's only for its active slider); the other parts
  // draw only when forced, and then in their normal colours.
  const bool phase = mode == kDrawBlinkOn || mode == kDrawBlinkOff;
  bool blinks = phase && IsBlinkPart(heap, control, partKind);
  // Among several sliders only the one whose partOrder equals activeThumb blinks. The size check
  // guards the read of activeThumb; if it fails, the part keeps the answer of IsBlinkPart.
  if (blinks && (ClassOf(heap, control) == kClassSlide || ClassOf(heap, control) == kClassKnob) &&
      kx::ObjBodyFits(heap, control, sizeof(SlideRec)))
    blinks = H(heap, part)->partOrder == kx::ObjRec<SlideRec>(heap, control)->activeThumb;
  if (phase && !blinks && !force) return;
  ObjSendDraw(heap, part, const_cast<void *>(value), 0, blinks ? mode : mode == kDrawNoDim ? kDrawNoDim : kDrawNormal);
}

// Adds the marks after the parts, since they must lie on top. IndArrDraw turns the overlays switch
// off for its cells except the last one, and this method then returns without painting.
void DrawObjOverlays(OHeap heap, int32 obj, const void *value, int32 list, int32 mode) {
  (void)list;
  if (!HasHdr(heap, obj)) return;
  const int32 flags = H(heap, obj)->flags;
  if (((flags & kPFlagHidden) && !PanelSwitches().drawHidden) || !PanelSwitches().overlays) return;
  if (ClassOf(heap, obj) == kClassDataDisplayObject) DrawPartsBackToFront(heap, obj, value, mode);
  const Rect b = H(heap, obj)->bounds;
  const bool dialog = RootWord(heap, kRootDialogWord) != 0;
  // The focused object gets its frame if it carries the flag for it, or if the panel is a dialog
  // that is not being edited.
  if (RootWord(heap, kRootFocusWord) == obj && ((flags & kPFlagFocusFrame) || (dialog && !EditMode(heap)))) {
    Pen pen(kDColorBlack);
    Rect frame = b;
    // A negative inset grows the rectangle, so the frame stands two pixels outside the bounds and
    // does not cover the control.
    DInsetRect(&frame, -2, -2);
    DFrameRect(&frame);
  }
  auto *dim = PanelHooks().compareDimmed;
  // kDrawNoDim holds back only the dimming asked for by the compare hook. An object flagged as
  // greyed or not rebuilt is greyed in that mode too.
  if ((flags & (kPFlagGreyed | kPFlagNotRebuilt)) || (mode != kDrawNoDim && dim && dim(heap, obj))) {
    DColor c = PanelColour(heap);
    DGrayOutRect(&b, c == kDColorTransparent ? kDColorWhite : c);
  }
  auto *ctl = PanelHooks().isCtlEditPart;
  if (ctl && ctl(heap, obj)) {
    Pen pen(kDColorWhite);
    Rect frame = b;
    DInsetRect(&frame, -1, -1);
    DFrameRect(&frame);
  }
}

// Draws a small connector pane scaled into r: one framed box for each terminal of the pattern,
// filled in the wire colour of its type. A conn that is null or no function type gives pattern 0.
void DrawConPanePattern(const Rect *r, ConstTDPtr conn) {
  const int32 pattern = conn && TDCode(conn) == kTDFunction ? kx::TDGet16(conn + 6) : 0;
  MgErr err = mgNoErr;
  // The loaded handle belongs to this function. After this check the only way out is the end of
  // the function, where it is disposed of.
  UHandle pane = ConPaneLoadPattern(pattern, &err);
  // Without a pattern a plain white box with a black frame stands in, so the glyph's place is not
  // left unpainted.
  if (!pane) {
    {
      Pen white(kDColorWhite);
      DPaintRect(r);
    }
    Pen black(kDColorBlack);
    DFrameRect(r);
    return;
  }
  const int32 size = AZGetHandleSize(pane);
  const int32 n = (*pane)[15];
  Rect square;
  std::memcpy(&square, *pane + kConPaneBounds, sizeof square);
  // The lower limit of 1 keeps the scaling below from dividing by zero when the pattern's square
  // is empty.
  const int32 side = std::max(1, square.right - square.left), sideV = std::max(1, square.bottom - square.top);
  const int32 width = r->right - r->left, height = r->bottom - r->top;
  const int32 count = conn ? TDCount(conn) : 0;
  // The terminals' descriptors follow an 8-byte head and one 16-bit flag word per terminal. With 4
  // terminals the flags lie at 8, 10, 12 and 14, and the first descriptor at 16.
  ConstTDPtr term = conn ? conn + 8 + 2 * count : nullptr;
  // The terminal count comes from the pattern's own data, so the loop also stops where the next
  // entry would run past the handle.
  for (int32 s = 0; s < n && kConPaneHead + kConPaneEntry * (s + 1) <= size; ++s) {
    Rect t;
    std::memcpy(&t, *pane + kConPaneHead + kConPaneEntry * s + kConPaneEntryRect, sizeof t);
    // Grown by a pixel right and down unless on the pane's edge, then
    // placed in the glyph's rectangle.
    if (t.right < square.right) ++t.right;
    if (t.bottom < square.bottom) ++t.bottom;
    // Edges are scaled as positions and not as widths, so terminals sharing an edge meet on the
    // same pixel after rounding. With a square 32 wide and r 16 wide, a left edge at 8 lands 4
    // pixels into r.
    const Rect at{static_cast<int16>(r->top + (t.top - square.top) * height / sideV),
                  static_cast<int16>(r->left + (t.left - square.left) * width / side),
                  static_cast<int16>(r->top + (t.bottom - square.top) * height / sideV),
                  static_cast<int16>(r->left + (t.right - square.left) * width / side)};
    // The terminal's descriptor and flags, when the type has one for it.
    ConstTDPtr desc = nullptr;
    int32 flags = 0;
    // Descriptors have varying sizes and can only be reached by walking from one to the next. The
    // walk goes on while the current one lies wholly inside conn.
    if (s < count && term && term + 4 <= conn + TDSize(conn) && TDSize(term) >= 4 &&
        term + TDSize(term) <= conn + TDSize(conn)) {
      desc = term;
      flags = kx::TDGet16(conn + 8 + 2 * s);
      term += TDSize(term);
    } else {
      // Once the walk fails it cannot pick up again, so the terminals after this one are drawn as
      // if they had no type.
      term = nullptr;
    }
    // White stays for a terminal without a type or with a void one. A typed terminal is black if
    // no colour hook is installed.
    DColor fill = kDColorWhite;
    if (desc && TDCode(desc) != kTDVoid) {
      auto *wire = PanelHooks().typeWireColor;
      fill = wire ? wire(desc) : kDColorBlack;
    }
    {
      Pen pen(fill);
      DPaintRect(&at);
    }
    Pen black(kDColorBlack);
    DFrameRect(&at);
    // A required terminal gets a second frame one pixel further in, which makes its border look
    // heavier.
    if (desc && TDCode(desc) != kTDVoid && (flags & kConTermRequired)) {
      Rect inner = at;
      DInsetRect(&inner, 1, 1);
      DFrameRect(&inner);
    }
  }
  AZDisposeHandle(pane);
}

// Tells whether the scale stands in front of the housing and wholly inside it. The housing and its
// bounds are filled in before the tests, so the caller has them even when the answer is false.
bool IsScaleInFramePart(OHeap heap, int32 obj, int32 *housing, Rect *housingBounds) {
  *housing = ObjFindPart(heap, obj, kPartHousing, 0);
  *housingBounds = HasHdr(heap, *housing) ? H(heap, *housing)->bounds : Rect{};
  if (!HasHdr(heap, *housing)) return false;
  auto *ctl = PanelHooks().isCtlEditPart;
  if (ctl && ctl(heap, obj)) return false;
  const int32 list = Parts(heap, obj);
  // The list runs from front to back, so meeting the housing before a scale settles the answer.
  // The first scale found decides, and later ones are not looked at.
  for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (part == *housing) return false;  // the scale stands behind the housing
    if (!HasHdr(heap, part) || H(heap, part)->partID != kPartScale) continue;
    Rect extent = H(heap, part)->bounds;
    if (ClassOf(heap, part) == kClassScale && kx::ObjBodyFits(heap, part, sizeof(ScaleRec))) {
      const Rect dyn = kx::ObjRec<ScaleRec>(heap, part)->dynBounds;
      // The scale may reach beyond its plain bounds, so its dynBounds rectangle is joined in
      // before the test.
      if (!DEmptyRect(&dyn)) DUnionRect(&dyn, &extent);
    }
    Rect in;
    // The scale lies inside the housing exactly when cutting it to the housing leaves it
    // unchanged.
    return DSectRect(&extent, housingBounds, &in) && std::memcmp(&in, &extent, sizeof in) == 0;
  }
  return false;
}

void GrayOutRingItem(OHeap heap, int32 ring, int32 part) {
  (void)ring;
  if (!HasHdr(heap, part)) return;
  Rect r = H(heap, part)->bounds;
  // One pixel is left out on each side, so the item's border keeps its look.
  DInsetRect(&r, 1, 1);
  DColor c = static_cast<DColor>(Word(heap, part, kCosmBgColor));
  if (c == kDColorTransparent) c = PanelColour(heap);
  DGrayOutRect(&r, c);
}

// Paints a placeholder: a white box with a black frame and its size as width by height. An area
// from left 10 to right 90 and top 20 to bottom 60 reads "80x40".
void UserItemDraw(OHeap heap, int32 item, const Rect *area) {
  (void)item;
  if (!area) return;
  (void)heap;
  {
    Pen white(kDColorWhite);
    DPaintRect(area);
  }
  Pen black(kDColorBlack);
  DFrameRect(area);
  char text[32];
  // The coordinates are 16-bit, so each difference has at most five digits and a sign. The text
  // therefore fits the buffer with room to spare.
  int n = std::snprintf(text, sizeof text, "%ldx%ld", static_cast<long>(area->right - area->left),
                        static_cast<long>(area->bottom - area->top));
  uInt8 p[33];
  p[0] = static_cast<uInt8>(n);
  std::memcpy(p + 1, text, static_cast<size_t>(n));
  ObjDrawTextBox(*area, p, 0);
}

namespace {

// The value each part kind of a control is handed, by class.
struct PartValue {
  // Null, or a pointer to the caller's word or text in this same structure. The structure must
  // stay in place until the part has been drawn, and a copy would still point at the old one.
  const void *value;
  uInt8 text[256];
  int32 word;
};

// Kinds not named here get a null value. Only value is set in that case, so word and text must not
// be read unless value points at them.
void ValueForPart(OHeap heap, int32 control, int32 cls, int32 part, const void *value, PartValue *out) {
  out->value = nullptr;
  const int32 id = H(heap, part)->partID;
  const bool numeric = cls == kClassNumeric || cls == kClassColorBox || cls == kClassRing || cls == kClassColorRamp ||
                       cls == kClassSlide || cls == kClassKnob;
  // These parts show whether they are held down, so they get 1 while the mouse is tracked on them
  // and 0 otherwise, not the control's number.
  if (numeric && id >= 2 && id <= 5) {
    out->word = IsTracked(heap, part) ? 1 : 0;
    out->value = &out->word;
  } else if (numeric && id == kPartDigital) {
    // The text is built even without a value, but the part is then handed null, so it keeps the
    // text it already shows.
    NumericText(heap, control, value, out->text);
    out->value = value ? out->text : nullptr;
  } else if (cls == kClassBoolean && (id == 21 || id == kPartBoolText)) {
    out->word = value ? (*static_cast<const uInt8 *>(value) ? 1 : 0) : 0;
    // While such a Boolean is held down it shows one of two further pictures. A stored 1 becomes 2
    // and a stored 0 becomes 3.
    if (IsTracked(heap, control) && (H(heap, control)->flags & 0x40000)) out->word = 2 + !out->word;
    out->value = &out->word;
  } else if (cls == kClassRing && id == kPartRingNames && value) {
    // The ring's value is read as an unsigned 16-bit number and widened, because the names part
    // reads a 32-bit index.
    out->word = NumToLong(kNumU16, value);
    out->value = &out->word;
  } else if (cls == kClassNumeric && id == 15) {
    const int16 format = static_cast<int16>(Word(heap, control, kNumFormat) & 0xFFFF);
    // Formats 65 to 68 select pictures 0 to 3, so 66 gives 1. Other formats show picture 0.
    out->word = (format >= 65 && format <= 68) ? format - 65 : 0;
    out->value = &out->word;
  } else if (cls == kClassString && id == 43) {
    out->word = H(heap, control)->flags & 1;
    out->value = &out->word;
  }
}

// BoolFaceColor: the colour of a Boolean's face part.
DColor BoolFaceColor(OHeap heap, int32 face) {
  // A transparent foreground shows nothing of its own, so the background is then taken as the
  // face's colour.
  const DColor fg = static_cast<DColor>(Word(heap, face, kCosmFgColor));
  return fg != kDColorTransparent ? fg : static_cast<DColor>(Word(heap, face, kCosmBgColor));
}

}  // namespace

// Keeps a Boolean's text readable on its face. If the text has no background, overlaps the face
// and has the face's colour, it is drawn in black or white instead and then set back.
void BoolDrawText(OHeap heap, int32 boolean, int32 text, const void *value, int32 mode) {
  const int32 face = ObjFindPart(heap, boolean, 21, 0);
  // Only a cosmetic that carries text has a text record. A plain cosmetic leaves te null, and the
  // colours are then not touched.
  TRec te = IsCosmKind(heap, text) && ClassOf(heap, text) != kClassCosmetic
                ? TextRecOf(heap, text)
                : nullptr;
  TEColor fg = 0, bg = 0;
  bool swap = false;
  if (te && HasHdr(heap, face)) {
    TGetColors(te, &fg, &bg);
    Rect in;
    swap = bg == kDColorTransparent && DSectRect(&H(heap, text)->bounds, &H(heap, face)->bounds, &in) &&
           fg == static_cast<TEColor>(BoolFaceColor(heap, face));
  }
  if (swap) {
    // Black text turns white, and text of another colour turns black.
    const TEColor shown = fg == kDColorBlack ? kDColorWhite : kDColorBlack;
    TSetColors(te, &shown, &bg, 0);
  }
  DrawCtlPart(heap, boolean, value, text, kPartBoolText, mode, 0);
  // The colours were changed in the record itself, so they must be put back, or the next draw
  // would take the substitute for the real colour.
  if (swap) TSetColors(te, &fg, &bg, 0);
}

namespace {

void DrawPartsBackToFront(OHeap heap, int32 obj, const void *value, int32 mode, int32 frameCache) {
  const int32 list = Parts(heap, obj);
  const int32 cls = ClassOf(heap, obj);
  bool cacheDrawn = false;
  // Entry 0 is the front-most part, so the walk runs from the end and later draws cover earlier
  // ones.
  for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (!Drawn(heap, part)) continue;
    if (frameCache && IsFramePart(H(heap, part)->partID)) {
      // The housing, scale and part 44 come from the slide's cached image,
      // shown where the back-most of them stands.
      if (!cacheDrawn) {
        const int32 housing = ObjFindPart(heap, obj, kPartHousing, 0);
        if (HasHdr(heap, housing))
          IDraw(frameCache, nullptr, &H(heap, housing)->bounds, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
        // Set even when there was no housing to draw into, so the image is tried once per draw.
        // The frame parts are skipped either way.
        cacheDrawn = true;
      }
      continue;
    }
    PartValue pv;
    ValueForPart(heap, obj, cls, part, value, &pv);
    // pv.value is already the 0 to 3 state here and not the control's data byte.
    if (cls == kClassBoolean && H(heap, part)->partID == kPartBoolText) {
      BoolDrawText(heap, obj, part, pv.value, mode);
      continue;
    }
    DrawCtlPart(heap, obj, pv.value, part, H(heap, part)->partID, mode, 0);
    // The plots come straight after the content part, so parts further forward in the list still
    // cover them. They get the control's whole value, since ValueForPart has none for this part.
    if (cls == kClassGraphChart && H(heap, part)->partID == kPartContent)
      if (auto *plots = PanelHooks().drawGraphPlots) plots(heap, obj, value);
    // A chart's scroll bar shows where its x scale stands in its history.
    ChartScrollState bar{};
    if (cls == kClassGraphChart && H(heap, part)->partID == kPartChartScrollBar && IsChart(heap, obj) &&
        ChartScrollStateOf(heap, obj, &bar))
      DrawSBar(&H(heap, part)->bounds, bar.value, bar.visible, bar.total, nullptr, nullptr, 0);
  }
}

// The common frame of a control's Draw; false when nothing is to be drawn.
bool Begin(OHeap heap, int32 obj, int32 *mode) {
  // The visibility tests come first, so an object that is hidden or outside the area to redraw
  // costs no further work. Callers must stop when this returns false.
  if (!Drawn(heap, obj) || !NeedsDraw(H(heap, obj)->bounds)) return false;
  *mode = NormalizeDrawMode(heap, *mode);
  // Only a normal draw can turn into a blink phase here. A mode that already names a phase, or
  // kDrawNoDim, is left as it came.
  if (*mode == kDrawNormal) *mode = BlinkResolveKind(heap, obj, *mode);
  if (*mode != kDrawBlinkOn && *mode != kDrawBlinkOff && *mode != kDrawNormal && *mode != kDrawNoDim) *mode = kDrawNormal;
  return true;
}

// Invalidates, within the content part, every object in front of this
// control's top-level owner in the list the control stands in.
void InvalFrontObjects(OHeap heap, int32 obj, int32 list, const Rect &content) {
  // Painting the content may have covered objects lying in front of this one, so the overlaps are
  // marked for redraw. Without a list or a window there is nothing to mark.
  if (!list || !ObjListIsValid(heap, list)) return;
  Wind w = PanelWindow(heap);
  if (!w) return;
  // The list may hold the controller or type definition around this control and not the control
  // itself, so that one is searched for.
  const int32 me = ObjTopLevelOwner(heap, obj);
  const int32 n = ObjListCount(heap, list);
  for (int32 i = 0; i < n; ++i) {
    const int32 other = ObjListEntry(heap, list, i);
    // Entries after this one lie behind the control, and painting it cannot have spoiled them.
    if (other == me) break;
    Rect b;
    if (ObjSendGetBounds(heap, other, &b, 0) < 0) continue;
    Rect in;
    if (DSectRect(&b, &content, &in)) WInvalRect(w, &in);
  }
}


// ---- Object-reference glyphs ----

// The two glyph images, loaded on first use and kept.
struct RefGlyphs {
  // A 0 means not loaded yet.
  int32 image[2] = {0, 0};
};
RefGlyphs &Glyphs() {
  static RefGlyphs g;
  return g;
}

void DrawRefGlyphImage(int32 which, const Rect &r) {
  // The reference makes the load below fill the kept slot. After a failed load the slot stays 0,
  // so the next draw tries again and this one shows no glyph.
  int32 &image = Glyphs().image[which];
  if (!image && GetEngineImage(kIconImage, kRefGlyphVI + which, &image) != mgNoErr) image = 0;
  if (image) IDraw(image, nullptr, &r, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
}

// The glyph part of a refnum whose type is an object reference: the VI
// reference glyph for an application, the connector pattern of a strict VI
// type, the object glyph for any VI.
void RefNumDrawGlyph(OHeap heap, int32 refnum, int32 part) {
  ConstTDPtr td = ControlTD(heap, refnum);
  // The reference kind lies at offset 4 and the object type at 6, so fewer than 8 bytes cannot
  // hold both.
  if (!td || TDCode(td) != kTDRefnum || TDSize(td) < 8 || kx::TDGet16(td + 4) != kRefKindObject) return;
  const Rect r = H(heap, part)->bounds;
  const int32 objType = kx::TDGet16(td + 6);
  if (objType == kObjRefApplication) {
    DrawRefGlyphImage(0, r);
  } else if (objType == kObjRefVI) {
    // A strict type carries the connector's function type from offset 8 on. It is used only if it
    // ends inside td; otherwise the general VI glyph is drawn.
    ConstTDPtr conn = TDSize(td) >= 12 ? td + 8 : nullptr;
    if (conn && TDSize(conn) >= 8 && conn + TDSize(conn) <= td + TDSize(td) && TDCode(conn) == kTDFunction)
      DrawConPanePattern(&r, conn);
    else
      DrawRefGlyphImage(1, r);
  } else {
    // An unknown type is only reported, and the part keeps what DrawCtlPart painted.
    DBPrintf("StdRefNumODrawMethod: KXObjRef: unknown KXObjType=0x%lx?|!!", static_cast<unsigned long>(objType));
  }
}

// The draw shared by controls that need no clipping or frame cache. The marks follow the parts,
// and both get the mode that Begin settled.
int32 ControlDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  int32 m = mode.Int();
  if (!Begin(heap, obj, &m)) return 0;
  DrawPartsBackToFront(heap, obj, value.Ptr<const void>(), m);
  DrawObjOverlays(heap, obj, value.Ptr<const void>(), list.Int(), m);
  const int32 cls = ClassOf(heap, obj);
  // Both bits must be set for this extra greying; one alone is not enough.
  if (cls == kClassTypeDefinition && (H(heap, obj)->flags & 0x10002) == 0x10002) DGrayOutRect(&H(heap, obj)->bounds, kGreyPart);
  if (cls == kClassUserItem) UserItemDraw(heap, obj, &H(heap, obj)->bounds);
  return 0;
}


// ---- The slide's frame cache ----

// Whether the housing, scale and part 44 of a slide can be drawn from one
// image of the housing's rectangle: the housing is shown, the other two lie
// inside it, and no other shown part stands between them in the parts list.
bool FrameCacheable(OHeap heap, int32 slide, const Rect &housing) {
  const int32 list = Parts(heap, slide);
  int32 first = -1, last = -1, others = 0, frames = 0;
  for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (!Drawn(heap, part)) continue;
    if (!IsFramePart(H(heap, part)->partID)) {
      // Counts the shown parts met since the first frame part. They matter only if another frame
      // part follows: digital, scale, housing, slider can be cached, but scale, slider, housing
      // cannot, because one image could not have the slider in its middle.
      if (first >= 0) ++others;
      continue;
    }
    Rect in;
    const Rect b = H(heap, part)->bounds;
    if (others || !DSectRect(&b, &housing, &in) || std::memcmp(&in, &b, sizeof in) != 0) return false;
    if (first < 0) first = i;
    last = i;
    ++frames;
  }
  return frames > 0 && last >= first;
}

// The port depth each cached frame was drawn for (the image's own depth
// may be another: the screen's form of that depth).
std::map<int32, int32> &CacheDepths() {
  static std::map<int32, int32> m;
  return m;
}

// The slide's cached frame (its pMap word) for a screen port: made on first
// use and again when the port's depth changed or the slide's flag 0x400000
// asks for it (the flag is then cleared); 0 when not used. A slide with the
// flag set may hold a copy's reference (the flag marks made, copied and
// loaded slides): it is replaced, not released.
int32 SlideFrameCache(OHeap heap, int32 slide) {
  // Printers and pictures get the parts drawn live, and so does a panel showing hidden objects. A
  // result of 0 stands for live drawing throughout.
  if (!kx::ObjBodyFits(heap, slide, sizeof(SlideRec)) || !DIsScreenPort() || PanelSwitches().drawHidden) return 0;
  const int32 housing = ObjFindPart(heap, slide, kPartHousing, 0);
  if (!Drawn(heap, housing)) return 0;
  const Rect r = H(heap, housing)->bounds;
  if (DEmptyRect(&r) || !FrameCacheable(heap, slide, r)) return 0;
  int32 cache = kx::ObjRec<SlideRec>(heap, slide)->pMap;
  const bool fresh = H(heap, slide)->flags & kPFlagSlideRedraw;
  const int32 depth = DGetPortDepth();
  auto &madeFor = CacheDepths();
  const auto known = madeFor.find(cache);
  Rect had{};
  if (cache && !fresh && known == madeFor.end()) cache = 0;  // not one of ours: replaced
  if (cache && !fresh) IGetRect(cache, &had);
  // The line above the size check has already dropped an image missing from the map, so known is
  // valid wherever cache is still set.
  if (cache && !fresh && (known->second != depth || had.bottom - had.top != r.bottom - r.top ||
                          had.right - had.left != r.right - r.left)) {
    // The map entry goes together with the image, so the number does not stay listed as one of
    // ours after its release.
    madeFor.erase(known);
    IRelease(cache);
    cache = 0;
  }
  if (fresh) cache = 0;
  if (!cache) {
    // The word is cleared before the new image is made. If making or opening it fails, the slide
    // then holds no stale number.
    kx::ObjRec<SlideRec>(heap, slide)->pMap = 0;
    if (ICreatePixmap(nullptr, &r, depth, &cache) != mgNoErr) return 0;
    IPortSave save;
    // Between IOpen and IClose the drawing calls go into the image and not to the screen, so
    // IClose has to follow on the path that opened it.
    if (IOpen(cache, &save) != mgNoErr) {
      IRelease(cache);
      return 0;
    }
    const int32 list = Parts(heap, slide);
    for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) {
      const int32 part = ObjListEntry(heap, list, i);
      if (Drawn(heap, part) && IsFramePart(H(heap, part)->partID)) ObjSendDraw(heap, part, nullptr, 0, kDrawNormal);
    }
    IClose(cache, &save);
    madeFor[cache] = depth;
    kx::ObjRec<SlideRec>(heap, slide)->pMap = cache;
    // Cleared only after success, so a failed attempt is made again at the next draw. Slide and
    // header are looked up anew because the parts were drawn in between.
    H(heap, slide)->flags &= ~kPFlagSlideRedraw;
  }
  return cache;
}

int32 SlideDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  int32 m = mode.Int();
  if (!Begin(heap, obj, &m)) return 0;
  // The image holds the frame in its normal colours, so a blink phase draws the parts live.
  const int32 cache = m == kDrawNormal || m == kDrawNoDim ? SlideFrameCache(heap, obj) : 0;
  DrawPartsBackToFront(heap, obj, value.Ptr<const void>(), m, cache);
  DrawObjOverlays(heap, obj, value.Ptr<const void>(), list.Int(), m);
  return 0;
}

int32 GrouperDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  (void)list;
  int32 m = mode.Int();
  if (!Begin(heap, obj, &m)) return 0;
  const int32 parts = Parts(heap, obj);
  for (int32 i = ObjListCount(heap, parts) - 1; i >= 0; --i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!Drawn(heap, part)) continue;
    const int32 k = KindOf(heap, part);
    // A member of another kind is reported and left out, and the rest of the group is still drawn.
    if (k != kx::FourCC("COSM") && k != kx::FourCC("DDO ") && k != kx::FourCC("DCO ")) {
      DBAssert(__FILE__, __LINE__, "a grouper part of a class no grouper holds");
      continue;
    }
    // Members get a normal mode and settle their own blinking. Passing the group's list lets a
    // member find the ones in front of it.
    ObjSendDraw(heap, part, value.Ptr<void>(), parts, kDrawNormal);
  }
  auto *ctl = PanelHooks().isCtlEditPart;
  if (ctl && ctl(heap, obj)) {
    Pen pen(kDColorWhite);
    Rect frame = H(heap, obj)->bounds;
    DInsetRect(&frame, -1, -1);
    DFrameRect(&frame);
  }
  return 0;
}

// Containers with a content part 28: the parts back to front, the content
// clipped to part 28 after it.
int32 ClustDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  int32 m = mode.Int();
  if (!Begin(heap, obj, &m)) return 0;
  const int32 parts = Parts(heap, obj);
  const int32 cls = ClassOf(heap, obj);
  const void *v = value.Ptr<const void>();
  Rect content{};
  for (int32 i = ObjListCount(heap, parts) - 1; i >= 0; --i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!Drawn(heap, part)) continue;
    PartValue pv;
    ValueForPart(heap, obj, cls, part, v, &pv);
    DrawCtlPart(heap, obj, pv.value, part, H(heap, part)->partID, m, 0);
    if (cls == kClassRefNum && H(heap, part)->partID == kPartRefGlyph) RefNumDrawGlyph(heap, obj, part);
    // The header is checked again because the part has been drawn in the meantime.
    if (!HasHdr(heap, part) || H(heap, part)->partID != kPartContent) continue;
    content = H(heap, part)->bounds;
    const bool ordering = (VIState(heap) & kVIStatePanelOrder) != 0;
    WClipSave clip{};
    // While the panel order is being set the content is left unclipped, so elements outside the
    // visible area can be seen as well.
    if (!ordering) WLimitClip(&content, &clip);
    if (cls == kClassRefNum) {
      const int32 inner = Word(heap, obj, kRefNumDdo);
      if (HasHdr(heap, inner)) ObjSendDraw(heap, inner, const_cast<void *>(v), 0, kDrawNormal);
    } else {
      // Each element gets its own value inside the cluster's (a variant's
      // elements the whole value).
      const int32 z = ZPlane(heap, obj);
      for (int32 e = ObjListCount(heap, z) - 1; e >= 0; --e) {
        const int32 elem = ObjListEntry(heap, z, e);
        // Hidden elements are not filtered out here, since the elements' own draw methods make
        // that test.
        if (!HasHdr(heap, elem)) continue;
        void *ev = const_cast<void *>(v);
        if (cls == kClassCluster && v)
          ev = ClusterElemDataPtr(heap, obj, elem, static_cast<UPtr>(const_cast<void *>(v)), nullptr);
        ObjSendDraw(heap, elem, ev, z, kDrawNormal);
      }
    }
    if (!ordering) WRestoreClip(&clip);
  }
  // If no content part was drawn, the rectangle is still empty and nothing in front is marked.
  InvalFrontObjects(heap, obj, list.Int(), content);
  DrawObjOverlays(heap, obj, v, list.Int(), m);
  return 0;
}

// An array has a single element object, which is moved from cell to cell and drawn with each
// cell's data. Position, oRC and the overlays switch change during the walk and must end as they
// began.
int32 IndArrDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  int32 m = mode.Int();
  if (!Begin(heap, obj, &m)) return 0;
  if (!kx::ObjBodyFits(heap, obj, sizeof(ArrayRec))) return 0;
  const int32 parts = Parts(heap, obj);
  const void *v = value.Ptr<const void>();
  Rect content{};
  for (int32 i = ObjListCount(heap, parts) - 1; i >= 0; --i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!Drawn(heap, part)) continue;
    DrawCtlPart(heap, obj, nullptr, part, H(heap, part)->partID, m, 0);
    if (H(heap, part)->partID != kPartContent) continue;
    content = H(heap, part)->bounds;
    const int32 elem = Word(heap, obj, kArrayDdo);
    if (!Drawn(heap, elem)) continue;
    Rect cell = H(heap, elem)->bounds;
    // A border adds one pixel on each side, so an element 20 high gives a cell pitch of 22.
    if (H(heap, obj)->flags & kPFlagEltBorder) DInsetRect(&cell, -1, -1);
    const int16 ch = static_cast<int16>(cell.bottom - cell.top), cw = static_cast<int16>(cell.right - cell.left);
    if (ch <= 0 || cw <= 0) continue;
    ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
    // nRC holds the last row and column shown, so one is added: 1 and 2 stand for 2 rows and 3
    // columns.
    const int32 rows = a->nRC.v + 1, cols = a->nRC.h + 1;
    if (rows <= 0 || cols <= 0 || rows > 4096 || cols > 4096) continue;
    // The cells' data: through the array data handle the value points at.
    UHandle data = v ? *static_cast<UHandle const *>(v) : nullptr;
    int32 count = 0;
    // The handle starts with its 32-bit element count. Without data the count stays 0, and the
    // cells are drawn empty and greyed.
    if (data && *data) std::memcpy(&count, *data, 4);
    const bool overlays = PanelSwitches().overlays;
    PanelSwitches().overlays = false;
    const DColor grey = GreyFor(static_cast<DColor>(Word(heap, part, kCosmBgColor)));
    const Point start = a->oRC;
    Point at = start;
    const int32 cells = rows * cols;
    WClipSave clip{};
    WLimitClip(&content, &clip);
    for (int32 c = 0; c < cells; ++c) {
      // The walk starts at the cell after oRC, column first, and wraps.
      Point to = at;
      // With 2 rows and 3 columns and a start at (0,0), the walk visits (0,1), (0,2), (1,0),
      // (1,1), (1,2) and last (0,0). It thus ends where it began, which puts the element and oRC
      // back without an extra move.
      if (++to.h >= cols) {
        to.h = 0;
        if (++to.v >= rows) to.v = 0;
      }
      // Fetched again on each turn, since drawing the previous cell may have moved the heap.
      a = kx::ObjRec<ArrayRec>(heap, obj);
      Point d{static_cast<int16>((to.v - a->oRC.v) * ch), static_cast<int16>((to.h - a->oRC.h) * cw)};
      // oRC and the element must move together, because the next shift is reckoned from oRC. From
      // (0,2) to (1,0) with cells 22 high and 50 wide, the shift is 22 down and 100 left.
      a->oRC = to;
      OffsetObj(heap, elem, d.v, d.h);
      at = to;
      // The overlays come back for the last cell only, which is the one the element rests on.
      if (c == cells - 1) PanelSwitches().overlays = overlays;
      // Cells are numbered row by row. With 3 columns, row 1 column 2 is number 5; if the data
      // holds 4 elements, cells 4 and 5 get no value and are greyed.
      const int32 index = to.v * cols + to.h;
      UPtr eltPtr = nullptr;
      if (auto *f = ObjDataHooks().arrayEltPtr; f && data && index < count) eltPtr = f(heap, obj, data, 0);
      ObjSendDraw(heap, elem, eltPtr, 0, kDrawNormal);
      if (index >= count) {
        Rect cellNow = H(heap, elem)->bounds;
        DGrayOutRect(&cellNow, grey);
      }
    }
    WRestoreClip(&clip);
    PanelSwitches().overlays = overlays;
  }
  if (!EditMode(heap)) InvalFrontObjects(heap, obj, list.Int(), content);
  DrawObjOverlays(heap, obj, v, list.Int(), m);
  return 0;
}

// ---- Decorations ----

// The blink colours of the preferences: the first the foreground, the
// second the background.
DColor BlinkFore() { return static_cast<DColor>(Settings().key[kCfgBlinkForeColor]); }
DColor BlinkBack() { return static_cast<DColor>(Settings().key[kCfgBlinkBackColor]); }

// An object with an image is drawn in both colours. Without one only the background is used, as a
// filled rectangle.
void CosmPaint(OHeap heap, int32 obj, DColor fg, DColor bg) {
  const Rect b = H(heap, obj)->bounds;
  const int32 image = Word(heap, obj, kCosmImage);
  if (image)
    IDraw(image, nullptr, &b, fg, bg, kDColorBlack, kDColorWhite);
  else
    ObjDrawPartRect(heap, obj, bg, kDColorTransparent);
}

void CosmMarks(OHeap heap, int32 obj, int32 mode) {
  const int32 id = H(heap, obj)->partID;
  auto *ctl = PanelHooks().isCtlEditPart;
  // Parts 17 to 19 and 68 get no control-editor frame, whatever the hook says.
  if (!(id >= 17 && id <= 19) && id != 68 && ctl && ctl(heap, obj)) {
    Pen pen(kDColorWhite);
    Rect frame = H(heap, obj)->bounds;
    DInsetRect(&frame, -1, -1);
    DFrameRect(&frame);
  }
  auto *dim = PanelHooks().compareDimmed;
  if ((H(heap, obj)->flags & kPFlagNotRebuilt) || (mode != kDrawNoDim && dim && dim(heap, obj)))
    DGrayOutRect(&H(heap, obj)->bounds, GreyFor(static_cast<DColor>(Word(heap, obj, kCosmBgColor))));
}

int32 CosmDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  (void)list;
  (void)value;
  int32 m = NormalizeDrawMode(heap, mode.Int());
  if (!Drawn(heap, obj) || !NeedsDraw(H(heap, obj)->bounds)) return 0;
  // Only the on phase uses the colours of the preferences. The off phase shows the object's own,
  // which makes the alternation.
  if (m == kDrawBlinkOn)
    CosmPaint(heap, obj, BlinkFore(), BlinkBack());
  else
    CosmPaint(heap, obj, static_cast<DColor>(Word(heap, obj, kCosmFgColor)),
              static_cast<DColor>(Word(heap, obj, kCosmBgColor)));
  CosmMarks(heap, obj, m);
  return 0;
}

// Picks one of several looks by the value and copies it into the object's own words, from where
// CosmDraw paints it. Without a value, the look chosen last is drawn again.
int32 MultiCosmDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  if (!kx::ObjBodyFits(heap, obj, sizeof(MultiCosmeticRec))) return 0;
  MultiCosmeticRec *mc = kx::ObjRec<MultiCosmeticRec>(heap, obj);
  const int32 n = mc->count;
  const bool big = ClassOf(heap, obj) == kClassBigMultiCosmetic;
  const int32 entrySize = big ? kRingEntrySize : 4;
  // The size test covers the whole table of entries, so the entry picked below is sure to lie
  // inside the object.
  if (value.Ptr<const void>() && n > 0 && kx::ObjBodyFits(heap, obj, 40 + n * entrySize)) {
    int32 v = *value.Ptr<const int32>();
    // A value outside the table is drawn as the nearest entry: with 4 entries, -1 shows entry 0
    // and 9 shows entry 3.
    if (v < 0) v = 0;
    if (v >= n) v = n - 1;
    mc->current = static_cast<int16>(v);
    if (big) {
      RingEntry e;
      std::memcpy(&e, *heap + obj + kBigMultiEntries + v * kRingEntrySize, sizeof e);
      // An entry of the big kind brings its own rectangle. It must be in place before CosmDraw,
      // which tests the bounds for visibility.
      H(heap, obj)->bounds = e.bounds;
      kx::OHeapWord(heap, obj + kCosmImage) = e.image;
      kx::OHeapWord(heap, obj + kCosmFgColor) = static_cast<int32>(e.fg);
      kx::OHeapWord(heap, obj + kCosmBgColor) = static_cast<int32>(e.bg);
    } else {
      kx::OHeapWord(heap, obj + kCosmImage) = kx::OHeapWord(heap, obj + 40 + 4 * v);
    }
  }
  H(heap, obj)->flags &= ~kPFlagRemark;
  return CosmDraw(heap, obj, value, list, mode);
}

int32 LabelDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  (void)list;
  if (!Drawn(heap, obj) || !NeedsDraw(H(heap, obj)->bounds)) return 0;
  int32 m = mode.Int();
  const TRec record = TextRecOf(heap, obj);
  const bool focus = record && RootWord(heap, kRootFocusTextWord) == Word(heap, obj, kLabelText);
  // A text being edited does not blink, so it stays legible while the user types.
  if (focus && (m == kDrawBlinkOn || m == kDrawBlinkOff)) m = kDrawNormal;
  m = NormalizeDrawMode(heap, m);
  if (Word(heap, obj, kCosmImage))
    CosmPaint(heap, obj, m == kDrawBlinkOn ? BlinkFore() : static_cast<DColor>(Word(heap, obj, kCosmFgColor)),
              m == kDrawBlinkOn ? BlinkBack() : static_cast<DColor>(Word(heap, obj, kCosmBgColor)));
  // A copy of the header, so the flags and part number used below stay usable whatever the calls
  // in between do to the heap.
  const ObjPartHeader hd = *H(heap, obj);
  const uInt8 *text = value.Ptr<const uInt8>();
  // Only the text parts that show a value are handed a text.
  if (text && (hd.partID == kPartDigital || hd.partID == kPartText) && record) TReplaceText(record, text + 1, text[0]);
  const int32 root = OHeapRoot(heap);
  const bool stash = focus && m == kDrawNormal && root && !RootWord(heap, kRootStashWord);
  // Here too kDrawNoDim silences only the compare hook, and the flag bits still grey the text.
  const bool greyed = (hd.flags & 0x40008000) || (m != kDrawNoDim && PanelHooks().compareDimmed &&
                                                  PanelHooks().compareDimmed(heap, obj));
  const DColor grey = GreyFor(static_cast<DColor>(Word(heap, obj, kCosmBgColor)));
  if (stash) {
    // The record being edited is never redrawn by a plain Draw: a copy is.
    kx::OHeapWord(heap, root + 4 * kRootStashWord) = Word(heap, obj, kLabelText);
    // The copy belongs to this draw and is disposed of below. The stash word holds the real text's
    // number meanwhile, and since it must be 0 to get here, a second draw cannot overwrite it.
    TRec copy = TDuplicate(record, 0);
    ObjDrawTextRecord(copy, greyed, grey);
    if (copy) TDispose(copy);
    kx::OHeapWord(heap, root + 4 * kRootStashWord) = 0;
  } else if (m == kDrawBlinkOn && record && BlinkFore() != kDColorTransparent && BlinkBack() != kDColorTransparent) {
    // Blink phase on: the text in the blink colours for this draw only.
    TEColor fg = 0, bg = 0;
    // The record's own colours are kept and set back after the draw, because TSetColors changes
    // the record itself.
    TGetColors(record, &fg, &bg);
    const TEColor bf = BlinkFore(), bb = BlinkBack();
    TSetColors(record, &bf, &bb, 0);
    ObjDrawTextPart(heap, obj, greyed, grey);
    TSetColors(record, &fg, &bg, 0);
  } else {
    ObjDrawTextPart(heap, obj, greyed, grey);
  }
  return 0;
}

int32 MLabelDraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  const int32 buf = Word(heap, obj, kMLabelBuf);
  UHandle strings = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(buf)));
  if (value.Ptr<const void>() && strings && *strings) {
    int32 count = 0;
    std::memcpy(&count, *strings, 4);
    if (count <= 0) {
      DBAssert(__FILE__, __LINE__, "a multi-label without strings");
      return LabelDraw(heap, obj, nullptr, list, mode);
    }
    int32 n = *value.Ptr<const int32>();
    // An index outside the list shows the first or the last string.
    if (n < 0) n = 0;
    if (n >= count) n = count - 1;
    int32 &index = kx::OHeapWord(heap, obj + kMLabelIndex);
    // The text is replaced only when another string is due or the flag asks for it, so a repeated
    // draw leaves the record alone.
    if (n != index || (H(heap, obj)->flags & kPFlagRemark)) {
      index = n;
      H(heap, obj)->flags &= ~kPFlagRemark;
      MultiLabelShowString(heap, obj, n);
    }
  }
  // The value here is an index and not a text, so it must not reach LabelDraw, which would read it
  // as a length byte and characters.
  return LabelDraw(heap, obj, nullptr, list, mode);
}

}  // namespace

bool MultiLabelShowString(OHeap heap, int32 mlabel, int32 n) {
  UHandle strings = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, mlabel, kMLabelBuf))));
  if (!strings || !*strings || n < 0) return false;
  // String n of the counted list of length-byte strings.
  const int32 size = AZGetHandleSize(strings);
  // The strings start after the 4-byte count, and each takes its length byte plus its characters.
  // With "No" and "Yes", string 0 is at 4 and string 1 at 4 + 1 + 2 = 7.
  int32 at = 4;
  for (int32 i = 0; i < n && at < size; ++i) at += 1 + (*strings)[at];
  // Refuses a string that starts or ends beyond the handle, and the label then keeps its old text.
  if (at >= size || at + 1 + (*strings)[at] > size) return false;
  uInt8 s[256];
  // Copied to a local buffer first, so the text call does not work from inside the handle. 256
  // bytes hold the longest string a length byte allows.
  std::memcpy(s, *strings + at, 1 + static_cast<size_t>((*strings)[at]));
  const TRec record = TextRecOf(heap, mlabel);
  if (record) TReplaceText(record, s + 1, s[0]);
  return true;
}

namespace {

// ---- Front panel ----

int32 FPDCODraw(OHeap heap, int32 obj, ObjArg value, ObjArg list, ObjArg mode) {
  (void)mode;
  if (!kx::ObjBodyFits(heap, obj, sizeof(FrontPanelDataControllerRec))) return 0;
  // A copy of the record, so ddo and dsOffset can be used after calls that may move the heap.
  const FrontPanelDataControllerRec rec = *kx::ObjRec<FrontPanelDataControllerRec>(heap, obj);
  if (!Drawn(heap, rec.ddo)) return 0;
  const uInt8 *block = value.Ptr<const uInt8>();
  const void *v = nullptr;
  // With no data block, or an offset of 0 or less, the control is still drawn but without a value.
  if (block && rec.dsOffset > 0) {
    ConstTDPtr td = rec.dco.typeDesc ? TMGetTypeDesc(heap, rec.dco.typeDesc) : nullptr;
    // The value starts 12 bytes past dsOffset, moved up to the alignment of its type. Without a
    // type it is aligned to 4: an offset of 30 gives 42, and so 44.
    const int32 at = td ? AlignDatum(td, rec.dsOffset + 12) : (rec.dsOffset + 12 + 3) & ~3;
    v = block + at;
  }
  ObjSendDraw(heap, rec.ddo, const_cast<void *>(v), list.Int(), kDrawNormal);
  return 0;
}

int32 FPDraw(OHeap heap, int32 fp, ObjArg value, ObjArg list, ObjArg mode) {
  (void)value;
  (void)list;
  (void)mode;
  if (!kx::ObjBodyFits(heap, fp, sizeof(FrontPanelRec))) return 0;
  if (H(heap, fp)->flags & kPFlagRemark) HeapMarkOverlap(heap);
  const DColor colour = PanelColour(heap);
  {
    Pen pen(colour == kDColorTransparent ? kDColorWhite : colour);
    const int32 render = PanelSwitches().render;
    // Printing fills the bounds of the whole heap, the screen only the area being drawn. For other
    // kinds of output no background is painted.
    if (render == kRenderPrint) {
      Rect all;
      HeapGetBounds(heap, &all);
      DPaintRect(&all);
    } else if (render == kRenderScreen) {
      const Rect area = HeapDrawingArea(heap);
      DPaintRect(&area);
    }
  }
  UHandle ds = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, fp, kFPCurrentDS))));
  // Without the data block the objects have no values to show, so only the background painted
  // above appears.
  if (!ds) {
    DBAssert(__FILE__, __LINE__, "a Front Panel drawn without its data");
    return 0;
  }
  const int32 z = ZPlane(heap, fp);
  // While the panel order is being set, hidden objects are shown too. Their hidden flag is taken
  // off for one draw and put back straight after.
  const bool ordering = VIState(heap) & kVIStatePanelOrder;
  for (int32 i = ObjListCount(heap, z) - 1; i >= 0; --i) {
    const int32 obj = ObjListEntry(heap, z, i);
    if (!HasHdr(heap, obj)) continue;
    int32 *hiddenWord = nullptr;
    if (ordering) {
      int32 target = obj;
      // A data controller is not hidden itself; the flag that counts is the one on its control.
      if (ClassOf(heap, obj) == kClassFPDataController) target = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
      if (HasHdr(heap, target) && (H(heap, target)->flags & kPFlagHidden)) hiddenWord = &H(heap, target)->flags;
      if (hiddenWord) *hiddenWord &= ~kPFlagHidden;
    }
    // The handle is dereferenced afresh for each object, so the data block may move between draws.
    ObjSendDraw(heap, obj, *ds, z, kDrawNormal);
    // From here on hiddenWord serves only as a sign that a flag was cleared, and is not followed
    // again.
    if (hiddenWord) {
      // The object may have moved the heap: find the word again.
      int32 target = obj;
      if (ClassOf(heap, obj) == kClassFPDataController) target = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
      if (HasHdr(heap, target)) H(heap, target)->flags |= kPFlagHidden;
    }
  }
  return 0;
}

}  // namespace

void ForgetRefNumGlyphs() {
  // Zeroed slots make the next draw of a glyph load its image again.
  Glyphs() = RefGlyphs{};
  // The slides' caches went with the images: their words are replaced, not
  // released, at the next draw.
  CacheDepths().clear();
}

// Has to run before panel objects are sent a draw, since this is where the classes get their
// methods. A new class with a clipped content part 28 belongs with ClustDraw, a plain control with
// ControlDraw.
void RegisterDrawMethods() {
  auto set = [](std::initializer_list<int32> classes, ObjMethodFor<kMsgDraw> f) {
    for (int32 c : classes) ObjSetMethod<kMsgDraw>(c, f);
  };
  set({kClassFrontPanel}, G3<FPDraw>);
  set({kClassFPDataController}, G3<FPDCODraw>);
  set({kClassCosmetic}, G3<CosmDraw>);
  set({kClassMultiCosmetic, kClassBigMultiCosmetic}, G3<MultiCosmDraw>);
  set({kClassLabel, kClassSelLabel}, G3<LabelDraw>);
  set({kClassMultiLabel, kClassBigMultiLabel}, G3<MLabelDraw>);
  set({kClassGrouperObject}, G3<GrouperDraw>);
  set({kClassCluster, kClassVariant, kClassRefNum}, G3<ClustDraw>);
  set({kClassArray}, G3<IndArrDraw>);
  set({kClassSlide, kClassKnob}, G3<SlideDraw>);
  set({kClassDataDisplayObject, kClassBoolean, kClassNumeric, kClassString, kClassColorBox, kClassRing, kClassPath, kClassTable, kClassHandle, kClassGraphChart, kClassPicture, kClassPixmap,
       kClassUserItem, kClassTypeDefinition, kClassColorRamp, kClassListbox, kClassTag, kClassOleVariant},
      G3<ControlDraw>);
}
