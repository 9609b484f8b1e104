/*
 * Acquires images from a board through the img* library and shows them in a window, as one snap, a
 * continuous grab or repeated snaps. A configure step opens the interface and session, settles
 * size and pixel format and sizes the DIB. A snap then runs on the calling thread, while a grab
 * fills a ring of buffers that a worker polls and draws. Workers share the window's session,
 * buffers and format fields, so each kind works under its own mutex and ends when its run flag is
 * cleared. Stopping must wait for the worker first and only then release what it reads. The grab
 * worker posts its title and timeout to the window instead of sending them, since the window's
 * thread may be waiting for it.
 */
#include "vidwin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "imgr.h"
#include "interfaceinfo.h"
#include "mainframe.h"
#include "quantizer.h"
#include "saveimage.h"
#include "vyradialogs.h"
#include "vyradll.h"
#include "vyrapanels.h"

namespace vyraconfig {

using namespace kxmfc;
using vyraacquire::ColourFormat;

// --- Sizes and pixels ------------------------------------------------------------------------

std::uint32_t RingCountOf(int setting) {
  // A setting outside the range is replaced by 2, not clamped: 0, -5 and kMaxRingBuffers + 1 all
  // give 2.
  return setting >= 1 && setting <= static_cast<int>(kMaxRingBuffers) ? static_cast<std::uint32_t>(setting) : 2;
}

// Scales first and rounds after, so the limits hold for the final size. Rows of 1, 2 or 4 byte
// pixels come out as a multiple of 4 bytes. For example 754 x 486 at scale 2, one byte per pixel,
// interlaced in mode 1, gives 377 x 243 and then 376 x 242.
ImageGeometry AnalogGeometry(std::uint32_t windowWidth, std::uint32_t windowHeight, std::uint32_t scale,
                             std::uint32_t bytesPerPixel, bool interlaced, std::uint32_t mode) {
  ImageGeometry g{windowWidth, windowHeight};
  // A scale of 0 means full size; dividing by it would fault.
  if (scale) {
    g.width /= scale;
    g.height /= scale;
  }
  if (bytesPerPixel == 0) bytesPerPixel = 1;
  g.width = (g.width * bytesPerPixel & ~3u) / bytesPerPixel;
  if (interlaced && mode == 1) g.height &= ~1u;
  return g;
}

// Here the height is made even before scaling, the reverse of the analog order, so the scaled
// height may be odd: 1000 x 487 interlaced at scaling 3 becomes 333 x 162, but 486 lines at
// scaling 2 become 243. The width is cut to a multiple of 8 last (333 to 328), and a scaled width
// under 8 becomes 0.
ImageGeometry DigitalGeometry(std::uint32_t windowWidth, std::uint32_t windowHeight, std::uint32_t scaling,
                              bool interlaced) {
  ImageGeometry g{windowWidth, windowHeight};
  if (interlaced) g.height &= ~1u;
  if (scaling) {
    g.width /= scaling;
    g.height /= scaling;
  }
  g.width &= ~7u;
  return g;
}

// Keeps the top 8 bits of each sample, for drawing on an 8-bit DIB. 32-bit samples give their
// highest byte; others are read as 16-bit words, so a 12-bit 0x0ABC is shifted by 4 to 0xAB. The
// caller provides `count` bytes in `display`.
void DeepToDisplay(const void *pixels, std::uint32_t count, std::uint32_t bits, std::uint8_t *display) {
  if (bits == 32) {
    const auto *in = static_cast<const std::uint32_t *>(pixels);
    for (std::uint32_t i = 0; i < count; ++i) display[i] = static_cast<std::uint8_t>(in[i] >> 24);
    return;
  }
  const auto *in = static_cast<const std::uint16_t *>(pixels);
  const unsigned shift = bits > 8 && bits <= 16 ? bits - 8 : 8;
  for (std::uint32_t i = 0; i < count; ++i) display[i] = static_cast<std::uint8_t>(in[i] >> shift);
}

// --- The grab worker -------------------------------------------------------------------------

namespace {

constexpr kxplat::DWORD kGrabStopWaitMs = 1000, kMultiSnapStopWaitMs = 3000;
constexpr std::uint32_t kHistogramWaitMs = 25;

// The worker starter a window uses by default. The window reaches threads only through this
// interface, so another starter can stand in for it.
class PlatformThreads : public vyraacquire::WorkerStarter {
 public:
  kxplat::HANDLE Start(kxplat::THREAD_START_ROUTINE routine, void *param) override {
    kxplat::DWORD id = 0;
    return kxplat::CreateThreadHandle(routine, param, 0, &id);
  }
  // False covers a timeout as well as a failed wait or an unreadable exit code. On a timeout the
  // exit code is left as the caller set it.
  bool Wait(kxplat::HANDLE worker, kxplat::DWORD ms, kxplat::DWORD *exitCode) override {
    if (kxplat::WaitForSingleObject(worker, ms) != kxplat::WAIT_OBJECT_0) return false;
    return kxplat::GetExitCodeThread(worker, exitCode) != 0;
  }
  void Close(kxplat::HANDLE worker) override { kxplat::CloseObjectHandle(worker); }
};

// One shared instance that outlives the windows, which keep a plain pointer to it.
PlatformThreads &Threads() {
  static PlatformThreads threads;
  return threads;
}

// An abandoned mutex also belongs to the waiter: its last owner ended without releasing it. The
// caller has to release it in both cases.
bool Owned(kxplat::DWORD wait) { return wait == kxplat::WAIT_OBJECT_0 || wait == kxplat::WAIT_ABANDONED; }

}  // namespace

// The newest frame as one pair: the frame count and the buffer that frame
// went into, read count, index, count; false while a frame completes in
// between (the index may then be the next frame's).
bool CVidWin::GrabState::NewestFrame(std::uint32_t *count, std::int32_t *index) const {
  const std::uint32_t session = window->session_;
  std::uint32_t before = 0, after = 0;
  if (imgGetAttribute(session, vyraacquire::kAttrFramesAcquired, &before) != 0 ||
      imgGetAttribute(session, vyraacquire::kAttrLastBuffer, index) != 0 ||
      imgGetAttribute(session, vyraacquire::kAttrFramesAcquired, &after) != 0)
    return false;
  *count = after;
  // With counts 41 and 42 around the index, the pair is refused and the next Step looks again.
  return before == after;
}

// One look for a new frame: `frame` when one was drawn, `again` when there was none, `ended` when
// the worker must finish. Every path that took the mutex releases it before returning. Exit code 2
// is an ordinary stop and 1 a timeout, which StopGrab reports to the user.
CVidWin::GrabState::Poll CVidWin::GrabState::Step() {
  CVidWin &w = *window;
  if (run.load() != 1) {
    exitCode = 2;
    return Poll::ended;
  }
  // Each look takes the mutex and gives it back, so that a restart waits
  // for a look or a frame being drawn, never for the board.
  if (!Owned(kxplat::WaitForSingleObject(w.grabMutex_, kxplat::INFINITE))) return Poll::again;
  const std::uint32_t now = kxplat::TickCountMs();
  // The clock starts at the first look after a drawn frame, so the time spent drawing does not
  // count towards the timeout.
  if (!waiting) {
    waiting = true;
    waitStart = now;
  }
  std::uint32_t count = 0;
  std::int32_t index = -1;
  // A new frame is a new count, not a new index: the ring may have come
  // round to the same buffer between two looks.
  if (NewestFrame(&count, &index) && count != lastCount && index >= 0 &&
      static_cast<std::uint32_t>(index) < w.ring_.size()) {
    lastCount = count;
    lastIndex = index;
    waiting = false;
    const void *pixels = w.ring_[static_cast<std::size_t>(index)];
    // With the on-board setting the pixels are drawn from a copy in copy_, which ResizeImage made
    // imageSize_ bytes long. If the copy fails, the ring buffer itself is drawn.
    if (onBoardCopy && imgSessionCopyBuffer(w.session_, static_cast<std::uint32_t>(index), w.copy_.data(), 0) == 0)
      pixels = w.copy_.data();
    w.DrawFrame(pixels);
    ++framesShown;
    // The rate is measured once per nominalRate frames, about once a second when frames arrive at
    // the nominal speed.
    if (++framesSinceRate >= nominalRate) MeasureRate(now);
    if (++sinceHistogram >= kHistogramEvery) FeedHistogram(pixels);
    kxplat::ReleaseMutex(w.grabMutex_);
    return Poll::frame;
  }
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
  // or 32 ms.
  if (now - waitStart > timeoutMs) {
    imgInterfaceReset(w.interface_);
    // The window stops this grab when it gets to it; a Grab command (a
    // toggle) could start a new grab if this one had been stopped already.
    if (w.m_hWnd) kxplat::PostMessageA(w.m_hWnd, kGrabTimedOutMessage, generation, 0);
    kxplat::ReleaseMutex(w.grabMutex_);
    exitCode = 1;
    return Poll::ended;
  }
  kxplat::ReleaseMutex(w.grabMutex_);
  return Poll::again;
}

void CVidWin::GrabState::MeasureRate(std::uint32_t now) {
  // No time has passed, so no rate can be formed. The frame count is kept, and the next frame
  // tries again.
  if (now == rateStart) return;
  CVidWin &w = *window;
  std::uint32_t lost = 0;
  if (imgGetAttribute(w.session_, vyraacquire::kAttrLostCount, &lost) != 0) lost = 0;
  const std::uint32_t rate = vyraacquire::FrameRate(framesSinceRate, now - rateStart, nominalRate);
  char text[128];
  // The name is cut to 64 characters so that the text always fits: with three numbers of up to 10
  // digits it is at most 112 characters.
  std::snprintf(text, sizeof text, "%.64s [channel:%u fps:%u][%u]", interfaceName.c_str(), channel, rate, lost);
  title = text;
  // The window's own thread sets the title: a worker that sent it would
  // wait for a thread that may be waiting for the worker.
  w.PostTitle(text);
  framesSinceRate = 0;
  rateStart = now;
}

void CVidWin::GrabState::FeedHistogram(const void *pixels) {
  CVidWin &w = *window;
  // Reset before the mutex is tried, so a busy or missing histogram loses this update and the next
  // try comes kHistogramEvery frames later, not at the next frame.
  sinceHistogram = 0;
  const kxplat::HANDLE graph = w.frame_ ? w.frame_->GraphMutex() : 0;
  // The wait is short because the worker holds the grab mutex here, and a long one would hold up
  // both drawing and a restart.
  if (!graph || !Owned(kxplat::WaitForSingleObject(graph, kHistogramWaitMs))) return;
  if (const kxplat::HWND histogram = w.frame_->HistogramWindow()) {
    HistogramUpdate update{w.colour_, w.imageSize_, w.bytesPerPixel_, w.bitsPerPixel_, pixels};
    kxplat::DWORD answer = 0;
    // A histogram that does not take the update in time is left; one that
    // took it is waited for (it reads the record on this stack).
    kxplat::SendMessageTimeoutA(histogram, kHistogramUpdateMessage, vyrapanels::kHistogramImage,
                                static_cast<kxplat::LPARAM>(reinterpret_cast<std::intptr_t>(&update)), 0,
                                vyraacquire::kHistogramSendLimitMs, &answer);
  }
  kxplat::ReleaseMutex(graph);
}

namespace {

// The grab thread's body. It sleeps between looks, with the mutex free, so that the window's
// thread can get in: 1 ms when there was nothing new, and only a yield after a frame.
kxplat::DWORD GrabRoutine(void *param) {
  auto &grab = *static_cast<CVidWin::GrabState *>(param);
  for (;;) {
    const auto poll = grab.Step();
    if (poll == CVidWin::GrabState::Poll::ended) return grab.exitCode;
    if (poll == CVidWin::GrabState::Poll::again) kxplat::SleepMs(1);
    else kxplat::SleepMs(0);
  }
}

}  // namespace

// --- The window ------------------------------------------------------------------------------

CVidWin::CVidWin(CMainFrame *frame)
    : frame_(frame), ringCount_(RingCountOf(Settings().nbRingBuffers)), grab_(std::make_unique<GrabState>()),
      workers_(&Threads()) {
  grabMutex_ = kxplat::CreateMutexA(nullptr, FALSE, kGrabMutexName);
  multiMutex_ = kxplat::CreateMutexA(nullptr, FALSE, kMultiSnapMutexName);
  grab_->window = this;
}

// The workers go first, as they use the mutexes, the ring and the session. The ring is released
// before the session its buffers were created on.
CVidWin::~CVidWin() {
  if (grab_->run.load()) StopGrab(0);
  if (multiActive_) StopMultiSnap();
  for (kxplat::HANDLE h : {grabMutex_, multiMutex_})
    if (h) kxplat::CloseObjectHandle(h);
  DisposeRing();
  CloseSession();
}

BOOL CVidWin::Create(const RECT &rect, CMainFrame *frame) {
  frame_ = frame;
  if (!RegisterClassOnce(kVideoWindowClass, AfxWndProc, kxplat::CS_HREDRAW | kxplat::CS_VREDRAW)) return FALSE;
  // Without the menu resource an empty menu is made, so the window can still open.
  if (!menu_.LoadMenu(kVideoMenu)) menu_.CreateMenu();
  if (!CreateEx(0, kVideoWindowClass, "", WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, rect, nullptr, 0))
    return FALSE;
  // The image is described when the command runs, not when it is mapped. The pixels are borrowed
  // from the window, not copied; SetRunState greys the item while a worker may be changing them.
  MapCommand(0, kCommandVideoSaveImage, [this] {
    SaveImageSource source;
    source.dib = &dib_;
    source.pixels = GetCurrentImage(&source.byteCount);
    source.width = width_;
    source.height = height_;
    source.bitsPerPixel = bitsPerPixel_;
    source.bytesPerPixel = bytesPerPixel_;
    SaveImage(source, vyraimaging::FileDialogChooser(this));
  });
  // The scroll range is 50 fixed steps, not pixels; Scroll turns a step into a pixel offset.
  SetScrollRange(SB_HORZ, 0, 49, FALSE);
  SetScrollRange(SB_VERT, 0, 49, FALSE);
  hPos_ = vPos_ = 0;
  return TRUE;
}

// Closes the session before the interface it was opened on, and may be called with nothing open.
// The snap buffer is forgotten with its session, and the cleared names make ConfigureDigital open
// the interface afresh.
void CVidWin::CloseSession() {
  if (session_) imgClose(session_, 1);
  if (interface_) imgClose(interface_, 1);
  session_ = interface_ = 0;
  snapBuffer_ = nullptr;
  interfaceName_.clear();
  cameraFileName_.clear();
}

// Unlocks and disposes of the list before the buffers it refers to. No worker may be running,
// since it draws straight from these buffers. A second call finds nothing left to do.
void CVidWin::DisposeRing() {
  if (bufferList_) {
    imgMemUnlock(bufferList_);
    imgDisposeBufList(bufferList_, 0);
  }
  for (void *&buffer : ring_)
    if (buffer) imgDisposeBuffer(buffer);
  ring_.clear();
  bufferList_ = 0;
}

// Fits the buffers and the DIB to the current format fields, which must be set first; `bits` is
// the depth of the DIB, not of the samples. For 640 x 480 in 12-bit grey, copy_ takes 614400 bytes
// and display_ 307200, on an 8-bit DIB. An empty image or one above 268435456 bytes is refused.
bool CVidWin::ResizeImage(std::uint32_t bits) {
  const std::uint64_t size = std::uint64_t(width_) * height_ * bytesPerPixel_;
  if (size == 0 || size > 0x10000000u) return false;
  if (dibCreated_ && size == imageSize_ && dib_.Width() == static_cast<std::int32_t>(width_) &&
      dib_.BitCount() == bits && !(bitsPerPixel_ > 8 && !colour_ && display_.size() != std::size_t(width_) * height_))
    return true;
  try {
    copy_.assign(static_cast<std::size_t>(size), 0);
    // display_ is needed only for grey deeper than 8 bits; otherwise it stays empty, and DrawFrame
    // uses its size to tell the two apart.
    display_.assign(!colour_ && bitsPerPixel_ > 8 ? std::size_t(width_) * height_ : 0, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (!dib_.Create(static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_), bits, true)) return false;
  dibCreated_ = 1;
  imageSize_ = static_cast<std::uint32_t>(size);
  return true;
}

// Returns 0, a negative library status, or kEmptyWindow if either side came back as 0. width_ and
// height_ change only on success.
std::int32_t CVidWin::SetImageSize(const ImageGeometry &g) {
  // The library acquires what it was told: its answer sizes the buffers.
  std::uint32_t width = 0, height = 0;
  std::int32_t status;
  if ((status = imgSetAttribute(session_, vyraacquire::kAttrWidth, g.width)) < 0 ||
      (status = imgGetAttribute(session_, vyraacquire::kAttrWidth, &width)) < 0 ||
      (status = imgSetAttribute(session_, vyraacquire::kAttrHeight, g.height)) < 0 ||
      (status = imgGetAttribute(session_, vyraacquire::kAttrHeight, &height)) < 0)
    return status;
  if (width == 0 || height == 0) return vyradll::kEmptyWindow;
  width_ = width;
  height_ = height;
  return 0;
}

// Opens everything again on each call, unlike ConfigureDigital, so an earlier snap buffer is gone
// afterwards. The record's edits are copied into the library's record before the session is
// opened, and the format is then read back from that record. On failure a session may remain open;
// the next configure or the destructor closes it.
std::int32_t CVidWin::ConfigureAnalog(PCI_VYRA_INTERFACE &record) {
  CloseSession();
  std::int32_t status = imgInterfaceOpen(record.InterfaceName, &interface_);
  if (status < 0) {
    interface_ = 0;
    return status;
  }
  interfaceName_ = record.InterfaceName;
  // The mask keeps the channel in 0 to 3 for indexing the camera handles: 5 becomes 1.
  const std::uint32_t channel = record.DefaultChannel & 3;
  // The library's own copy of the interface record takes the edits.
  auto *lib = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(interface_));
  // The contents are copied, not the pointers, so each record keeps its own storage. A block that
  // either side lacks is skipped.
  if (record.AnalogData && lib->AnalogData) std::memcpy(lib->AnalogData, record.AnalogData, sizeof *record.AnalogData);
  if (record.CameraHandle[channel] && lib->CameraHandle[channel] && record.CameraHandle[channel]->Data &&
      lib->CameraHandle[channel]->Data)
    std::memcpy(lib->CameraHandle[channel]->Data, record.CameraHandle[channel]->Data, sizeof(PCI_VYRA_ANALOG_CAMERA));
  lib->DefaultChannel = channel;
  if (frame_) frame_->SaveSheets(lib);
  if ((status = imgSessionOpen(interface_, &session_)) < 0) {
    session_ = 0;
    return status;
  }
  if (!lib->CameraHandle[channel] || !lib->CameraHandle[channel]->Data) return vyradll::kCameraNotOpened;
  const auto *camera = static_cast<const PCI_VYRA_ANALOG_CAMERA *>(lib->CameraHandle[channel]->Data);
  const PCI_VYRA_ANALOG_DATA *analog = lib->AnalogData;
  frameMode_ = camera->Mode;
  frameTimeout_ = analog ? analog->FrameTimeOut : 0;
  // Colour depends on the interface type or on hue lock, not on the camera. The starting format
  // below equals what grey images get: 8 bits, 1 byte, mode 4.
  colour_ = lib->Type == 8 || (analog && analog->HueLockMode);
  ColourFormat f{8, 1, 4, false};
  if (colour_ && vyraacquire::ColourFormatOf(camera->KRMOutputFunction, &f)) colour_ = 1;
  bitsPerPixel_ = colour_ ? f.bitsPerPixel : 8;
  bytesPerPixel_ = colour_ ? f.bytesPerPixel : 1;
  colourMode_ = colour_ ? f.colourMode : 4;
  const std::uint32_t scale = analog ? analog->Scale : 0;
  const ImageGeometry g =
      AnalogGeometry(camera->ACQWinWidth, camera->ACQWinHeight, scale, bytesPerPixel_, camera->InterlaceSelect != 0,
                     camera->Mode);
  if ((status = SetImageSize(g)) != 0) return status;
  nominalRate_ = vyraacquire::NominalFrameRate(false, camera->CameraType, frameMode_, nominalRate_);
  // The DIB takes the depth of the acquired pixel, so 4 bytes per pixel make a 32-bit DIB.
  if (!ResizeImage(8 * bytesPerPixel_)) return -1;
  if ((status = imgSetAttribute(session_, vyraacquire::kAttrChannel, channel)) < 0 ||
      (status = imgSetAttribute(session_, vyraacquire::kAttrHueLockMode, analog ? analog->HueLockMode : 0)) < 0 ||
      (status = imgSetAttribute(session_, vyraacquire::kAttrColourMode, colourMode_)) < 0)
    return status;
  return 0;
}

// Keeps an open session when both the interface and the camera file are unchanged, and closes it
// otherwise. The camera must hold data for the record's interface type. Sizes and colour mode are
// set before the camera data is handed to the session, whose status is the result.
std::int32_t CVidWin::ConfigureDigital(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  if (!camera || !camera->IsValid()) return vyradll::kCameraNotOpened;
  const std::string cameraName = record.Camera0;
  if (interfaceName_ != record.InterfaceName || cameraFileName_ != cameraName) CloseSession();
  std::int32_t status = 0;
  if (!interface_) {
    if ((status = imgInterfaceOpen(record.InterfaceName, &interface_)) < 0) {
      interface_ = 0;
      return status;
    }
    // The reset is done only for a newly opened interface, not when the open one is used again.
    imgInterfaceReset(interface_);
    interfaceName_ = record.InterfaceName;
    cameraFileName_ = cameraName;
  }
  if (!session_ && (status = imgSessionOpen(interface_, &session_)) < 0) {
    session_ = 0;
    return status;
  }
  if (frame_) frame_->SaveSheets(*reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(interface_)));
  std::vector<VyraInterfaceInfo *> *infos = camera->GetInterfaceInfo();
  const VyraInterfaceInfo *info = nullptr;
  // The loop does not stop at a match, so the last entry of the right type is the one used.
  for (VyraInterfaceInfo *candidate : *infos)
    if (candidate && candidate->GetInterfaceType() == static_cast<imgItypeEnum>(record.Type)) info = candidate;
  if (!info) return vyradll::kNoCameraData;
  // 24-bit colour is held in 4 bytes per pixel. A depth of 32 is treated as deep grey, of which
  // DeepToDisplay shows the top byte.
  switch (const std::uint32_t depth = info->GetBitDepth()) {
    case 8: bytesPerPixel_ = 1, bitsPerPixel_ = 8, colour_ = 0; break;
    case 10: case 12: case 14: case 16: bytesPerPixel_ = 2, bitsPerPixel_ = depth, colour_ = 0; break;
    case 24: bytesPerPixel_ = 4, bitsPerPixel_ = 24, colour_ = 1, colourMode_ = 0; break;
    case 32: bytesPerPixel_ = 4, bitsPerPixel_ = 32, colour_ = 0; break;
    default: break;
  }
  std::uint32_t left = 0, top = 0, w = 0, h = 0;
  info->GetAcquisitionWindow(left, top, w, h);
  // A negative scaling is taken as 0, which DigitalGeometry reads as no scaling; cast as it is, it
  // would become a huge divisor.
  const ImageGeometry g = DigitalGeometry(w, h, static_cast<std::uint32_t>(std::max(info->GetScaling(), 0)),
                                          [info] {
                                            // Only this kind of interface info can report
                                            // interlacing; for others the cast gives null and the
                                            // image counts as not interlaced.
                                            const auto *x = dynamic_cast<const Vyra287xInterfaceInfo *>(info);
                                            return x && x->IsCurrentlyInterlaced();
                                          }());
  const vyraacquire::ColourFormat format = vyraacquire::DigitalFormatOf(info->GetBitDepth());
  if ((status = imgSetAttribute(session_, vyraacquire::kAttrColourMode, format.colourMode)) < 0 ||
      (status = SetImageSize(g)) != 0)
    return status;
  frameTimeout_ = info->GetFrameTimeout();
  frameMode_ = 1;
  nominalRate_ = vyraacquire::NominalFrameRate(true, 0, frameMode_, nominalRate_);
  // Grey of any depth is shown on an 8-bit DIB, with deeper samples reduced through display_.
  if (!ResizeImage(colour_ ? 32 : 8)) return -1;
  return imgSessionUpdateCameraData(session_, camera);
}

