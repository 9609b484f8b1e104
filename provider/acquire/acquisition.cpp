/*
 * Configures a capture interface for an analog or digital camera and takes images from it as a
 * single snap, a continuous grab into a ring of buffers, or a repeated snap on a worker thread.
 * Each start call runs the configuration first, which closes the old session, opens a new one,
 * settles window size and pixel format and sizes the private image copy. Grab and multi-snap then
 * fill a shared block and hand it to a worker, and the stop calls clear its run flag, wake it and
 * join it before the image buffers are released or reused. The private copy keeps the last image
 * after the session and its library buffers are gone. A run state of 0 idle, 1 grab or 2
 * multi-snap is passed to the owner and mirrored for the whole process.
 */
#include "acquisition.h"

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "camerainfo.h"
#include "clock.h"
#include "imagewriters.h"
#include "imgr.h"
#include "interfaceinfo.h"
#include "qvrootimports.h"
#include "vyradll.h"
#include "vyrapanels.h"

namespace vyraacquire {

using namespace kxplat;

const char kWorkerLeftText[] = "The %s did not stop within %u ms; it is left to end by itself.";

const char kDmaTimeoutText[] =
    "ERROR(DMA Timeout): The system is unable to capture all of the incoming video data.  To fix this problem, you "
    "can reduce the size of the acquisition window.  This setting is located in the Basic Camera Setting property "
    "page. Reducing the acquisition window size decreases the amount of video data to capture.";

namespace {

// Mirrors the run state last set by an acquisition object in this process. It is one value for
// them all, so with several objects it tells the latest change, not the state of a particular one.
std::atomic<int> processRunState{0};

// How long a stop waits for its worker before it says the worker hangs.
constexpr DWORD kGrabStopWaitMs = 1000;
constexpr DWORD kMultiSnapStopWaitMs = 3000;

class PlatformStarter : public WorkerStarter {
 public:
  HANDLE Start(THREAD_START_ROUTINE routine, void *param) override {
    const kxnodefw::QvRootImports &root = kxnodefw::QvRoot();
    // The two root hooks bracket the creation of the thread. The second one runs even when
    // creation failed and then receives the failed handle value.
    if (root.beforeThread) root.beforeThread();
    DWORD id = 0;
    const HANDLE thread = CreateThreadHandle(routine, param, 0, &id);
    if (root.afterThread) root.afterThread(thread);
    return thread;
  }
  // False covers both a worker still running after ms and an exit code that could not be read; the
  // caller treats the two alike, as a worker that has not ended.
  bool Wait(HANDLE worker, DWORD ms, DWORD *exitCode) override {
    if (WaitForSingleObject(worker, ms) != WAIT_OBJECT_0) return false;
    return GetExitCodeThread(worker, exitCode) != 0;
  }
  void Close(HANDLE worker) override { CloseObjectHandle(worker); }
};

// A worker's start: its procedure and its share of the block, which the
// thread lets go when the procedure ends.
template <class Block>
struct WorkerStart {
  DWORD (*proc)(Block &);
  std::shared_ptr<Block> block;
};

template <class Block>
DWORD WorkerRoutine(void *param) {
  // The thread takes ownership of the start record here. When the procedure returns, the record is
  // deleted and with it the thread's share of the block, which may be the last one.
  const std::unique_ptr<WorkerStart<Block>> start(static_cast<WorkerStart<Block> *>(param));
  return start->proc(*start->block);
}

// Blocks with a mutex and an event of their own, closed with the block when
// its last holder (the controller, or a worker left to end by itself) lets
// it go.
std::shared_ptr<GrabThreadBlock> NewGrabBlock() {
  auto *b = new GrabThreadBlock;
  b->grabMutex = CreateMutexA(nullptr, FALSE, nullptr);
  // The event resets itself and starts unsignalled: one SetEvent lets one wait through, and a
  // signal given before the wait begins is not lost.
  b->paintEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return std::shared_ptr<GrabThreadBlock>(b, [](GrabThreadBlock *p) {
    for (HANDLE h : {p->grabMutex, p->paintEvent})
      if (h) CloseObjectHandle(h);
    delete p;
  });
}

std::shared_ptr<MultiSnapBlock> NewMultiSnapBlock() {
  auto *b = new MultiSnapBlock;
  b->mutex = CreateMutexA(nullptr, FALSE, nullptr);
  b->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The handles are closed in the deleter and not by the controller, because a worker that
  // outlived its stop may still be using them.
  return std::shared_ptr<MultiSnapBlock>(b, [](MultiSnapBlock *p) {
    for (HANDLE h : {p->mutex, p->event})
      if (h) CloseObjectHandle(h);
    delete p;
  });
}

// The channel must be 0 to 3; callers check or bound it, as nothing is checked here.
char *CameraName(PCI_VYRA_INTERFACE &r, std::uint32_t channel) {
  char *names[4] = {r.Camera0, r.Camera1, r.Camera2, r.Camera3};
  return names[channel];
}

}  // namespace

WorkerStarter &PlatformWorkers() {
  static PlatformStarter starter;
  return starter;
}

// Gives the expected frames per second. A PAL camera yields 25, or 50 in frame mode 0; an unlisted
// type yields 30 or 60; digital yields 45 whatever the type and mode. An analog record whose
// camera type is VyraCameraDigital returns the previous rate before the doubling, so repeated
// configuration does not double it again.
std::uint32_t NominalFrameRate(bool digital, std::uint32_t cameraType, std::uint32_t frameMode, std::uint32_t previous) {
  std::uint32_t rate;
  if (digital) {
    rate = 45;
  } else {
    switch (cameraType) {
      case VyraCameraCCIR:
      case VyraCameraPAL:
      case VyraCameraPALSVideo:
        rate = 25;
        break;
      case VyraCameraAreaScan:
      case VyraCameraLineScan:
        rate = 45;
        break;
      case VyraCameraDigital:
        return previous;
      default:
        rate = 30;
    }
    // Frame mode 0 doubles the analog rate (fields shown as frames).
    if (frameMode == 0) rate *= 2;
  }
  return rate;
}

// Maps an output function to bits per pixel, bytes per pixel, colour mode and a colour flag. For
// example 9 gives 8 bits in 1 byte with mode 5, and 13 falls to the last branch, 24 bits in 4
// bytes with mode 0. Above 16 it returns false and leaves the output untouched.
bool ColourFormatOf(std::uint32_t f, ColourFormat *out) {
  if (f > 16) return false;
  if (f >= 1 && f <= 3) *out = {8, 1, f, false};
  else if (f == 4 || f == 8) *out = {8, 1, 4, false};
  else if (f == 5 || f == 9) *out = {8, 1, 5, false};
  else if (f == 6 || f == 10) *out = {8, 1, 6, false};
  else if (f == 7 || f == 11) *out = {8, 1, 7, false};
  else if (f == 15 || f == 16) *out = {32, 4, f, true};
  else *out = {24, 4, 0, true};  // 0 and 12 to 14
  return true;
}

// Depths from 9 to 16 are rounded up to an even number of bits and take two bytes, so 11 becomes
// 12 bits in 2 bytes. A depth not listed, 32 included, is treated as 32 bits in 4 bytes without
// colour.
ColourFormat DigitalFormatOf(std::uint32_t depth) {
  // Colour modes are the library's representations: 4 one byte, 1 two
  // bytes, 0 four bytes a pixel.
  switch (depth) {
    case 8:
      return {8, 1, 4, false};
    case 9:
    case 10:
      return {10, 2, 1, false};
    case 11:
    case 12:
      return {12, 2, 1, false};
    case 13:
    case 14:
      return {14, 2, 1, false};
    case 15:
    case 16:
      return {16, 2, 1, false};
    case 24:
      return {24, 4, 0, true};
    default:
      return {32, 4, 0, false};
  }
}

// Runs one round of the multi-snap: take the mutex, snap, have the image shown, wait for the
// paint, release. True asks for another round. The exit code is written after the snap, so a round
// that ends earlier leaves the value of the round before.
bool MultiSnapStep(MultiSnapBlock &b, std::int32_t *exitCode) {
  if (b.run.load() != 1) return false;
  // Without the mutex the round is skipped rather than run unguarded.
  if (!vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(b.mutex, INFINITE, "MultiSnapThread"))) {
    // The pause keeps a failing wait from turning the worker's loop into a busy one.
    SleepMs(10);
    return true;
  }
  void *pixels = nullptr;
  const std::int32_t status = imgSnap(b.session, &pixels);
  *exitCode = status;
  // A stop asked for while the library held the worker is answered first.
  if (b.run.load() != 1) {
    ReleaseMutex(b.mutex);
    return false;
  }
  if (status == 0) {
    // The pointer is published before the owner is asked to show the frame. StopMultiSnap reads
    // the same field to find the newest image.
    b.pixels.store(pixels);
    // The event is waited for only when WithOwner reports that the owner was called. The wait has
    // no time limit and holds the mutex, so a stop has to set the event as well as clear run.
    if (b.WithOwner([&](AcquisitionOwner &o) { o.ShowFrame(b.width, b.height); }))
      vyrapanels::WaitForMutex(b.event, INFINITE, "MultiSnapThread PaintEvent");
  } else {
    // A status other than 0, warnings included, ends the multi-snap. The notice is posted and not
    // sent, because the window's thread may itself be waiting for this worker to end.
    b.WithOwner([](AcquisitionOwner &o) {
      if (const HWND view = o.ViewWindow()) PostMessageA(view, kFrameNotifyCode, kNotifyStopAll, 0);
    });
    ReleaseMutex(b.mutex);
    return false;
  }
  ReleaseMutex(b.mutex);
  // Sleeping after the release gives another thread, such as one in Reacquire, the chance to take
  // the mutex between rounds.
  SleepMs(10);
  return true;
}

