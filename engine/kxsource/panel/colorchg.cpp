// Colour changes. Decorations store the colours the mask selects (backed up
// for undo first) and keep the panel's transparency marks; controls forward
// a part's change to the parts that must look alike.
#include "kxcolorchg.h"

#include <cstring>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "mgcolor.h"
#include "mgtextedit.h"

using namespace kx::panel;

namespace {

// The bit the methods return when a colour changed; results of several sends are joined with |.
constexpr int32 kChanged = 0x100;
// Front Panel flags: transparent colours somewhere; images to re-evaluate.
constexpr int32 kFPHasTransparent = 0x800000, kFPReevaluateImages = 0x80000;
constexpr int32 kPartArrowUp = 2, kPartArrowDown = 3, kPartFrameBg = 15, kPartPlotArea = 28, kPartButtonImage = 21;
constexpr int32 kPartRampColour = 41, kPartRampStrip = 69, kPartRampLow = 8012, kPartRampHigh = 8013;
constexpr int32 kPartChartFrameBg = 18, kPartHousing = 44;
constexpr int32 kPartFillLow = 6, kPartFillHigh = 7, kPartTrack = 8;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
bool Transparent(int32 c) { return static_cast<DColor>(c) == kDColorTransparent; }

// The panel's Front Panel flags set (backed up first) in a panel heap.
void MarkPanel(OHeap heap, int32 flags) {
  const int32 fp = FrontPanelOf(heap);
  // Nothing is backed up or written when all the asked flags are already set, or when the heap has
  // no Front Panel object.
  if (!fp || (H(heap, fp)->flags & flags) == flags) return;
  kx::UndoBackupObj(heap, fp);
  H(heap, fp)->flags |= flags;
}
bool PanelMarked(OHeap heap) {
  const int32 fp = FrontPanelOf(heap);
  return fp && (H(heap, fp)->flags & kFPHasTransparent);
}

// Stores the selected colours at obj + at (two words); whether any changed.
bool Store(OHeap heap, int32 obj, int32 at, int32 first, int32 second, int32 mask) {
  // Makes no undo backup itself, so callers back the object up first. Words whose mask bit is off
  // are neither compared nor written.
  bool changed = false;
  int32 &fg = kx::OHeapWord(heap, obj + at);
  if ((mask & kSetFirst) && fg != first) fg = first, changed = true;
  int32 &bg = kx::OHeapWord(heap, obj + at + 4);
  if ((mask & kSetSecond) && bg != second) bg = second, changed = true;
  return changed;
}

// The decoration's colours with its transparency handling; whether any
// changed. `fgAt` names the two colour words the transparency looks at.
bool SetDecorationColours(OHeap heap, int32 obj, int32 fgAt, int32 first, int32 second, int32 mask, bool image) {
  const bool panel = IsPanelHeap(heap);
  // Must run before the store, since it looks at the colours about to be replaced: a panel that
  // had transparency here keeps its mark.
  if ((mask & kSetNoteTransparent) && panel &&
      (Transparent(Word(heap, obj, fgAt)) || Transparent(Word(heap, obj, fgAt + 4))))
    MarkPanel(heap, kFPHasTransparent);
  const bool changed = Store(heap, obj, fgAt, first, second, mask);
  // This second look is at the new colours and runs even when nothing changed. Image flags are
  // brought up to date only on a panel marked as having transparent colours, whether marked just
  // now or earlier.
  if ((mask & kSetReevaluate) && panel) {
    if (Transparent(Word(heap, obj, fgAt)) || Transparent(Word(heap, obj, fgAt + 4))) MarkPanel(heap, kFPHasTransparent);
    if (PanelMarked(heap)) {
      kx::UndoBackupObj(heap, FrontPanelOf(heap));
      // A decoration with several images updates its own flag; other decorations go through their
      // owner, and one without an owner is passed over.
      if (image)
        UpdateCosmImageFlag(heap, obj);
      else if (const int32 owner = H(heap, obj)->owner)
        UpdatePartImageFlag(heap, owner, obj);
      MarkPanel(heap, kFPReevaluateImages);
    }
  }
  return changed;
}

void Inval(OHeap heap, int32 obj) {
  // A class whose slot holds the error method is skipped, as sending would end up in that method.
  if (HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// ---- Decorations ----

int32 CosmSetColor(OHeap heap, int32 obj, ObjArg, ObjArg, ObjArg first, ObjArg second, ObjArg mask) {
  if (!HasHdr(heap, obj)) return 0;
  // The backup comes before the store and is made even if the colours turn out equal; redrawing
  // and the changed result depend on a real difference.
  kx::UndoBackupObj(heap, obj);
  if (!SetDecorationColours(heap, obj, kCosmFgColor, first.Int(), second.Int(), mask.Int(), false)) return 0;
  Inval(heap, obj);
  return kChanged;
}

// Colours only the image now showing. BigCosmSetImageColors copies the colours to the decoration's
// own colour words as well, because the image is the current one.
int32 BigCosmSetColor(OHeap heap, int32 obj, ObjArg, ObjArg, ObjArg first, ObjArg second, ObjArg mask) {
  if (!HasHdr(heap, obj) || !kx::ObjBodyFits(heap, obj, kBigMultiEntries)) return 0;
  int16 current;
  std::memcpy(&current, *heap + obj + kBigMultiCurrent, 2);
  kx::UndoBackupObj(heap, obj);
  if (!BigCosmSetImageColors(heap, obj, first.Int(), second.Int(), mask.Int(), current)) return 0;
  Inval(heap, obj);
  return kChanged;
}

int32 LabelSetColor(OHeap heap, int32 obj, ObjArg id, ObjArg order, ObjArg first, ObjArg second, ObjArg mask) {
  if (!HasHdr(heap, obj) || H(heap, obj)->partID == kPartPictRingText) return 0;
  // The live text record keeps its own background, so it is changed along with the label's. This
  // has to precede CosmSetColor, which stores the new background and would make this comparison
  // find no difference.
  if ((mask.Int() & kSetSecond) && Word(heap, obj, kCosmBgColor) != second.Int()) {
    kx::UndoBackupObj(heap, obj);
    if (TRec te = LiveTextRecOf(heap, obj)) {
      TEColor fg = 0, bg = 0;
      // The present foreground is read first and handed back, so that only the background changes.
      TGetColors(te, &fg, &bg);
      const TEColor nb = static_cast<TEColor>(second.Int());
      TSetColors(te, &fg, &nb, 0);
    }
  }
  return CosmSetColor(heap, obj, id, order, first, second, mask);
}

// ---- Controls ----

int32 Send(OHeap heap, int32 obj, int32 id, int32 order, int32 first, int32 second, int32 mask) {
  return SendPartSetColor(heap, obj, id, order, first, second, mask);
}
// Part 9 of the control's sub-object `sub`.
int32 SendSub(OHeap heap, int32 obj, int32 sub, int32 first, int32 mask) {
  // Goes two levels down: first to the sub-object, then to the frame among that object's own
  // parts. Only a first colour is passed, and a missing sub-object gives 0.
  const int32 s = ObjFindPart(heap, obj, sub, 0);
  return s ? Send(heap, s, kPartFrame, 0, first, 0, mask) : 0;
}

// Called with the part that changed, it sends the colours on to that part's partner. The send goes
// to the partner itself and not back to this control, so linked pairs such as the two arrows do
// not loop.
int32 NumSetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg orderArg, ObjArg f, ObjArg b, ObjArg m) {
  const int32 id = idArg.Int(), order = orderArg.Int(), first = f.Int(), second = b.Int(), mask = m.Int();
  switch (id) {
    case kPartArrowUp: return Send(heap, obj, kPartArrowDown, order, first, second, mask);
    case kPartArrowDown: return Send(heap, obj, kPartArrowUp, order, first, second, mask);
    case kPartFrame:
      // Part 15's background follows the frame's, when that was set.
      return (mask & kSetSecond) ? Send(heap, obj, kPartFrameBg, 0, first, second, (mask & ~kSetBoth) | kSetSecond) : 0;
    case kPartFrameBg:
      // The frame gets the new background as both of its colours: a change to foreground f and
      // background b sends b, b. Clearing and setting the kSetBoth bits leaves the other mask bits
      // as they came.
      return (mask & kSetSecond) ? Send(heap, obj, kPartFrame, 0, second, second, (mask & ~kSetBoth) | kSetBoth) : 0;
    default: return 0;
  }
}

// The frame and the index stack follow each other in both directions, each with both colours.
int32 ArraySetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg, ObjArg f, ObjArg b, ObjArg m) {
  const int32 id = idArg.Int();
  if (id == kPartIndexStack) return Send(heap, obj, kPartFrame, 0, f.Int(), b.Int(), m.Int());
  if (id == kPartFrame) return Send(heap, obj, kPartIndexStack, 0, f.Int(), b.Int(), m.Int());
  return 0;
}

int32 PictSetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg, ObjArg, ObjArg, ObjArg) {
  if (idArg.Int() != kPartPlotArea || !kx::ObjBodyFits(heap, obj, sizeof(PictureRec))) return 0;
  // Without a cached image there is nothing to drop and no backup is needed.
  if (!kx::ObjRec<PictureRec>(heap, obj)->pixmap) return 0;
  // The backup keeps the cached image; the picture is drawn again.
  kx::UndoBackupObj(heap, obj);
  kx::ObjRec<PictureRec>(heap, obj)->pixmap = 0;
  // The result is 0 even after the cache was dropped, so no colour change is reported from here.
  return 0;
}

