// The engine program: the command line of the host becomes the platform's
// command line for WinMain, which starts the managers, runs the application
// and stops everything again. Options for the person at the terminal
// (--help, --version) are answered here.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostpath.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxclose.h"
#include "kxenginewiring.h"
#include "kxhookcheck.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "kxvirecord.h"
#include "managers.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgsupport.h"
#include "msgbox.h"
#include "shellneighbours.h"
#include "winmain.h"
#include "winserver.h"

namespace {

const char kUsage[] =
    "Usage: kxrun [-pref FILE] [/Automation | /Unregister] [DOCUMENT...]\n"
    "Starts the Kestrix run-time engine and opens the documents given (VIs, VI libraries,\n"
    "controls), as paths of this machine (/home/me/a.vi, a.vi) or of the engine (C:\\home\\me\\a.vi).\n"
    "\n"
    "  -pref FILE     read the configuration from FILE instead of the program's own path with \".ini\"\n"
    "  /Automation    start as automation server (no splash window)\n"
    "  /Unregister    remove the automation server's registration and end\n"
    "                 (of these two, the one that comes first decides)\n"
    "  --help         show this text and end\n"
    "  --version      show the engine's version and end\n"
    "\n"
    "One copy runs per user: a second start hands its documents to the running one and ends.\n"
    "With DISPLAY set the screen shows in an X11 window; KX_PRESENTER=headless keeps it hidden.\n";

std::string PathText(Path p) {
  LStrHandle h = nullptr;
  if (!p || FPathToAZString(p, &h) || !h) return "";
  std::string s(reinterpret_cast<const char *>((*h)->str), std::size_t((*h)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}

void Say(const std::string &line) { DumpToScreen(("kxrun: " + line).c_str()); }

// What was tried when the main resource file cannot be opened.
void DescribeResourceFailure(MgErr err) {
  std::string written = "(the standard \"resource\\kestrix.rsc\" beside the program)";
  UHandle configured = nullptr;
  if (CfgGetDefault(kCfgString, reinterpret_cast<ConstPStr>("\x0e" "appResFilePath"), &configured) == mgNoErr &&
      configured) {
    written = "\"" + std::string(reinterpret_cast<const char *>(*configured + 1), (*configured)[0]) +
              "\" (configuration key \"appResFilePath\")";
  }
  if (configured) AZDisposeHandle(configured);
  Path path = FEmptyPath(nullptr);
  std::string engine, host = "(none)";
  if (path && GetMainResFilePath(path) == mgNoErr) {
    engine = PathText(path);
    std::string h;
    if (kxplat::EngineTextToHost(engine, &h) == kxplat::HostPathStatus::ok) host = h;
  }
  if (path) FDisposePath(path);
  Say("the main resource file could not be opened: error " + std::to_string(err) + " (" + MgErrMeaning(err) +
      "); written " + written + ", engine path \"" + engine + "\", host path \"" + host + "\"");
}

// The resource files the engine opened: the main file and the further files
// its 'PTH#' 101 names that exist.
std::string OpenedResourceFiles() {
  std::string list;
  Path path = FEmptyPath(nullptr), folder = FEmptyPath(nullptr);
  if (path && folder && GetMainResFilePath(path) == mgNoErr) {
    list = PathText(path);
    FDirName(path, folder);
    for (int32 n = 1;; ++n) {
      Path rel = nullptr;
      if (RGetIndPath(MainResChain(), &rel, 101, n) != mgNoErr || !rel) break;
      Path full = FEmptyPath(nullptr);
      if (full && FAddPath(folder, rel, full) == mgNoErr) list += ", " + PathText(full);
      if (full) FDisposePath(full);
      FDisposePath(rel);
    }
  }
  if (path) FDisposePath(path);
  if (folder) FDisposePath(folder);
  return list;
}

// Boxes the application raises while it starts are held back until the
// start has ended, then shown as they would have been. A start that fails
// at the main resource file raises an alert that says only that; the
// failure line says the same with what was written and where it was looked
// for, so that alert is left out.
class StartBoxes {
 public:
  void Hold() {
    first_ = kxplat::MessageBoxes().size();
    kxplat::SetMessageBoxEcho(false);
  }
  void Release(bool resourceFilesFailed) {
    if (released_) return;
    released_ = true;
    kxplat::SetMessageBoxEcho(true);
    std::vector<kxplat::MessageBoxRecord> boxes = kxplat::MessageBoxes();
    if (boxes.size() < first_) return;
    boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(first_));
    if (resourceFilesFailed && !boxes.empty()) boxes.pop_back();
    for (const kxplat::MessageBoxRecord &box : boxes) kxplat::EchoMessageBox(box.caption, box.text);
  }

 private:
  std::size_t first_ = 0;
  bool released_ = false;
};
StartBoxes gStartBoxes;

// The engine's report of its start and of the documents it is asked to
// open, through the application's hooks.
void SayStarted() {
  gStartBoxes.Release(false);
  uInt8 version[32];
  FormatVersionPStr(kEngineVersion, version);
  Say("started Kestrix " + std::string(reinterpret_cast<const char *>(version + 1), version[0]) +
      "; resource files: " + OpenedResourceFiles());
}

// The VI manager answers every document it did not open with one code;
// what the file turned out to be tells the user which of its reasons it was.
std::string WhyNotOpened(Path path, MgErr err) {
  if (err != fNotFound) return MgErrMeaning(err);
  if (FileHasVIType(path, kVIWildcardType) == 1) return "the VI or one of its sub-VIs could not be loaded";
  if (FExists(path) != 0) return "not a VI file";
  return MgErrMeaning(err);
}

// A document from the command line or a second copy: the VI manager opens
// it (a VI with its sub-VIs, run when it asks to be), and the engine says
// how that went.
MgErr OpenDocument(Path path, int32 flags) {
  const std::string name = PathText(path);
  Say("asked to open \"" + name + "\"");
  const MgErr err = OpenVIDocument(path, flags);
  if (err)
    Say("could not open \"" + name + "\": error " + std::to_string(err) + " (" + WhyNotOpened(path, err) + ")");
  else
    Say("opened \"" + name + "\"");
  return err;
}

MgErr KxrunMain() {
  AppNeighbours &app = AppNeighbourHooks();
  app.ready = SayStarted;
  app.openVIDocument = OpenDocument;
  InstallSubsystemWiring();
  // The run-time engine has no editor and no save dialog: a VI that changed
  // (by loading, a conversion or a relinked path) closes without saving, so
  // that quitting is never held up by a question nobody can answer.
  CloseNeighbourHooks().saveChangesHit = [](const SaveChangesView &) -> int32 { return kSCDontSave; };
  // A service the engine relies on that nothing installed stops the start
  // here, named, rather than doing nothing where it is called.
  std::vector<std::string> missing;
  AddMissingEngineHooks(&missing);
  if (!missing.empty()) {
    for (const std::string &slot : missing) Say("required hook " + slot + " is not installed");
    Say("the engine could not start: error " + std::to_string(mgNotSupported) + " (" +
        MgErrMeaning(mgNotSupported) + ")");
    return mgNotSupported;
  }
  gStartBoxes.Hold();
  const MgErr err = WMain();
  gStartBoxes.Release(err && AppInitLastStep() == 3);
  if (err && AppInitLastStep() == 3)
    DescribeResourceFailure(err);
  else if (err)
    Say(std::string("the engine could not start: error ") + std::to_string(err) + " (" + MgErrMeaning(err) + ")");
  else
    Say("stopped");
  return err;
}

}  // namespace

namespace {

bool IsUnknownOption(const char *arg) {
  if (std::strcmp(arg, "-pref") == 0) return false;
  return arg[0] == '-' && arg[1] != 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-pref") == 0) {
      ++i;  // its file name is not an option
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      uInt8 version[32];
      FormatVersionPStr(kEngineVersion, version);
      std::printf("kxrun (Kestrix run-time engine) %.*s, version code 0x%08lx\n", version[0],
                  reinterpret_cast<const char *>(version + 1), static_cast<unsigned long>(kEngineVersion));
      return 0;
    }
    if (IsUnknownOption(argv[i])) {
      std::fprintf(stderr, "kxrun: unknown option \"%s\"\n\n%s", argv[i], kUsage);
      return 64;
    }
  }
  // The platform's command line: arguments with blanks are quoted. Its rule
  // has no escape for a double quote, so such an argument cannot be passed.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.find('"') != std::string::npos) {
      std::fprintf(stderr, "kxrun: the argument \"%s\" holds a double quote, which the command line cannot carry\n",
                   argv[i]);
      return 64;
    }
    if (!line.empty()) line += ' ';
    line += (a.empty() || a.find_first_of(" \t") != std::string::npos) ? "\"" + a + "\"" : a;
  }
  // The application's identity, from the program file's name.
  static AppIdentity identity;
  const char *slash = std::strrchr(argv[0], '/');
  SetupAppIdentity(&identity, slash ? slash + 1 : argv[0]);
  ShellNeighbourHooks().wMain = KxrunMain;
  // The managers' texts and the drawing, image and text managers' hooks are
  // in place before the managers start.
  InstallManagerWiring();
  return WinMain(1, 0, line.data(), 1);
}
