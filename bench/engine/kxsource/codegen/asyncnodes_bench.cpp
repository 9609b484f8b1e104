// Compiled waits and TCP nodes against C++ on the real clock, in one run
// (the engine started as kxrun starts it, headless, every VI on the thread
// of the benchmark):
//
//  - 1 MB in pieces of 64 KB over loopback: a compiled Write VI and a
//    compiled Read VI run side by side once per piece on one connection of
//    the connection manager; the peer is two C++ threads writing and
//    reading the same pieces with blocking sockets. Goal: within 2x.
//  - 1,000 waits of 1 ms: a compiled Wait (ms) VI run 1,000 times; the
//    peer calls std::this_thread::sleep_for. The mean time of a wait is
//    printed with its overshoot over 1 ms, and the ratio. Goal: within 2x.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connect.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxfileio.h"
#include "kxfpexec.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxrunctl.h"
#include "kxtcp.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "ratioreporter.h"
#include "startedengine.h"
#include "wevent.h"
#include "winapi.h"
#include "winsock.h"
#include "wservices.h"

namespace {

// Sixteen pieces of 65,536 bytes make 1,048,576 bytes, the 1 MB that both transfer benchmarks move
// in each iteration.
constexpr int32 kPiece = 65536, kPieces = 16, kWaits = 1000;
constexpr const char *kModeT = "e16(\"Standard\",\"Buffered\",\"CRLF\",\"Immediate\")";

bool StartEngine() { return kxtest::StartHeadlessEngine("kxasyncbench", true); }

// One pass of the message loop by hand: queued window messages, then occurrences, one background
// slice and the queued events. The VIs run on this same thread, so a wait for a VI or a connection
// has to keep calling this; a plain sleep would stop the very work it waits for.
void Turn() {
  kxplat::MSG msg;
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  ChkOccurrences();
  WBackgroundSlice(0);
  WEvent e;
  while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
}
bool Idle(InstrHandle vi) { return VIExecState(vi) == uInt32(viIdle); }

void SetValue(VIMaker &m, int32 k, const void *v) { FPWriteControlValue(m.Panel(), m.Controller(k), v); }
// A string control's value is a handle, so SetValue gets the address of the handle and not of the
// characters. The handle is made and disposed of here. If it can't be allocated, the control keeps
// its old value.
void SetText(VIMaker &m, int32 k, const std::string &s) {
  LStrHandle text = nullptr;
  if (NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(s.size()))) return;
  std::memcpy((*text)->str, s.data(), s.size());
  (*text)->cnt = int32(s.size());
  SetValue(m, k, &text);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}
// Walks from the VI's data space to the entry of control k, its type and its shown buffer. Each
// step is skipped once one before it gave null, and the result is then -1, which no piece count
// can equal.
int32 ShownI32(InstrHandle vi, int32 k) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  int32 v = -1;
  if (p) std::memcpy(&v, p, 4);
  return v;
}

// Takes the same path as ShownI32 but reads inside an error cluster {b,i32,s}. The boolean fills
// byte 0 and the code follows directly at byte 1, so the integer is unaligned and has to be copied
// with memcpy. The result is 0 when there is no value to read.
int32 ErrorCode(InstrHandle vi, int32 k) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  int32 code = 0;
  if (p) std::memcpy(&code, p + 1, 4);
  return code;
}

// The shown value of a string is a 4-byte handle, copied out before its count is read. A null
// handle gives -1 rather than 0, so it can't pass for a string of known length.
int32 ReadCount(InstrHandle vi, int32 k) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  LStrHandle h = nullptr;
  if (p) std::memcpy(&h, p, 4);
  return h && *h ? (*h)->cnt : -1;
}

