#include "grabloop.h"

#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "vyradll.h"
#include "vyrapanels.h"

namespace vyraacquire {

using namespace kxplat;

std::string GrabThreadBlock::Title() const {
  std::lock_guard<std::mutex> g(titleLock_);
  return title_;
}

void GrabThreadBlock::SetTitle(std::string title) {
  std::lock_guard<std::mutex> g(titleLock_);
  title_ = std::move(title);
  ++titleCount_;
}

std::uint32_t GrabThreadBlock::TitleCount() const {
  std::lock_guard<std::mutex> g(titleLock_);
  return titleCount_;
}

std::uint32_t FrameRate(std::uint32_t frames, std::uint32_t elapsedMs, std::uint32_t nominal) {
  if (elapsedMs == 0) return 0;
  const std::uint64_t rate = (std::uint64_t(frames) * 1000 + 500) / elapsedMs;
  if (nominal != 45 && rate > nominal) return nominal;
  return static_cast<std::uint32_t>(rate);
}

std::string GrabTitle(const std::string &interfaceName, std::uint32_t channel, std::uint32_t displayed,
                      std::uint32_t acquired, std::uint32_t lostCount) {
  char text[128];
  const int name = static_cast<int>(std::min<std::size_t>(interfaceName.size(), 64));
  if (lostCount)
    std::snprintf(text, sizeof text, "%.*s [channel:%u fps:%u (displayed), %u (acquired)][%u]", name,
                  interfaceName.c_str(), channel, displayed, acquired, lostCount);
  else
    std::snprintf(text, sizeof text, "%.*s [channel:%u fps:%u (displayed), %u (acquired)]", name,
                  interfaceName.c_str(), channel, displayed, acquired);
  return text;
}

GrabLoop::GrabLoop(GrabThreadBlock &block) : b_(block), measureStart_(TickCountMs()) {}

GrabLoop::Poll GrabLoop::End() {
  b_.currentFrame.store(nullptr);
  Release();
  exit_ = kGrabStopped;
  return Poll::ended;
}

void GrabLoop::Release() {
  // Only a mutex this loop owns is given back.
  if (holding_) ReleaseMutex(b_.grabMutex);
  holding_ = false;
  waiting_ = false;
}

GrabLoop::Poll GrabLoop::Step() {
  if (b_.run.load() != 1) return End();
  if (!holding_) {
    // A wait that ends without the mutex skips this step rather than go on
    // unguarded.
    if (!vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(b_.grabMutex, INFINITE, "GrabThread1")))
      return Poll::skipped;
    holding_ = true;
    const std::uint32_t now = TickCountMs();
    if (now - measureStart_ > kRateIntervalMs) MeasureRates(now);
    waiting_ = true;
    waitStart_ = TickCountMs();
  }
  std::int32_t index = -1;
  const vyradll::Status status = imgGetAttribute(b_.session, kAttrLastBuffer, &index);
  // The library may have held the worker for long: a stop asked for
  // meanwhile is answered before anything is done with the answer (no
  // frame shown, no board reset after the controller let the grab go).
  if (b_.run.load() != 1) return End();
  // Only an index that names a ring buffer is a frame.
  if (status == 0 && index != -1 && index != lastIndex_ && index >= 0 &&
      static_cast<std::uint32_t>(index) < b_.ringCount && index < static_cast<std::int32_t>(kRingCount)) {
    ShowFrame(index);
    Release();
    return Poll::frame;
  }
  if (TickCountMs() - waitStart_ > b_.timeoutMs) {
    // The board stopped delivering: reset it and ask the view to stop
    // everything (a grab without a view ends the same way).
    imgInterfaceReset(b_.interfaceId);
    b_.WithOwner([](AcquisitionOwner &o) {
      if (const HWND view = o.ViewWindow()) PostMessageA(view, kFrameNotifyCode, kNotifyStopAll, 0);
    });
    Release();
    exit_ = kGrabTimedOut;
    return Poll::ended;
  }
  return Poll::again;
}

void GrabLoop::MeasureRates(std::uint32_t now) {
  const std::uint32_t elapsed = now - measureStart_;
  std::uint32_t lost = 0, acquired = 0;
  if (imgGetAttribute(b_.session, kAttrLostCount, &lost) != 0) lost = 0;
  if (imgGetAttribute(b_.session, kAttrFramesAcquired, &acquired) != 0) acquired = acquiredAtMeasure_;
  const std::uint32_t displayedRate = FrameRate(shownSinceMeasure_, elapsed, b_.nominalRate);
  const std::uint32_t acquiredRate = FrameRate(acquired - acquiredAtMeasure_, elapsed, b_.nominalRate);
  b_.SetTitle(GrabTitle(b_.interfaceName, b_.channel, displayedRate, acquiredRate, lost));
  b_.WithOwner([](AcquisitionOwner &o) {
    if (const HWND view = o.ViewWindow()) PostMessageA(view, kFrameNotifyCode, kNotifyShowTitle, 0);
  });
  shownSinceMeasure_ = 0;
  acquiredAtMeasure_ = acquired;
  measureStart_ = now;
}

void GrabLoop::ShowFrame(std::int32_t index) {
  lastIndex_ = index;
  const void *pixels = b_.ring[index];
  if (b_.onBoardCopy && b_.copyBuffer.size() >= b_.imageSize &&
      imgSessionCopyBuffer(b_.session, static_cast<std::uint32_t>(index), b_.copyBuffer.data(), 0) == 0)
    pixels = b_.copyBuffer.data();
  b_.currentFrame.store(pixels);
  if (b_.WithOwner([&](AcquisitionOwner &o) { o.ShowFrame(b_.width, b_.height); })) {
    vyrapanels::WaitForMutex(b_.paintEvent, INFINITE, "GrabThread PaintEvent");
    if (sinceHistogram_ >= b_.histogramInterval) FeedHistogram(pixels);
  }
  ++shownSinceMeasure_;
  ++sinceHistogram_;
  ++framesShown_;
}

void GrabLoop::FeedHistogram(const void *pixels) {
  HANDLE mutex = 0;
  HWND window = 0;
  b_.WithOwner([&](AcquisitionOwner &o) {
    window = o.HistogramWindow();
    mutex = o.HistogramMutex();
  });
  if (!window) return;
  if (vyrapanels::OwnsAfterWait(vyrapanels::WaitForMutex(mutex, kHistogramWaitMs, "GrabThread Histogram"))) {
    window = 0;
    b_.WithOwner([&](AcquisitionOwner &o) { window = o.HistogramWindow(); });
    if (window && IsWindow(window)) {
      HistogramUpdate update{b_.colour, b_.imageSize, b_.bytesPerPixel, b_.bitsPerPixel, pixels};
      DWORD answer = 0;
      // A histogram window that does not answer must not hold up the grab
      // (or a view waiting for it to stop).
      SendMessageTimeoutA(window, kHistogramUpdateMessage, 2, reinterpret_cast<LPARAM>(&update), 0,
                          kHistogramSendLimitMs, &answer);
    }
    ReleaseMutex(mutex);
  }
  sinceHistogram_ = 0;
}

DWORD GrabThreadProc(GrabThreadBlock &block) {
  GrabLoop loop(block);
  for (;;) {
    const GrabLoop::Poll p = loop.Step();
    if (p == GrabLoop::Poll::ended) return loop.ExitCode();
    if (p != GrabLoop::Poll::frame) SleepMs(1);
  }
}

}  // namespace vyraacquire
