// The VISA library over simulated resources.
//
// Resources: "ASRL1::INSTR" (a serial loopback), "GPIB<b>::<n>::INSTR" for
// boards 0 to 3 and addresses 1 to 30 (interface type 1, number b),
// "GPIB-VXI0::<n>::INSTR" (interface type 3), "VXI0::1::INSTR", a
// register-based device over 4 KB of simulated memory, and
// "TCPIP0::127.0.0.1::<port>::SOCKET", a real connection, normally to the
// loopback instrument this library runs on request (visa32_loopback).
// Message-based simulated resources answer "*IDN?" with an identity and
// echo anything else; a read with nothing to answer times out at once.
//
// Asynchronous transfers run on one worker thread per session; their
// completion is queued as an event only when the session enabled it.
// Every exported function logs its name while the log is on; the test
// switches and the log are plain C exports (visa32_switch, visa32_log).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain function names, so that a caller can look them up by name; default
// visibility exports them even when the build hides other symbols.
#define KX_EXPORT extern "C" __attribute__((visibility("default")))
// With stdcall the called function takes its arguments off the stack, so caller and function must
// agree on it. The test exports at the end do without it.
#define KX_STD __attribute__((stdcall))

using ViStatus = int32_t;
using ViUInt32 = uint32_t;
using ViSession = uint32_t;

namespace {

// The casts turn codes with the top bit set into negative numbers, 0xBFFF0015 into -1073807339,
// while kOk and the codes that begin with 0x3FFF stay at or above zero. The sign alone thus tells
// failure from success or warning.
constexpr ViStatus kOk = 0;
constexpr ViStatus kSuccessMaxCnt = 0x3FFF0006;
constexpr ViStatus kErrInvObject = ViStatus(0xBFFF000E);
constexpr ViStatus kErrRsrcNFound = ViStatus(0xBFFF0011);
constexpr ViStatus kErrInvRsrcName = ViStatus(0xBFFF0012);
constexpr ViStatus kErrTmo = ViStatus(0xBFFF0015);
constexpr ViStatus kErrAbort = ViStatus(0xBFFF0007);
constexpr ViStatus kErrNsupAttr = ViStatus(0xBFFF001D);
constexpr ViStatus kErrInvEvent = ViStatus(0xBFFF0026);
constexpr ViStatus kErrInvMech = ViStatus(0xBFFF0027);
constexpr ViStatus kErrNEnabled = ViStatus(0xBFFF0030);
constexpr ViStatus kErrIo = ViStatus(0xBFFF003E);
constexpr ViStatus kErrInvMask = ViStatus(0xBFFF003D);
constexpr ViStatus kErrInvJobId = ViStatus(0xBFFF0078);
constexpr ViStatus kErrInvOffset = ViStatus(0xBFFF0051);
constexpr ViStatus kErrInvSpace = ViStatus(0xBFFF004E);
constexpr ViStatus kErrNsupOper = ViStatus(0xBFFF0067);
constexpr ViStatus kErrConnLost = ViStatus(0xBFFF00A6);
constexpr ViStatus kErrInvLockType = ViStatus(0xBFFF0020);
constexpr ViStatus kErrRsrcLocked = ViStatus(0xBFFF000F);

// The width of the value behind an attribute is settled in viGetAttribute: two bytes, four bytes,
// or a text of up to 256 bytes with its zero.
constexpr ViUInt32 kAttrTmo = 0x3FFF001A;
constexpr ViUInt32 kAttrIntfType = 0x3FFF0171;
constexpr ViUInt32 kAttrIntfNum = 0x3FFF0176;
constexpr ViUInt32 kAttrParentNum = 0x3FFF0101;
constexpr ViUInt32 kAttrWinAccess = 0x3FFF00C3;
constexpr ViUInt32 kAttrRetCount = 0x3FFF4026;
constexpr ViUInt32 kAttrStatus = 0x3FFF4025;
constexpr ViUInt32 kAttrJobId = 0x3FFF4006;
constexpr ViUInt32 kAttrEventType = 0x3FFF4010;
constexpr ViUInt32 kAttrRsrcName = 0xBFFF0002;
constexpr ViUInt32 kAttrTermCharEn = 0x3FFF0038;

// Which kind of session accepts which of these is decided in Supported.
constexpr ViUInt32 kEventIoCompletion = 0x3FFF2009;
constexpr ViUInt32 kEventTrig = 0xBFFF200A;
constexpr ViUInt32 kEventSrq = 0x3FFF200B;
constexpr ViUInt32 kEventVxiSig = 0x3FFF2020;

constexpr size_t kMemorySize = 4096;
// The newline at the end is what ends a read of it in ReadBytes. WriteBytes and Serve both answer
// with this text.
const char kIdentity[] = "KX Instruments,Loopback,0,1.0\n";

// Manager, Find and Event have no device behind them. They are sessions so that their handles come
// from the same table and viClose ends them like the others.
enum class Kind { Manager, Find, Event, Serial, Gpib, GpibVxi, Vxi, Socket };

// For a finished transfer, count holds the bytes moved and job the id that StartJob gave out; a
// trigger leaves both at 0.
struct Event {
  ViUInt32 type = 0;
  ViUInt32 count = 0;
  ViStatus status = 0;
  ViUInt32 job = 0;
};

// buf points at the caller's memory and is not copied, so the caller must keep it alive until the
// job has ended.
struct Job {
  ViUInt32 id;
  bool read;
  unsigned char *buf;
  ViUInt32 cnt;
};

// One record serves handles of every kind. It is held by shared_ptr from the table, from calls in
// progress and from its own worker, so that taking the handle out of the table does not free it
// under them. A session whose worker runs must go through Stop or ~Lib, as destroying a joinable
// std::thread ends the process.
struct Session {
  Kind kind;
  std::string name;
  int board = 0;
  int fd = -1;
  ViUInt32 timeout = 2000;
  uint16_t termCharEnabled = 0;
  std::string out;  // what a simulated message resource answers next
  // Bytes after a newline, or beyond the count asked for, stay here for the next read.
  std::string in;   // bytes received on a socket and not yet read
  uint16_t stb = 0;
  int lock = 0;     // 0, 1 exclusive, 2 shared
  std::string key;
  std::vector<ViUInt32> enabled;
  std::deque<Event> queue;
  std::vector<std::string> found;  // a find list's remaining names
  Event event;                     // an event context's data
  std::vector<unsigned char> memory;
  ViUInt32 mapBase = 0, mapSize = 0;
  bool mapped = false;
  // The worker of asynchronous transfers.
  std::thread worker;
  std::deque<Job> jobs;
  // Zero means idle, as job ids start at 1. Set and cleared under Lib::lock.
  ViUInt32 current = 0;  // job in progress
  // Atomic because the delay loop in Worker and the socket loop in ReadBytes look at it without
  // the lock. It needs no reset after an abort: the next job has another id and does not match.
  std::atomic<ViUInt32> abortJob{0};
  bool stopping = false;
};

// The one state of the library. The lock guards the table, the settings and the log as well as
// queues and flags inside the sessions; it is not recursive, so a function that holds it must not
// call Log, Find, Add or Stop, which take it themselves.
struct Lib {
  std::mutex lock;
  // Shared by the workers and by the callers in viWaitOnEvent, of whatever session. Wake-ups
  // therefore use notify_all, and each waiter tests its own condition.
  std::condition_variable changed;
  std::map<ViSession, std::shared_ptr<Session>> sessions;
  ViSession next = 1;
  ViUInt32 nextJob = 1;
  bool logging = false;
  std::string log;
  int completionDelay = 0;  // ms the worker waits before completing a job
  // The loopback instrument.
  int listenFd = -1;
  int port = 0;
  std::thread instrument;
  // Atomic since Instrument and Serve poll it between short waits without taking the lock.
  std::atomic<bool> instrumentStop{false};
  // At exit the instrument and the workers still running are stopped.
  ~Lib() {
    // The instrument's thread polls listenFd, so it is joined before that descriptor is closed.
    instrumentStop.store(true);
    if (instrument.joinable()) instrument.join();
    if (listenFd >= 0) ::close(listenFd);
    for (auto &entry : sessions) {
      entry.second->stopping = true;
      // Naming the running job as aborted ends a socket read that would otherwise wait for its
      // time-out, which may be infinite.
      entry.second->abortJob.store(entry.second->current);
    }
    changed.notify_all();
    // Joined in a second pass, after all sessions were told to stop, so that the workers wind down
    // side by side and not one after another.
    for (auto &entry : sessions)
      if (entry.second->worker.joinable()) entry.second->worker.join();
  }
};

// A local static is built at the first call, by one thread even when several arrive together, and
// destroyed at exit, which runs ~Lib.
Lib &L() {
  static Lib lib;
  return lib;
}

// Takes the library lock, which is why the exported functions call it first, before they lock for
// their own work.
void Log(const char *name) {
  Lib &l = L();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.logging) (l.log += name) += ' ';
}

