/*
 * Carries execute transactions between processes over Unix stream sockets. On the server side
 * DdeNameService opens a listening socket, AcceptOne starts one thread for each accepted
 * connection, and ServeConnection turns the frames it reads into callback calls, which Transact
 * sends to the instance's window. On the client side DdeConnect makes the handshake and
 * DdeClientTransaction then exchanges one request for one reply. Instances, strings, data blocks
 * and client conversations live in one State behind a single lock, which is released before socket
 * traffic and callbacks. An instance must exist before strings, services or conversations can be
 * made.
 */
#include "ddeml.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fdwatch.h"
#include "nameescape.h"
#include "runtimedir.h"
#include "thread.h"

namespace kxplat {
namespace {

// Limits the data of a frame alone: the kind byte is not counted, so the length field may reach
// 65537.
constexpr std::uint32_t kMaxFrame = 64 * 1024;
constexpr std::int32_t kConnectWaitMs = 5000;
constexpr UINT kTransactionMessage = WM_USER + 0x2DE;
enum FrameKind : std::uint8_t { kConnect = 1, kConnectReply = 2, kExecute = 3, kExecuteReply = 4 };

// --- Frames ---------------------------------------------------------------

bool WriteAll(int fd, const std::uint8_t *p, std::size_t n) {
  // A stream socket may take only part of the buffer, so the loop goes on from where the last send
  // stopped. MSG_NOSIGNAL makes a closed peer an ordinary error here instead of a SIGPIPE that
  // would end the process.
  while (n > 0) {
    const ssize_t done = send(fd, p, n, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= std::size_t(done);
  }
  return true;
}

bool WriteFrame(int fd, std::uint8_t kind, const std::string &data) {
  if (data.size() > kMaxFrame) return false;
  std::vector<std::uint8_t> out;
  // The length counts the kind byte as well as the data: five bytes of data give n = 6 and the
  // header 00 00 00 06 followed by the kind. Header and data go out from one buffer.
  const std::uint32_t n = std::uint32_t(data.size()) + 1;
  out = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), kind};
  out.insert(out.end(), data.begin(), data.end());
  return WriteAll(fd, out.data(), out.size());
}

// Waits for readable data on the fd (negative: no limit); false on time-out.
bool WaitReadable(int fd, std::int32_t timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // A hang-up also makes poll return above zero; the recv that follows then reports the end of
    // the stream. A signal starts the wait again with the full time.
    const int rc = poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// The limit applies to each wait for more bytes, not to the whole read. With a negative limit the
// poll is skipped and recv itself blocks. An end of stream before n bytes have come is a failure,
// even when part of them arrived.
bool ReadAll(int fd, std::uint8_t *p, std::size_t n, std::int32_t timeoutMs) {
  while (n > 0) {
    if (timeoutMs >= 0 && !WaitReadable(fd, timeoutMs)) return false;
    const ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= std::size_t(got);
  }
  return true;
}

// False on end of stream, a time-out, or a frame that breaks the rules.
bool ReadFrame(int fd, std::int32_t timeoutMs, std::uint8_t *kind, std::string *data) {
  std::uint8_t head[5];
  if (!ReadAll(fd, head, 5, timeoutMs)) return false;
  const std::uint32_t n = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 | head[3];
  // The test for zero comes first because n - 1 would wrap around in unsigned arithmetic. Checking
  // the size before the assign keeps a peer from making this side allocate more than kMaxFrame.
  if (n < 1 || n - 1 > kMaxFrame) return false;
  *kind = head[4];
  data->assign(n - 1, '\0');
  return n == 1 || ReadAll(fd, reinterpret_cast<std::uint8_t *>(data->data()), n - 1, timeoutMs);
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// a stranger.
bool PeerIsMe(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

std::string Lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "" when the runtime folder is refused or the path would not fit a socket
// address.
std::string SocketPath(const std::string &service) {
  // Server and client both derive the path here, so lowering the case lets "Engine" and "ENGINE"
  // meet at one socket. Characters outside the listed set go through the escape, so a slash in a
  // service name does not pass as a plain character.
  const RuntimeFolder folder = PrivateRuntimeFolder("dde");
  if (folder.status != RuntimeFolderStatus::ok) return {};
  const std::string path = folder.path + "/" + EscapeAsFileName(Lower(service), [](unsigned char c) {
                             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                           });
  // Strictly less, so that one byte is left for the terminating zero.
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

// The caller must pass a path that SocketPath has measured, since nothing is checked before the
// copy. The zeroed structure supplies the terminator, and an empty path copies nothing.
sockaddr_un AddressOf(const std::string &path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// --- State -------------------------------------------------------------------

struct Request {
  UINT type;
  HCONV conv;
  HSZ hsz1, hsz2;
  HDDEDATA data;
  HDDEDATA result;
};

// Held by shared_ptr in the instance table, by each connection thread and by the watch on the
// listening socket, so it outlives its removal from the table while one of them still uses it.
struct Instance {
  DWORD id = 0;
  PFNCALLBACK callback = nullptr;
  DWORD commands = 0;
  HWND window = 0;  // receives the server's transactions
  UINT lastError = 0;
  // The service, while registered.
  std::string service, path;
  int listenFd = -1;
  std::uint32_t listenWatch = 0;  // the process's waiting thread takes its connections
  kxplat::PlainMutex connLock;
  // Sockets stay listed here, and open, after their conversation has ended; StopService closes
  // them once the threads are joined.
  std::vector<int> connFds KX_GUARDED_BY(connLock);
  std::vector<std::thread> connThreads KX_GUARDED_BY(connLock);
};

// The client's end of a conversation. The instance id lets DdeUninitialize find the conversations
// it has to close and tells where an error is recorded.
struct ClientConv {
  DWORD instance;
  int fd;
};

struct State {
  kxplat::PlainMutex m;
  std::map<DWORD, std::shared_ptr<Instance>> instances KX_GUARDED_BY(m);
  std::map<HSZ, std::pair<std::string, int>> strings KX_GUARDED_BY(m);  // text, references
  std::map<HDDEDATA, std::string> datas KX_GUARDED_BY(m);
  std::map<HCONV, ClientConv> clients KX_GUARDED_BY(m);
  // One counter numbers instances, strings, data blocks and conversations alike, so a handle of
  // one kind does not equal a live one of another. It starts above zero because 0 means no handle
  // or failure.
  std::uint32_t next KX_GUARDED_BY(m) = 0x1000;
  // Atomic because AcceptOne raises it without holding m.
  std::atomic<int> refused{0};
};
State &D() {
  // Allocated once and not destroyed, so threads still running while the process exits find it
  // intact.
  static auto *s = new State;
  return *s;
}

// Returns a counted reference, so the caller can go on using the instance after the lock is
// released, even if another thread removes it from the table.
std::shared_ptr<Instance> InstanceOf(DWORD id) {
  kxplat::PlainLock g(D().m);
  auto it = D().instances.find(id);
  return it == D().instances.end() ? nullptr : it->second;
}

// Each call makes a new handle, even for a text already stored. Equal texts are therefore
// recognised by DdeCmpStringHandles, not by comparing handles.
HSZ NewString(const std::string &text) {
  kxplat::PlainLock g(D().m);
  const HSZ h = D().next++;
  D().strings[h] = {text, 1};
  return h;
}

void FreeString(HSZ h) {
  kxplat::PlainLock g(D().m);
  auto it = D().strings.find(h);
  if (it != D().strings.end() && --it->second.second <= 0) D().strings.erase(it);
}

std::string TextOf(HSZ h) {
  kxplat::PlainLock g(D().m);
  auto it = D().strings.find(h);
  return it == D().strings.end() ? std::string() : it->second.first;
}

// The server's transactions reach its callback through this window, on the
// thread that made the instance.
LRESULT ChannelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kTransactionMessage) return DefWindowProcA(hwnd, message, wParam, lParam);
  auto *r = reinterpret_cast<Request *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(lParam)));
  // The window holds the instance's id rather than a pointer, so a message that comes after the
  // instance has left the table finds nothing and is answered with 0.
  std::shared_ptr<Instance> inst = InstanceOf(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_USERDATA)));
  if (!inst || !inst->callback) return 0;
  // Execute requests are turned down here without calling the callback. The return value 1 only
  // says that the message was handled; the answer itself travels in r->result.
  if (r->type == XTYP_EXECUTE && (inst->commands & CBF_FAIL_EXECUTES)) {
    r->result = DDE_FNOTPROCESSED;
    return 1;
  }
  r->result = inst->callback(r->type, CF_TEXT, r->conv, r->hsz1, r->hsz2, r->data, 0, 0);
  return 1;
}

