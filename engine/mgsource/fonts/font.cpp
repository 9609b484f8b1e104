// The font manager's table: shared, reference-counted entries named by
// FontID, the standard fonts, measuring, derived fonts and comparison.
#include <cmath>
#include <cstring>

#include "fontimpl.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"

extern "C" {
// Keeps fonts in one handle-based table in which a FontID is the index of an entry holding a
// system font object, a name, metrics and a reference count. TNewFont finds a matching entry or
// makes one, and TModifyFont goes through it. TDisposeFont drops a reference, usually leaving the
// entry behind for later reuse. Measuring prefers widths cached when the entry was made and falls
// back to the system. TXInitFonts sets up the standard fonts and TXFinishFonts releases
// everything. Results go to gFontErr. The table can move when it grows, so entry pointers must be
// fetched again by id.
int32 gFontErr = 0;
// When set, TTextSize ignores cached widths and asks the system each time, and AnalyseWidths stops
// building them.
Bool32 gUseNativeFontSizing = 0;
// -1 means no font yet. ValidFont rejects it, so EntryOrApp yields null until gAppFont is set.
FontID gAppFont = -1, gSystemFont = -1, gDialogFont = -1, gBoldAppFont = -1, gFixedFont = -1;
}

namespace kx {
namespace {

using namespace kxplat;

// The length byte is a separate literal because a hex escape takes in every hex digit after it:
// "\x010" would be one character, not two.
constexpr uInt8 kAppName[] = "\x01" "0";
constexpr uInt8 kSysName[] = "\x01" "1";
constexpr uInt8 kDlgName[] = "\x01" "2";

bool SameName(ConstPStr a, ConstPStr b) { return PStrCaseCmp(a, b) == 0; }

// Windows-style weight of an entry weight (-1000..1000).
int32 SystemWeight(int32 weight) {
  // Negative weights span three steps of 100 below 400 and positive ones five above it: -1000
  // gives 100, 0 gives 400, 600 gives 3 + 4 = 7, so 700, and 1000 gives 900.
  const int32 k = weight < 0 ? 3 : 5;
  return ((k * weight) / 1000 + 4) * 100;
}

// Entry weight of a system weight.
int32 EntryWeight(int32 w) {
  // A zero weight means no preference in a LOGFONTA, so it becomes the neutral 0; the formula
  // below would give -1333.
  if (w == 0) return 0;
  // The two slopes match the two ranges: 100 gives -1000, 400 gives 0, 700 gives 600 and 900 gives
  // 1000.
  return w <= 400 ? (w - 400) * 10 / 3 : (w - 400) * 2;
}

// Makes room for one more entry; the caller raises count itself. It may move the table, so an
// entry pointer taken before the call must not be used after it.
bool GrowTable(FontState &s) {
  if (!s.table) {
    s.table = AZNewHClr(static_cast<int32>(sizeof(FontEntry)) * kTableStep);
    s.count = 0;
    return s.table != nullptr;
  }
  // The handle grows a whole step at a time, so it is full just when count is a multiple of the
  // step. A count of 0 needs nothing, as the first allocation already holds one step.
  if (s.count > 0 && s.count % kTableStep == 0)
    return AZSetHSzClr(s.table, static_cast<int32>(sizeof(FontEntry)) * (s.count + kTableStep)) == mgNoErr;
  return true;
}

void ReleaseEntry(FontEntry &e) {
  // Stock objects belong to the system and must not be deleted, which is why kFontStock has to be
  // set on any entry that holds one.
  if (!(e.style & kFontStock) && e.font) DeleteFont(e.font);
  if (e.name) AZDisposeHandle(e.name);
  // A cleared entry has no name, and that is how TNewFont recognises a free slot.
  e = FontEntry{};
}

// Fixed width, width flags and the width table of an entry.
void AnalyseWidths(FontID id) {
  // The entry must already have its name, since the width table is stored behind it. Clearing both
  // fields first means each early return below leaves the entry measured through the system.
  FontEntry *e = &Entries()[id];
  e->fixedWidth = 0;
  e->widthFlags = 0;
  // An entry left at size 0, as when a stock object stands in for a standard font, gets no cached
  // widths.
  if (e->size <= 0) return;
  TEXTMETRICA tm{};
  GetFontTextMetrics(e->font, &tm);
  if (tm.tmCharSet != kAnsiCharset) e->widthFlags |= kFontNotAnsi;
  if (tm.tmPitchAndFamily & (kTmTrueType | kTmVector)) e->widthFlags |= kFontScalable;
  if ((e->style & kFontExact) || gUseNativeFontSizing) return;
  // The widths come from the realised font, looked up once rather than by
  // an extent call per character (each would look the handle up again).
  const std::shared_ptr<FontInstance> realised = FontOfHandle(e->font);
  auto extent = [&](const uInt8 *bytes, int count) { return realised ? realised->TextWidth(bytes, count) : 0; };
  int32 w[256];
  for (int32 c = 0; c < 256; ++c) {
    const uInt8 b = static_cast<uInt8>(c);
    const std::int32_t width = extent(&b, 1);
    // Widths are stored as single bytes, so one character of 256 or more rules out the cache for
    // the whole font.
    if (width >= 256 || width < 0) return;
    w[c] = width;
  }
  const std::int32_t wi = extent(reinterpret_cast<const uInt8 *>("Wi"), 2);
  // Adding up single widths is right only if the font sets pairs without adjustment. With W at 11
  // and i at 3, "Wi" must measure 14; otherwise the system measures the text.
  if (wi != w[uInt8{'W'}] + w[uInt8{'i'}]) return;
  // Tabs are measured as spaces, as SystemTextWidth does too.
  w[uInt8{'\t'}] = w[uInt8{' '}];
  bool allSame = true;
  for (int32 c = 1; c < 256; ++c) allSame = allSame && w[c] == w[0];
  if (allSame) {
    e->widthFlags |= kFontHexDigitsAsSpace;
    // If the font could not be realised, all widths are 0 and so is fixedWidth. TTextSize takes 0
    // as not fixed and asks the system.
    e->fixedWidth = static_cast<int16>(w[0]);
    return;
  }
  bool digits = true;
  for (const char *p = "0123456789ABCDEF"; *p; ++p) digits = digits && w[static_cast<uInt8>(*p)] == w[uInt8{' '}];
  if (digits) e->widthFlags |= kFontHexDigitsAsSpace;
  if (e->widthFlags & kFontNotAnsi) return;
  const int32 nameSize = 1 + (*e->name)[0];
  // On failure the table flag stays unset, so the entry remains usable without a table.
  if (AZSetHandleSize(e->name, nameSize + 256) != mgNoErr) return;
  // The resize works on handle memory, so the entry pointer is taken afresh before the table is
  // written.
  e = &Entries()[id];
  for (int32 c = 0; c < 256; ++c) (*e->name)[nameSize + c] = static_cast<uInt8>(w[c]);
  e->widthFlags |= kFontWidthTable;
}

// The description of a standard font asked for at size 0; false when only
// a stock object can stand in (*stock set).
bool StandardDescription(ConstPStr name, LOGFONTA *lf, uInt32 *stock) {
  // The system font tries the menu font first and then the icon title font; the other two names
  // start at the icon title font.
  if (SameName(name, kSysName)) {
    if (GetSystemFontDescription(kMenuFont, lf) || GetSystemFontDescription(kIconTitleFont, lf)) return true;
    *stock = GetStockFont(kSystemFont);
    return false;
  }
  if (GetSystemFontDescription(kIconTitleFont, lf)) return true;
  // The stock system and variable-pitch fonts share the ANSI set here, so
  // the second source never answers.
  if (SameName(name, kAppName)) {
    *stock = GetStockFont(kAnsiVarFont);
    return false;
  }
  // The dialog font has no stock fallback of its own: a description is built from the metrics and
  // face of the stock variable-pitch font, so the caller creates a real font object.
  TEXTMETRICA tm{};
  const HFONT var = GetStockFont(kAnsiVarFont);
  GetFontTextMetrics(var, &tm);
  *lf = LOGFONTA{};
  lf->lfHeight = tm.tmHeight;
  lf->lfWeight = tm.tmWeight;
  GetFontFace(var, sizeof lf->lfFaceName, lf->lfFaceName);
  return true;
}

}  // namespace

// Held by pointer and not deleted, so no destructor runs at exit and late callers can still reach
// the state.
FontState &Fonts() {
  static FontState *s = new FontState;  // lives until the process ends
  return *s;
}

// The pointer holds only until the table is resized. Keep the id across calls that can add or trim
// entries, and call this again.
FontEntry *Entries() { return Fonts().table ? reinterpret_cast<FontEntry *>(*Fonts().table) : nullptr; }

// An entry with a count of 0 may still hold its font and name for reuse, but its id is not valid
// until TNewFont hands it out again.
bool ValidFont(FontID id) {
  const FontState &s = Fonts();
  return s.table && id >= 0 && id < s.count && Entries()[id].refCount >= 1;
}

// Replaces a bad id by the application font and writes that id back, so the caller must go on with
// the changed value. gFontErr becomes 16 even when the substitute works; null means there is no
// application font either.
FontEntry *EntryOrApp(FontID *id) {
  if (!ValidFont(*id)) {
    gFontErr = 16;
    *id = gAppFont;
    if (!ValidFont(*id)) return nullptr;
  }
  return &Entries()[*id];
}

ConstPStr EntryName(const FontEntry &e) { return e.name ? *e.name : nullptr; }

const uInt8 *EntryWidths(const FontEntry &e) {
  // The 256 width bytes follow the name in the same handle: for a name of 3 characters they begin
  // at byte 4, after the length byte and the name.
  return (e.widthFlags & kFontWidthTable) && e.name ? *e.name + 1 + (*e.name)[0] : nullptr;
}

bool NameIsStandard(ConstPStr name) {
  return SameName(name, kAppName) || SameName(name, kSysName) || SameName(name, kDlgName);
}

int32 SystemTextWidth(uInt32 font, const uInt8 *text, int32 len) {
  if (len <= 0) return 0;
  // Works on a copy because tabs and zero bytes are measured as spaces and the caller's text must
  // stay unchanged.
  std::vector<uInt8> copy(text, text + len);
  for (uInt8 &b : copy)
    if (b == '\t' || b == 0) b = ' ';
  std::int32_t w = 0;
  GetFontTextExtent(font, copy.data(), len, &w, nullptr);
  return w;
}

}  // namespace kx

