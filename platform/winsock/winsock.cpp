// Windows Sockets 1.1 over the host's sockets (see winsock.h).
#include "winsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "sync.h"
#include "threadsafety.h"

namespace kxplat {
namespace {

// Offers Winsock 1.1 calls over the host's TCP sockets. A shared table under one lock maps each
// SOCKET value to an entry; most calls copy the entry's descriptor and run the host call outside
// the lock. Chosen events reach the program as window messages, mainly from a background epoll
// thread, and each event is disarmed when it is posted; accept, recv and a send that would block
// arm theirs again. WSAStartup must succeed before sockets can be made or used, and the last
// WSACleanup closes those still open. The last error and the host lookup result are kept per
// thread.
thread_local int tLastError = 0;

// EAGAIN and EINPROGRESS share one Winsock code, so connect, which must tell them apart, looks at
// errno before converting it. A value not listed becomes WSAEINVAL.
int FromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // Winsock's answer to a connect that goes on
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Lets a caller record the error and return in one statement. Calls that succeed leave the last
// error as it was, so it means something only after a failure.
int Fail(int wsaError) {
  tLastError = wsaError;
  return SOCKET_ERROR;
}

// One open socket. The poller and the callers meet under the table's lock.
struct Entry {
  int fd = -1;
  // Kept when the slot is freed and raised when it is used again, so that the old SOCKET value
  // stops matching.
  std::uint16_t generation = 1;
  bool used = false;
  // Follows O_NONBLOCK on the descriptor; connect uses it to decide whether it must let go of the
  // lock.
  bool nonBlocking = false;
  bool listening = false;
  bool connecting = false;
  bool connected = false;
  bool hungUp = false;  // reported hung up or failed: nothing more will come
  // Asynchronous selection: the window, the message, the events chosen and
  // those armed now (each posted once until re-enabled).
  HWND window = 0;
  UINT message = 0;
  long chosen = 0;
  long armed = 0;
  bool inPoller = false;
  // The mask last handed to epoll, which lets UpdatePoll leave out a call that would change
  // nothing.
  std::uint32_t pollMask = 0;
};

// The vector of entries may grow and move, so an Entry pointer holds only while the lock is held;
// after unlocking, look the socket up again.
struct Table {
  PlainMutex lock;
  std::vector<Entry> entries KX_GUARDED_BY(lock);
  int startups KX_GUARDED_BY(lock) = 0;
  int epollFd KX_GUARDED_BY(lock) = -1;
  bool failStartup KX_GUARDED_BY(lock) = false;
  std::string hostsTable KX_GUARDED_BY(lock);
  std::function<void(const char *)> delay KX_GUARDED_BY(lock);
  bool useHostResolver KX_GUARDED_BY(lock) = true;
};
Table &T() {
  static Table *t = new Table;  // the poller thread outlives static destruction
  return *t;
}
std::atomic<std::uint64_t> gPosted{0};

// The low half is the slot plus one and the high half the generation: slot 0 in generation 2 gives
// 0x00020001. The plus one keeps the low half from being zero, which Find rejects.
SOCKET IdOf(std::size_t slot, const Entry &e) { return (SOCKET(e.generation) << 16) | SOCKET(slot + 1); }

Entry *Find(Table &t, SOCKET s) KX_REQUIRES(t.lock) {
  const std::size_t slot = (s & 0xFFFF);
  if (slot == 0 || slot > t.entries.size()) return nullptr;
  Entry &e = t.entries[slot - 1];
  // A slot that was closed and used again has moved to another generation, so a late call or poll
  // report with the old id is turned away here.
  if (!e.used || e.generation != (s >> 16)) return nullptr;
  return &e;
}

// The events the poller waits for on an entry, from what is armed.
std::uint32_t WantedMask(const Entry &e) {
  // Each readiness is asked for only while an event that it posts is
  // armed, so that a level-triggered report never repeats unheard.
  std::uint32_t m = 0;
  // Until a connection exists only one event has a meaning, so a listener waits for FD_ACCEPT
  // alone and a connecting socket for FD_CONNECT alone, whatever else is armed.
  if (e.listening) return (e.armed & FD_ACCEPT) ? std::uint32_t(EPOLLIN) : 0u;
  if (e.connecting) return (e.armed & FD_CONNECT) ? std::uint32_t(EPOLLOUT) : 0u;
  if (e.armed & FD_READ) m |= EPOLLIN;
  if (e.armed & FD_CLOSE) m |= EPOLLRDHUP;
  if (e.armed & FD_WRITE) m |= EPOLLOUT;
  return m;
}

// A message to post; the poller posts after it has let go of the table.
struct Pending {
  HWND window;
  UINT message;
  SOCKET s;
  LPARAM word;
};
thread_local std::vector<Pending> *tCollect = nullptr;

void Post(const Entry &e, SOCKET s, long event, int error) {
  gPosted.fetch_add(1, std::memory_order_relaxed);
  // The error goes in the high half and the event in the low half, as Winsock lays it out: a
  // refused connect has error 10061 (0x274D) and FD_CONNECT (0x10), which gives 0x274D0010.
  const LPARAM word = static_cast<LPARAM>((std::uint32_t(error) << 16) | std::uint32_t(event));
  // Only the poller thread sets tCollect, so its messages wait until the table is unlocked. On a
  // caller's thread the message is posted at once, with the table still locked.
  if (tCollect)
    tCollect->push_back({e.window, e.message, s, word});
  else
    PostMessageA(e.window, e.message, s, word);
}

void PollerThread(int epollFd);

// Brings the poller's watch of an entry in line with what is armed.
void UpdatePoll(Table &t, Entry &e, SOCKET s) KX_REQUIRES(t.lock) {
  if (!e.window || e.fd < 0) return;
  // The epoll instance and its single thread are made when a socket with a window first gets here.
  // If the creation fails, epollFd stays negative and the next call tries again.
  if (t.epollFd < 0) {
    t.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (t.epollFd < 0) return;
    std::thread(PollerThread, t.epollFd).detach();
  }
  // A socket that is neither connected, connecting nor listening reports
  // nothing; nor does one with nothing armed (the poller would otherwise
  // hear a hang-up again and again).
  const std::uint32_t mask = (e.connected || e.connecting || e.listening) && !e.hungUp ? WantedMask(e) : 0;
  if (!mask) {
    // The descriptor is removed rather than given an empty mask, because epoll reports EPOLLHUP
    // and EPOLLERR even when they are not asked for.
    if (e.inPoller) epoll_ctl(t.epollFd, EPOLL_CTL_DEL, e.fd, nullptr);
    e.inPoller = false;
    e.pollMask = 0;
    return;
  }
  epoll_event ev{};
  ev.events = mask;
  // The report carries the id and not a pointer, so the poller can find out that the socket was
  // closed in the meantime.
  ev.data.u32 = s;
  if (!e.inPoller) {
    if (epoll_ctl(t.epollFd, EPOLL_CTL_ADD, e.fd, &ev) == 0) e.inPoller = true;
  } else if (mask != e.pollMask) {
    epoll_ctl(t.epollFd, EPOLL_CTL_MOD, e.fd, &ev);
  }
  e.pollMask = mask;
}

void Arm(Table &t, Entry &e, SOCKET s, long events) KX_REQUIRES(t.lock) {
  // Takes only events that the program chose and that are not armed yet: with FD_READ and FD_CLOSE
  // chosen and FD_CLOSE armed, a request for FD_READ | FD_WRITE adds FD_READ alone.
  const long add = events & e.chosen & ~e.armed;
  if (!add) return;
  e.armed |= add;
  // A hung-up socket has left the poller, so the rest of its data is looked for here: 10 unread
  // bytes bring another FD_READ, none brings no message. The event is disarmed either way, so that
  // the next recv can come through here again.
  if (e.hungUp && (add & FD_READ)) {
    int avail = 0;
    ioctl(e.fd, FIONREAD, &avail);
    e.armed &= ~FD_READ;
    if (avail > 0) Post(e, s, FD_READ, 0);
  }
  UpdatePoll(t, e, s);
}

// Posts what a readiness report means for an entry, disarming each event it
// posts.
void Serve(Table &t, Entry &e, SOCKET s, std::uint32_t events) KX_REQUIRES(t.lock) {
  if (e.connecting && (e.armed & FD_CONNECT) && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // Reading SO_ERROR gives the outcome of the connect and also clears it, so it is read once and
    // kept for the tests and the message below.
    getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    // A report taken before the connect began (an unconnected socket is
    // writable) must not finish it: without an error, only a connected
    // socket has finished.
    ::sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    if (!soError && ::getpeername(e.fd, reinterpret_cast<::sockaddr *>(&peer), &peerLen) != 0) {
      UpdatePoll(t, e, s);
      return;
    }
    e.connecting = false;
    e.connected = soError == 0;
    e.armed &= ~FD_CONNECT;
    Post(e, s, FD_CONNECT, FromErrno(soError));
    if (soError) e.armed &= ~FD_WRITE;
    // This readiness belonged to the connect. The FD_WRITE that goes with a new connection is
    // posted just below, so that it follows FD_CONNECT.
    events &= ~EPOLLOUT;
    if (!soError && (e.armed & FD_WRITE)) {
      e.armed &= ~FD_WRITE;
      Post(e, s, FD_WRITE, 0);
    }
  }
  if ((events & EPOLLOUT) && e.connected && (e.armed & FD_WRITE)) {
    e.armed &= ~FD_WRITE;
    Post(e, s, FD_WRITE, 0);
  }
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    if (e.listening) {
      if (e.armed & FD_ACCEPT) {
        e.armed &= ~FD_ACCEPT;
        Post(e, s, FD_ACCEPT, 0);
      }
    } else if (e.connected) {
      const bool closed = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
      int avail = 0;
      // At the end of the stream a socket is readable with no data in it, so after a close the
      // byte count decides whether FD_READ is due.
      if (closed) ioctl(e.fd, FIONREAD, &avail);
      // FD_READ goes before FD_CLOSE: if the peer sends 10 bytes and closes, one report can post
      // both in that order; with no bytes left it posts FD_CLOSE alone.
      if ((e.armed & FD_READ) && (avail > 0 || !closed)) {
        e.armed &= ~FD_READ;
        Post(e, s, FD_READ, 0);
      }
      if (closed && (e.armed & FD_CLOSE)) {
        int soError = 0;
        socklen_t len = sizeof soError;
        // Stays 0 after an orderly close; after a failure such as a reset the error travels in the
        // high half of the message.
        getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        e.armed &= ~FD_CLOSE;
        Post(e, s, FD_CLOSE, FromErrno(soError));
      }
      // Once closed with nothing left to read, only a read re-arms.
      if (closed && avail == 0) e.armed &= ~FD_READ;
      // A hang-up is reported whatever is asked for: the socket leaves the
      // poller, and a read re-armed later is told of what is left (Arm).
      if (events & (EPOLLHUP | EPOLLERR)) e.hungUp = true;
    }
  }
  // What was disarmed above must leave the epoll mask as well, or the level-triggered watch would
  // report the same state again at once.
  UpdatePoll(t, e, s);
}

void PollerThread(int epollFd) {
  epoll_event events[64];
  std::vector<Pending> posts;
  tCollect = &posts;
  for (;;) {
    // Waits without the lock, so sockets can be added or changed meanwhile. One turn takes up to
    // 64 reports; others that are ready come with the next.
    const int n = epoll_wait(epollFd, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      Table &t = T();
      PlainLock g(t.lock);
      for (int i = 0; i < n; ++i) {
        const SOCKET s = events[i].data.u32;
        if (Entry *e = Find(t, s)) Serve(t, *e, s, events[i].events);
      }
    }
    // Posted in order, without holding the table: the callers' socket
    // calls need not wait for the window server.
    for (const Pending &p : posts) PostMessageA(p.window, p.message, p.s, p.word);
    posts.clear();
  }
}

// Runs a socket call on an entry's descriptor without holding the table's
// lock across a call that may block; the entry's id is checked again after.
template <class F>
int WithFd(SOCKET s, F &&f) {
  // The callback gets a copy of the descriptor and must not use the entry, since the lock is gone
  // by then. Before a startup or with an unknown id it is not run, and the caller gets
  // SOCKET_ERROR with the reason recorded.
  int fd;
  {
    Table &t = T();
    PlainLock g(t.lock);
    if (t.startups == 0) return Fail(WSANOTINITIALISED);
    Entry *e = Find(t, s);
    if (!e) return Fail(WSAENOTSOCK);
    fd = e->fd;
  }
  return f(fd);
}

void ToHost(const sockaddr_w *a, ::sockaddr_in *out) {
  const auto *in = reinterpret_cast<const sockaddr_in_w *>(a);
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  // Port and address are copied without swapping, as both structures hold them in network order.
  out->sin_port = in->sin_port;
  out->sin_addr.s_addr = in->sin_addr.s_addr;
}
void FromHost(const ::sockaddr_in &in, sockaddr_w *a, int *length) {
  // Without room for an address the outputs stay untouched. accept relies on this, because its
  // callers may pass null when they do not want the peer's address.
  if (!a || !length || *length < int(sizeof(sockaddr_in_w))) return;
  sockaddr_in_w out{};
  out.sin_family = AF_INET_W;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  std::memcpy(a, &out, sizeof out);
  *length = sizeof out;
}

// Takes over the descriptor: it ends up in the table or is closed when the table is full, so the
// caller must not close it after a failure.
SOCKET NewEntry(int fd) {
  Table &t = T();
  PlainLock g(t.lock);
  std::size_t slot = 0;
  while (slot < t.entries.size() && t.entries[slot].used) ++slot;
  // The slot plus one must fit in the low 16 bits of the id, so 0xFFFE is the last slot that can
  // be used.
  if (slot >= 0xFFFF) {
    ::close(fd);
    tLastError = WSAEMFILE;
    return INVALID_SOCKET;
  }
  if (slot == t.entries.size()) t.entries.emplace_back();
  Entry &e = t.entries[slot];
  // A fresh slot starts at 1 and so is first handed out as generation 2. After 0xFFFF the count
  // goes on at 1, leaving out 0.
  std::uint16_t generation = static_cast<std::uint16_t>(e.generation + 1);
  if (generation == 0) generation = 1;
  // Clears everything of the slot's former socket, so that no window, armed event or hang-up
  // carries over to the new one.
  e = Entry{};
  e.generation = generation;
  e.fd = fd;
  e.used = true;
  return IdOf(slot, e);
}

// ---- Names ----

struct HostRecord {
  // The pointers in this entry lead into the same record, so an answer lasts until the thread's
  // next successful lookup; callers must copy what they want to keep.
  hostent_w entry{};
  std::string name;
  std::uint32_t address = 0;
  char *addressList[2] = {nullptr, nullptr};
  char *aliases[1] = {nullptr};
};
thread_local HostRecord tHost;

hostent_w *Answer(const std::string &name, std::uint32_t address) {
  HostRecord &h = tHost;
  h.name = name;
  h.address = address;
  h.addressList[0] = reinterpret_cast<char *>(&h.address);
  h.addressList[1] = nullptr;
  // Set again for each answer, since assigning a new name may move its characters.
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = AF_INET_W;
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.addressList;
  return &h.entry;
}

bool SameName(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Looks a name (forward) or an address (reverse) up in the hosts table.
bool HostsTable(const char *name, const std::uint32_t *address, hostent_w **out) {
  std::string path;
  {
    Table &t = T();
    PlainLock g(t.lock);
    path = t.hostsTable;
  }
  // A path given through SetHostsTable wins over the KX_HOSTS_FILE variable. The file is read
  // afresh at each lookup, so edits to it count from the next one; a file that does not open
  // simply gives no match.
  if (path.empty()) {
    const char *env = std::getenv("KX_HOSTS_FILE");
    if (env) path = env;
  }
  if (path.empty()) return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string addrText, first, word;
    // Lines without both an address and a name are skipped, and so are those whose address is not
    // dotted IPv4.
    if (!(words >> addrText >> first)) continue;
    ::in_addr a{};
    if (::inet_pton(AF_INET, addrText.c_str(), &a) != 1) continue;
    if (address) {
      if (a.s_addr == *address) {
        *out = Answer(first, a.s_addr);
        return true;
      }
      continue;
    }
    // Each name on the line can match, but the answer carries the first: on a line with the names
    // alpha and a, looking up A answers alpha.
    bool match = SameName(first, name);
    while (!match && words >> word) match = SameName(word, name);
    if (match) {
      *out = Answer(first, a.s_addr);
      return true;
    }
  }
  return false;
}

bool UseHostResolver() {
  Table &t = T();
  PlainLock g(t.lock);
  return t.useHostResolver;
}

void Delay(const char *what) {
  std::function<void(const char *)> delay;
  {
    Table &t = T();
    PlainLock g(t.lock);
    // Copied out so that a callback that takes long, or that calls socket functions itself, runs
    // without the lock.
    delay = t.delay;
  }
  if (delay) delay(what);
}

}  // namespace

