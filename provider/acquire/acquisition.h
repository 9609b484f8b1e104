// The acquisition controller of a provider node: it opens an interface and
// a session of the driver interface library, configures them from the
// interface record and camera the user is editing, and snaps, grabs (a ring
// of three buffers shown by the grab worker) and multi-snaps (a worker that
// snaps again and again), keeping the last image for the views and Save
// Image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grabloop.h"
#include "savedialog.h"
#include "vyrarecords.h"
#include "winapi.h"

class CameraInfo;

namespace vyraacquire {

// Statuses the controller answers itself.
constexpr std::int32_t kRefused = static_cast<std::int32_t>(0xBFF60014);
constexpr std::int32_t kEmptyWindow = static_cast<std::int32_t>(0xBFF60017);
constexpr std::int32_t kNoCameraData = static_cast<std::int32_t>(0xBFF60018);
constexpr std::int32_t kNoWorker = static_cast<std::int32_t>(0xBFF60003);  // a worker thread could not start

// Attributes the controller sets.
constexpr std::uint32_t kAttrChannel = 0x3FF60006;
constexpr std::uint32_t kAttrWidth = 0x3FF6006E;
constexpr std::uint32_t kAttrHeight = 0x3FF6006F;
constexpr std::uint32_t kAttrHueLockMode = 0x3FF600AD;
constexpr std::uint32_t kAttrColourMode = 0x3FF600AE;
constexpr std::uint32_t kItemAddress = 0x3FF6007E;
constexpr std::uint32_t kItemCommand = 0x3FF6007F;
constexpr std::uint32_t kItemSize = 0x3FF60082;

// How the controller's workers run: the platform's threads, announced to
// the explorer's root plug-in (ordinals 14 before and 15 after the start),
// or a test's own.
class WorkerStarter {
 public:
  virtual ~WorkerStarter() = default;
  // Starts routine(param); 0 when it cannot start.
  virtual kxplat::HANDLE Start(kxplat::THREAD_START_ROUTINE routine, void *param) = 0;
  // Waits up to `ms` for the worker to end: true with its exit code when it
  // did.
  virtual bool Wait(kxplat::HANDLE worker, kxplat::DWORD ms, kxplat::DWORD *exitCode) = 0;
  virtual void Close(kxplat::HANDLE worker) = 0;
};
WorkerStarter &PlatformWorkers();

// The nominal frame rate of the grab title: 45 for digital boards; analog
// by camera type (25 for CCIR, PAL and PAL S-Video, 45 for area and line
// scan, type 6 keeping `previous`, else 30), doubled for frame mode 0.
std::uint32_t NominalFrameRate(bool digital, std::uint32_t cameraType, std::uint32_t frameMode, std::uint32_t previous);

// What a colour analog camera's output function makes of the image.
struct ColourFormat {
  std::uint32_t bitsPerPixel, bytesPerPixel, colourMode;
  bool colour;
};
// False for values above 16 (the previous format stays).
bool ColourFormatOf(std::uint32_t outputFunction, ColourFormat *format);
// What a digital camera's bit depth makes of the image; the colour mode is
// the library's representation of that many bytes a pixel.
ColourFormat DigitalFormatOf(std::uint32_t bitDepth);

// The multi-snap worker's block.
struct MultiSnapBlock : WorkerBlock {
  std::string interfaceName;
  std::uint32_t channel = 0, width = 0, height = 0, imageSize = 0;
  std::atomic<void *> pixels{nullptr};
  std::uint32_t colourMode = 0, bytesPerPixel = 1;
  std::uint32_t one = 1;
  std::uint32_t interfaceId = 0, session = 0;
  kxplat::HANDLE mutex = 0;
  kxplat::HANDLE event = 0;
};
// One round of the multi-snap worker: false when it ended (`exitCode` the
// last snap status).
bool MultiSnapStep(MultiSnapBlock &block, std::int32_t *exitCode);
kxplat::DWORD MultiSnapThreadProc(MultiSnapBlock &block);

class CVYRAAcquisition {
 public:
  CVYRAAcquisition(AcquisitionOwner *owner, WorkerStarter &workers = PlatformWorkers());
  virtual ~CVYRAAcquisition();
  CVYRAAcquisition(const CVYRAAcquisition &) = delete;
  CVYRAAcquisition &operator=(const CVYRAAcquisition &) = delete;

