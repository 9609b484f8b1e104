// The toolbar module of the window manager: one tip window at a time (the
// label naming the toolbar button or palette item under the mouse), the
// developer's window monitor, and the main loop's message-swallow flag.
#pragma once

#include "mgcolor.h"
#include "mgtypes.h"
#include "wevent.h"

// The tip: the text in the application font, centred, black on the tip
// colour (pale yellow unless the preferences set another), framed in black,
// placed below, above, right or left of the anchor (screen coordinates),
// whichever first stays clear of it inside the work area. 0, or 2 when the
// window cannot be made.
MgErr WShowTip(ConstPStr text, const Rect *anchor);
// Non-zero when a tip was shown.
int32 WHideTip();
// A new text for the shown tip: the window grows around its centre when
// the text needs more room, and never shrinks.
MgErr WSetTipText(ConstPStr text);
void WSetTipColour(DColor colour);
Wind WTipWindow();

// The system message being dispatched is consumed (the main loop passes
// it on no further).
void WSwallowMessage();

// The window monitor: made at window-manager start, hidden; it lists the
// window list one line per window and is invalidated at every change.
void WRefreshMonitor(Wind window);
Wind WWindowMonitor();
// One line of the monitor for a window.
void WMonitorLine(Wind w, char *out, int32 size);
// Installs the window monitor's hooks in the window manager.
void WInstallToolbar();
