// Failure reports, debug lines and the debug file, and the record of what
// was raised that tests read back.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "debugger.h"
#include "debugneighbours.h"
#include "debugtools.h"
#include "failurelog.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "sync.h"

namespace kx {
namespace {

constexpr size_t kMaxRaised = 4096;
constexpr int32 kFormatBufferSize = 512;

// The built-in report formats. "\n" is the formatter's escape for a line
// break, so the two characters are kept as they are here.
constexpr const char *kBuiltInMgErrFormat =
    "Error #%ld: %s \"%s\" line %ld\\n\\nRecord this information and contact Quorvan for "
    "Technical Support.";
constexpr const char *kBuiltInAssertFormat =
    "Failure %s: \"%s\" line %ld\\n\\nRecord this information and contact Quorvan for "
    "Technical Support.";

struct DebugState {
  // The failure record has a lock of its own: reports take no debug lock.
  kxplat::PlainMutex logLock;
  std::deque<RaisedFailure> raised KX_GUARDED_BY(logLock);

  std::atomic<bool> continueAfterFailure{false};
  std::atomic<bool> debugging{false};

  // The debug mutex (recursive for its owner).
  kxplat::Mutex mutex;

  // Under the debug mutex:
  int32 lineCount = 0;
  int32 busy = 0;
  char format[kFormatBufferSize + 1] = {};
  std::atomic<int16> fileMode{1};
  FileDesc file = nullptr;

  // Failure formats and the version text, under their own lock: reports
  // read them on any thread without the debug mutex.
  kxplat::PlainMutex formatLock;
  std::string registered[2] KX_GUARDED_BY(formatLock);  // DBMgErr's, DBAssert's; empty: built-in
  uInt8 version[256] KX_GUARDED_BY(formatLock) = {};

};

DebugState &State() {
  static DebugState *state = new DebugState;  // lives until the process ends
  return *state;
}

// Per thread: inside DBPrintf's formatting, and inside a failure report.
thread_local bool tPrinting = false;
thread_local int tReportDepth = 0;
thread_local bool tNestedFailure = false;
thread_local char tSPrintfBuffer[kFormatBufferSize + 1];

// The formatter of the manager layer; without it the format's text as it is.
int32 FormatV(CStr out, int32 size, ConstCStr format, va_list args) {
  const int32 length = static_cast<int32>(std::strlen(format));
  if (auto f = DebugNeighbourHooks().format) return f(out, size, format, length, args);
  const int32 n = length < size ? length : size;
  std::memcpy(out, format, static_cast<size_t>(n));
  return n;
}

// A report's text as a Pascal string of at most 255 bytes.
void FormatPStr(uInt8 *text, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  text[0] = static_cast<uInt8>(FormatV(reinterpret_cast<CStr>(text + 1), 255, format, args));
  va_end(args);
}

std::string BaseName(ConstCStr path) {
  if (!path) return {};
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  return slash ? slash + 1 : path;
}

// ---- The debug file (under the debug mutex) --------------------------------

void CloseDebugFile() {
  DebugState &st = State();
  if (!st.file) return;
  if (auto close = DebugNeighbourHooks().closeFile) (void)close(st.file);
  st.file = nullptr;
}

// ---- Failure reports -------------------------------------------------------

// The format of a report: the registered one when there is one, else the
// built-in one.
std::string ReportFormat(int which, const char *builtIn) {
  kxplat::PlainLock g(State().formatLock);
  return State().registered[which].empty() ? builtIn : State().registered[which];
}

void VersionText(uInt8 *out) {
  kxplat::PlainLock g(State().formatLock);
  std::memcpy(out, State().version, State().version[0] + 1u);
}

// Shows the report and ends the process unless continuing is allowed. A
// failure raised while a report is being made (a registered format that the
// formatter refuses, a fault of the alert) is recorded only; the report in
// progress then falls back to its built-in format and decides alone whether
// the process ends.
void Report(RaisedFailure entry, bool assertion, ConstCStr file, int32 line, MgErr err,
            ConstCStr message) {
  if (tReportDepth > 0) {
    tNestedFailure = true;
    RecordRaised(std::move(entry));
    return;
  }
  ++tReportDepth;
  // A pending memory-full condition is shown first.
  if (auto show = DebugNeighbourHooks().showPendingMemFull) show();
  RecordRaised(std::move(entry));

  const char *builtIn = assertion ? kBuiltInAssertFormat : kBuiltInMgErrFormat;
  uInt8 version[256];
  VersionText(version);
  ConstCStr msg = message ? message : "";
  ConstCStr src = file ? file : "";
  auto format = [&](const char *fmt, uInt8 *text) {
    if (assertion)
      FormatPStr(text, fmt, msg, src, line, version);
    else
      FormatPStr(text, fmt, err, msg, src, line, version);
  };
  uInt8 text[256] = {0};
  const std::string chosen = ReportFormat(assertion ? 1 : 0, builtIn);
  tNestedFailure = false;
  format(chosen.c_str(), text);
  if (tNestedFailure && chosen != builtIn) format(builtIn, text);
  tNestedFailure = false;

  if (auto alert = DebugNeighbourHooks().alert) alert(text);
  StopHere("From DebugStr");
  --tReportDepth;
  if (!ContinueAfterFailure()) std::exit(1);
}

}  // namespace

// ---- The failure record and the switches (test hooks) ------------------------

void SetContinueAfterFailure(bool on) { State().continueAfterFailure = on; }

bool ContinueAfterFailure() { return State().continueAfterFailure; }

void SetDebugging(bool on) { State().debugging = on; }

bool Debugging() { return State().debugging; }

std::vector<RaisedFailure> RaisedFailures() {
  kxplat::PlainLock g(State().logLock);
  return {State().raised.begin(), State().raised.end()};
}

void ClearRaisedFailures() {
  kxplat::PlainLock g(State().logLock);
  State().raised.clear();
}

int CountRaised(RaisedFailure::Kind kind) {
  kxplat::PlainLock g(State().logLock);
  int n = 0;
  for (const auto &r : State().raised) n += r.kind == kind;
  return n;
}

int CountRaised(RaisedFailure::Kind kind, MgErr code) {
  kxplat::PlainLock g(State().logLock);
  int n = 0;
  for (const auto &r : State().raised) n += r.kind == kind && r.code == code;
  return n;
}

void RecordRaised(RaisedFailure entry) {
  kxplat::PlainLock g(State().logLock);
  if (State().raised.size() == kMaxRaised) State().raised.pop_front();
  State().raised.push_back(std::move(entry));
}

// ---- Debug tools internals -------------------------------------------------

DebugMutexHold::DebugMutexHold() { State().mutex.Lock(); }

DebugMutexHold::~DebugMutexHold() { State().mutex.Unlock(); }


}  // namespace kx

