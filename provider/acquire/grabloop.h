// The grab worker: shows the newest frame of a running acquisition into a
// ring of buffers, measures the displayed and acquired rates for the view's
// title, feeds the histogram every few frames, and ends when told to or when
// the board stops delivering frames.
//
// The work is a state machine (GrabLoop) polled by the worker thread, which
// sleeps 1 ms on the platform clock between polls that found nothing to do.
// Tests and fuzzing poll it themselves on their own thread, so that each
// step is taken exactly when they say.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "winapi.h"

namespace vyraacquire {

// Attributes of the driver interface library that the worker reads.
constexpr std::uint32_t kAttrLastBuffer = 0x3FF60077;     // newest full ring buffer, -1 before the first
constexpr std::uint32_t kAttrLostCount = 0x3FF60088;      // shown in brackets when nonzero
constexpr std::uint32_t kAttrFramesAcquired = 0x3FF600BA;

// Messages and their words.
constexpr kxplat::UINT kFrameNotifyCode = 1034;
constexpr kxplat::UINT kHistogramUpdateMessage = 1035;
constexpr kxplat::WPARAM kNotifyStopAll = 0x1000000;
constexpr kxplat::WPARAM kNotifyShowTitle = 0x4000000;

constexpr std::uint32_t kRingCount = 3;
constexpr std::uint32_t kHistogramInterval = 5;
constexpr std::uint32_t kGrabTimeoutMs = 4000;
constexpr std::uint32_t kHistogramWaitMs = 25;
constexpr std::uint32_t kRateIntervalMs = 1000;
// A histogram window that does not take its update within this is left. It
// lives on the thread that stops the grab and waits for the worker at most
// 1000 ms: a send that waited as long would make a healthy worker look hung.
constexpr std::uint32_t kHistogramSendLimitMs = 250;

// What the histogram window is sent with message 1035 (wparam 2).
struct HistogramUpdate {
  std::int32_t colour;
  std::uint32_t imageSize;
  std::uint32_t bytesPerPixel;
  std::uint32_t bitsPerPixel;
  const void *pixels;
};

// The node that carries a controller, as the controller and its workers
// need it.
class AcquisitionOwner {
 public:
  virtual ~AcquisitionOwner() = default;
  // The first view, which gets the worker's notifications (0: none).
  virtual kxplat::HWND ViewWindow() = 0;
  // Draw the worker's current frame; the view's paint signals the paint
  // event after drawing it.
  virtual void ShowFrame(std::uint32_t width, std::uint32_t height) = 0;
  // The histogram window (0: none) and the mutex that guards it.
  virtual kxplat::HWND HistogramWindow() = 0;
  virtual kxplat::HANDLE HistogramMutex() = 0;
  // A change of the run state (0 idle, 1 grabbing, 2 multi-snapping).
  virtual void RunStateChanged(int state) = 0;
  // The open property sheets write their pending settings into the
  // library's interface record (a PCI_VYRA_INTERFACE) before a session is
  // configured from it.
  virtual void WriteSheetSettings(void *libraryRecord) {}
};

// What a worker shares with the controller that started it: the run flag
// and the owner. The worker's thread may outlive the controller (a worker
// held up inside the driver interface library is waited for only so long,
// then left to end by itself), so its block is shared with the thread and
// holds everything the worker touches; the owner it reaches only through
// WithOwner, which a detached block no longer runs.
class WorkerBlock {
 public:
  std::atomic<std::int32_t> run{0};
  AcquisitionOwner *owner = nullptr;

  // Runs f(owner) while the worker is to go on (run is 1) and the block has
  // an owner; false when it did not run. Detach waits for a call in
  // progress and then leaves the worker without an owner for good.
  template <class F>
  bool WithOwner(F &&f) {
    std::lock_guard<std::mutex> g(ownerLock_);
    if (!owner || run.load() != 1) return false;
    f(*owner);
    return true;
  }
  void Detach() {
    std::lock_guard<std::mutex> g(ownerLock_);
    owner = nullptr;
  }

 private:
  std::mutex ownerLock_;
};

// The grab worker's block, filled before the worker starts.
struct GrabThreadBlock : WorkerBlock {
  std::int32_t colour = 0;
  std::string interfaceName;
  std::uint32_t channel = 0;
  std::uint32_t nominalRate = 30;
  std::uint32_t width = 0, height = 0, imageSize = 0;
  std::uint32_t ringCount = kRingCount;
  std::uint32_t bytesPerPixel = 1, bitsPerPixel = 8;
  std::int32_t onBoardCopy = 0;  // 0: frames are read from the ring buffers
  void *ring[kRingCount] = {};
  std::vector<std::uint8_t> copyBuffer;  // with on-board copy: imageSize bytes
  std::uint32_t histogramInterval = kHistogramInterval;
  std::uint32_t timeoutMs = kGrabTimeoutMs;
  kxplat::HANDLE grabMutex = 0;
  std::uint32_t interfaceId = 0, session = 0;
  kxplat::HANDLE paintEvent = 0;
  std::atomic<const void *> currentFrame{nullptr};

  // The title the worker composed last, for the view that is told to show
  // it (message 1034, kNotifyShowTitle).
  std::string Title() const;
  void SetTitle(std::string title);
  // How many titles were composed (a view may skip a title it showed).
  std::uint32_t TitleCount() const;

 private:
  mutable std::mutex titleLock_;
  std::string title_;
  std::uint32_t titleCount_ = 0;
};

// A rate over `elapsedMs`, rounded, capped at the nominal rate unless that
// is 45 (cameras whose rate the nominal one does not bound).
std::uint32_t FrameRate(std::uint32_t frames, std::uint32_t elapsedMs, std::uint32_t nominal);
// The view's title during a grab.
std::string GrabTitle(const std::string &interfaceName, std::uint32_t channel, std::uint32_t displayed,
                      std::uint32_t acquired, std::uint32_t lostCount);

// Exit codes of the worker.
constexpr std::uint32_t kGrabStopped = 2;
constexpr std::uint32_t kGrabTimedOut = 1;

class GrabLoop {
 public:
  explicit GrabLoop(GrabThreadBlock &block);
  enum class Poll { again, frame, skipped, ended };
  // One step: takes the grab mutex when not held, updates the title when a
  // measurement is due, and looks once for a new frame; `ended` with
  // ExitCode() set when run was cleared or the board timed out.
  Poll Step();
  std::uint32_t ExitCode() const { return exit_; }
  std::uint32_t FramesShown() const { return framesShown_; }

 private:
  void MeasureRates(std::uint32_t now);
  void ShowFrame(std::int32_t index);
  void FeedHistogram(const void *pixels);
  Poll End();
  void Release();

  GrabThreadBlock &b_;
  bool holding_ = false;
  bool waiting_ = false;
  std::uint32_t waitStart_ = 0;
  std::uint32_t shownSinceMeasure_ = 0;
  std::uint32_t sinceHistogram_ = 0;
  std::int32_t lastIndex_ = -1;
  std::uint32_t acquiredAtMeasure_ = 0;
  std::uint32_t measureStart_;
  std::uint32_t framesShown_ = 0;
  std::uint32_t exit_ = 0;
};

// The worker thread's procedure: polls a GrabLoop until it ends; the exit
// code.
kxplat::DWORD GrabThreadProc(GrabThreadBlock &block);

}  // namespace vyraacquire