void CVidWin::SetTitle(const PCI_VYRA_INTERFACE &record) {
  char text[128];
  std::snprintf(text, sizeof text, "%.64s [channel:%u]", interfaceName_.c_str(), record.DefaultChannel);
  SetWindowText(text);
}

// Fills the DIB's colour table, then makes the palette from it. With `quantise` the colours come
// from the picture; otherwise the table is a grey ramp. A DIB with bit fields keeps its table
// untouched.
void CVidWin::BuildPalette(bool quantise, const void *pixels) {
  vyraimaging::DibBlock *block = dib_.Block();
  coloursUsed_ = 256;
  if (quantise && pixels && !dib_.BitFields()) {
    vyraimaging::CQuantizer quantizer(236, 6);
    quantizer.ProcessImage(block->header, pixels, imageSize_);
    // Cleared first, so that entries the quantizer does not fill are black and not left from an
    // earlier picture.
    std::memset(block->colours, 0, sizeof block->colours);
    coloursUsed_ = quantizer.GetColorCount();
    quantizer.GetColorTable(block->colours);
  } else if (!dib_.BitFields()) {
    for (int i = 0; i < 256; ++i) block->colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                                       static_cast<std::uint8_t>(i), 0};
  }
  palette_ = std::make_unique<vyraimaging::CDIBPal>();
  if (!palette_->Create(dib_, 256)) {
    // Without a palette the window still draws, as each user of palette_ tests it first.
    palette_.reset();
    vyrapanels::ShowMessage(kPaletteFailed, MB_OK | MB_ICONEXCLAMATION);
  }
}

