// The camera set-up interface: the cfm... functions that the driver
// interface library calls, with the digital camera block it owns, to fill
// the block from a camera object, to initialise the camera over its serial
// line and to set and read camera attributes by name. For the serial
// exchanges these functions call back six functions of that library, which
// they find already loaded in the process ("vyra.dll") and bind by name.
//
// Every function returns a VyraStatusCode; argument checks give kVyraArg1 to
// kVyraArg6 for the first to the sixth argument. The exports use the C
// calling convention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camtypes.h"
#include "vyrarecords.h"
#include "vyrastatus.h"

class CameraAction;
class CameraAttribute;
class CameraInfo;
class CameraValue;

#if defined(__i386__)
#define CFM_CDECL __attribute__((cdecl))
#else
#define CFM_CDECL
#endif

// Change bits: which kinds of actions were applied, or which groups of the
// block's fields changed.
constexpr std::uint32_t kCfmChangeClock = 1;      // Clock action, or clock fields
constexpr std::uint32_t kCfmChangeSerial = 2;     // Serial action, or the block has a serial port
constexpr std::uint32_t kCfmChangePG = 4;         // pulse-generator action, or its fields
constexpr std::uint32_t kCfmChangeInterface = 8;  // Interface action, or the block was refilled

// Serial-line results of the driver interface library.
constexpr VyraStatusCode kVyraSerialNoData = 0xBFF6003B;  // also: unexpected answer
constexpr VyraStatusCode kVyraSerialTimeout = 0xBFF6003F;

// The functions bound from the driver interface library.
using ImgSessionSerialWriteFn = std::int32_t (*)(std::uint32_t session, const char *buffer,
                                                 std::uint32_t *length, std::uint32_t timeoutMs);
using ImgSessionSerialReadFn = std::int32_t (*)(std::uint32_t session, char *buffer, std::uint32_t *length,
                                                std::uint32_t timeoutMs);
using ImgSessionSerialFlushFn = std::int32_t (*)(std::uint32_t session);
using ImgSerialErrorInfoFn = std::int32_t (*)(std::uint32_t session, std::uint32_t kind, const char *text);
using ImgGetAttributeFn = std::int32_t (*)(std::uint32_t id, std::uint32_t attribute, void *value);
using ImgGetBoardDataFn = std::int32_t (*)(std::uint32_t board, void *record);

constexpr std::uint32_t kImgAttrBoardSerial = 0x3FF600C0;
constexpr std::uint32_t kBoardInfoSize = 1148;
constexpr std::size_t kBoardInfoConfigWordD = 24;  // byte offset of configuration word D

extern "C" {

VYRACAM_API VyraStatusCode CFM_CDECL cfmInitCamera(std::uint32_t session, std::uint32_t interfaceType,
                                                   PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t size);
VYRACAM_API VyraStatusCode CFM_CDECL cfmSetCameraAttributeString(std::uint32_t session,
                                                                 PCI_VYRA_DIGITAL_CAMERA *block,
                                                                 std::uint32_t size, const char *name,
                                                                 const char *value, std::uint32_t *changes,
                                                                 std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode CFM_CDECL cfmSetCameraAttributeNumeric(std::uint32_t session,
                                                                  PCI_VYRA_DIGITAL_CAMERA *block,
                                                                  std::uint32_t size, const char *name, double value,
                                                                  std::uint32_t *changes,
                                                                  std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode CFM_CDECL cfmGetCameraAttributeString(std::uint32_t session,
                                                                 PCI_VYRA_DIGITAL_CAMERA *block,
                                                                 std::uint32_t size, const char *name, char *buffer,
                                                                 std::uint32_t bufferSize,
                                                                 std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode CFM_CDECL cfmGetCameraAttributeNumeric(std::uint32_t session,
                                                                  PCI_VYRA_DIGITAL_CAMERA *block,
                                                                  std::uint32_t size, const char *name,
                                                                  double *value, std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode CFM_CDECL cfmUpdateCameraDataFromObject(std::uint32_t interfaceType,
                                                                   PCI_VYRA_DIGITAL_CAMERA *block,
                                                                   std::uint32_t size, CameraInfo *camera,
                                                                   std::uint32_t *changes);
// Writes the escape-coded form of text (as camera files hold serial texts),
// zero-terminated, into out. The caller MUST provide at least
// 4 * strlen(text) + 1 bytes: every character codes to at most four. Null
// arguments write nothing. Code inside the library uses
// ConvertEscapeCodesSized, which is told the room.
VYRACAM_API void CFM_CDECL cfmConvertEscapeCodes(const char *text, char *out);

}  // extern "C"

// The escape-coded text into out of outSize bytes; false (and out left
// empty when it has room for the zero) when the coded text does not fit.
VYRACAM_API bool ConvertEscapeCodesSized(const char *text, char *out, std::size_t outSize);

// Binds the six functions from the loaded "vyra.dll": 0, or kVyraNotSupported
// when the module is not loaded or a function is missing.
VYRACAM_API VyraStatusCode BindDriverLibrary();

// One exchange over the session's serial line: flush, write the command, and
// unless the expected response is empty read the answer and compare it
// exactly; then wait the delay (a sleep of the platform clock). Session
// 0 sends nothing. A board whose configuration word D has bit 31 set has no
// exchange at all. Failures hand their text (at most 255 characters) to
// imgSerialErrorInfo.
VYRACAM_API VyraStatusCode SerialExchange(std::uint32_t session, const char *command, const char *response,
                                          std::uint32_t timeoutMs, std::uint32_t delayMs);

// A serial text of a camera file with the current integer put in place of
// its integer conversion. The text may hold at most one conversion, of an
// integer kind (d i u o x X with flags, width, precision and an h, hh or l
// length), and any number of "%%"; anything else is refused (false). The
// result is cut at 255 characters. Texts of a file are never used as a
// format of the C library.
VYRACAM_API bool FormatSerialText(const std::string &text, int value, std::string *out);

VYRACAM_API VyraStatusCode ApplyAttributeActions(std::uint32_t session, std::vector<CameraAttribute> *attributes,
                                                 PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t *changes,
                                                 std::uint32_t interfaceType, bool pgOnly);
VYRACAM_API VyraStatusCode ApplyValueActions(std::uint32_t session, CameraValue *value,
                                             PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t *changes,
                                             std::uint32_t interfaceType, bool pgOnly);
VYRACAM_API VyraStatusCode ApplyInterfaceAction(PCI_VYRA_DIGITAL_CAMERA *block, const CameraAction *action,
                                                std::uint32_t interfaceType);
// upperName in upper case. 0, kVyraArg2 (not found or no list), kVyraArg4
// (value refused, or an integer-or-list value), or a status of the actions.
VYRACAM_API VyraStatusCode SetAttributeByName(std::uint32_t session, const std::string &upperName,
                                              std::vector<CameraAttribute> *attributes, const char *valueText,
                                              PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t *changes,
                                              std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode GetAttributeText(std::uint32_t session, PCI_VYRA_DIGITAL_CAMERA *block,
                                            std::uint32_t size, const char *name, char *buffer,
                                            std::uint32_t bufferSize, std::uint32_t interfaceType,
                                            bool *isNumeric);
