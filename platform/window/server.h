// Inside the window server: the handle tables, the records of classes,
// windows and queues, and the one lock that guards them.
//
// Locking: every record is guarded by Server::lock. A window procedure is
// never called with the lock held (it may call back into the server), so
// every path that sends a message takes what it needs under the lock, lets
// go, and calls. Functions named ...Locked expect the lock held.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdiobj.h"
#include "ole.h"
#include "sync.h"
#include "winapi.h"
#include "winserver.h"

namespace kxplat::win {

// Handles carry their kind in the top four bits, a 12-bit generation and a
// 16-bit slot number, so a handle of one kind never names an object of
// another and a stale one never names the object that took its slot.
enum class HandleKind : std::uint32_t {
  Window = 1, Menu = 2, Dc = 3, Brush = 4, Cursor = 5, Icon = 6, Drop = 7, Global = 8,
  Pen = 9, Bitmap = 10, Region = 11, Palette = 12, Metafile = 13
};

template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(static_cast<std::uint32_t>(kind)) {}

  std::uint32_t Add(std::unique_ptr<T> object) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= 0xFFF0) return 0;
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back({});
    }
    slots_[index].object = std::move(object);
    return kind_ << 28 | std::uint32_t(slots_[index].generation) << 16 | (index + 1);
  }
  T *Get(std::uint32_t handle) const {
    const Slot *s = Find(handle);
    return s ? s->object.get() : nullptr;
  }
  std::unique_ptr<T> Remove(std::uint32_t handle) {
    Slot *s = const_cast<Slot *>(Find(handle));
    if (!s) return nullptr;
    std::unique_ptr<T> out = std::move(s->object);
    s->generation = static_cast<std::uint16_t>(s->generation % 0xFFF + 1);  // 1..4095, never 0
    free_.push_back((handle & 0xFFFF) - 1);
    return out;
  }
  template <class F>
  void ForEach(F f) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].object)
        f(kind_ << 28 | std::uint32_t(slots_[i].generation) << 16 | std::uint32_t(i + 1), *slots_[i].object);
  }
  void Clear() {
    slots_.clear();
    free_.clear();
  }

 private:
  struct Slot {
    std::uint16_t generation = 1;
    std::unique_ptr<T> object;
  };
  const Slot *Find(std::uint32_t handle) const {
    if (handle >> 28 != kind_) return nullptr;
    const std::uint32_t index = (handle & 0xFFFF) - 1;
    if (index >= slots_.size()) return nullptr;
    const Slot &s = slots_[index];
    if (!s.object || s.generation != ((handle >> 16) & 0xFFF)) return nullptr;
    return &s;
  }
  std::uint32_t kind_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

struct WindowClass {
  ATOM atom = 0;
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0, windowExtra = 0;
  HINSTANCE instance = 0;
  HICON icon = 0, smallIcon = 0;
  HCURSOR cursor = 0;
  HBRUSH background = 0;
  int windows = 0;  // windows of the class that exist
};

struct MenuItem {
  UINT id;  // 0 with the separator flag
  UINT state;
};
struct Menu {
  HWND owner = 0;
  std::vector<MenuItem> items;
};

struct DropRecord {
  std::vector<std::string> files;
  POINT point{};
};

struct MemoryBlock {
  std::vector<BYTE> bytes;
  int locks = 0;
};

struct Clipboard {
  bool open = false;
  std::int32_t openThread = 0;
  HWND opener = 0;
  HWND owner = 0;
  bool changed = false;  // since it was opened
  std::map<UINT, HANDLE> formats;
  // A test may make the next opens fail (a clipboard held by another
  // program).
  int failOpens = 0;
};

// One of a window's own scroll bars (scrollbar.cpp). Shown while the
// window's style has the bar's bit.
struct ScrollBarState {
  int min = 0, max = 100;
  UINT page = 0;
  int pos = 0;
  bool tracking = false;  // the thumb is being dragged
  int trackPos = 0;
};

