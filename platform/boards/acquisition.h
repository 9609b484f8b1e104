// The acquisition logic: byte registers one every 4 bytes from offset
// 0x2000 of window 0 (offsets here are relative to that). Register 0x6C
// carries the pins of the board's two-wire bus (bit 0 data out, bit 1
// clock, bit 2 releases the data line; reading bit 0 gives the data line's
// level); register 0x00 bit 5 enables writes to the configuration memory;
// registers 0x8C (trigger lines) and 0x1FC (the logic's version byte) are
// read-only.
//
// Family B interrupts: register 0x08 enables the logic's sources (bit 1 the
// secondary group) and reads back those that are enabled and pending;
// register 0x10 reads the secondary group (bit 2 the serial port). The
// logic's interrupt output goes to the bus-interface chip.
//
// FPGA configuration (the models that carry the FPGAs): register 0x14 bit 2
// is the memory-controller FPGA's programming pin and bit 3 routes the FPGA
// data port (register 0x300, 32-bit writes) to the FPGAs that wait for an
// image; register 0x0C bit 6 reads set while that FPGA is ready for an
// image or configured. Register 0x140 bit 4 is the colour-space FPGA's
// programming pin; reading gives bit 0 ready for an image, bit 1
// configured.
//
// The routing matrix connects internal lines 0-7 to sources: register 0xAC
// strobes the lines whose bits are set (0xFF releases every strobe), 0x80
// selects a line (bits 0-2) and what of it the data byte sets (0x00 its
// source, 0x20 its bus or counter signal, 0x40 its output mode), and a
// write to 0x84 sets that, on a strobed line only. Registers 0x100 + 4n
// (external trigger lines) and 0x120 + 4n (the lines to the timing chip)
// hold the drive bytes of the lines. The other registers hold what is
// written until their behaviour is modelled.
//
// Software interrupt (family B and the 2851): register 0x04 bit 0 raises
// it and register 0x0C bit 1 reads it; bit 1 of the byte written to 0x0C
// maps it to the master status, register 0x08 bit 0 (read), and bit 0 of
// the byte written to 0x08 sends the master status out as the logic's local
// interrupt (the bus-interface chip's local input 24). The timing counters'
// arm bits, the counter event interrupt and the 2851's trigger test path
// are units of their own (controlunits.h).
//
// Family A acquisition (2851 and 2853 with the 2851's registers, 2852):
// register 0x04 starts the acquisition (bit 2), arms it to wait for a
// trigger (bit 4 alone) or resets it (bit 7; on the 2852 also a write of
// bit 6 to register 0x0C); the skip register (0x28, on the 2852 0x18) holds
// the frames to pass over before the next one is acquired (a 2852 of
// revision 1 passes over one fewer than written, which its driver makes up
// for). The window registers (2851: X0 0x184/0x180, end 0x18C/0x188, scale
// 0x20, Y0 0x194/0x190, Y1 0x19C/0x198; 2852: 0x20/0x24, 0x28/0x2C, 0x10,
// 0x30/0x34, 0x38/0x3C; high byte first) give a frame of Y1 - Y0 lines of
// (X1 - X0) >> s bytes (s from the scale code's bits 4-5), twice as many
// lines when the control byte (register 0x00) asks for both fields (2851:
// bit 3; 2852: bits 6-7). The end of each acquired frame latches the frame
// status: 2851 register 0x0C bit 0, 2852 register 0x04 bit 7, cleared when
// read; it raises the logic's interrupt while enabled (2851: bit 0 of the
// byte written to register 0x0C; 2852: bit 7 of register 0x08). Register
// 0x0C bit 2 (vertical blank) changes at every second read of it. The
// input's state: 2851 register 0x148 bit 2 (locked) and 0x7C bit 7 (pixel
// clock); 2852 register 0x10 (pixel clock, nonzero when present) and the
// decoder's register 7 (ports.h).
//
// Pausing between buffers: when a buffer end arms the logic (register 0x04
// = 0x10) while it acquires, the logic waits for a trigger; a frame that
// begins before the trigger comes is let by and raises the pause source
// (2851: register 0x0C bit 4, enabled by bit 4 of the byte written there;
// 2852: register 0x0C bit 1, enabled by bit 1 of register 0x08; cleared when
// register 0x0C is read). A trigger that ends such a pause latches the frame
// status and the logic holds until it is started again (register 0x04 bit
// 2); a trigger before any frame was let by just starts it.
//
// Family B acquisition: register 0x04 starts (bit 2) and resets (bit 7) the
// logic as on the 2851, with the skip count in 0x28. A frame stored in
// on-board memory latches the frame status, register 0x0C bits 0 (status)
// and 1 (frame end), cleared when read; the byte written to 0x0C enables
// them, and they raise source bit 0 of register 0x08. Reading 0x0C also
// gives bit 7 while the logic acquires; 0x7C bit 7 is the camera's pixel
// clock.
#pragma once

