// The window record, in the order the window manager keeps its fields.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

typedef int32 (*WFileDropProc)(WEvent *event, int32 refCon);

struct WindRec {
  int32 visible;
  int32 pendingShow;
  int32 destroyed;
  int32 active;
  int16 depth;
  int16 setupCount;
  WEventProc eventProc;
  WFileDropProc fileDropProc;
  int32 spare1;
  Rect portRect;
  Rect bounds;
  Rect auxRect;
  Rect offPortRect;
  int32 cursorId;
  Wind next;
  Wind nextModal;
  int32 style;
  int32 refCon;
  kxplat::HWND sysWindow;
  UHandle clipRgn;
  UHandle idleRgn;
  int32 idleFlag;
  int16 v, h;
  void *ownImage;
  kxplat::HDC paintDC;
  int32 spare2;
  Rect clipRect;
  int16 clipRectSet;
  Point minSize;
  Point maxSize;
};

// Engine style bits.
enum : int32 {
  kWModal = 0x0001,
  kWFloating = 0x0002,
  kWDocFrame = 0x0004,
  kWCloseable = 0x0008,
  kWResizable = 0x0010,
  kWMinimisable = 0x0020,
  kWBordered = 0x0100,
  kWEventHandler = 0x2000,
  kWPrinterPage = 0x4000,
  kWRoot = 0x8000,
};

// The head of the window list (newest first).
Wind WWindowListHead();
