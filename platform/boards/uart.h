// The serial port of the family B boards: a 16550-style UART with byte
// registers one every 4 bytes from offset 0x2280 of window 0 (offsets here
// relative to that), wired to the camera on the far side of the line.
//
//   0x00 receive buffer (read), transmit holding (write); divisor low while
//        line control bit 7 is set
//   0x04 interrupt enable: bit 0 received data, 1 transmitter empty, 2 line
//        status, 3 modem status; divisor high while line control bit 7 is set
//   0x08 interrupt identification (read), FIFO control (write)
//   0x0C line control   0x10 modem control   0x14 line status
//   0x18 modem status   0x1C scratch
//
// The receive FIFO holds 16 characters (1 with the FIFOs off), each with
// its own parity, framing and break flags. Transmission takes no time: a
// character written goes to the camera (or, in loopback, to the receiver)
// at once, so the holding register is always empty. The line brings the
// camera's characters while the receiver has room (TakeFromLine); a
// character looped back into a full receiver is lost as an overrun. A
// character time-out is reported as soon as fewer characters than the
// trigger level wait, as if the line had gone quiet. The interrupt pin
// follows the identification register, without OUT2 gating it.
#pragma once

#include <cstdint>
#include <deque>

#include "serialcamera.h"
#include "uartregs.h"

namespace vyraboard {

// What a test looks at of the port (no side effects).
struct UartState {
  std::uint16_t divisor;
  std::uint8_t lineControl;
  std::uint8_t intEnable;
  std::uint8_t modemControl;
  bool fifoEnabled;
  std::uint8_t triggerLevel;
  std::uint32_t received;  // characters waiting in the receiver
  std::uint8_t scratch;
};

class Uart {
 public:
  static constexpr std::size_t kFifoDepth = 16;

  explicit Uart(SerialCamera &camera) : camera_(camera) {}

  std::uint32_t Read(std::uint32_t offset, int width);
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  // The line brings the camera's characters while the receiver has room
  // (not in loopback, where the line is cut off).
  void TakeFromLine();
  // The camera changed its modem lines: the changes become status deltas.
  void ModemLinesChanged();

  bool InterruptAsserted() const { return Identification() != uart::kNothingPending; }
  UartState State() const;

 private:
  struct Character {
    std::uint8_t byte;
    std::uint8_t errors;  // parity, framing and break bits of the line status
  };

  bool Dlab() const { return (lineControl_ & uart::kDivisorLatch) != 0; }
  bool Loopback() const { return (modemControl_ & uart::kLoopback) != 0; }
  std::size_t Depth() const { return fifoEnabled_ ? kFifoDepth : 1; }
  std::uint8_t DataMask() const { return static_cast<std::uint8_t>(0xFF >> (3 - (lineControl_ & 3))); }
  // The identification register's value without the FIFO bits.
  std::uint8_t Identification() const;
  std::uint8_t LineStatus() const;
  std::uint8_t ModemLines() const;  // bits 4-7 of the modem status
  void Receive(Character c);
  void Transmit(std::uint8_t byte);
  void AddModemDeltas(std::uint8_t before);

  SerialCamera &camera_;
  std::deque<Character> receiver_;
  bool overrun_ = false;
  bool holdingEmptyPending_ = false;
  std::uint8_t intEnable_ = 0;
  std::uint8_t lineControl_ = 0;
  std::uint8_t modemControl_ = 0;
  std::uint8_t modemDeltas_ = 0;
  std::uint8_t shownLines_ = 0;  // the modem lines as the status last showed them
  std::uint8_t scratch_ = 0;
  std::uint16_t divisor_ = 0;
  bool fifoEnabled_ = false;
  std::uint8_t triggerLevel_ = 1;
};

}  // namespace vyraboard
