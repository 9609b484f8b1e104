// The engine's window layer as its callers see it: the window record and
// the event record, the event queue and the main loop, the process entry,
// the private window messages of the frame window, and the DDE server.
#pragma once

#include "mgpath.h"
#include "mgtypes.h"
#include "winapi.h"

struct WindRec;
typedef WindRec **Wind;  // an AZ handle

// Where a window is expected: the window of the current drawing port, the
// application window, every window (invalidation and update only).
#define kPortWind (reinterpret_cast<Wind>(-1))
#define kAppWind (reinterpret_cast<Wind>(-2))
#define kAllWinds (reinterpret_cast<Wind>(-3))

// The 40-byte event record: the kind, the target window and eight data
// words whose meaning depends on the kind.
struct WEvent {
  int32 kind;
  Wind window;
  int32 data[8];
};
static_assert(sizeof(WEvent) == 40, "an event record is 40 bytes");

// Event kinds that the window layer makes or treats specially; the others
// belong to the application and pass through.
enum WEventKind : int32 {
  weMouseDown = 1,
  weMouseUp = 2,
  weMouseMove = 3,
  weMouseIdle = 4,
  weTrackEnded = 5,
  weKey = 6,
  weKeyRepeat = 7,
  weWindActivate = 8,
  weWindDeactivate = 9,
  weWindSize = 10,
  weWindMove = 11,
  weWindShow = 12,
  weWindHide = 13,
  weWindDraw = 14,
  weCloseRequest = 15,
  weAppDeactivated = 17,
  weAppActivated = 18,
  wePopupClick = 19,
  weMenuSelect = 20,
  weClipboardChanged = 28,
  weTimer = 29,
  weEndModalLoop = 37,
  weKillFocus = 39,
  weSetFocus = 40,
  weDragEnter = 42,
  weDragOver = 43,
  weDragLeave = 44,
  weDrop = 45,
  weOpenedFromIcon = 47,
  weEndNestedLoop = 48,
  weWheel = 49,
  weEndLaunchArgs = -2,
  weWindCreate = -3,
  weWindDestroy = -4,
  weOpenDocument = -18,
  weQuitRequest = -19,
  weMenuInit = -106,
  weFinishDestroy = -124,
  weUserEvent = 1000,
  weUserEventNeg = -1000,
};

// The queue: an int32 count, then entries of an int32 level and the event.
constexpr int32 kQueueEntrySize = 44;
constexpr int32 kQueueStartSize = 2864;  // room for 65 entries
constexpr int32 kQueueSpare = 708;       // the count and 16 entries beyond the last
constexpr int32 kLevelAnyLoop = 0x7FFF;

// Private messages of the frame window.
enum : kxplat::UINT {
  kMsgCommNotify = 68,    // a communication port's notification (device manager)
  kMsgSocket = 1024,      // socket notifications for the TCP connection manager
  kMsgDriver = 1025,      // a driver's completion
  kMsgOccur = 1026,       // fire the occurrence in the parameter
  kMsgPump = 1027,        // the pump's tick while a system modal loop runs
  kMsgReactivate = 1028,  // re-activate the right window
};

typedef int32 (*WEventProc)(WEvent *event, int32 refCon);
typedef int32 (*WFileDropProcPtr)(WEvent *event, int32 refCon);
typedef int32 (*WEventFilter)(int32 value, WEvent *event, int32 value2);

// --- Event queue ------------------------------------------------------------------

// levelKind 0 any loop, 1 the top level only, 2 the loop enclosing the
// current one. 0, 2 when the queue cannot grow (unchanged) or does not exist.
MgErr WPostEvent(const WEvent *event, int32 coalesce, int32 levelKind);
int32 WGetQueuedEvent(WEvent *out);
int32 WEventsPending();
void WFilterEvents(int32 value, WEventFilter predicate, int32 value2);
void WForgetWindowEvents(Wind window);
MgErr WEventQueueCreate(int32 create);
// The events-open flag: until the application sets it only kind 37 leaves
// the queue.
void WOpenEvents(Bool32 open);
// The tracking flag of mouse tracking, read by the queue's levels.
void WSetTracking(Bool32 on);
Bool32 WTracking();
// Every queued event, taken off regardless of level (the shut-down's drain).
int32 WTakeAnyQueuedEvent(WEvent *out);
// The queue's handle (tests look at its size), and the events in it.
UHandle WEventQueueHandle();
int32 WQueuedEventCount();

// --- Main loop ----------------------------------------------------------------------