// The colour areas of a ramp (or a scale's ramp) alike: the first colour only.
int32 RampLinks(OHeap heap, int32 obj, int32 id, int32 first, int32 mask) {
  // A change of the second colour alone is not passed on.
  if (!(mask & kSetFirst)) return 0;
  const int32 m = (mask & ~kSetBoth) | kSetFirst;
  int32 r = 0;
  switch (id) {
    case kPartRampColour:
      // The low and high objects are coloured through their frames, the strip and the colour area
      // directly. Order -1 accepts a part of any order.
      r |= SendSub(heap, obj, kPartRampHigh, first, m) | SendSub(heap, obj, kPartRampLow, first, m);
      r |= Send(heap, obj, kPartRampStrip, -1, first, 0, m);
      break;
    case kPartRampStrip:
      r |= SendSub(heap, obj, kPartRampHigh, first, m) | SendSub(heap, obj, kPartRampLow, first, m);
      r |= Send(heap, obj, kPartRampColour, -1, first, 0, m);
      break;
    case kPartRampLow:
    case kPartRampHigh:
      // The end that changed already has its colour, so only the opposite one is sent to: a change
      // of part 8012 goes to 8013.
      r |= SendSub(heap, obj, id == kPartRampLow ? kPartRampHigh : kPartRampLow, first, m);
      r |= Send(heap, obj, kPartRampColour, -1, first, 0, m) | Send(heap, obj, kPartRampStrip, -1, first, 0, m);
      break;
    default: break;
  }
  return r;
}
int32 RampSetColor(OHeap heap, int32 obj, ObjArg id, ObjArg, ObjArg f, ObjArg, ObjArg m) {
  return RampLinks(heap, obj, id.Int(), f.Int(), m.Int());
}

