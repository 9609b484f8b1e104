// What the process entry needs: the command line and its arguments, the
// single-instance rule, the launch options, the window classes and the
// launch arguments.
#include "winmain.h"

#include <cstring>
#include <vector>

#include "ddeml.h"
#include "hostpath.h"
#include "instance.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgpath.h"
#include "pathowner.h"
#include "winneighbours.h"
#include "winserver.h"

using namespace kxplat;

// Takes the process from its raw command line to opened documents. The text is split in place, a
// lock tells whether another copy already runs, and the arguments then go either to that copy over
// DDE or, as open-document events, to this copy's application window. Both routes skip the same
// options through IsLaunchOption and resolve names with CommandLinePathText. gAppName names the
// lock as well as the DDE service, so it must be settled before either is used, and
// ReadSystemVersion must run before the version texts are asked for.
HINSTANCE gInstance = 0;
char gProgramName[260] = "";
char gAppName[64] = "Kestrix";
int32 gLaunchMode = kLaunchNormal;
int32 gIsNT = 1, gMajorVersion = 5, gMinorVersion = 0;
UINT gWheelMessage = 0;
int32 gPrefs[kPrefCount];

// The start values of the engine-wide preferences. The entries this layer's
// managers read are named; the others are kept for the subsystems that read
// them, which set their values when they come.
const int32 kPrefDefaults[kPrefCount] = {
    '/', ':', 0, 1, 100, 0, 0, 0xB3B3B3, 0, 0xFFFF80,  // named in PrefIndex
    0,   0,   0, 0, 0,   0, 0, 0,        0, 0,         //
    0,   0,   0, 0, 0,   0, 0, 0,        0, 0,         //
    0,   0,   0, 0, 0,   0, 0, 0,        0, 0,         //
    0,   0,   0, 0, 0,   0, 0};

namespace kx::window {

void Report(const std::string &text) { DumpToScreen(("kxrun: " + text).c_str()); }

// Byte 0 holds the count and no zero follows the text, so "5.0" becomes 3, '5', '.', '0'. A text
// of 255 characters or more needs all 256 bytes of the buffer.
void ToPStr(const char *text, PStr out) {
  const std::size_t n = std::min<std::size_t>(255, std::strlen(text));
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, text, n);
}

}  // namespace kx::window

using kx::window::Report;
using kx::window::ToPStr;

namespace {

InstanceLock gLock;

HDDEDATA ClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, DWORD, DWORD) { return 0; }

}  // namespace

// A caller can run it twice, first with a null vector to learn the count and then with a vector of
// that size: the counting pass writes no terminators, so the second pass finds the same arguments.
// For the text a "b c" the arguments are a and b c, the quotes left out, and the count is 2. The
// pointers lead into the text, which must outlive them.
int32 SplitCommandLine(CStr text, CStr *vector) {
  if (!text) return 0;
  for (char *p = text; *p; ++p)
    if (*p == '\t') *p = ' ';
  int32 count = 0;
  char *p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char *start, *end;
    if (*p == '"') {
      start = p + 1;
      end = start;
      while (*end && *end != '"') ++end;
    } else {
      start = p;
      end = p;
      while (*end && *end != ' ') ++end;
    }
    if (vector) vector[count] = start;
    // The text goes on one character after the argument's end, unless the
    // argument ended the text: then nothing follows.
    if (*end) {
      if (vector) *end = 0;
      p = end + 1;
    } else {
      p = end;
    }
    ++count;
  }
  return count;
}

std::string ProgramFileName(const std::string &modulePath) {
  // From the end back to the start and no further.
  std::size_t i = modulePath.size();
  while (i > 0 && modulePath[i - 1] != '\\' && modulePath[i - 1] != '/') --i;
  std::string name = modulePath.substr(i);
  if (name.size() > 259) name.resize(259);
  return name;
}

int32 OtherInstanceRunning() {
  if (gLock.Held()) return 0;
  std::string why;
  switch (gLock.TryAcquire(gAppName, &why)) {
    case InstanceLockResult::Acquired: return 0;
    case InstanceLockResult::HeldByOther: return 1;
    case InstanceLockResult::Failed:
      // Without a private place for the lock, no copy can be found either:
      // this one runs on its own and says why.
      Report("cannot check for another running copy: " + why);
      return 0;
  }
  return 0;
}

