// The driver interface library as far as the camera file manager calls it:
// an in-process stand-in registered as "vyra.dll" in the table of loaded
// modules (loaded.h), serving the camera serial-line functions and the board
// look-ups by name. The library's work is done by a back end: the scripted
// camera line of the tests (scriptedline.h) is one; a client of the driver
// over simulated boards is another kind the same interface takes.
//
// Every function returns a signed 32-bit status: 0 success, negative error.
#pragma once

#include <cstdint>
#include <string>

namespace vyradll {

using Status = std::int32_t;

constexpr Status kSuccess = 0;
// Argument checks: the first argument up to the fourth.
constexpr Status kBadArgument1 = static_cast<Status>(0xBFF60005);
constexpr Status kBadArgument2 = static_cast<Status>(0xBFF60006);
constexpr Status kBadArgument3 = static_cast<Status>(0xBFF60007);
constexpr Status kBadArgument4 = static_cast<Status>(0xBFF60008);
constexpr Status kNotSupported = static_cast<Status>(0xBFF6000D);
constexpr Status kSerialNoData = static_cast<Status>(0xBFF6003B);
constexpr Status kSerialTimeout = static_cast<Status>(0xBFF6003F);

// imgGetAttribute: the serial number of the session's board (u32).
constexpr std::uint32_t kAttrBoardSerial = 0x3FF600C0;
// The board information record that imgGetBoardData fills: 1148 bytes, whose
// first word the caller sets to 1148.
constexpr std::uint32_t kBoardInfoSize = 1148;
constexpr std::uint32_t kBoardInfoConfigWordD = 24;  // byte offset

// What the library asks of whatever serves it.
class BackEnd {
 public:
  virtual ~BackEnd() = default;
  virtual Status SerialFlush(std::uint32_t session) = 0;
  // *length holds the number of bytes to send and is set to those sent.
  virtual Status SerialWrite(std::uint32_t session, const char *data, std::uint32_t *length,
                             std::uint32_t timeoutMs) = 0;
  // Reads at most *length bytes; *length is set to the count received, also
  // when the read fails.
  virtual Status SerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                            std::uint32_t timeoutMs) = 0;
  // The board of a session (its serial number).
  virtual Status SessionBoard(std::uint32_t session, std::uint32_t *board) = 0;
  // Fills the 1148 bytes of a board's information record.
  virtual Status BoardData(std::uint32_t board, unsigned char *record) = 0;
};

// Registers the library as "vyra.dll" over a back end (not owned; it must
// outlive the registration). False when a module of that name is already
// registered. Detach removes it; the last serial error texts are kept.
bool Attach(BackEnd *backEnd);
void Detach();
bool Attached();

// The last text handed to imgSerialErrorInfo for a session ("" when none),
// and the kind it came with.
std::string LastSerialErrorText(std::uint32_t session);
std::uint32_t LastSerialErrorKind(std::uint32_t session);
void ClearSerialErrors();

}  // namespace vyradll

// The functions the library serves by name (C calling convention).
extern "C" {
vyradll::Status imgSessionSerialWrite(std::uint32_t session, const char *buffer, std::uint32_t *length,
                                      std::uint32_t timeoutMs);
vyradll::Status imgSessionSerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                                     std::uint32_t timeoutMs);
vyradll::Status imgSessionSerialFlush(std::uint32_t session);
vyradll::Status imgSerialErrorInfo(std::uint32_t session, std::uint32_t kind, const char *text);
vyradll::Status imgGetAttribute(std::uint32_t id, std::uint32_t attribute, void *value);
vyradll::Status imgGetBoardData(std::uint32_t board, void *record);
}