// The button image's dark companions at image current + 2.
int32 BoolSetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg orderArg, ObjArg f, ObjArg b, ObjArg m) {
  if (idArg.Int() != kPartButtonImage) return 0;
  const int32 part = ObjFindPart(heap, obj, kPartButtonImage, orderArg.Int());
  if (!part || ClassOf(heap, part) != kClassBigMultiCosmetic || !kx::ObjBodyFits(heap, part, kBigMultiEntries)) return 0;
  auto dark = [](int32 c) {
    // Transparent is a marker and not a shade, so it is kept instead of being darkened.
    if (Transparent(c)) return c;
    DColor light = 0, d = 0;
    DCalcHiliteColor(static_cast<DColor>(c), &light, &d);
    return static_cast<int32>(d);
  };
  int16 current;
  std::memcpy(&current, *heap + part + kBigMultiCurrent, 2);
  kx::UndoBackupObj(heap, part);
  return BigCosmSetImageColors(heap, part, dark(f.Int()), dark(b.Int()), m.Int(), current + 2);
}

int32 GraphSetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg, ObjArg f, ObjArg b, ObjArg m) {
  const int32 id = idArg.Int(), first = f.Int(), second = b.Int(), mask = m.Int();
  // Without the hook the kind is 0, which keeps the frame case below from sending anything.
  const int32 kind = ObjEditHooks().graphKind ? ObjEditHooks().graphKind(heap, obj) : 0;
  const int32 m1 = (mask & ~kSetBoth) | kSetFirst;
  switch (id) {
    case kPartFrame:
      // For kinds 101 to 199 the chart's frame background follows the frame, but with the second
      // colour only.
      if (kind >= 101 && kind <= 199 && (mask & kSetSecond))
        return Send(heap, obj, kPartChartFrameBg, 0, first, second, (mask & ~kSetBoth) | kSetSecond);
      return 0;
    case kPartRampStrip:
      // Unlike a ramp, the graph links just the strip and the two ends, and only by the first
      // colour.
      return (mask & kSetFirst) ? SendSub(heap, obj, kPartRampHigh, first, m1) | SendSub(heap, obj, kPartRampLow, first, m1)
                                : 0;
    case kPartRampLow:
    case kPartRampHigh:
      if (!(mask & kSetFirst)) return 0;
      return SendSub(heap, obj, id == kPartRampLow ? kPartRampHigh : kPartRampLow, first, m1) |
             Send(heap, obj, kPartRampStrip, -1, first, 0, m1);
    default: return 0;
  }
}