void ReleaseInstanceLock() { gLock.Release(); }

// The outcome is NoConversation until a conversation stands, then Done until a command fails; the
// first failure stops the loop and holds back "activate". Only a failed command fills what, so a
// caller must not expect a text after NoConversation.
HandOver HandArgsToFirstInstance(int32 count, CStr *vector, std::string *what) {
  DWORD inst = 0;
  if (DdeInitializeA(&inst, ClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) return HandOver::NoConversation;
  HSZ service = DdeCreateStringHandleA(inst, gAppName, CP_WINANSI);
  HSZ topic = DdeCreateStringHandleA(inst, "System", CP_WINANSI);
  HCONV conv = (service && topic) ? DdeConnect(inst, service, topic, nullptr) : 0;
  HandOver outcome = HandOver::NoConversation;
  if (conv) {
    outcome = HandOver::Done;
    auto send = [&](const std::string &command, bool needAck) {
      DWORD result = 0;
      const HDDEDATA ok = DdeClientTransaction(reinterpret_cast<const BYTE *>(command.c_str()),
                                               static_cast<DWORD>(command.size() + 1), conv, 0, CF_TEXT, XTYP_EXECUTE,
                                               5000, &result);
      if (ok) return true;
      const UINT error = DdeGetLastError(inst);
      // "activate" is answered without being acknowledged: an answer is enough.
      if (!needAck && error == DMLERR_NOTPROCESSED) return true;
      if (what)
        *what = "the running " + std::string(gAppName) + " " +
                (error == DMLERR_NOTPROCESSED ? "refused \"" : "did not answer \"") + command + "\"";
      return false;
    };
    for (int32 i = 0; i < count && outcome == HandOver::Done; ++i) {
      // IsLaunchOption may move i itself, so the name after "-pref" is passed over along with the
      // option.
      if (IsLaunchOption(vector[i], &i)) continue;
      std::string full;
      // "open(" and ")" add 6 characters, so a path of 1018 makes a command of 1024 before its
      // zero. A path that is longer or cannot be made is reported and left out without changing
      // the outcome.
      if (CommandLinePathText(vector[i], &full) != HostPathStatus::ok || full.size() > 1018) {
        Report(std::string("skipped \"") + vector[i] + "\": no full path can be made of it");
        continue;
      }
      if (!send("open(" + full + ")", true)) outcome = HandOver::Refused;
    }
    if (outcome == HandOver::Done && !send("activate", false)) outcome = HandOver::Refused;
    DdeDisconnect(conv);
  }
  if (service) DdeFreeStringHandle(inst, service);
  if (topic) DdeFreeStringHandle(inst, topic);
  DdeUninitialize(inst);
  return outcome;
}

// Null and empty arguments count as options so that callers skip them. For "-pref" the index ends
// on the file name, and the caller's own loop step then moves past it.
int32 IsLaunchOption(ConstCStr argument, int32 *index) {
  if (!argument || !*argument) return 1;
  if (std::strcmp(argument, "-pref") == 0) {
    if (index) ++*index;  // past the configuration file's name
    return 1;
  }
  return 0;
}

int32 GetLaunchMode(int32 count, CStr *vector) {
  for (int32 i = 0; i < count; ++i) {
    if (std::strcmp(vector[i], "/Automation") == 0) return kLaunchAutomation;
    if (std::strcmp(vector[i], "/Unregister") == 0) return kLaunchUnregister;
  }
  return kLaunchNormal;
}

MgErr PostOpenDocument(Path path) {
  WEvent e{};
  e.kind = weOpenDocument;
  e.window = gAppWind;
  auto *bytes = reinterpret_cast<uint8 *>(e.data);
  const int16 zero = 0;
  const int32 noWindow = -2;
  std::memcpy(bytes, &path, 4);
  std::memcpy(bytes + 4, &zero, 2);
  std::memcpy(bytes + 6, &noWindow, 4);
  return WPostEvent(&e, 0, 1);
}

// A bad argument costs only itself: it is dropped and the loop goes on. The closing
// weEndLaunchArgs event is posted even with no arguments, and its result is the only one returned,
// so success does not say that every document was posted.
MgErr GetLaunchArgs(int32 count, CStr *vector) {
  for (int32 i = 0; i < count; ++i) {
    if (IsLaunchOption(vector[i], &i)) continue;
    // Host forms and relative names go through the host path layer; engine
    // forms stay as they are.
    std::string text;
    if (CommandLinePathText(vector[i], &text) != HostPathStatus::ok) text = vector[i];
    PathOwner path;
    if (FTextToPath(reinterpret_cast<const uint8 *>(text.data()), static_cast<int32>(text.size()), path.receive()) ||
        !path || !FIsAPath(path.get())) {
      DBPrintf("couldn't convert arg \"%s\" to file path", vector[i]);
      continue;
    }
    if (!FIsAbsPath(path.get())) {
      std::string cwd;
      PathOwner dir;
      if (CurrentFolderText(&cwd) != HostPathStatus::ok ||
          FTextToPath(reinterpret_cast<const uint8 *>(cwd.data()), static_cast<int32>(cwd.size()), dir.receive()) ||
          !dir) {
        DBPrintf("GetLaunchArgs: Couldn't get working dir");
        continue;
      }
      PathOwner joined(FEmptyPath(nullptr));
      const MgErr err = joined ? FAddPath(dir.get(), path.get(), joined.get()) : mFullErr;
      if (err) continue;
      path = std::move(joined);
    }
    // The event carries the path from here on.
    if (PostOpenDocument(path.get()) == mgNoErr) path.release();
    else DBPrintf("WPostEvent failed in GetLaunchArgs");
  }
  WEvent end{};
  end.kind = weEndLaunchArgs;
  end.window = gAppWind;
  return WPostEvent(&end, 0, 1);
}

PStr GetOSNameText(PStr out) {
  if (!out) return nullptr;
  ToPStr(gIsNT ? "Windows NT" : (gMinorVersion != 0 ? "Windows 98" : "Windows 95"), out);
  return out;
}

PStr GetOSVersionText(PStr out) {
  if (!out) return nullptr;
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d", static_cast<int>(gMajorVersion), static_cast<int>(gMinorVersion));
  ToPStr(text, out);
  return out;
}

bool SystemVersionAllowed(bool isNT, int32 major, int32 minor) {
  return !((isNT && major == 3 && minor < 51) || (!isNT && major < 4));
}

void ReadSystemVersion() {
  // The top bit is clear on NT, the lowest byte is the major version and the next one the minor:
  // 0x0A280105 gives NT, 5 and 1.
  const DWORD v = GetVersion();
  gIsNT = (v & 0x80000000u) ? 0 : 1;
  gMajorVersion = static_cast<int32>(v & 0xFF);
  gMinorVersion = static_cast<int32>((v >> 8) & 0xFF);
}

namespace {

struct ClassSpec {
  const char *name;
  UINT style;
  WNDPROC proc;
  bool icon;
};
const ClassSpec kClasses[] = {
    {"KXFrame", 0, KXFrameProc, true},
    {"KXDChild", 0, KXDocWindowProc, false},
    {"KXMenuWnd", CS_SAVEBITS, KXMenuWindowProc, false},
};

}  // namespace

// The instance should equal gInstance, since UnregisterWindowClasses looks the classes up under
// that one. The first class that cannot be registered ends the loop, with the earlier ones still
// registered.
bool WRegisterWindowClasses(HINSTANCE instance) {
  for (const ClassSpec &c : kClasses) {
    // No class cursor is given, so the system puts none back when the mouse moves and the cursor
    // set through SetCursor stays.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;  // 48
    wc.style = c.style;
    wc.lpfnWndProc = c.proc;
    wc.cbWndExtra = 4;  // the window record
    wc.hInstance = instance;
    wc.hIcon = c.icon ? LoadImageIcon(instance, 1, 32, 32) : 0;
    wc.hIconSm = c.icon ? LoadImageIcon(instance, 1, 16, 16) : 0;
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = c.name;
    if (RegisterClassExA(&wc)) continue;
    // The older call has no small icon and serves when the extended one is refused; the four
    // window bytes must be asked for here too.
    WNDCLASSA plain{c.style, c.proc, 0, 4, instance, wc.hIcon, 0, wc.hbrBackground, nullptr, c.name};
    if (RegisterClassA(&plain)) continue;
    DBAssert(__FILE__, __LINE__, "a window class could not be registered");
    return false;
  }
  return true;
}

void UnregisterWindowClasses() {
  for (const ClassSpec &c : kClasses) UnregisterClassA(c.name, gInstance);
}
