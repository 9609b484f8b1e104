// The driver interface library: an in-process stand-in registered as
// "vyra.dll" in the table of loaded modules (loaded.h), serving its
// functions by name. The library's work is done by a back end: the scripted
// camera line of the tests (scriptedline.h) serves the camera serial-line
// functions and the board look-ups the camera file manager binds; the client
// of the driver (vyraclient.h) serves the whole library, talking to the
// frame-grabber driver through its device interface.
//
// Every function returns a signed 32-bit status: 0 success, negative error,
// positive warning.
#pragma once

#include <cstddef>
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
constexpr Status kBadArgument5 = static_cast<Status>(0xBFF60009);
constexpr Status kNoMemory = static_cast<Status>(0xBFF60003);
constexpr Status kFileNotWritten = static_cast<Status>(0xBFF60004);  // also: a setting missing from a file
constexpr Status kNotSupported = static_cast<Status>(0xBFF6000D);
constexpr Status kCameraNotOpened = static_cast<Status>(0xBFF60014);
constexpr Status kNoSuchBoard = static_cast<Status>(0xBFF60011);     // no board with that serial number
constexpr Status kNoDriver = static_cast<Status>(0xBFF60012);        // the device does not open: no board started
constexpr Status kDriverRefused = static_cast<Status>(0xBFF60013);   // the driver refused a request
constexpr Status kAcquisitionTimeout = static_cast<Status>(0xBFF60015);  // an image did not arrive in time
constexpr Status kNotConfigured = static_cast<Status>(0xBFF60016);   // buffers not locked, or list not configured
constexpr Status kEmptyWindow = static_cast<Status>(0xBFF60017);     // a width or height of 0
constexpr Status kNoCameraData = static_cast<Status>(0xBFF60018);
constexpr Status kAcquisitionRunning = static_cast<Status>(0xBFF60019);  // the session acquires already
constexpr Status kBufferOverwritten = static_cast<Status>(0xBFF6001A);   // a new image came during every copy
constexpr Status kNoInterface = static_cast<Status>(0xBFF60027);
constexpr Status kBadModel = static_cast<Status>(0xBFF6003A);        // the function does not apply to the board
constexpr Status kSerialNoData = static_cast<Status>(0xBFF6003B);
constexpr Status kSerialTimeout = static_cast<Status>(0xBFF6003F);

// imgGetAttribute: the serial number of the session's board (u32).
constexpr std::uint32_t kAttrBoardSerial = 0x3FF600C0;
// The board information record that imgGetBoardData fills: 1148 bytes, whose
// first word the caller sets to 1148.
constexpr std::uint32_t kBoardInfoSize = 1148;
constexpr std::uint32_t kBoardInfoConfigWordD = 24;  // byte offset

