// Family A descriptor chains and interrupt handling.
//
// Chain building: 16 locked buffers of 4096 x 4096 8-bit pixels (4096
// pages each), bottom-up. The builder (under the global spin lock, as
// function 7 runs it) and the whole of function 7 (copying the caller's
// records in, programming the board, measuring, allocating the chain's
// memory, building, copying the filled-in words back) are measured against
// a plain loop that writes the same data descriptors from the same page
// lists into an array (no chain pages to turn, no end blocks, no checks).
// The goal is the builder within 2x of the plain loop.
//
// Interrupt handling: a ring of three buffers acquires 1000 frames at 1000
// simulated frames per second, with 1, 3 and 8 frames completing between
// two interrupts; the program checks that no frame is lost and prints how
// often a bounded poll reached its bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driverrig.h"
#include "ratioreporter.h"

namespace {

constexpr ULONG kBuffers = 16;
constexpr ULONG kSide = 4096;
constexpr ULONG kBufferBytes = kSide * kSide;
constexpr ULONG kTag = 9;

class System {
 public:
  System() : rig_("pcivyra-chain", vyraboard::BoardFor(0x2852, 2), true), process_(&rig_.Process()) {
    camera_ = process_->Allocate(kAnalogCameraBytes);
    data_ = process_->Allocate(kAnalogDataBytes);
    for (ULONG i = 0; i < kBuffers; ++i) {
      buffers_[i] = process_->Allocate(kBufferBytes);
      if (!buffers_[i]) std::abort();
      const ULONG lock[6] = {kVyraNoBoard, 0, buffers_[i], kTag, 0, kBufferBytes};
      if (Call(kVyraLockBuffer, lock, sizeof lock, 1) != 0) std::abort();
    }
    std::vector<ULONG> commands(kBuffers, kListNext);
    commands.back() = kListStop;
    big_ = List(commands, buffers_);
  }

  // Function 7 over the 16 large buffers, bottom-up.
  bool SetupLarge() {
    VYRA_FAMILY_A_SETUP r = Setup(big_, kSide, kSide);
    r.bottomUp = 1;
    return Call(kVyraSetupFamilyA, &r, sizeof r, 0) == 0;
  }

  // The builder alone, on the chain memory the last function 7 left.
  bool BuildLarge() {
    VYRA_BOARD *board = &VyraData.boards[0];
    VYRA_FAMILY_A_SETUP r = Setup(big_, kSide, kSide);
    r.bottomUp = 1;
    VYRA_BUFFER_LIST_HEADER header{};
    header.tag = kTag;
    header.entryCount = kBuffers;
    UCHAR out[32] = {};
    GlobalLockHold hold;
    return BuildFamilyAChain(board, r, header, entries_.data(), 0, 0, 0, out) == 0;
  }

  // The plain loop that writes the same descriptors from the same page
  // lists.
  ULONG WriteDescriptors() {
    return benchdriver::DriverRig::WriteDescriptors(plain_, kSide, kSide, kSide, true, false);
  }

  // A ring of three small buffers, 1000 frames in batches; the frames lost
  // (0 when every one was counted).
  LONG Ring(ULONG perInterrupt, ULONG *pollBounds) {
    const ULONG small[3] = {buffers_[0], buffers_[1], buffers_[2]};
    const ULONG list = List({kListNext, kListNext, kListLoop}, small);
    VYRA_FAMILY_A_SETUP r = Setup(list, 64, 16);
    r.chainMode = 1;
    if (Call(kVyraSetupFamilyA, &r, sizeof r, 0) != 0) return -1;
    VYRA_BUFFER_ENTRY first{};
    process_->Read(list + sizeof(VYRA_BUFFER_LIST_HEADER), &first, sizeof first);
    VYRA_FAMILY_A_START s{};
    s.firstDescriptor = first.chainStartPhys;
    s.bufferList = list;
    s.camera = camera_;
    s.analogData = data_;
    s.width = 64;
    s.height = 16;
    s.setWindow = 1;
    if (Call(kVyraStartFamilyA, &s, sizeof s, 0) != 0) return -1;
    const VYRA_BOARD &b = VyraData.boards[0];
    const ULONG bounds = b.pollBounds;
    ULONG frames = 0;
    while (frames < 1000) {
      kxplat::AdvanceFakeClock(1000 * perInterrupt);
      rig_.Board().RunFrames(perInterrupt);
      frames += perInterrupt;
    }
    *pollBounds = b.pollBounds - bounds;
    const LONG lost = static_cast<LONG>(frames) - (b.lastFrame + 1);
    const ULONG stop[9] = {0, kAttrStop};
    Call(kVyraAttribute, stop, sizeof stop, 0);
    return lost;
  }

