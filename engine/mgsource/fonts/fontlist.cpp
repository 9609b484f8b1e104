// The lists behind the font, size and style menus, scaled fonts for zoomed
// drawing, and the debugging listing of the table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "fontimpl.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"

namespace kx {
namespace {

using namespace kxplat;

// Replaces a CPStr list's contents.
int32 FillStrings(CPStrHandle list, const std::vector<std::string> &items) {
  // A null list or a failed resize returns 0 and leaves the count field unwritten.
  if (!list) return 0;
  int32 size = 4;
  // Each string takes a length byte plus at most 255 characters: "9" and "12" need 4 + 2 + 3 = 9
  // bytes. The copying loop must cut at the same length, or it would run past the handle.
  for (const std::string &s : items) size += 1 + static_cast<int32>(std::min<size_t>(s.size(), 255));
  if (AZSetHandleSize(reinterpret_cast<UHandle>(list), size) != mgNoErr) return 0;
  (*list)->cnt = static_cast<int32>(items.size());
  // The pointer is taken after the resize, which may have moved the handle's memory.
  uInt8 *p = (*list)->str;
  for (const std::string &s : items) {
    const size_t n = std::min<size_t>(s.size(), 255);
    *p = static_cast<uInt8>(n);
    std::memcpy(p + 1, s.data(), n);
    p += 1 + n;
  }
  return static_cast<int32>(items.size());
}

// An int32 list: a count, then the values.
int32 FillInts(UHandle list, const std::vector<int32> &items) {
  if (!list) return 0;
  const int32 n = static_cast<int32>(items.size());
  if (AZSetHandleSize(list, 4 + 4 * n) != mgNoErr) return 0;
  std::memcpy(*list, &n, 4);
  if (n) std::memcpy(*list + 4, items.data(), 4u * n);
  return n;
}

// TScaleFont measures this one text in both the original and the candidate font, so the two widths
// can be compared.
const char kScaleSample[] = "The quick brown dog jumps over the lazy fox.";

}  // namespace
}  // namespace kx

using namespace kx;
using namespace kxplat;