// Slides and knobs. s1 and s2: the first sliders whose fill (part 31 of the
// same order) is of kind 1 and 2.
int32 SlideSetColor(OHeap heap, int32 obj, ObjArg idArg, ObjArg orderArg, ObjArg f, ObjArg b, ObjArg m) {
  const int32 id = idArg.Int(), order = orderArg.Int(), first = f.Int(), second = b.Int();
  int32 mask = m.Int();
  const bool multi = H(heap, obj)->flags & kSlideFlagMultiThumb;
  int32 s1 = -1, s2 = -1;
  if (multi) {
    const int32 parts = kx::ObjPartsList(heap, obj);
    // The list is walked from its end, so the first slider found is the one nearest the end. s1
    // and s2 stay -1 when no fill of that kind exists.
    for (int32 i = ObjListCount(heap, parts) - 1; i >= 0; --i) {
      const int32 p = ObjListEntry(heap, parts, i);
      if (!HasHdr(heap, p) || H(heap, p)->partID != kPartFill) continue;
      const int32 kind = SlideFillKind(H(heap, p)->flags);
      if (kind == 1 && s1 < 0) s1 = H(heap, p)->partOrder;
      if (kind == 2 && s2 < 0) s2 = H(heap, p)->partOrder;
    }
  }
  const int32 only1 = (mask & ~kSetBoth) | kSetFirst, only2 = (mask & ~kSetBoth) | kSetSecond;
  // Passes a change at one end of the track on to the rest. If a slider's fill belongs to that
  // end, the fill takes the second colour for both of its own, and the track and far end then get
  // the first colour only. With s2 = 0, s1 = -1 and both colours set, a low end change colours
  // fill 0 with second, second, and the track and high end with first.
  auto fillEnd = [&](int32 thumb, int32 other, int32 end) {
    int32 r = 0;
    if (thumb >= 0) {
      if (mask & kSetSecond) r |= Send(heap, obj, kPartFill, thumb, second, second, (mask & ~kSetBoth) | kSetBoth);
      mask = only1;
    }
    r |= Send(heap, obj, kPartTrack, order, first, second, mask);
    // The far end has a fill of its own here, so its second colour must not be replaced.
    if (other >= 0) mask = only1;
    return r | Send(heap, obj, end, order, first, second, mask);
  };
  switch (id) {
    case kPartFillLow:
      if (!multi) return Send(heap, obj, kPartFillHigh, order, first, second, mask);
      return fillEnd(s2, s1, kPartFillHigh);
    case kPartFillHigh:
      if (!multi) return Send(heap, obj, kPartFillLow, order, first, second, mask);
      return fillEnd(s1, s2, kPartFillLow);
    case kPartTrack: {
      if (!multi) return 0;
      // An end whose second colour is tied to a fill gets only the first colour: the low end when
      // s2 exists, the high end when s1 does.
      const int32 r = Send(heap, obj, kPartFillLow, order, first, second, s2 >= 0 ? only1 : mask);
      return r | Send(heap, obj, kPartFillHigh, order, first, second, s1 >= 0 ? only1 : mask);
    }
    case kPartFrame: return Send(heap, obj, kPartHousing, order, first, second, mask);
    case kPartHousing: return Send(heap, obj, kPartFrame, order, first, second, mask);
    case kPartThumb: {
      const int32 thumb = ObjFindPart(heap, obj, kPartThumb, order);
      if (!thumb) return 0;
      // The thumb is written directly and not by a message, so the backup is made here.
      kx::UndoBackupObj(heap, thumb);
      if (ClassOf(heap, thumb) == kClassBigMultiCosmetic && kx::ObjBodyFits(heap, thumb, kBigMultiEntries)) {
        int16 n;
        std::memcpy(&n, *heap + thumb + kBigMultiCount, 2);
        // Every image of the thumb gets the same colours, so it looks alike whichever one is
        // showing.
        for (int32 i = 0; i < n; ++i) BigCosmSetImageColors(heap, thumb, first, second, mask, i);
      } else {
        Store(heap, thumb, kCosmFgColor, first, second, mask);
      }
      return kChanged;
    }
    case kPartFill:
      if (!multi) return 0;
      // The reverse of fillEnd: the fill's second colour goes back to the end it belongs to, kind
      // 1 to the high end and kind 2 to the low end.
      if (order == s1) return Send(heap, obj, kPartFillHigh, 0, first, second, only2);
      if (order == s2) return Send(heap, obj, kPartFillLow, 0, first, second, only2);
      return 0;
    default: return 0;
  }
}

}  // namespace