// Takes one picture on the calling thread and shows it. Types with a bit in 0x1F (1 to 16) are
// configured as analog, while 32 and 64 give 0 and go the digital way. A failure is shown to the
// user here as well as returned.
std::int32_t CVidWin::Snap(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  std::int32_t status = (record.Type & 0x1F) ? ConfigureAnalog(record) : ConfigureDigital(record, camera);
  // Tells GetCurrentImage that the picture is in snapBuffer_; a grab sets 1 and uses copy_.
  imageKind_ = 0;
  if (status == 0) {
    if (!placed_) FitToImage();
    // Cleared so that a snap that delivers no buffer is not mistaken for a picture below.
    snapBuffer_ = nullptr;
    status = imgSnap(session_, &snapBuffer_);
  }
  if (status == 0 && snapBuffer_) {
    SetTitle(record);
    ShowWindow(SW_SHOW);
    const bool quantise = colour_ && (colourMode_ == 0 || (colourMode_ >= 12 && colourMode_ <= 16));
    BuildPalette(quantise, snapBuffer_);
    DrawFrame(snapBuffer_);
    // The message is sent, not posted, because it points to this record on the stack.
    HistogramUpdate update{};
    const kxplat::HWND histogram = frame_ ? frame_->HistogramWindow() : 0;
    if (histogram && HistogramRecord(&update))
      kxplat::SendMessageA(histogram, kHistogramUpdateMessage, vyrapanels::kHistogramImage,
                           static_cast<kxplat::LPARAM>(reinterpret_cast<std::intptr_t>(&update)));
  }
  if (status != 0) ShowStatus(status);
  Invalidate(FALSE);
  return status;
}