#include <cstdint>

#include "acqregs.h"
#include "boardmodels.h"
#include "controlunits.h"
#include "fpgaloader.h"
#include "i2cbus.h"
#include "regfile.h"

namespace vyraboard {

class AcquisitionLogic {
 public:
  // What the routing matrix holds for one internal line; -1 where nothing
  // was set since the board started.
  struct LineRoute {
    int source = -1;
    int signal = -1;
    int output = -1;
    bool operator==(const LineRoute &o) const {
      return source == o.source && signal == o.signal && output == o.output;
    }
  };

  explicit AcquisitionLogic(const BoardConfig &config);

  // Reads have side effects (latched status clears); Peek has none.
  std::uint32_t Read(std::uint32_t offset, int width);
  std::uint32_t Peek(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  // Family A: a frame of the video source begins; true when it is to be
  // acquired (the acquisition runs and has no frame left to skip).
  bool FrameBegins();
  // The lines and bytes per line of an acquired frame.
  std::uint32_t FrameLines() const;
  std::uint32_t LineBytes() const;
  // The acquired frame has ended: its status latches.
  void FrameEnded();
  // Family B: a frame was stored in on-board memory.
  void FrameStored();
  // A trigger starts an armed acquisition.
  void Trigger();
  bool Acquiring() const { return going_; }

  bool RomWriteEnabled() const { return (regs_.Byte(acq::kControl) & acq::kRomWriteEnable) != 0; }
  LineRoute Route(int line) const { return line >= 0 && line < acq::kInternalLines ? routes_[line] : LineRoute{}; }
  I2cBus &Bus() { return bus_; }
  const I2cBus &Bus() const { return bus_; }

  // A secondary source (the serial port's pin) changed.
  void SetSecondarySource(std::uint8_t bit, bool on);
  // The logic's interrupt output.
  bool InterruptAsserted() const;
  // The software interrupt's local output.
  bool LocalInterruptAsserted() const;
  // Bit 1 of register 0x14 shows the look-up table in window 1 in place of
  // the configuration memory.
  bool LutShown() const { return familyB_ && (regs_.Byte(acq::kFpgaControl) & acq::kLutShown) != 0; }

  const FpgaLoader &MemoryFpga() const { return memoryFpga_; }
  const FpgaLoader &ColourFpga() const { return colourFpga_; }

 private:
  std::uint8_t Byte(std::uint32_t at) const;
  std::uint8_t FamilyAByte(std::uint32_t at) const;
  void FamilyAWritten(std::uint32_t at, std::uint8_t value);
  std::uint16_t Pair(std::uint32_t high, std::uint32_t low) const;
  bool Is2852() const { return model_ == 0x2852; }
  std::uint8_t PendingSources() const;
  bool HasSoftwareInterrupt() const { return familyB_ || model_ == 0x2851; }
  // The software interrupt, mapped to the master status.
  bool LocalPending() const;

  void RouteWritten(std::uint8_t data);

  RegisterFile regs_{acq::kLength};
  std::uint8_t strobe_ = 0;
  LineRoute routes_[acq::kInternalLines];
  std::uint8_t triggerLines_;
  std::uint8_t version_;
  bool familyB_;
  bool hasMemoryFpga_;
  bool hasColourFpga_;
  std::uint8_t secondary_ = 0;
  std::uint32_t model_;
  bool familyA_;
  bool skipsOneFewer_;
  bool videoLocked_;
  bool pixelClock_;
  bool stickyStatus_;
  std::uint8_t straySources_;  // family B sources of register 0x08 that stay asserted
  std::uint8_t storedLatch_ = 0;  // family B frame status (register 0x0C bits 0-1)
  bool going_ = false;
  bool armed_ = false;
  std::uint32_t skip_ = 0;
  bool frameLatch_ = false;
  bool pauseLatch_ = false;
  bool armedWhileGoing_ = false;  // a buffer end armed the running logic
  bool paused_ = false;           // a frame was let by waiting for the trigger
  std::uint32_t blankReads_ = 0;
  CounterArms counters_;
  EventInterrupt event_;
  TriggerLine trigger_;
  FpgaLoader memoryFpga_;
  FpgaLoader colourFpga_;
  I2cBus bus_;
};

}  // namespace vyraboard
