// The utility's video window (its menu is kept for the Save Image item's
// state; windows other than frames have no menu bar here): it acquires and shows the images of the
// channel selected in the main frame (a snap, a continuous grab into a ring
// of buffers drawn by a worker thread, or a multi-snap worker), drawing them
// itself through a DIB with a palette.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition.h"
#include "afxext.h"
#include "camerainfo.h"
#include "dib.h"
#include "dibpal.h"
#include "vyrarecords.h"

namespace vyraconfig {

class CMainFrame;

constexpr kxmfc::UINT kVideoMenu = 148, kCommandVideoSaveImage = 32796;
constexpr char kVideoWindowClass[] = "VyraConfigVidWin";
constexpr char kGrabMutexName[] = "Grab VyraConfigVidWin";
constexpr char kMultiSnapMutexName[] = "MSnap VyraConfigVidWin";
constexpr char kPaletteFailed[] = "Failed to Create palette from DIB";
constexpr std::uint32_t kMaxRingBuffers = 32;
constexpr std::uint32_t kHistogramEvery = 4;

// The ring count of a grab from the "NbRingBuffers" setting: 1 to 32, any
// other value 2.
std::uint32_t RingCountOf(int setting);

// The image of an analog camera: the camera's window divided by the scale
// (when nonzero), the row's bytes rounded down to a multiple of 4, the
// height made even for interlaced frame mode.
struct ImageGeometry {
  std::uint32_t width = 0, height = 0;
};
ImageGeometry AnalogGeometry(std::uint32_t windowWidth, std::uint32_t windowHeight, std::uint32_t scale,
                             std::uint32_t bytesPerPixel, bool interlaced, std::uint32_t mode);
// The image of a digital camera: the height made even when interlaced, both
// divided by the scaling factor (when nonzero), the width rounded down to a
// multiple of 8.
ImageGeometry DigitalGeometry(std::uint32_t windowWidth, std::uint32_t windowHeight, std::uint32_t scaling,
                              bool interlaced);

// The 8-bit picture of a deep monochrome image: each pixel's top 8 of its
// `bits` (10, 12, 14, 16 from 2-byte samples, 32 from 4-byte ones).
void DeepToDisplay(const void *pixels, std::uint32_t count, std::uint32_t bits, std::uint8_t *display);

}  // namespace vyraconfig

namespace vyraconfig {

// What the histogram window is sent with message 1035 (its image word 2:
// the histogram plots only an update that carries it).
using vyraacquire::HistogramUpdate;

class CVidWin : public kxmfc::CWnd {
 public:
  // The ring count is taken from the settings now and kept.
  explicit CVidWin(CMainFrame *frame);
  ~CVidWin() override;

  kxmfc::BOOL Create(const kxmfc::RECT &rect, CMainFrame *frame);
  kxmfc::BOOL DestroyWindow() override;