std::int32_t CVidWin::StartWorker(kxplat::THREAD_START_ROUTINE routine, void *param, kxplat::HANDLE *worker) {
  *worker = workers_->Start(routine, param);
  return *worker ? 0 : vyraacquire::kNoWorker;
}

// Builds the ring, starts the acquisition and then the worker. An earlier grab must have been
// stopped, as the ring is appended to and the worker's fields are written without the mutex. The
// run state is set first, so that StopGrab can undo a failure at any later step.
std::int32_t CVidWin::StartGrab(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  SetRunState(1);
  grabActive_ = true;
  std::int32_t status = (record.Type & 0x1F) ? ConfigureAnalog(record) : ConfigureDigital(record, camera);
  imageKind_ = 1;
  if (status == 0 && !placed_) FitToImage();
  if (status == 0 && (status = imgCreateBufList(ringCount_, &bufferList_)) < 0) bufferList_ = 0;
  // Only these four types follow the on-board setting; for others the buffers are created at
  // location 0.
  const bool onBoardType = record.Type == 8 || record.Type == 16 || record.Type == 32 || record.Type == 64;
  const std::uint32_t location = onBoardType ? static_cast<std::uint32_t>(Settings().onBoard) : 0;
  buffersMade_ = 0;
  for (std::uint32_t i = 0; status == 0 && i < ringCount_; ++i) {
    void *buffer = nullptr;
    if ((status = imgCreateBuffer(session_, location, imageSize_, &buffer)) < 0) break;
    // Recorded before its list element is filled in, so that DisposeRing also frees it if a step
    // below fails.
    ring_.push_back(buffer);
    ++buffersMade_;
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
    // The last element gets a different command from the rest: a ring of 3 has 1, 1, 2.
    if ((status = imgSetBufferElement(bufferList_, i, vyraacquire::kItemAddress, address)) < 0 ||
        (status = imgSetBufferElement(bufferList_, i, vyraacquire::kItemSize, imageSize_)) < 0 ||
        (status = imgSetBufferElement(bufferList_, i, vyraacquire::kItemCommand, i + 1 == ringCount_ ? 2 : 1)) < 0)
      break;
  }
  // Frames of this grab are the counts past the one before it.
  std::uint32_t countBefore = 0;
  if (status == 0 && imgGetAttribute(session_, vyraacquire::kAttrFramesAcquired, &countBefore) != 0) countBefore = 0;
  // The list is locked, then given to the session, then acquired into; the first failing step
  // skips the rest.
  if (status == 0 && (status = imgMemLock(bufferList_)) == 0 &&
      (status = imgSessionConfigure(session_, bufferList_)) == 0)
    status = imgSessionAcquire(session_, 1, nullptr);
  if (status == 0) {
    ShowWindow(SW_SHOW);
    BuildPalette(false, nullptr);
    GrabState &g = *grab_;
    g.run = 1;
    // A new number makes a timeout message still queued from an earlier grab void; WindowProc
    // compares the two.
    ++g.generation;
    g.interfaceName = interfaceName_;
    g.channel = record.DefaultChannel;
    // Zero means not known: 30 frames and 4000 ms stand in, as a zero timeout would end the grab
    // almost at once.
    g.nominalRate = nominalRate_ ? nominalRate_ : 30;
    g.timeoutMs = frameTimeout_ ? frameTimeout_ : 4000;
    g.onBoardCopy = Settings().onBoard != 0;
    g.lastIndex = -1;
    g.lastCount = countBefore;
    g.waiting = false;
    g.framesSinceRate = g.sinceHistogram = 0;
    g.framesShown = 0;
    g.rateStart = kxplat::TickCountMs();
    if (!grabWorker_ && StartWorker(GrabRoutine, &g, &grabWorker_) != 0) {
      imgSessionStopAcquisition(session_);
      grabWorker_ = 0;
      status = 0;
      g.run = 0;
    }
  }
  if (status != 0) {
    StopGrab(status);
    ShowStatus(status);
  }
  return status;
}