HDDEDATA Transact(const std::shared_ptr<Instance> &inst, UINT type, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data) {
  Request r{type, conv, hsz1, hsz2, data, 0};
  // A window that is gone (the instance ending) answers 0: nothing waits forever.
  if (!SendMessageA(inst->window, kTransactionMessage, 0, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(&r))))
    return 0;
  return r.result;
}

// Runs on the connection's own thread until the stream ends or a frame comes out of turn. While
// conv is 0 only a connect frame is accepted, afterwards only execute frames, so the callback is
// not asked to execute before it has accepted the conversation.
void ServeConnection(std::shared_ptr<Instance> inst, int fd) {
  HCONV conv = 0;
  HSZ topic = 0, service = 0;
  std::uint8_t kind;
  std::string data;
  while (ReadFrame(fd, -1, &kind, &data)) {
    if (kind == kConnect && !conv) {
      // The connect data are the service name, a zero byte and the topic: "Engine", zero, "System"
      // splits at index 6. Without the zero there is no topic and the connection ends.
      const std::size_t zero = data.find('\0');
      if (zero == std::string::npos) break;
      // The server's callback sees its own service name, however the
      // client wrote it.
      const bool ours = Lower(data.substr(0, zero)) == Lower(inst->service);
      service = NewString(inst->service);
      topic = NewString(data.substr(zero + 1));
      const bool accepted = ours &&
                            Transact(inst, XTYP_CONNECT, 0, topic, service, 0) != 0;
      // The refusal is built as std::string(1, '\0') because a literal holding just a zero would
      // convert to an empty string. A refused client gets its reply before the loop ends.
      if (!WriteFrame(fd, kConnectReply, accepted ? "\x01" : std::string(1, '\0')) || !accepted) break;
      {
        kxplat::PlainLock g(D().m);
        // Numbered only once the client has been told yes, so a conv other than 0 also marks that
        // the callback is owed a disconnect at the end.
        conv = D().next++;
      }
      Transact(inst, XTYP_CONNECT_CONFIRM, conv, topic, service, 0);
    } else if (kind == kExecute && conv) {
      HDDEDATA d;
      {
        kxplat::PlainLock g(D().m);
        d = D().next++;
        // The callback reads the command through DdeGetData with this handle. The block is erased
        // as soon as the callback returns, so the handle is good only during that call.
        D().datas[d] = data;
      }
      const HDDEDATA answer = Transact(inst, XTYP_EXECUTE, conv, topic, 0, d);
      {
        kxplat::PlainLock g(D().m);
        D().datas.erase(d);
      }
      // The answer goes out as four bytes, highest first: DDE_FACK, 0x8000, becomes 00 00 80 00.
      // DdeClientTransaction puts them together in the same order.
      const std::string reply = {char(answer >> 24), char(answer >> 16), char(answer >> 8), char(answer)};
      if (!WriteFrame(fd, kExecuteReply, reply)) break;
    } else {
      break;  // out of turn: the conversation ends
    }
  }
  if (conv) Transact(inst, XTYP_DISCONNECT, conv, 0, 0, 0);
  if (topic) FreeString(topic);
  if (service) FreeString(service);
  // Only shut down, not closed: the number is still in connFds, and closing it here would let the
  // system give it to another file that StopService would then shut down or close.
  shutdown(fd, SHUT_RDWR);
}

