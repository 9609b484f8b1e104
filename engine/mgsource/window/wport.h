// Window drawing ports, clipping and redraw: which window the current
// drawing port belongs to, each window's clip, invalidation and the system's
// paints as weWindDraw events.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

// The clip-save record of WSetClipRect and WLimitClip.
struct WClipSave {
  Rect clip;
  int16 set;  // 0 when no clip rectangle was set
};

MgErr WInitPorts();
void WExitPorts();
int32 WSetup(Wind window, Wind *saved);
void WRestore(Wind saved);
void WCloseLazyPort();
Wind WPortWindow();
// Forgets the current port's window and its setups (shut-down).
void WForgetPortWindow();
// The main loop's background slice at the top level (the lazy port).
void WSetRootLevelSlice(Bool32 on);
void WSetClipRect(const Rect *r, WClipSave *save);
void WLimitClip(const Rect *r, WClipSave *save);
void WRestoreClip(const WClipSave *save);
void WInvalRect(Wind window, const Rect *r);
void WUpdate(Wind window);
int32 WNeedsDraw(const Rect *r);
void WSetOrigin(Wind window, Point origin);
void WDrawGrowIcon(const Rect *r);
int32 WRealizePalette(kxplat::HDC dc);
void WGetPortRect(Wind window, Rect *out);
// Makes a region the clip of the current window port (its bounding box).
void WSelectClipRgn(UHandle region);
// Sets the current port's window without a setup (nested main loops save
// and restore it); the previous one.
Wind WSwapPortWindow(Wind window);
// The device context the current port draws through (a paint's while the
// window paints), or null.
kxplat::HDC WPortDC();
// The system paint of a window (the document and menu window procedures).
void WPaint(Wind w);
Bool32 WRedrawInProgress();