// The status of the last snap becomes the thread's exit code, which StopMultiSnap shows when it is
// not 0.
DWORD MultiSnapThreadProc(MultiSnapBlock &block) {
  std::int32_t status = 0;
  while (MultiSnapStep(block, &status)) {
  }
  return static_cast<DWORD>(status);
}

CVYRAAcquisition::CVYRAAcquisition(AcquisitionOwner *owner, WorkerStarter &workers)
    : owner_(owner), workers_(workers), grab_(NewGrabBlock()), multi_(NewMultiSnapBlock()) {}

CVYRAAcquisition::~CVYRAAcquisition() {
  // Workers and ring buffers depend on the session, so they are stopped and released before Close
  // ends it.
  StopAll();
  Close();
}

// Counts the workers that were given up on and still hold their block. The list has weak
// references, so an entry expires once its worker lets the block go, and is dropped here.
std::size_t CVYRAAcquisition::LeftWorkers() {
  left_.erase(std::remove_if(left_.begin(), left_.end(), [](const auto &w) { return w.expired(); }), left_.end());
  return left_.size();
}

// Returns 0 or kNoWorker. The start record carries its own share of the block and belongs to the
// new thread once Start succeeds; only after a failed start is it deleted here.
template <class Block>
std::int32_t CVYRAAcquisition::StartWorker(DWORD (*proc)(Block &), std::shared_ptr<Block> block, HANDLE *worker) {
  auto *start = new WorkerStart<Block>{proc, std::move(block)};
  *worker = workers_.Start(WorkerRoutine<Block>, start);
  if (*worker) return 0;
  delete start;
  return kNoWorker;
}

