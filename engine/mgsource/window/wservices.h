// Small services of the window manager: plain-text exchange with the
// clipboard, the alert, the beep, starting programs and manager values.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

MgErr TSetClipboard(LStrHandle text);
MgErr TGetClipboard(LStrHandle text);
int32 WGetExternalClipboard(void **image, LStrHandle *text);
void WBeep();
MgErr WExecute(ConstPStr commandLine, Bool32 minimised);
MgErr GetManagerLong(int32 *value, int32 selector);
void *IdChk(void *procedure);
void *KXMakeProcInstance(void *procedure);
void WNullProc();
int32 WReturnOne();