// Waits for the worker, then aborts the acquisition, saves the last frame and frees the ring, in
// that order. The caller must not hold the grab mutex: the worker may be waiting for it, and this
// wait has no limit. stopTimedOut_ tells Reacquire how the worker ended.
void CVidWin::StopGrab(std::int32_t error) {
  grab_->run = 0;
  stopTimedOut_ = false;
  if (grabWorker_) {
    kxplat::DWORD code = 0;
    // A worker that does not end in time is waited for, never killed.
    if (!workers_->Wait(grabWorker_, kGrabStopWaitMs, &code)) workers_->Wait(grabWorker_, kxplat::INFINITE, &code);
    workers_->Close(grabWorker_);
    grabWorker_ = 0;
    if (code == 1) {
      stopTimedOut_ = true;
      // The message box handles messages while it is open; without this flag a close could destroy
      // the window in the middle of this method.
      closeEnabled_ = false;
      vyrapanels::ShowMessage(vyraacquire::kDmaTimeoutText, MB_OK | MB_ICONEXCLAMATION);
      closeEnabled_ = true;
    }
  }
  if (session_ && bufferList_) {
    // Starts out of range, so an abort that reports no buffer copies nothing.
    std::uint32_t last = 0xFFFFFFFFu;
    imgSessionAbort(session_, &last);
    // Saves the last frame before its buffer is freed; painting and saving after the grab use this
    // copy.
    if (last < ring_.size() && ring_[last] && !copy_.empty()) std::memcpy(copy_.data(), ring_[last], copy_.size());
  }
  (void)error;
  DisposeRing();
  grabActive_ = false;
  SetRunState(0);
}

