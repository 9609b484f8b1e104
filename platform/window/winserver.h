// The window server's own controls, beside the platform calls of winapi.h:
// the test clock and input scripts, the message-box sink and the beep
// counter, the monitors, the pixel surfaces and the screen image, the
// presenters, and a reset for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbox.h"
#include "winapi.h"

namespace kxplat {

// --- Clock --------------------------------------------------------------------
//
// The server reads the platform clock (clock.h). A test that runs the test
// clock moves it with AdvanceTestClock, which also releases the scripted
// input that has fallen due and wakes every thread whose wait has ended.

void StartTestClock(std::int64_t startMs = 1000);
void AdvanceTestClock(std::int64_t ms);
void StopTestClock();
bool TestClockRunning();
// While on, the calling thread runs the test clock itself: when it would
// wait for input or a time-out, the clock jumps to the next scripted input
// or to the wait's end, whichever comes first, so a script of timed input
// plays out exactly on one thread (StopTestClock turns it off).
void RunTestClockWhenIdle(bool on);

// --- Input ---------------------------------------------------------------------
//
// One path for all input: script entries and the X11 presenter's events both
// become InputEvents. An event with a time is held until the platform clock
// reaches it (a time of 0 means now); released events are turned into
// messages in order.

enum class InputKind : std::uint8_t {
  KeyDown,     // vk; the server keeps the key state and the repeat count
  KeyUp,       // vk
  Char,        // ch: one WM_CHAR to the focus window, no key messages
  MouseMove,   // x, y (screen)
  ButtonDown,  // button 1 left, 2 right, 3 middle, at x, y
  ButtonUp,
  Wheel,       // delta (120 per notch, positive away from the user), at x, y
  DropFiles,   // files dropped at x, y on the window there (WS_EX_ACCEPTFILES)
  AppDeactivate,  // another application comes to the front
  AppActivate,    // this application comes back (its last active window)
  SessionEnd,     // the session ends: WM_QUERYENDSESSION to every top-level window
  OleDrag,        // a step of an OLE drag of `data` at x, y (dragStep below)
};

struct IDataObject;
enum class DragStep : std::uint8_t {
  Over,   // enters the registered window there (leaving the last one) or moves over it
  Drop,   // is dropped there
  Leave,  // leaves the window it is over
};

struct InputEvent {
  std::int64_t timeMs = 0;  // platform clock, milliseconds; 0 = now
  InputKind kind = InputKind::MouseMove;
  int vk = 0;
  char ch = 0;
  bool extended = false;  // extended key (numeric pad Enter, arrows of the separate block)
  int button = 0;
  int x = 0, y = 0;
  int delta = 0;
  std::vector<std::string> files;
  DragStep dragStep = DragStep::Over;
  IDataObject *data = nullptr;  // kept alive by the script's writer until played
};

void QueueInput(const InputEvent &event);
void QueueInput(const std::vector<InputEvent> &script);
// Events still held (not yet due).
std::size_t PendingInputCount();

// Script helpers: events at the given time.
InputEvent KeyDownAt(std::int64_t t, int vk, bool extended = false);
InputEvent KeyUpAt(std::int64_t t, int vk, bool extended = false);
InputEvent CharAt(std::int64_t t, char c);
InputEvent MoveAt(std::int64_t t, int x, int y);
InputEvent ButtonAt(std::int64_t t, int button, bool down, int x, int y);
InputEvent WheelAt(std::int64_t t, int delta, int x, int y);
InputEvent DropAt(std::int64_t t, int x, int y, std::vector<std::string> files);
InputEvent OleDragAt(std::int64_t t, DragStep step, int x, int y, IDataObject *data);

// The effects the drop targets answered, step by step (DragLeave answers
// none and is not recorded).
std::vector<DWORD> DragEffects();
void ClearDragEffects();

// A data object as another program offers it in a drag: the formats are
// those given (files as CF_HDROP, text as CF_TEXT, an enhanced metafile, a
// metafile of the older form as CF_METAFILEPICT, a bitmap and a palette),
// each handed out as a fresh copy that ReleaseStgMedium frees. The objects
// given become the data object's. One reference is the caller's.
struct DragOffer {
  std::vector<std::string> files;
  bool hasText = false;
  std::string text;
  HENHMETAFILE enhMetafile = 0;
  std::vector<BYTE> olderMetafile;
  HBITMAP bitmap = 0;
  HPALETTE palette = 0;
};
IDataObject *NewOfferedData(DragOffer offer);
// Key presses that type the text on the US layout (Shift pressed and
// released around the characters that need it), all at time t.
std::vector<InputEvent> TypeTextAt(std::int64_t t, const std::string &text);

// --- Message boxes and beeps ----------------------------------------------------------

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
// The sink answers a box; by default the first button's answer (IDOK, IDYES).
using MessageBoxAnswer = std::function<int(const MessageBoxRecord &)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);  // empty: the default
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
int BeepCount();

// The help viewer's requests, oldest first, and the files it shows now.
struct HelpRequest {
  HWND owner;
  std::string file;
  UINT command;
  std::string keyword;       // HELP_KEY's text
  std::uintptr_t data;       // the data word as passed
  bool accepted;
};
std::vector<HelpRequest> HelpRequests();
std::vector<std::string> OpenHelpFiles();
// Boxes are also written to the standard error stream unless
// SetMessageBoxEcho (msgbox.h) turned that off, as tests that read the sink do.