  std::int32_t ConfigureAnalog(PCI_VYRA_INTERFACE &record);
  // For the 2872 and 2874: the camera object the user edits (0xBFF60014
  // without a valid one).
  std::int32_t ConfigureDigital(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  // Analog or digital by the record's type.
  std::int32_t Configure(PCI_VYRA_INTERFACE &record, CameraInfo *camera);
  // (status, pixels, size)
  std::int32_t Snap(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel, const void **pixels,
                    std::uint32_t *size);
  std::int32_t StartGrab(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel);
  void StopGrab(std::int32_t error);
  std::int32_t StartMultiSnap(PCI_VYRA_INTERFACE &record, std::uint32_t channel);
  void StopMultiSnap();
  void StopAll();
  // The last image: size, pixels, width, height; null and 0 without one.
  const void *GetCurrentImage(std::uint32_t *size, std::uint32_t *width, std::uint32_t *height);
  void SetRunState(int state);
  void Reacquire(PCI_VYRA_INTERFACE &record, CameraInfo *camera, std::uint32_t channel);
  void ShowStatusMessage(std::uint32_t id, std::int32_t status);
  // Save Image of the camera view: the last image written by the library
  // in the format the chosen file's extension names.
  void SaveImage(const vyraimaging::SaveFileChooser &choose);

  int RunState() const { return runState_; }
  bool Grabbing() const { return grabbing_; }
  bool MultiSnapping() const { return multiSnapping_; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t BytesPerPixel() const { return bytesPerPixel_; }
  std::uint32_t BitsPerPixel() const { return bitsPerPixel_; }
  bool Colour() const { return colour_; }
  std::uint32_t Session() const { return session_; }
  std::uint32_t InterfaceId() const { return interface_; }
  // The blocks of the workers now running or to come: a worker that was
  // left to end by itself (see StopGrab) keeps its own.
  GrabThreadBlock &GrabBlock() { return *grab_; }
  MultiSnapBlock &MultiBlock() { return *multi_; }
  // Workers that did not stop when told to and were left to end by
  // themselves, and are still running.
  std::size_t LeftWorkers();
  const void *SnapBuffer() const { return snapBuffer_; }
  const std::uint8_t *CopyBuffer() const { return copy_.empty() ? nullptr : copy_.data(); }
  std::uint32_t BufferList() const { return bufferList_; }

  void SetAutoSnap(bool on) { autoSnap_ = on; }
  void SetRefused(bool on) { refused_ = on; }
  // The status of the last configuration step; a failure status makes the
  // next acquisition configure the board again.
  std::int32_t LastStatus() const { return lastStatus_; }
  void SetLastStatus(std::int32_t status) { lastStatus_ = status; }
  // The run state of every controller of the process, last changed.
  static int ProcessRunState();

 private:
  void Close();
  template <class Block>
  std::int32_t StartWorker(kxplat::DWORD (*proc)(Block &), std::shared_ptr<Block> block, kxplat::HANDLE *worker);
  // Waits for a worker told to end; one that does not end in time is left
  // to end by itself with the block it has, and `block` gets a new one.
  template <class Block>
  kxplat::DWORD JoinWorker(kxplat::HANDLE *worker, std::shared_ptr<Block> &block, std::shared_ptr<Block> (*fresh)(),
                           kxplat::DWORD ms, const char *what);
  void DisposeRing();
  bool ResizeCopy(std::uint32_t size);

  AcquisitionOwner *owner_;
  WorkerStarter &workers_;
  std::uint32_t interface_ = 0, session_ = 0, bufferList_ = 0;
  bool colour_ = false;
  std::uint32_t frameMode_ = 1;
  std::uint32_t width_ = 0, height_ = 0, bytesPerPixel_ = 1, bitsPerPixel_ = 8, colourMode_ = 4;
  std::vector<std::uint8_t> copy_;
  void *snapBuffer_ = nullptr;
  void *ring_[kRingCount] = {};
  int imageKind_ = 0;
  std::uint32_t imageSize_ = 0;
  int runState_ = 0;
  kxplat::HANDLE grabWorker_ = 0, multiWorker_ = 0;
  std::uint32_t frameTimeout_ = 0;
  std::uint32_t nominalRate_ = 30;
  bool autoSnap_ = false, restarting_ = false, refused_ = false;
  std::int32_t lastStatus_ = 0;
  std::uint32_t channel_ = 0;
  bool grabbing_ = false, multiSnapping_ = false;
  std::string interfaceName_;
  std::shared_ptr<GrabThreadBlock> grab_;
  std::shared_ptr<MultiSnapBlock> multi_;
  std::vector<std::weak_ptr<WorkerBlock>> left_;
};

constexpr char kSaveFilterDeep[] = "PNG File (*.png)|*.png|TIFF File (*.tif)|*.tif||";
constexpr char kSaveFilterAll[] = "BMP File (*.bmp)|*.bmp|PNG File (*.png)|*.png|TIFF File (*.tif)|*.tif||";
constexpr char kFormatNotSupported[] = "This format is not supported";

// The DMA time-out text shown when the board stopped delivering frames.
extern const char kDmaTimeoutText[];
// The box of a worker that did not stop in time ("%s": "grab worker" or
// "multi-snap worker", "%u": the milliseconds waited).
extern const char kWorkerLeftText[];

}  // namespace vyraacquire