// Returns the worker's exit code, or 0 if it did not end within ms. In both cases the handle is
// closed and zeroed, which does not end the thread, and the next start may create a new one. A
// grab worker that overruns its limit of 1000 gives the message "The grab worker did not stop
// within 1000 ms; it is left to end by itself."
template <class Block>
DWORD CVYRAAcquisition::JoinWorker(HANDLE *worker, std::shared_ptr<Block> &block, std::shared_ptr<Block> (*fresh)(),
                                   DWORD ms, const char *what) {
  DWORD code = 0;
  const bool ended = workers_.Wait(*worker, ms, &code);
  workers_.Close(*worker);
  *worker = 0;
  if (ended) return code;
  // Never killed (it may hold the library's locks) and never waited for
  // without end: the worker keeps its block, calls its owner no more, and
  // ends by itself when the library lets it go; the next worker gets a
  // block of its own.
  block->Detach();
  // The old block has to be recorded before it is replaced; afterwards the reference would follow
  // the fresh block and not the one the worker holds.
  left_.push_back(block);
  block = fresh();
  char text[200];
  std::snprintf(text, sizeof text, kWorkerLeftText, what, unsigned(ms));
  vyrapanels::ShowMessage(text, MB_OK | MB_ICONEXCLAMATION);
  return 0;
}

int CVYRAAcquisition::ProcessRunState() { return processRunState.load(); }

void CVYRAAcquisition::Close() {
  // The session was opened on the interface, so it is closed first. Zeroing both ids makes a
  // second call do nothing.
  if (session_) imgClose(session_, 1);
  if (interface_) imgClose(interface_, 1);
  session_ = interface_ = 0;
  // The library's snap buffer goes with its session.
  snapBuffer_ = nullptr;
}

// An unchanged size keeps the old pixels, so the last image survives a restart with the same
// window; a new size starts zeroed. If memory runs out the copy is left empty, which the other
// methods take as no image.
bool CVYRAAcquisition::ResizeCopy(std::uint32_t size) {
  if (copy_.size() == size) return true;
  try {
    copy_.assign(size, 0);
  } catch (const std::bad_alloc &) {
    copy_.clear();
    return false;
  }
  return true;
}

