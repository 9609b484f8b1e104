// The frame-grabber driver's device-control records, sent by simulated
// processes through the I/O manager to a driver loaded on the kernel layer
// with three boards plugged in (2874, 2852, 2861). Any kernel fault (a
// touch of memory the driver does not own, a lock taken twice, a request
// lost or completed twice, a register access outside a window) ends the
// run; after every input the system is taken down and nothing may be left:
// no pool block of the driver, no non-cached block, no request, no
// interrupt, no mapping.
//
// Input: a sequence of steps.
//   byte 0: kind (low 2 bits): 0 or 1 a request of process 0 or 1, 2 an
//           action, 3 a request with a raw control code
//   request: byte 1 function (or, for kind 3, four bytes of control code),
//            byte 2 flags (bit 0 asynchronous; bits 1-2 what word 1
//            becomes: kept, a readable buffer of the process, a page it
//            cannot read, an address of memory it gave back; bit 3 word 0
//            becomes the board index of byte 3: 0..31 as is, 32 no board),
//            byte 3 board index, then u16 input length and u16 output
//            length (little-endian), then the input bytes
//   action: byte 1 chooses: 0 process 0 ends and a new one opens the
//           device, 1 its handle is closed and opened again, 2 board 0 is
//           stopped and started, 3 board 2 is surprise-removed
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "kernel.h"
#include "pcivyra.h"
#include "vyraboard.h"

namespace {

struct Reader {
  const std::uint8_t *p;
  std::size_t n;
  bool Empty() const { return n == 0; }
  std::uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
};

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "left behind: %s\n", what);
    std::abort();
  }
}

void Quiet(std::string_view, void *) {}

void Environment() {
  static bool ready = [] {
    // An empty registry: the driver uses its default of 50 buffer slots.
    static std::string root = (std::filesystem::temp_directory_path() / "pcivyra-fuzz-registry").string();
    std::filesystem::create_directories(root);
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    kxplat::SetFakeClock(1000000, 1000000);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    kxkernel::SetRequestPatienceMs(5000);
    kxkernel::SetRevokedQuarantineBytes(4u << 20);
    return true;
  }();
  (void)ready;
}

constexpr ULONG kLongestInput = 2048;
constexpr ULONG kLongestOutput = 1300;

struct Client {
  std::unique_ptr<kxkernel::Process> process;
  ULONG handle = 0;
  ULONG readable = 0;  // 8 KB of the process's memory, filled by the input
  ULONG hidden = 0;    // a page it cannot read
  ULONG revoked = 0;   // memory it gave back
  ULONG input = 0;     // the request records
  ULONG output = 0;

  explicit Client(int n) {
    process = std::make_unique<kxkernel::Process>("fuzz" + std::to_string(n));
    process->Open(u"\\\\.\\pcivyra0", &handle);
    readable = process->Allocate(8192);
    hidden = process->Allocate(4096, kxkernel::Access::None);
    revoked = process->Allocate(4096);
    process->Free(revoked);
    input = process->Allocate(kLongestInput);
    output = process->Allocate(kLongestOutput);
  }
};

using Outcomes = std::vector<std::unique_ptr<kxkernel::AsyncIo>>;

