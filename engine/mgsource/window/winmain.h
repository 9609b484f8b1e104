// The process entry: the command line, the single-instance rule, the launch
// options and the launch arguments.
#pragma once

#include <string>

#include "mgpath.h"
#include "mgtypes.h"
#include "winapi.h"

// Launch modes.
enum : int32 { kLaunchNormal = 0, kLaunchAutomation = 1, kLaunchUnregister = 2 };

// Process exit codes. The platform's entry ends with 0 whatever happened;
// here every failure says so.
enum : int32 {
  kExitOk = 0,
  kExitManagersFailed = 1,    // a manager could not start (reported)
  kExitHandOverFailed = 2,    // the running copy did not take the documents
  kExitSystemRefused = 3,     // the system is too old, or a class would not register
  kExitStartFailed = 4,       // the application could not start (reported)
};


// Splits the text in place (tabs become blanks first); with a null vector it
// only counts. Never reads past the text's end.
int32 SplitCommandLine(CStr text, CStr *vector);
// The last component of the module path (after the last "\" or "/"), at most
// 259 characters; empty for an empty path.
std::string ProgramFileName(const std::string &modulePath);

int32 OtherInstanceRunning();
// The outcome of handing the arguments to the running copy.
enum class HandOver { Done, NoConversation, Refused };
HandOver HandArgsToFirstInstance(int32 count, CStr *vector, std::string *what);
int32 IsLaunchOption(ConstCStr argument, int32 *index);
int32 GetLaunchMode(int32 count, CStr *vector);
MgErr GetLaunchArgs(int32 count, CStr *vector);
// Posts the event that opens a document to the application window: the path
// at byte 0, an int16 0 at byte 4 and an int32 -2 (no target window) at byte
// 6. The event handler takes the path once the post succeeds.
MgErr PostOpenDocument(Path path);
PStr GetOSNameText(PStr out);
PStr GetOSVersionText(PStr out);
// Whether this system version may run the engine.
bool SystemVersionAllowed(bool isNT, int32 major, int32 minor);
void ReleaseInstanceLock();
// The three window classes of the engine: "KXFrame", "KXDChild", "KXMenuWnd".
bool WRegisterWindowClasses(kxplat::HINSTANCE instance);
void UnregisterWindowClasses();
// The version the system reports, in the platform's packed form (tests set
// it through the window server).
void ReadSystemVersion();

// Program identity, set by WinMain.
extern kxplat::HINSTANCE gInstance;
extern char gProgramName[260];
extern char gAppName[64];
extern int32 gLaunchMode;
extern int32 gIsNT, gMajorVersion, gMinorVersion;
extern kxplat::UINT gWheelMessage;

// The engine-wide preference values and their defaults (47 entries).
constexpr int32 kPrefCount = 47;
extern int32 gPrefs[kPrefCount];
extern const int32 kPrefDefaults[kPrefCount];
enum PrefIndex : int32 {
  kPrefDateSeparator = 0,
  kPrefTimeSeparator = 1,
  kPrefDateTimeFlags = 2,
  kPrefUseLocaleDecimalPt = 3,
  kPrefTrackWaitMs = 4,
  kPrefDitherScreen = 5,
  kPrefDitherPrint = 6,
  kPrefScrollBarColor = 7,
  kPrefButtonFace = 8,
  kPrefTipBackground = 9,
};

namespace kx::window {
// What a user should read when the start fails, on the debugger output,
// which every build shows ("kxrun: " and the text).
void Report(const std::string &text);
// Zero-terminated text into a length-byte buffer (cut at 255).
void ToPStr(const char *text, PStr out);
}  // namespace kx::window