using namespace kx;
using namespace kxplat;

extern "C" {

// Returns an entry with one more reference for the caller, or -1 when memory runs out. The font
// object is created before a slot is taken, so each later failure has to delete it unless it is a
// stock object.
FontID TNewFont(ConstPStr name, int32 size, int32 style, int32 weight) {
  static const uInt8 kEmpty[1] = {0};
  if (!name) name = kEmpty;
  FontState &s = Fonts();
  gFontErr = 0;
  // Clamped before the search, so requests for 1000 and 1500 share one entry.
  weight = weight < -1000 ? -1000 : weight > 1000 ? 1000 : weight;
  style &= kMatchBits;
  if (!s.table && !GrowTable(s)) return -1;
  FontID freeSlot = -1, reusable = -1;
  for (FontID i = 0; i < s.count; ++i) {
    FontEntry &e = Entries()[i];
    if (!e.name) {
      // Keeps the first free slot but, below, the last unreferenced entry. A free slot is
      // preferred, since using it throws away no cached font.
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    // A standard font at size 0 is found again by the same request, though
    // the desktop's description gave it its size, style and weight.
    const bool same = (size == 0 && e.described && style == 0 && weight == 0) ||
                      (e.size == size && (e.style & kMatchBits) == style && e.weight == weight);
    if (same && SameName(*e.name, name)) {
      // This also revives an entry whose count had dropped to 0, without creating a font again.
      ++e.refCount;
      // Every request that lands on a substituted entry reports the substitution again, not just
      // the one that made it.
      if (e.style & kFontSubstituted) gFontErr |= 0x04;
      return i;
    }
    if (e.refCount == 0) reusable = i;
  }

  // Face and parameters.
  char face[256] = "";
  int32 charSet = kAnsiCharset;
  bool fromDescription = false;
  uInt32 stock = 0;
  if (!NameIsStandard(name)) {
    PToCStr(name, face);
  } else if (size != 0) {
    // A standard name is not a face name. At a given size it takes the face of the current
    // standard font, or Helvetica before that font exists.
    FontID current = SameName(name, kAppName) ? gAppFont : SameName(name, kSysName) ? gSystemFont : gDialogFont;
    if (ValidFont(current)) {
      GetFontFace(Entries()[current].font, sizeof face, face);
    } else {
      std::strcpy(face, "Helvetica");
    }
  } else {
    LOGFONTA lf{};
    if (StandardDescription(name, &lf, &stock)) {
      fromDescription = true;
      charSet = lf.lfCharSet;
      weight = EntryWeight(lf.lfWeight);
      style = (lf.lfItalic ? kFontItalic : 0) | (lf.lfUnderline ? kFontUnderline : 0) |
              (lf.lfStrikeOut ? kFontStrikeout : 0);
      size = lf.lfHeight;
      std::strncpy(face, lf.lfFaceName, sizeof face - 1);
    }
  }

  uInt32 font = 0;
  if (stock) {
    font = stock;
    style |= kFontStock;
  } else {
    auto create = [&](const char *f) {
      return CreateFontA(size, s.widthOverride, 0, 0, SystemWeight(weight), style & kFontItalic,
                         style & kFontUnderline, style & kFontStrikeout, static_cast<uInt32>(charSet), 4, 0, 0, 0, f);
    };
    font = create(face);
    // An exact font is created twice: the first object shows which face the system picked, and the
    // second asks for that face by name.
    if (font && (style & kFontExact)) {
      char chosen[256] = "";
      GetFontFace(font, sizeof chosen, chosen);
      DeleteFont(font);
      font = create(chosen);
    }
    if (!font) {
      DBAssert(__FILE__, __LINE__, "a font object could be created");
      gFontErr |= 0x04;
      font = GetStockFont(kAnsiVarFont);
      style |= kFontSubstituted | kFontStock;
    }
  }

  // Slot.
  FontID id;
  if (freeSlot >= 0) {
    id = freeSlot;
  } else if (reusable >= 0) {
    id = reusable;
    ReleaseEntry(Entries()[id]);
  } else {
    if (!GrowTable(s)) {
      if (!(style & kFontStock)) DeleteFont(font);
      return -1;
    }
    id = s.count++;
  }
  UHandle nameHandle = AZNewHandle(1 + name[0]);
  if (!nameHandle) {
    if (!(style & kFontStock)) DeleteFont(font);
    return -1;
  }
  std::memcpy(*nameHandle, name, 1u + name[0]);
  TEXTMETRICA tm{};
  GetFontTextMetrics(font, &tm);
  // Fetched only now, after GrowTable and the name allocation, either of which could have left an
  // earlier reference stale.
  FontEntry &e = Entries()[id];
  e = FontEntry{};
  e.name = nameHandle;
  e.refCount = 1;
  e.font = font;
  e.size = static_cast<int16>(size);
  e.style = static_cast<uInt16>(style);
  e.weight = static_cast<int16>(weight);
  e.ascent = static_cast<int16>(tm.tmAscent);
  e.descent = static_cast<int16>(tm.tmDescent);
  e.leading = static_cast<int16>(tm.tmExternalLeading);
  if (fromDescription) {
    e.described = 1;
    // A description's height can be negative, meaning character height, so the entry records the
    // height the font really has. The described mark lets a later size 0 request still find it.
    e.size = static_cast<int16>(tm.tmHeight);
    e.weight = static_cast<int16>(EntryWeight(tm.tmWeight));
  }
  // Keeps the line height at 3 or more by raising the ascent: ascent 1, descent 1 and leading 0
  // give an ascent of 2.
  if (e.ascent + e.descent + e.leading < 3) e.ascent = static_cast<int16>(3 - e.descent - e.leading);
  AnalyseWidths(id);
  return id;
}

void TDisposeFont(FontID id) {
  FontState &s = Fonts();
  if (!s.table || id < 0 || id >= s.count || Entries()[id].refCount <= 0) {
    DBPrintf("Trying to dispose of an invalid font %ld ###### gFcnt %ld", static_cast<long>(id),
             static_cast<long>(s.count));
    gFontErr = 16;
    return;
  }
  gFontErr = 0;
  FontEntry *e = &Entries()[id];
  const char *which = id == gAppFont ? "APP" : id == gSystemFont ? "SYSTEM" : id == gDialogFont ? "DIALOG" : nullptr;
  // The last reference to a standard font is not given up: the count is raised to 2 and the
  // decrement below leaves 1, with bit 0x01 reported.
  if (which && e->refCount <= 1) {
    DBPrintf("Trying to completely dispose of %s font ######", which);
    e->refCount = 2;
    gFontErr |= 0x01;
  }
  if (s.collecting) DBPrintf("**** disposing a font %ld while collecting ref counts", static_cast<long>(id));
  if (--e->refCount > 0) return;
  // While counts are being collected nothing is released or trimmed; only the font map is dropped.
  if (s.collecting) {
    DBPrintf("********** Completely disposing a font %ld while collecting ref counts", static_cast<long>(id));
    DropFontMap();
    return;
  }
  // Other entries keep their font and name at count 0, so TNewFont can revive or recycle them.
  if (e->style & kFontExact) ReleaseEntry(*e);
  if (s.count > kTableStep) {
    int32 n = 0;
    for (int32 i = 0; i < s.count; ++i)
      if (Entries()[i].refCount != 0) n = i + 1;
    // Only whole unused steps at the end are cut, since ids are indexes and entries cannot be
    // moved. With a step of 16, count 40 and slot 9 the last in use, end is 16 and have is 48, so
    // 16 slots remain.
    const int32 end = (n + kTableStep - 1) / kTableStep * kTableStep;
    const int32 have = (s.count + kTableStep - 1) / kTableStep * kTableStep;
    if (end < have) {
      const int32 keep = end < kTableStep ? kTableStep : end;
      for (int32 i = keep; i < s.count; ++i)
        if (Entries()[i].name) ReleaseEntry(Entries()[i]);
      s.count = keep;
      AZSetHandleSize(s.table, static_cast<int32>(sizeof(FontEntry)) * keep);
    }
  }
}

// Each flag says how an argument is applied; unflagged properties come from the source font. The
// source keeps its reference, and the result is a separate one to dispose.
FontID TModifyFont(FontID font, ConstPStr name, int32 size, int32 style, int32 weight, int32 flags) {
  gFontErr = 0;
  FontEntry *e = EntryOrApp(&font);
  if (!e) return -1;
  if (flags == 0) {
    // With nothing to change the same id comes back, but with its own reference, so callers can
    // dispose the result in either case.
    ++e->refCount;
    return font;
  }
  uInt8 newName[256];
  // Copied to the stack because TNewFont allocates memory and should not be given a pointer into a
  // name handle.
  PStrCpy(newName, (flags & 0x01) && name ? name : *e->name);
  int32 newStyle = e->style & kMatchBits;
  if (flags & 0x02) {
    // Flag 0x02 adds the given style bits, or flips them together with 0x20; 0x80 replaces them
    // and counts only without 0x02.
    if (flags & 0x20)
      newStyle ^= style & 0x101F;
    else
      newStyle |= style & 0x101F;
  } else if (flags & 0x80) {
    newStyle = (newStyle & ~0x101F) | (style & 0x101F);
  }
  int32 newSize = e->size;
  if (flags & 0x10) {
    newSize += size;
    // A relative change stops at 2: size 12 changed by -20 gives 2, not -8. An absolute size is
    // not limited here.
    if (newSize < 2) newSize = 2;
  } else if (flags & 0x04) {
    newSize = size;
  }
  // No range check is needed, as TNewFont clamps: 800 plus 400 ends as 1000.
  int32 newWeight = e->weight;
  if (flags & 0x40)
    newWeight += weight;
  else if (flags & 0x08)
    newWeight = weight;
  // TNewFont clears gFontErr, so a 16 from the substitution above is saved and merged back.
  const int32 status = gFontErr;
  FontID made = TNewFont(newName, newSize, newStyle, newWeight);
  gFontErr |= status;
  return made;
}

void TGetFontInfo(FontID font, PStr nameOut, int16 *size, int16 *style, int16 *weight) {
  // On a bad id only the name is written, as empty; size, style and weight keep what the caller
  // had in them.
  if (!ValidFont(font)) {
    if (nameOut) nameOut[0] = 0;
    gFontErr = 16;
    return;
  }
  const FontEntry &e = Entries()[font];
  if (nameOut) PStrCpy(nameOut, *e.name);
  if (size) *size = e.size;
  if (style) *style = static_cast<int16>(e.style & 0x1F);
  if (weight) *weight = e.weight;
}

int32 TGetFontMetrics(FontID font, int16 *ascent, int16 *descent, int16 *leading) {
  if (!ValidFont(font)) {
    gFontErr = 16;
    return 1;
  }
  const FontEntry &e = Entries()[font];
  if (ascent) *ascent = e.ascent;
  if (descent) *descent = e.descent;
  if (leading) *leading = e.leading;
  return 0;
}

void GetRealName(FontID font, PStr out) {
  if (!ValidFont(font)) {
    DBPrintf("bad font in GetRealName");
    CToPStr("*", out);
    return;
  }
  char face[256] = "";
  GetFontFace(Entries()[font].font, sizeof face, face);
  CToPStr(face, out);
}

int32 TFontCompare(FontID a, FontID b, int32 mask) {
  // The mask bits are 0x01 name, 0x04 size, 0x08 weight and 0x80 style, and the result uses the
  // same bits. Equal ids return 0 before the validity check, so even two equal bad ids compare as
  // the same.
  if (a == b || (mask & 0x8D) == 0) return 0;
  if (!ValidFont(a) || !ValidFont(b)) {
    DBPrintf("Illegal fonts (%ld, %ld)!!!!", static_cast<long>(a), static_cast<long>(b));
    gFontErr |= 0x10;
    return -1;
  }
  const FontEntry &x = Entries()[a], &y = Entries()[b];
  int32 diff = 0;
  if ((mask & 0x01) && (!x.name || !y.name || !SameName(*x.name, *y.name))) diff |= 0x01;
  if ((mask & 0x04) && x.size != y.size) diff |= 0x04;
  if ((mask & 0x08) && x.weight != y.weight) diff |= 0x08;
  if ((mask & 0x80) && (x.style & 0x101F) != (y.style & 0x101F)) diff |= 0x80;
  return diff;
}

int32 TTextWidth(const uInt8 *text, int32 len, FontID font) {
  Point p{0, 0};
  TTextSize(text, len, font, &p);
  return p.h;
}

void TTextSize(const uInt8 *text, int32 len, FontID font, Point *size) {
  gFontErr = 0;
  // A bad length or missing text counts as empty, which still yields the font's line height.
  if (len < 0 || (!text && len > 0)) len = 0;
  FontEntry *e = EntryOrApp(&font);
  if (!e) {
    if (size) *size = Point{0, 0};
    return;
  }
  int32 width = 0;
  int32 height = e->ascent + e->descent + e->leading;
  // Cheapest way first: one multiplication for a fixed width, then a sum over the table, then the
  // system.
  if (!gUseNativeFontSizing && e->fixedWidth) {
    width = len * e->fixedWidth;
  } else if (!gUseNativeFontSizing && EntryWidths(*e)) {
    const uInt8 *w = EntryWidths(*e);
    for (int32 i = 0; i < len; ++i) width += w[text[i]];
  } else {
    width = SystemTextWidth(e->font, text, len);
    e = &Entries()[font];
    if (e->scale > 0 && len > 1) {
      // A scaled font imitates the unscaled font's width times the scale.
      const int32 target = static_cast<int32>(SystemTextWidth(e->unscaledFont, text, len) * e->scale);
      // The shortfall is spread evenly over the gaps between characters and the remainder is
      // dropped: width 100, target 125 and 11 characters give a spacing of 2 and a width of 120.
      int32 spacing = (target - width) / (len - 1);
      if (spacing > 0) width += spacing * (len - 1);
    }
    if (height < 3) height = 3;
  }
  if (size) {
    size->h = static_cast<int16>(width);
    size->v = static_cast<int16>(height);
  }
}

void TGetFontByteInfo(FontID font, int32 *maxBytes, int32 *singleByte) {
  FontEntry *e = EntryOrApp(&font);
  if (maxBytes) *maxBytes = 2;
  // With no usable font at all the answer is single-byte.
  if (singleByte) *singleByte = !e || !(e->widthFlags & kFontNotAnsi);
}

// The platform's character sets are single-byte, so the system's next and
// previous character are one byte away as well.
int32 TNextCharPos(const uInt8 *text, int32 offset, FontID font) { return offset + 1; }

int32 TPrevCharPos(const uInt8 *text, int32 len, FontID font) { return len > 0 ? len - 1 : 0; }

int32 TNeedsRomanConversion(int32 platform, int32 allow) { return platform == 1 && allow != 0; }

void TMacRomanToAnsi(uInt8 *bytes, int32 len) {
  static const uInt8 kHigh[128] = {
      0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,  // 80
      0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,  // 90
      0x86, 0xB0, 0xA2, 0xA3, 0xA7, 0x95, 0xB6, 0xDF, 0xAE, 0xA9, 0x99, 0xB4, 0xA8, 0xAD, 0xC6, 0xD8,  // A0
      0x80, 0xB1, 0xB2, 0xB3, 0xA5, 0xB5, 0x81, 0x8A, 0x8D, 0xB9, 0x8E, 0xAA, 0xBA, 0xBD, 0xE6, 0xF8,  // B0
      0xBF, 0xA1, 0xAC, 0x8F, 0x83, 0x90, 0x9A, 0xAB, 0xBB, 0x85, 0xA0, 0xC0, 0xC3, 0xD5, 0x8C, 0x9C,  // C0
      0x96, 0x97, 0x93, 0x94, 0x91, 0x92, 0xF7, 0xD7, 0xFF, 0x9F, 0x9D, 0xA4, 0x8B, 0x9B, 0xDE, 0x9E,  // D0
      0x87, 0xB7, 0x82, 0x84, 0x89, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,  // E0
      0xF0, 0xD2, 0xDA, 0xDB, 0xD9, 0xA6, 0x88, 0x98, 0xAF, 0xBC, 0xBE, 0xD0, 0xB8, 0xFD, 0xFE, 0xDD,  // F0
  };
  if (!bytes) return;
  // Converts in place, one byte for one byte. Bytes below 0x80 are the same in both sets, so the
  // table covers just the upper half and is indexed from 0x80.
  for (int32 i = 0; i < len; ++i)
    if (bytes[i] >= 0x80) bytes[i] = kHigh[bytes[i] - 0x80];
}

void TXInitFonts(void) {
  FontState &s = Fonts();
  gFontErr = 0;
  s.defaultFont = GetStockFont(kAnsiVarFont);
  float32 f = 1.05f;
  // The stored multiplier changes only if the call succeeds; otherwise it keeps its earlier value.
  if (CfgGetDefault(kCfgFloat, reinterpret_cast<ConstPStr>("\x17" "TTFontSmallerMultiplier"), &f) == mgNoErr)
    s.ttSmaller = f;
  f = 1.3f;
  if (CfgGetDefault(kCfgFloat, reinterpret_cast<ConstPStr>("\x1B" "BitmapFontSmallerMultiplier"), &f) == mgNoErr)
    s.bitmapSmaller = f;
  // On a repeated call the standard fonts stay as they are; only the multipliers are read again
  // and unused entries swept.
  if (!s.table || gAppFont < 0) {
    if (!s.table) GrowTable(s);
    struct Std {
      ConstPStr name;
      const char *key;
      FontID *global;
    } stds[] = {{kAppName, "\x07" "appFont", &gAppFont},
                {kSysName, "\x0A" "systemFont", &gSystemFont},
                {kDlgName, "\x0A" "dialogFont", &gDialogFont}};
    for (const Std &d : stds) {
      const FontID def = TNewFont(d.name, 0, 0, 0);
      FontID configured = -1;
      if (CfgGetDefault(kCfgFont, reinterpret_cast<ConstPStr>(d.key), &configured) != mgNoErr ||
          !ValidFont(configured) || configured == def) {
        if (ValidFont(configured)) TDisposeFont(configured);
        *d.global = def;
        // One reference more than TNewFont gave, so a single dispose by id does not reach the
        // last-reference guard in TDisposeFont.
        ++Entries()[def].refCount;
        continue;
      }
      // The configured font takes the standard name; the default entry
      // goes by its real face.
      uInt8 real[256];
      GetRealName(def, real);
      UHandle realName = AZNewHandle(1 + real[0]);
      if (realName) {
        std::memcpy(*realName, real, 1u + real[0]);
        FontEntry *e = Entries();
        AZDisposeHandle(e[configured].name);
        // The names are exchanged so that a later TNewFont for the standard name finds the
        // configured font.
        e[configured].name = e[def].name;
        e[def].name = realName;
        // The width table lives in the name handle, so after the exchange both entries need theirs
        // rebuilt.
        AnalyseWidths(configured);
        AnalyseWidths(def);
      }
      *d.global = configured;
      // Drops the reference TNewFont gave. If it was the last, the sweep at the end releases the
      // entry.
      TDisposeFont(def);
    }
    // Flag 0x08 replaces only the weight, so face, size and style follow the application font.
    gBoldAppFont = TModifyFont(gAppFont, nullptr, 0, 0, 1000, 0x08);
    gFixedFont = TNewFont(reinterpret_cast<ConstPStr>("\x0B" "Courier New"), Entries()[gAppFont].size, 0, 0);
  }
  for (int32 i = 0; i < s.count; ++i) {
    FontEntry &e = Entries()[i];
    // Frees fonts left at count 0, such as replaced defaults, and turns their slots into free
    // ones. The ids of other entries do not change.
    if (e.name && e.refCount == 0) ReleaseEntry(e);
  }
  gFontErr = 0;
}

void TXFinishFonts(void) {
  FontState &s = Fonts();
  DropFontMap();
  // Must be off before the dispose below, which would otherwise take the collecting path.
  s.collecting = false;
  s.uses.clear();
  if (ValidFont(gBoldAppFont)) TDisposeFont(gBoldAppFont);
  if (!s.table) return;
  for (int32 i = 0; i < s.count; ++i) {
    FontEntry &e = Entries()[i];
    if (e.name) {
      // Entries are released whatever their count, so every FontID still held elsewhere is invalid
      // from here on.
      e.refCount = 0;
      ReleaseEntry(e);
    } else if (e.refCount > 0) {
      DBPrintf("TXFinishFonts: %ld refcnt should be 0 (%ld)", static_cast<long>(i), static_cast<long>(e.refCount));
    }
  }
  AZDisposeHandle(s.table);
  s.table = nullptr;
  s.count = 0;
  // Back to -1, so no stale index is taken for a standard font and TXInitFonts can build the set
  // again.
  gAppFont = gSystemFont = gDialogFont = gBoldAppFont = gFixedFont = -1;
}

}  // extern "C"