void Request(Client &c, Reader &in, bool raw, Outcomes &outcomes) {
  const ULONG code = raw ? in.U32() : VyraControlCode(in.Byte());
  const std::uint8_t flags = in.Byte();
  const std::uint8_t board = in.Byte();
  const ULONG inLength = in.U16() % (kLongestInput + 1);
  const ULONG outLength = in.U16() % (kLongestOutput + 1);
  std::vector<UCHAR> record(inLength);
  for (ULONG i = 0; i < inLength; ++i) record[i] = in.Byte();
  if (inLength >= 8) {
    ULONG word1 = 0;
    switch (flags >> 1 & 3) {
      case 1: word1 = c.readable + (board % 64) * 64; break;
      case 2: word1 = c.hidden; break;
      case 3: word1 = c.revoked; break;
      default: break;
    }
    if (flags >> 1 & 3) std::memcpy(record.data() + 4, &word1, 4);
  }
  if ((flags & 8) && inLength >= 4) {
    const ULONG index = board % 33 == 32 ? kVyraNoBoard : board % 33;
    std::memcpy(record.data(), &index, 4);
  }
  kxkernel::Process &p = *c.process;
  // The records end where the process's buffers end, so that a driver
  // reading past them is caught.
  const ULONG input = inLength ? c.input + kLongestInput - inLength : 0;
  const ULONG output = outLength ? c.output + ((kLongestOutput + 4095) & ~4095u) - outLength : 0;
  if (inLength) p.Write(input, record.data(), inLength);
  // A watch request stays pending: it is never waited for.
  const bool async = (flags & 1) || VyraFunctionOf(code) == kVyraWatchProcess;
  kxkernel::AsyncIo *a = nullptr;
  if (async) {
    outcomes.push_back(std::make_unique<kxkernel::AsyncIo>());
    a = outcomes.back().get();
  }
  ULONG returned = 0;
  p.DeviceIoControl(c.handle, code, input, inLength, output, outLength, &returned, a);
  if (returned > outLength) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Environment();
  PDRIVER_OBJECT driver = nullptr;
  if (kxkernel::LoadDriver(u"pcivyra", DriverEntry, &driver) != STATUS_SUCCESS) std::abort();
  std::vector<std::unique_ptr<vyraboard::VyraBoard>> boards;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes;
  for (auto [model, revision] : {std::pair{0x2874u, 4u}, {0x2852u, 2u}, {0x2861u, 3u}}) {
    boards.push_back(std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(model, revision)));
    nodes.push_back(kxkernel::PlugDevice(driver, boards.back().get()));
  }
  Outcomes outcomes;  // outlives the processes, whose end completes them
  {
    std::unique_ptr<Client> clients[2] = {std::make_unique<Client>(0), std::make_unique<Client>(1)};
    for (int n = 0; n < 2; ++n)
      clients[n]->process->Write(clients[n]->readable, data, static_cast<ULONG>(size < 8192 ? size : 8192));
    Reader in{data, size};
    for (int steps = 0; steps < 64 && !in.Empty(); ++steps) {
      const std::uint8_t kind = in.Byte() & 3;
      if (kind <= 1) {
        Request(*clients[kind], in, false, outcomes);
      } else if (kind == 3) {
        Request(*clients[0], in, true, outcomes);
      } else {
        switch (in.Byte() & 3) {
          case 0:
            clients[0] = std::make_unique<Client>(2);
            break;
          case 1:
            clients[1]->process->Close(clients[1]->handle);
            clients[1]->process->Open(u"\\\\.\\pcivyra0", &clients[1]->handle);
            break;
          case 2:
            nodes[0]->Stop();
            nodes[0]->Start();
            break;
          case 3:
            if (!nodes[2]->Removed()) nodes[2]->SurpriseRemove();
            break;
        }
      }
    }
  }  // the processes end: their requests are cancelled, their handles closed
  nodes.clear();
  Check(kxkernel::UnloadDriver(driver) == STATUS_SUCCESS, "the driver could not unload");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("VYRA")) == 0, "pool blocks of the driver");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl ")) == 0, "memory descriptors");
  Check(kxkernel::NonCachedBlocks() == 0, "non-cached blocks");
  Check(kxkernel::RequestsInFlight() == 0, "requests");
  Check(kxkernel::ConnectedInterruptsTotal() == 0, "interrupt connections");
  Check(kxkernel::PluggedDevices() == 0, "devices");
  Check(kxkernel::OpenRegistryHandles() == 0, "registry handles");
  for (auto &o : outcomes) Check(o->Completed(), "a request that never completed");
  return 0;
}