// Opens the interface and session and brings the library's interface record in line with the
// caller's. Returns 0 only when everything is set. After a failure past the opening, the ids stay
// set, so the status can still be shown against the session, and the next Close releases them.
std::int32_t CVYRAAcquisition::ConfigureAnalog(PCI_VYRA_INTERFACE &record) {
  Close();
  std::int32_t status = imgInterfaceOpen(record.InterfaceName, &interface_);
  if (status < 0) {
    interface_ = 0;
    return status;
  }
  interfaceName_ = record.InterfaceName;
  // The id is the address of a block whose first word points to the
  // library's own copy of the interface record.
  PCI_VYRA_INTERFACE *lib = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(interface_));
  // Per channel there are four outcomes: no camera in the caller's record removes the library's; a
  // missing or differently named one is reopened under the caller's name; the same name keeps the
  // object and copies its settings; and without data on both sides nothing changes.
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    IMGR_OBJECT *mine = record.CameraHandle[ch];
    IMGR_OBJECT *&theirs = lib->CameraHandle[ch];
    char *theirName = CameraName(*lib, ch);
    const char *myName = CameraName(record, ch);
    if (!mine) {
      if (theirs) imgrDispose(theirs);
      theirs = nullptr;
      theirName[0] = 0;
    } else if (!theirs || std::strcmp(theirName, myName) != 0) {
      if (theirs) imgrDispose(theirs);
      theirs = nullptr;
      std::memcpy(theirName, myName, sizeof lib->Camera0);
      imgrOpenCamera(lib->Type, &theirs, theirName);
    } else if (mine->Data && theirs->Data) {
      std::memcpy(theirs->Data, mine->Data, sizeof(PCI_VYRA_ANALOG_CAMERA));
    }
  }
  if (record.AnalogData && lib->AnalogData) std::memcpy(lib->AnalogData, record.AnalogData, sizeof(PCI_VYRA_ANALOG_DATA));
  lib->DefaultChannel = record.DefaultChannel;
  if (owner_) owner_->WriteSheetSettings(lib);

  status = imgSessionOpen(interface_, &session_);
  if (status < 0) {
    session_ = 0;
    return status;
  }
  // The channel is tested before it indexes the camera table, and the camera must exist with its
  // data, since window, mode and output function are read from it below.
  if (channel_ > 3 || !lib->CameraHandle[channel_] || !lib->CameraHandle[channel_]->Data) return kRefused;
  const auto *camera = static_cast<const PCI_VYRA_ANALOG_CAMERA *>(lib->CameraHandle[channel_]->Data);
  frameMode_ = camera->Mode;
  if ((status = imgSetAttribute(session_, kAttrChannel, channel_)) < 0) return status;
  std::uint32_t width = 0, height = 0;
  // Width and height are set and then read back. The values the library reports, not the ones
  // asked for, size the image and its buffers.
  if ((status = imgSetAttribute(session_, kAttrWidth, camera->ACQWinWidth)) < 0 ||
      (status = imgGetAttribute(session_, kAttrWidth, &width)) < 0 ||
      (status = imgSetAttribute(session_, kAttrHeight, camera->ACQWinHeight)) < 0 ||
      (status = imgGetAttribute(session_, kAttrHeight, &height)) < 0)
    return status;
  if (width == 0 || height == 0) return kEmptyWindow;
  width_ = width;
  height_ = height;
  const PCI_VYRA_ANALOG_DATA *analog = lib->AnalogData;
  frameTimeout_ = analog ? analog->FrameTimeOut : 0;
  // This is a first answer: ColourFormatOf can turn it off again. An interface of type 8 with
  // output function 5 ends as 8 bits in 1 byte without colour.
  colour_ = lib->Type == 8 || (analog && analog->HueLockMode);
  if (colour_) {
    ColourFormat f;
    if (ColourFormatOf(camera->KRMOutputFunction, &f)) {
      bitsPerPixel_ = f.bitsPerPixel;
      bytesPerPixel_ = f.bytesPerPixel;
      colourMode_ = f.colourMode;
      colour_ = f.colour;
    }
  } else {
    bitsPerPixel_ = 8;
    bytesPerPixel_ = 1;
    colourMode_ = 4;
  }
  nominalRate_ = NominalFrameRate(false, camera->CameraType, frameMode_, nominalRate_);
  // The product is formed in 64 bits so the limit can be tested: 65536 by 65536 at 1 byte would
  // wrap to 0 in 32 bits. An ordinary 640 by 480 window at 4 bytes gives 1228800.
  const std::uint64_t size = std::uint64_t(width_) * height_ * bytesPerPixel_;
  if (size > 0xFFFFFFFFu || !ResizeCopy(static_cast<std::uint32_t>(size))) return -1;
  const std::int32_t hue = imgSetAttribute(session_, kAttrHueLockMode, analog ? analog->HueLockMode : 0);
  const std::int32_t mode = imgSetAttribute(session_, kAttrColourMode, colourMode_);
  if (hue < 0) return hue;
  if (mode < 0) return mode;
  imageSize_ = static_cast<std::uint32_t>(size);
  return 0;
}

