// One simulated frame-grabber board, as a device model: the state of its
// parts, one read and one write that route a window offset to the part
// that answers it, the recomputation of the interrupt pin after every
// write, and a trace of every register write.
//
// Window 0 (16 KB): the ZARO chip below 0x2000; from 0x2000 the acquisition
// logic, with the model's indexed ports (look-up-table port, decoder port)
// and, on family B, the serial port at 0x2280 and the Orvo timing chip at
// 0x2800 laid over it, and the memory controller at 0x2400 (memctrl.h). The
// serial port's far side is a scriptable camera. Window 1
// (64 KB): the configuration memory while ZARO register 0xF4 bit 0 is set
// (writes take effect only while acquisition register 0x00 bit 5 enables
// them, except on the 2852, which has no such enable) or, on the digital
// boards, the look-up table memory (lutmemory.h); else board memory.
// Faults can be injected into single registers (faults.h).
//
// The board is deterministic: the same writes give the same state. It is
// safe to use from several threads; a test hook can stop an access on its
// way in (to hold a request in flight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition.h"
#include "boardmodels.h"
#include "faults.h"
#include "i2cbus.h"
#include "kiospace.h"
#include "lutmemory.h"
#include "memctrl.h"
#include "orvo.h"
#include "ports.h"
#include "regfile.h"
#include "serialcamera.h"
#include "sync.h"
#include "uart.h"
#include "zaro.h"

namespace vyraboard {

struct RegisterWrite {
  int bar;
  std::uint32_t offset;  // within the window
  int width;
  std::uint32_t value;
  bool operator==(const RegisterWrite &o) const {
    return bar == o.bar && offset == o.offset && width == o.width && value == o.value;
  }
};

class VyraBoard : public kxkernel::PciFunction {
 public:
  explicit VyraBoard(const BoardConfig &config);

  ULONG BarLength(int bar) const override;
  ULONG MmioRead(int bar, ULONG offset, int width) override;
  void MmioWrite(int bar, ULONG offset, int width, ULONG value) override;

  const BoardConfig &Config() const { return config_; }

  // The register writes so far, in order: the most recent ones only once
  // there were more than the limit (a board that runs for hours would
  // otherwise hold every write it ever took). When the trace is full the
  // older half is dropped.
  std::vector<RegisterWrite> Trace() const;
  void ClearTrace();
  static constexpr std::size_t kDefaultTraceLimit = std::size_t{1} << 20;
  void SetTraceLimit(std::size_t limit);
  // Register reads so far (any window).
  std::uint64_t Reads() const;

  // Faults on single registers (faults.h), at an offset of window `bar`;
  // ClearRegisterFaults makes the board healthy again.
  void SetRegisterFault(int bar, std::uint32_t offset, const RegisterFault &fault);
  void ClearRegisterFaults();

  // Called with each access before it reaches the board (outside the
  // board's lock); a hook may block to hold the access.
  using AccessHook = std::function<void(int bar, std::uint32_t offset, bool write)>;
  void SetAccessHook(AccessHook hook);

  // The video source (family A): `frames` frames pass. Each frame the
  // acquisition takes streams its lines of the test pattern (boardmodels.h)
  // into DMA channel 1, then ends with its frame status. The interrupts the
  // frames raise are delivered on the calling thread after the last frame,
  // so that several frames can complete between two interrupts.
  //
  // On family B the camera's frames go to on-board memory while DMA channel
  // 3 (the copy chain) gives them a place; channel 1 then moves each stored
  // frame to host memory through its chain (familyb.h). A frame is the
  // memory controller's lines of its line pitch; `lines`, when nonzero,
  // makes a frame that many lines long (a camera that sends short frames).
  void RunFrames(std::uint32_t frames, std::uint32_t lines = 0);
  // The video source's scene (family A): 0, the default, streams the test
  // pattern; a peak level in volts streams the ramps of SceneVolts, which
  // the board digitises at the gain and references its driver set
  // (DigitisedLevel), so that a picture can be too dark or too bright.
  void SetVideoLevel(double peakVolts);
  // The video source's grey levels (family B): while set, byte i of every
  // frame is levels[i mod size] in place of the test pattern, so that a
  // test chooses the histogram of what the board sends. Empty: the pattern.
  void SetGreyLevels(std::vector<std::uint8_t> levels);
  // A word of the configuration memory as the factory wrote it (the
  // calibration a test needs), without the driver's write sequence.
  void SetConfigWord(std::uint32_t offset, std::uint32_t value);
  // A trigger for an acquisition armed to wait for one; the interrupts it
  // raises are delivered.
  void Trigger();
  // Video frames so far, and bytes DMA channel 1 has placed.
  std::uint64_t VideoFrames() const;
  std::uint64_t BytesPlaced() const;

