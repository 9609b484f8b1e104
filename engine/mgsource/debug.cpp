// Failure reports and debug lines.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "failurelog.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace kx {
namespace {

// Upper bound of the failure record; once it is reached, each new entry pushes out the oldest.
constexpr size_t kMaxRaised = 4096;

// One non-recursive mutex guards every field, so a function that holds it must not call another
// one here that takes it.
struct DebugState {
  std::mutex lock;
  std::deque<RaisedFailure> raised;
  bool continueAfterFailure = false;
  bool debugging = false;
  int32 lineCount = 0;
};

DebugState &State() {
  // Never deleted, so a report made while static objects are being destroyed at exit still finds a
  // live mutex and record.
  static DebugState *state = new DebugState;  // lives until the process ends
  return *state;
}

// Cuts after whichever separator comes last, so "a/b\c.cpp" gives "c.cpp"; a null path gives an
// empty name.
std::string BaseName(ConstCStr path) {
  if (!path) return {};
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  return slash ? slash + 1 : path;
}

// Formats like printf, except that %p takes a length-byte string, as the
// engine's own formatter does.
std::string FormatDebug(ConstCStr format, va_list args) {
  // The format must not be null; DBPrintf checks this before it calls.
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Keeps the position of the percent sign, so that flags, width and precision reach snprintf
    // unchanged as part of spec.
    const char *start = p++;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) ++p;
    int longs = 0;
    bool extended = false;
    while (*p == 'l' || *p == 'h' || *p == 'L') {
      if (*p == 'l') ++longs;
      if (*p == 'L') extended = true;
      ++p;
    }
    // A format that ends inside a conversion loses that unfinished piece: "50%" gives "50".
    if (!*p) break;
    std::string spec(start, p + 1);
    // A single converted value is cut to 511 characters; %p text bypasses this buffer and is
    // appended whole.
    char buf[512];
    buf[0] = 0;
    switch (*p) {
      // The continue belongs to the for loop, so the append of buf after the switch is skipped.
      case '%': out += '%'; continue;
      case 'p': {
        ConstPStr s = va_arg(args, ConstPStr);
        if (s) out.append(reinterpret_cast<const char *>(s + 1), s[0]);
        continue;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        std::snprintf(buf, sizeof buf, spec.c_str(), s ? s : "");
        break;
      }
      case 'd': case 'i': case 'c':
        // va_arg must name the type that was really passed, hence the choice by the number of l's;
        // an h needs no case, because short arguments arrive as int.
        if (longs >= 2) std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long long));
        else if (longs == 1) std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long));
        else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, int));
        break;
      case 'u': case 'x': case 'X': case 'o':
        if (longs >= 2) std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned long long));
        else if (longs == 1) std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned long));
        else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned));
        break;
      case 'f': case 'e': case 'g': case 'E': case 'G':
        if (extended) std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long double));
        else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
        break;
      // An unknown conversion is copied as text and takes no argument: "%*d" stops at the star,
      // copies "%*", and the d follows as ordinary text.
      default:
        out += spec;
        continue;
    }
    out += buf;
  }
  return out;
}

std::string Format(ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatDebug(format, args);
  va_end(args);
  return s;
}

// Shows a failure report and ends the process unless continuing is allowed.
void ReportFailure(RaisedFailure entry, const std::string &text) {
  // Recorded before the alert, so the log keeps the failure ahead of the entry that WAlert adds
  // for the shown text.
  RecordRaised(entry);
  // The length byte holds at most 255; without the cut, a text of 300 characters would be given
  // length 44.
  std::string shown = text.substr(0, 255);
  uint8 pstr[256];
  pstr[0] = static_cast<uint8>(shown.size());
  std::memcpy(pstr + 1, shown.data(), shown.size());
  WAlert(pstr);
  if (!ContinueAfterFailure()) std::exit(1);
}

}  // namespace

void SetContinueAfterFailure(bool on) {
  std::lock_guard<std::mutex> g(State().lock);
  State().continueAfterFailure = on;
}

bool ContinueAfterFailure() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().continueAfterFailure;
}

void SetDebugging(bool on) {
  std::lock_guard<std::mutex> g(State().lock);
  State().debugging = on;
}

bool Debugging() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().debugging;
}

std::vector<RaisedFailure> RaisedFailures() {
  std::lock_guard<std::mutex> g(State().lock);
  // Hands out a copy made under the lock, so callers can walk it while other threads go on
  // recording.
  return {State().raised.begin(), State().raised.end()};
}

void ClearRaisedFailures() {
  std::lock_guard<std::mutex> g(State().lock);
  State().raised.clear();
}

int CountRaised(RaisedFailure::Kind kind) {
  std::lock_guard<std::mutex> g(State().lock);
  int n = 0;
  for (const auto &r : State().raised) n += r.kind == kind;
  return n;
}

int CountRaised(RaisedFailure::Kind kind, MgErr code) {
  std::lock_guard<std::mutex> g(State().lock);
  int n = 0;
  for (const auto &r : State().raised) n += r.kind == kind && r.code == code;
  return n;
}

void RecordRaised(RaisedFailure entry) {
  std::lock_guard<std::mutex> g(State().lock);
  // Dropping the oldest first keeps the size at the limit, so the counts cover only the entries
  // still held.
  if (State().raised.size() == kMaxRaised) State().raised.pop_front();
  State().raised.push_back(std::move(entry));
}

}  // namespace kx

using kx::RaisedFailure;

extern "C" int32 DBAssert(ConstCStr file, int32 line, ConstCStr message) {
  ReportMemFull(0, 7);  // a pending memory-full condition is shown first
  std::string text = kx::Format(
      "Failure %s: \"%s\" line %ld\n\nRecord this information and contact Quorvan for Technical Support.",
      message ? message : "", file ? file : "", static_cast<long>(line));
  // The record keeps the bare message and file name with code 0, not the formatted text.
  kx::ReportFailure({RaisedFailure::Assertion, kx::BaseName(file), line, 0, message ? message : ""},
                    text);
  return 0;
}

extern "C" int32 DBFail(ConstCStr file, int32 line) { return DBAssert(file, line, nullptr); }

extern "C" int32 DBMgErr(ConstCStr file, int32 line, MgErr err, ConstCStr message) {
  // Zero means no error: nothing is shown or recorded, and the result tells the caller whether
  // there was an error.
  if (err == 0) return 0;
  ReportMemFull(0, 7);  // a pending memory-full condition is shown first
  std::string text = kx::Format(
      "Error #%ld: %s \"%s\" line %ld\n\nRecord this information and contact Quorvan for Technical Support.",
      static_cast<long>(err), message ? message : "", file ? file : "", static_cast<long>(line));
  kx::ReportFailure(
      {RaisedFailure::ManagerError, kx::BaseName(file), line, err, message ? message : ""}, text);
  return 1;
}

extern "C" int32 DBPrintf(ConstCStr format, ...) {
  if (!kx::Debugging() || !format) return 0;
  va_list args;
  va_start(args, format);
  std::string line = kx::FormatDebug(format, args).substr(0, 512);
  va_end(args);
  kx::RecordRaised({RaisedFailure::DebugLine, {}, 0, 0, line});
  std::fprintf(stderr, "%s\n", line.c_str());
  // Locked only here, because Debugging and RecordRaised take the same mutex and would deadlock if
  // it were already held.
  std::lock_guard<std::mutex> g(kx::State().lock);
  return ++kx::State().lineCount;
}