// ---- Start and errors ----

int WSAStartup(WORD versionRequested, WSADATA *data) {
  if (!data) return WSAEFAULT;
  Table &t = T();
  PlainLock g(t.lock);
  if (t.failStartup) return WSASYSNOTREADY;
  // Filled in before the version check, so that a caller whose version is refused still learns
  // which one is offered.
  std::memset(data, 0, sizeof *data);
  data->wVersion = 0x0101;
  data->wHighVersion = 0x0101;
  std::strcpy(data->szDescription, "Sockets over the host's TCP/IP");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0xFFFE;
  data->iMaxUdpDg = 0;
  // Only version 1.1 and later requests are served, with 1.1.
  const int major = versionRequested & 0xFF, minor = versionRequested >> 8;
  // The major version is the low byte: 0x0101 is 1.1 and passes, 0x0001 is 1.0 and is refused, and
  // 0x0002 is 2.0 and is answered with 1.1. A refused request is not counted as a startup.
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  ++t.startups;
  return 0;
}

int WSACleanup() {
  Table &t = T();
  PlainLock g(t.lock);
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  // Startups are counted: after two successful WSAStartup calls the first cleanup closes nothing
  // and the second closes all.
  if (--t.startups == 0) {
    // Sockets left open are closed, as the system closes them.
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
      Entry &e = t.entries[i];
      if (!e.used) continue;
      if (e.inPoller && t.epollFd >= 0) epoll_ctl(t.epollFd, EPOLL_CTL_DEL, e.fd, nullptr);
      ::close(e.fd);
      // The generation outlives the reset, so ids from before the cleanup do not match sockets
      // made after a new startup.
      const std::uint16_t generation = e.generation;
      e = Entry{};
      e.generation = generation;
    }
  }
  return 0;
}