// For analog boards only. The first snap is made here, before there is a worker, so a bad setup is
// reported directly. multiActive_ is set even when configuring failed, so that StopMultiSnap does
// its clearing up.
std::int32_t CVidWin::StartMultiSnap(PCI_VYRA_INTERFACE &record) {
  std::int32_t status = ConfigureAnalog(record);
  SetRunState(2);
  multiActive_ = true;
  if (status == 0 && !placed_) FitToImage();
  if (status == 0) {
    snapBuffer_ = nullptr;
    imageKind_ = 0;
    status = imgSnap(session_, &snapBuffer_);
  }
  if (status == 0) {
    SetTitle(record);
    ShowWindow(SW_SHOW);
    BuildPalette(false, nullptr);
    multi_.run = 1;
    multi_.session = session_;
    multi_.interfaceId = interface_;
    multi_.width = width_;
    multi_.height = height_;
    multi_.imageSize = imageSize_;
    multi_.mutex = multiMutex_;
    if (!multiWorker_)
      status = StartWorker(
          [](void *param) -> kxplat::DWORD {
            auto *w = static_cast<CVidWin *>(param);
            while (w->multi_.run.load() == 1) {
              if (!Owned(kxplat::WaitForSingleObject(w->multiMutex_, kxplat::INFINITE))) continue;
              // The flag may have been cleared during the wait for the mutex, so it is read again
              // before another snap.
              if (w->multi_.run.load() != 1) {
                kxplat::ReleaseMutex(w->multiMutex_);
                break;
              }
              void *pixels = nullptr;
              const std::int32_t snapped = imgSnap(w->session_, &pixels);
              if (snapped != 0) {
                // The worker cannot stop itself, since stopping waits for it. It posts the Grab
                // command to the frame and returns the status as its exit code, which
                // StopMultiSnap shows.
                if (w->frame_ && w->frame_->m_hWnd)
                  kxplat::PostMessageA(w->frame_->m_hWnd, WM_COMMAND, kCommandGrab, 0);
                kxplat::ReleaseMutex(w->multiMutex_);
                return static_cast<kxplat::DWORD>(snapped);
              }
              w->snapBuffer_ = pixels;
              w->DrawFrame(pixels);
              kxplat::ReleaseMutex(w->multiMutex_);
              kxplat::SleepMs(0);
            }
            return 0;
          },
          this, &multiWorker_);
  }
  if (status != 0) {
    StopMultiSnap();
    ShowStatus(status);
  }
  return status;
}