// A connection waiting on the listening socket, taken on the process's
// waiting thread and served on a thread of its own.
void AcceptOne(const std::shared_ptr<Instance> &inst) {
  const int fd = accept4(inst->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Another user's process is never heard, whatever it sends.
  if (!PeerIsMe(fd)) {
    ++D().refused;
    close(fd);
    return;
  }
  // Socket and thread are added under one lock, so StopService sees both or neither.
  kxplat::PlainLock g(inst->connLock);
  inst->connFds.push_back(fd);
  inst->connThreads.emplace_back(ServeConnection, inst, fd);
}

// The order matters. Unwatching stops new connections, the shutdown wakes threads blocked in recv,
// the join waits for them, and only then are their descriptors closed. Calling it with no service
// registered does nothing.
void StopService(Instance &inst) {
  if (inst.listenFd < 0) return;
  // No connection is taken once this returns.
  kxplat::UnwatchFd(inst.listenWatch);
  inst.listenWatch = 0;
  std::vector<std::thread> threads;
  {
    kxplat::PlainLock g(inst.connLock);
    for (int fd : inst.connFds) shutdown(fd, SHUT_RDWR);
    threads.swap(inst.connThreads);
  }
  for (std::thread &t : threads) t.join();
  {
    kxplat::PlainLock g(inst.connLock);
    for (int fd : inst.connFds) close(fd);
    inst.connFds.clear();
  }
  close(inst.listenFd);
  inst.listenFd = -1;
  unlink(inst.path.c_str());
  inst.service.clear();
  inst.path.clear();
}

void SetError(DWORD id, UINT error) {
  if (std::shared_ptr<Instance> inst = InstanceOf(id)) inst->lastError = error;
}

}  // namespace