// Each way out also stores its result in lastStatus_. The camera is checked before Close, so a
// missing or invalid one leaves the present session open.
std::int32_t CVYRAAcquisition::ConfigureDigital(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  if (!camera || !camera->IsValid()) return lastStatus_ = kRefused;
  Close();
  std::int32_t status = imgInterfaceOpen(record.InterfaceName, &interface_);
  if (status < 0) {
    interface_ = 0;
    return lastStatus_ = status;
  }
  interfaceName_ = record.InterfaceName;
  if ((status = imgSessionOpen(interface_, &session_)) < 0) {
    session_ = 0;
    return lastStatus_ = status;
  }
  PCI_VYRA_INTERFACE *lib = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(interface_));
  if (owner_) owner_->WriteSheetSettings(lib);
  if ((status = imgSessionUpdateCameraData(session_, camera)) < 0) return lastStatus_ = status;
  std::vector<VyraInterfaceInfo *> *infos = camera->GetInterfaceInfo();
  VyraInterfaceInfo **end = infos->data() + infos->size();
  VyraInterfaceInfo **found = find(infos->data(), end, static_cast<imgItypeEnum>(record.Type));
  // A camera may lack an entry for this interface type; find then returns the end pointer, which
  // must not be read.
  if (found == end || !*found) return lastStatus_ = kNoCameraData;
  const VyraInterfaceInfo &info = **found;
  const ColourFormat f = DigitalFormatOf(info.GetBitDepth());
  bitsPerPixel_ = f.bitsPerPixel;
  bytesPerPixel_ = f.bytesPerPixel;
  colour_ = f.colour;
  colourMode_ = f.colourMode;
  std::uint32_t left = 0, top = 0, w = 0, h = 0;
  info.GetAcquisitionWindow(left, top, w, h);
  // The library's images are of the camera's pixel size too.
  if ((status = imgSetAttribute(session_, kAttrColourMode, colourMode_)) < 0) return lastStatus_ = status;
  std::uint32_t width = 0, height = 0;
  if ((status = imgSetAttribute(session_, kAttrWidth, w)) < 0 || (status = imgGetAttribute(session_, kAttrWidth, &width)) < 0 ||
      (status = imgSetAttribute(session_, kAttrHeight, h)) < 0 ||
      (status = imgGetAttribute(session_, kAttrHeight, &height)) < 0)
    return lastStatus_ = status;
  if (width == 0 || height == 0) return lastStatus_ = kEmptyWindow;
  width_ = width;
  height_ = height;
  frameTimeout_ = info.GetFrameTimeout();
  frameMode_ = 1;
  nominalRate_ = NominalFrameRate(true, 0, frameMode_, nominalRate_);
  const std::uint64_t size = std::uint64_t(width_) * height_ * bytesPerPixel_;
  if (size > 0xFFFFFFFFu || !ResizeCopy(static_cast<std::uint32_t>(size))) return lastStatus_ = -1;
  imageSize_ = static_cast<std::uint32_t>(size);
  return lastStatus_ = 0;
}

// The low five bits of the type choose the path: type 8 has some of them set and goes to the
// analog side, type 0x20 has none and goes to the digital side.
std::int32_t CVYRAAcquisition::Configure(PCI_VYRA_INTERFACE &record, CameraInfo *camera) {
  return (record.Type & 0x1F) ? ConfigureAnalog(record) : ConfigureDigital(record, camera);
}

// Configures and takes one image. The pointer handed out is the library's snap buffer, which lasts
// only until the session closes, so the next configuration ends it. The outputs are cleared first,
// and a status other than 0, warnings included, leaves them empty and is shown to the user.
std::int32_t CVYRAAcquisition::Snap(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel,
                                    const void **pixels, std::uint32_t *size) {
  if (pixels) *pixels = nullptr;
  if (size) *size = 0;
  if (refused_) return kRefused;
  channel_ = channel;
  std::int32_t status = Configure(record, camera);
  if (status == 0) {
    imageKind_ = 1;
    snapBuffer_ = nullptr;
    status = imgSnap(session_, &snapBuffer_);
  }
  if (status == 0 && snapBuffer_) {
    if (owner_ && owner_->HistogramWindow()) {
      HistogramUpdate update{colour_, imageSize_, bytesPerPixel_, bitsPerPixel_, snapBuffer_};
      DWORD answer = 0;
      // The window gets the library's buffer directly, without a copy. The limit keeps a histogram
      // window that does not answer from holding up the snap without end.
      SendMessageTimeoutA(owner_->HistogramWindow(), kHistogramUpdateMessage, 2, reinterpret_cast<LPARAM>(&update), 0,
                          kHistogramSendLimitMs, &answer);
    }
    std::memcpy(copy_.data(), snapBuffer_, std::min<std::size_t>(copy_.size(), imageSize_));
    if (pixels) *pixels = snapBuffer_;
    if (size) *size = imageSize_;
  }
  if (status != 0) ShowStatusMessage(session_, status);
  return status;
}