using kx::DebugMutexHold;
using kx::RaisedFailure;
using kx::State;

extern "C" {

int32 DBAssert(ConstCStr file, int32 line, ConstCStr message) {
  kx::Report({RaisedFailure::Assertion, kx::BaseName(file), line, 0, message ? message : ""}, true,
             file, line, 0, message);
  return 0;
}

int32 DBFail(ConstCStr file, int32 line) { return DBAssert(file, line, nullptr); }

int32 DBMgErr(ConstCStr file, int32 line, MgErr err, ConstCStr message) {
  if (err == 0) return 0;
  kx::Report({RaisedFailure::ManagerError, kx::BaseName(file), line, err, message ? message : ""},
             false, file, line, err, message);
  return 1;
}

int32 DBPrintf(ConstCStr format, ...) {
  kx::DebugState &st = State();
  if (!st.debugging) return 0;
  DebugMutexHold hold;
  if (st.debugging && !st.busy && format) {
    st.busy = 1;
    kx::tPrinting = true;
    va_list args;
    va_start(args, format);
    const int32 n = kx::FormatV(st.format, kx::kFormatBufferSize, format, args);
    va_end(args);
    st.format[n >= 0 && n <= kx::kFormatBufferSize ? n : 0] = 0;
    DumpToScreen(st.format);
    kx::tPrinting = false;
    st.busy = 0;
    ++st.lineCount;
  }
  return st.lineCount;
}

CStr DBSPrintf(ConstCStr format, ...) {
  // Each thread formats into its own buffer, so texts of two threads never
  // overwrite each other.
  char *buffer = kx::tSPrintfBuffer;
  buffer[0] = 0;
  if (!State().debugging || kx::tPrinting || !format) return buffer;
  va_list args;
  va_start(args, format);
  const int32 n = kx::FormatV(buffer, kx::kFormatBufferSize, format, args);
  va_end(args);
  buffer[n >= 0 && n <= kx::kFormatBufferSize ? n : 0] = 0;
  return buffer;
}

static int32 PrintText(ConstCStr text) {
  if (!State().debugging) return 0;
  DebugMutexHold hold;
  DumpToScreen(text ? text : "");
  ++State().lineCount;
  return 0;
}

int32 DBError(ConstCStr, int32, ConstCStr text) { return PrintText(text); }
int32 DBWarn(ConstCStr, int32, ConstCStr text) { return PrintText(text); }
int32 DBTrace(ConstCStr, int32, ConstCStr text) { return PrintText(text); }

void DumpToScreen(ConstCStr text) {
  kx::DebugState &st = State();
  const std::string body = text ? text : "";
  // The file copy is written under the mutex as well, so that the file
  // keeps the debugger's order and ExitDebugging cannot close the file
  // under a writer.
  DebugMutexHold hold;
  OutputDebugStringA((body + "\n").c_str());
  kx::RecordRaised({RaisedFailure::DebugLine, {}, 0, 0, body});
  const int16 mode = st.fileMode;
  if (mode == 0) return;
  if (!st.file) StartDBGToFile();
  if (!st.file) return;
  const std::string fileLine = body + "\r\n";
  const DebugNeighbours &h = DebugNeighbourHooks();
  if (h.writeFile) (void)h.writeFile(st.file, static_cast<int32>(fileLine.size()), nullptr, fileLine.data());
  if (mode == 2 && h.flushFile) (void)h.flushFile(st.file);
}

int32 StopHere(ConstCStr text) {
  DBPrintf("StopHere: %s", text ? text : "");
  return 0;
}

void StartDBGToFile(void) {
  kx::DebugState &st = State();
  DebugMutexHold hold;
  if (st.file || !st.debugging) return;
  FileDesc fd = nullptr;
  auto create = DebugNeighbourHooks().createFile;
  if (!create || create("dprintf.txt", &fd) != mgNoErr) {
    // Switched off first, so that printing the complaint makes no new try.
    st.fileMode = 0;
    DBPrintf(" Can't create dprintf.txt");
    return;
  }
  st.file = fd;
}

MgErr InitDebugging(void) {
  kx::DebugState &st = State();
  int32 on = st.debugging ? 1 : 0;
  static const uInt8 kKey[] = "\x09" "debugging";
  auto read = DebugNeighbourHooks().configBoolean;
  if (read && read(kKey, &on) == mgNoErr) st.debugging = on != 0;
  return mgNoErr;
}

void ExitDebugging(void) {
  DebugMutexHold hold;
  kx::CloseDebugFile();
}

void SetFailureStrings(CPStrHandle formats) {
  std::string got[2];
  if (formats && *formats) {
    const CPStr *list = *formats;
    const uInt8 *p = list->str;
    for (int32 i = 0; i < 2 && i < list->cnt; ++i) {
      got[i].assign(reinterpret_cast<const char *>(p + 1), p[0]);
      p += 1 + p[0];
    }
  }
  for (std::string &s : got) s = s.substr(0, s.find('\0'));  // used as zero-terminated text
  kxplat::PlainLock g(State().formatLock);
  State().registered[0] = got[0];
  State().registered[1] = got[1];
}


void SetDebugVersionText(ConstPStr version) {
  kxplat::PlainLock g(State().formatLock);
  if (version)
    std::memcpy(State().version, version, version[0] + 1u);
  else
    State().version[0] = 0;
}

void SetFileDebuggingMode(int16 mode) { State().fileMode = mode; }

int16 GetFileDebuggingMode(void) { return State().fileMode; }

Bool32 DebugFileIsOpen(void) {
  DebugMutexHold hold;
  return State().file != nullptr;
}

}  // extern "C"

DebugNeighbours &DebugNeighbourHooks() {
  static DebugNeighbours hooks;
  return hooks;
}