// Colours one part at most: the first match from the end of the parts list. A negative order
// matches any, and the part is told its own order, not the one asked for. The result is 0 when no
// part matches.
int32 SendPartSetColor(OHeap heap, int32 obj, int32 partId, int32 order, int32 first, int32 second, int32 mask) {
  if (!HasHdr(heap, obj)) return 0;
  const int32 parts = kx::ObjPartsList(heap, obj);
  for (int32 i = ObjListCount(heap, parts) - 1; i >= 0; --i) {
    const int32 p = ObjListEntry(heap, parts, i);
    if (!HasHdr(heap, p) || H(heap, p)->partID != partId || (order >= 0 && H(heap, p)->partOrder != order)) continue;
    // A match that has no colour method ends the search; later matches are not tried.
    if (ObjSlotIsErrorMethod(ClassOf(heap, p), kMsgSetColor)) return 0;
    return ObjSendSetColor(heap, p, partId, H(heap, p)->partOrder, first, second, mask);
  }
  return 0;
}

// Colours a single image of the decoration and leaves the undo backup to the caller. Images are
// counted from 0, and an index outside the count gives 0.
int32 BigCosmSetImageColors(OHeap heap, int32 obj, int32 first, int32 second, int32 mask, int32 image) {
  if (!HasHdr(heap, obj) || !kx::ObjBodyFits(heap, obj, kBigMultiEntries)) return 0;
  int16 count, current;
  std::memcpy(&count, *heap + obj + kBigMultiCount, 2);
  std::memcpy(&current, *heap + obj + kBigMultiCurrent, 2);
  // The stored count alone is not relied on: for image 1 the object's body must reach the end of
  // the second entry.
  if (image < 0 || image >= count || !kx::ObjBodyFits(heap, obj, kBigMultiEntries + kRingEntrySize * (image + 1)))
    return 0;
  const int32 at = kBigMultiEntries + kRingEntrySize * image + static_cast<int32>(offsetof(RingEntry, fg));
  const bool changed = SetDecorationColours(heap, obj, at, first, second, mask, true);
  // The decoration's own colour words mirror the image that is showing, so they change only with
  // that one. The result depends on the image entry alone.
  if (image == current) Store(heap, obj, kCosmFgColor, first, second, mask);
  return changed ? kChanged : 0;
}

void RegisterColorChangeMethods() {
  for (int32 cls : {kClassCosmetic, kClassMultiCosmetic}) ObjSetMethod<kMsgSetColor>(cls, CosmSetColor);
  ObjSetMethod<kMsgSetColor>(kClassBigMultiCosmetic, BigCosmSetColor);
  for (int32 cls : {kClassLabel, kClassMultiLabel, kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgSetColor>(cls, LabelSetColor);
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassRing}) ObjSetMethod<kMsgSetColor>(cls, NumSetColor);
  ObjSetMethod<kMsgSetColor>(kClassArray, ArraySetColor);
  ObjSetMethod<kMsgSetColor>(kClassPicture, PictSetColor);
  for (int32 cls : {kClassColorRamp, kClassScale}) ObjSetMethod<kMsgSetColor>(cls, RampSetColor);
  ObjSetMethod<kMsgSetColor>(kClassBoolean, BoolSetColor);
  ObjSetMethod<kMsgSetColor>(kClassGraphChart, GraphSetColor);
  for (int32 cls : {kClassSlide, kClassKnob}) ObjSetMethod<kMsgSetColor>(cls, SlideSetColor);
  // These classes have no parts that must follow one another, so they get a null method.
  for (int32 cls : {kClassDataDisplayObject, kClassString, kClassPath, kClassTag, kClassCluster, kClassRefNum,
                    kClassTable, kClassListbox})
    ObjSetNullMethod(cls, kMsgSetColor);
}
