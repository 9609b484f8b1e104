// Input events, keyboard focus, cursors and mouse tracking: the system's key
// and mouse messages become the engine's input events, delivered at once to
// their window.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

// The keyboard translation table: 512 entries {character, engine key code}
// by Shift state x 256 + system virtual key.
void WInitKeyTable();
// Forgets the focus, the click history, the cursors and tracking (shut-down).
void WExitInput();
struct WKeyEntry {
  uInt8 ch;
  uInt8 code;
};
WKeyEntry WKeyTableEntry(int32 shift, int32 vk);

int32 WGetModifiers();
void WSetFocus(Wind window);
Wind WGetFocus();
// The keyboard-focus variable (the window manager window's reference value).
Wind *WFocusVariable();
// A freed window leaves the focus record.
void WForgetFocus(Wind window);
void WSetIdleRgn(Wind window, UHandle region, int32 flag);
Bool32 WIdleRegionPasses(Wind window, Point local);
void WGetLastMousePt(Point *out);
void WSetCursor(int32 id);
int32 WCurrentCursor();
void WClearCurrentCursor();
int32 WForceCursor(int32 id);
Bool32 WCursorForced();
void WStartTrack();
void WEndTrack();
int32 WGetTrackEvent(WEvent *event, int32 timeoutMs);
// The tracked window was deactivated in favour of another: tracking ends.
void WCancelTrack();

// Modifier bits of input events.
enum : int32 {
  kModShift = 0x002,
  kModCapsLock = 0x004,
  kModControl = 0x031,
  kModLeftButton = 0x040,  // also Alt
  kModMiddleButton = 0x200,
  kModRightButton = 0x400,
  kModRepeat = 0x800,
  kModExtended = 0x200,
  kClickSingle = 0x040,
  kClickDouble = 0x080,
  kClickTriple = 0x180,
};
// Engine key codes.
enum : int32 {
  vkClear = 1, vkEnter = 2, vkBreak = 3, vkUp = 4, vkDown = 5, vkLeft = 6, vkRight = 7, vkInsert = 8,
  vkDelete = 9, vkHome = 10, vkEnd = 11, vkPageUp = 12, vkPageDown = 13, vkHelp = 14, vkF1 = 15, vkF10 = 24,
  vkF12 = 26, vkAscii = 27, vkPopupMenuBar = 36,
};

// The document window procedure's input messages (keys, characters, mouse,
// wheel, dropped files, the menu key). True when the message was one of
// them; *result is then the answer.
bool WInputMessage(Wind w, kxplat::HWND hwnd, kxplat::UINT message, kxplat::WPARAM wParam, kxplat::LPARAM lParam,
                   kxplat::LRESULT *result);
