// A compiled VI that opens a connection to a loopback peer and reads from
// it (TCP Read in the mode and for the count the input names), and
// converts a name to an address (String To IP): the peer, driven by the
// input, sends arbitrary bytes and may close early. The read never gives
// more bytes than it asked for and reports its errors in its cluster; no
// input crashes the engine or writes past an output. The test clock moves
// the read's time-out along.
//
// Input: byte 0 the mode (0-3), bytes 1-2 the count (little-endian, up to
// 4095), byte 3 bit 0 closes the peer after sending, byte 4 the length of
// the name, then the name, then the bytes the peer sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxmain.h"
#include "kxdataspace.h"
#include "kxfpexec.h"
#include "kxinstrrec.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "startedapp.h"
#include "wevent.h"
#include "winapi.h"

namespace {

constexpr const char *kModeT = "e16(\"Standard\",\"Buffered\",\"CRLF\",\"Immediate\")";

struct Fixture {
  VIMaker m{"Fuzz Read.vi"};
  int host = -1;
  uInt16 port = 0;
  bool ok = false;
  Fixture() {
    const int32 address = m.Control("s", "address", false, {40, 40});
    const int32 portIn = m.Control("i32", "port", false, {40, 100});
    const int32 bytes = m.Control("i32", "bytes", false, {40, 160});
    const int32 mode = m.Control(kModeT, "mode", false, {40, 220});
    const int32 name = m.Control("s", "name", false, {40, 280});
    const int32 data = m.Control("s", "data", true, {300, 40});
    const int32 err = m.Control("{b,i32,s}", "read error", true, {300, 100});
    const int32 ip = m.Control("u32", "ip", true, {300, 160});
    const int32 timeout = m.ConstI32(100);
    const int32 open = m.Prim("TCOC"), read = m.Prim("TCRD"), toIP = m.Prim("TSIP");
    m.Wire(address, {m.Term(open, 2)});
    m.Wire(portIn, {m.Term(open, 3)});
    m.Wire(m.Term(open, 1), {m.Term(read, 7)});
    m.Wire(m.Term(open, 0), {m.Term(read, 4)});
    m.Wire(bytes, {m.Term(read, 5)});
    m.Wire(mode, {m.Term(read, 3)});
    m.Wire(timeout, {m.Term(read, 6)});
    m.Wire(m.Term(read, 1), {data});
    m.Wire(m.Term(read, 0), {err});
    m.Wire(name, {m.Term(toIP, 1)});
    m.Wire(m.Term(toIP, 0), {ip});
    if (m.Compile() != mgNoErr) return;
    host = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(host, reinterpret_cast<::sockaddr *>(&a), sizeof a) != 0 || ::listen(host, 4) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(host, reinterpret_cast<::sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    ok = true;
  }
};

UPtr Shown(InstrHandle vi, int32 k) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  return td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
}

void SetText(VIMaker &m, int32 k, const uint8_t *bytes, size_t n) {
  LStrHandle text = nullptr;
  if (NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(n)) != 0) return;
  if (n) std::memcpy((*text)->str, bytes, n);
  (*text)->cnt = int32(n);
  FPWriteControlValue(m.Panel(), m.Controller(k), &text);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

void Turn() {
  kxplat::MSG msg;
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  ChkOccurrences();
  WBackgroundSlice(0);
  WEvent e;
  while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
}

[[noreturn]] void Fail(const char *why) {
  std::fprintf(stderr, "tcpread_fuzz: %s\n", why);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kxplat::SetFakeClock(1'000'000'000, 0);
    if (!StartAppForFuzzing("ESys.threads=0\n")) return false;
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    return true;
  }();
  if (!started) Fail("the engine did not start");
  static Fixture f;
  if (!f.ok) Fail("the VI did not compile");
  if (size < 5) return 0;
  const int16 mode = int16(data[0] & 3);
  const int32 bytes = int32((data[1] | data[2] << 8) & 0xFFF);
  const bool closeEarly = data[3] & 1;
  const size_t nameLen = data[4] < size - 5 ? data[4] : size - 5;
  const uint8_t *name = data + 5;
  const uint8_t *payload = name + nameLen;
  const size_t payloadLen = size - 5 - nameLen;

  SetText(f.m, 0, reinterpret_cast<const uint8_t *>("127.0.0.1"), 9);
  int32 port = f.port;
  FPWriteControlValue(f.m.Panel(), f.m.Controller(1), &port);
  FPWriteControlValue(f.m.Panel(), f.m.Controller(2), &bytes);
  FPWriteControlValue(f.m.Panel(), f.m.Controller(3), &mode);
  SetText(f.m, 4, name, nameLen);
  if (DoRunCommand(f.m.vi(), 0) != 0) return 0;
  int peer = -1;
  for (int i = 0; i < 2000 && peer < 0; ++i) {
    Turn();
    ::sockaddr_in a{};
    socklen_t len = sizeof a;
    peer = ::accept4(f.host, reinterpret_cast<::sockaddr *>(&a), &len, SOCK_NONBLOCK);
  }
  if (peer >= 0) {
    if (payloadLen) (void)::send(peer, payload, payloadLen, MSG_NOSIGNAL);
    if (closeEarly) {
      ::close(peer);
      peer = -1;
    }
  }
  for (int i = 0; i < 20000 && VIExecState(f.m.vi()) != uInt32(viIdle); ++i) {
    Turn();
    if (i % 20 == 19) kxplat::AdvanceFakeClock(10'000);
  }
  if (peer >= 0) ::close(peer);
  if (VIExecState(f.m.vi()) != uInt32(viIdle)) Fail("the VI did not finish");
  LStrHandle got = nullptr;
  if (UPtr p = Shown(f.m.vi(), 5)) std::memcpy(&got, p, 4);
  if (got && *got && ((*got)->cnt < 0 || (*got)->cnt > bytes)) Fail("more bytes than asked");
  return 0;
}