// The shared pointer returned keeps the session alive after the lock is released, even if another
// thread closes the handle meanwhile.
std::shared_ptr<Session> Find(ViSession vi) {
  std::lock_guard<std::mutex> g(L().lock);
  auto it = L().sessions.find(vi);
  return it == L().sessions.end() ? nullptr : it->second;
}

// Ids count up from 1 and a closed id is not put back, so an old handle does not soon lead to a
// new session.
ViSession Add(std::shared_ptr<Session> s) {
  std::lock_guard<std::mutex> g(L().lock);
  const ViSession id = L().next++;
  L().sessions[id] = std::move(s);
  return id;
}

bool Message(const Session &s) {
  return s.kind == Kind::Serial || s.kind == Kind::Gpib || s.kind == Kind::GpibVxi || s.kind == Kind::Socket;
}

// ---- Resource names ----

bool Number(const std::string &text, size_t &at, int &value, int limit) {
  size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    if (value > limit) return false;
    ++at;
  }
  return at > start;
}

// Compares without regard to case and moves `at` only on a match. The subtraction relies on `at`
// being within the text, which holds because it advances over matched characters alone.
bool Literal(const std::string &text, size_t &at, const char *word) {
  const size_t n = std::strlen(word);
  if (text.size() - at < n || strncasecmp(text.c_str() + at, word, n) != 0) return false;
  at += n;
  return true;
}

// The session a resource name describes, or null with the status.
std::shared_ptr<Session> Parse(const std::string &name, ViStatus &status) {
  auto s = std::make_shared<Session>();
  s->name = name;
  size_t at = 0;
  int a = 0, b = 0;
  status = kOk;
  if (Literal(name, at, "ASRL1::INSTR") && at == name.size()) {
    s->kind = Kind::Serial;
  } else if (at = 0, Literal(name, at, "GPIB-VXI") && Number(name, at, b, 0) && Literal(name, at, "::") &&
                         Number(name, at, a, 255) && Literal(name, at, "::INSTR") && at == name.size()) {
    s->kind = Kind::GpibVxi;
  } else if (at = 0, Literal(name, at, "GPIB") && Number(name, at, b, 3) && Literal(name, at, "::") &&
                         Number(name, at, a, 30) && a >= 1 && Literal(name, at, "::INSTR") && at == name.size()) {
    s->kind = Kind::Gpib;
    s->board = b;
  } else if (at = 0, Literal(name, at, "VXI0::1::INSTR") && at == name.size()) {
    s->kind = Kind::Vxi;
    s->memory.assign(kMemorySize, 0);
  } else if (at = 0, Literal(name, at, "TCPIP0::127.0.0.1::") && Number(name, at, a, 65535) && a > 0 &&
                         Literal(name, at, "::SOCKET") && at == name.size()) {
    s->kind = Kind::Socket;
    s->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(a));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s->fd < 0 || ::connect(s->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      // The record has no destructor that closes fd, so a failed connection must close it before
      // the record is dropped.
      if (s->fd >= 0) ::close(s->fd);
      status = kErrRsrcNFound;
      return nullptr;
    }
    // Sends short commands at once, where the system might otherwise hold them back to join them
    // with later data.
    int one = 1;
    ::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    // Text without "::" is not a resource name at all, while "GPIB9::1::INSTR" has the shape of
    // one but names a board above 3, so it counts as not found.
    status = name.find("::") == std::string::npos ? kErrInvRsrcName : kErrRsrcNFound;
    return nullptr;
  }
  return s;
}

// ---- Transfers ----

