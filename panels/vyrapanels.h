// VyraPanels: the property sheets of the boards and their cameras. What its
// callers (the explorer provider, the configuration utility) use: the sheet
// threads and their parameter block, the lock wait, the two private window
// messages between a sheet and its frame window, the message helpers and
// the library's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "afxwin.h"
#include "camtypes.h"
#include "sheetcaption.h"
#include "vyrarecords.h"

namespace vyrapanels {

using kxmfc::DWORD;
using kxmfc::HANDLE;
using kxmfc::HWND;
using kxmfc::UINT;

// The block a caller hands to a sheet thread and shares with it under the
// block's mutex. The caller owns it and keeps it (and the caption's text)
// alive until the thread has ended.
struct PropSheetThreadParam {
  HWND parentWindow;                  // the sheet's parent (the provider passes the desktop)
  HWND frameWindow;                   // receives the WM_USER+10 notices
  HWND sheetWindow;                   // the thread's: the sheet; 0 when the open count reached 0
  HANDLE mutex;                       // guards this block and the caller's sheet state
  std::uint32_t reserved;             // not read
  PCI_VYRA_INTERFACE *interfaceRecord;
  void *cameraObject;                 // CameraInfo* of a digital camera (types 32 and 64)
  std::int32_t interfaceType;         // imgItypeEnum: chooses the sheet class
  std::uint32_t runMode;              // handed to SetRunMode; 1 and 2 mean acquiring
  std::uint32_t cameraPresent;        // camera thread: 0 makes no sheet
  std::int32_t openCount;             // the caller counts up, the thread down
  std::uint32_t showFlag;             // nonzero: show the sheet when ready
  HANDLE readyEvent;                  // signalled when ready and not shown; or 0
  kxmfc::SheetCaption caption;        // the sheet's caption
  std::int32_t x, y;                  // screen position of the sheet window
  HANDLE threadHandle;                // the create function's: the thread
  std::uint32_t channel;              // camera channel handed to InitSheet
  std::uint32_t nodeId;               // lparam of every notice
};
static_assert(sizeof(PropSheetThreadParam) == 88);
static_assert(offsetof(PropSheetThreadParam, frameWindow) == 4);
static_assert(offsetof(PropSheetThreadParam, sheetWindow) == 8);
static_assert(offsetof(PropSheetThreadParam, mutex) == 12);
static_assert(offsetof(PropSheetThreadParam, interfaceRecord) == 20);
static_assert(offsetof(PropSheetThreadParam, cameraObject) == 24);
static_assert(offsetof(PropSheetThreadParam, interfaceType) == 28);
static_assert(offsetof(PropSheetThreadParam, runMode) == 32);
static_assert(offsetof(PropSheetThreadParam, cameraPresent) == 36);
static_assert(offsetof(PropSheetThreadParam, openCount) == 40);
static_assert(offsetof(PropSheetThreadParam, showFlag) == 44);
static_assert(offsetof(PropSheetThreadParam, readyEvent) == 48);
static_assert(offsetof(PropSheetThreadParam, caption) == 52);
static_assert(offsetof(PropSheetThreadParam, x) == 68);
static_assert(offsetof(PropSheetThreadParam, y) == 72);
static_assert(offsetof(PropSheetThreadParam, threadHandle) == 76);
static_assert(offsetof(PropSheetThreadParam, channel) == 80);
static_assert(offsetof(PropSheetThreadParam, nodeId) == 84);

// WM_USER+12: what a frame window asks of a sheet window; wparam holds
// these bits, handled in this order, lparam the argument.
constexpr UINT WM_SHEET_REQUEST = kxmfc::WM_USER + 12;
enum FrameMessageBits : std::uint32_t {
  kFrameSetRunMode = 0x01,         // SetRunMode(lparam)
  kFrameSaveInterface = 0x02,      // SaveSheet(PCI_VYRA_INTERFACE*)
  kFrameSaveCamera = 0x04,         // SaveSheet(CameraInfo*), digital sheets
  kFrameInitCamera = 0x10,         // InitSheet(CameraInfo*), digital sheets
  kFrameInitInterface = 0x08,      // InitSheet(PCI_VYRA_INTERFACE*, current channel)
};

// WM_USER+10: the notices of sheets and pages to their frame window; wparam
// one of these codes, lparam the node id unless said otherwise. The frame
// reads the four hexadecimal digits apart: event, request, settings state,
// camera object changed.
constexpr UINT WM_SHEET_NOTICE = kxmfc::WM_USER + 10;
enum FrameNotifyCode : std::uint32_t {
  kNoticeDestroyed = 0x0004,        // posted; lparam left << 16 | (top & 0xFFFF)
  kNoticeHistogramClosed = 0x0008,  // sent by the histogram window
  kNoticeApplied = 0x0040,          // sent
  kNoticeReset = 0x0080,            // posted
  kNoticeModified = 0x0100,         // sent
  kNoticeNewReferences = 0x0110,    // posted
  kNoticeApplyNow = 0x0111,         // sent (some camera pages post it)
  kNoticeApplyTable = 0x0112,       // sent
  kNoticeRefilled = 0x0211,         // posted
  kNoticeCameraChanged = 0x1000,    // posted
};

// Starts the user-interface thread of an interface sheet or a camera sheet
// for the block (a PropSheetThreadParam*) and stores its handle at offset
// 76. Does not wait for the sheet.
extern "C" void CreateInterfacePropertiesThread(void *block);
extern "C" void CreateCameraPropertiesThread(void *block);
// The threads' functions; 0.
kxmfc::UINT InterfacePropertiesThreadProc(void *block);
kxmfc::UINT CameraPropertiesThreadProc(void *block);

// Waits for the mutex (INFINITE waits 5000 ms) and notes the name as the
// handle's latest waiter: WAIT_OBJECT_0 (0), WAIT_ABANDONED (0x80),
// WAIT_TIMEOUT (0x102) or WAIT_FAILED.
DWORD WaitForMutex(HANDLE mutex, DWORD timeout, std::string name);
// Whether a WaitForMutex answer means the caller owns the mutex.
inline bool OwnsAfterWait(DWORD result) { return result == 0 || result == 0x80; }
// The latest waiter's name of a handle ("" when none); for developers and
// tests.
std::string LatestMutexWaiter(HANDLE mutex);
// How many waits WaitForMutex has begun in this process.
std::uint64_t MutexWaitsBegun();

// The platform application's message box; the button pressed.
int ShowMessage(const char *text, UINT style);
// The driver interface library's text of the status for that interface or
// acquisition id, with the warning icon; 0.
int ShowDriverError(std::uint32_t id, std::int32_t status);

// Makes the library's dialogs, bitmaps and strings part of the calling
// program's resource search; each program calls it once at start.
extern "C" void initVyraPanelsDll();
// The library's start and end (its entry point's attach and detach): the
// extension module's record and the resources. False when the record does
// not start.
bool AttachVyraPanels();
void DetachVyraPanels();
// The library's module handle ("VyraPanels.dll"); 0 before the attach.
kxmfc::HINSTANCE VyraPanelsModule();

}  // namespace vyrapanels
