// The X11 presenter: the screen image in one window of a real X server,
// through libX11. Key, button, motion and focus events of that window enter
// the server's input path; closing the window ends the session.
#include "presenter.h"

#ifdef KX_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "server.h"
#include "sync.h"

namespace kxplat::win {

// Shows the composed screen in one X window and turns that window's events into server input. The
// factory opens the display, sizes the window to the virtual screen and starts a thread that
// alternates between handling events and presenting. ScreenChanged sets a dirty flag and writes to
// a pipe, which wakes that thread to compose, copy and send a new frame. Without KX_HAVE_X11 the
// factory gives a reason and returns null.
void ComposeScreenLocked(Image *into);

namespace {

// The platform's virtual key of an X key symbol; 0 for keys it has none for.
int VirtualKeyOf(KeySym k, bool *extended) {
  *extended = false;
  // Both cases of a letter give one key: the symbols a and A both become 'A', since a letter's
  // virtual key is the code of its capital.
  if (k >= XK_a && k <= XK_z) return int('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return int('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return int('0' + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F12) return int(VK_F1 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return int(VK_NUMPAD0 + (k - XK_KP_0));
  // The extended flag separates keys that share a virtual key: Return and keypad Enter both give
  // VK_RETURN, but only the keypad one is extended.
  static const struct {
    KeySym sym;
    int vk;
    bool extended;
  } kTable[] = {
      {XK_Return, VK_RETURN, false},   {XK_KP_Enter, VK_RETURN, true},  {XK_Escape, VK_ESCAPE, false},
      {XK_BackSpace, VK_BACK, false},  {XK_Tab, VK_TAB, false},         {XK_space, VK_SPACE, false},
      {XK_Shift_L, VK_SHIFT, false},   {XK_Shift_R, VK_SHIFT, false},   {XK_Control_L, VK_CONTROL, false},
      {XK_Control_R, VK_CONTROL, true}, {XK_Alt_L, VK_MENU, false},     {XK_Alt_R, VK_MENU, true},
      {XK_Caps_Lock, VK_CAPITAL, false}, {XK_Num_Lock, VK_NUMLOCK, true}, {XK_Left, VK_LEFT, true},
      {XK_Right, VK_RIGHT, true},      {XK_Up, VK_UP, true},            {XK_Down, VK_DOWN, true},
      {XK_Home, VK_HOME, true},        {XK_End, VK_END, true},          {XK_Prior, VK_PRIOR, true},
      {XK_Next, VK_NEXT, true},        {XK_Insert, VK_INSERT, true},    {XK_Delete, VK_DELETE, true},
      {XK_Pause, VK_PAUSE, false},     {XK_Help, VK_HELP, true},        {XK_Clear, VK_CLEAR, false},
      {XK_KP_Multiply, VK_MULTIPLY, false}, {XK_KP_Add, VK_ADD, false}, {XK_KP_Subtract, VK_SUBTRACT, false},
      {XK_KP_Decimal, VK_DECIMAL, false}, {XK_KP_Divide, VK_DIVIDE, true}, {XK_semicolon, VK_OEM_1, false},
      {XK_equal, VK_OEM_PLUS, false},  {XK_comma, VK_OEM_COMMA, false}, {XK_minus, VK_OEM_MINUS, false},
      {XK_period, VK_OEM_PERIOD, false}, {XK_slash, VK_OEM_2, false},   {XK_grave, VK_OEM_3, false},
      {XK_bracketleft, VK_OEM_4, false}, {XK_backslash, VK_OEM_5, false}, {XK_bracketright, VK_OEM_6, false},
      {XK_apostrophe, VK_OEM_7, false},
  };
  for (const auto &e : kTable)
    if (e.sym == k) {
      *extended = e.extended;
      return e.vk;
    }
  return 0;
}

class X11Presenter : public Presenter {
 public:
  X11Presenter(Display *d, int width, int height) : display_(d), width_(width), height_(height) {}
  ~X11Presenter() override {
    // The flag is set before the wake so that the woken loop sees it. The join comes before any
    // teardown, because the thread uses the window, the image and the display until it ends.
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    if (image_) {
      image_->data = nullptr;  // the pixels are ours
      XDestroyImage(image_);
    }
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    close(wake_[0]);
    close(wake_[1]);
  }

  // A false return may leave the pipe or the window made; the destructor releases what exists, so
  // the caller just drops the object.
  bool Open(std::string *why) {
    if (pipe(wake_) != 0) {
      *why = "no pipe for the presenter";
      return false;
    }
    const int screen = DefaultScreen(display_);
    Visual *visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);
    // Present copies 0xRRGGBB words into the image unconverted, so the visual must have exactly
    // these masks.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF) {
      *why = "the display's default visual is not 24-bit true colour";
      return false;
    }
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width_), unsigned(height_), 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XStoreName(display_, window_, "Kestrix screen");
    // With this protocol set, a close request arrives as a ClientMessage, which Handle turns into
    // the end of the session.
    deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &deleteAtom_, 1);
    XSelectInput(display_, window_,
                 ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | FocusChangeMask | StructureNotifyMask);
    // The image keeps a raw pointer into this buffer, so it must not be resized once the image
    // exists.
    pixels_.assign(std::size_t(width_) * std::size_t(height_), 0);
    image_ = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char *>(pixels_.data()),
                          unsigned(width_), unsigned(height_), 32, 0);
    if (!image_) {
      *why = "the display refused the image";
      return false;
    }
    gc_ = DefaultGC(display_, screen);
    XMapWindow(display_, window_);
    XFlush(display_);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void ScreenChanged() override {
    // The flag goes first; a wake sent before it could be used up by a pass that finds nothing to
    // draw.
    dirty_ = true;
    Wake();
  }
  std::uint64_t Frames() const override { return frames_; }