struct Window {
  HWND hwnd = 0;
  WindowClass *cls = nullptr;
  DWORD style = 0, exStyle = 0;
  HWND parent = 0;  // children only
  HWND owner = 0;   // top-level windows only
  std::string title;
  // Top-level: screen coordinates; child: the parent's client coordinates.
  RECT rect{};
  // The frame's thickness on each side, from the frame metrics.
  RECT insets{};
  std::int32_t thread = 0;
  WNDPROC proc = nullptr;
  std::vector<BYTE> extra;
  LONG userData = 0, id = 0;
  std::vector<HWND> children;  // top first
  bool hasUpdate = false;
  RECT update{};  // client coordinates
  bool erase = false;
  bool destroying = false;
  bool minimized = false, maximized = false;
  RECT restoreRect{};
  HMENU sysMenu = 0;
  bool shownOnce = false;
  bool ncActive = false;  // the frame is drawn as active
  // The scroll bars, horizontal and vertical, and their thickness as the
  // default frame calculation last made room for them (0: no room).
  std::array<ScrollBarState, 2> bars{};
  std::array<int, 2> barRoom{};
  std::unique_ptr<Image> surface;  // top-level windows: the whole frame
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::int32_t sender = 0;
  // The receiver took it: its answer is awaited whatever the sender's limit
  // (the receiver may be reading what lParam points at).
  bool taken = false;
};

struct ThreadQueue {
  std::int32_t thread = 0;
  std::deque<MSG> posted;
  std::deque<MSG> input;  // input turned into messages, waiting to be taken
  std::deque<std::shared_ptr<SentMessage>> sends;
  bool quit = false;
  int quitCode = 0;
  UINT newBits = 0;  // what arrived since the thread last looked
  Waker waker;
  bool basePokePending = false;
  // The thread's view of the last message it took.
  DWORD messageTime = 0;
  DWORD messagePos = 0;
  int inSend = 0;
  std::array<BYTE, 256> keyState{};  // as of the last input message taken
};

// A click remembered for double clicks.
struct ClickMemory {
  HWND hwnd = 0;
  int button = 0;
  DWORD time = 0;
  POINT pt{};
  bool valid = false;
};

// A cursor made by CreateCursor: its planes and hot spot.
struct MadeCursor {
  int hotX = 0, hotY = 0, width = 0, height = 0;
  std::vector<std::uint8_t> andPlane, xorPlane;  // rows padded to 16 bits
};

struct Server {
  kxplat::PlainMutex lock;

  HandleTable<Window> windows{HandleKind::Window};
  HandleTable<Menu> menus{HandleKind::Menu};
  HandleTable<DeviceContext> dcs{HandleKind::Dc};
  HandleTable<Shared<Brush>> brushes{HandleKind::Brush};
  HandleTable<Shared<Pen>> pens{HandleKind::Pen};
  HandleTable<Shared<Bitmap>> bitmaps{HandleKind::Bitmap};
  HandleTable<Region> regions{HandleKind::Region};
  HandleTable<Shared<Palette>> palettes{HandleKind::Palette};
  HandleTable<MetaFile> metafiles{HandleKind::Metafile};
  // Stock objects by GetStockObject index (and the memory device
  // context's first bitmap last), made on first use.
  std::array<std::uint32_t, 20> stock{};
  std::vector<PrintedPage> printed;
  int printerWidth = 2550, printerHeight = 3300;  // US letter at 300 dots per inch
  int nextPrintJob = 1;
  bool printerBanding = true;  // the printer offers the banding escapes
  HandleTable<DropRecord> drops{HandleKind::Drop};
  // OLE: its initialisations, the registered drop targets, the target the
  // running drag is over and what the targets answered.
  int oleInits = 0;
  std::map<HWND, IDropTarget *> dropTargets;
  IDropTarget *dragTarget = nullptr;
  std::vector<DWORD> dragEffects;
  // The drag this process runs (DoDragDrop): its data object, which the
  // script's steps without one of their own carry, and how it ended.
  IDataObject *dragData = nullptr;
  bool dragEnded = false;
  DWORD dragDropEffect = 0;
  HandleTable<MemoryBlock> blocks{HandleKind::Global};
  Clipboard clipboard;
  std::map<ATOM, std::unique_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::map<std::string, UINT> registeredMessages;  // lower-case names
  UINT nextMessage = kFirstRegisteredMessage;