 private:
  ULONG List(const std::vector<ULONG> &commands, const ULONG *buffers) {
    VYRA_BUFFER_LIST_HEADER h{};
    h.tag = kTag;
    h.entryCount = static_cast<ULONG>(commands.size());
    entries_.assign(commands.size(), VYRA_BUFFER_ENTRY{});
    for (size_t i = 0; i < commands.size(); ++i) {
      entries_[i].command = commands[i];
      entries_[i].bufferAddress = buffers[i];
      entries_[i].videoInput = 0xFFFFFFFF;
      entries_[i].available = 1;
    }
    const ULONG bytes = sizeof h + h.entryCount * sizeof(VYRA_BUFFER_ENTRY);
    const ULONG list = process_->Allocate(bytes);
    process_->Write(list, &h, sizeof h);
    process_->Write(list + sizeof h, entries_.data(), bytes - sizeof h);
    return list;
  }

  VYRA_FAMILY_A_SETUP Setup(ULONG list, ULONG width, ULONG lines) const {
    VYRA_FAMILY_A_SETUP r{};
    r.bufferList = list;
    r.camera = camera_;
    r.analogData = data_;
    r.lines = lines;
    r.lineBytes = width;
    r.rowBytes = width;
    r.chainMode = 2;
    return r;
  }

  LONG Call(ULONG function, const void *record, ULONG length, ULONG resultWord) {
    return rig_.Call(function, record, length, resultWord);
  }

  benchdriver::DriverRig rig_;
  kxkernel::Process *process_;
  ULONG camera_ = 0, data_ = 0, big_ = 0;
  ULONG buffers_[kBuffers] = {};
  std::vector<VYRA_BUFFER_ENTRY> entries_;
  // Room for the plain loop's descriptors: one per line (each line one
  // page of its buffer), four words each at most.
  std::vector<ULONG> plain_ = std::vector<ULONG>(4 * kBuffers * kSide);
};

System *TheSystem = nullptr;

void BM_BuildChain(benchmark::State &state) {
  for (auto _ : state)
    if (!TheSystem->BuildLarge()) {
      state.SkipWithError("the chain was not built");
      break;
    }
}
BENCHMARK(BM_BuildChain)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SetupFunction(benchmark::State &state) {
  for (auto _ : state)
    if (!TheSystem->SetupLarge()) {
      state.SkipWithError("function 7 failed");
      break;
    }
}
BENCHMARK(BM_SetupFunction)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_WriteDescriptors(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheSystem->WriteDescriptors());
}
BENCHMARK(BM_WriteDescriptors)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  System system;
  TheSystem = &system;
  if (!system.SetupLarge()) std::abort();  // the chain memory the builder writes into
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [&system](const kx::bench::RatioReporter &r) {
    r.PrintRatio("chain builder / plain loop writing the same descriptors (goal 2)", "BM_BuildChain",
                 "BM_WriteDescriptors");
    r.PrintRatio("function 7 / plain loop writing the same descriptors", "BM_SetupFunction", "BM_WriteDescriptors");
    for (ULONG perInterrupt : {1u, 3u, 8u}) {
      ULONG bounds = 0;
      const LONG lost = system.Ring(perInterrupt, &bounds);
      std::printf("1000 frames at 1000 frames/s, %u per interrupt: %d lost, %u polls reached their bound\n",
                  perInterrupt, lost, bounds);
    }
  });
}