// --- Monitors ------------------------------------------------------------------------
//
// One rectangle per monitor, the primary first, in screen coordinates; the
// work area of each is the rectangle less the task bar, which lies along the
// bottom of the primary monitor. Set by SetMonitors or, when the server
// starts, by the environment: KX_MONITORS="1024x768" or
// "1280x1024;800x600+1280+0" (width x height, optional +left+top).
// Default: one monitor of 1024 x 768.

struct MonitorDesc {
  RECT rect;
  int depth = 32;
};
void SetMonitors(const std::vector<MonitorDesc> &monitors);
std::vector<MonitorDesc> Monitors();
// Parses the setting's text; false for malformed text.
bool ParseMonitorSetting(const std::string &text, std::vector<MonitorDesc> *out);
constexpr int kTaskBarHeight = 28;

// --- Surfaces and the screen image ---------------------------------------------------

// 32-bit pixels 0x00RRGGBB, row by row, top first.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// A copy of the surface of a top-level window (its whole frame); false for
// a stale handle or a child window.
bool CopyWindowSurface(HWND hwnd, Image *out);
// The client area of any window, cut from its top-level window's surface.
bool CopyClientImage(HWND hwnd, Image *out);
// Writes into a window's client area (clipped), as drawing does.
bool PutClientPixels(HWND hwnd, int x, int y, const Image &image);
// The screen image of the virtual screen (all monitors): the desktop, the
// visible top-level windows bottom to top, and the task bar.
Image ComposeScreen();
// PNG files of a window (its frame) or of the screen; false with errno set
// when the file cannot be written.
bool SaveWindowPng(HWND hwnd, const std::string &path);
bool SaveScreenPng(const std::string &path);

// The pixels a device context draws into (a window's client area, a
// bitmap, a printer's page) and those of a bitmap, as 32-bit images; false
// for a stale handle or a device context without pixels (the screen's).
bool CopyDcImage(HDC dc, Image *out);
bool CopyBitmapImage(HBITMAP bitmap, Image *out);
// As a PNG file; false with errno set when it cannot be written.
bool SaveDcPng(HDC dc, const std::string &path);

// --- The printer ------------------------------------------------------------------------
//
// One printer: its pages are surfaces of 32 bits at 300 dots per inch
// (US letter by default), printed in one band. Every page ended goes to
// this list with the document's name and the bytes passed through to the
// printer while the page was open.
struct PrintedPage {
  std::string document;
  int job = 0;
  Image page;
  std::vector<std::uint8_t> passthrough;
};
std::vector<PrintedPage> PrintedPages();
// The page size in printer pixels for printer device contexts made from now
// on (tests keep pages small).
void SetPrinterPage(int width, int height);
// Whether the printer offers banding (NEXTBAND, BANDINFO, RC_BANDING); on
// by default. Without it pages are drawn directly between StartPage and
// EndPage.
void SetPrinterBanding(bool on);
// The planes and hot spot of a cursor made by CreateCursor; false for any
// other cursor.
bool MadeCursorPlanes(HCURSOR cursor, int *hotX, int *hotY, std::vector<std::uint8_t> *andPlane,
                 std::vector<std::uint8_t> *xorPlane);

// --- Presenters -----------------------------------------------------------------------
//
// Headless: nothing is shown; tests read pixels back and save images. X11: the
// screen image in one window of a real X server, through libX11, with the
// server's key and mouse events entering the input path above; it is chosen
// when a display is named. KX_PRESENTER="headless" or "x11" decides instead.
enum class PresenterKind { Headless, X11 };
// Starts the presenter (the environment decides unless given); an X11
// presenter that cannot open its display leaves the headless one in place
// with the reason in *why. Returns the one in use.
PresenterKind StartPresenter(std::string *why = nullptr);
PresenterKind StartPresenter(PresenterKind kind, std::string *why = nullptr);
PresenterKind CurrentPresenter();
void StopPresenter();
// Whether this build carries the X11 presenter.
bool X11PresenterBuilt();
// The number of frames the presenter has shown (X11) since it started.
std::uint64_t PresentedFrames();
// What the X server shows in the presenter's window, read back from the X
// server and written as a PNG file; false when no X11 presenter runs or the
// read or the write fails.
bool SavePresentedPng(const std::string &path);

// --- Session end by signal ----------------------------------------------------------
//
// After this call, SIGTERM, SIGINT and SIGHUP end the session the way the
// platform's shut-down does: WM_QUERYENDSESSION goes to every top-level
// window, from the thread that retrieves their messages. The signals are
// blocked in the calling thread and in every thread it starts afterwards, and
// taken by a thread of the server's own: call it before starting threads.
void EndSessionOnSignals();

// --- Clipboard ---------------------------------------------------------------------
//
// The next `count` OpenClipboard calls fail, as when another program holds
// the clipboard open.
void FailClipboardOpens(int count);

// --- System version ---------------------------------------------------------------
//
// What GetVersion reports; ResetWindowServer brings back NT 5.0.
void SetReportedVersion(bool nt, int major, int minor);

// --- Reset -----------------------------------------------------------------------------
//
// Destroys every window, class, menu and record, empties the queues, the
// input path, the sinks and the counters, and stops the test clock and the
// presenter: the state of a fresh process. Tests only.
void ResetWindowServer();

}  // namespace kxplat
