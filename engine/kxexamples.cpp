// kxexamples: makes the example VIs the engine ships. It starts the engine
// as kxrun does (the same managers, wiring and application start-up,
// headless), builds each VI with VIMaker (the editors' records and calls),
// compiles it with CompileVI, saves it with SaveInstrument and puts two of
// them into a VI library. tools/make-examples.sh runs it into examples/.
//
//   kxexamples [-pref FILE] FOLDER
#include <cstdio>
#include <cstring>
#include <string>

#include "hostpath.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxenginewiring.h"
#include "kxexamples.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "mgpath.h"
#include "shellneighbours.h"
#include "managers.h"

namespace {

std::string gFolder;
int gStatus = 0;

void Say(const std::string &line) { std::fprintf(stderr, "kxexamples: %s\n", line.c_str()); }

MgErr ExamplesMain() {
  InstallSubsystemWiring();
  if (MgErr err = AppInit()) {
    Say("the engine could not start: error " + std::to_string(err));
    gStatus = 4;
    return err;
  }
  const std::vector<std::string> failures = MakeExampleVIs(gFolder, [](const std::string &line) { Say(line); });
  for (const std::string &f : failures) Say("failed: " + f);
  if (!failures.empty()) gStatus = 1;
  AppCleanup();
  return mgNoErr;
}

}  // namespace

int main(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-pref" && i + 1 < argc) {
      line += "-pref \"" + std::string(argv[++i]) + "\" ";
      continue;
    }
    if (a == "--help" || (!a.empty() && a[0] == '-')) {
      std::fputs("Usage: kxexamples [-pref FILE] FOLDER\nMakes the example VIs in FOLDER.\n", a == "--help" ? stdout : stderr);
      return a == "--help" ? 0 : 64;
    }
    gFolder = a;
  }
  if (gFolder.empty()) {
    std::fputs("Usage: kxexamples [-pref FILE] FOLDER\nMakes the example VIs in FOLDER.\n", stderr);
    return 64;
  }
  static AppIdentity identity;
  SetupAppIdentity(&identity, "kxrun");
  ShellNeighbourHooks().wMain = ExamplesMain;
  InstallManagerWiring();
  const int rc = WinMain(1, 0, line.data(), 1);
  return rc ? rc : gStatus;
}