ViStatus WriteBytes(Session &s, const unsigned char *buf, ViUInt32 cnt, ViUInt32 &done) {
  done = 0;
  if (s.kind == Kind::Socket) {
    while (done < cnt) {
      // send may take a part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error result, where a SIGPIPE could end the process.
      const ssize_t n = ::send(s.fd, buf + done, cnt - done, MSG_NOSIGNAL);
      if (n <= 0) return kErrIo;
      done += ViUInt32(n);
    }
    return kOk;
  }
  // Line ends are cut from this copy for the comparison alone. "*IDN?\r\n" is thus recognised,
  // while "HELLO\n" is echoed from buf with its newline, which then ends the read.
  std::string text(reinterpret_cast<const char *>(buf), cnt);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text == "*IDN?")
    s.out += kIdentity;
  else
    s.out.append(reinterpret_cast<const char *>(buf), cnt);
  done = cnt;
  return kOk;
}

// A read ends at a newline, when the count is reached or at the time-out;
// abort ends a job's read.
ViStatus ReadBytes(Session &s, unsigned char *buf, ViUInt32 cnt, ViUInt32 &done, ViUInt32 job) {
  done = 0;
  if (s.kind != Kind::Socket) {
    if (s.out.empty()) return kErrTmo;
    const size_t nl = s.out.find('\n');
    // With "abc\n" waiting, a count of 10 takes 4 bytes and gives kOk. A count of 2 takes "ab" and
    // gives kSuccessMaxCnt, as the newline has not been reached, and "c\n" stays.
    const size_t n = std::min<size_t>(cnt, nl == std::string::npos ? s.out.size() : nl + 1);
    std::memcpy(buf, s.out.data(), n);
    s.out.erase(0, n);
    done = ViUInt32(n);
    return n == cnt && (n == 0 || buf[n - 1] != '\n') ? kSuccessMaxCnt : kOk;
  }
  const auto start = std::chrono::steady_clock::now();
  size_t scanned = 0;  // bytes of s.in already known to hold no newline
  for (;;) {
    const size_t nl = s.in.find('\n', scanned);
    // Set before new bytes are appended, so the next search starts at the first of them and a long
    // answer is not scanned again from its beginning at each turn.
    scanned = s.in.size();
    // Looked at before abort and time-out, so bytes already received are handed out even when the
    // time is up.
    if (nl != std::string::npos || s.in.size() >= cnt) {
      const size_t n = std::min<size_t>(cnt, nl == std::string::npos ? s.in.size() : nl + 1);
      std::memcpy(buf, s.in.data(), n);
      s.in.erase(0, n);
      done = ViUInt32(n);
      return buf[n - 1] == '\n' ? kOk : kSuccessMaxCnt;
    }
    if (job && s.abortJob.load() == job) return kErrAbort;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // 0xFFFFFFFF waits without end. On a time-out done stays 0 and the bytes so far remain in
    // s.in, where a later read can complete the line.
    if (s.timeout != 0xFFFFFFFF && ms.count() >= int64_t(s.timeout)) return kErrTmo;
    pollfd p{s.fd, POLLIN, 0};
    // Waits in slices of 10 ms, so that the loop comes back soon to the abort and time-out tests.
    if (::poll(&p, 1, 10) > 0) {
      char chunk[65536];
      const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, 0);
      // After "CLOSE" the loopback instrument sends "partial" and hangs up: a read with a count of
      // 100 then gives those 7 bytes together with kErrConnLost.
      if (n <= 0) {
        // The peer closed: what arrived is the answer, without its end.
        const size_t k = std::min<size_t>(cnt, s.in.size());
        std::memcpy(buf, s.in.data(), k);
        s.in.erase(0, k);
        done = ViUInt32(k);
        return kErrConnLost;
      }
      s.in.append(chunk, size_t(n));
    }
  }
}

// Reads s.enabled, which viEnableEvent and viDisableEvent change, so the caller holds the library
// lock.
bool Enabled(const Session &s, ViUInt32 type) {
  for (ViUInt32 t : s.enabled)
    if (t == type) return true;
  return false;
}

