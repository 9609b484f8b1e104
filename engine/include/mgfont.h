/* Fonts: the engine's table of fonts, named by FontID (an index into the
   table; entries are reference counted and shared).

   Stand-in: only making, releasing and describing a font exist so far,
   enough for the configuration file's font values; the font manager
   completes this header (standard fonts, metrics, drawing, flattening). */
#ifndef MGFONT_H
#define MGFONT_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 FontID;

/* One more reference to the entry with this name (compared ignoring case),
   size, style and weight, or a new entry. */
FontID TNewFont(ConstPStr name, int32 size, int32 style, int32 weight);
/* Drops one reference. */
void TDisposeFont(FontID font);
/* Each output may be null; the style is masked with 0x1F. An invalid font
   gives an empty name and leaves the other outputs untouched. */
void TGetFontInfo(FontID font, PStr nameOut, int16 *size, int16 *style, int16 *weight);

#ifdef __cplusplus
}
#endif

#endif