  // The pixels of the largest surface freed so far, reused by the next
  // top-level window of about its size: memory new to the process costs a
  // page fault per page on first use (a window of 560 x 430 touches 256
  // pages), and the C library gives blocks this large back to the system
  // when they are freed. Memory only, so a reset of the server keeps it.
  std::vector<std::uint32_t> spareSurface;

  std::vector<HWND> topLevels;  // top first; the topmost band leads
  std::map<std::int32_t, std::unique_ptr<ThreadQueue>> queues KX_GUARDED_BY(lock);

  // The input state, one for the process.
  HWND active = 0, focus = 0, capture = 0;
  HWND lastActive = 0;  // the active window when the application went to the background
  bool appForeground = true;
  bool activating = false;
  std::array<BYTE, 256> asyncKeys{};
  std::array<int, 256> repeat{};
  POINT cursor{512, 384};
  HCURSOR currentCursor = 0;
  HandleTable<MadeCursor> cursors{HandleKind::Cursor};  // CreateCursor's
  ClickMemory lastClick;
  std::deque<InputEvent> held;  // sorted by time, stable
  std::deque<InputEvent> released;
  bool sessionEndPending = false;

  // Sinks and counters.
  std::vector<MessageBoxRecord> boxes;
  MessageBoxAnswer boxAnswer;
  int beeps = 0;
  std::vector<HelpRequest> helpRequests;
  std::vector<std::string> openHelpFiles;

  std::vector<MonitorDesc> monitors;
  bool monitorsSet = false;

  std::vector<HWND> clipboardViewers;  // head first
  std::uint64_t screenVersion = 0;     // bumped when the screen image may have changed
};

Server &S();

// The calling thread's queue, made on first use. Lock held.
ThreadQueue &MyQueueLocked() KX_REQUIRES(S().lock);
ThreadQueue *QueueOfLocked(std::int32_t thread) KX_REQUIRES(S().lock);
// Marks news for the thread and wakes it (in both of the waits a thread can
// sit in: the server's and the platform's message-aware wait).
void PokeLocked(ThreadQueue &q, UINT bits) KX_REQUIRES(S().lock);
void PokeAllLocked() KX_REQUIRES(S().lock);

Window *WindowLocked(HWND hwnd);  // null for a stale handle
WindowClass *FindClass(const char *name);  // any case; lock held
bool IsTopLevel(const Window &w);
HWND RootOfLocked(HWND hwnd);
// Client-area origin of the window in screen coordinates.
POINT ClientOriginLocked(const Window &w);
RECT WindowRectScreenLocked(const Window &w);
bool VisibleLocked(const Window &w);  // the window and all its parents
int ClientWidth(const Window &w);
int ClientHeight(const Window &w);
// The frame thickness for a style, from the frame metrics.
RECT FrameInsets(DWORD style, DWORD exStyle);

// Calls the window's procedure (or DefWindowProc) on the calling thread,
// without the lock. Stale handle: 0.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Serves the sends waiting for the calling thread; true when any was served.
bool ServeSends();

// Releases held input whose time has come and wakes the threads concerned.
void ReleaseDueInputLocked() KX_REQUIRES(S().lock);
// Turns released input for this thread into messages in its input queue;
// may send messages (mouse activation, hit tests), so it takes the lock
// itself.
void ProcessInputForThisThread();
std::int32_t InputTargetThreadLocked(const InputEvent &e);
// Plays one step of a scripted OLE drag on this thread (ole.cpp); target
// is the window under the point (0: none).
void PlayOleDragStep(const InputEvent &e, HWND target);