std::int32_t CVYRAAcquisition::StartGrab(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel) {
  if (refused_) return kRefused;
  // Set before anything can fail, because StopGrab returns at once when it is false and the
  // failure path below relies on it to release a half-built ring.
  grabbing_ = true;
  channel_ = channel;
  std::int32_t status = Configure(record, camera);
  if (status == 0) {
    imageKind_ = 2;
    status = imgCreateBufList(kRingCount, &bufferList_);
    if (status < 0) bufferList_ = 0;
  }
  for (std::uint32_t i = 0; status == 0 && i < kRingCount; ++i) {
    status = imgCreateBuffer(session_, 0, imageSize_, &ring_[i]);
    if (status < 0) {
      ring_[i] = nullptr;
      break;
    }
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ring_[i]));
    // Each buffer is entered with its address, size and command, and the last element gets a
    // different command from the others. A failure leaves the loop with the status set, and
    // StopGrab disposes of the buffers made so far.
    if ((status = imgSetBufferElement(bufferList_, i, kItemAddress, address)) < 0 ||
        (status = imgSetBufferElement(bufferList_, i, kItemSize, imageSize_)) < 0 ||
        (status = imgSetBufferElement(bufferList_, i, kItemCommand, i + 1 == kRingCount ? 2 : 1)) < 0)
      break;
  }
  // The list is locked, then bound to the session, then started. Each step runs only if the one
  // before returned 0, so a warning stops the chain too.
  if (status == 0 && (status = imgMemLock(bufferList_)) == 0 && (status = imgSessionConfigure(session_, bufferList_)) == 0)
    status = imgSessionAcquire(session_, 1, nullptr);
  if (status == 0) {
    SetRunState(1);
    // The block is filled before the worker is started, so the thread finds its settings complete.
    // If a worker handle is already held, no second thread is made.
    grab_->run = 1;
    grab_->colour = colour_;
    grab_->interfaceName = interfaceName_;
    grab_->channel = channel_;
    grab_->nominalRate = nominalRate_;
    grab_->width = width_;
    grab_->height = height_;
    grab_->imageSize = imageSize_;
    grab_->ringCount = kRingCount;
    grab_->bytesPerPixel = bytesPerPixel_;
    grab_->bitsPerPixel = bitsPerPixel_;
    grab_->onBoardCopy = 0;
    for (std::uint32_t i = 0; i < kRingCount; ++i) grab_->ring[i] = ring_[i];
    grab_->histogramInterval = kHistogramInterval;
    grab_->timeoutMs = kGrabTimeoutMs;
    grab_->owner = owner_;
    grab_->interfaceId = interface_;
    grab_->session = session_;
    grab_->currentFrame = nullptr;
    if (!grabWorker_ && (status = StartWorker(GrabThreadProc, grab_, &grabWorker_)) != 0) {
      // A grab without its worker is stopped, not left running.
      imgSessionStopAcquisition(session_);
    }
  }
  if (status != 0) {
    // Clearing this first lets SetRunState tell the owner about the stop even when the failed
    // start came from Reacquire, which otherwise keeps such changes quiet.
    restarting_ = false;
    StopGrab(status);
    ShowStatusMessage(session_, status);
  }
  return status;
}

// Unlocks the list, frees the buffers and then the list itself. Ids and pointers are zeroed, so
// calling it again, or after a partial start, frees nothing twice.
void CVYRAAcquisition::DisposeRing() {
  if (bufferList_) imgMemUnlock(bufferList_);
  for (void *&b : ring_) {
    if (b) imgDisposeBuffer(b);
    b = nullptr;
  }
  if (bufferList_) imgDisposeBufList(bufferList_, 0);
  bufferList_ = 0;
  for (void *&b : grab_->ring) b = nullptr;
}

