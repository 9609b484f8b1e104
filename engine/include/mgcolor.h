/* Colours: the DColor encoding, the application colour table and palette,
   the mapping of any colour to the nearest table entry, the standard 16- and
   256-colour tables of 4- and 8-bit pixel data, the light and dark companions
   of three-dimensional edges, and the hue/lightness/saturation model.

   A DColor is 0x00RRGGBB. Above 0xFFFFFF it is a special value: transparent
   (nothing is drawn in it), the colour last used in a picture, the default
   colour of a palette menu item. */
#ifndef MGCOLOR_H
#define MGCOLOR_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 DColor;

enum {
  kDColorBlack = 0x000000,
  kDColorWhite = 0xFFFFFF,
  kDColorTransparent = 0x1000000,
  kDColorLastUsed = 0x1000001,  /* inside a picture */
  kDColorMenuDefault = 0x1000002 /* inside a palette menu item */
};

/* Builds the application palette from the application colour table (a
   handle of int32 words in the processor's order: word 0 unused, then per
   index the 4-bit and the 8-bit colour) for the smallest display depth, and
   keeps the table for DIndexToColor. The colour list must be given, the
   preferred colours are not used. 0; 1 when either of the first two is
   null; 2 when memory for the palette description is short. The handles stay
   the caller's and must live as long as the table is in use. */
MgErr DSetAppColors(UHandle colorList, UHandle appTable, UHandle preferred);
DColor DIndexToColor(int32 index, int32 depth);
/* The application index nearest to the colour at the depth; the index's own
   colour in *exact when it is not null. */
int32 DColorToIndex(DColor colour, int32 depth, DColor *exact);
DColor MIndexToDColor(int32 index, int32 depth);
int32 DColorToMIndex(DColor colour, int32 depth);
int32 MIndexToIndex(int32 index, int32 depth);
void DCalcHiliteColor(DColor colour, DColor *light, DColor *dark);
/* As DCalcHiliteColor, by the depth of the current port's window. */
void DGetHilites(DColor colour, DColor *light, DColor *dark);

/* Hue in degrees (-1 for a grey), lightness and saturation 0..1. */
void rgb2hls(DColor colour, float32 *hue, float32 *lightness, float32 *saturation);
void hls2rgb(float32 hue, float32 lightness, float32 saturation, DColor *out);

#ifdef __cplusplus
}
#endif

#endif
