// The texts of the statuses the library, the camera file manager and the
// driver give, as imgShowError hands them to the user.
#include <cstdio>
#include <cstring>

#include "vyradll.h"

namespace vyradll {

namespace {

// One status and its message. The code is held unsigned so that values with the top bit set, such
// as 0xBFF60001, can be listed in braces without a narrowing conversion.
struct StatusEntry {
  std::uint32_t status;
  const char *text;
};

// Searched from the top, so the order would matter only if a code were listed twice, when the
// first entry wins. The entries for 0 and 0x3FF60003 also keep those two from getting the general
// warning text in StatusText.
const StatusEntry kTexts[] = {
    {0x00000000, "The operation completed successfully."},
    {0x3FF60003, "The interface is already locked by this process."},
    {0xBFF60001, "The operation is not offered for this kind of object."},
    {0xBFF60003, "Not enough memory to complete the operation."},
    {0xBFF60004, "A setting is missing from the interface or camera file, or the file could not be written."},
    {0xBFF60005, "The first argument is not valid: the interface, session or buffer list is not open, or the "
                 "value is out of range."},
    {0xBFF60006, "The second argument is not valid."},
    {0xBFF60007, "The third argument is not valid."},
    {0xBFF60008, "The fourth argument is not valid."},
    {0xBFF60009, "The fifth argument is not valid."},
    {0xBFF6000A, "The sixth argument is not valid."},
    {0xBFF6000D, "The operation or value is not supported."},
    {0xBFF60010, "The driver could not reach the buffer list."},
    {0xBFF60011, "No frame grabber with that serial number is installed."},
    {0xBFF60012, "The frame-grabber driver does not answer: no board has been started. Check that the board is "
                 "installed and its driver loaded."},
    {0xBFF60013, "The frame-grabber driver refused the request."},
    {0xBFF60014, "No camera file could be opened for the channel. Choose a camera for the channel and try again."},
    {0xBFF60015, "Timeout: no image arrived from the camera in time. Check the camera and its cable."},
    {0xBFF60016, "The buffers are not locked, or the buffer list is not configured for the session."},
    {0xBFF60017, "The acquisition window is empty: its width or height is 0."},
    {0xBFF60018, "The camera file has no settings for this board, or no camera is open for the channel."},
    {0xBFF60019, "An acquisition is already running on the session. Stop it first."},
    {0xBFF6001A, "The buffer was overwritten by a new image while it was copied."},
    {0xBFF60027, "No interface file of that name was found in the data folder."},
    {0xBFF6002E, "The interface is locked by another process."},
    {0xBFF6003A, "The operation does not apply to this board model."},
    {0xBFF6003B, "No data, or an unexpected answer, was received from the camera's serial line."},
    {0xBFF6003E, "The driver could not use a record named by the request."},
    {0xBFF6003F, "Timeout reading from the camera's serial line."},
    {0xBFF60040, "The pulse or trigger program has too many steps."},
    {0xBFF60041, "A pulse-generator transition time could not be evaluated."},
    {0xBFF60043, "The pulse mode is not valid."},
    {0xBFF60048, "No timing-chip line is free for the bus line."},
    {0xBFF60049, "No internal line could be routed."},
    {0xBFF6004A, "No internal line or counter is free for the trigger."},
};

}  // namespace

// Looks the status up in kTexts and otherwise builds a general message around the hex code, so a
// status without an entry still gives a text. A text that is too long is cut to size - 1
// characters and still ends in a null.
void StatusText(Status status, char *text, std::size_t size) {
  // With no room even for the terminating null, nothing is written.
  if (!text || size == 0) return;
  const auto code = static_cast<std::uint32_t>(status);
  for (const StatusEntry &e : kTexts)
    if (e.status == code) {
      // Going through %s keeps a percent sign in a message from being read as a format.
      std::snprintf(text, size, "%s", e.text);
      return;
    }
  // The sign picks the wording: 0xBFF60002 has no entry and is negative, so it is reported as an
  // error, while 0x3FF60004 is positive and becomes a warning. Success does not get here, because
  // 0 has its own entry.
  if (status < 0)
    std::snprintf(text, size, "Error 0x%08X: the frame-grabber software gave an error it has no text for.",
                  static_cast<unsigned>(code));
  else
    std::snprintf(text, size, "Warning 0x%08X: the operation completed with a warning.",
                  static_cast<unsigned>(code));
}

}  // namespace vyradll
