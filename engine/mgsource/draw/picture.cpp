// Pictures: the recorder behind the host drawing procedures while a picture
// is the port, the player that maps every record from the picture's frame
// into a destination, and the stored 'DSIM' form.
//
// Streams come from files, so the player trusts nothing in them: every
// record's fields are checked against its size, every tool reference
// against the definitions played so far, and a damaged record ends the
// playing. Records that would carry live engine objects (text records,
// images, system regions) are never written by the recorder, and such
// records read from a stream are skipped without their values being used.
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "drawport.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "wport.h"

namespace kx::draw {
namespace {

constexpr int32 kHead = 6;            // int16 opcode, int32 data size
constexpr int32 kPenDefSize = 28;     // a NewPen record's data
constexpr int32 kFlatFontMax = 256;   // a flattened font and its pad byte

int32 LengthOf(UHandle stream) {
  int32 n;
  std::memcpy(&n, *stream, 4);
  return n;
}
void SetLengthOf(UHandle stream, int32 n) { std::memcpy(*stream, &n, 4); }

// --- Recording -----------------------------------------------------------------

KXPicture *gRecording = nullptr;
struct SavedPort {
  int32 recording;
  const DrawProcTable *procs;
  void (*record)(int32, const int32 *, int32);
} gSaved{};

// The record being built: big-endian fields appended to a byte buffer.
class Writer {
 public:
  void I16(int32 v) {
    uInt8 b[2];
    StoreBE<int16>(b, static_cast<int16>(v));
    bytes_.insert(bytes_.end(), b, b + 2);
  }
  void I32(int32 v) {
    uInt8 b[4];
    StoreBE<int32>(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  void Bytes(const void *p, int32 n) {
    const uInt8 *b = static_cast<const uInt8 *>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // Rectangle words of the host procedures: top and bottom in the low
  // halves, left and right in the high ones.
  void RectWords(int32 a, int32 b) {
    I16(a & 0xFFFF);
    I16(static_cast<uInt32>(a) >> 16);
    I16(b & 0xFFFF);
    I16(static_cast<uInt32>(b) >> 16);
  }
  void RectOf(const Rect &r) {
    I16(r.top);
    I16(r.left);
    I16(r.bottom);
    I16(r.right);
  }
  void PenDef(const PenState &p) {
    I32(static_cast<int32>(p.fore));
    I32(static_cast<int32>(p.back));
    Bytes(p.pattern, 8);
    I16(p.width);
    I16(p.mode);
    I32(p.lineStyle);
    I32(p.fillRule);
  }
  const std::vector<uInt8> &Data() const { return bytes_; }

 private:
  std::vector<uInt8> bytes_;
};

// Appends one record to the recording picture's stream; false when the
// stream cannot grow (the record is then left out).
bool Append(KXPicture &pict, int32 opcode, const std::vector<uInt8> &data, int32 *headOffset = nullptr) {
  const int32 size = static_cast<int32>(data.size());
  const int32 length = LengthOf(pict.stream);
  const int32 at = 4 + length;
  if (AZSetHandleSize(pict.stream, at + kHead + size) != mgNoErr) {
    DBPrintf("picture recording: no memory for opcode %d", static_cast<int>(opcode));
    return false;
  }
  uInt8 *p = reinterpret_cast<uInt8 *>(*pict.stream) + at;
  StoreBE<int16>(p, static_cast<int16>(opcode));
  StoreBE<int32>(p + 2, size);
  if (size) std::memcpy(p + kHead, data.data(), size);
  SetLengthOf(pict.stream, length + kHead + size);
  if (headOffset) *headOffset = at;
  return true;
}

int32 ToolCount(const KXPicture &pict) {
  if (!pict.toolTable) return 0;
  int32 n;
  std::memcpy(&n, *pict.toolTable, 4);
  return n;
}

// Adds a tool entry for the definition at the offset; its index or -1.
int32 AddTool(KXPicture &pict, int32 kind, int32 offset) {
  const int32 n = ToolCount(pict);
  const int32 size = 4 + (n + 1) * 8;
  if (!pict.toolTable) {
    pict.toolTable = AZNewHandle(size);
    if (!pict.toolTable) return -1;
  } else if (AZSetHandleSize(pict.toolTable, size) != mgNoErr) {
    return -1;
  }
  uInt8 *t = reinterpret_cast<uInt8 *>(*pict.toolTable);
  const int32 entry[2] = {kind, offset};
  std::memcpy(t + 4 + n * 8, entry, 8);
  const int32 count = n + 1;
  std::memcpy(t, &count, 4);
  return n;
}

void ToolEntry(const KXPicture &pict, int32 i, int32 *kind, int32 *offset) {
  const uInt8 *t = reinterpret_cast<const uInt8 *>(*pict.toolTable) + 4 + i * 8;
  std::memcpy(kind, t, 4);
  std::memcpy(offset, t + 4, 4);
}

// The tool index of the pen in an off-line picture: an equal definition
// already in the stream, else a new one. -1 when it cannot be had.
int32 PenTool(KXPicture &pict, int32 pen) {
  PenState state{};
  if (DGetPenState(pen, kPenAllFields, &state) != mgNoErr) return -1;
  Writer def;
  def.PenDef(state);
  const int32 n = ToolCount(pict);
  for (int32 i = 0; i < n; ++i) {
    int32 kind, offset;
    ToolEntry(pict, i, &kind, &offset);
    if (kind != kPictNewPen) continue;
    const uInt8 *rec = reinterpret_cast<const uInt8 *>(*pict.stream) + offset;
    if (std::memcmp(rec + kHead, def.Data().data(), kPenDefSize) == 0) return i;
  }
  int32 offset = 0;
  if (!Append(pict, kPictNewPen, def.Data(), &offset)) return -1;
  return AddTool(pict, kPictNewPen, offset);
}

// The font reference of a text record: the standard fonts as their FontID
// less 100, others a definition's tool index. A reference that cannot be
// had (no memory) is the application font's.
int32 FontReference(KXPicture &pict, int32 font) {
  if (pict.online) return font;
  if (font == gAppFont || font == gSystemFont || font == gDialogFont) return font - 100;
  const int32 n = ToolCount(pict);
  for (int32 i = 0; i < n; ++i) {
    int32 kind, offset;
    ToolEntry(pict, i, &kind, &offset);
    if (kind != kPictNewFont) continue;
    const uInt8 *rec = reinterpret_cast<const uInt8 *>(*pict.stream) + offset;
    const int32 size = LoadBE<int32>(rec + 2);
    FontID f = 0;
    if (TUnflattenFontChecked(rec + kHead, size, &f) != mgNoErr) {
      TDisposeFont(f);
      continue;
    }
    const bool same = TFontCompare(f, font, 0x0F) == 0;
    TDisposeFont(f);
    if (same) return i;
  }
  uInt8 flat[kFlatFontMax] = {};
  TFlattenFont(font, flat);
  const int32 len = (flat[0] + 2) & ~1;  // length byte and text, even
  Writer def;
  def.Bytes(flat, len);
  int32 offset = 0;
  if (!Append(pict, kPictNewFont, def.Data(), &offset)) return gAppFont - 100;
  const int32 index = AddTool(pict, kPictNewFont, offset);
  return index < 0 ? gAppFont - 100 : index;
}

// The record hook: one call of a drawing procedure, its arguments as words.
void RecordCall(int32 opcode, const int32 *a, int32 count) {
  if (!gRecording || !gRecording->stream) return;
  KXPicture &pict = *gRecording;
  Writer w;
  auto need = [&](int32 n) { return count >= n; };
  switch (opcode) {
    case kPictSelectNormPen:
      if (!need(2)) return;
      w.I32(a[0]);
      w.I32(a[1]);
      break;
    case kPictSelectPen: {
      if (!need(3)) return;
      const int32 pen = a[0] == kCurrentPen ? gPort.pen : a[0];
      const int32 ref = pict.online ? pen : PenTool(pict, pen);
      if (ref < 0) return;
      w.I32(ref);
      w.I32(a[1]);
      w.I32(a[2]);
      break;
    }
    case kPictSetPenState: {
      if (!need(3)) return;
      const PenState *s = reinterpret_cast<const PenState *>(static_cast<intptr_t>(a[2]));
      const int32 mask = a[1] & kPenAllFields;
      const int32 ref = a[0] == -1 ? -1 : pict.online ? a[0] : PenTool(pict, a[0]);
      if (ref < -1 || !s) return;
      w.I32(ref);
      w.I32(mask);
      if (mask & kPenFore) w.I32(static_cast<int32>(s->fore));
      if (mask & kPenBack) w.I32(static_cast<int32>(s->back));
      if (mask & kPenPattern) w.Bytes(s->pattern, 8);
      if (mask & kPenWidth) w.I16(s->width);
      if (mask & kPenMode) w.I16(s->mode);
      if (mask & kPenLineStyle) w.I32(s->lineStyle);
      if (mask & kPenFillRule) w.I16(s->fillRule);
      break;
    }
    case kPictSetPixel:
    case kPictMoveTo:
    case kPictLineTo:
    case kPictMove:
    case kPictLine:  // (h, v) or (dh, dv) as v then h
      if (!need(2)) return;
      w.I16(a[1]);
      w.I16(a[0]);
      break;
    case kPictMHLineTo:
      if (!need(3)) return;
      w.I16(a[1]);
      w.I16(a[0]);
      w.I32(a[2] ? 1 : 0);
      break;
    case kPictFrameRect:
    case kPictPaintRect:
    case kPictFrameOval:
    case kPictPaintOval:
    case kPictSetClip:
      if (!need(2)) return;
      w.RectWords(a[0], a[1]);
      break;
    case kPictFrameArc:
    case kPictPaintArc:
    case kPictFrameRoundRect:
    case kPictPaintRoundRect:
      if (!need(4)) return;
      w.RectWords(a[0], a[1]);
      w.I16(a[2]);
      w.I16(a[3]);
      break;
    case kPictGrayOutRect:
      if (!need(3)) return;
      w.RectWords(a[0], a[1]);
      w.I32(a[2]);
      break;
    case kPictPolyLine:
    case kPictPaintPoly: {
      const bool paint = opcode == kPictPaintPoly;
      if (!need(paint ? 3 : 2)) return;
      const Point *pts = reinterpret_cast<const Point *>(static_cast<intptr_t>(a[0]));
      const int32 n = a[1];
      if (!pts || n < 0 || n > 0x3FFFFFF) return;
      w.I32(n);
      if (paint) w.I32(a[2]);
      for (int32 i = 0; i <= n; ++i) {
        w.I16(pts[i].v);
        w.I16(pts[i].h);
      }
      break;
    }
    case kPictPolyPatt: {
      if (!need(6)) return;
      const uInt8 *pattern = reinterpret_cast<const uInt8 *>(static_cast<intptr_t>(a[0]));
      const int16 *hs = reinterpret_cast<const int16 *>(static_cast<intptr_t>(a[2]));
      const int16 *vs = reinterpret_cast<const int16 *>(static_cast<intptr_t>(a[3]));
      const int32 n = a[1];
      if (!pattern || n < 0 || n > 0x3FFFFFF || (n && (!hs || !vs))) return;
      w.Bytes(pattern, 5);
      w.I32(n);
      for (int32 i = 0; i < n; ++i) w.I16(hs[i]);
      for (int32 i = 0; i < n; ++i) w.I16(vs[i]);
      w.RectWords(a[4], a[5]);
      break;
    }
    case kPictTBox: {
      // rect words, mode, text, length, font, fore, back, bw fore, bw back
      if (!need(10)) return;
      const uInt8 *text = reinterpret_cast<const uInt8 *>(static_cast<intptr_t>(a[3]));
      const int32 n = text ? a[4] : 0;
      if (n < 0 || n > 0x3FFFFFF) return;
      w.I32(n);
      w.RectWords(a[0], a[1]);
      w.I32(a[2]);
      w.Bytes(text, n);
      if (n & 1) w.Bytes("", 1);
      w.I32(a[5] == -1 ? -1 : FontReference(pict, a[5]));
      for (int32 k = 6; k < 10; ++k) w.I32(a[k]);
      break;
    }
    case kPictIDraw: {
      // image, source words, destination words, four colours, whether the
      // image is the picture's own copy
      if (!need(10) || !a[0]) return;
      UHandle &live = pict.liveImages;
      const int32 entry = a[9] ? -a[0] : a[0];
      if (!live) {
        live = AZNewHandle(0);
        if (!live) return;
      }
      if (AZPtrAndHand(reinterpret_cast<UPtr>(const_cast<int32 *>(&entry)), live, 4) != mgNoErr) return;
      w.I32(a[0]);
      w.RectWords(a[1], a[2]);
      w.RectWords(a[3], a[4]);
      for (int32 k = 5; k < 9; ++k) w.I32(a[k]);
      break;
    }
    case kPictMaskBits: {
      if (!need(3)) return;
      const uInt8 *bits = reinterpret_cast<const uInt8 *>(static_cast<intptr_t>(a[0]));
      if (!bits) return;
      w.Bytes(bits, 128);
      w.RectWords(a[1], a[2]);
      break;
    }
    case kPictFrameRgn:
    case kPictPaintRgn: {
      // The picture keeps a copy of its own, so that the caller's region
      // may change or go.
      if (!need(1) || !a[0]) return;
      const DRgnHandle copy = DRectRgn(nullptr);
      if (!copy) return;
      if (DCombineRgn(copy, static_cast<DRgnHandle>(a[0]), 0, 1) == 0) {
        DDestroyRgn(copy);
        return;
      }
      UHandle &live = pict.liveRegions;
      if (!live) live = AZNewHandle(0);
      if (!live || AZPtrAndHand(reinterpret_cast<UPtr>(const_cast<DRgnHandle *>(&copy)), live, 4) != mgNoErr) {
        DDestroyRgn(copy);
        return;
      }
      w.I32(static_cast<int32>(copy));
      break;
    }
    default:
      // Text records are live objects of this run: a picture never carries
      // them.
      return;
  }
  Append(pict, opcode, w.Data());
}

// --- Playing -------------------------------------------------------------------

// Pen fields that the pen table can make: the modes the device draws, the
// line styles there are and widths from 0 up.
bool PenFieldsOk(const PenState &s, int32 mask) {
  if ((mask & kPenMode) && !((s.mode >= kPenCopy && s.mode < kPenBic) || s.mode == kPenNotXor)) return false;
  if ((mask & kPenLineStyle) && (s.lineStyle < 0 || s.lineStyle > 6)) return false;
  if ((mask & kPenWidth) && s.width < 0) return false;
  return true;
}

// The bytes of one record's data, read with checks: a read past the data
// marks the record damaged.
class Reader {
 public:
  Reader(const uInt8 *p, int32 size) : p_(p), size_(size) {}
  bool Has(int32 n) const { return n >= 0 && at_ <= size_ - n; }
  int32 I16() {
    if (!Has(2)) return Fail();
    const int32 v = LoadBE<int16>(p_ + at_);
    at_ += 2;
    return v;
  }
  int32 I32() {
    if (!Has(4)) return Fail();
    const int32 v = LoadBE<int32>(p_ + at_);
    at_ += 4;
    return v;
  }
  const uInt8 *Bytes(int32 n) {
    if (!Has(n)) {
      Fail();
      return nullptr;
    }
    const uInt8 *b = p_ + at_;
    at_ += n;
    return b;
  }
  Rect RectOf() {
    Rect r;
    r.top = static_cast<int16>(I16());
    r.left = static_cast<int16>(I16());
    r.bottom = static_cast<int16>(I16());
    r.right = static_cast<int16>(I16());
    return r;
  }
  Point PointOf() {
    Point p;
    p.v = static_cast<int16>(I16());
    p.h = static_cast<int16>(I16());
    return p;
  }
  // All data read and nothing left over.
  bool Whole() const { return ok_ && at_ == size_; }
  bool Ok() const { return ok_; }

 private:
  int32 Fail() {
    ok_ = false;
    return 0;
  }
  const uInt8 *p_;
  int32 size_;
  int32 at_ = 0;
  bool ok_ = true;
};

// One record being played: its opcode, its data and a reader over them.
struct Record {
  int32 opcode;
  const uInt8 *data;
  int32 size;
  Reader r;
};

struct Player {
  const KXPicture &pict;
  Rect frame, dest, clip;
  int32 pictSize = 0;
  struct Tool {
    int32 kind, id;
  };
  std::vector<Tool> tools;  // the definitions played so far
  int32 toolLimit = 0;
  bool penSet = false;
  DColor fore = kDColorBlack, back = kDColorWhite, bwFore = kDColorBlack, bwBack = kDColorWhite;
  FontID prevFont = 0, scaledFont = 0;
  bool haveScaled = false;

  explicit Player(const KXPicture &p) : pict(p) {}

  bool LiveRegion(DRgnHandle rgn) const {
    if (!rgn || !pict.liveRegions) return false;
    const int32 n = AZGetHandleSize(pict.liveRegions) / 4;
    const DRgnHandle *all = reinterpret_cast<const DRgnHandle *>(*pict.liveRegions);
    for (int32 i = 0; i < n; ++i)
      if (all[i] == rgn) return true;
    return false;
  }
  // Whether an image record names an image this picture recorded in this
  // run (never a value that merely came with the stream).
  bool LiveImage(int32 image) const {
    if (!image || !pict.liveImages) return false;
    const int32 n = AZGetHandleSize(pict.liveImages) / 4;
    const int32 *ids = reinterpret_cast<const int32 *>(*pict.liveImages);
    for (int32 i = 0; i < n; ++i)
      if (ids[i] == image || ids[i] == -image) return true;
    return false;
  }

  DColor Fore(int32 c) {
    if (c == kDColorLastUsed) return fore;
    return static_cast<uInt32>(c) > kDColorLastUsed ? kDColorBlack : static_cast<DColor>(c);
  }
  DColor Back(int32 c) {
    if (c == kDColorLastUsed) return back;
    return static_cast<uInt32>(c) > kDColorLastUsed ? kDColorBlack : static_cast<DColor>(c);
  }
  DColor BWFore(int32 c) {
    if (c == kDColorLastUsed) return bwFore;
    return static_cast<DColor>(c) == kDColorWhite ? kDColorWhite : kDColorBlack;
  }
  DColor BWBack(int32 c) {
    if (c == kDColorLastUsed) return bwBack;
    return static_cast<DColor>(c) == kDColorBlack ? kDColorBlack : kDColorWhite;
  }

  void MapPt(Point *p) { DMapPt(p, &frame, &dest); }
  bool MapRect(Rect *r) {
    DMapRect(r, &frame, &dest);
    if (r->bottom <= r->top || r->right <= r->left) {
      DBPrintf("IDrawPicture: empty or invalid rect bounds");
      return false;
    }
    return true;
  }
  void FirstPen(bool move) {
    if (penSet) return;
    DSelectNormPen(kDColorBlack, kDColorBlack);
    if (move) DMoveTo(dest.left, dest.top);
    penSet = true;
  }

  // The engine pen of a pen reference; 0 when the reference names none.
  int32 PenOf(int32 ref) {
    if (pict.online) {
      PenState s;
      return ref >= 1 && DGetPenState(ref, 0, &s) == mgNoErr ? ref : 0;
    }
    if (ref < 0 || ref >= static_cast<int32>(tools.size()) || tools[ref].kind != kPictNewPen) return 0;
    return tools[ref].id;
  }
  // The font of a text record's reference; false when it names none.
  bool FontOf(int32 ref, FontID *out) {
    switch (ref) {
      case -1: *out = prevFont; return true;
      case -2: *out = gAppFont; return true;
      case -3: *out = gSystemFont; return true;
      case -4: *out = gDialogFont; return true;
      default: break;
    }
    if (pict.online || ref < 0) {
      // A live FontID (on-line) or a standard font's FontID less 100.
      *out = pict.online ? ref : ref + 100;
      return *out >= 0;
    }
    if (ref >= static_cast<int32>(tools.size()) || tools[ref].kind != kPictNewFont) return false;
    *out = tools[ref].id;
    return true;
  }

  // One record; false ends the playing.
  bool Play(int32 opcode, const uInt8 *data, int32 size);
  // One record of each kind, read and drawn; false ends the playing.
  bool PlaySelectNormPen(Record &rec);
  bool PlaySelectPen(Record &rec);
  bool PlaySetPenState(Record &rec);
  bool PlayAtPoint(Record &rec);
  bool PlayDistance(Record &rec);
  bool PlayRectShape(Record &rec);
  bool PlayArcShape(Record &rec);
  bool PlayGrayOut(Record &rec);
  bool PlayPoly(Record &rec);
  bool PlayPolyPatt(Record &rec);
  bool PlayText(Record &rec);
  bool PlayClip(Record &rec);
  bool PlayImage(Record &rec);
  bool PlayRegion(Record &rec);
  bool PlayMaskBits(Record &rec);
  bool PlayCopyBits(Record &rec);
  bool DefinePen(Record &rec);
  bool DefineFont(Record &rec);
  bool Damaged(int32 opcode, int32 size) {
    DBPrintf("IDrawPicture: opcode's datasize larger than the picture's data...  opcode=%d dataSize=%ld(+6)  "
             "pictSize=%ld",
             static_cast<int>(opcode), static_cast<long>(size), static_cast<long>(pictSize));
    return false;
  }
  bool Damaged(const Record &rec) { return Damaged(rec.opcode, rec.size); }
  // A record of a live object: passed over, never followed.
  bool SkipLiveObject(const Record &rec) {
    DBPrintf("IDrawPicture: record of a live object skipped  opcode=%d", static_cast<int>(rec.opcode));
    return true;
  }
  bool AddTool(int32 kind, int32 id) {
    if (static_cast<int32>(tools.size()) >= toolLimit) return false;
    tools.push_back({kind, id});
    return true;
  }
  void Finish() {
    for (const Tool &t : tools) {
      if (t.kind == kPictNewPen && t.id) DDestroyPen(t.id);
      if (t.kind == kPictNewFont) TDisposeFont(t.id);
    }
    tools.clear();
    if (haveScaled) TDisposeFont(scaledFont);
    haveScaled = false;
  }
};

bool Player::Play(int32 opcode, const uInt8 *data, int32 size) {
  Record rec{opcode, data, size, Reader(data, size)};
  switch (opcode) {
    case kPictSelectNormPen:
      return PlaySelectNormPen(rec);
    case kPictSelectPen:
      return PlaySelectPen(rec);
    case kPictSetPenState:
      return PlaySetPenState(rec);
    case kPictSetPixel:
    case kPictMoveTo:
    case kPictLineTo:
    case kPictMHLineTo:
      return PlayAtPoint(rec);
    case kPictMove:
    case kPictLine:
      return PlayDistance(rec);
    case kPictFrameRect:
    case kPictPaintRect:
    case kPictFrameOval:
    case kPictPaintOval:
      return PlayRectShape(rec);
    case kPictFrameArc:
    case kPictPaintArc:
    case kPictFrameRoundRect:
    case kPictPaintRoundRect:
      return PlayArcShape(rec);
    case kPictGrayOutRect:
      return PlayGrayOut(rec);
    case kPictPolyLine:
    case kPictPaintPoly:
      return PlayPoly(rec);
    case kPictPolyPatt:
      return PlayPolyPatt(rec);
    case kPictTBox:
      return PlayText(rec);
    case kPictLimitClip:
    case kPictSetClip:
      return PlayClip(rec);
    case kPictRestoreClip:
      return true;
    case kPictIDraw:
      return PlayImage(rec);
    case kPictFrameRgn:
    case kPictPaintRgn:
      return PlayRegion(rec);
    case kPictTDraw:
      // Live objects of the run that recorded them: their values are never
      // followed.
      return SkipLiveObject(rec);
    case kPictMaskBits:
      return PlayMaskBits(rec);
    case kPictCopyBits:
      return PlayCopyBits(rec);
    case kPictNewPen:
      return DefinePen(rec);
    case kPictNewFont:
      return DefineFont(rec);
    case kPictNewText:
      if (!AddTool(kPictNewText, 0)) return Damaged(rec);
      return true;
    case kPictNewImage:
      if (!AddTool(kPictNewImage, -1)) return Damaged(rec);
      return true;
    default:
      DBPrintf("IDrawPicture: invalid opcode");
      return false;
  }
}

bool Player::PlaySelectNormPen(Record &rec) {
  Reader &r = rec.r;
  const int32 c = r.I32(), bw = r.I32();
  if (!r.Whole()) return Damaged(rec);
  fore = Fore(c);
  bwFore = BWFore(bw);
  DSelectNormPen(fore, bwFore);
  if (!penSet) DMoveTo(dest.left, dest.top);
  penSet = true;
  return true;
}

bool Player::PlaySelectPen(Record &rec) {
  Reader &r = rec.r;
  const int32 ref = r.I32(), f = r.I32(), b = r.I32();
  if (!r.Whole()) return Damaged(rec);
  const int32 pen = PenOf(ref);
  if (!pen) return Damaged(rec);
  bwFore = BWFore(f);
  bwBack = BWBack(b);
  DSelectPen(pen, bwFore, bwBack);
  if (!penSet) DMoveTo(dest.left, dest.top);
  penSet = true;
  return true;
}

bool Player::PlaySetPenState(Record &rec) {
  Reader &r = rec.r;
  const int32 ref = r.I32(), mask = r.I32();
  PenState s{};
  if (mask & kPenFore) s.fore = Fore(r.I32());
  if (mask & kPenBack) s.back = Back(r.I32());
  if (mask & kPenPattern) {
    if (const uInt8 *p = r.Bytes(8)) std::memcpy(s.pattern, p, 8);
  }
  if (mask & kPenWidth) s.width = static_cast<int16>(r.I16());
  if (mask & kPenMode) s.mode = static_cast<int16>(r.I16());
  if (mask & kPenLineStyle) s.lineStyle = r.I32();
  if (mask & kPenFillRule) s.fillRule = r.I16();
  if (!r.Whole() || (mask & ~kPenAllFields) || !PenFieldsOk(s, mask)) return Damaged(rec);
  if (!mask) return true;
  const int32 pen = ref == -1 ? kCurrentPen : PenOf(ref);
  if (!pen) return Damaged(rec);
  if (mask & kPenFore) fore = s.fore;
  if (mask & kPenBack) back = s.back;
  DSetPenState(pen, mask, &s);
  return true;
}

bool Player::PlayAtPoint(Record &rec) {
  Reader &r = rec.r;
  const int32 opcode = rec.opcode;
  Point p = r.PointOf();
  const int32 flag = opcode == kPictMHLineTo ? r.I32() : 0;
  if (!r.Whole()) return Damaged(rec);
  FirstPen(true);
  MapPt(&p);
  if (opcode == kPictSetPixel) DSetPixel(p.h, p.v);
  if (opcode == kPictMoveTo) DMoveTo(p.h, p.v);
  if (opcode == kPictLineTo) DLineTo(p.h, p.v);
  if (opcode == kPictMHLineTo) DMHLineTo(p.h, p.v, flag);
  return true;
}

bool Player::PlayDistance(Record &rec) {
  Reader &r = rec.r;
  const int32 dv = r.I16(), dh = r.I16();
  if (!r.Whole()) return Damaged(rec);
  FirstPen(true);
  // A distance is mapped as the rectangle from the origin to it.
  Rect d{0, 0, static_cast<int16>(dv), static_cast<int16>(dh)};
  Rect from = frame, to = dest;
  from.top = from.left = to.top = to.left = 0;
  from.bottom = static_cast<int16>(frame.bottom - frame.top);
  from.right = static_cast<int16>(frame.right - frame.left);
  to.bottom = static_cast<int16>(dest.bottom - dest.top);
  to.right = static_cast<int16>(dest.right - dest.left);
  DMapRect(&d, &from, &to);
  if (rec.opcode == kPictMove)
    DMove(d.right - d.left, d.bottom - d.top);
  else
    DLine(d.right - d.left, d.bottom - d.top);
  return true;
}

bool Player::PlayRectShape(Record &rec) {
  Reader &r = rec.r;
  const int32 opcode = rec.opcode;
  Rect box = r.RectOf();
  if (!r.Whole()) return Damaged(rec);
  FirstPen(false);
  if (!MapRect(&box)) return true;
  if (opcode == kPictFrameRect) DFrameRect(&box);
  if (opcode == kPictPaintRect) DPaintRect(&box);
  if (opcode == kPictFrameOval) DFrameOval(&box);
  if (opcode == kPictPaintOval) DPaintOval(&box);
  return true;
}

bool Player::PlayArcShape(Record &rec) {
  Reader &r = rec.r;
  const int32 opcode = rec.opcode;
  Rect box = r.RectOf();
  const int32 x = r.I16(), y = r.I16();
  if (!r.Whole()) return Damaged(rec);
  FirstPen(true);
  if (!MapRect(&box)) return true;
  if (opcode == kPictFrameArc) DFrameArc(&box, x, y);
  if (opcode == kPictPaintArc) DPaintArc(&box, x, y);
  if (opcode == kPictFrameRoundRect) DFrameRoundRect(&box, x, y);
  if (opcode == kPictPaintRoundRect) DPaintRoundRect(&box, x, y);
  return true;
}

bool Player::PlayGrayOut(Record &rec) {
  Reader &r = rec.r;
  Rect box = r.RectOf();
  const int32 c = r.I32();
  if (!r.Whole()) return Damaged(rec);
  fore = Fore(c);
  if (!MapRect(&box)) return true;
  // The grey-out draws with a pen of its own, but drawing needs some pen
  // current: a picture that begins with one gets the black normal pen, and
  // the first pen of the records after it is still chosen as for a first.
  if (!penSet) DSelectNormPen(kDColorBlack, kDColorBlack);
  DGrayOutRect(&box, fore);
  return true;
}

bool Player::PlayPoly(Record &rec) {
  Reader &r = rec.r;
  const int32 opcode = rec.opcode, size = rec.size;
  const int32 n = r.I32();
  const int32 flag = opcode == kPictPaintPoly ? r.I32() : 0;
  if (!r.Ok() || n < 0 || !r.Has(4) || n > (size - 8) / 4) return Damaged(rec);
  std::vector<Point> pts(static_cast<size_t>(n) + 1);
  for (Point &p : pts) p = r.PointOf();
  if (!r.Whole()) return Damaged(rec);
  FirstPen(true);
  for (Point &p : pts) MapPt(&p);
  if (opcode == kPictPolyLine)
    DPolyLine(pts.data(), n);
  else
    DPaintPoly(pts.data(), n, flag);
  return true;
}

bool Player::PlayPolyPatt(Record &rec) {
  Reader &r = rec.r;
  const uInt8 *pattern = r.Bytes(5);
  const int32 n = r.I32();
  if (!r.Ok() || n < 0 || n > (rec.size - 17) / 4) return Damaged(rec);
  std::vector<int16> hs(n), vs(n);
  for (int16 &h : hs) h = static_cast<int16>(r.I16());
  for (int16 &v : vs) v = static_cast<int16>(r.I16());
  Rect box = r.RectOf();
  if (!r.Whole()) return Damaged(rec);
  FirstPen(true);
  for (int32 i = 0; i < n; ++i) {
    Point p{vs[i], hs[i]};
    MapPt(&p);
    hs[i] = p.h;
    vs[i] = p.v;
  }
  DMapRect(&box, &frame, &dest);
  DPolyPatt(pattern, n, hs.data(), vs.data(), &box);
  return true;
}

bool Player::PlayText(Record &rec) {
  Reader &r = rec.r;
  const int32 size = rec.size;
  const int32 n = r.I32();
  Rect box = r.RectOf();
  const int32 mode = r.I32();
  if (!r.Ok() || n < 0 || n > size - 36 || size != ((n + 1) & ~1) + 36) return Damaged(rec);
  const uInt8 *text = r.Bytes((n + 1) & ~1);
  const int32 ref = r.I32();
  const int32 f = r.I32(), b = r.I32(), bf = r.I32(), bb = r.I32();
  if (!r.Whole()) return Damaged(rec);
  FontID font = 0;
  if (!FontOf(ref, &font)) return Damaged(rec);
  if (font != prevFont || !haveScaled) {
    if (haveScaled) TDisposeFont(scaledFont);
    scaledFont = TScaleFont(font, &frame, &dest);
    haveScaled = true;
    prevFont = font;
  }
  DMapRect(&box, &frame, &dest);
  TBox(&box, mode, text, n, scaledFont, Fore(f), Back(b), BWFore(bf), BWBack(bb));
  return true;
}

bool Player::PlayClip(Record &rec) {
  Reader &r = rec.r;
  Rect box = r.RectOf();
  if (!r.Whole()) return Damaged(rec);
  DMapRect(&box, &frame, &dest);
  Rect limited;
  if (!DSectRect(&box, &clip, &limited)) limited = Rect{clip.top, clip.left, clip.top, clip.left};
  if (!WPortWindow())
    DSetPortClip(&limited);
  else if (rec.opcode == kPictLimitClip)
    WLimitClip(&limited, nullptr);
  else
    WSetClipRect(&limited, nullptr);
  return true;
}

bool Player::PlayImage(Record &rec) {
  Reader &r = rec.r;
  const int32 image = r.I32();
  Rect src = r.RectOf(), dst = r.RectOf();
  const int32 f = r.I32(), b = r.I32(), bf = r.I32(), bb = r.I32();
  if (!r.Whole()) return Damaged(rec);
  if (!LiveImage(image)) return SkipLiveObject(rec);
  DMapRect(&dst, &frame, &dest);
  const bool noSource = !src.top && !src.left && !src.bottom && !src.right;
  IDraw(image, noSource ? nullptr : &src, &dst, Fore(f), Back(b), BWFore(bf), BWBack(bb));
  return true;
}

bool Player::PlayRegion(Record &rec) {
  Reader &r = rec.r;
  const DRgnHandle rgn = static_cast<DRgnHandle>(r.I32());
  if (!r.Whole()) return Damaged(rec);
  if (!LiveRegion(rgn)) return SkipLiveObject(rec);
  // Regions are not scaled, only moved with the destination; the move
  // is made on a copy, so that every playing starts from the recorded
  // place.
  const int32 dh = dest.left - frame.left, dv = dest.top - frame.top;
  const DRgnHandle moved = DRectRgn(nullptr);
  if (!moved) return true;
  DCombineRgn(moved, rgn, 0, 1);
  if (dh || dv) {
    DBPrintf("IDrawPicture: regions cannot be scaled yet");
    DOffsetRgn(moved, dh, dv);
  }
  FirstPen(true);
  if (rec.opcode == kPictFrameRgn)
    DFrameRgn(moved);
  else
    DPaintRgn(moved);
  DDestroyRgn(moved);
  return true;
}

bool Player::PlayMaskBits(Record &rec) {
  // 32 rows of 32 one-bit pixels and the Rect: checked, but drawing
  // masks belongs to the image manager, which this player does not
  // reach; the record is passed over.
  Reader &r = rec.r;
  const uInt8 *bits = r.Bytes(128);
  Rect box = r.RectOf();
  if (!r.Whole()) return Damaged(rec);
  DMapRect(&box, &frame, &dest);
  if (auto f = DrawNeighbourHooks().drawMaskBits)
    f(bits, &box);
  else
    DBPrintf("IDrawPicture: mask bits not drawn without the image manager");
  return true;
}

bool Player::PlayCopyBits(Record &rec) {
  Reader &r = rec.r;
  const int32 total = r.I32();
  Rect bounds = r.RectOf();
  const int32 depth = r.I16();
  const int32 f = r.I32(), b = r.I32();
  const int32 c = r.I16();
  const int32 flags = c ? r.I16() : 0;
  if (!r.Ok() || c < 0 || c > 255) return Damaged(rec);
  std::vector<DColor> colours(c ? c + 1 : 0);
  for (DColor &col : colours) {
    r.I16();
    const uInt32 red = static_cast<uInt16>(r.I16()), green = static_cast<uInt16>(r.I16()),
                 blue = static_cast<uInt16>(r.I16());
    col = static_cast<DColor>((red >> 8) << 16 | (green >> 8) << 8 | blue >> 8);
  }
  const int32 width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  const bool depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
                       depth == 32;
  if (!r.Ok() || !depthOk || width <= 0 || height <= 0 || total < 0 || total % height) return Damaged(rec);
  const int32 rowBytes = total / height;
  if (static_cast<int64>(width) * depth > static_cast<int64>(rowBytes) * 8) return Damaged(rec);
  const uInt8 *pixels = r.Bytes(total);
  if (!r.Whole()) return Damaged(rec);
  BitCopyRec bits{};
  bits.rowBytes = rowBytes;
  bits.source = Rect{0, 0, static_cast<int16>(height), static_cast<int16>(width)};
  bits.dest = bounds;
  DMapRect(&bits.dest, &frame, &dest);
  bits.depth = static_cast<int16>(depth);
  bits.fore = Fore(f);
  bits.back = Back(b);
  bits.colourCount = static_cast<int16>(colours.size());
  bits.colourFlags = static_cast<int16>(flags);
  DDrawBits(&bits, colours.empty() ? nullptr : colours.data(), pixels);
  return true;
}

bool Player::DefinePen(Record &rec) {
  Reader &r = rec.r;
  PenState s{};
  s.fore = Fore(r.I32());
  s.back = Back(r.I32());
  if (const uInt8 *p = r.Bytes(8)) std::memcpy(s.pattern, p, 8);
  s.width = static_cast<int16>(r.I16());
  s.mode = static_cast<int16>(r.I16());
  s.lineStyle = r.I32();
  s.fillRule = r.I32();
  if (!r.Whole() || !PenFieldsOk(s, kPenAllFields)) return Damaged(rec);
  if (static_cast<int32>(tools.size()) >= toolLimit) return Damaged(rec);
  const int32 pen = DNewPen(-1, kPenAllFields, &s);
  if (!AddTool(kPictNewPen, pen > 0 ? pen : 0)) return Damaged(rec);
  return true;
}

bool Player::DefineFont(Record &rec) {
  if (static_cast<int32>(tools.size()) >= toolLimit) return Damaged(rec);
  FontID font = 0;
  if (TUnflattenFontChecked(rec.data, rec.size, &font) != mgNoErr) {
    TDisposeFont(font);
    return Damaged(rec);
  }
  AddTool(kPictNewFont, font);
  prevFont = font;
  return true;
}

}  // namespace

MgErr PictNew(const Rect &frame, int32 depth, KXPicture *out) {
  *out = KXPicture{};
  out->stream = AZNewHandle(4);
  if (!out->stream) return mFullErr;
  SetLengthOf(out->stream, 0);
  out->frame.frame = frame;
  out->frame.depth = depth;
  return mgNoErr;
}

void PictDispose(KXPicture *pict) {
  if (!pict) return;
  if (gRecording == pict) PictClose(pict);
  if (pict->stream) AZDisposeHandle(pict->stream);
  if (pict->toolTable) AZDisposeHandle(pict->toolTable);
  if (pict->liveImages) AZDisposeHandle(pict->liveImages);
  PictDisposeRegions(pict);
  *pict = KXPicture{};
}

void PictDisposeRegions(KXPicture *pict) {
  if (!pict || !pict->liveRegions) return;
  const int32 n = AZGetHandleSize(pict->liveRegions) / 4;
  for (int32 i = 0; i < n; ++i) DDestroyRgn(reinterpret_cast<const DRgnHandle *>(*pict->liveRegions)[i]);
  AZDisposeHandle(pict->liveRegions);
  pict->liveRegions = nullptr;
}

MgErr PictOpen(KXPicture *pict) {
  if (!pict || !pict->stream || gRecording) return mgArgErr;
  if (AZSetHandleSize(pict->stream, 4) != mgNoErr) return mFullErr;
  SetLengthOf(pict->stream, 0);
  if (pict->toolTable) AZDisposeHandle(pict->toolTable);
  pict->toolTable = nullptr;
  pict->frame.tools = 0;
  PictDisposeRegions(pict);
  auto &hooks = DrawNeighbourHooks();
  gSaved = {gPort.recording, gPort.procs, hooks.record};
  gRecording = pict;
  hooks.record = RecordCall;
  gPort.recording = 1;
  gPort.procs = &gHostProcs;
  return mgNoErr;
}

void PictClose(KXPicture *pict) {
  if (!pict || gRecording != pict) return;
  gPort.recording = gSaved.recording;
  gPort.procs = gSaved.procs;
  DrawNeighbourHooks().record = gSaved.record;
  gRecording = nullptr;
  pict->frame.tools = ToolCount(*pict);
  if (pict->toolTable) AZDisposeHandle(pict->toolTable);
  pict->toolTable = nullptr;
}

void PictDraw(const KXPicture &pict, const Rect *dest) {
  if (!pict.stream || !dest) return;
  const int32 handleSize = AZGetHandleSize(pict.stream);
  if (handleSize < 4) return;
  Player player(pict);
  player.frame = pict.frame.frame;
  player.dest = *dest;
  player.toolLimit = pict.online ? 0 : pict.frame.tools;
  player.prevFont = gAppFont;
  try {
    player.tools.reserve(static_cast<size_t>(player.toolLimit > 0 ? player.toolLimit : 0));
  } catch (...) {
    return;
  }
  // The clip is limited to the destination (a window port's through the
  // window layer, which keeps it) and put back after.
  WClipSave saved{};
  const bool window = WPortWindow() != nullptr;
  const Rect portClip = gPort.clipRect;
  if (window) {
    WLimitClip(dest, &saved);
  } else {
    Rect limited;
    if (!DSectRect(dest, &portClip, &limited)) limited = Rect{dest->top, dest->left, dest->top, dest->left};
    DSetPortClip(&limited);
  }
  player.clip = gPort.clipRect;
  int32 remaining = LengthOf(pict.stream);
  player.pictSize = remaining;
  // The length word may claim more than the handle holds.
  if (remaining > handleSize - 4) remaining = handleSize - 4;
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*pict.stream) + 4;
  while (remaining > 0) {
    if (remaining < kHead) {
      player.Damaged(0, remaining - kHead);
      break;
    }
    const int32 opcode = LoadBE<int16>(p);
    const int32 size = LoadBE<int32>(p + 2);
    if (size < 0 || size > remaining - kHead) {
      player.Damaged(opcode, size);
      break;
    }
    remaining -= size + kHead;
    // The stream may move while drawing allocates: the record is played
    // from a copy.
    std::vector<uInt8> data(p + kHead, p + kHead + size);
    const int32 offset = static_cast<int32>(p - reinterpret_cast<const uInt8 *>(*pict.stream));
    if (!player.Play(opcode, data.data(), size)) break;
    p = reinterpret_cast<const uInt8 *>(*pict.stream) + offset + kHead + size;
  }
  player.Finish();
  if (window)
    WRestoreClip(&saved);
  else
    DSetPortClip(&portClip);
}

bool PictCountDefinitions(const uInt8 *records, int32 length, int32 *count) {
  *count = 0;
  int32 at = 0;
  while (at < length) {
    const int32 remaining = length - at;
    if (remaining < kHead) {
      DBPrintf("ICreatePict: pictDataSize<0...  opcode=%d dataSize=%d(+6)\t pictSize=%d", 0,
               static_cast<int>(remaining - kHead), static_cast<int>(length));
      return false;
    }
    const int32 opcode = LoadBE<int16>(records + at);
    const int32 size = LoadBE<int32>(records + at + 2);
    if (size < 0 || size > remaining - kHead) {
      DBPrintf("ICreatePict: pictDataSize<0...  opcode=%d dataSize=%d(+6)\t pictSize=%d", static_cast<int>(opcode),
               static_cast<int>(size), static_cast<int>(length));
      return false;
    }
    if (opcode >= kPictNewPen && opcode <= kPictNewImage) ++*count;
    at += kHead + size;
  }
  return true;
}

MgErr PictFromDSIM(const uInt8 *data, int32 size, KXPicture *out) {
  *out = KXPicture{};
  if (!data || size < 12) return mCorruptErr;
  Rect frame{static_cast<int16>(LoadBE<int16>(data)), static_cast<int16>(LoadBE<int16>(data + 2)),
             static_cast<int16>(LoadBE<int16>(data + 4)), static_cast<int16>(LoadBE<int16>(data + 6))};
  const int32 depth = LoadBE<int16>(data + 8);
  int32 start, length, tools;
  if (size >= 18 && LoadBE<int32>(data + 14) == 0) {
    // The older head: frame, depth, 4 bytes, a zero word; records to the end.
    start = 18;
    length = size - 18;
    tools = -1;
  } else {
    if (size < 16) return mCorruptErr;
    tools = LoadBE<int16>(data + 10);
    length = LoadBE<int32>(data + 12);
    start = 16;
    if (length < 0 || length > size - 16) return mCorruptErr;
  }
  // A record that runs past the records' end does not refuse the picture:
  // playing stops there, so the definitions before it are all that playing
  // can reach, and they are the picture's count (the stored count may
  // include definitions past the damage, never fewer than those before
  // it). A whole stream must match its stored count exactly.
  int32 counted = 0;
  const bool whole = PictCountDefinitions(data + start, length, &counted);
  if (tools < 0) tools = counted;
  if (whole ? tools != counted : tools < counted) return mCorruptErr;
  tools = counted;
  if (PictNew(frame, depth, out) != mgNoErr) return mFullErr;
  if (AZSetHandleSize(out->stream, 4 + length) != mgNoErr) {
    PictDispose(out);
    return mFullErr;
  }
  std::memcpy(reinterpret_cast<uInt8 *>(*out->stream) + 4, data + start, length);
  SetLengthOf(out->stream, length);
  out->frame.tools = tools;
  return mgNoErr;
}

MgErr PictToDSIM(const KXPicture &pict, UHandle *out) {
  *out = nullptr;
  if (!pict.stream || pict.online) return mgArgErr;
  const int32 handleSize = AZIsValidHandle(pict.stream) ? AZGetHandleSize(pict.stream) : DSGetHandleSize(pict.stream);
  const int32 length = std::min(LengthOf(pict.stream), handleSize - 4);
  // The records to keep: everything but the live objects' records; a
  // record that runs past the end ends the walk.
  std::vector<uInt8> kept;
  const uInt8 *records = reinterpret_cast<const uInt8 *>(*pict.stream) + 4;
  for (int32 at = 0; length - at >= kHead;) {
    const int32 opcode = LoadBE<int16>(records + at);
    const int32 size = LoadBE<int32>(records + at + 2);
    if (size < 0 || size > length - at - kHead) break;
    const bool live = opcode == kPictTDraw || opcode == kPictIDraw || opcode == kPictFrameRgn || opcode == kPictPaintRgn;
    if (!live) kept.insert(kept.end(), records + at, records + at + kHead + size);
    at += kHead + size;
  }
  const int32 kept32 = static_cast<int32>(kept.size());
  UHandle h = AZNewHandle(16 + kept32);
  if (!h) return mFullErr;
  uInt8 *p = reinterpret_cast<uInt8 *>(*h);
  const Rect &f = pict.frame.frame;
  StoreBE<int16>(p, f.top);
  StoreBE<int16>(p + 2, f.left);
  StoreBE<int16>(p + 4, f.bottom);
  StoreBE<int16>(p + 6, f.right);
  StoreBE<int16>(p + 8, static_cast<int16>(pict.frame.depth));
  StoreBE<int16>(p + 10, static_cast<int16>(pict.frame.tools));
  StoreBE<int32>(p + 12, kept32);
  if (kept32) std::memcpy(p + 16, kept.data(), kept.size());
  *out = h;
  return mgNoErr;
}

}  // namespace kx::draw