// Activation (activation.cpp). `how` is WA_ACTIVE or WA_CLICKACTIVE.
void ActivateWindow(HWND hwnd, WORD how, bool bringToTop);
void AppForeground(bool foreground);
// A window that is going away or being hidden hands activation on.
void HandOnActivation(HWND leaving);
void DropFocusAndCaptureInside(HWND hwnd);

// Frame metrics and surfaces (surface.cpp, frame.cpp).
// Sets n pixels to one value, eight to a step: under an emulator that
// translates each store it runs three times as fast as a loop of one store
// per pixel, which a window's surface and every solid fill pay.
void FillPixels(std::uint32_t *p, std::size_t n, std::uint32_t value);
// The frame's colours, and the fill and the raised (or sunken) edge of the
// given width that frames, caption buttons and scroll bars are drawn with;
// both are clipped to the image.
constexpr std::uint32_t kFace = 0xC0C0C0, kLight = 0xFFFFFF, kShadow = 0x808080, kDark = 0x404040;
void FillImageRect(Image &img, RECT r, std::uint32_t rgb);
void DrawImageEdge(Image &img, const RECT &r, int width, bool raised);
void ResizeSurfaceLocked(Window &w);
// Keeps a surface that is being freed as the spare when it is the larger.
void KeepSurfaceLocked(std::unique_ptr<Image> surface);
void PaintFrameLocked(Window &w);
void FillClientLocked(Window &w, const RECT &clientRect, std::uint32_t rgb);
std::uint32_t RgbOf(COLORREF c);
// Where a window's frame lies in its top-level window's surface.
bool PlaceInSurfaceLocked(const Window &w, Image **surface, POINT *at);
// The colour of a system colour's brush (COLOR_* + 1) as 0x00RRGGBB.
bool SysBrushRgb(HBRUSH brush, std::uint32_t *rgb);
void DrawText5x7(Image &img, int x, int y, const std::string &text, std::uint32_t rgb, int maxWidth);
int TextWidth5x7(const std::string &text);

// Scroll bars of windows (scrollbar.cpp).
constexpr int kScrollBarSize = 16;  // SM_CXVSCROLL, SM_CYHSCROLL
// Takes the room of the shown bars from a client rectangle (the default
// frame calculation) and remembers it for the window.
void TakeScrollBarRoomLocked(Window &w, RECT *client);
// Draws the shown bars and the corner into the window's surface.
void PaintScrollBarsLocked(Window &w);
// The bar (SB_HORZ, SB_VERT) under a screen point, -1 for none; the corner
// between two bars is none.
int ScrollBarAtLocked(const Window &w, POINT screen);
// The system's tracking of a press on a bar (WM_SYSCOMMAND SC_VSCROLL,
// SC_HSCROLL); `where` is the press's screen position.
void TrackScrollBar(HWND hwnd, int bar, POINT where);
// The system's mouse loops (moving, sizing, scroll bars): the window holds
// the mouse, each move is handed to onMove with its screen position, and the
// loop ends when the left button comes up (Released), on Escape, or when
// the capture is taken away. Other messages are dispatched as usual.
enum class MouseLoopEnd { Released, Escape, Lost };
MouseLoopEnd RunMouseLoop(HWND hwnd, const std::function<void(POINT)> &onMove);

// Invalidation (paint.cpp).
void InvalidateLocked(Window &w, const RECT *clientRect, bool erase) KX_REQUIRES(S().lock);
void ValidateLocked(Window &w, const RECT *clientRect);

// Monitors (monitors.cpp).
const std::vector<MonitorDesc> &MonitorsLocked();
RECT WorkAreaLocked(std::size_t monitor);
RECT VirtualScreenLocked();

// The presenter is told that the screen changed.
void ScreenChangedLocked() KX_REQUIRES(S().lock);

std::int64_t NowMs();

inline LPARAM MakeLParam(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(hi & 0xFFFF) << 16) | (lo & 0xFFFF));
}
inline WPARAM MakeWParam(int lo, int hi) {
  return (static_cast<std::uint32_t>(hi & 0xFFFF) << 16) | (lo & 0xFFFF);
}

}  // namespace kxplat::win
