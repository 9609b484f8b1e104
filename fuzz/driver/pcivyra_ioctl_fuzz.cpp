// The frame-grabber driver's device-control records, sent by simulated
// processes through the I/O manager to a driver loaded on the kernel layer
// with three boards plugged in (2874 of revision 2, 2852, 2861), the
// cameras on the two digital boards' serial lines answering as the input
// scripts them. Any kernel fault (a touch of memory the driver does not
// own, pages left locked when a process ends, DMA or a serial transfer into
// memory nobody holds, a lock taken twice, a request lost or completed
// twice, a register access outside a window) ends the run; after every
// input the system is taken down and nothing may be left: no pool block of
// the driver, no non-cached block, no locked page, no request, no
// interrupt, no mapping.
//
// Input: a sequence of steps.
//   byte 0: kind (low 2 bits): 0 or 1 a request of process 0 or 1, 2 an
//           action, 3 a request with a raw control code; for a request,
//           bit 2 makes word 4 the address word instead (the pulse record
//           of function 10), bit 3 makes word 7 an index word the process
//           can write and bit 4 one it can only read (function 10's line
//           reservation); for an action, bit 2 makes it a configuration
//           step (below)
//   request: byte 1 function (or, for kind 3, four bytes of control code),
//            byte 2 flags (bit 0 asynchronous; bits 1-2 what the address
//            word becomes: kept, a buffer of the process, a page it cannot
//            read (bit 7 set: a page it can only read), an address of
//            memory it gave back; bit 3 word 0 becomes the board index of
//            byte 3: 0..31 as is, 32 no board; bits 4-5 which word is the
//            address word: 1, 2, 9 (word 2 then the buffer's start), or 1
//            with word 2 a length of 1 to 3 whole pages; bit 6 the buffer
//            address is page-aligned rather than byte 3 x 64 into the
//            buffer, which holds the input's first bytes), byte 3 board
//            index, then u16 input length and u16 output length
//            (little-endian), then the input bytes
//   action: byte 1 chooses (low 3 bits): 0 process 0 ends and a new one
//           opens the device, 1 process 1's handle is closed and opened
//           again, 2 board 0 is stopped and started, 3 board 2 is
//           surprise-removed, 4 and 5 the camera of board 0 or 2 sends the
//           bytes that follow (a count byte, then the bytes), 6 board 0's
//           camera is scripted: a request and a reply (count byte and
//           bytes each),
//           7 process 1 ends and a new one opens the device
//   configuration step: byte 1 chooses (low 2 bits): 0 a trigger program,
//           1 the frame counters, 2 or 3 the trigger program taken down as
//           a stop does; on the board of the next byte (mod 3); 0 and 1
//           then take the configuration record's words: a u32 for word 101
//           (the step count), a byte n (mod 33) and n pairs of a byte (word
//           index) and a u32 value
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "fuzztemp.h"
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

// A count byte and that many bytes.
std::string Text(Reader &in) {
  std::string s(in.Byte(), '\0');
  for (char &c : s) c = static_cast<char>(in.Byte());
  return s;
}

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
    static std::string root = std::string(kxfuzz::TempFolder()) + "/registry";
    std::filesystem::create_directories(root);
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    kxplat::SetFakeClock(1000000, 1000000);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    kxkernel::SetRequestPatienceMs(5000);
    kxkernel::SetRevokedQuarantineBytes(4u << 20);
    // The bounded hardware waits (an FPGA that never reports done) end in a
    // thousand readings of the system time rather than a hundred thousand.
    kxkernel::SetTimeReadingStepUs(1000);
    return true;
  }();
  (void)ready;
}

constexpr ULONG kLongestInput = 2048;
constexpr ULONG kLongestOutput = 1300;
constexpr ULONG kReadable = 12288;

struct Client {
  std::unique_ptr<kxkernel::Process> process;
  ULONG handle = 0;
  ULONG readable = 0;  // 12 KB of the process's memory, filled by the input
  ULONG hidden = 0;    // a page it cannot read
  ULONG readOnly = 0;  // a page it can only read
  ULONG revoked = 0;   // memory it gave back
  ULONG input = 0;     // the request records
  ULONG output = 0;
  ULONG index = 0;     // a word for the driver to write

  explicit Client(int n) {
    process = std::make_unique<kxkernel::Process>("fuzz" + std::to_string(n));
    process->Open(u"\\\\.\\pcivyra0", &handle);
    readable = process->Allocate(kReadable);
    hidden = process->Allocate(4096, kxkernel::Access::None);
    readOnly = process->Allocate(4096, kxkernel::Access::Read);
    revoked = process->Allocate(4096);
    process->Free(revoked);
    input = process->Allocate(kLongestInput);
    output = process->Allocate(kLongestOutput);
    index = process->Allocate(4);
  }
};

using Outcomes = std::vector<std::unique_ptr<kxkernel::AsyncIo>>;