extern "C" {

int32 TGetFontList(CPStrHandle list) {
  std::vector<std::string> names = CurrentFontBackend()->Families();
  // The order is by character code, so capitals sort before lower-case letters.
  std::sort(names.begin(), names.end());
  return FillStrings(list, names);
}

int32 TGetFontSizeList(FontID font, CPStrHandle list) {
  if (!ValidFont(font)) {
    FillStrings(list, {});
    gFontErr = 16;
    return 0;
  }
  // Every face the back ends offer is an outline font.
  return FillStrings(list, {"9", "12", "14", "18", "24", "36"});
}

int32 TGetFontStyleList(FontID font, UHandle list) {
  std::vector<int32> styles;
  // The values 0 to 31 cover every combination of the five low style bits, the same bits
  // TScaleFont keeps with 0x1F.
  for (int32 i = 0; i < 32; ++i) styles.push_back(i);
  return FillInts(list, styles);
}

int32 TGetFontWeightList(FontID font, UHandle list) { return FillInts(list, {0, 1000}); }

int32 TGetFontEmptyList(UHandle list) { return FillInts(list, {}); }

// Picks a font for drawing scaled from one rectangle to another by creating candidates and
// shrinking them until the sample text fits. Unless a font asked for is invalid, the result
// carries one reference for the caller, even when it is the font passed in.
FontID TScaleFont(FontID font, const Rect *from, const Rect *to) {
  FontState &s = Fonts();
  gFontErr = 0;
  if (!ValidFont(font)) {
    DBPrintf("Trying to scale a bogus font %ld", static_cast<long>(font));
    if (ValidFont(gAppFont)) ++Entries()[gAppFont].refCount;
    gFontErr = 16;
    return gAppFont;
  }
  const int32 hFrom = from->bottom - from->top, hTo = to->bottom - to->top;
  const int32 wFrom = from->right - from->left, wTo = to->right - to->left;
  // The source sizes are divisors below, so they must be positive. Equal heights return the same
  // font even when the widths differ.
  if (hFrom == hTo || hFrom <= 0 || wFrom <= 0) {
    ++Entries()[font].refCount;
    return font;
  }
  const float32 ratio = static_cast<float32>(hTo) / static_cast<float32>(hFrom);
  const int32 sampleLen = static_cast<int32>(std::strlen(kScaleSample));
  const auto *sample = reinterpret_cast<const uInt8 *>(kScaleSample);
  const int32 origWidth = TTextWidth(sample, sampleLen, font);
  // Copied, not referenced: the table lives in a handle, and creating candidates may move its
  // entries.
  const FontEntry base = Entries()[font];
  TEXTMETRICA tm{};
  GetFontTextMetrics(base.font, &tm);
  uInt8 name[256];
  PStrCpy(name, *base.name);
  const bool scalable = (base.widthFlags & kFontScalable) != 0;
  // With size 12, a system height of 15 and a ratio of 1.5, the first candidate's height is 18.
  int32 height = static_cast<int32>(std::min<int32>(base.size, tm.tmHeight) * ratio);
  int32 override = tm.tmAveCharWidth * wTo / wFrom;
  // The width the sample may take after scaling: 240 units going from 100 to 150 wide gives 360.
  // The product is 64-bit so that large rectangles don't overflow it.
  const int32 target = static_cast<int32>(static_cast<int64>(wTo) * origWidth / wFrom);
  FontID cand = -1;
  for (int32 pass = 1; pass <= 8; ++pass) {
    if (pass > 1) {
      // Each retry narrows by 5 percent but by at least 1, so small values still shrink: 9 becomes
      // 8. A scalable font loses height only on passes 4 and 8, any other font on every retry.
      override -= std::max(static_cast<int32>(override * 0.05), 1);
      if (!scalable || pass % 4 == 0) height -= std::max(static_cast<int32>(height * 0.05), 1);
      if (ValidFont(cand)) TDisposeFont(cand);
    }
    if (height < 4) height = 4;
    s.widthOverride = override > 0 ? override : 0;
    cand = TNewFont(name, height, (base.style & 0x1F) | kFontScaled | kFontExact, base.weight);
    // Cleared at once so that the width applies to this creation alone.
    s.widthOverride = 0;
    if (!ValidFont(cand)) break;
    const int32 w = SystemTextWidth(Entries()[cand].font, sample, sampleLen);
    // The margin leaves room for widths that don't scale evenly. For a target of 360 a scalable
    // font passes up to 342, a bitmap font up to 276. If no pass fits, the eighth candidate is
    // kept.
    if (scalable ? w * s.ttSmaller <= target : w * s.bitmapSmaller < target) break;
  }
  if (!ValidFont(cand)) {
    ++Entries()[font].refCount;
    return font;
  }
  FontEntry &c = Entries()[cand];
  // A candidate whose scale is already set keeps the metrics it was given earlier.
  if (c.scale == 0) {
    const FontEntry &u = Entries()[font];
    const int32 a = static_cast<int32>(u.ascent * ratio), d = static_cast<int32>(u.descent * ratio);
    // Leading takes up what truncation lost, which keeps the line height: 12, 3 and 1 at 1.5 give
    // 18, 4 and 2, together 24.
    const int32 l = static_cast<int32>((u.ascent + u.descent + u.leading) * ratio - (a + d));
    // This must come before the ascent is overwritten, since it needs the candidate's own ascent.
    c.baselineShift = static_cast<int16>(a - c.ascent);
    c.ascent = static_cast<int16>(a);
    c.descent = static_cast<int16>(d);
    c.leading = static_cast<int16>(l);
    c.scale = static_cast<float32>(wTo) / static_cast<float32>(wFrom);
    c.unscaledFont = u.font;
  }
  return cand;
}

void TDumpFonts(void) {
  const FontState &s = Fonts();
  if (!s.table) {
    DBPrintf("gFtab is not initialized!!");
    return;
  }
  DBPrintf("gFcnt = %ld", static_cast<long>(s.count));
  for (int32 i = 0; i < s.count; ++i) {
    const FontEntry e = Entries()[i];
    // A font with several roles shows only the first match, in the order application, system,
    // dialog.
    const char letter = i == gAppFont ? 'A' : i == gSystemFont ? 'S' : i == gDialogFont ? 'D' : ' ';
    uInt8 real[256] = {0};
    uInt8 stored[256];
    if (e.name) {
      GetRealName(i, real);
      PStrCpy(stored, *e.name);
    } else {
      CToPStr("-none-", stored);
    }
    // A set style bit prints its letter as a capital. The first "s" is strikeout, the last one
    // shadow.
    auto flag = [&](uInt16 bit, char c) { return (e.style & bit) ? static_cast<char>(c - 'a' + 'A') : c; };
    DBPrintf("%c%c %ld: [%ld] %2d%s [%c%c%c%c%c] %3d, rc %3ld, a=%2d, d=%2d, l=%2d, [%d %c%c%c] '%p' ('%p')",
             letter, e.refCount > 0 ? '*' : ' ', static_cast<long>(i), static_cast<long>(e.font), e.size,
             (e.style & kFontScaled) ? "%" : "", flag(kFontStrikeout, 's'), flag(kFontItalic, 'i'),
             flag(kFontUnderline, 'u'), flag(kFontOutline, 'o'), flag(kFontShadow, 's'), e.weight,
             static_cast<long>(e.refCount), e.ascent, e.descent, e.leading, e.fixedWidth,
             (e.widthFlags & kFontNotAnsi) ? 'M' : '-', (e.widthFlags & kFontWidthTable) ? 'T' : '-',
             (e.widthFlags & kFontHexDigitsAsSpace) ? 'H' : '-', stored, real);
  }
}

}  // extern "C"