// The thread of one session: it takes jobs in the order they were queued, runs one at a time and
// posts its completion. The transfer and the delay run without the library lock, so that
// viTerminate can get in and other sessions go on.
void Worker(std::shared_ptr<Session> s) {
  Lib &l = L();
  for (;;) {
    Job job{};
    {
      std::unique_lock<std::mutex> g(l.lock);
      l.changed.wait(g, [&] { return s->stopping || !s->jobs.empty(); });
      // Tested before the queue is used: jobs still waiting when a session stops are dropped
      // without an event.
      if (s->stopping) return;
      job = s->jobs.front();
      s->jobs.pop_front();
      // Set in the same hold of the lock that takes the job off the queue, so viTerminate finds a
      // job either waiting or running, with no gap between.
      s->current = job.id;
    }
    int delay;
    {
      std::lock_guard<std::mutex> g(l.lock);
      delay = l.completionDelay;
    }
    // Slept in steps of 5 ms so that an abort cuts the delay short. A delay of 12 takes three
    // steps, at waited 0, 5 and 10.
    for (int waited = 0; waited < delay && s->abortJob.load() != job.id; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ViUInt32 done = 0;
    ViStatus st;
    // A job aborted during the delay moves no bytes and reports a count of 0.
    if (s->abortJob.load() == job.id)
      st = kErrAbort;
    else
      st = job.read ? ReadBytes(*s, job.buf, job.cnt, done, job.id) : WriteBytes(*s, job.buf, job.cnt, done);
    // Clearing current and queueing the event happen under one lock, so another thread does not
    // see the job as ended while its event is still missing.
    std::lock_guard<std::mutex> g(l.lock);
    s->current = 0;
    if (Enabled(*s, kEventIoCompletion)) s->queue.push_back({kEventIoCompletion, done, st, job.id});
    l.changed.notify_all();
  }
}

// With VISA32_NO_ASYNC defined both callers are left out, hence maybe_unused.
[[maybe_unused]] ViStatus StartJob(ViSession vi, bool read, unsigned char *buf, ViUInt32 cnt, ViUInt32 *jobId) {
  auto s = Find(vi);
  if (!s || !Message(*s)) return s ? kErrNsupOper : kErrInvObject;
  Lib &l = L();
  std::lock_guard<std::mutex> g(l.lock);
  // The worker is made with the first job, so sessions with synchronous calls alone have no
  // thread. It gets its own shared pointer to the session.
  if (!s->worker.joinable()) s->worker = std::thread(Worker, s);
  const ViUInt32 id = l.nextJob++;
  s->jobs.push_back({id, read, buf, cnt});
  // Stored while the lock is still held. The worker needs that lock to take the job, so the
  // caller's id is in place before the job can run or complete.
  if (jobId) *jobId = id;
  l.changed.notify_all();
  return kOk;
}

// Must be called without the library lock: it takes the lock itself, and the worker needs it to
// finish before the join can return.
void Stop(Session &s) {
  {
    std::lock_guard<std::mutex> g(L().lock);
    s.stopping = true;
    // The running job, if there is one, is aborted. A worker that has not yet taken a job sees
    // stopping first and leaves.
    s.abortJob.store(s.current);
    L().changed.notify_all();
  }
  if (s.worker.joinable()) s.worker.join();
  // Closed after the join, since the worker may be polling this descriptor until then.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

// ---- The loopback instrument ----

void Serve(int fd) {
  std::string line;
  char c;
  for (;;) {
    if (L().instrumentStop.load()) return;
    pollfd p{fd, POLLIN, 0};
    // The wait of at most 20 ms bounds the time until the stop flag is looked at again.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return;
    if (c != '\n') {
      line += c;
      continue;
    }
    std::string reply;
    if (line == "*IDN?") {
      reply = kIdentity;
    } else if (line.rfind("SLOW ", 0) == 0) {
      char *end = nullptr;
      const long ms = std::strtol(line.c_str() + 5, &end, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply = std::string(end && *end ? end + 1 : "") + "\n";
    } else if (line.rfind("BLOCK ", 0) == 0) {
      const long count = std::strtol(line.c_str() + 6, nullptr, 10);
      // "BLOCK 5" answers "xxxxx" and a newline. A count of zero or less, or from 2^28 up, gives
      // the newline alone, which bounds the memory a command can claim.
      reply.assign(size_t(count > 0 && count < (1L << 28) ? count : 0), 'x');
      reply += '\n';
    } else if (line == "CLOSE") {
      ::send(fd, "partial", 7, MSG_NOSIGNAL);
      return;
    } else {
      reply = line + "\n";
    }
    line.clear();
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t k = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return;
      sent += size_t(k);
    }
  }
}

// Clients are served one after another in this thread; a second one waits in the listen queue
// until Serve returns.
void Instrument(int listenFd) {
  while (!L().instrumentStop.load()) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd);
    ::close(fd);
  }
}

// Writes up to 256 bytes, terminator included, and is told no buffer size, so the caller's buffer
// must have room for that.
void CopyName(char *desc, const std::string &name) {
  const size_t n = std::min<size_t>(name.size(), 255);
  std::memcpy(desc, name.data(), n);
  desc[n] = 0;
}

// Just two patterns are known, "?*" for everything and "?*INSTR" for names containing INSTR. Other
// text must equal the whole name, without regard to case.
bool Matches(const std::string &expr, const std::string &name) {
  if (expr == "?*" || expr == "?*INSTR") return expr == "?*" || name.find("INSTR") != std::string::npos;
  return strcasecmp(expr.c_str(), name.c_str()) == 0;
}

template <typename T>
ViStatus RegisterIn(ViSession vi, uint16_t space, ViUInt32 offset, ViUInt32 count, T *values) {
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (s->kind != Kind::Vxi) return kErrNsupOper;
  if (space != 1 && space != 2 && space != 3) return kErrInvSpace;
  // The offset is tested first, so that the subtraction cannot wrap, and the product is taken in
  // 64 bits: 0x40000000 elements of 4 bytes would be 0 in 32 bits. One 32-bit element fits at 4092
  // (4 bytes left) but not at 4093.
  if (offset > kMemorySize || uint64_t(count) * sizeof(T) > kMemorySize - offset) return kErrInvOffset;
  std::lock_guard<std::mutex> g(L().lock);
  if (count) std::memcpy(values, s->memory.data() + offset, count * sizeof(T));
  return kOk;
}

template <typename T>
ViStatus RegisterOut(ViSession vi, uint16_t space, ViUInt32 offset, ViUInt32 count, const T *values) {
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (s->kind != Kind::Vxi) return kErrNsupOper;
  if (space != 1 && space != 2 && space != 3) return kErrInvSpace;
  // The same bounds as in RegisterIn, here guarding a write: two 16-bit elements at 4094 need 4
  // bytes where 2 are left, so nothing is stored.
  if (offset > kMemorySize || uint64_t(count) * sizeof(T) > kMemorySize - offset) return kErrInvOffset;
  std::lock_guard<std::mutex> g(L().lock);
  if (count) std::memcpy(s->memory.data() + offset, values, count * sizeof(T));
  return kOk;
}

}  // namespace

// ---- Resource manager, sessions, finding ----

KX_EXPORT ViStatus KX_STD viOpenDefaultRM(ViSession *rm) {
  Log("viOpenDefaultRM");
  if (!rm) return kErrInvObject;
  auto s = std::make_shared<Session>();
  s->kind = Kind::Manager;
  *rm = Add(s);
  return kOk;
}

// A null name is taken as empty text, which Parse refuses as an invalid name. *vi is written on
// success alone.
KX_EXPORT ViStatus KX_STD viOpen(ViSession rm, const char *name, ViUInt32, ViUInt32, ViSession *vi) {
  Log("viOpen");
  auto m = Find(rm);
  if (!m || m->kind != Kind::Manager || !vi) return kErrInvObject;
  ViStatus status;
  auto s = Parse(name ? name : "", status);
  if (!s) return status;
  *vi = Add(s);
  return kOk;
}

KX_EXPORT ViStatus KX_STD viClose(ViSession vi) {
  Log("viClose");
  std::shared_ptr<Session> s;
  std::vector<std::shared_ptr<Session>> owned;
  {
    std::lock_guard<std::mutex> g(L().lock);
    auto it = L().sessions.find(vi);
    if (it == L().sessions.end()) return kErrInvObject;
    s = it->second;
    // Out of the table first, so that no later call finds the handle. The lock is then released,
    // because Stop takes it again and waits for the worker.
    L().sessions.erase(it);
  }
  Stop(*s);
  return kOk;
}