void Request(Client &c, Reader &in, bool raw, std::uint8_t kindByte, Outcomes &outcomes) {
  const ULONG code = raw ? in.U32() : VyraControlCode(in.Byte());
  const std::uint8_t flags = in.Byte();
  const std::uint8_t board = in.Byte();
  const ULONG inLength = in.U16() % (kLongestInput + 1);
  const ULONG outLength = in.U16() % (kLongestOutput + 1);
  std::vector<UCHAR> record(inLength);
  for (ULONG i = 0; i < inLength; ++i) record[i] = in.Byte();
  static const ULONG kAddressWord[4] = {1, 2, 9, 1};
  const ULONG at = kindByte & 4 ? 4 : kAddressWord[flags >> 4 & 3];
  if ((flags >> 1 & 3) && inLength >= 4 * at + 4) {
    ULONG address = 0;
    switch (flags >> 1 & 3) {
      case 1: address = c.readable + (flags & 0x40 ? 0 : (board % 64) * 64); break;
      case 2: address = flags & 0x80 ? c.readOnly : c.hidden; break;
      default: address = c.revoked; break;
    }
    std::memcpy(record.data() + 4 * at, &address, 4);
    // A second region goes with the buffer at the start of the memory.
    if (at == 9) std::memcpy(record.data() + 8, &c.readable, 4);
    if (at != 4 && (flags >> 4 & 3) == 3 && inLength >= 12) {
      const ULONG pages = 4096u * (1 + board % 3);
      std::memcpy(record.data() + 8, &pages, 4);
    }
  }
  if ((kindByte & 0x18) && inLength >= 32) {
    const ULONG word7 = kindByte & 8 ? c.index : c.readOnly;
    std::memcpy(record.data() + 28, &word7, 4);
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

// A family B configuration record from the input: the step count, then
// sparse words.
VYRA_FAMILY_B_CONFIG ConfigRecord(Reader &in) {
  VYRA_FAMILY_B_CONFIG record{};
  record.word[101] = in.U32();
  const int pairs = in.Byte() % 33;
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t at = in.Byte();
    record.word[at % kVyraConfigWords] = in.U32();
  }
  return record;
}

// The set-ups that a family B configuration runs under the global lock,
// on a board that is started.
void ConfigurationStep(Reader &in) {
  const int what = in.Byte() & 3;
  VYRA_BOARD *board = &VyraData.boards[in.Byte() % 3];
  const VYRA_FAMILY_B_CONFIG record = what >= 2 ? VYRA_FAMILY_B_CONFIG{} : ConfigRecord(in);
  if (!board->initialized || !IsFamilyB(board->modelCode)) return;
  GlobalLockHold hold;
  if (what == 0) SetupTriggerProgram(board, record);
  else if (what == 1) SetupFrameCounters(board, record);
  else TakeDownTriggerProgram(board);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Environment();
  PDRIVER_OBJECT driver = nullptr;
  if (kxkernel::LoadDriver(u"pcivyra", DriverEntry, &driver) != STATUS_SUCCESS) std::abort();
  std::vector<std::unique_ptr<vyraboard::VyraBoard>> boards;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes;
  for (auto [model, revision] : {std::pair{0x2874u, 2u}, {0x2852u, 2u}, {0x2861u, 3u}}) {
    boards.push_back(std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(model, revision)));
    nodes.push_back(kxkernel::PlugDevice(driver, boards.back().get()));
  }
  Outcomes outcomes;  // outlives the processes, whose end completes them
  {
    std::unique_ptr<Client> clients[2] = {std::make_unique<Client>(0), std::make_unique<Client>(1)};
    for (int n = 0; n < 2; ++n)
      clients[n]->process->Write(clients[n]->readable, data, static_cast<ULONG>(size < kReadable ? size : kReadable));
    Reader in{data, size};
    for (int steps = 0; steps < 64 && !in.Empty(); ++steps) {
      const std::uint8_t kindByte = in.Byte();
      const std::uint8_t kind = kindByte & 3;
      if (kind <= 1) {
        Request(*clients[kind], in, false, kindByte, outcomes);
      } else if (kind == 3) {
        Request(*clients[0], in, true, kindByte, outcomes);
      } else if (kindByte & 4) {
        ConfigurationStep(in);
      } else {
        const std::uint8_t action = in.Byte() & 7;
        switch (action) {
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
          case 4:
          case 5: {
            const std::string bytes = Text(in);
            boards[action == 4 ? 0 : 2]->WithCamera([&](vyraboard::SerialCamera &camera) { camera.Send(bytes); });
            break;
          }
          case 6: {
            const std::string request = Text(in), reply = Text(in);
            boards[0]->WithCamera([&](vyraboard::SerialCamera &camera) { camera.Answer(request, reply); });
            break;
          }
          case 7:
            clients[1] = std::make_unique<Client>(3);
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
  Check(kxkernel::FramesHeld() == 0, "locked pages or non-cached memory");
  for (auto &o : outcomes) Check(o->Completed(), "a request that never completed");
  return 0;
}
