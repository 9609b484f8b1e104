// The saved forms of a text-edit record: 'TRec' (and the older 'TREC' that
// is still read). Loading checks the run count, the text length and the run
// starts against the resource's size and each other before it allocates
// anything, so a damaged resource is refused whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "fontimpl.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "teimpl.h"

namespace kx {
namespace {

constexpr int32 kTRecType = FourCC("TRec");
constexpr int32 kOldTRecType = FourCC("TREC");
// Both sizes include the 12 bytes of the current style that end the head: 60 + 12 for the new
// form, 48 + 12 for the old.
constexpr int32 kNewHead = 72, kOldHead = 60;

struct Loaded {
  uInt32 state = 0, mode = 0;
  bool hasText = false;
  Rect rect{};          // outer rectangle ('TRec') or view ('TREC')
  Rect32 doc{};
  TEColor background = 0;
  int32 selStart = 0, selEnd = 0;
  int16 owner1 = 0, owner2 = 0;
  int32 runCount = 0;
  TERun current{};
  std::vector<TERun> runs;
  // Points into the bytes given to Parse, so those must outlive this struct.
  const uInt8 *text = nullptr;
  int32 textLen = 0;
};

Rect ReadRect16(BigEndianReader &r) {
  int16 t = 0, l = 0, b = 0, rr = 0;
  r.Read(t), r.Read(l), r.Read(b), r.Read(rr);
  return Rect{t, l, b, rr};
}

TERun ReadRun(BigEndianReader &r) {
  TERun run{};
  r.Read(run.offset), r.Read(run.font), r.Read(run.colour);
  return run;
}

// Parses and checks; false for a resource that does not hold together.
bool Parse(const uInt8 *data, int32 size, bool old, Loaded *out) {
  // The fixed part must be present in full before any field is read.
  if (!data || size < (old ? kOldHead : kNewHead)) return false;
  BigEndianReader r(data, static_cast<size_t>(size));
  int32 textFlag = 0;
  if (old) {
    uInt16 state = 0, mode = 0;
    r.Read(state), r.Read(mode), r.Read(textFlag);
    // The old form has 16-bit state and mode words. The low seven state bits are dropped, except
    // that bit 0 is carried over into the mode as kTESmallBars.
    out->state = state & 0xFF80u;
    out->mode = mode | ((state & 0x0001) ? static_cast<uInt32>(kTESmallBars) : 0u);
    out->rect = ReadRect16(r);
    const Rect d = ReadRect16(r);
    out->doc = Rect32{d.top, d.left, d.bottom, d.right};
    r.Skip(4);
    r.Read(out->background), r.Read(out->selStart), r.Read(out->selEnd);
    r.Skip(4);
    int16 rc = 0;
    r.Read(out->owner2), r.Read(rc);
    out->runCount = rc;
  } else {
    r.Read(out->state), r.Read(out->mode), r.Read(textFlag);
    out->rect = ReadRect16(r);
    r.Read(out->doc.top), r.Read(out->doc.left), r.Read(out->doc.bottom), r.Read(out->doc.right);
    r.Skip(4);
    r.Read(out->background), r.Read(out->selStart), r.Read(out->selEnd);
    r.Read(out->owner1), r.Read(out->owner2), r.Read(out->runCount);
  }
  out->current = ReadRun(r);
  if (!r.Ok() || out->runCount < 0) return false;
  // A document rectangle must be one: positions inside it are computed in
  // 32 bits.
  const int64 width = static_cast<int64>(out->doc.right) - out->doc.left;
  const int64 height = static_cast<int64>(out->doc.bottom) - out->doc.top;
  if (width < 0 || height < 0 || width > 0x3FFFFFFF || height > 0x3FFFFFFF) return false;
  const int64 head = old ? kOldHead : kNewHead;
  // Checked before the vector is resized, so a damaged count cannot cause a huge allocation. Three
  // runs in the new form need 72 + 36 = 108 bytes; the 64-bit product cannot wrap.
  if (head + static_cast<int64>(kRunSize) * out->runCount > size) return false;
  r.Seek(static_cast<size_t>(head));
  out->runs.resize(static_cast<size_t>(out->runCount));
  for (TERun &run : out->runs) run = ReadRun(r);
  // Zero means that the text follows the runs, the same sense in which TSave writes it.
  out->hasText = textFlag == 0;
  if (out->hasText) {
    if (!r.Read(out->textLen) || out->textLen < 0 || static_cast<int64>(out->textLen) > static_cast<int64>(r.Remaining()))
      return false;
    out->text = r.Here();
  }
  // Both flags describe a record live in a window, which a freshly loaded one is not.
  out->state &= ~static_cast<uInt32>(kTEActive | kTEHiliteDrawn);
  return r.Ok();
}

// Run starts: the first at 0, never decreasing, none past the text.
bool RunsFit(const Loaded &l, int32 textLen) {
  for (size_t i = 0; i < l.runs.size(); ++i) {
    const int32 s = l.runs[i].offset;
    // Equal starts are allowed. For a text of 10 bytes, starts 0, 4, 4, 10 pass, while 0, 6, 4
    // fail and so does any list that does not begin at 0.
    if (s < 0 || s > textLen || (i == 0 && s != 0) || (i > 0 && s < l.runs[i - 1].offset)) return false;
  }
  return true;
}

// An unknown saved reference is reported and replaced by the application font, so loading goes on.
FontID MapFont(int32 saved) {
  const FontID f = MappedFontRef(saved);
  if (f >= 0) return f;
  DBPrintf("Error loading text !!!!! %ld", static_cast<long>(saved));
  return TModifyFont(gAppFont, nullptr, 0, 0, 0, 0);
}

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

// Writes the layout that Parse reads for the new form, at fixed offsets. The 4 bytes at offset 36
// stay zero from the vector's initialisation, and Parse skips them.
MgErr TSave(ResFileRefNum rfn, TRec te, int32 id, int32 withText) {
  if (!te || !*te) {
    DBAssert(__FILE__, __LINE__, "a text record is given");
    return rAddFailed;
  }
  const TRecordPtr r = R(te);
  const int32 runCount = r->runCount;
  const int32 len = withText ? TextLen(te) : 0;
  // With 2 runs and 5 bytes of text this is 72 + 24 + 4 + 5 = 105; without text the length field
  // is left out as well.
  std::vector<uInt8> out(static_cast<size_t>(kNewHead + kRunSize * runCount + (withText ? 4 + len : 0)));
  uInt8 *p = out.data();
  Rect outer;
  TGetRect(te, &outer, nullptr);
  // Fetched again because TGetRect may update the layout, after which the earlier pointer may no
  // longer hold.
  const TRecordPtr q = R(te);
  StoreBE<uInt32>(p, q->state & ~static_cast<uInt32>(kTEActive | kTEHiliteDrawn));
  StoreBE<uInt32>(p + 4, q->mode);
  StoreBE<int32>(p + 8, withText ? 0 : 1);
  // The outer rectangle is saved rather than the view, so loading can take off the bar sizes that
  // apply where the record is opened.
  StoreBE<int16>(p + 12, outer.top), StoreBE<int16>(p + 14, outer.left);
  StoreBE<int16>(p + 16, outer.bottom), StoreBE<int16>(p + 18, outer.right);
  StoreBE<int32>(p + 20, q->doc.top), StoreBE<int32>(p + 24, q->doc.left);
  StoreBE<int32>(p + 28, q->doc.bottom), StoreBE<int32>(p + 32, q->doc.right);
  StoreBE<uInt32>(p + 40, q->background);
  StoreBE<int32>(p + 44, q->selStart), StoreBE<int32>(p + 48, q->selEnd);
  StoreBE<int16>(p + 52, q->owner1), StoreBE<int16>(p + 54, q->owner2);
  StoreBE<int32>(p + 56, runCount);
  auto putRun = [&](uInt8 *at, const TERun &run) {
    StoreBE<int32>(at, run.offset);
    StoreBE<int32>(at + 4, TSaveFontReference(run.font));
    StoreBE<uInt32>(at + 8, run.colour);
  };
  putRun(p + 60, R(te)->current);
  for (int32 i = 0; i < runCount; ++i) putRun(p + kNewHead + kRunSize * i, Runs(te)[i]);
  if (withText) {
    uInt8 *t = p + kNewHead + kRunSize * runCount;
    StoreBE<int32>(t, len);
    if (len) std::memcpy(t + 4, TextBytes(te), static_cast<size_t>(len));
  }
  UHandle h = AZNewHandle(static_cast<int32>(out.size()));
  if (!h) return rAddFailed;
  std::memcpy(*h, out.data(), out.size());
  const MgErr err = RAdd(h, rfn, kTRecType, id, reinterpret_cast<ConstPStr>(""));
  // The handle is disposed here only when adding failed; once added, it is left to the resource
  // file.
  if (err != mgNoErr) {
    AZDisposeHandle(h);
    return err;
  }
  return RChanged(h);
}

// Builds a record from saved bytes. A given text handle is used itself in place of the saved text;
// on an error it is left untouched and stays the caller's.
MgErr TLoadBytes(const uInt8 *data, int32 size, int32 old, LStrHandle text, int32 convert, TRec *out) {
  if (out) *out = nullptr;
  if (!out) return mgArgErr;
  Loaded l;
  if (!Parse(data, size, old != 0, &l)) return mCorruptErr;
  // The run starts are checked against the text the record will really use, which is the caller's
  // when one is given.
  const int32 textLen = text ? (*text)->cnt : (l.hasText ? l.textLen : 0);
  if (!RunsFit(l, textLen)) return mCorruptErr;
  // Everything checked: now allocate.
  auto te = reinterpret_cast<TRec>(DSNewHClr(kHeadSize + kRunSize * l.runCount));
  if (!te) return mFullErr;
  LStrHandle t = text;
  if (!t) {
    t = reinterpret_cast<LStrHandle>(AZNewHandle(4 + (l.hasText ? l.textLen : 0)));
    if (!t) {
      DSDisposeHandle(reinterpret_cast<UHandle>(te));
      return mFullErr;
    }
    (*t)->cnt = l.hasText ? l.textLen : 0;
    if ((*t)->cnt) std::memcpy((*t)->str, l.text, static_cast<size_t>((*t)->cnt));
  }
  TRecordPtr r = R(te);
  r->state = l.state;
  if (text) r->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
  // The new record owns its text, a handed-in one included, so TDispose will free it.
  r->state &= ~static_cast<uInt32>(kTESharedText);
  r->mode = l.mode;
  r->text = t;
  r->doc = l.doc;
  r->background = l.background;
  // The end is clamped to the start already clamped. With textLen = 4, a saved 2..9 becomes 2..4
  // and 6..1 becomes 4..4.
  r->selStart = std::clamp(l.selStart, 0, textLen);
  r->selEnd = std::clamp(l.selEnd, r->selStart, textLen);
  r->owner1 = l.owner1;
  r->owner2 = l.owner2;
  r->runCount = l.runCount;
  r->current = l.current;
  // The fonts copied here are still saved references; the steps below turn them into live ones.
  for (int32 i = 0; i < l.runCount; ++i) Runs(te)[i] = l.runs[static_cast<size_t>(i)];
  int32 status = 0;
  auto translate = [&](TERun *run, int32 end) {
    const int32 saved = run->font;
    // Asked before the font is overwritten, because the flags go by the saved reference.
    const bool roman = TFontMapFlags(saved) == 1;
    run->font = MapFont(saved);
    if (convert && roman && end > run->offset) {
      // Converted in place over the same number of bytes, so the run starts and the text length
      // stay valid.
      TMacRomanToAnsi((*R(te)->text)->str + run->offset, end - run->offset);
      status |= 0x40;
    }
  };
  {
    TERun cur = R(te)->current;
    const int32 saved = cur.font;
    cur.font = MapFont(saved);
    // Without runs the current style covers the whole text, so it is converted here. With runs
    // each converts its own stretch, and doing both would convert the bytes twice.
    if (l.runCount == 0 && convert && TFontMapFlags(saved) == 1 && textLen > 0) {
      TMacRomanToAnsi((*R(te)->text)->str, textLen);
      status |= 0x40;
    }
    R(te)->current = cur;
  }
  for (int32 i = 0; i < l.runCount; ++i) {
    // Works on a copy that is written back afterwards, so no pointer into the record is held
    // across the font calls.
    TERun run = Runs(te)[i];
    const int32 end = i + 1 < l.runCount ? Runs(te)[i + 1].offset : textLen;
    translate(&run, end);
    Runs(te)[i] = run;
  }
  r = R(te);
  if (old) {
    r->view = l.rect;
    if (r->mode & (kTEVScroll | kTEHScroll)) {
      int32 v = 0, h = 0;
      TBarSizesOf(te, &v, &h);
      // The old form saved the view, so the bars are added to get the outer rectangle: a view 100
      // wide with a 16-pixel bar gives 116.
      Rect outer = l.rect;
      if (r->mode & kTEVScroll) outer.right = static_cast<int16>(outer.right + v);
      if (r->mode & kTEHScroll) outer.bottom = static_cast<int16>(outer.bottom + h);
      const Rect32 doc = R(te)->doc;
      ApplyOuterRect(te, &outer);
      // ApplyOuterRect has moved the document to the top of the view; the saved edges restore the
      // scroll position.
      R(te)->doc.top = doc.top;
      R(te)->doc.bottom = doc.bottom;
    }
  } else {
    int32 v = 0, h = 0;
    TBarSizesOf(te, &v, &h);
    r->view = l.rect;
    if (r->mode & kTEVScroll) r->view.right = static_cast<int16>(r->view.right - v);
    if (r->mode & kTEHScroll) r->view.bottom = static_cast<int16>(r->view.bottom - h);
    // Without bars the view equals the saved rectangle, and the saved document is kept as it
    // stands.
    if (r->mode & (kTEVScroll | kTEHScroll)) {
      const Rect32 doc = R(te)->doc;
      ApplyOuterRect(te, &l.rect);
      R(te)->doc.top = doc.top;
      R(te)->doc.bottom = doc.bottom;
    }
  }
  gFontErr = status;
  *out = te;
  return mgNoErr;
}

MgErr TLoad(ResFileRefNum rfn, LStrHandle text, int32 id, TRec *out, int32 convert) {
  if (out) *out = nullptr;
  UHandle h = nullptr;
  int32 old = 0;
  // The new form is tried first; the old type is looked up only if that fails, and the flag then
  // tells Parse which layout to expect.
  MgErr err = RGet(rfn, kTRecType, id, &h);
  if (err != mgNoErr || !h) {
    old = 1;
    err = RGet(rfn, kOldTRecType, id, &h);
    if (err != mgNoErr || !h) {
      gFontErr = 0x02;
      return err != mgNoErr ? err : rNotFound;
    }
  }
  // Copied before the resource is released, because the parsed text pointer refers to these bytes
  // until the record has its own.
  std::vector<uInt8> bytes(*h, *h + AZGetHandleSize(h));
  ReleaseResource(h);
  gFontErr = 0;
  err = LoadFontMapOf(rfn);
  if (err == rNotFound) DBAssert(__FILE__, __LINE__, "the file has a font table");
  // A missing font table ends the load, but a corrupt one does not: references that cannot be
  // mapped then fall back to the application font in MapFont.
  if (err != mgNoErr && err != mCorruptErr) return err;
  // TLoadBytes assigns gFontErr afresh on success, so the font table's status is set aside and
  // merged in afterwards.
  const int32 status = gFontErr;
  err = TLoadBytes(bytes.data(), static_cast<int32>(bytes.size()), old, text, convert, out);
  gFontErr |= status;
  return err;
}

}  // extern "C"