// Does nothing when no multi snap is active. The caller must not hold multiMutex_, or the worker
// could never reach its end. A nonzero exit code is the status of the snap that failed, shown once
// the state is back to 0.
void CVidWin::StopMultiSnap() {
  if (runState_ != 2 && !multiActive_) return;
  multi_.run = 0;
  kxplat::DWORD code = 0;
  if (multiWorker_) {
    if (!workers_->Wait(multiWorker_, kMultiSnapStopWaitMs, &code))
      workers_->Wait(multiWorker_, kxplat::INFINITE, &code);
    workers_->Close(multiWorker_);
    multiWorker_ = 0;
  }
  multiActive_ = false;
  SetRunState(0);
  if (code != 0) {
    closeEnabled_ = false;
    ShowStatus(static_cast<std::int32_t>(code));
    closeEnabled_ = true;
  }
}

// The states are 0 for idle, 1 for a grab and 2 for a multi snap. Saving is possible only when
// idle, and the frame and its sheets are told of each change.
void CVidWin::SetRunState(int state) {
  runState_ = state;
  if (menu_.m_hMenu)
    kxmfc::EnableMenuItem(menu_.m_hMenu, kCommandVideoSaveImage, state == 0 ? MF_ENABLED : MF_GRAYED);
  if (frame_) {
    frame_->SetSheetsRunMode(state);
    frame_->UpdateAcquisitionUI();
  }
}

// Brings changed settings into whatever is running. When idle it snaps only if autoSnap is set; a
// grab is stopped and started again; a multi snap keeps its worker and only changes session.
void CVidWin::Reacquire(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  if (runState_ == 0) {
    if (Settings().autoSnap) Snap(record, camera);
  } else if (runState_ == 1) {
    // The worker may be drawing: poll the mutex, letting this thread handle
    // one message between tries. The worker is stopped with the mutex free.
    while (kxplat::WaitForSingleObject(grabMutex_, 1) == kxplat::WAIT_TIMEOUT) {
      kxplat::MSG msg{};
      if (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) {
        kxplat::TranslateMessage(&msg);
        kxplat::DispatchMessageA(&msg);
      }
    }
    kxplat::ReleaseMutex(grabMutex_);
    // A grab whose worker already gave up (its box shown) is not started
    // again: the board sent nothing.
    StopGrab(0);
    if (!stopTimedOut_)
      if (const std::int32_t status = StartGrab(record, camera)) StopGrab(status);
  } else if (runState_ == 2) {
    // The mutex keeps the worker between two snaps while the session is closed and replaced; its
    // next round reads the new session_.
    kxplat::WaitForSingleObject(multiMutex_, kxplat::INFINITE);
    const std::int32_t status = ConfigureAnalog(record);
    multi_.session = session_;
    // Released before the status is looked at: StopMultiSnap waits for the worker, which may be
    // waiting for this mutex.
    kxplat::ReleaseMutex(multiMutex_);
    if (status != 0) {
      StopMultiSnap();
      ShowStatus(status);
    }
  }
}

// The pointer is borrowed and lasts only until the next configure, snap or resize. With no picture
// the result is null and the size 0; `size` itself may be null.
const void *CVidWin::GetCurrentImage(std::uint32_t *size) const {
  const void *pixels = imageKind_ == 0 ? snapBuffer_ : (copy_.empty() ? nullptr : copy_.data());
  if (size) *size = pixels ? imageSize_ : 0;
  return pixels;
}

// Leaves the record untouched when there is no picture. The pixels in it are borrowed in the same
// way.
bool CVidWin::HistogramRecord(HistogramUpdate *update) const {
  std::uint32_t size = 0;
  const void *pixels = GetCurrentImage(&size);
  if (!pixels) return false;
  *update = HistogramUpdate{colour_, size, bytesPerPixel_, bitsPerPixel_, pixels};
  return true;
}

// Called by the window's thread after a snap and by the workers, which hold their mutex meanwhile
// because display_ is shared. The scroll offsets are negated, so a larger offset moves the picture
// left and up.
void CVidWin::DrawFrame(const void *pixels) {
  if (!m_hWnd || !pixels || !dibCreated_) return;
  const kxplat::HDC dc = kxplat::GetDC(m_hWnd);
  if (!dc) return;
  if (palette_) {
    kxplat::SelectPalette(dc, *palette_, FALSE);
    kxplat::RealizePalette(dc);
  }
  const void *shown = pixels;
  // The size test makes sure that the reduced picture has one byte for each pixel before it is
  // written.
  if (!colour_ && bitsPerPixel_ > 8 && display_.size() == std::size_t(width_) * height_) {
    DeepToDisplay(pixels, width_ * height_, bitsPerPixel_, display_.data());
    shown = display_.data();
  }
  dib_.Draw(dc, shown, -xOffset_, -yOffset_);
  kxplat::ReleaseDC(m_hWnd, dc);
}

// Sets up a grey image without a board, for example 2 bytes and 12 bits per pixel. The fields are
// already changed when it returns false.
bool CVidWin::SetImageFormat(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
                             std::uint32_t bitsPerPixel) {
  width_ = width;
  height_ = height;
  bytesPerPixel_ = bytesPerPixel;
  bitsPerPixel_ = bitsPerPixel;
  colour_ = 0;
  if (!ResizeImage(8)) return false;
  BuildPalette(false, nullptr);
  return true;
}

// Sizes the window to the picture, within the work area. With a frame of 4, caption 19 and scroll
// bar 16, a 1280 x 480 image wants 1288 x 507; on a 1024 x 738 area the width is too large, so the
// height grows to 523 and the window becomes 1024 x 523 with scroll bars.
void CVidWin::FitToImage() {
  kxplat::RECT work{};
  kxplat::SystemParametersInfoA(kxplat::SPI_GETWORKAREA, 0, &work, 0);
  int width = static_cast<int>(width_) + 2 * kxplat::GetSystemMetrics(kxplat::SM_CXFRAME);
  // No menu bar is drawn on this window, so its height is not added.
  int height = static_cast<int>(height_) + 2 * kxplat::GetSystemMetrics(kxplat::SM_CYFRAME) +
               kxplat::GetSystemMetrics(kxplat::SM_CYCAPTION);
  const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  if (width > workWidth) height += kxplat::GetSystemMetrics(kxplat::SM_CYHSCROLL);
  if (height > workHeight) width += kxplat::GetSystemMetrics(kxplat::SM_CXVSCROLL);
  const bool cut = width > workWidth || height > workHeight;
  width = std::min(width, workWidth);
  height = std::min(height, workHeight);
  ShowScrollBar(SB_BOTH, cut);
  fittedWidth_ = static_cast<std::uint32_t>(width);
  fittedHeight_ = static_cast<std::uint32_t>(height);
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  // The saved position is used only for the first placing, and only if the whole picture fits.
  if (!placed_ && !cut) MoveToSavedPosition(this, &Settings().videoWindow);
  placed_ = true;
}