// Joins the worker, aborts the session, saves the last image and then disposes of the ring. A
// nonzero error marks a failed start, for which no image is copied.
void CVYRAAcquisition::StopGrab(std::int32_t error) {
  if (!grabbing_) return;
  DWORD code = 0;
  if (grabWorker_) {
    // The flag is cleared before the event is set, so a worker woken by the event already finds it
    // 0.
    grab_->run = 0;
    SetEvent(grab_->paintEvent);
    code = JoinWorker(&grabWorker_, grab_, NewGrabBlock, kGrabStopWaitMs, "grab worker");
  }
  if (session_) {
    std::int32_t last = -1;
    std::uint32_t aborted = 0;
    // The number of the last filled buffer is asked for before the abort. It starts as -1 and is
    // used only when it lies within the ring; the copy has to come before DisposeRing frees the
    // buffer.
    const std::int32_t read = imgGetAttribute(session_, kAttrLastBuffer, &last);
    const std::int32_t abort = imgSessionAbort(session_, &aborted);
    if (read == 0 && abort == 0 && last >= 0 && last < std::int32_t(kRingCount) && bufferList_ && error == 0 &&
        !copy_.empty()) {
      const std::int32_t copied = imgSessionCopyBuffer(session_, static_cast<std::uint32_t>(last), copy_.data(), 0);
      if (copied != 0) ShowStatusMessage(session_, copied);
    }
  }
  DisposeRing();
  SetRunState(0);
  grabbing_ = false;
  // The message waits until everything is released and the state is 0. A worker that was left
  // behind gives code 0, so its own message is not followed by this one.
  if (code == kGrabTimedOut) vyrapanels::ShowMessage(kDmaTimeoutText, MB_OK | MB_ICONHAND | MB_SYSTEMMODAL);
}

// Works on analog interfaces only. The first image is snapped on the calling thread, so an error
// or a warning is known before a worker exists; the worker takes the images after it.
std::int32_t CVYRAAcquisition::StartMultiSnap(PCI_VYRA_INTERFACE &record, std::uint32_t channel) {
  if (refused_) return kRefused;
  snapBuffer_ = nullptr;
  multiSnapping_ = true;
  channel_ = channel;
  std::int32_t status = ConfigureAnalog(record);
  if (status == 0) {
    imageKind_ = 1;
    SetRunState(2);
    status = imgSnap(session_, &snapBuffer_);
    if (status > 0) {
      // A warning: the one image is shown and the multi-snap ends.
      if (snapBuffer_) std::memcpy(copy_.data(), snapBuffer_, std::min<std::size_t>(copy_.size(), imageSize_));
      if (owner_) owner_->ShowFrame(width_, height_);
      SetRunState(0);
      multiSnapping_ = false;
      ShowStatusMessage(session_, status);
      return status;
    }
  }
  if (status == 0) {
    multi_->run = 1;
    multi_->interfaceName = interfaceName_;
    multi_->channel = channel_;
    multi_->width = width_;
    multi_->height = height_;
    multi_->imageSize = imageSize_;
    multi_->pixels = snapBuffer_;
    multi_->colourMode = colourMode_;
    multi_->bytesPerPixel = bytesPerPixel_;
    multi_->interfaceId = interface_;
    multi_->session = session_;
    multi_->owner = owner_;
    if (!multiWorker_) status = StartWorker(MultiSnapThreadProc, multi_, &multiWorker_);
  }
  if (status != 0) {
    // StopMultiSnap resets the state even if no worker was started, because multiSnapping_ was set
    // at the top.
    StopMultiSnap();
    ShowStatusMessage(session_, status);
  }
  return status;
}

void CVYRAAcquisition::StopMultiSnap() {
  if (!multiSnapping_) return;
  DWORD code = 0;
  // A share of its own is kept because JoinWorker replaces multi_ when the worker overruns its
  // time; the newest image is then still found in the old block.
  const std::shared_ptr<MultiSnapBlock> block = multi_;
  if (multiWorker_) {
    // The worker is waited for without taking its mutex: it needs the
    // mutex to finish its round.
    block->run = 0;
    SetEvent(block->event);
    code = JoinWorker(&multiWorker_, multi_, NewMultiSnapBlock, kMultiSnapStopWaitMs, "multi-snap worker");
  }
  // The newest image the worker snapped (the library's, as long as the
  // session is open).
  const void *pixels = block->pixels.load();
  if (pixels && session_ && !copy_.empty()) std::memcpy(copy_.data(), pixels, std::min<std::size_t>(copy_.size(), imageSize_));
  // Pointing the snap buffer at the newest image makes SaveImage write that one and not the first.
  if (pixels) snapBuffer_ = const_cast<void *>(pixels);
  SetRunState(0);
  multiSnapping_ = false;
  if (code != 0) ShowStatusMessage(session_, static_cast<std::int32_t>(code));
}