// Gives the first match in desc and keeps the others in a new list session for viFindNext.
// "?*INSTR" matches all five names: *count is 5, desc gets "ASRL1::INSTR" and four remain. With no
// match *count is 0 and no list is made.
KX_EXPORT ViStatus KX_STD viFindRsrc(ViSession rm, const char *expr, ViSession *list, ViUInt32 *count, char *desc) {
  Log("viFindRsrc");
  auto m = Find(rm);
  if (!m || m->kind != Kind::Manager) return kErrInvObject;
  const std::string e = expr ? expr : "";
  static const char *const kAll[] = {"ASRL1::INSTR", "GPIB0::1::INSTR", "GPIB0::2::INSTR", "GPIB0::5::INSTR",
                                     "VXI0::1::INSTR"};
  auto found = std::make_shared<Session>();
  found->kind = Kind::Find;
  for (const char *name : kAll)
    if (Matches(e, name)) found->found.push_back(name);
  if (count) *count = ViUInt32(found->found.size());
  if (found->found.empty()) return kErrRsrcNFound;
  if (desc) CopyName(desc, found->found.front());
  found->found.erase(found->found.begin());
  const ViSession id = Add(found);
  if (list) *list = id;
  return kOk;
}

KX_EXPORT ViStatus KX_STD viFindNext(ViSession list, char *desc) {
  Log("viFindNext");
  auto f = Find(list);
  if (!f || f->kind != Kind::Find) return kErrInvObject;
  // The lock keeps two callers on one list from taking the same name. An emptied list keeps its
  // handle until viClose.
  std::lock_guard<std::mutex> g(L().lock);
  if (f->found.empty()) return kErrRsrcNFound;
  if (desc) CopyName(desc, f->found.front());
  f->found.erase(f->found.begin());
  return kOk;
}

// ---- Attributes and status texts ----

KX_EXPORT ViStatus KX_STD viGetAttribute(ViSession vi, ViUInt32 attr, void *value) {
  Log("viGetAttribute");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!value) return kErrNsupAttr;
  // value carries no type, so the attribute decides how many bytes are written. Writing four where
  // the caller holds a 16-bit variable would overwrite its neighbour; memcpy also copes with an
  // unaligned address.
  auto put16 = [&](uint16_t v) { std::memcpy(value, &v, 2); };
  auto put32 = [&](ViUInt32 v) { std::memcpy(value, &v, 4); };
  std::lock_guard<std::mutex> g(L().lock);
  // An event context answers these four attributes and no others, so it is handled before the
  // attributes of ordinary sessions.
  if (s->kind == Kind::Event) {
    switch (attr) {
      case kAttrRetCount: put32(s->event.count); return kOk;
      case kAttrStatus: put32(ViUInt32(s->event.status)); return kOk;
      case kAttrJobId: put32(s->event.job); return kOk;
      case kAttrEventType: put32(s->event.type); return kOk;
      default: return kErrNsupAttr;
    }
  }
  switch (attr) {
    case kAttrTmo: put32(s->timeout); return kOk;
    case kAttrTermCharEn: put16(s->termCharEnabled); return kOk;
    case kAttrRsrcName: CopyName(static_cast<char *>(value), s->name); return kOk;
    case kAttrIntfType:
      switch (s->kind) {
        case Kind::Gpib: put16(1); return kOk;
        case Kind::Vxi: put16(2); return kOk;
        case Kind::GpibVxi: put16(3); return kOk;
        case Kind::Serial: put16(4); return kOk;
        case Kind::Socket: put16(6); return kOk;
        default: return kErrNsupAttr;
      }
    case kAttrIntfNum:
      // This kind has no interface number here; it answers kAttrParentNum instead, which the other
      // kinds refuse.
      if (s->kind == Kind::GpibVxi) return kErrNsupAttr;
      put16(uint16_t(s->board));
      return kOk;
    case kAttrParentNum:
      if (s->kind != Kind::GpibVxi) return kErrNsupAttr;
      put16(0);
      return kOk;
    case kAttrWinAccess:
      if (s->kind != Kind::Vxi) return kErrNsupAttr;
      // Follows viMapAddress and viUnmapAddress: 3 while a window is mapped, else 1.
      put16(s->mapped ? 3 : 1);
      return kOk;
    default: return kErrNsupAttr;
  }
}

KX_EXPORT ViStatus KX_STD viSetAttribute(ViSession vi, ViUInt32 attr, ViUInt32 value) {
  Log("viSetAttribute");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  if (attr == kAttrTmo) {
    s->timeout = value;
    return kOk;
  }
  if (attr == kAttrTermCharEn) {
    s->termCharEnabled = uint16_t(value ? 1 : 0);
    return kOk;
  }
  return kErrNsupAttr;
}

// desc needs room for 256 bytes. A code outside the switch still gets a text, such as "Unknown
// status code 0xBFFF003E." for kErrIo, and the result is then a positive warning, not an error.
KX_EXPORT ViStatus KX_STD viStatusDesc(ViSession, ViStatus status, char *desc) {
  Log("viStatusDesc");
  if (!desc) return kErrInvObject;
  const char *text = nullptr;
  switch (status) {
    case kOk: text = "Operation completed successfully."; break;
    case kErrTmo: text = "Timeout expired before operation completed."; break;
    case kErrInvObject: text = "The given session or object reference is invalid."; break;
    case kErrRsrcNFound: text = "Insufficient location information or resource not present."; break;
    case kErrAbort: text = "The operation was aborted."; break;
    default: break;
  }
  if (text)
    std::snprintf(desc, 256, "%s", text);
  else
    std::snprintf(desc, 256, "Unknown status code 0x%08X.", unsigned(status));
  return text ? kOk : ViStatus(0x3FFF0085);
}

// ---- Message-based transfers ----

KX_EXPORT ViStatus KX_STD viWrite(ViSession vi, const unsigned char *buf, ViUInt32 cnt, ViUInt32 *ret) {
  Log("viWrite");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Message(*s)) return kErrNsupOper;
  ViUInt32 done = 0;
  // The lock is taken for simulated resources, whose answer text is shared state. A socket goes
  // without it, since send may block and would stop every other session meanwhile.
  std::unique_lock<std::mutex> g(L().lock, std::defer_lock);
  if (s->kind != Kind::Socket) g.lock();
  const ViStatus st = WriteBytes(*s, buf, cnt, done);
  // Stored on failure too, so that the caller learns how much went out before the error.
  if (ret) *ret = done;
  return st;
}