  bool ReadBack(Image *out) override {
    // The display is shared with the presenter's thread: Xlib was told so
    // (XInitThreads), and this round trip sees what the server really holds.
    XImage *got = XGetImage(display_, window_, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
    if (!got) return false;
    out->width = width_;
    out->height = height_;
    out->pixels.resize(std::size_t(width_) * std::size_t(height_));
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) out->pixels[std::size_t(y) * width_ + x] = XGetPixel(got, x, y) & 0xFFFFFF;
    XDestroyImage(got);
    return true;
  }

 private:
  void Wake() {
    const char c = 1;
    (void)!write(wake_[1], &c, 1);
  }

  void Run() {
    while (!stop_) {
      // Events are drained before the poll, since those already in Xlib's queue no longer make the
      // connection readable.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        Handle(e);
      }
      // Cleared before drawing, so that a change during Present sets it again and gets another
      // frame. Several changes before this point share one frame.
      if (dirty_.exchange(false)) Present();
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The 250 ms limit makes the loop look at the flags and Xlib's queue again without a wake,
      // for example when ReadBack's round trip on another thread has queued events.
      if (poll(fds, 2, 250) > 0 && (fds[1].revents & POLLIN)) {
        char buffer[64];
        (void)!read(wake_[0], buffer, sizeof buffer);
      }
    }
  }

  void Present() {
    {
      // Held for composing and copying only; the transfer to the X server below runs without it,
      // so a slow connection does not hold up the lock's other users.
      kxplat::PlainLock g(S().lock);
      // One screen image for the presenter's life: a frame reuses the
      // last one's memory rather than asking for a new screen's worth.
      Image &screen = screen_;
      ComposeScreenLocked(&screen);
      // Copies only the overlap of the two sizes: an 800-wide window over a 1024-wide screen takes
      // 800 pixels, or 3200 bytes, of each row.
      for (int y = 0; y < height_ && y < screen.height; ++y)
        std::memcpy(&pixels_[std::size_t(y) * width_], &screen.pixels[std::size_t(y) * screen.width],
                    std::size_t(std::min(width_, screen.width)) * 4);
    }
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
    XFlush(display_);
    ++frames_;
  }

  void Handle(XEvent &e) {
    InputEvent in;
    switch (e.type) {
      case Expose:
        dirty_ = true;
        return;
      case KeyPress:
      case KeyRelease: {
        bool extended = false;
        const int vk = VirtualKeyOf(XLookupKeysym(&e.xkey, 0), &extended);
        if (!vk) return;
        in = e.type == KeyPress ? KeyDownAt(0, vk, extended) : KeyUpAt(0, vk, extended);
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        const unsigned b = e.xbutton.button;
        // X reports wheel steps as buttons 4 and 5, each with a press and a release, so only the
        // press counts, as +120 or -120.
        if (b == 4 || b == 5) {
          if (e.type == ButtonPress) in = WheelAt(0, b == 4 ? 120 : -120, e.xbutton.x, e.xbutton.y);
          else return;
        } else {
          // X numbers the middle button 2 and the right one 3; here right becomes 2, and middle
          // and the remaining buttons become 3.
          const int button = b == 1 ? 1 : (b == 3 ? 2 : 3);
          in = ButtonAt(0, button, e.type == ButtonPress, e.xbutton.x, e.xbutton.y);
        }
        break;
      }
      case MotionNotify:
        in = MoveAt(0, e.xmotion.x, e.xmotion.y);
        break;
      case FocusIn:
      case FocusOut:
        // Focus changes caused by a grab are not switches of application and are dropped.
        if (e.xfocus.mode != NotifyNormal) return;
        in.kind = e.type == FocusIn ? InputKind::AppActivate : InputKind::AppDeactivate;
        break;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) != deleteAtom_) return;
        in.kind = InputKind::SessionEnd;
        break;
      default:
        return;
    }
    QueueInput(in);
  }

  Display *display_;
  int width_, height_;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  XImage *image_ = nullptr;
  Atom deleteAtom_ = 0;
  std::vector<std::uint32_t> pixels_;
  Image screen_;  // composed under the server lock, then copied to pixels_
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Starts true so that the first pass of Run presents without waiting for a change.
  std::atomic<bool> dirty_{true};
  std::atomic<std::uint64_t> frames_{0};
};

}  // namespace

std::unique_ptr<Presenter> MakeX11Presenter(std::string *why) {
  // Must come before the other Xlib calls, as the presenter's thread and ReadBack's caller share
  // the display.
  XInitThreads();
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    const char *name = XDisplayName(nullptr);
    *why = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  RECT v;
  {
    kxplat::PlainLock g(S().lock);
    v = VirtualScreenLocked();
  }
  // The size is taken once: bounds from -800 to 1024 give a width of 1824. The presenter owns the
  // display from here, so after a failed Open its destructor closes it.
  auto p = std::make_unique<X11Presenter>(d, v.right - v.left, v.bottom - v.top);
  if (!p->Open(why)) return nullptr;
  return p;
}

}  // namespace kxplat::win

namespace kxplat {
bool X11PresenterBuilt() { return true; }
}  // namespace kxplat

#else

namespace kxplat::win {
std::unique_ptr<Presenter> MakeX11Presenter(std::string *why) {
  *why = "this build has no X11 support (libX11 for i386 was not found)";
  return nullptr;
}
}  // namespace kxplat::win

namespace kxplat {
bool X11PresenterBuilt() { return false; }
}  // namespace kxplat

#endif
