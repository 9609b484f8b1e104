/*
 * Carries register accesses to the simulated parts and plays the video source that feeds them,
 * with the state behind one lock. An access passes the test hook, is counted or traced, meets any
 * injected fault and, in window 0, goes to the part Route picks. A window 0 access that gets that
 * far ends by moving the serial line and working out the interrupt pin again. RunFrames, Trigger
 * and WithCamera change the parts from outside the bus, so they update the pin themselves and
 * deliver interrupts once the lock is free. The state accessors look past the windows and do not
 * disturb what the driver sees.
 */
#include "vyraboard.h"

#include "kinterrupt.h"
#include "sync.h"

namespace vyraboard {
namespace {

using boardmap::kAcquisitionBase, boardmap::kMemoryControllerBase, boardmap::kOrvoBase, boardmap::kSerialBase;

// The early 2872 (revision 0) and 2874 (revisions 0-3) carry a memory
// controller that the driver configures; later ones configure it themselves.
bool MemoryControllerIsLoaded(const BoardConfig &config) {
  // Unsigned, so the test for at most 3 takes in 0 to 3: a 2874 with 3 in this word has the loaded
  // controller, one with 4 does not.
  const std::uint32_t revision = config.Word(configrom::kWord64);
  return (config.model == 0x2872 && revision == 0) || (config.model == 0x2874 && revision <= 3);
}

}  // namespace

// Members are built in the order the class declares them, not in the order of this list.
// acquisition_ must stay declared before memory_, which gets a pointer into it, and camera_ before
// uart_, which holds a reference to it.
VyraBoard::VyraBoard(const BoardConfig &config)
    : config_(config),
      model_(FindModel(config.model)),
      zaro_(config),
      acquisition_(config),
      memory_(config, MemoryControllerIsLoaded(config) ? &acquisition_.MemoryFpga() : nullptr),
      orvo_(config.orvoPresent),
      configMemory_(configrom::kLength, config.configMemory),
      lutMemory_(config.model == 0x2872) {
  // The rest of the class uses model_ without a null test, so an unknown model takes the 2874's
  // layout. config_.model keeps the number it was given, and the checks that compare it directly
  // still see that number.
  if (!model_) model_ = FindModel(0x2874);
  decoder_.SetLocked(config.videoLocked);
}

ULONG VyraBoard::BarLength(int bar) const {
  if (bar == 0) return config_.bar0Length;
  if (bar == 1) return config_.bar1Length;
  return 0;
}

// Picks the part by the first byte's offset alone; the width plays no role. The acquisition range
// must be tested last, because the ports and chips before it lie over it and would otherwise be
// hidden. For example, 0x2284 gives Serial with local offset 4 on a model with a serial port,
// while on one without it the test is skipped and the later ranges decide.
VyraBoard::Part VyraBoard::Route(std::uint32_t offset, std::uint32_t *local) const {
  if (offset < zaro::kLength) {
    *local = offset;
    return Part::Zaro;
  }
  if (model_->lutPort && offset >= model_->lutPort && offset < model_->lutPort + lutport::kLength) {
    *local = offset - model_->lutPort;
    return Part::Lut;
  }
  if (model_->decoderPort && offset >= model_->decoderPort && offset < model_->decoderPort + decoderport::kLength) {
    *local = offset - model_->decoderPort;
    return Part::Decoder;
  }
  if (model_->serialPort && offset >= kSerialBase && offset < kSerialBase + uart::kLength) {
    *local = offset - kSerialBase;
    return Part::Serial;
  }
  if (model_->familyB && offset >= kOrvoBase && offset < kOrvoBase + orvo::kLength) {
    *local = offset - kOrvoBase;
    return Part::Orvo;
  }
  if (model_->familyB && offset >= kMemoryControllerBase && offset < kMemoryControllerBase + memctl::kLength) {
    *local = offset - kMemoryControllerBase;
    return Part::Memory;
  }
  if (offset >= kAcquisitionBase && offset < kAcquisitionBase + acq::kLength) {
    *local = offset - kAcquisitionBase;
    return Part::Acquisition;
  }
  // *local stays unset here, so callers must not use it for Part::None.
  return Part::None;
}

// The part is read before the fault is asked, so the read's side effects happen even when a fault
// then replaces the value.
std::uint32_t VyraBoard::ReadLocked(int bar, std::uint32_t offset, int width) {
  reads_ += 1;
  const std::uint32_t value = ReadPart(bar, offset, width);
  return faults_.Empty() ? value : faults_.OnRead(bar, offset, width, value);
}

std::uint32_t VyraBoard::ReadPart(int bar, std::uint32_t offset, int width) {
  if (bar == 1) {
    // All ones is what a PCI read gives when nothing answers. With a 64 KB window, a 4-byte read
    // at 0xFFFE would end at 0x10002 and gets this value.
    if (offset + static_cast<std::uint32_t>(width) > config_.bar1Length) return 0xFFFFFFFFu;
    // The ZARO bit is tested first, so the look-up table memory shows only while the configuration
    // memory is selected too. These returns skip the interrupt update at the end, which serves
    // window 0 alone.
    if (!zaro_.ConfigMemoryShown()) return boardMemory_.Read(offset, width);
    if (acquisition_.LutShown())
      return lutMemory_.Read(LutMemory::Address(zaro_.Peek(zaro::kPageSelect, 4), offset), width);
    return configMemory_.Read(offset, width);
  }
  if (bar != 0 || offset + static_cast<std::uint32_t>(width) > config_.bar0Length) return 0xFFFFFFFFu;
  std::uint32_t local;
  std::uint32_t value = 0xFFFFFFFFu;
  switch (Route(offset, &local)) {
    case Part::Zaro:
      // The reader is filled only when the driver looks at it, so the fetch must come before the
      // read: otherwise the count and the data would miss bytes already waiting in on-board
      // memory.
      if (model_->familyB && (local == zaro::kReaderWaiting || local == zaro::kReaderData)) FetchForReader();
      value = zaro_.Read(local, width);
      break;
    case Part::Acquisition: value = acquisition_.Read(local, width); break;
    case Part::Lut: value = lut_.Read(local, width); break;
    case Part::Decoder: value = decoder_.Read(local, width); break;
    case Part::Serial: value = uart_.Read(local, width); break;
    case Part::Orvo: value = orvo_.Read(local, width); break;
    case Part::Memory: value = memory_.Read(local, width); break;
    case Part::None: break;
  }
  // Reads have side effects too: the serial port's receiver and
  // identification change when read.
  MoveLine();
  // Comes after MoveLine because a character the line has just brought can raise the serial port's
  // interrupt.
  UpdateInterrupt();
  return value;
}

void VyraBoard::WriteLocked(int bar, std::uint32_t offset, int width, std::uint32_t value) {
  // Dropping half at once spares an erase on every write to a full trace. With a limit of 8 and 8
  // entries, 4 go, 4 stay and the new write makes 5.
  if (trace_.size() >= traceLimit_)
    trace_.erase(trace_.begin(), trace_.begin() + static_cast<std::ptrdiff_t>(trace_.size() - traceLimit_ / 2));
  // Recorded before the fault and the length check, so the trace holds what the driver wrote, even
  // if the write is then altered or dropped.
  trace_.push_back(RegisterWrite{bar, offset, width, value});
  // OnWrite may change the value through the pointer. When it returns false the write ends here,
  // with neither the line nor the pin touched.
  if (!faults_.Empty() && !faults_.OnWrite(bar, offset, width, &value)) return;
  if (bar == 1) {
    if (offset + static_cast<std::uint32_t>(width) > config_.bar1Length) return;
    // Must make the same choice as ReadPart, or a driver would read back another memory than it
    // wrote. A configuration memory write that is not enabled is dropped silently.
    if (!zaro_.ConfigMemoryShown()) boardMemory_.Write(offset, width, value);
    else if (acquisition_.LutShown())
      lutMemory_.Write(LutMemory::Address(zaro_.Peek(zaro::kPageSelect, 4), offset), width, value);
    else if (config_.model == 0x2852 || acquisition_.RomWriteEnabled()) configMemory_.Write(offset, width, value);
    return;
  }
  if (bar != 0 || offset + static_cast<std::uint32_t>(width) > config_.bar0Length) return;
  std::uint32_t local;
  switch (Route(offset, &local)) {
    case Part::Zaro: zaro_.Write(local, width, value); break;
    case Part::Acquisition: acquisition_.Write(local, width, value); break;
    case Part::Lut: lut_.Write(local, width, value); break;
    case Part::Decoder: decoder_.Write(local, width, value); break;
    case Part::Serial: uart_.Write(local, width, value); break;
    case Part::Orvo: orvo_.Write(local, width, value); break;
    case Part::Memory: memory_.Write(local, width, value); break;
    case Part::None: break;
  }
  // The write may have handed the camera a character or ended loopback, so the line gets its turn
  // before the pin is worked out.
  MoveLine();
  UpdateInterrupt();
}

// ReaderRoom must never exceed kDepth, the size of the buffer. ReadPort fills the buffer and its
// result becomes ReaderFill's length, so a short read passes on only the bytes it got.
void VyraBoard::FetchForReader() {
  std::uint8_t bytes[FifoReader::kDepth];
  const std::uint32_t room = zaro_.ReaderRoom();
  if (room) zaro_.ReaderFill(bytes, memory_.ReadPort(bytes, room));
}

void VyraBoard::MoveLine() {
  if (model_->serialPort) uart_.TakeFromLine();
}

// The serial port's pin reaches the acquisition logic's secondary sources,
// the logic's output reaches the bus-interface chip, and the board's pin
// follows the chip, which gathers every source.
void VyraBoard::UpdateInterrupt() {
  // The order matters, since each step reads an output that an earlier one may have changed. Run
  // this way, a serial interrupt reaches the board's pin within one call; in reverse it would wait
  // for the next update.
  acquisition_.SetSecondarySource(acq::kSecondarySerial, model_->serialPort && uart_.InterruptAsserted());
  zaro_.SetLocalInput(zaro::kAcquisitionInput, acquisition_.InterruptAsserted());
  zaro_.SetLocalInput(zaro::kLocalInterruptInput, acquisition_.LocalInterruptAsserted());
  SetInterruptLevel(zaro_.InterruptAsserted());
}

// The hook is copied under the lock but called without it, so it can block or call the board's own
// methods without a deadlock. The shared pointer keeps it alive if another thread replaces it
// meanwhile.
ULONG VyraBoard::MmioRead(int bar, ULONG offset, int width) {
  std::shared_ptr<AccessHook> hook;
  {
    kxplat::PlainLock g(lock_);
    hook = hook_;
  }
  if (hook) (*hook)(bar, offset, false);
  kxplat::PlainLock g(lock_);
  return ReadLocked(bar, offset, width);
}

void VyraBoard::MmioWrite(int bar, ULONG offset, int width, ULONG value) {
  std::shared_ptr<AccessHook> hook;
  {
    kxplat::PlainLock g(lock_);
    hook = hook_;
  }
  if (hook) (*hook)(bar, offset, true);
  // Other accesses may have run while the hook held this one, so the write meets the board's state
  // as it is now, not as it was when the hook was called.
  kxplat::PlainLock g(lock_);
  WriteLocked(bar, offset, width, value);
}

void VyraBoard::SetRegisterFault(int bar, std::uint32_t offset, const RegisterFault &fault) {
  kxplat::PlainLock g(lock_);
  faults_.Set(bar, offset, fault);
}

void VyraBoard::ClearRegisterFaults() {
  kxplat::PlainLock g(lock_);
  faults_.Clear();
}

std::vector<RegisterWrite> VyraBoard::Trace() const {
  kxplat::PlainLock g(lock_);
  return trace_;
}

void VyraBoard::ClearTrace() {
  kxplat::PlainLock g(lock_);
  trace_.clear();
}

void VyraBoard::SetTraceLimit(std::size_t limit) {
  kxplat::PlainLock g(lock_);
  // At least 2, so that the half WriteLocked keeps of a full trace is never zero entries.
  traceLimit_ = limit < 2 ? 2 : limit;
  // Keeps the newest entries: 10 writes cut to a limit of 4 lose the first 6.
  if (trace_.size() > traceLimit_)
    trace_.erase(trace_.begin(), trace_.begin() + static_cast<std::ptrdiff_t>(trace_.size() - traceLimit_));
}

std::uint64_t VyraBoard::Reads() const {
  kxplat::PlainLock g(lock_);
  return reads_;
}

// An empty function is stored as a null pointer, which is what the accesses test. An access that
// copied the old hook before this call can still run it afterwards.
void VyraBoard::SetAccessHook(AccessHook hook) {
  kxplat::PlainLock g(lock_);
  hook_ = hook ? std::make_shared<AccessHook>(std::move(hook)) : nullptr;
}

// Peek rather than Read, because Read clears the channel 3 count and takes bytes out of the FIFO.
std::uint32_t VyraBoard::ZaroRegister(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return zaro_.Peek(offset, 4);
}

std::uint8_t VyraBoard::AcquisitionRegister(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return static_cast<std::uint8_t>(acquisition_.Peek(offset, 1));
}

// A frame is at most this large, so that no window a driver sets makes the
// board stream for long.
constexpr std::uint32_t kLargestFrame = 64u << 20;

// Carries out a register write that a DMA chain asks for, and returns false for an unknown kind or
// an offset outside the part. It goes straight to the parts, so such writes are neither traced nor
// subject to faults, and the pin waits for the caller's UpdateInterrupt. Orvo and memory offsets
// have a base to subtract, while ZARO and acquisition offsets already count from the part's start.
bool VyraBoard::ListWrite(std::uint32_t kind, std::uint32_t offset, std::uint32_t value) {
  switch (kind) {
    case zaro::kListZaroByte:
      if (offset >= zaro::kLength) return false;
      zaro_.Write(offset, 1, value & 0xFF);
      return true;
    case zaro::kListAcquisitionByte:
      if (offset >= acq::kLength) return false;
      acquisition_.Write(offset, 1, value & 0xFF);
      return true;
    case zaro::kListOrvo16:
    case zaro::kListOrvo32:
      if (!model_->familyB || offset < kOrvoBase || offset >= kOrvoBase + orvo::kLength) return false;
      orvo_.Write(offset - kOrvoBase, kind == zaro::kListOrvo16 ? 2 : 4,
                  kind == zaro::kListOrvo16 ? value & 0xFFFF : value);
      return true;
    case zaro::kListMemory32:
      if (!model_->familyB || offset < boardmap::kMemoryControllerInLogic ||
          offset >= boardmap::kMemoryControllerInLogic + memctl::kLength)
        return false;
      memory_.Write(offset - boardmap::kMemoryControllerInLogic, 4, value);
      return true;
    case zaro::kListFifoWord:
      if (offset != zaro::kFifoData) return false;
      // Highest byte first: 0x11223344 enters the FIFO as 0x11, 0x22, 0x33, 0x44.
      for (int i = 3; i >= 0; --i) zaro_.Fifo().Push(static_cast<std::uint8_t>(value >> (8 * i)));
      return true;
    default:
      return false;
  }
}

// Takes the lock anew for each frame, so that other threads can reach the board between frames.
// The caller must not hold it.
void VyraBoard::RunFrames(std::uint32_t frames, std::uint32_t lines) {
  for (std::uint32_t f = 0; f < frames; ++f) {
    kxplat::PlainLock g(lock_);
    // Counts every frame that passes, including those the acquisition does not take.
    const std::uint32_t frame = static_cast<std::uint32_t>(videoFrames_++);
    if (model_->familyB) {
      RunFamilyBFrame(frame, lines);
      UpdateInterrupt();
      continue;
    }
    if (!acquisition_.FrameBegins()) {
      UpdateInterrupt();  // a frame let by may raise the pause source
      continue;
    }
    // Hides the parameter of the same name: here the acquisition logic sets the frame's length,
    // and the caller's count matters on family B only.
    std::uint32_t lines = acquisition_.FrameLines();
    const std::uint32_t bytes = acquisition_.LineBytes();
    // The product is taken in 64 bits because it could overflow 32, and the test of bytes prevents
    // a division by zero. With 65536 bytes a line, 2000 lines exceed the 67108864-byte limit and
    // are cut to 1024.
    if (bytes && static_cast<std::uint64_t>(lines) * bytes > kLargestFrame) lines = kLargestFrame / bytes;
    frame_.resize(static_cast<std::size_t>(lines) * bytes);
    if (videoLevel_ > 0) {
      // The gain register's place depends on the model; only its low six bits count, giving 0 to
      // 63.
      const std::uint32_t gain =
          acquisition_.Peek(model_->model == 0x2852 ? acq::m2852::kGain : acq::kGain, 1) & 0x3F;
      // Dividing by 4 brings the 8-bit references to the gain's 0 to 63 scale, so a register value
      // of 200 becomes 50.
      const std::uint32_t white = lut_.Register(lutport::kWhiteReference) / 4u;
      const std::uint32_t black = lut_.Register(lutport::kBlackReference) / 4u;
      for (std::uint32_t l = 0; l < lines; ++l)
        for (std::uint32_t x = 0; x < bytes; ++x)
          frame_[static_cast<std::size_t>(l) * bytes + x] =
              DigitisedLevel(SceneVolts(videoLevel_, l, x), gain, white, black);
    } else {
      for (std::uint32_t l = 0; l < lines; ++l)
        TestPatternLine(frame, l, frame_.data() + static_cast<std::size_t>(l) * bytes, bytes);
    }
    // An empty frame feeds nothing to the channel but still reaches FrameEnded below.
    if (!frame_.empty())
      zaro_.Feed(frame_.data(), static_cast<std::uint32_t>(frame_.size()),
                 [this](std::uint32_t kind, std::uint32_t offset, std::uint32_t value) KX_REQUIRES(lock_) {
                   return ListWrite(kind, offset, value);
                 });
    if (config_.lateFrameStatus) {
      // The channel's interrupts are served before the frame status comes.
      UpdateInterrupt();
      // Interrupt handlers come back through MmioRead and MmioWrite, which take the lock
      // themselves, so it must be free during delivery. They may change registers meanwhile, and
      // FrameEnded then works on the state they leave.
      g.Unlock();
      kxkernel::DeliverPendingInterrupts();
      g.Lock();
    }
    acquisition_.FrameEnded();
    UpdateInterrupt();
  }
  kxkernel::DeliverPendingInterrupts();
}

// Zero, negative and NaN levels all fail the comparison and select the test pattern.
void VyraBoard::SetVideoLevel(double peakVolts) {
  kxplat::PlainLock g(lock_);
  videoLevel_ = peakVolts > 0 ? peakVolts : 0;
}

void VyraBoard::SetGreyLevels(std::vector<std::uint8_t> levels) {
  kxplat::PlainLock g(lock_);
  greyLevels_ = std::move(levels);
}

void VyraBoard::SetConfigWord(std::uint32_t offset, std::uint32_t value) {
  kxplat::PlainLock g(lock_);
  configMemory_.SetWord(offset, value);
}

// The inner block ends the lock's scope before delivery, since a handler that reads the board
// needs the lock.
void VyraBoard::Trigger() {
  {
    kxplat::PlainLock g(lock_);
    acquisition_.Trigger();
    UpdateInterrupt();
  }
  kxkernel::DeliverPendingInterrupts();
}

std::uint64_t VyraBoard::VideoFrames() const {
  kxplat::PlainLock g(lock_);
  return videoFrames_;
}

std::uint64_t VyraBoard::BytesPlaced() const {
  kxplat::PlainLock g(lock_);
  return zaro_.BytesPlaced();
}

std::uint32_t VyraBoard::OrvoRegister(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return orvo_.Read(offset, 4);
}

AcquisitionLogic::LineRoute VyraBoard::InternalLineRoute(int line) const {
  kxplat::PlainLock g(lock_);
  return acquisition_.Route(line);
}

// An index out of range gives a default Counter instead of reaching the chip's model.
Orvo::Counter VyraBoard::OrvoCounter(int c) const {
  kxplat::PlainLock g(lock_);
  return c >= 0 && c < orvo::kCounters ? orvo_.CounterState(c) : Orvo::Counter{};
}

Orvo::Sequencer VyraBoard::OrvoProgram() const {
  kxplat::PlainLock g(lock_);
  return orvo_.Program();
}

std::uint8_t VyraBoard::OrvoBusRoute(int busLine) const {
  kxplat::PlainLock g(lock_);
  return orvo_.BusRoute(busLine);
}

std::uint8_t VyraBoard::OrvoLineRoute(int line) const {
  kxplat::PlainLock g(lock_);
  return orvo_.LineRoute(line);
}

// Looks at the memory directly, whatever window 1 shows at the time.
std::uint32_t VyraBoard::ConfigWord(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return configMemory_.Word(offset);
}

std::uint32_t VyraBoard::BoardMemoryWord(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return boardMemory_.Word(offset);
}

std::uint32_t VyraBoard::MemoryControllerRegister(std::uint32_t offset) const {
  kxplat::PlainLock g(lock_);
  return memory_.Read(offset, 4);
}

std::uint8_t VyraBoard::OnboardMemoryByte(int bank, std::uint64_t byteAddress) const {
  kxplat::PlainLock g(lock_);
  return memory_.MemoryByte(bank, byteAddress);
}

std::uint8_t VyraBoard::LutEntry(int bank, std::uint8_t index) const {
  kxplat::PlainLock g(lock_);
  return lut_.Entry(bank, index);
}

std::uint8_t VyraBoard::LutRegister(std::uint8_t index) const {
  kxplat::PlainLock g(lock_);
  return lut_.Register(index);
}

std::uint8_t VyraBoard::DecoderRegister(std::uint8_t index) const {
  kxplat::PlainLock g(lock_);
  return decoder_.Register(index);
}

I2cDevice *VyraBoard::I2c(std::uint8_t address) {
  kxplat::PlainLock g(lock_);
  return acquisition_.Bus().Device(address);
}

std::vector<I2cEvent> VyraBoard::I2cEvents() const {
  kxplat::PlainLock g(lock_);
  return acquisition_.Bus().Events();
}

void VyraBoard::ClearI2cEvents() {
  kxplat::PlainLock g(lock_);
  acquisition_.Bus().ClearEvents();
}

// The change runs with the lock held, so it must not call the board's locking methods. Modem
// deltas and new characters are taken in before the pin is worked out, so one call covers both.
void VyraBoard::WithCamera(const std::function<void(SerialCamera &)> &change) {
  {
    kxplat::PlainLock g(lock_);
    change(camera_);
    uart_.ModemLinesChanged();
    MoveLine();
    UpdateInterrupt();
  }
  kxkernel::DeliverPendingInterrupts();
}

std::string VyraBoard::CameraReceived() const {
  kxplat::PlainLock g(lock_);
  return camera_.Received();
}

std::uint32_t VyraBoard::CameraGarbled() const {
  kxplat::PlainLock g(lock_);
  return camera_.Garbled();
}

// Goes through State because reading the port's registers would change its receiver and its
// identification.
UartState VyraBoard::SerialPort() const {
  kxplat::PlainLock g(lock_);
  return uart_.State();
}

FpgaLoader::Phase VyraBoard::MemoryFpga() const {
  kxplat::PlainLock g(lock_);
  return acquisition_.MemoryFpga().State();
}

FpgaLoader::Phase VyraBoard::ColourFpga() const {
  kxplat::PlainLock g(lock_);
  return acquisition_.ColourFpga().State();
}

std::uint32_t VyraBoard::MemoryFpgaConfigurations() const {
  kxplat::PlainLock g(lock_);
  return acquisition_.MemoryFpga().Configurations();
}

std::uint32_t VyraBoard::ColourFpgaConfigurations() const {
  kxplat::PlainLock g(lock_);
  return acquisition_.ColourFpga().Configurations();
}

}  // namespace vyraboard
