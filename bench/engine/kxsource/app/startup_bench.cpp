// Start-up of the engine to its first idle moment (the managers started,
// AppInit with the full main resource file and four files chained to it by
// its 'PTH#' 101, WMain up to the point where its main loop begins), against
// opening the same five files with the resource manager and fetching the
// same resources from them, in one run. The resources are those the
// engine's own start-up fetched, recorded by wrapping the resource
// manager's public fetch calls during a first start-up that is not timed.
//
// Start-ups are timed two ways: each in a fresh child process, as the
// program starts, and one after another in this process, each stopped
// (WMain's clean-up, the managers' exit) before the next, as the resource
// manager's rounds run (the font files are read again for each). Under an
// emulator a fresh process first translates every routine it runs, which
// the resource manager's warm rounds never pay; the second way compares the
// same work on equal terms. Prints both ratios to the resource manager, of
// the medians of repetitions; the goal is at most 2.
//
// The repetitions of all three are interleaved in a random order (an option
// on the command line still wins), so that a busy spell of the shared
// machine falls on every side alike. The fresh processes are forked by a
// process forked at the very start, before this process ran any of the
// engine's code, so that none inherits the emulator's translations whatever
// ran before it here.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "failurelog.h"
#include "font.h"
#include "enginepath.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxdrawwiring.h"
#include "kxexecwiring.h"
#include "kxmain.h"
#include "kxpubfun.h"
#include "kxvicall.h"
#include "kxviwiring.h"
#include "loopstate.h"
#include "managers.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "msgbox.h"
#include "ratioreporter.h"
#include "wevent.h"
#include "winmain.h"
#include "winserver.h"

// ---- The resource manager's public fetch calls, wrapped at link time ----

struct Fetch {
  int kind;  // 0 RGet, 1 RGetIndString, 2 RGetIndListEntry, 3 RGetIndPath, 4 RGetString
  int32 type, id, n;
};
static bool gRecording = false;
static std::vector<Fetch> gFetches;