void CVidWin::ShowStatus(std::int32_t status) {
  if (frame_) frame_->ShowStatusMessage(session_, status);
}

void CVidWin::Paint() {
  // Created before the early returns: it validates the window, and without that the system would
  // go on sending WM_PAINT. While a worker runs, the worker does the drawing.
  kxmfc::CPaintDC dc(this);
  if (runState_ != 0 || !dibCreated_) return;
  if (palette_) {
    kxplat::SelectPalette(dc.m_hDC, *palette_, FALSE);
    kxplat::RealizePalette(dc.m_hDC);
  }
  std::uint32_t size = 0;
  const void *pixels = GetCurrentImage(&size);
  if (!pixels) return;
  if (!colour_ && bitsPerPixel_ > 8 && display_.size() == std::size_t(width_) * height_) {
    DeepToDisplay(pixels, width_ * height_, bitsPerPixel_, display_.data());
    pixels = display_.data();
  }
  dib_.Draw(dc.m_hDC, pixels, -xOffset_, -yOffset_);
}

// Turns 0 to 49 steps into pixel offsets, using the client size at that moment. A 1280 wide image
// in a 790 wide client has 490 hidden pixels, so a step is 10 and position 49 gives offset 490,
// which shows the right edge exactly.
void CVidWin::Scroll(int bar, UINT code, UINT pos) {
  int &position = bar == SB_HORZ ? hPos_ : vPos_;
  switch (code) {
    case SB_LINEUP: position -= 1; break;
    case SB_LINEDOWN: position += 1; break;
    case SB_PAGEUP: position -= 5; break;
    case SB_PAGEDOWN: position += 5; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = static_cast<int>(pos); break;
    default: return;
  }
  position = std::clamp(position, 0, 49);
  SetScrollPos(bar, position);
  RECT client{};
  GetClientRect(&client);
  const double hStep = (double(width_) - (client.right - client.left)) / 49.0;
  const double vStep = (double(height_) - (client.bottom - client.top)) / 49.0;
  // An image smaller than the client gives a negative step; 0 keeps it at the top left.
  hStep_ = hStep > 0 ? hStep : 0;
  vStep_ = vStep > 0 ? vStep : 0;
  xOffset_ = static_cast<int>(hPos_ * hStep_);
  yOffset_ = static_cast<int>(vPos_ * vStep_);
  // During a grab the next frame is drawn with the new offset, so no repaint is needed.
  if (runState_ != 1) Invalidate(FALSE);
}

void CVidWin::OnHScroll(UINT code, UINT pos, CWnd *) { Scroll(SB_HORZ, code, pos); }
void CVidWin::OnVScroll(UINT code, UINT pos, CWnd *) { Scroll(SB_VERT, code, pos); }

// The message carries no text, so the text waits under a lock. If two titles are posted before the
// first is handled, both messages show the later one.
void CVidWin::PostTitle(const std::string &text) {
  {
    std::lock_guard<std::mutex> g(titleLock_);
    pendingTitle_ = text;
  }
  if (m_hWnd) kxplat::PostMessageA(m_hWnd, kTitleMessage, 0, 0);
}

LRESULT CVidWin::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kTitleMessage: {
      // Copied under the lock but set outside it, so the worker is not held up by the window call.
      std::string text;
      {
        std::lock_guard<std::mutex> g(titleLock_);
        text = pendingTitle_;
      }
      SetWindowText(text.c_str());
      return 0;
    }
    case kGrabTimedOutMessage:
      // Compares the generation, so that a timeout from grab 3 that arrives after grab 4 has
      // started does not stop grab 4.
      if (runState_ == 1 && grab_->generation == static_cast<std::uint32_t>(wParam)) StopGrab(0);
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_PALETTECHANGED:
      // The window's own change is ignored, as realizing the palette again in answer to it could
      // go on without end.
      if (static_cast<kxplat::HWND>(wParam) == m_hWnd) return 0;
      [[fallthrough]];
    case WM_QUERYNEWPALETTE: {
      if (!palette_) return 0;
      const kxplat::HDC dc = kxplat::GetDC(m_hWnd);
      kxplat::SelectPalette(dc, *palette_, FALSE);
      const UINT changed = kxplat::RealizePalette(dc);
      kxplat::ReleaseDC(m_hWnd, dc);
      if (changed) Invalidate(FALSE);
      return static_cast<LRESULT>(changed);
    }
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

// After stopping a worker it posts WM_CLOSE again, and the second pass finds state 0 and destroys
// the window. Closing is ignored while a message box has closeEnabled_ off.
void CVidWin::OnClose() {
  if (!closeEnabled_) return;
  if (runState_ == 1) {
    StopGrab(0);
    PostMessage(WM_CLOSE);
  } else if (runState_ == 2) {
    StopMultiSnap();
    PostMessage(WM_CLOSE);
  } else {
    DestroyWindow();
  }
}

// The object must be on the heap and must not be used after this call: PostNcDestroy deletes it
// with its window, or it is deleted here if it has none. The position is read while the window
// still exists.
BOOL CVidWin::DestroyWindow() {
  if (m_hWnd) {
    RECT r{};
    GetWindowRect(&r);
    Settings().videoWindow = ScreenPosition{r.left, r.top};
    menu_.DestroyMenu();
    CWnd::DestroyWindow();
  } else {
    delete this;
  }
  return TRUE;
}

void CVidWin::PostNcDestroy() {
  // The frame's pointer is cleared before the object goes, but only if it still points to this
  // window and not to another.
  if (frame_ && frame_->VideoWindow() == this) frame_->SetVideoWindow(nullptr);
  delete this;
}

}  // namespace vyraconfig
