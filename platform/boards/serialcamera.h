// The camera at the far end of a board's serial line: it takes the bytes
// the board's port sends, answers requests it was scripted with, sends
// bytes of its own and drives the modem lines it owns (CTS, DSR, RI, DCD).
//
// Both ends must agree on the line's settings (divisor, data bits, parity,
// stop bits). A camera told its settings receives a byte sent with other
// settings as garbled (counted, not kept) and its own bytes reach such a
// port with a framing error; a camera without settings takes any.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vyraboard {

class SerialCamera {
 public:
  // Modem-status lines the camera drives, as the port's modem status
  // register shows them.
  static constexpr std::uint8_t kCts = 0x10;
  static constexpr std::uint8_t kDsr = 0x20;
  static constexpr std::uint8_t kRi = 0x40;
  static constexpr std::uint8_t kDcd = 0x80;

  // The line settings the camera uses: the port's divisor and the low six
  // bits of its line control (word length, stop bits, parity).
  void SetLine(std::uint16_t divisor, std::uint8_t lineControl);
  // True when a byte sent with these settings is understood.
  bool Understands(std::uint16_t divisor, std::uint8_t lineControl) const;

  // When the bytes received since the last answer end with `request`, the
  // camera sends `reply`. Rules are tried in the order given, and stay.
  void Answer(const std::string &request, const std::string &reply);
  // Bytes the camera sends by itself.
  void Send(const std::string &bytes);

  // Everything the camera understood, in order, and the bytes it could not.
  const std::string &Received() const { return received_; }
  std::uint32_t Garbled() const { return garbled_; }
  void ClearReceived();

  void SetModemLines(std::uint8_t lines) { modemLines_ = lines & 0xF0; }
  std::uint8_t ModemLines() const { return modemLines_; }

  // The port's side of the line.
  void FromPort(std::uint8_t byte, bool understood);
  bool HasOutput() const { return !output_.empty(); }
  std::uint8_t TakeOutput();

 private:
  bool lineSet_ = false;
  std::uint16_t divisor_ = 0;
  std::uint8_t lineControl_ = 0;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::string received_;
  std::string request_;  // received since the last answer
  std::uint32_t garbled_ = 0;
  std::deque<std::uint8_t> output_;
  std::uint8_t modemLines_ = 0;
};

}  // namespace vyraboard