UINT DdeInitializeA(DWORD *instance, PFNCALLBACK callback, DWORD commands, DWORD) {
  if (!instance || *instance != 0 || !callback) return DMLERR_INVALIDPARAMETER;
  auto inst = std::make_shared<Instance>();
  inst->callback = callback;
  inst->commands = commands;
  // A client-only instance gets no window, and DdeNameService refuses to register a service
  // without one.
  if (!(commands & APPCMD_CLIENTONLY)) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ChannelProc;
      wc.lpszClassName = "KXDdeChannel";
      RegisterClassExA(&wc);
    });
    inst->window = CreateWindowExA(0, "KXDdeChannel", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (!inst->window) {
      // The window server may have been reset since the class was made.
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ChannelProc;
      wc.lpszClassName = "KXDdeChannel";
      RegisterClassExA(&wc);
      inst->window = CreateWindowExA(0, "KXDdeChannel", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }
    if (!inst->window) return DMLERR_SYS_ERROR;
  }
  kxplat::PlainLock g(D().m);
  inst->id = D().next++;
  // The id must be in the window before a service is registered, because ChannelProc finds the
  // instance through it.
  if (inst->window) SetWindowLongA(inst->window, GWL_USERDATA, static_cast<LONG>(inst->id));
  D().instances[inst->id] = inst;
  *instance = inst->id;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance) {
  std::shared_ptr<Instance> inst = InstanceOf(instance);
  if (!inst) return FALSE;
  // The window first: transactions waiting for it are answered, so the
  // connection threads can end.
  if (inst->window) DestroyWindow(inst->window);
  inst->window = 0;
  StopService(*inst);
  std::vector<int> fds;
  {
    kxplat::PlainLock g(D().m);
    // The conversations are taken out of the table under the lock and their sockets closed after
    // it, so no later lookup can return a descriptor that is already closed.
    for (auto it = D().clients.begin(); it != D().clients.end();) {
      if (it->second.instance == instance) {
        fds.push_back(it->second.fd);
        it = D().clients.erase(it);
      } else {
        ++it;
      }
    }
    D().instances.erase(instance);
  }
  for (int fd : fds) close(fd);
  return TRUE;
}