KX_EXPORT ViStatus KX_STD viRead(ViSession vi, unsigned char *buf, ViUInt32 cnt, ViUInt32 *ret) {
  Log("viRead");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Message(*s)) return kErrNsupOper;
  ViUInt32 done = 0;
  std::unique_lock<std::mutex> g(L().lock, std::defer_lock);
  if (s->kind != Kind::Socket) g.lock();
  // Job 0 switches off the abort test. For a socket this may wait up to the session's time-out,
  // again without the library lock.
  const ViStatus st = ReadBytes(*s, buf, cnt, done, 0);
  if (ret) *ret = done;
  return st;
}

#ifndef VISA32_NO_ASYNC
KX_EXPORT ViStatus KX_STD viReadAsync(ViSession vi, unsigned char *buf, ViUInt32 cnt, ViUInt32 *job) {
  Log("viReadAsync");
  return StartJob(vi, true, buf, cnt, job);
}

KX_EXPORT ViStatus KX_STD viWriteAsync(ViSession vi, const unsigned char *buf, ViUInt32 cnt, ViUInt32 *job) {
  Log("viWriteAsync");
  // A Job has one pointer type for both directions, hence the cast; WriteBytes takes the bytes as
  // const and does not change them.
  return StartJob(vi, false, const_cast<unsigned char *>(buf), cnt, job);
}
#endif

KX_EXPORT ViStatus KX_STD viTerminate(ViSession vi, uint16_t, ViUInt32 job) {
  Log("viTerminate");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  // A running job is only marked here. The worker notices it at its next test and posts the
  // completion with kErrAbort itself.
  if (s->current == job) {
    s->abortJob.store(job);
    return kOk;
  }
  for (auto it = s->jobs.begin(); it != s->jobs.end(); ++it)
    if (it->id == job) {
      // A job still waiting will not reach the worker, so its completion is posted here, with a
      // count of 0.
      if (Enabled(*s, kEventIoCompletion)) s->queue.push_back({kEventIoCompletion, 0, kErrAbort, job});
      s->jobs.erase(it);
      return kOk;
    }
  return kErrInvJobId;
}

KX_EXPORT ViStatus KX_STD viAssertTrigger(ViSession vi, uint16_t) {
  Log("viAssertTrigger");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  // Without viEnableEvent the trigger succeeds but leaves nothing in the queue.
  if (Enabled(*s, kEventTrig)) s->queue.push_back({kEventTrig, 0, kOk, 0});
  return kOk;
}

KX_EXPORT ViStatus KX_STD viReadSTB(ViSession vi, uint16_t *stb) {
  Log("viReadSTB");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  // Reading leaves the byte as it is; it changes through the "stb" switch.
  if (stb) *stb = s->stb;
  return kOk;
}

KX_EXPORT ViStatus KX_STD viClear(ViSession vi) {
  Log("viClear");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  // Drops the pending answer, so the next read of a simulated resource times out until something
  // is written.
  s->out.clear();
  return kOk;
}

// ---- Events ----

namespace {
// Manager, find list and event context match none of the lines, so the event calls refuse them
// with kErrInvEvent.
bool Supported(const Session &s, ViUInt32 type) {
  if (type == kEventIoCompletion) return Message(s);
  if (type == kEventSrq) return s.kind == Kind::Gpib || s.kind == Kind::Serial || s.kind == Kind::Socket;
  if (type == kEventTrig) return s.kind == Kind::Vxi || s.kind == Kind::Gpib;
  if (type == kEventVxiSig) return s.kind == Kind::Vxi;
  return false;
}
}  // namespace

KX_EXPORT ViStatus KX_STD viEnableEvent(ViSession vi, ViUInt32 type, uint16_t mechanism, ViUInt32) {
  Log("viEnableEvent");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Supported(*s, type)) return kErrInvEvent;
  if (mechanism != 1) return kErrInvMech;
  std::lock_guard<std::mutex> g(L().lock);
  // A second enabling adds no second entry, which matters because viDisableEvent removes one entry
  // and the type must then be off.
  if (Enabled(*s, type)) return ViStatus(0x3FFF0003);  // already enabled
  s->enabled.push_back(type);
  return kOk;
}

KX_EXPORT ViStatus KX_STD viDisableEvent(ViSession vi, ViUInt32 type, uint16_t) {
  Log("viDisableEvent");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Supported(*s, type)) return kErrInvEvent;
  std::lock_guard<std::mutex> g(L().lock);
  for (auto it = s->enabled.begin(); it != s->enabled.end(); ++it)
    if (*it == type) {
      // Events already queued stay. viWaitOnEvent refuses the type while it is off, and they can
      // be fetched once it is enabled again.
      s->enabled.erase(it);
      return kOk;
    }
  return ViStatus(0x3FFF0004);  // already disabled
}

KX_EXPORT ViStatus KX_STD viDiscardEvents(ViSession vi, ViUInt32 type, uint16_t) {
  Log("viDiscardEvents");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Supported(*s, type)) return kErrInvEvent;
  std::lock_guard<std::mutex> g(L().lock);
  // erase invalidates the iterator, so the loop goes on from the one it returns. Events of other
  // types keep their order.
  for (auto it = s->queue.begin(); it != s->queue.end();)
    it = it->type == type ? s->queue.erase(it) : it + 1;
  return kOk;
}

