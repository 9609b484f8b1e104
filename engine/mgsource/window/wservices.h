// Small services of the window manager: plain-text exchange with the
// clipboard, the alert, the beep, starting programs and manager values.
#pragma once

#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

MgErr TSetClipboard(LStrHandle text);
MgErr TGetClipboard(LStrHandle text);
int32 WGetExternalClipboard(void **image, LStrHandle *text);
void WBeep();
MgErr WExecute(ConstPStr commandLine, Bool32 minimised);
// Asks the system help viewer to show (or, command 2, close) a help file:
// 0 when the viewer took the request, 1 when it failed, 2 when the path
// cannot be turned into a system path. The owner is the window's system
// window, or the frame window when there is no window.
int32 WShowHelpFile(Wind w, Path path, int32 command, const void *data);
MgErr GetManagerLong(int32 *value, int32 selector);
void *IdChk(void *procedure);
void *KXMakeProcInstance(void *procedure);
void WNullProc();
int32 WReturnOne();