// What the library asks of whatever serves it. The camera-line functions
// every back end serves; the others answer kNotSupported unless a back end
// that serves the whole library (FullLibrary) gives them work.
class BackEnd {
 public:
  virtual ~BackEnd() = default;
  // True when the back end serves every function of the library, so that all
  // of them are registered by name; otherwise only the six camera-line ones.
  virtual bool FullLibrary() const { return false; }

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
  // An attribute of an interface or a session; `value` has room for what
  // the attribute gives (a u32, or a double). The default serves the board
  // of a session through SessionBoard.
  virtual Status GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value);

  // Boards, by index and by serial number.
  virtual Status BoardCount(std::uint32_t *) { return kNotSupported; }
  virtual Status BoardSerial(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status BoardPciId(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status BoardRevision(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status BoardModel(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status BoardIrqLevel(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status BoardBar0(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status ProgramFpgas(const void *, std::uint32_t, std::uint32_t) { return kNotSupported; }
  virtual Status ReadRegister(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t *) {
    return kNotSupported;
  }
  virtual Status WriteRegister(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return kNotSupported;
  }
  // Interfaces and sessions.
  virtual Status InterfaceOpen(const char *, std::uint32_t *) { return kNotSupported; }
  virtual Status SessionOpen(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status Close(std::uint32_t, std::uint32_t) { return kNotSupported; }
  virtual Status SetAttribute(std::uint32_t, std::uint32_t, std::uint32_t) { return kNotSupported; }
  // Acquisition.
  virtual Status Snap(std::uint32_t, void **) { return kNotSupported; }
  virtual Status CreateBufList(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status CreateBuffer(std::uint32_t, std::uint32_t, std::uint32_t, void **) { return kNotSupported; }
  virtual Status SetBufferElement(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return kNotSupported;
  }
  virtual Status MemLock(std::uint32_t) { return kNotSupported; }
  virtual Status MemUnlock(std::uint32_t) { return kNotSupported; }
  virtual Status SessionConfigure(std::uint32_t, std::uint32_t) { return kNotSupported; }
  virtual Status SessionAcquire(std::uint32_t, std::uint32_t, void *) { return kNotSupported; }
  virtual Status DisposeBuffer(void *) { return kNotSupported; }
  virtual Status DisposeBufList(std::uint32_t, std::uint32_t) { return kNotSupported; }
  // The asynchronous acquisition into a configured list (a ring) and its end.
  virtual Status SessionStopAcquisition(std::uint32_t) { return kNotSupported; }
  virtual Status SessionAbort(std::uint32_t, std::uint32_t *) { return kNotSupported; }
  virtual Status SessionCopyBuffer(std::uint32_t, std::uint32_t, void *, std::uint32_t) { return kNotSupported; }
  virtual Status InterfaceReset(std::uint32_t) { return kNotSupported; }
  // The session's camera block refilled from a camera object the caller
  // edited (a `CameraInfo`, passed on to the camera file manager).
  virtual Status SessionUpdateCameraData(std::uint32_t, void *) { return kNotSupported; }
  // An image of the session's size and format written to a file, the
  // format chosen by the path's extension.
  virtual Status SessionSaveBuffer(std::uint32_t, const void *, const char *) { return kNotSupported; }
};

// A back end registering every function of the library, with no camera
// line and no board records of its own: the base of stand-ins that serve
// only the calls they override.
class PartialBackEnd : public BackEnd {
 public:
  bool FullLibrary() const override { return true; }
  Status SerialFlush(std::uint32_t) override { return kNotSupported; }
  Status SerialWrite(std::uint32_t, const char *, std::uint32_t *, std::uint32_t) override { return kNotSupported; }
  Status SerialRead(std::uint32_t, char *, std::uint32_t *, std::uint32_t) override { return kNotSupported; }
  Status SessionBoard(std::uint32_t, std::uint32_t *) override { return kNotSupported; }
  Status BoardData(std::uint32_t, unsigned char *) override { return kNotSupported; }
};

// The text of a status, in the library's own words: at most `size` - 1
// characters and a terminating zero. An unknown status gets a text that
// gives its number.
void StatusText(Status status, char *text, std::size_t size);
// The size of the text buffer callers hand to imgShowError.
constexpr std::size_t kErrorTextSize = 512;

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

// The functions a back end that serves the whole library gives work.
vyradll::Status imgGetNumBoards(std::uint32_t *count);
vyradll::Status imgGetSerialNumber(std::uint32_t index, std::uint32_t *serial);
vyradll::Status imgGetBoardPCIID(std::uint32_t board, std::uint32_t *pciId);
vyradll::Status imgGetBoardRevision(std::uint32_t board, std::uint32_t *revision);
// The board's model code (0x2852, 0x2874, ...).
vyradll::Status imgGetBoardID(std::uint32_t board, std::uint32_t *model);
// The board's interrupt level and the bus address of its first window, as
// the driver reports them (0 when it withholds them).
vyradll::Status imgGetIRQLevel(std::uint32_t board, std::uint32_t *level);
vyradll::Status imgGetBAR0(std::uint32_t board, std::uint32_t *address);
// Loads an FPGA image into every board that carries that FPGA: target 4
// the memory controller, 6 the colour-space converter. 0 when every such
// board took it, -1 when no board carries it, else the first board's
// failure (-57 the FPGA did not report done, -2 the image could not be
// read).
vyradll::Status ProgramFPGAs(const void *image, std::uint32_t length, std::uint32_t target);
vyradll::Status imgRead(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                        std::uint32_t *value);
vyradll::Status imgWrite(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                         std::uint32_t *value);
vyradll::Status imgInterfaceOpen(const char *name, std::uint32_t *interfaceId);
vyradll::Status imgSessionOpen(std::uint32_t interfaceId, std::uint32_t *session);
vyradll::Status imgClose(std::uint32_t id, std::uint32_t freeResources);
vyradll::Status imgSetAttribute(std::uint32_t id, std::uint32_t attribute, std::uint32_t value);
vyradll::Status imgSnap(std::uint32_t session, void **buffer);
vyradll::Status imgCreateBufList(std::uint32_t count, std::uint32_t *list);
vyradll::Status imgCreateBuffer(std::uint32_t session, std::uint32_t where, std::uint32_t size, void **buffer);
vyradll::Status imgSetBufferElement(std::uint32_t list, std::uint32_t element, std::uint32_t item,
                                    std::uint32_t value);
vyradll::Status imgMemLock(std::uint32_t list);
vyradll::Status imgMemUnlock(std::uint32_t list);
vyradll::Status imgSessionConfigure(std::uint32_t session, std::uint32_t list);
vyradll::Status imgSessionAcquire(std::uint32_t session, std::uint32_t async, void *callback);
vyradll::Status imgDisposeBuffer(void *buffer);
vyradll::Status imgDisposeBufList(std::uint32_t list, std::uint32_t freeResources);
// The end of an asynchronous acquisition: Stop ends it, Abort ends it and
// gives the index of the buffer filled last (0xFFFFFFFF when none).
vyradll::Status imgSessionStopAcquisition(std::uint32_t session);
vyradll::Status imgSessionAbort(std::uint32_t session, std::uint32_t *bufferIndex);
// A copy of buffer `index` of the session's list into the caller's memory,
// kept from being overwritten while it is copied; `waitForNext` must be 0.
vyradll::Status imgSessionCopyBuffer(std::uint32_t session, std::uint32_t index, void *buffer,
                                     std::uint32_t waitForNext);
// Ends the acquisitions of the interface's sessions and resets their boards.
vyradll::Status imgInterfaceReset(std::uint32_t interfaceId);
// Refills the camera block of the session's channel from `camera` (a camera
// object of the camera file manager): later acquisitions take the window
// and the serial line its settings.
vyradll::Status imgSessionUpdateCameraData(std::uint32_t session, void *camera);
// Writes `buffer` (an image of the session's window and representation) to
// the file at `path` (the platform's Windows form or a host path); the
// extension picks the format: ".bmp" (8-bit grey or 32-bit colour, written
// as 24 bits) is written, others are not supported.
vyradll::Status imgSessionSaveBufferEx(std::uint32_t session, void *buffer, const char *path);
// The text of a status into the caller's 512-byte buffer; the Ex form takes
// the interface or session the status came from as well.
vyradll::Status imgShowError(vyradll::Status status, char *text);
vyradll::Status imgShowErrorEx(std::uint32_t id, vyradll::Status status, char *text);
}