int WSAGetLastError() { return tLastError; }
void WSASetLastError(int error) { tLastError = error; }

const char *WSAErrorText(int error) {
  switch (error) {
    case 0: return "no error";
    case WSAEINTR: return "interrupted call";
    case WSAEACCES: return "permission denied";
    case WSAEMFILE: return "too many open sockets";
    case WSAEWOULDBLOCK: return "operation would block";
    case WSAENOTSOCK: return "not a socket";
    case WSAEADDRINUSE: return "address in use";
    case WSAEADDRNOTAVAIL: return "address not available";
    case WSAECONNRESET: return "connection reset";
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "timed out";
    case WSAENOTCONN: return "not connected";
    case WSANOTINITIALISED: return "sockets not started";
    case WSAHOST_NOT_FOUND: return "host not found";
    default: return "socket error";
  }
}

// ---- Sockets ----

SOCKET socket(int family, int type, int protocol) {
  {
    Table &t = T();
    PlainLock g(t.lock);
    if (t.startups == 0) {
      tLastError = WSANOTINITIALISED;
      return INVALID_SOCKET;
    }
  }
  if (family != AF_INET_W) {
    tLastError = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  // Only TCP streams are offered; a datagram type or another protocol number gets
  // WSAESOCKTNOSUPPORT.
  if (type != SOCK_STREAM_W || (protocol != 0 && protocol != IPPROTO_TCP_W)) {
    tLastError = WSAESOCKTNOSUPPORT;
    return INVALID_SOCKET;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    tLastError = FromErrno(errno);
    return INVALID_SOCKET;
  }
  return NewEntry(fd);
}

int bind(SOCKET s, const sockaddr_w *address, int length) {
  if (!address || length < int(sizeof(sockaddr_in_w))) return Fail(WSAEFAULT);
  return WithFd(s, [&](int fd) {
    ::sockaddr_in in;
    ToHost(address, &in);
    const int one = 1;
    // A listener's port is free again at once after it closes.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return ::bind(fd, reinterpret_cast<::sockaddr *>(&in), sizeof in) == 0 ? 0 : Fail(FromErrno(errno));
  });
}

int listen(SOCKET s, int backlog) {
  const int r = WithFd(s, [&](int fd) { return ::listen(fd, backlog) == 0 ? 0 : Fail(FromErrno(errno)); });
  if (r == 0) {
    Table &t = T();
    PlainLock g(t.lock);
    // The lock was free during the call, so the socket is looked up again. FD_ACCEPT may have been
    // armed by WSAAsyncSelect before this point, and its watch can start only now that the entry
    // counts as listening.
    if (Entry *e = Find(t, s)) {
      e->listening = true;
      UpdatePoll(t, *e, s);
    }
  }
  return r;
}

SOCKET accept(SOCKET s, sockaddr_w *address, int *length) {
  ::sockaddr_in in{};
  socklen_t len = sizeof in;
  int fd = -1;
  const int r = WithFd(s, [&](int lfd) {
    fd = ::accept4(lfd, reinterpret_cast<::sockaddr *>(&in), &len, SOCK_CLOEXEC);
    return fd >= 0 ? 0 : Fail(FromErrno(errno));
  });
  {
    // Re-enabled after each accept: another FD_ACCEPT comes while more wait.
    Table &t = T();
    PlainLock g(t.lock);
    // This runs after a failed accept too, so a call that would block is still followed by a
    // message when the next connection comes.
    if (Entry *e = Find(t, s)) Arm(t, *e, s, FD_ACCEPT);
  }
  if (r != 0) return INVALID_SOCKET;
  FromHost(in, address, length);
  const SOCKET a = NewEntry(fd);
  if (a != INVALID_SOCKET) {
    Table &t = T();
    PlainLock g(t.lock);
    // UpdatePoll ignores a socket that is not marked connected, so without this a later
    // WSAAsyncSelect on the accepted socket would bring no messages.
    if (Entry *e = Find(t, a)) e->connected = true;
  }
  return a;
}

int connect(SOCKET s, const sockaddr_w *address, int length) {
  if (!address || length < int(sizeof(sockaddr_in_w))) return Fail(WSAEFAULT);
  Table &t = T();
  PlainLock g(t.lock);
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  Entry *e = Find(t, s);
  if (!e) return Fail(WSAENOTSOCK);
  ::sockaddr_in in;
  ToHost(address, &in);
  // A non-blocking connect returns at once, so it may run under the lock.
  if (!e->nonBlocking) {
    const int fd = e->fd;
    // A blocking connect may take long, and other sockets must go on meanwhile. The entry may move
    // or be closed during that time, hence the copied descriptor and the second lookup.
    g.Unlock();
    const int r = ::connect(fd, reinterpret_cast<::sockaddr *>(&in), sizeof in);
    // Saved before the lock is taken again, since locking may change errno.
    const int err = errno;
    g.Lock();
    if (r == 0)
      if (Entry *again = Find(t, s)) again->connected = true;
    return r == 0 ? 0 : Fail(FromErrno(err));
  }
  if (::connect(e->fd, reinterpret_cast<::sockaddr *>(&in), sizeof in) == 0) {
    e->connected = true;
    if (e->chosen & FD_CONNECT) {
      Post(*e, s, FD_CONNECT, 0);
      Arm(t, *e, s, FD_WRITE);
    }
    return 0;
  }
  const int err = errno;
  if (err == EINPROGRESS) {
    e->connecting = true;
    // WSAAsyncSelect leaves FD_CONNECT unarmed until a connect is under way, so a selection made
    // earlier gets it here. The caller sees WSAEWOULDBLOCK, and the message tells the outcome.
    Arm(t, *e, s, FD_CONNECT | FD_WRITE);
  }
  return Fail(FromErrno(err));
}

int recv(SOCKET s, char *buffer, int length, int flags) {
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  const int r = WithFd(s, [&](int fd) {
    const ssize_t n = ::recv(fd, buffer, std::size_t(length), 0);
    return n >= 0 ? int(n) : Fail(FromErrno(errno));
  });
  Table &t = T();
  PlainLock g(t.lock);
  // Done after success and failure alike: a read that left data behind or found none yet is
  // followed by another FD_READ once data is there.
  if (Entry *e = Find(t, s)) Arm(t, *e, s, FD_READ);
  return r;
}

int send(SOCKET s, const char *buffer, int length, int flags) {
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  const int r = WithFd(s, [&](int fd) {
    // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE, which becomes
    // WSAECONNRESET; otherwise SIGPIPE would by default end the process.
    const ssize_t n = ::send(fd, buffer, std::size_t(length), MSG_NOSIGNAL);
    return n >= 0 ? int(n) : Fail(FromErrno(errno));
  });
  // The result is tested first, because after a successful send tLastError may still hold an older
  // error.
  if (r == SOCKET_ERROR && tLastError == WSAEWOULDBLOCK) {
    // Room to write is told only after a send that would block.
    Table &t = T();
    PlainLock g(t.lock);
    if (Entry *e = Find(t, s)) Arm(t, *e, s, FD_WRITE);
  }
  return r;
}

int closesocket(SOCKET s) {
  Table &t = T();
  PlainLock g(t.lock);
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  Entry *e = Find(t, s);
  if (!e) return Fail(WSAENOTSOCK);
  // Taken out of epoll while the descriptor is still open, as the number means nothing to epoll
  // after the close.
  if (e->inPoller && t.epollFd >= 0) epoll_ctl(t.epollFd, EPOLL_CTL_DEL, e->fd, nullptr);
  ::close(e->fd);
  const std::uint16_t generation = e->generation;
  *e = Entry{};
  // Put back after the reset, so that NewEntry can raise it and a second closesocket with the same
  // id gets WSAENOTSOCK.
  e->generation = generation;
  return 0;
}

int ioctlsocket(SOCKET s, long command, std::uint32_t *argument) {
  if (!argument) return Fail(WSAEFAULT);
  Table &t = T();
  PlainLock g(t.lock);
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  Entry *e = Find(t, s);
  if (!e) return Fail(WSAENOTSOCK);
  if (command == FIONBIO_W) {
    // A socket with asynchronous selection stays non-blocking.
    if (!*argument && e->chosen) return Fail(WSAEINVAL);
    const int flags = ::fcntl(e->fd, F_GETFL);
    if (flags < 0 || ::fcntl(e->fd, F_SETFL, *argument ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0)
      return Fail(FromErrno(errno));
    // Recorded only after fcntl has succeeded, so the flag and the descriptor do not drift apart.
    e->nonBlocking = *argument != 0;
    return 0;
  }
  if (command == FIONREAD_W) {
    int avail = 0;
    if (::ioctl(e->fd, FIONREAD, &avail) < 0) return Fail(FromErrno(errno));
    *argument = std::uint32_t(avail);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int getsockname(SOCKET s, sockaddr_w *address, int *length) {
  // Checked up front, because FromHost would skip a buffer that is too small without reporting an
  // error.
  if (!address || !length || *length < int(sizeof(sockaddr_in_w))) return Fail(WSAEFAULT);
  return WithFd(s, [&](int fd) {
    ::sockaddr_in in{};
    socklen_t len = sizeof in;
    if (::getsockname(fd, reinterpret_cast<::sockaddr *>(&in), &len) != 0) return Fail(FromErrno(errno));
    FromHost(in, address, length);
    return 0;
  });
}

int getpeername(SOCKET s, sockaddr_w *address, int *length) {
  if (!address || !length || *length < int(sizeof(sockaddr_in_w))) return Fail(WSAEFAULT);
  return WithFd(s, [&](int fd) {
    ::sockaddr_in in{};
    socklen_t len = sizeof in;
    if (::getpeername(fd, reinterpret_cast<::sockaddr *>(&in), &len) != 0) return Fail(FromErrno(errno));
    FromHost(in, address, length);
    return 0;
  });
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  Table &t = T();
  PlainLock g(t.lock);
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  Entry *e = Find(t, s);
  if (!e) return Fail(WSAENOTSOCK);
  // As Winsock does, the socket becomes non-blocking.
  const int flags = ::fcntl(e->fd, F_GETFL);
  if (flags >= 0) ::fcntl(e->fd, F_SETFL, flags | O_NONBLOCK);
  e->nonBlocking = true;
  e->window = window;
  e->message = message;
  e->chosen = window ? events : 0;
  // The new choice replaces the earlier one as a whole. FD_CONNECT is armed only if a connect is
  // already in progress; otherwise connect arms it when it starts.
  long armed = events & (FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE);
  if (e->connecting) armed |= events & FD_CONNECT;
  e->armed = window ? armed : 0;
  UpdatePoll(t, *e, s);
  return 0;
}

// ---- Names ----

int gethostname(char *name, int length) {
  if (!name || length <= 0) return Fail(WSAEFAULT);
  char buffer[256] = {};
  // One byte is held back from the host call, so the zero-filled buffer stays terminated even if
  // the name is cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return Fail(FromErrno(errno));
  // The caller's buffer must also hold the ending zero: a name of five characters needs a length
  // of at least 6.
  if (int(std::strlen(buffer)) >= length) return Fail(WSAEFAULT);
  std::strcpy(name, buffer);
  return 0;
}

std::uint32_t inet_addr(const char *text) {
  if (!text) return INADDR_NONE_W;
  ::in_addr a{};
  // The classic forms (a, a.b, a.b.c, a.b.c.d in decimal, octal or hex).
  if (::inet_aton(text, &a) == 0) return INADDR_NONE_W;
  return a.s_addr;
}

hostent_w *gethostbyname(const char *name) {
  if (!name) {
    tLastError = WSAEFAULT;
    return nullptr;
  }
  // Runs before both ways of looking a name up, so the delay applies to hosts table answers as
  // well.
  Delay(name);
  hostent_w *out = nullptr;
  if (HostsTable(name, nullptr, &out)) return out;
  if (!UseHostResolver()) {
    tLastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  ::addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ::addrinfo *list = nullptr;
  const int r = ::getaddrinfo(name, nullptr, &hints, &list);
  if (r != 0 || !list) {
    // EAI_AGAIN is a passing failure of the resolver, so the caller is told that trying again may
    // help; other failures count as an unknown host.
    tLastError = r == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
    if (list) ::freeaddrinfo(list);
    return nullptr;
  }
  // Only the first address is used, and it is copied out before the list that holds it is freed.
  const std::uint32_t address = reinterpret_cast<::sockaddr_in *>(list->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(list);
  return Answer(name, address);
}

hostent_w *gethostbyaddr(const char *address, int length, int type) {
  if (!address || length != 4 || type != AF_INET_W) {
    tLastError = WSAEFAULT;
    return nullptr;
  }
  std::uint32_t a;
  // Copied bytewise, since the caller's pointer need not be aligned for a 32-bit read.
  std::memcpy(&a, address, 4);
  char dotted[INET_ADDRSTRLEN] = {};
  ::in_addr ia{};
  ia.s_addr = a;
  ::inet_ntop(AF_INET, &ia, dotted, sizeof dotted);
  Delay(dotted);
  hostent_w *out = nullptr;
  if (HostsTable(nullptr, &a, &out)) return out;
  if (!UseHostResolver()) {
    tLastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  ::sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = a;
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail, where the default would return the numeric
  // text as if it were a name.
  if (::getnameinfo(reinterpret_cast<::sockaddr *>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    tLastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  return Answer(host, a);
}

std::uint16_t htons_w(std::uint16_t v) { return htons(v); }
std::uint16_t ntohs_w(std::uint16_t v) { return ntohs(v); }
std::uint32_t htonl_w(std::uint32_t v) { return htonl(v); }
std::uint32_t ntohl_w(std::uint32_t v) { return ntohl(v); }

// ---- Test switches ----

void SetWSAStartupFailure(bool fail) {
  Table &t = T();
  PlainLock g(t.lock);
  t.failStartup = fail;
}

void SetHostsTable(const std::string &path) {
  Table &t = T();
  PlainLock g(t.lock);
  t.hostsTable = path;
}

void SetResolverDelay(std::function<void(const char *)> delay) {
  Table &t = T();
  PlainLock g(t.lock);
  t.delay = std::move(delay);
}

void SetHostResolver(bool useHost) {
  Table &t = T();
  PlainLock g(t.lock);
  // When false, names and addresses are answered from the hosts table alone, and the rest are
  // reported as not found.
  t.useHostResolver = useHost;
}

int OpenSocketCount() {
  Table &t = T();
  PlainLock g(t.lock);
  int n = 0;
  for (const Entry &e : t.entries) n += e.used ? 1 : 0;
  return n;
}

// Counts calls of Post, so a message that the poller has collected but not yet sent is already
// included.
std::uint64_t PostedSocketMessages() { return gPosted.load(std::memory_order_relaxed); }

}  // namespace kxplat
