/* Fonts: the engine's table of fonts, named by FontID (an index into the
   table; entries are reference counted and shared). Three standard fonts
   always exist: the application font "0", the system font "1" and the
   dialog font "2". Most operations clear gFontErr first and record in it
   what happened; callers read it right after the call:
     16    invalid FontID (the application font stood in)
     0x01  a standard font's last reference was refused; a font
           description or font table was not found, not written or not
           readable (bad data)
     0x02  a text record resource was missing
     0x04  a font was substituted
     0x08  the standard fonts of a saved file differ from the current ones
     0x10  invalid font in a comparison, or a duplicated record
     0x20  the measured metrics of a loaded font differ from the saved ones
     0x40  text of a loaded record was converted from Mac OS Roman */
#ifndef MGFONT_H
#define MGFONT_H

#include "mgrsrc.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FontID: mgtypes.h. */

/* Style bits: the five user-visible ones (mask 0x1F), then the table's. */
enum {
  kFontStrikeout = 0x0001,
  kFontItalic = 0x0002,
  kFontUnderline = 0x0004,
  kFontOutline = 0x0008,
  kFontShadow = 0x0010,
  kFontSingleByte = 0x0400, /* only in the saved font table */
  kFontScaled = 0x1000,
  kFontStock = 0x2000,
  kFontSubstituted = 0x4000,
  kFontExact = 0x8000
};

/* Width flags of an entry. */
enum {
  kFontNotAnsi = 0x0001,
  kFontWidthTable = 0x0002,
  kFontHexDigitsAsSpace = 0x0004,
  kFontScalable = 0x0800
};

/* The FontIDs of the standard fonts ("0", "1", "2"), the bold application
   font and the fixed-pitch font; -1 before TXInitFonts. */
extern int32 gFontErr;
extern Bool32 gUseNativeFontSizing;
extern FontID gAppFont, gSystemFont, gDialogFont, gBoldAppFont, gFixedFont;

void TXInitFonts(void);
void TXFinishFonts(void);

/* One more reference to the entry with this name (compared ignoring case),
   size, style and weight, or a new entry. */
FontID TNewFont(ConstPStr name, int32 size, int32 style, int32 weight);
/* Drops one reference. */
void TDisposeFont(FontID font);
FontID TModifyFont(FontID font, ConstPStr name, int32 size, int32 style, int32 weight, int32 flags);
/* Each output may be null; the style is masked with 0x1F. An invalid font
   gives an empty name and leaves the other outputs untouched. */
void TGetFontInfo(FontID font, PStr nameOut, int16 *size, int16 *style, int16 *weight);
int32 TGetFontMetrics(FontID font, int16 *ascent, int16 *descent, int16 *leading);
void GetRealName(FontID font, PStr out);
int32 TFontCompare(FontID a, FontID b, int32 mask);
/* size->h = the width of the bytes, size->v = ascent + descent + leading. */
void TTextSize(const uInt8 *text, int32 len, FontID font, Point *size);
/* The width of a text (TTextSize's horizontal half). */
int32 TTextWidth(const uInt8 *text, int32 len, FontID font);

/* Character sets. */
void TGetFontByteInfo(FontID font, int32 *maxBytes, int32 *singleByte);
int32 TNextCharPos(const uInt8 *text, int32 offset, FontID font);
int32 TPrevCharPos(const uInt8 *text, int32 len, FontID font);
int32 TNeedsRomanConversion(int32 platform, int32 allow);
void TMacRomanToAnsi(uInt8 *bytes, int32 len);

/* Saved forms. A flattened font description is at most 255 bytes:
   length, version 2, size, style, weight (int16 big-endian), name. */
void TFlattenFont(FontID font, uInt8 *out);
FontID TUnflattenFont(const uInt8 *in);
/* The same, reading at most `available` bytes: malformed data (a length
   that does not hold the fields and the name, or runs past the bytes
   given) answers mCorruptErr with *font the application font (one more
   reference) and status bit 0x01. */
MgErr TUnflattenFontChecked(const uInt8 *in, int32 available, FontID *font);
FontID TLoadFont(ResFileRefNum rfn, int32 id);
int32 TSaveFontReference(FontID font);
MgErr TSaveFontTable(ResFileRefNum rfn, const FontID *standard, int32 nStandard);
FontID TLoadFontReference(ResFileRefNum rfn, int32 saved);
MgErr TCheckFontTable(ResFileRefNum rfn, const FontID *standard, int32 nStandard);
/* Reads a 'FTAB' resource's bytes into the font map as if it came from
   `rfn` (the loaders use it; exposed for the fuzz target). */
MgErr TLoadFontTableBytes(ResFileRefNum rfn, const uInt8 *data, int32 size, const FontID *standard,
                          int32 nStandard);
/* Drops the font map and any save collection (shut-down, tests). */
void TForgetFontMap(void);
/* Flags of a mapped saved font: 0x01 = its text is Mac OS Roman; -1 when
   the index is not in the map. */
int32 TFontMapFlags(int32 saved);

/* Lists for the font menus. */
int32 TGetFontList(CPStrHandle list);
int32 TGetFontSizeList(FontID font, CPStrHandle list);
int32 TGetFontStyleList(FontID font, UHandle list);
int32 TGetFontWeightList(FontID font, UHandle list);
int32 TGetFontEmptyList(UHandle list);

/* A font that draws text at the scale from `from` to `to`. */
FontID TScaleFont(FontID font, const Rect *from, const Rect *to);

/* The debugging listing of the table. */
void TDumpFonts(void);

#ifdef __cplusplus
}
#endif

#endif