// A connected pair of the manager's connections (not a VI's: they stay
// open across the VIs' runs).
bool ManagerPair(MagicCookie *a, MagicCookie *b) {
  // Port 0 lets the system choose a free port, so the benchmark can't collide with a port in use.
  // The number chosen is read back with getsockname below.
  uInt16 any = 0;
  LVRefNum listener = 0;
  if (TCPCreateListenCover(&any, &listener)) {
    std::fprintf(stderr, "no listener\n");
    return false;
  }
  // The variable goes in holding the listener's refnum and is used afterwards as the system's
  // socket, which getsockname needs.
  int32 socket = listener;
  uInt16 port = 0;
  if (GetManagerLong(&socket, 5)) {
    std::fprintf(stderr, "no socket\n");
    return false;
  }
  kxplat::sockaddr_in_w addr{};
  int len = sizeof addr;
  if (kxplat::getsockname(kxplat::SOCKET(socket), reinterpret_cast<kxplat::sockaddr_w *>(&addr), &len)) return false;
  port = ntohs(addr.sin_port);
  // The records outlive this call: a completion may come after it.
  static TCPWaitRec w{};
  static LVRefNum conn = 0;
  LStrHandle host = nullptr;
  NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&host), 9);
  std::memcpy((*host)->str, "127.0.0.1", 9);
  (*host)->cnt = 9;
  // Both ends live on this one thread, so the open may only be started here. ncInProgress is
  // therefore a normal answer, and the turns below carry the open to its end.
  MgErr err = TCPOpenConCover(&w, -1, nullptr, &port, &conn, host);
  if (err && err != ncInProgress) std::fprintf(stderr, "open: %d\n", int(err));
  DSDisposeHandle(reinterpret_cast<UHandle>(host));
  static LVRefNum accepted = 0;
  static TCPWaitRec wr{};
  // The accepted connection's refnum is delivered through this pointer, which is what lets the
  // loop below watch the variable for a change from 0.
  wr.out = &accepted;
  wr.listener = listener;
  TCPWaitListenCover(&wr);
  // The loops are bounded by a count of turns, so a connection that never comes ends in the
  // message below and not in a hang. The last loop matters only if the open was still in progress,
  // and it stops on an error or once conn is a valid connection refnum.
  for (int i = 0; i < 1000000 && !accepted; ++i) Turn();
  for (int i = 0; i < 1000; ++i) Turn();
  for (int i = 0; i < 100000 && err == ncInProgress && w.err == 0 && !FPIsARefnum(conn, kRefNetConn, 0); ++i) Turn();
  // One connection is all that is wanted, so the listener goes once the accept has had its turns.
  NCClose(listener);
  if (!accepted || !conn) std::fprintf(stderr, "accepted %d, opened %d\n", int(accepted), int(conn));
  *a = conn;
  *b = accepted;
  return conn && accepted;
}

// The controls are numbered in the order they are made: 0 connection, 1 data, 2 written, 3 error.
// The benchmark sets and reads them by these numbers, so a control added in between would shift
// them. Wire takes the source first and then the list of its sinks.
struct WriteVI {
  VIMaker m{"Bench Write.vi"};
  WriteVI() {
    const int32 c = m.Control("r5", "connection", false, {40, 40});
    const int32 d = m.Control("s", "data", false, {40, 100});
    const int32 n = m.Control("i32", "written", true, {300, 40});
    const int32 e = m.Control("{b,i32,s}", "error", true, {300, 100});
    const int32 p = m.Prim("TCWT");
    m.Wire(c, {m.Term(p, 3)});
    m.Wire(d, {m.Term(p, 4)});
    m.Wire(m.Term(p, 1), {n});
    m.Wire(m.Term(p, 0), {e});
    m.Compile();
  }
};
// Numbered like the Write VI's: 0 connection, 1 bytes, 2 mode, 3 data. There is no error
// indicator, so a failed read shows only in the length of data.
struct ReadVI {
  VIMaker m{"Bench Read.vi"};
  ReadVI() {
    const int32 c = m.Control("r5", "connection", false, {40, 40});
    const int32 n = m.Control("i32", "bytes", false, {40, 100});
    const int32 mode = m.Control(kModeT, "mode", false, {40, 160});
    const int32 d = m.Control("s", "data", true, {300, 40});
    const int32 p = m.Prim("TCRD");
    m.Wire(c, {m.Term(p, 7)});
    m.Wire(n, {m.Term(p, 5)});
    m.Wire(mode, {m.Term(p, 3)});
    m.Wire(m.Term(p, 1), {d});
    m.Compile();
  }
};

void BM_MegabyteVI(benchmark::State &state) {
  if (!StartEngine()) return state.SkipWithError("the engine did not start");
  MagicCookie a = 0, b = 0;
  if (!ManagerPair(&a, &b)) return state.SkipWithError("no connection");
  WriteVI w;
  ReadVI r;
  if (!Rec(w.m.vi())->cs || !Rec(r.m.vi())->cs) return state.SkipWithError("the VIs did not compile");
  SetValue(w.m, 0, &a);
  SetText(w.m, 1, std::string(kPiece, 'k'));
  SetValue(r.m, 0, &b);
  // SetValue takes an untyped pointer, so each variable must have the width of its control: 32
  // bits for the i32 count, 16 bits for the e16 mode. Mode 0 is the first name in kModeT,
  // Standard.
  const int32 bytes = kPiece;
  const int16 mode = 0;
  SetValue(r.m, 1, &bytes);
  SetValue(r.m, 2, &mode);
  for (auto _ : state) {
    for (int32 i = 0; i < kPieces; ++i) {
      // Both VIs are started before either is waited for. Waiting for the write alone could stall
      // once the socket buffers were full, with no read under way to empty them.
      DoRunCommand(w.m.vi(), 0);
      DoRunCommand(r.m.vi(), 0);
      for (int32 t = 0; t < 10000000 && !(Idle(w.m.vi()) && Idle(r.m.vi())); ++t) Turn();
      // The details go to stderr first because the skip messages below don't tell which piece
      // failed or with what error code.
      if (ShownI32(w.m.vi(), 2) != kPiece || ReadCount(r.m.vi(), 3) != kPiece)
        std::fprintf(stderr, "piece %d: error %d, written %d, read %d, idle %d %d\n", int(i), ErrorCode(w.m.vi(), 3),
                     int(ShownI32(w.m.vi(), 2)),
                     int(ReadCount(r.m.vi(), 3)), int(Idle(w.m.vi())), int(Idle(r.m.vi())));
      if (ShownI32(w.m.vi(), 2) != kPiece) state.SkipWithError("a piece was not written whole");
      if (ReadCount(r.m.vi(), 3) != kPiece) state.SkipWithError("a piece was not read whole");
    }
  }
  DisposeVI(w.m.vi(), 1);
  DisposeVI(r.m.vi(), 1);
  // The connections belong to this function and not to the VIs, so disposing of the VIs doesn't
  // replace closing them.
  NCClose(a);
  NCClose(b);
}

