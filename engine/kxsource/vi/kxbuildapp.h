// Building stand-alone applications: an application file is the
// installation's application stub ("AppLibs/kxapp.lib" in the engine's
// library folder), then a copy of the installation's application resource
// file ("AppLibs/kxapp.rsc") with the application's flags, its automation
// server's registration and, when asked, the code resources of a VI library
// merged in, then a 20-byte trailer "APPB" whose numbers are little-endian
// (the stub reads them before it knows anything else).
//
// The file is written whole beside the target and put in its place in one
// step, so an old application stays as it was until the new one is
// complete, and a failed build leaves nothing behind.
#pragma once

#include "hooktable.h"

#include <string>
#include <vector>

#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// ---- The trailer ----

constexpr int32 kAppTrailerSize = 20, kAppTrailerVersion = 3;
enum : int32 { kAppHasLibrary = 0x1, kAppHasServer = 0x2 };
struct AppTrailer {
  int32 version = kAppTrailerVersion;
  int32 memory = 0;     // bytes
  int32 flags = 0;      // kAppHasLibrary, kAppHasServer
  int32 rsrcOffset = 0;  // where the appended resource file begins (the stub's size)
};
// The 20 bytes: "APPB", then the four numbers little-endian.
void AppTrailerBytes(const AppTrailer &t, uInt8 out[kAppTrailerSize]);
// Reads the last 20 bytes of a file of `fileSize` bytes: false when they do
// not begin "APPB".
bool ParseAppTrailer(const uInt8 bytes[kAppTrailerSize], AppTrailer *out);

// ---- Build settings ----

constexpr int32 kAppDefaultMemory = 6144000;
struct BuildSettings {
  int32 memory = kAppDefaultMemory;
  Path library = nullptr;          // the VI library to include, or null
  Path appPath = nullptr;          // the application file to write
  Bool32 hasServer = 0;
  uInt8 serverName[256] = {};      // PStr
  UHandle oldServerStrings = nullptr;  // string list 25000 of the old application, kept for the build
};
// The settings of a new build: the memory size in bytes from the key
// appMemorySize when present.
void InitBuildSettings(BuildSettings *s);
// Releases the paths and the kept strings.
void DisposeBuildSettings(BuildSettings *s);

// Blanks removed, the first letter and each letter that followed a blank
// upper-cased.
void SqueezeServerName(ConstPStr in, PStr out);
// Whether a server name may name an automation server: 1 to 63 characters,
// letters, digits and '_', not beginning with a digit. The name reaches the
// type-library source and the compiler's command line, so nothing else is
// let through.
bool ServerNameIsValid(ConstPStr name);

// ---- An existing application file ----

// What the rebuild reads from the application it replaces.
struct OldAppInfo {
  AppTrailer trailer;
  bool hasServer = false;                 // a trailer of version 3 or later with kAppHasServer
  std::vector<std::string> registration;  // string list 25000
  std::string serverName;                 // string 1 of list 25001
  uInt8 flag1501 = 0, flag1502 = 0;
  bool haveStrings = false;               // the lists were read
};
// Reads the trailer of an application file and, when it had a server, its
// resource part (copied to a file of its own in the engine's temporary
// folder, removed again): 0 (with nothing set when the file ends in no
// trailer), 7 when the file is missing, or the first error.
MgErr ReadOldApplication(Path app, OldAppInfo *out);
// Whether the registration strings of an old application have the forms
// the unregistration may act on: a server name of identifier characters,
// and list 25000's strings 1, 3, 4 and 5 each a braced GUID or a dotted
// name of identifier characters.
bool OldServerStringsAreSafe(const OldAppInfo &info);

// ---- Building ----

// Writes the application: 0 or the first error (the target is then as it
// was before).
MgErr BuildApplication(BuildSettings *s);
// The Build Application command: 0, 43 or the build's error.
MgErr BuildApplicationCommand();

// Copies every resource of the types 'ADir', 'CPRF', KXSB, 'LIsb' and
// 'PLAT' of the library into `app`. A member keeps its id where the
// application file has none of its resources under that id; otherwise all
// of its resources move to an id free in every one of those types and its
// directory entry follows.
MgErr MergeLibraryCodeResources(ResFileRefNum library, ResFileRefNum app);

// ---- Dialog 4002 ----

// The state of the Build Application dialog: item 1 include a library
// (items 2 and 3 greyed while off), 4 automation server (item 5 the name,
// greyed while off), 6 the memory size in kilobytes (hidden), 7 OK, 8
// cancel.
class BuildAppDialog {
 public:
  explicit BuildAppDialog(BuildSettings *s);
  ~BuildAppDialog();
  BuildAppDialog(const BuildAppDialog &) = delete;
  BuildAppDialog &operator=(const BuildAppDialog &) = delete;
  // Item 1: ticking it without a library asks for one; cancelling unticks.
  void ClickLibraryBox();
  // Item 3: asks for another library.
  void ChooseLibraryAgain();
  void ClickServerBox();
  // Every edit of item 5 is squeezed.
  void EditServerName(ConstPStr text);
  bool LibraryOn() const { return libraryOn_; }
  bool ServerOn() const { return serverOn_; }
  bool Greyed(int32 item) const;
  ConstPStr ServerName() const { return name_; }
  Path Library() const { return library_; }
  int32 MemoryKB() const { return settings_->memory / 1024; }
  // OK: the settings take the dialog's values (no library path when the
  // box is off).
  void Commit();

 private:
  bool ChooseLibrary();
  BuildSettings *settings_;
  bool libraryOn_ = false, serverOn_ = false;
  Path library_ = nullptr;
  uInt8 name_[256] = {};
};

// ---- What building needs from subsystems built beside or after it ----

struct BuildAppNeighbours {
  // Writes the automation server's registration and type library into the
  // application's resource file. Empty: 53.
  MgErr (*registerAppServer)(Path appPath, ConstPStr serverName, ResFileRefNum rf, UHandle oldStrings) = nullptr;
  // Removes an old application's server registration. Empty: nothing.
  void (*unregisterAppServer)(ConstPStr server, ConstPStr s1, ConstPStr s4, ConstPStr s3, ConstPStr s5, uInt8 flag1501,
                              uInt8 flag1502) = nullptr;
  // Dialog 4002 over its state: 0 for OK, 43 cancelled. Empty: 43.
  MgErr (*buildDialog)(BuildAppDialog *dialog) = nullptr;
  // Opens the library editor (dialog 1500) on a library. Empty: the
  // library editor of VI libraries.
  MgErr (*editLibrary)(Path library) = nullptr;
  // Asked after build steps 5 (stub written), 6 (resource file copied), 8
  // (library merged) and 9 (resource file appended); a non-zero answer
  // fails the build there. Empty: 0. A test seam: a write that fails
  // half-way through a build cannot be brought about from outside, and
  // the tests show that each failure leaves nothing behind.
  MgErr (*failPoint)(int32 step) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("registerAppServer", kxplat::kHookOptional, registerAppServer);
    v("unregisterAppServer", kxplat::kHookOptional, unregisterAppServer);
    v("buildDialog", kxplat::kHookOptional, buildDialog);
    v("editLibrary", kxplat::kHookOptional, editLibrary);
    v("failPoint", kxplat::kHookOptional, failPoint);
  }
};
BuildAppNeighbours &BuildAppHooks();
