// Drawing object parts in the current drawing port with the drawing and
// text managers: a text part's record, a part's rectangle, a picture ring's
// boxed text, a slide's cached image. The ring menus, text parts and slides
// draw through these.
#pragma once

#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// Draws a text record where it places itself (TDraw); greyed, the record's
// view is then greyed out with the colour. A null record draws nothing.
void ObjDrawTextRecord(TRec te, Bool32 greyed, DColor colour);
// Draws the text record of a text part (a Label or one of its subclasses)
// as ObjDrawTextRecord does. A hidden part, an object that is not a live
// text part, or a part without a record draws nothing; 1 when the record
// was drawn.
int32 ObjDrawTextPart(OHeap heap, int32 part, Bool32 greyed, DColor colour);
// Paints a part's rectangle with the fill colour (none when transparent)
// and frames it with the frame colour (none when transparent); a hidden or
// dead part draws nothing. 1 when drawn.
int32 ObjDrawPartRect(OHeap heap, int32 part, DColor fill, DColor frame);
// A text boxed in a rectangle: the box painted white and framed in black,
// the text in black on one line, centred, in the font (the application
// font when it is 0 or less).
void ObjDrawTextBox(const Rect &r, ConstPStr text, int32 font);

// Draws the part of an image (a slide's cached background) that lies over
// an area, the area given in the image's own frame, which is the panel's:
// the image is laid where it was taken from. 0 or an empty area: nothing.
void ObjDrawImageArea(OHeap heap, int32 image, const Rect *area);
// The rectangle of an image; an empty rectangle for none.
void ObjImageRect(int32 image, Rect *out);