// Takes the oldest event of one type out of the queue, waiting for it if need be. Waiting on the
// condition variable releases the library lock, without which the worker could not post the event.
KX_EXPORT ViStatus KX_STD viWaitOnEvent(ViSession vi, ViUInt32 type, ViUInt32 timeout, ViUInt32 *outType,
                                         ViSession *context) {
  Log("viWaitOnEvent");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (!Supported(*s, type)) return kErrInvEvent;
  Lib &l = L();
  std::unique_lock<std::mutex> g(l.lock);
  if (!Enabled(*s, type)) return kErrNEnabled;
  auto ready = [&] {
    for (const Event &e : s->queue)
      if (e.type == type) return true;
    return false;
  };
  if (!ready()) {
    // A time-out of 0 looks once and returns; 0xFFFFFFFF waits without a limit.
    if (timeout == 0) return kErrTmo;
    if (timeout == 0xFFFFFFFF)
      l.changed.wait(g, ready);
    else if (!l.changed.wait_for(g, std::chrono::milliseconds(timeout), ready))
      return kErrTmo;
  }
  Event e{};
  for (auto it = s->queue.begin(); it != s->queue.end(); ++it)
    if (it->type == type) {
      e = *it;
      s->queue.erase(it);
      break;
    }
  if (outType) *outType = e.type;
  // With no context asked for, the event is consumed and its details are dropped. A context made
  // here is a session of its own and stays until viClose.
  if (context) {
    auto c = std::make_shared<Session>();
    c->kind = Kind::Event;
    c->event = e;
    // Entered into the table by hand, since Add would lock the mutex this thread already holds.
    const ViSession id = l.next++;
    l.sessions[id] = c;
    *context = id;
  }
  return kOk;
}

// ---- Registers, memory and windows (VXI0::1::INSTR) ----

KX_EXPORT ViStatus KX_STD viIn8(ViSession vi, uint16_t sp, ViUInt32 off, uint8_t *v) {
  Log("viIn8");
  return RegisterIn(vi, sp, off, 1, v);
}
KX_EXPORT ViStatus KX_STD viIn16(ViSession vi, uint16_t sp, ViUInt32 off, uint16_t *v) {
  Log("viIn16");
  return RegisterIn(vi, sp, off, 1, v);
}
KX_EXPORT ViStatus KX_STD viIn32(ViSession vi, uint16_t sp, ViUInt32 off, uint32_t *v) {
  Log("viIn32");
  return RegisterIn(vi, sp, off, 1, v);
}
KX_EXPORT ViStatus KX_STD viOut8(ViSession vi, uint16_t sp, ViUInt32 off, uint8_t v) {
  Log("viOut8");
  return RegisterOut(vi, sp, off, 1, &v);
}
KX_EXPORT ViStatus KX_STD viOut16(ViSession vi, uint16_t sp, ViUInt32 off, uint16_t v) {
  Log("viOut16");
  return RegisterOut(vi, sp, off, 1, &v);
}
KX_EXPORT ViStatus KX_STD viOut32(ViSession vi, uint16_t sp, ViUInt32 off, uint32_t v) {
  Log("viOut32");
  return RegisterOut(vi, sp, off, 1, &v);
}
KX_EXPORT ViStatus KX_STD viMoveIn8(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, uint8_t *v) {
  Log("viMoveIn8");
  return RegisterIn(vi, sp, off, n, v);
}
KX_EXPORT ViStatus KX_STD viMoveIn16(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, uint16_t *v) {
  Log("viMoveIn16");
  return RegisterIn(vi, sp, off, n, v);
}
KX_EXPORT ViStatus KX_STD viMoveIn32(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, uint32_t *v) {
  Log("viMoveIn32");
  return RegisterIn(vi, sp, off, n, v);
}
KX_EXPORT ViStatus KX_STD viMoveOut8(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, const uint8_t *v) {
  Log("viMoveOut8");
  return RegisterOut(vi, sp, off, n, v);
}
KX_EXPORT ViStatus KX_STD viMoveOut16(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, const uint16_t *v) {
  Log("viMoveOut16");
  return RegisterOut(vi, sp, off, n, v);
}
KX_EXPORT ViStatus KX_STD viMoveOut32(ViSession vi, uint16_t sp, ViUInt32 off, ViUInt32 n, const uint32_t *v) {
  Log("viMoveOut32");
  return RegisterOut(vi, sp, off, n, v);
}

KX_EXPORT ViStatus KX_STD viMapAddress(ViSession vi, uint16_t sp, ViUInt32 base, ViUInt32 size, uint16_t,
                                        void *, void **address) {
  Log("viMapAddress");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (s->kind != Kind::Vxi) return kErrNsupOper;
  if (sp != 1 && sp != 2 && sp != 3) return kErrInvSpace;
  // An empty window is refused. From base 4000 a size of 96 reaches exactly the end of the 4096
  // bytes and 97 is too long.
  if (base > kMemorySize || size > kMemorySize - base || size == 0) return kErrInvOffset;
  std::lock_guard<std::mutex> g(L().lock);
  s->mapped = true;
  s->mapBase = base;
  s->mapSize = size;
  // The caller gets a pointer into the session's own memory. It stays valid while the session
  // lives, because the vector is sized once in Parse and not resized later.
  if (address) *address = s->memory.data() + base;
  return kOk;
}

KX_EXPORT ViStatus KX_STD viUnmapAddress(ViSession vi) {
  Log("viUnmapAddress");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  if (!s->mapped) return ViStatus(0xBFFF0069);  // window not mapped
  s->mapped = false;
  return kOk;
}

// Peeks and pokes go to the address given, as the standard's do; the
// engine keeps them inside the mapped window.
KX_EXPORT void KX_STD viPeek8(ViSession, void *a, uint8_t *v) { Log("viPeek8"); std::memcpy(v, a, 1); }
// memcpy allows an address that is not aligned for the type.
KX_EXPORT void KX_STD viPeek16(ViSession, void *a, uint16_t *v) { Log("viPeek16"); std::memcpy(v, a, 2); }
KX_EXPORT void KX_STD viPeek32(ViSession, void *a, uint32_t *v) { Log("viPeek32"); std::memcpy(v, a, 4); }
KX_EXPORT void KX_STD viPoke8(ViSession, void *a, uint8_t v) { Log("viPoke8"); std::memcpy(a, &v, 1); }
KX_EXPORT void KX_STD viPoke16(ViSession, void *a, uint16_t v) { Log("viPoke16"); std::memcpy(a, &v, 2); }
KX_EXPORT void KX_STD viPoke32(ViSession, void *a, uint32_t v) { Log("viPoke32"); std::memcpy(a, &v, 4); }

KX_EXPORT ViStatus KX_STD viMemAlloc(ViSession vi, ViUInt32 size, ViUInt32 *offset) {
  Log("viMemAlloc");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (s->kind != Kind::Vxi) return kErrNsupOper;
  // The block offered starts at 2048, so a size of up to 2048 ends within the memory.
  if (size == 0 || size > kMemorySize / 2) return ViStatus(0xBFFF003F);  // out of memory
  if (offset) *offset = kMemorySize / 2;
  return kOk;
}

