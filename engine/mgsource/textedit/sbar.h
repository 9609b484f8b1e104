// The engine's own scroll bars and the three-dimensional bevels and edges,
// drawn into the current window port.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

extern "C" {

typedef uInt32 SBarColor;

// The parts of a bar: up (left) arrow, down (right) arrow, track, thumb.
void SBarParts(const Rect *bar, int32 value, int32 visible, int32 total, int32 vertical, Rect parts[4]);
void DrawSBar(const Rect *bar, int32 value, int32 visible, int32 total, const SBarColor *glyph,
              const SBarColor *face, int32 vertical);
void UpdateSBar(const Rect *bar, int32 value, int32 visible, int32 total, int32 oldValue, int32 oldVisible,
                int32 oldTotal, const SBarColor *glyph, const SBarColor *face, int32 vertical);
int32 TrackSBar(const Rect *bar, Point pt, int32 value, int32 visible, int32 total, const SBarColor *glyph,
                const SBarColor *face, int32 vertical);
int32 TrackSBarEvent(const Rect *bar, Point pt, int32 kind, int32 value, int32 visible, int32 total,
                     const SBarColor *glyph, const SBarColor *face, int32 vertical);
void SBarButton(const Rect *r, SBarColor light, SBarColor dark, SBarColor state, int32 direction, SBarColor glyph,
                SBarColor face);
void SBarArrow(const Rect *r, int32 direction, SBarColor colour, int32 pressed);
void DDrawBevel(const Rect *r, int32 style);
void DDrawOvalBevel(const Rect *r, int32 style);
void DDrawEdge(const Rect *r, int32 kind, SBarColor bw);
void DDrawOvalEdge(const Rect *r, int32 kind, SBarColor bw);
// The tracks' shared two-colour pattern pen (the grey checkerboard), made
// when the text manager starts and destroyed when it finishes.
void SBarMakePatternPen(void);
void SBarDisposePatternPen(void);
// Bytes of stack the calling thread has left.
int32 StackSpaceLeft(void);

}
