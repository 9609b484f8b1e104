// Windows Sockets 1.1 as the engine's connection manager uses it, over the
// host's sockets: stream sockets over IPv4, non-blocking mode, the
// asynchronous selection of events to a window of the window server, the
// host-name look-ups and the WSA error numbers.
//
// Sockets are ids in a generation-checked table, so a closed socket's id
// is refused (WSAENOTSOCK) even after its descriptor number comes back.
// Events chosen by WSAAsyncSelect are watched by one poller thread, which
// posts the chosen message with the socket in wParam and
// event | error << 16 in lParam, re-enabled as Winsock re-enables them:
// FD_READ again after each recv while data remain, FD_WRITE only after a
// send that would block, FD_ACCEPT after each accept while more wait,
// FD_CONNECT and FD_CLOSE once.
//
// Names are looked up first in a hosts table (a text file named by the
// setting KX_HOSTS_FILE or by SetHostsTable: lines "address name..." with
// '#' comments), then by the host's resolver. Look-ups are thread-safe:
// each thread has its own hostent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "winapi.h"

namespace kxplat {

using SOCKET = std::uint32_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET_W = 2;  // the address family of every socket here
constexpr int SOCK_STREAM_W = 1;
constexpr int IPPROTO_TCP_W = 6;
constexpr std::uint32_t INADDR_ANY_W = 0;
constexpr std::uint32_t INADDR_NONE_W = 0xFFFFFFFFu;

// ioctlsocket commands.
constexpr long FIONBIO_W = static_cast<long>(0x8004667Eu);
constexpr long FIONREAD_W = 0x4004667F;

// WSAAsyncSelect events.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

// Error numbers.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
  char *lpVendorInfo;
};

struct in_addr_w {
  std::uint32_t s_addr;  // network byte order
};
struct sockaddr_w {
  std::uint16_t sa_family;
  char sa_data[14];
};
struct sockaddr_in_w {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network byte order
  in_addr_w sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in_w) == 16, "an IPv4 socket address is 16 bytes");

struct hostent_w {
  char *h_name;
  char **h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char **h_addr_list;
};

int WSAStartup(WORD versionRequested, WSADATA *data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// A short text of an error number, for debug lines.
const char *WSAErrorText(int error);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr_w *address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr_w *address, int *length);
int connect(SOCKET s, const sockaddr_w *address, int length);
int recv(SOCKET s, char *buffer, int length, int flags);
int send(SOCKET s, const char *buffer, int length, int flags);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long command, std::uint32_t *argument);
int getsockname(SOCKET s, sockaddr_w *address, int *length);
int getpeername(SOCKET s, sockaddr_w *address, int *length);
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

int gethostname(char *name, int length);
std::uint32_t inet_addr(const char *text);
hostent_w *gethostbyname(const char *name);
hostent_w *gethostbyaddr(const char *address, int length, int type);

std::uint16_t htons_w(std::uint16_t v);
std::uint16_t ntohs_w(std::uint16_t v);
std::uint32_t htonl_w(std::uint32_t v);
std::uint32_t ntohl_w(std::uint32_t v);

// ---- Test switches ----
// Makes WSAStartup fail (WSASYSNOTREADY) while set.
void SetWSAStartupFailure(bool fail);
// The hosts table's file; empty falls back to the setting KX_HOSTS_FILE.
void SetHostsTable(const std::string &path);
// Called at the start of every name look-up with the name or dotted
// address asked for (a slow resolver in tests); empty removes it.
void SetResolverDelay(std::function<void(const char *)> delay);
// While false, names the hosts table lacks are not found (the host's
// resolver is not asked); true by default.
void SetHostResolver(bool useHost);
// The number of sockets open, and of messages the poller has posted.
int OpenSocketCount();
std::uint64_t PostedSocketMessages();

}  // namespace kxplat