  // State as tests look at it (no side effects).
  std::uint32_t ZaroRegister(std::uint32_t offset) const;
  std::uint8_t AcquisitionRegister(std::uint32_t offset) const;
  std::uint32_t OrvoRegister(std::uint32_t offset) const;
  // The routing matrix of the acquisition logic, and the timing chip's
  // counters, trigger sequencer and routing fields.
  AcquisitionLogic::LineRoute InternalLineRoute(int line) const;
  Orvo::Counter OrvoCounter(int c) const;
  Orvo::Sequencer OrvoProgram() const;
  std::uint8_t OrvoBusRoute(int busLine) const;
  std::uint8_t OrvoLineRoute(int line) const;
  std::uint32_t ConfigWord(std::uint32_t offset) const;
  std::uint32_t BoardMemoryWord(std::uint32_t offset) const;
  // The memory controller's registers and the on-board memory behind it.
  std::uint32_t MemoryControllerRegister(std::uint32_t offset) const;
  std::uint8_t OnboardMemoryByte(int bank, std::uint64_t byteAddress) const;
  std::uint8_t LutEntry(int bank, std::uint8_t index) const;
  std::uint8_t LutRegister(std::uint8_t index) const;
  std::uint8_t DecoderRegister(std::uint8_t index) const;
  // The device at a two-wire bus address (null when none), and the bus's
  // record of starts, stops and bytes.
  I2cDevice *I2c(std::uint8_t address);
  std::vector<I2cEvent> I2cEvents() const;
  void ClearI2cEvents();

  // The camera on the serial line's far side. `change` runs under the
  // board's lock (script it, make it send, move its modem lines); then the
  // line moves and an interrupt it raises is delivered on the calling
  // thread, as the board's action.
  void WithCamera(const std::function<void(SerialCamera &)> &change);
  std::string CameraReceived() const;
  std::uint32_t CameraGarbled() const;
  UartState SerialPort() const;
  // The FPGAs' configuration logic.
  FpgaLoader::Phase MemoryFpga() const;
  FpgaLoader::Phase ColourFpga() const;
  std::uint32_t MemoryFpgaConfigurations() const;
  std::uint32_t ColourFpgaConfigurations() const;

 private:
  enum class Part { Zaro, Acquisition, Lut, Decoder, Serial, Orvo, Memory, None };
  Part Route(std::uint32_t offset, std::uint32_t *local) const;
  std::uint32_t ReadLocked(int bar, std::uint32_t offset, int width) KX_REQUIRES(lock_);
  std::uint32_t ReadPart(int bar, std::uint32_t offset, int width) KX_REQUIRES(lock_);
  void WriteLocked(int bar, std::uint32_t offset, int width, std::uint32_t value) KX_REQUIRES(lock_);
  // The serial line brings the camera's characters the port has room for.
  void MoveLine() KX_REQUIRES(lock_);
  void UpdateInterrupt() KX_REQUIRES(lock_);
  void RunFamilyBFrame(std::uint32_t frame, std::uint32_t lines) KX_REQUIRES(lock_);
  // DMA channel 1's FIFO reader takes what it has room for from the memory
  // controller's read port.
  void FetchForReader() KX_REQUIRES(lock_);
  bool ListWrite(std::uint32_t kind, std::uint32_t offset, std::uint32_t value) KX_REQUIRES(lock_);

  const BoardConfig config_;
  const ModelInfo *model_;
  mutable kxplat::PlainMutex lock_;
  Zaro zaro_ KX_GUARDED_BY(lock_);
  AcquisitionLogic acquisition_ KX_GUARDED_BY(lock_);
  MemoryController memory_ KX_GUARDED_BY(lock_);
  LutPort lut_ KX_GUARDED_BY(lock_);
  DecoderPort decoder_ KX_GUARDED_BY(lock_);
  SerialCamera camera_ KX_GUARDED_BY(lock_);
  Uart uart_ KX_GUARDED_BY(lock_){camera_};
  Orvo orvo_ KX_GUARDED_BY(lock_);
  RegisterFile configMemory_ KX_GUARDED_BY(lock_);
  RegisterFile boardMemory_ KX_GUARDED_BY(lock_){boardmap::kWindow1Length};
  LutMemory lutMemory_ KX_GUARDED_BY(lock_);
  RegisterFaults faults_ KX_GUARDED_BY(lock_);
  std::vector<RegisterWrite> trace_ KX_GUARDED_BY(lock_);
  std::size_t traceLimit_ KX_GUARDED_BY(lock_) = kDefaultTraceLimit;
  std::uint64_t reads_ KX_GUARDED_BY(lock_) = 0;
  std::uint64_t videoFrames_ KX_GUARDED_BY(lock_) = 0;
  double videoLevel_ KX_GUARDED_BY(lock_) = 0;
  std::vector<std::uint8_t> greyLevels_ KX_GUARDED_BY(lock_);
  std::vector<std::uint8_t> frame_ KX_GUARDED_BY(lock_);
  std::shared_ptr<AccessHook> hook_ KX_GUARDED_BY(lock_);
};

}  // namespace vyraboard