extern "C" {
MgErr __real_RGet(ResFileRefNum rfn, int32 type, int32 id, UHandle *out);
MgErr __real_RGetIndString(ResFileRefNum rfn, PStr out, int32 listId, int32 n);
MgErr __real_RGetIndListEntry(ResFileRefNum rfn, UHandle *out, int32 listId, int32 n);
MgErr __real_RGetIndPath(ResFileRefNum rfn, Path *out, int32 listId, int32 n);
MgErr __real_RGetString(ResFileRefNum rfn, int32 id, UHandle *out);

MgErr __wrap_RGet(ResFileRefNum rfn, int32 type, int32 id, UHandle *out) {
  if (gRecording) gFetches.push_back({0, type, id, 0});
  return __real_RGet(rfn, type, id, out);
}
MgErr __wrap_RGetIndString(ResFileRefNum rfn, PStr out, int32 listId, int32 n) {
  if (gRecording) gFetches.push_back({1, 0, listId, n});
  return __real_RGetIndString(rfn, out, listId, n);
}
MgErr __wrap_RGetIndListEntry(ResFileRefNum rfn, UHandle *out, int32 listId, int32 n) {
  if (gRecording) gFetches.push_back({2, 0, listId, n});
  return __real_RGetIndListEntry(rfn, out, listId, n);
}
MgErr __wrap_RGetIndPath(ResFileRefNum rfn, Path *out, int32 listId, int32 n) {
  if (gRecording) gFetches.push_back({3, 0, listId, n});
  return __real_RGetIndPath(rfn, out, listId, n);
}
MgErr __wrap_RGetString(ResFileRefNum rfn, int32 id, UHandle *out) {
  if (gRecording) gFetches.push_back({4, 0, id, 0});
  return __real_RGetString(rfn, id, out);
}
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string EngineText(const std::string &host) {
  std::string text;
  kxplat::HostToEngineText(host, &text);
  return text;
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

// A fresh window server with the window classes the process entry
// registers.
void FreshWindowServer() {
  kxplat::ResetWindowServer();
  kx::gLoop.quit = false;
  kx::gLoop.eventsOpen = false;
  WRegisterWindowClasses(0);
}

struct Setup {
  fs::path dir;
  std::string ini;
  std::vector<std::string> files;  // the main file, then the four chained
  std::vector<std::string> args;
  std::vector<char *> argv;

  Setup() {
    std::string tmpl = (fs::temp_directory_path() / "kxstartbenchXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    for (const char *sub : {"run", "tmp", "reg"}) fs::create_directories(dir / sub);
    // The runtime folder and the registry are used only when private to
    // the user, as a real start finds them: the file types are registered.
    for (const char *sub : {"run", "reg"}) chmod((dir / sub).c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("KX_REGISTRY_ROOT", (dir / "reg").c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    kxplat::SetMessageBoxEcho(false);
    files.push_back((dir / "kestrix.rsc").string());
    for (int i = 1; i <= 4; ++i) files.push_back((dir / ("chained" + std::to_string(i) + ".rsc")).string());
    // The chained files are copies of the main file: as many resources to
    // index as the main file has.
    for (const std::string &f : files) fs::copy_file(KX_MAIN_RSC, f, fs::copy_options::overwrite_existing);
    ini = (dir / "kx.ini").string();
    std::ofstream(ini) << "[Kestrix]\nappResFilePath=" << EngineText(files[0]) << "\n";
    args = {"startup_bench", "-pref", ini};
    for (auto &a : args) argv.push_back(a.data());
  }
  ~Setup() { fs::remove_all(dir); }

  // 'PTH#' 101 of the main file names the four others.
  void ChainFiles() {
    FreshWindowServer();
    if (InitManagers(int32(argv.size()), argv.data()) != mgNoErr) return;
    std::vector<uInt8> list(4, 0);
    list[3] = 4;
    for (size_t i = 1; i < files.size(); ++i) {
      Path p = EnginePath(files[i]);
      std::vector<uInt8> flat(size_t(FFlattenPath(p, nullptr)));
      FFlattenPath(p, flat.data());
      FDisposePath(p);
      list.insert(list.end(), flat.begin(), flat.end());
      while (list.size() % 4) list.push_back(0);
    }
    Path p = EnginePath(files[0]);
    ResFileRefNum rf = 0;
    ROpenFile(p, openReadWrite, &rf, nullptr, nullptr);
    UHandle old = nullptr;
    const int32 type = int32(uInt32('P') << 24 | uInt32('T') << 16 | uInt32('H') << 8 | uInt32('#'));
    if (__real_RGet(rf, type, 101, &old) == mgNoErr) RRemove(old, rf);
    UHandle h = AZNewHandle(int32(list.size()));
    std::memcpy(*h, list.data(), list.size());
    RAdd(h, rf, type, 101, nullptr);
    RCloseFile(rf);
    FDisposePath(p);
    ExitManagers();
  }
};

Setup &TheSetup() {
  static Setup s;
  return s;
}

Clock::time_point gReadyAt;

void Ready() {
  gReadyAt = Clock::now();
  WQuit();
}

// One start-up to the main loop's first turn; the time to it in seconds, or
// a negative value when the engine did not start.
double StartOnce() {
  Setup &s = TheSetup();
  FreshWindowServer();
  AppNeighbourHooks() = AppNeighbours{};
  InstallDrawWiring();
  gReadyAt = Clock::time_point{};
  // The font files are read by each start, as by a program's first.
  kxplat::SetFontBackend(nullptr);
  const auto start = Clock::now();
  if (InitManagers(int32(s.argv.size()), s.argv.data()) != mgNoErr) return -1;
  AppNeighbourHooks().ready = Ready;
  InstallLaunchWiring();
  InstallExecWiring();
  InstallVIManagerWiring();
  InstallVICallWiring();
  const MgErr err = WMain();
  ExitManagers();
  if (err || gReadyAt == Clock::time_point{}) return -1;
  return std::chrono::duration<double>(gReadyAt - start).count();
}

// The forker: a process forked at the start of main, which forks a child
// for each start-up asked of it. The child hands back its time (and, when
// recording, the fetches) through a pipe of the forker's, which passes them
// on with the child's exit status once the child has ended.
struct Forker {
  pid_t pid = -1;
  int ask = -1, answer = -1;
};
Forker gForker;

bool WriteAll(int fd, const void *p, size_t size) {
  auto *b = static_cast<const char *>(p);
  while (size) {
    const ssize_t put = write(fd, b, size);
    if (put <= 0) return false;
    b += put;
    size -= size_t(put);
  }
  return true;
}

bool ReadAll(int fd, void *p, size_t size) {
  auto *b = static_cast<char *>(p);
  while (size) {
    const ssize_t got = read(fd, b, size);
    if (got <= 0) return false;
    b += got;
    size -= size_t(got);
  }
  return true;
}

// In a child of the forker: one start-up, its results written to `fd`.
[[noreturn]] void ChildStart(int fd, bool record) {
  gRecording = record;
  gFetches.clear();
  const double t = StartOnce();
  gRecording = false;
  const uint32_t n = record ? uint32_t(gFetches.size()) : 0;
  bool ok = WriteAll(fd, &t, sizeof t) && WriteAll(fd, &n, sizeof n);
  for (uint32_t i = 0; ok && i < n; ++i) ok = WriteAll(fd, &gFetches[i], sizeof(Fetch));
  _exit(ok ? 0 : 1);
}

// The forker's loop: a byte asked ('r' records the fetches), a child run,
// and its exit status, the length of what it wrote and that, answered.
[[noreturn]] void ForkerLoop(int ask, int answer) {
  char what = 0;
  while (read(ask, &what, 1) == 1) {
    int fds[2];
    if (pipe(fds) != 0) _exit(1);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      ChildStart(fds[1], what == 'r');
    }
    close(fds[1]);
    std::vector<char> got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    close(fds[0]);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
    const uint32_t size = uint32_t(got.size());
    if (!WriteAll(answer, &status, sizeof status) || !WriteAll(answer, &size, sizeof size) ||
        !WriteAll(answer, got.data(), got.size()))
      _exit(1);
  }
  _exit(0);
}

// Called first in main, when the set-up exists and no engine code has run.
void StartForker() {
  int toForker[2], fromForker[2];
  if (pipe(toForker) != 0 || pipe(fromForker) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(toForker[1]);
    close(fromForker[0]);
    ForkerLoop(toForker[0], fromForker[1]);
  }
  close(toForker[0]);
  close(fromForker[1]);
  if (pid < 0) {
    close(toForker[1]);
    close(fromForker[0]);
    return;
  }
  gForker = Forker{pid, toForker[1], fromForker[0]};
}

void StopForker() {
  if (gForker.pid < 0) return;
  close(gForker.ask);
  close(gForker.answer);
  waitpid(gForker.pid, nullptr, 0);
  gForker = Forker{};
}

// A start-up in a child process of its own, as the program starts once per
// process: its time, or a negative value when it failed.
double StartInChild(bool record) {
  const char what = record ? 'r' : 's';
  int status = -1;
  uint32_t size = 0;
  if (gForker.pid < 0 || !WriteAll(gForker.ask, &what, 1) || !ReadAll(gForker.answer, &status, sizeof status) ||
      !ReadAll(gForker.answer, &size, sizeof size))
    return -1;
  std::vector<char> got(size);
  if (!ReadAll(gForker.answer, got.data(), size)) return -1;
  double t = -1;
  uint32_t n = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || size < sizeof t + sizeof n) return -1;
  std::memcpy(&t, got.data(), sizeof t);
  std::memcpy(&n, got.data() + sizeof t, sizeof n);
  if (size != sizeof t + sizeof n + n * sizeof(Fetch)) return -1;
  if (record) {
    gFetches.resize(n);
    if (n) std::memcpy(gFetches.data(), got.data() + sizeof t + sizeof n, n * sizeof(Fetch));
  }
  return t;
}

// The untimed first start-up, in a child, records the fetches.
bool Recorded() {
  static const bool recorded = [] {
    TheSetup().ChainFiles();
    return StartInChild(true) >= 0 && !gFetches.empty();
  }();
  return recorded;
}

void BM_StartUpFreshProcess(benchmark::State &state) {
  if (!Recorded()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) {
    const double t = StartInChild(false);
    if (t < 0) {
      state.SkipWithError("the engine did not start in a child process");
      return;
    }
    state.SetIterationTime(t);
  }
}

// In this process, after one untimed start-up.
void BM_StartUp(benchmark::State &state) {
  if (!Recorded() || StartOnce() < 0) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) {
    const double t = StartOnce();
    if (t < 0) {
      state.SkipWithError("the engine did not start again");
      return;
    }
    state.SetIterationTime(t);
  }
  state.counters["fetches"] = double(gFetches.size());
}

// The five files opened with the resource manager, every recorded fetch
// made from the first file that has the resource, everything released and
// the files closed.
void BM_ResourceManager(benchmark::State &state) {
  Setup &s = TheSetup();
  if (gFetches.empty()) {
    state.SkipWithError("no start-up was recorded");
    return;
  }
  FreshWindowServer();
  if (InitManagers(int32(s.argv.size()), s.argv.data()) != mgNoErr) {
    state.SkipWithError("the managers did not start");
    return;
  }
  std::vector<Path> paths;
  for (const std::string &f : s.files) paths.push_back(EnginePath(f));
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<ResFileRefNum> open;
    for (Path p : paths) {
      ResFileRefNum rf = 0;
      if (ROpenFile(p, openReadOnly, &rf, nullptr, nullptr) == mgNoErr) open.push_back(rf);
    }
    int32 found = 0;
    for (const Fetch &f : gFetches) {
      for (ResFileRefNum rf : open) {
        UHandle h = nullptr;
        Path p = nullptr;
        uInt8 text[256];
        MgErr err = mgNoErr;
        switch (f.kind) {
          case 0: err = __real_RGet(rf, f.type, f.id, &h); if (!err) RRelease(h); break;
          case 1: err = __real_RGetIndString(rf, text, f.id, f.n); break;
          case 2: err = __real_RGetIndListEntry(rf, &h, f.id, f.n); if (!err) AZDisposeHandle(h); break;
          case 3: err = __real_RGetIndPath(rf, &p, f.id, f.n); if (!err) FDisposePath(p); break;
          default: err = __real_RGetString(rf, f.id, &h); if (!err) RRelease(h); break;
        }
        if (!err) {
          ++found;
          break;
        }
      }
    }
    for (ResFileRefNum rf : open) RCloseFile(rf);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(found);
  }
  for (Path p : paths) FDisposePath(p);
  ExitManagers();
  state.counters["fetches"] = double(gFetches.size());
}

constexpr int kRepetitions = 7;
BENCHMARK(BM_StartUpFreshProcess)->UseManualTime()->Iterations(2)->Repetitions(kRepetitions)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->UseManualTime()->Iterations(5)->Repetitions(kRepetitions)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResourceManager)->UseManualTime()->Iterations(5)->Repetitions(kRepetitions)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::SetContinueAfterFailure(true);
  TheSetup();
  StartForker();
  // The recording start-up comes before every benchmark: the resource
  // manager's rounds fetch what it recorded.
  Recorded();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal, RatioReporter::Keep::kMedian);
  const int result = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    r.PrintRatio("start-up to the first idle moment / the same files and fetches with the resource manager (goal 2)",
                 "BM_StartUp", "BM_ResourceManager");
    r.PrintRatio("the same start-up in a fresh process / the resource manager", "BM_StartUpFreshProcess",
                 "BM_ResourceManager");
  });
  StopForker();
  return result;
}