UINT DdeGetLastError(DWORD instance) {
  std::shared_ptr<Instance> inst = InstanceOf(instance);
  if (!inst) return DMLERR_DLL_NOT_INITIALIZED;
  const UINT e = inst->lastError;
  // Reading the error clears it, so a second call returns 0 until something fails again.
  inst->lastError = 0;
  return e;
}

HSZ DdeCreateStringHandleA(DWORD instance, const char *text, int) {
  if (!InstanceOf(instance) || !text) return 0;
  return NewString(text);
}

BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz) {
  if (!InstanceOf(instance)) return FALSE;
  kxplat::PlainLock g(D().m);
  auto it = D().strings.find(hsz);
  if (it == D().strings.end()) return FALSE;
  if (--it->second.second <= 0) D().strings.erase(it);
  return TRUE;
}

// The count leaves out the terminating zero. For "System" with max 4 the buffer receives "Sys" and
// the result is 3; without a buffer the result is 6. An unknown handle reads as an empty text.
DWORD DdeQueryStringA(DWORD, HSZ hsz, char *out, DWORD max, int) {
  const std::string text = TextOf(hsz);
  if (out && max > 0) {
    const std::size_t n = std::min<std::size_t>(max - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
  }
  return static_cast<DWORD>(text.size());
}

int DdeCmpStringHandles(HSZ a, HSZ b) {
  const std::string x = Lower(TextOf(a)), y = Lower(TextOf(b));
  return x == y ? 0 : (x < y ? -1 : 1);
}

HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ, UINT command) {
  std::shared_ptr<Instance> inst = InstanceOf(instance);
  if (!inst) return 0;
  if (command == DNS_UNREGISTER) {
    StopService(*inst);
    return 1;
  }
  // An instance offers one service at a time: a second registration is refused until the first is
  // unregistered.
  if (command != DNS_REGISTER || !inst->window || inst->listenFd >= 0) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return 0;
  }
  const std::string name = TextOf(service);
  const std::string path = name.empty() ? std::string() : SocketPath(name);
  if (path.empty()) {
    inst->lastError = DMLERR_SYS_ERROR;
    return 0;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    inst->lastError = DMLERR_SYS_ERROR;
    return 0;
  }
  sockaddr_un a = AddressOf(path);
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  if (rc != 0 && errno == EADDRINUSE) {
    // A socket file left by a server that is gone is taken over; one that
    // still answers belongs to a live server.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The file alone does not tell whether its server still runs; only a successful connect does.
    // The file has to be removed before the second bind, which would otherwise fail with the same
    // error.
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (probe >= 0) close(probe);
    if (!live) {
      unlink(path.c_str());
      rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
  }
  if (rc != 0 || listen(fd, 8) != 0) {
    // The file is removed only if this call's bind made it. When bind failed because a live server
    // holds the name, unlinking would cut that server off from new clients.
    const bool ours = rc == 0;
    close(fd);
    if (ours) unlink(path.c_str());
    inst->lastError = DMLERR_SYS_ERROR;
    return 0;
  }
  // Name, path and descriptor are stored before the watch begins, because AcceptOne can run on the
  // waiting thread at once and uses them. They also let StopService undo everything if the watch
  // fails.
  inst->service = name;
  inst->path = path;
  inst->listenFd = fd;
  inst->listenWatch = kxplat::WatchFd(fd, [inst] { AcceptOne(inst); });
  if (!inst->listenWatch) {
    StopService(*inst);
    inst->lastError = DMLERR_SYS_ERROR;
    return 0;
  }
  return 1;
}

HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, void *) {
  std::shared_ptr<Instance> inst = InstanceOf(instance);
  if (!inst) return 0;
  const std::string name = TextOf(service);
  const std::string path = name.empty() ? std::string() : SocketPath(name);
  const int fd = path.empty() ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = AddressOf(path);
  std::uint8_t kind = 0;
  std::string reply;
  // The tests run in order and stop at the first failure: the server's user is checked before the
  // names are sent. The reply has a time limit because the server answers only after its window's
  // thread has handled the message.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || !PeerIsMe(fd) ||
      !WriteFrame(fd, kConnect, name + '\0' + TextOf(topic)) || !ReadFrame(fd, kConnectWaitMs, &kind, &reply) ||
      kind != kConnectReply || reply != "\x01") {
    if (fd >= 0) close(fd);
    inst->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return 0;
  }
  kxplat::PlainLock g(D().m);
  const HCONV conv = D().next++;
  D().clients[conv] = ClientConv{instance, fd};
  return conv;
}

BOOL DdeDisconnect(HCONV conv) {
  int fd;
  {
    kxplat::PlainLock g(D().m);
    auto it = D().clients.find(conv);
    if (it == D().clients.end()) return FALSE;
    fd = it->second.fd;
    D().clients.erase(it);
  }
  close(fd);
  return TRUE;
}

HDDEDATA DdeClientTransaction(const BYTE *data, DWORD length, HCONV conv, HSZ, UINT, UINT type, DWORD timeoutMs,
                              DWORD *result) {
  // The entry is copied so that the lock is not held while waiting for the server. Replies carry
  // no number to match them to a request, so a conversation can carry just one transaction at a
  // time.
  ClientConv c{};
  {
    kxplat::PlainLock g(D().m);
    auto it = D().clients.find(conv);
    if (it == D().clients.end()) return 0;
    c = it->second;
  }
  if (type != XTYP_EXECUTE || (!data && length) || length > kMaxFrame) {
    SetError(c.instance, DMLERR_INVALIDPARAMETER);
    return 0;
  }
  std::uint8_t kind = 0;
  std::string reply;
  // A negative limit makes ReadFrame wait without end.
  const std::int32_t wait = timeoutMs == INFINITE ? -1 : static_cast<std::int32_t>(timeoutMs);
  if (!WriteFrame(c.fd, kExecute, std::string(reinterpret_cast<const char *>(data), length)) ||
      !ReadFrame(c.fd, wait, &kind, &reply) || kind != kExecuteReply || reply.size() != 4) {
    // No answer: the conversation cannot be trusted any more.
    DdeDisconnect(conv);
    SetError(c.instance, DMLERR_EXECACKTIMEOUT);
    return 0;
  }
  const DWORD answer = DWORD(std::uint8_t(reply[0])) << 24 | DWORD(std::uint8_t(reply[1])) << 16 |
                       DWORD(std::uint8_t(reply[2])) << 8 | std::uint8_t(reply[3]);
  // Stored before the acknowledgement is tested, so the caller can see why a request was turned
  // down: DDE_FBUSY, 0x4000, lacks the DDE_FACK bit and gives 0 with the answer still in *result.
  if (result) *result = answer;
  if (!(answer & DDE_FACK)) {
    SetError(c.instance, DMLERR_NOTPROCESSED);
    return 0;
  }
  return 1;
}

// A null buffer gives the full size whatever max and offset are. With ten bytes stored, offset 8
// and max 4 copy two bytes; an offset at or past the end copies none.
DWORD DdeGetData(HDDEDATA data, BYTE *out, DWORD max, DWORD offset) {
  kxplat::PlainLock g(D().m);
  auto it = D().datas.find(data);
  if (it == D().datas.end()) return 0;
  const std::string &d = it->second;
  if (!out) return static_cast<DWORD>(d.size());
  if (offset >= d.size()) return 0;
  const std::size_t n = std::min<std::size_t>(max, d.size() - offset);
  std::memcpy(out, d.data() + offset, n);
  return static_cast<DWORD>(n);
}

int DdeRefusedPeers() { return D().refused; }

}  // namespace kxplat