int32 WMainLoop(int32 runFlag, Wind window);
void WQuitNestedMainLoop();
void WQuit();
Bool32 WQuitting();
void WRunNestedMainLoop();
int32 WSendEvent(WEvent *event);
void WDeliverEvent(WEvent *event);
int32 WEventAvail();
void WPostQuitRequest();
int32 WIsAtRootLevel();
int32 WLoopDepth();
// The pump: switched on while the user-interface thread sits in a system
// modal loop; off removes the pump's messages still queued.
void WSetPump(Bool32 on);
Bool32 WPumpOn();
// A window procedure that took a message clears the not-consumed flag.
void WSetMessageConsumed();
// The frame window's answer to a pump message: one slice, then the events
// that were deliverable when it started.
void WPumpTurn();
// One slice of the execution engine (its work state after it) and the work
// state: 0 nothing to run, 1 work queued, 2 work running.
int32 WBackgroundSlice(int32 inactive);
int32 WExecWorkState();

// --- Windows ----------------------------------------------------------------------------
//
// Which threads may draw: the window platform's globals (the current port,
// pens, the colour cache, the image table, fonts) are used only under the
// drawing mutex, between WSetup and WRestore; any thread may draw there.
// Everything else of the window layer (creating, showing, sizing and
// destroying windows, focus, tracking, timers, the clipboard) belongs to the
// user-interface thread.

extern Wind gAppWind;
extern Wind gWindowManager;
extern Wind gRootWindow;  // set by nothing; listed by the window monitor
extern kxplat::HWND gFrameWindow;
extern kxplat::HWND gNextClipboardViewer;
extern Bool32 gAppInactive;

Wind WCreate(int32 style, ConstPStr title, WEventProc proc, const Rect *bounds, int32 reserved, Bool32 show,
             int32 refCon);
void WDestroy(Wind window);
int32 WManagerEventProc(WEvent *event, int32 refCon);
MgErr WSetStyle(Wind window, int32 style);
void WSetEventProc(Wind window, WEventProc proc);
WEventProc WGetEventProc(Wind window);
void WSetFileDropProc(Wind window, WFileDropProcPtr proc);
int32 WGetRefCon(Wind window);
void WSetRefCon(Wind window, int32 refCon);
int32 WGetStyle(Wind window);
Bool32 WIsDestroyed(Wind window);
kxplat::HWND WGetSystemWindow(Wind window);
Wind WGetFirstWindow(int32 reserved);
Wind WGetNextWindow(Wind window);
void WSetTitle(Wind window, ConstPStr title);
void WGetTitle(Wind window, PStr out);
// Resolves -1 and -2; 0 for a null window.
Wind WResolve(Wind window);
void WActivateApp();

// Showing, hiding, activation.
Bool32 WShow(Wind window);
void WHide(Wind window);
void WShowFloaters(Bool32 inactive, Bool32 modalUp);
void WBringToFront(Wind window);
void WSelect(Wind window, Bool32 activate);
void WSetActive(Wind window, Bool32 active);
Wind WActiveDocWind();
Bool32 WIsVisible(Wind window);
Bool32 WIsActive(Wind window);
Bool32 WIsMinimised(Wind window);
int32 WModalActive(Wind *top);
void WSetCloseable(Wind window, Bool32 closeable);
Wind WFirstNonFloating();
void WSendClose(Wind window);
int32 WDefEventProc(WEvent *event, int32 refCon);
int32 WNullEventProc(WEvent *event, int32 refCon);
// Message 1028: re-activates the right window.
void WReactivate();

// Size, position, coordinates, screens.
void WSize(Wind window, const Rect *bounds);
void WMove(Wind window, int32 h, int32 v);
void WSetSizeLimits(Wind window, const Point *minimum, const Point *maximum);
void WZoom(Wind window, Bool32 zoom);
void WGetRect(Wind window, Rect *out);
void WGetOrigin(Wind window, Point *out);
void WGetGlobalRect(Wind window, Rect *out);
void WGetFrameRect(Wind window, Rect *out);
void WGlobalToLocal(Wind window, Point *pt);
void WLocalToGlobal(Wind window, Point *pt);
void WGetShellRect(int32 style, Rect *out);
int32 WGetDepth(Wind window);
int32 WRecalcColorDepth(Wind window);
void WGetScreenRect(Point pt, Rect *out);
void WGetWorkAreaRect(Point pt, Rect *out);
int32 WGetMonitorInfo(int32 n, Rect *out, int32 *depth);
Wind WFindWindowAt(Wind window, Point *pt);
// The system's style for an engine style: the style, the extended style and
// the class.
void WStyleToSystem(int32 style, kxplat::DWORD *sysStyle, kxplat::DWORD *exStyle, const char **className);

kxplat::LRESULT KXFrameProc(kxplat::HWND hwnd, kxplat::UINT message, kxplat::WPARAM wParam, kxplat::LPARAM lParam);
kxplat::LRESULT KXDocWindowProc(kxplat::HWND hwnd, kxplat::UINT message, kxplat::WPARAM wParam,
                                kxplat::LPARAM lParam);
kxplat::LRESULT KXMenuWindowProc(kxplat::HWND hwnd, kxplat::UINT message, kxplat::WPARAM wParam,
                                 kxplat::LPARAM lParam);