void CVYRAAcquisition::StopAll() {
  if (grabbing_) StopGrab(0);
  if (multiSnapping_) StopMultiSnap();
}

// Returns the private copy, or null with zero sizes when there is no image. During a grab the copy
// is refreshed from the last filled ring buffer, and if that fails the earlier picture is
// returned. During a multi-snap it is not refreshed. The pointer holds until the copy is next
// resized.
const void *CVYRAAcquisition::GetCurrentImage(std::uint32_t *size, std::uint32_t *width, std::uint32_t *height) {
  const void *pixels = nullptr;
  if (imageKind_ == 1 || imageKind_ == 2) {
    if (imageKind_ == 2 && grabbing_ && session_ && !copy_.empty()) {
      std::int32_t last = -1;
      if (imgGetAttribute(session_, kAttrLastBuffer, &last) == 0 && last >= 0 && last < std::int32_t(kRingCount))
        imgSessionCopyBuffer(session_, static_cast<std::uint32_t>(last), copy_.data(), 0);
    }
    pixels = copy_.empty() ? nullptr : copy_.data();
  }
  if (size) *size = pixels ? imageSize_ : 0;
  if (width) *width = pixels ? width_ : 0;
  if (height) *height = pixels ? height_ : 0;
  return pixels;
}

// Both states are stored before the owner is called, so a callback that reads them sees the new
// value.
void CVYRAAcquisition::SetRunState(int state) {
  runState_ = state;
  processRunState = state;
  if (!restarting_ && owner_) owner_->RunStateChanged(state);
}

// Applies changed settings to whatever is running. When idle, it takes a new snap only if
// autoSnap_ is set. Run-state notices are held back meanwhile, so a restart does not appear to the
// owner as a stop followed by a start.
void CVYRAAcquisition::Reacquire(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel) {
  restarting_ = true;
  if (runState_ == 0) {
    if (autoSnap_ && Snap(record, camera, channel, nullptr, nullptr) == 0 && owner_) owner_->ShowFrame(width_, height_);
  } else if (grabbing_) {
    StopGrab(0);
    const std::int32_t status = StartGrab(record, camera, channel);
    if (status != 0) StopGrab(status);
  } else if (multiSnapping_) {
    // The running worker is kept: its handle is still set, so StartMultiSnap refills the block it
    // already uses. The worker holds this mutex for a whole round, so owning it keeps a snap from
    // running while the session is replaced.
    const bool owned = vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(multi_->mutex, INFINITE, "Reset acquisition color Grab"));
    StartMultiSnap(record, channel);
    if (owned) ReleaseMutex(multi_->mutex);
  }
  restarting_ = false;
}

void CVYRAAcquisition::SaveImage(const vyraimaging::SaveFileChooser &choose) {
  // The snap buffer goes with its session: the copy stands in for it.
  const void *pixels = imageKind_ == 1 && snapBuffer_ ? snapBuffer_ : copy_.empty() ? nullptr : copy_.data();
  if (!pixels) return;
  vyraimaging::SaveDialogRequest request;
  request.filter = bytesPerPixel_ == 2 ? kSaveFilterDeep : kSaveFilterAll;
  request.defaultExtension = "bmp";
  request.initialName = "untitled";
  request.flags = kxmfc::OFN_HIDEREADONLY | kxmfc::OFN_OVERWRITEPROMPT;
  std::string path;
  // A cancelled dialog ends the save without a message.
  if (!choose(request, &path)) return;
  const std::string ext = vyraimaging::UpperExtension(path);
  // The comparison is in upper case, so a file named shot.Tif is accepted as TIF.
  if (ext != "BMP" && ext != "TIF" && ext != "PNG") {
    vyrapanels::ShowMessage(kFormatNotSupported, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  const std::int32_t status = imgSessionSaveBufferEx(session_, const_cast<void *>(pixels), path.c_str());
  // Only negative results are reported; a warning counts as saved.
  if (status < 0) {
    char reason[vyradll::kErrorTextSize] = "";
    imgShowError(status, reason);
    // The 64 extra characters cover the fixed text: at most 30 are needed, 6 before the number, 11
    // for the longest number and 13 after it.
    char text[vyradll::kErrorTextSize + 64];
    std::snprintf(text, sizeof text, "Error %d saving file\n%s", static_cast<int>(status), reason);
    vyrapanels::ShowMessage(text, MB_OK | MB_ICONEXCLAMATION);
  }
}

void CVYRAAcquisition::ShowStatusMessage(std::uint32_t id, std::int32_t status) {
  vyrapanels::ShowDriverError(id, status);
}

}  // namespace vyraacquire
