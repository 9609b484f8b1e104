// VISA reads and writes through the asynchronous protocol against raw
// socket I/O to the same loopback instrument (the VISA library of our own
// runs it on 127.0.0.1): 10,000 "*IDN?" round trips, and one 100 MB block.
// The instrument serves one connection at a time, so each benchmark opens
// its own and closes it at the end. Real time: the transfers run on the
// library's worker and the instrument's thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kxvisa.h"
#include "mgmemory.h"
#include "module.h"
#include "ratioreporter.h"

namespace {

// Each benchmark iteration runs this many round trips, so a reported time covers the whole batch
// and not one query.
constexpr int kTrips = 10000;
// 100 << 20 is 104,857,600 bytes, the size asked for in the BLOCK command; the readers allow one
// byte more for the newline.
constexpr uInt32 kBlock = 100u << 20;
// Stays 0 until main has started the loopback instrument; OpenVisa and OpenRaw both read it, so
// they must run after that.
int gPort = 0;

// Builds a counted string: a 4-byte length and then the bytes, without a terminator, so "*IDN?\n"
// takes 4 + 6 = 10 bytes. The caller owns the handle and frees it with DSDisposeHandle.
LStrHandle NewStr(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

// One transfer through the protocol, polling as the generated code does.
void Transfer(bool read, int32 ref, LStrHandle s, uInt32 count) {
  // The state and the count live on this stack frame, so the function must not return while the
  // transfer is pending.
  VisaAsyncState st{};
  uInt32 got = 0;
  // The first call, in the async phase, starts the transfer; the later ones pass the same
  // arguments and state in the poll phase until pending clears. If it is already clear after the
  // first call, the loop is skipped.
  st.phase = kVisaPhaseAsync;
  read ? VisaRead(ref, s, count, &got, &st) : VisaWrite(ref, s, &got, &st);
  st.phase = kVisaPhasePoll;
  while (st.pending) {
    // Gives up the processor between polls so that the worker and the instrument's thread can run.
    std::this_thread::yield();
    read ? VisaRead(ref, s, count, &got, &st) : VisaWrite(ref, s, &got, &st);
  }
}

int32 OpenVisa() {
  LStrHandle name = NewStr("TCPIP0::127.0.0.1::" + std::to_string(gPort) + "::SOCKET");
  int32 ref = 0;
  VisaOpen(name, 0, 0, nullptr, &ref);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  return ref;
}

int OpenRaw() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(gPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  // Turns off Nagle's algorithm, so that a short query is sent at once and not held back to be
  // merged with later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads up to and with the newline.
size_t RawLine(int fd, char *buf, size_t cap) {
  size_t n = 0;
  // TCP may deliver one reply in several pieces, so reading goes on until a piece ends in a
  // newline, the buffer is full, or recv reports a close or an error.
  while (n < cap) {
    const ssize_t k = ::recv(fd, buf + n, cap - n, 0);
    if (k <= 0) break;
    n += size_t(k);
    // Looks only at the last byte of each piece, which is enough while one query at a time awaits
    // its reply.
    if (buf[n - 1] == '\n') break;
  }
  return n;
}

void BM_Visa_Idn(benchmark::State &state) {
  const int32 ref = OpenVisa();
  // Both handles are made once and reused for every trip, which keeps their creation out of the
  // timed loop.
  LStrHandle idn = NewStr("*IDN?\n"), reply = NewStr("");
  for (auto _ : state)
    for (int i = 0; i < kTrips; ++i) {
      Transfer(false, ref, idn, 0);
      Transfer(true, ref, reply, 256);
    }
  VisaClose(ref);
  DSDisposeHandle(reinterpret_cast<UHandle>(idn));
  DSDisposeHandle(reinterpret_cast<UHandle>(reply));
}

void BM_Raw_Idn(benchmark::State &state) {
  const int fd = OpenRaw();
  char buf[256];
  for (auto _ : state)
    for (int i = 0; i < kTrips; ++i) {
      ::send(fd, "*IDN?\n", 6, MSG_NOSIGNAL);
      RawLine(fd, buf, sizeof buf);
    }
  ::close(fd);
}

void BM_Visa_Block(benchmark::State &state) {
  const int32 ref = OpenVisa();
  LStrHandle ask = NewStr("BLOCK " + std::to_string(kBlock) + "\n"), reply = NewStr("");
  // VISA counts this timeout in milliseconds: one minute for each transfer of the large block.
  VisaSetAttribute(ref, kViAttrTmoValue, 60000);
  for (auto _ : state) {
    Transfer(false, ref, ask, 0);
    Transfer(true, ref, reply, kBlock + 1);
  }
  VisaClose(ref);
  DSDisposeHandle(reinterpret_cast<UHandle>(ask));
  DSDisposeHandle(reinterpret_cast<UHandle>(reply));
}

void BM_Raw_Block(benchmark::State &state) {
  const int fd = OpenRaw();
  const std::string ask = "BLOCK " + std::to_string(kBlock) + "\n";
  // Allocated and zeroed before timing starts, so the loop doesn't pay for the first touch of
  // these pages.
  std::vector<char> buf(kBlock + 1);
  for (auto _ : state) {
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    RawLine(fd, buf.data(), buf.size());
  }
  ::close(fd);
}

// The iteration count and the real-time setting become part of the reported name, as in
// "BM_Visa_Idn/iterations:3/real_time"; main looks the results up by these names, so change both
// together.
BENCHMARK(BM_Visa_Idn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Raw_Idn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Visa_Block)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Raw_Block)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones()) return 1;
  int err = 0;
  void *lib = kxplat::ModuleLoad(KX_VISA32, &err);
  auto sw = lib ? reinterpret_cast<int32 (*)(const char *, int32)>(kxplat::ModuleSymbol(lib, "visa32_switch", &err))
                : nullptr;
  // The order matters: without the switch function neither manager call is made, and the library
  // is loaded only once VisaMgrInit has returned 0.
  if (!sw || VisaMgrInit() != 0 || VLoadVisaLib() != 0) {
    std::fprintf(stderr, "the VISA library cannot be loaded\n");
    return 1;
  }
  // Starting the loopback instrument returns the port that the benchmarks connect to.
  gPort = sw("loopback", 1);
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("10^4 *IDN? round trips, VISA protocol / raw socket (goal: within 2)",
                 "BM_Visa_Idn/iterations:3/real_time", "BM_Raw_Idn/iterations:3/real_time");
    r.PrintRatio("100 MB read, VISA protocol / raw socket (goal: within 1.5)",
                 "BM_Visa_Block/iterations:3/real_time", "BM_Raw_Block/iterations:3/real_time");
  });
  VisaMgrShutdown();
  // The switch function lies inside the module, so the instrument is stopped before ModuleFree
  // unloads it.
  sw("loopback", 0);
  kxplat::ModuleFree(lib, nullptr);
  return rc;
}