void BM_MegabyteC(benchmark::State &state) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<::sockaddr *>(&addr), sizeof addr);
  ::listen(l, 1);
  // The bind left the port at 0 for the system to choose. getsockname writes the real one into
  // addr, which the connect below then uses.
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<::sockaddr *>(&addr), &len);
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<::sockaddr *>(&addr), sizeof addr);
  // Connecting before accepting works on a single thread because the system completes the
  // handshake for a listening socket and queues the connection in its backlog.
  const int s = ::accept(l, nullptr, nullptr);
  const std::vector<char> piece(kPiece, 'k');
  for (auto _ : state) {
    std::thread writer([&] {
      // send may take less than it is given, so the rest is offered again: if 40,000 of 65,536
      // bytes go, the next call offers 25,536.
      for (int32 i = 0; i < kPieces; ++i)
        for (size_t done = 0; done < piece.size();) done += size_t(::send(c, piece.data() + done, piece.size() - done, 0));
    });
    std::thread reader([&] {
      std::vector<char> in(kPiece);
      // A stream keeps no piece boundaries. Asking for at most the bytes still missing stops a
      // read from running into the next piece.
      for (int32 i = 0; i < kPieces; ++i)
        for (size_t got = 0; got < in.size();) got += size_t(::recv(s, in.data() + got, in.size() - got, 0));
    });
    // Joining inside the iteration makes the time cover the last byte received, and also the start
    // and end of both threads.
    writer.join();
    reader.join();
  }
  ::close(c);
  ::close(s);
  ::close(l);
}

struct WaitVI {
  VIMaker m{"Bench Wait.vi"};
  WaitVI() {
    const int32 ms = m.Control("u32", "ms", false, {40, 40});
    const int32 w = m.Prim("WAIT");
    m.Wire(ms, {m.Term(w, 1)});
    m.Compile();
  }
};

void BM_WaitsVI(benchmark::State &state) {
  if (!StartEngine()) return state.SkipWithError("the engine did not start");
  WaitVI v;
  if (!Rec(v.m.vi())->cs) return state.SkipWithError("the VI did not compile");
  const uInt32 one = 1;
  SetValue(v.m, 0, &one);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int32 i = 0; i < kWaits; ++i) {
      // Each wait is timed from the run command until the VI is idle again, so the cost of
      // starting and ending a run counts as overshoot.
      DoRunCommand(v.m.vi(), 0);
      while (!Idle(v.m.vi())) Turn();
    }
    total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  // The total is in milliseconds and each wait asks for 1 ms: a total of 1,080 ms over 1,000 waits
  // gives 1.08 - 1 = 0.08 ms of overshoot.
  state.counters["overshoot_ms"] = total / kWaits - 1;
  DisposeVI(v.m.vi(), 1);
}

void BM_WaitsC(benchmark::State &state) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int32 i = 0; i < kWaits; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["overshoot_ms"] = total / kWaits - 1;
}

// Real time is used because a sleeping thread, or work done on other threads, would hardly show in
// this thread's CPU time.
BENCHMARK(BM_MegabyteVI)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MegabyteC)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaitsVI)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaitsC)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal,
                                    kx::bench::RatioReporter::Keep::kFastest);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: 1 MB over loopback within 2x of two C++ threads, 1 ms waits within 2x of sleep_for\n");
    r.PrintRatio("1 MB in 64 KB pieces, VIs/C++ threads (goal 2)", "BM_MegabyteVI", "BM_MegabyteC");
    r.PrintRatio("1,000 waits of 1 ms, VI/sleep_for (goal 2)", "BM_WaitsVI", "BM_WaitsC");
  });
  // Only the VI benchmarks start the engine, so a run filtered down to the C++ peers has nothing
  // to clean up.
  if (kxtest::HeadlessEngineStarted()) AppCleanup();
  return status;
}