  virtual std::int32_t ConfigureAnalog(PCI_VYRA_INTERFACE &record);
  virtual std::int32_t ConfigureDigital(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  virtual std::int32_t Snap(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  virtual std::int32_t StartGrab(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  virtual void StopGrab(std::int32_t error);
  virtual std::int32_t StartMultiSnap(PCI_VYRA_INTERFACE &record);
  virtual void StopMultiSnap();
  virtual void Reacquire(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  void SetRunState(int state);
  int RunState() const { return runState_; }
  // The image shown: (size, pixels); null before the first image.
  const void *GetCurrentImage(std::uint32_t *size) const;
  bool HistogramRecord(HistogramUpdate *update) const;
  void DrawFrame(const void *pixels);
  // Takes an image format without a session (the image a benchmark or a
  // picture draws): the buffers and the bitmap of that size, the grey
  // table. False when they cannot be made.
  bool SetImageFormat(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
                      std::uint32_t bitsPerPixel);
  void FitToImage();

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t BytesPerPixel() const { return bytesPerPixel_; }
  std::uint32_t BitsPerPixel() const { return bitsPerPixel_; }
  std::uint32_t RingCount() const { return ringCount_; }
  std::uint32_t BuffersMade() const { return buffersMade_; }
  bool Colour() const { return colour_ != 0; }
  const vyraimaging::CDIB &Dib() const { return dib_; }
  kxmfc::HANDLE GrabMutex() const { return grabMutex_; }
  // The worker loop of a grab, for the worker thread and for tests that
  // step it themselves.
  struct GrabState;
  GrabState *Grab() { return grab_.get(); }
  // How workers run (the platform's threads unless a test gives its own).
  void SetWorkers(vyraacquire::WorkerStarter *workers) { workers_ = workers; }

  kxmfc::LRESULT WindowProc(kxmfc::UINT message, kxmfc::WPARAM wParam, kxmfc::LPARAM lParam) override;
  // A worker's new title, set by the window's thread when it gets to it.
  void PostTitle(const std::string &text);
  static constexpr kxmfc::UINT kTitleMessage = kxplat::WM_USER + 0x1A0;
  // A grab's worker that found no frame in time (wParam its grab's
  // generation): that grab, and only it, is stopped.
  static constexpr kxmfc::UINT kGrabTimedOutMessage = kxplat::WM_USER + 0x1A1;
  void OnClose() override;
  void OnHScroll(kxmfc::UINT code, kxmfc::UINT pos, kxmfc::CWnd *bar) override;
  void OnVScroll(kxmfc::UINT code, kxmfc::UINT pos, kxmfc::CWnd *bar) override;
  void PostNcDestroy() override;

 private:
  void CloseSession();
  // The last StopGrab found its worker ended by the frame time-out.
  bool stopTimedOut_ = false;
  std::int32_t OpenSession(PCI_VYRA_INTERFACE &record, std::uint32_t channel);
  bool ResizeImage(std::uint32_t bits);
  // Sets the image size on the session and takes the size it answers.
  std::int32_t SetImageSize(const ImageGeometry &g);
  void BuildPalette(bool quantise, const void *pixels);
  void Paint();
  void Scroll(int bar, kxmfc::UINT code, kxmfc::UINT pos);
  void ShowStatus(std::int32_t status);
  void DisposeRing();
  std::int32_t StartWorker(kxplat::THREAD_START_ROUTINE routine, void *param, kxplat::HANDLE *worker);
  void SetTitle(const PCI_VYRA_INTERFACE &record);

  kxmfc::CMenu menu_;
  CMainFrame *frame_;
  std::uint32_t interface_ = 0, session_ = 0, bufferList_ = 0;
  std::int32_t colour_ = 0, dibCreated_ = 0;
  std::uint32_t width_ = 0, height_ = 0, fittedWidth_ = 0, fittedHeight_ = 0;
  std::uint32_t bytesPerPixel_ = 1, bitsPerPixel_ = 8, colourMode_ = 4;
  std::vector<std::uint8_t> copy_, display_;
  void *snapBuffer_ = nullptr;
  std::uint32_t ringCount_;
  std::vector<void *> ring_;
  std::uint32_t buffersMade_ = 0;
  int imageKind_ = 0;
  vyraimaging::CDIB dib_;
  std::uint32_t coloursUsed_ = 256;
  std::unique_ptr<vyraimaging::CDIBPal> palette_;
  std::uint32_t imageSize_ = 0;
  bool placed_ = false;
  int runState_ = 0;
  std::unique_ptr<GrabState> grab_;
  vyraacquire::MultiSnapBlock multi_;
  kxplat::HANDLE grabWorker_ = 0, multiWorker_ = 0;
  int hPos_ = 0, vPos_ = 0;
  double hStep_ = 0, vStep_ = 0;
  int xOffset_ = 0, yOffset_ = 0;
  bool closeEnabled_ = true;
  std::uint32_t frameMode_ = 1;
  std::string interfaceName_, cameraFileName_;
  std::uint32_t frameTimeout_ = 0;
  bool grabActive_ = false, multiActive_ = false;
  std::mutex titleLock_;
  std::string pendingTitle_;
  kxplat::HANDLE grabMutex_ = 0, multiMutex_ = 0;
  vyraacquire::WorkerStarter *workers_;
  std::uint32_t nominalRate_ = 30;
};

// The utility's grab worker: it draws each frame itself, measures the rate
// each time the frame count reaches the nominal rate, feeds the histogram
// every four frames and asks the frame to stop (its Grab command) when no
// frame came within the time-out.
struct CVidWin::GrabState {
  std::atomic<std::int32_t> run{0};
  CVidWin *window = nullptr;
  std::string interfaceName;
  std::uint32_t channel = 0, nominalRate = 30;
  std::uint32_t timeoutMs = 4000;
  bool onBoardCopy = false;
  std::int32_t lastIndex = -1;
  // The frame count of the frame shown last (at the start, the count before
  // the grab).
  std::uint32_t lastCount = 0;
  // Looking for a frame since waitStart (the time-out runs from there).
  bool waiting = false;
  std::uint32_t waitStart = 0, rateStart = 0, framesSinceRate = 0, sinceHistogram = 0;
  std::atomic<std::uint32_t> framesShown{0};
  std::uint32_t exitCode = 0;
  // Counts the grabs started: a time-out names the grab it ended.
  std::uint32_t generation = 0;
  std::string title;

  enum class Poll { again, frame, ended };
  // One look for a new frame under the grab mutex; a new frame is drawn.
  Poll Step();

 private:
  bool NewestFrame(std::uint32_t *count, std::int32_t *index) const;
  void MeasureRate(std::uint32_t now);
  void FeedHistogram(const void *pixels);
};


}  // namespace vyraconfig