KX_EXPORT ViStatus KX_STD viMemFree(ViSession vi, ViUInt32 offset) {
  Log("viMemFree");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  // Accepts the one offset that viMemAlloc gives out.
  return offset == kMemorySize / 2 ? kOk : kErrInvOffset;
}

KX_EXPORT ViStatus KX_STD viMove(ViSession vi, uint16_t ss, ViUInt32 so, uint16_t sw, uint16_t ds, ViUInt32 dof,
                                  uint16_t dw, ViUInt32 length) {
  Log("viMove");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (s->kind != Kind::Vxi) return kErrNsupOper;
  if (sw != dw || (sw != 8 && sw != 16 && sw != 32) || ss < 1 || ss > 3 || ds < 1 || ds > 3) return kErrInvSpace;
  // Widths are in bits, so 4 elements of width 16 are 8 bytes. The 64-bit product keeps a huge
  // length from wrapping past the test below.
  const uint64_t bytes = uint64_t(length) * (sw / 8);
  if (so > kMemorySize || dof > kMemorySize || bytes > kMemorySize - so || bytes > kMemorySize - dof)
    return kErrInvOffset;
  std::lock_guard<std::mutex> g(L().lock);
  // Source and target lie in the same memory and may overlap, which memmove allows and memcpy does
  // not.
  std::memmove(s->memory.data() + dof, s->memory.data() + so, size_t(bytes));
  return kOk;
}

// ---- Locks and buffers ----

KX_EXPORT ViStatus KX_STD viLock(ViSession vi, ViUInt32 type, ViUInt32, const char *requested, char *access) {
  Log("viLock");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  if (type != 1 && type != 2) return kErrInvLockType;
  std::lock_guard<std::mutex> g(L().lock);
  // Locking again with the same type succeeds and is not counted, so one viUnlock ends it.
  // Changing between exclusive and shared needs an unlock first.
  if (s->lock && s->lock != int(type)) return kErrRsrcLocked;
  s->lock = int(type);
  if (type == 2) {
    // A null or empty request gets the default key. The limit of 255 lets CopyName return the key
    // uncut.
    s->key = requested && *requested ? std::string(requested, strnlen(requested, 255)) : "kxkey1";
    if (access) CopyName(access, s->key);
  }
  return kOk;
}

KX_EXPORT ViStatus KX_STD viUnlock(ViSession vi) {
  Log("viUnlock");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  std::lock_guard<std::mutex> g(L().lock);
  if (!s->lock) return ViStatus(0xBFFF009C);  // not locked
  s->lock = 0;
  s->key.clear();
  return kOk;
}

KX_EXPORT ViStatus KX_STD viSetBuf(ViSession vi, uint16_t mask, ViUInt32) {
  Log("viSetBuf");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  // Bits other than 0x10 and 0x20 are refused: 0x30 passes, 0x40 does not, though viFlush accepts
  // it.
  return mask & ~0x30 ? kErrInvMask : kOk;
}

KX_EXPORT ViStatus KX_STD viFlush(ViSession vi, uint16_t mask) {
  Log("viFlush");
  auto s = Find(vi);
  if (!s) return kErrInvObject;
  return mask & ~0xF0 ? kErrInvMask : kOk;
}

// ---- Test exports ----

// Switches: "log" (1 on, clears the log), "reset" (closes every session,
// log off), "delay" (ms before a job completes), "stb" (the status byte of
// every session), "loopback" (1 starts the instrument and answers its port,
// 0 stops it).
KX_EXPORT int32_t visa32_switch(const char *name, int32_t value) {
  Lib &l = L();
  const std::string n = name ? name : "";
  if (n == "log") {
    std::lock_guard<std::mutex> g(l.lock);
    l.logging = value != 0;
    l.log.clear();
    return 0;
  }
  if (n == "delay") {
    std::lock_guard<std::mutex> g(l.lock);
    l.completionDelay = value;
    return 0;
  }
  if (n == "stb") {
    std::lock_guard<std::mutex> g(l.lock);
    // Reaches the sessions open now; one opened later starts with 0.
    for (auto &entry : l.sessions) entry.second->stb = uint16_t(value);
    return 0;
  }
  if (n == "reset") {
    std::map<ViSession, std::shared_ptr<Session>> all;
    {
      std::lock_guard<std::mutex> g(l.lock);
      // The table is emptied under the lock, but the sessions are stopped after its release,
      // because Stop locks it again and joins workers that need it.
      all.swap(l.sessions);
      l.logging = false;
      l.log.clear();
      l.completionDelay = 0;
    }
    for (auto &entry : all) Stop(*entry.second);
    return 0;
  }
  if (n == "sessions") {
    std::lock_guard<std::mutex> g(l.lock);
    int32_t live = 0;
    // Find lists are left out; resource managers and event contexts count.
    for (auto &entry : l.sessions) live += entry.second->kind == Kind::Find ? 0 : 1;
    return live;
  }
  if (n == "loopback") {
    if (value) {
      // Already running: the same port is given again and no second thread is started.
      if (l.listenFd >= 0) return l.port;
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      // The port stays 0, so the system picks a free one at bind and getsockname reads it back.
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
      }
      l.listenFd = fd;
      l.port = ntohs(addr.sin_port);
      // Cleared before the thread starts, as an earlier stop left it set and Instrument would
      // return at once.
      l.instrumentStop.store(false);
      l.instrument = std::thread(Instrument, fd);
      return l.port;
    }
    if (l.listenFd < 0) return 0;
    l.instrumentStop.store(true);
    // Joined before the socket is closed, since the thread polls it, and before a later start
    // assigns a new thread to the same member.
    l.instrument.join();
    ::close(l.listenFd);
    l.listenFd = -1;
    return 0;
  }
  return -1;
}

// The functions called since the last look, "viOpen viRead ", into buf.
KX_EXPORT int32_t visa32_log(char *buf, int32_t size) {
  if (!buf || size <= 0) return -1;
  std::lock_guard<std::mutex> g(L().lock);
  // Cuts the text to the buffer and ends it with a zero; the log is then emptied for the next
  // look.
  std::snprintf(buf, size_t(size), "%s", L().log.c_str());
  L().log.clear();
  return 0;
}
