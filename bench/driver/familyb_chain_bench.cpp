// Family B descriptor chains: 16 locked buffers of 4096 x 4096 8-bit
// pixels (4096 pages each), tagged descriptors (the transfer list on). The
// builder of channel 1's chain (under the global spin lock, as function 12
// runs it) and the whole of function 12 (copying the caller's records in,
// checking, measuring both chains, the tap layout, the set-ups, building
// both chains) are measured against a plain loop that writes the same
// tagged data descriptors from the same page lists into an array (no chain
// pages to turn, no end blocks, no checks). The goal is the builder within
// 2x of the plain loop.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driverrig.h"
#include "ratioreporter.h"

namespace {

constexpr ULONG kBuffers = 16;
constexpr ULONG kSide = 4096;
constexpr ULONG kBufferBytes = kSide * kSide;
constexpr ULONG kTag = 11;

class System {
 public:
  System() : rig_("pcivyra-familyb", vyraboard::BoardFor(0x2874, 4), true), process_(&rig_.Process()) {
    for (ULONG i = 0; i < kBuffers; ++i) {
      buffers_[i] = process_->Allocate(kBufferBytes);
      if (!buffers_[i]) std::abort();
      const ULONG lock[6] = {kVyraNoBoard, 0, buffers_[i], kTag, 0, kBufferBytes};
      if (Call(kVyraLockBuffer, lock, sizeof lock, 1) != 0) std::abort();
    }
    VYRA_BUFFER_LIST_HEADER h{};
    h.tag = kTag;
    h.entryCount = kBuffers;
    input_.header = h;
    entries_.assign(kBuffers, VYRA_BUFFER_ENTRY{});
    for (ULONG i = 0; i < kBuffers; ++i) {
      entries_[i].command = i + 1 == kBuffers ? kListStop : kListNext;
      entries_[i].bufferAddress = buffers_[i];
      entries_[i].available = 1;
    }
    const ULONG bytes = sizeof h + kBuffers * sizeof(VYRA_BUFFER_ENTRY);
    list_ = process_->Allocate(bytes);
    process_->Write(list_, &h, sizeof h);
    process_->Write(list_ + sizeof h, entries_.data(), bytes - sizeof h);
    VYRA_FAMILY_B_CONFIG &r = input_.record;
    auto put = [&r](ULONG offset, ULONG value) { r.word[offset / 4] = value; };
    put(4, list_);
    put(40, kSide);
    put(44, kSide);
    put(48, kBuffers);
    put(56, 2);
    put(60, 1);
    put(64, kBuffers);
    put(72, 1);
    put(76, 1);
    put(84, 8);
    put(184, 1);
    put(244, 1);  // bottom-up
    put(272, 1);
    put(320, kSide);
    put(680, 1);  // the transfer list, and with it tags
    put(688, 1);
    input_.entries = entries_.data();
  }

  bool Configure() { return Call(kVyraConfigureFamilyB, &input_.record, sizeof input_.record, 0) == 0; }

  // The builder alone, on the chain memory the last function 12 left.
  bool BuildTagged() {
    VYRA_BOARD *board = &VyraData.boards[0];
    UCHAR out[32] = {};
    GlobalLockHold hold;
    return BuildFamilyBChain(board, input_, out) == 0;
  }

  // The plain loop that writes the same descriptors from the same page
  // lists.
  ULONG WriteDescriptors() {
    return benchdriver::DriverRig::WriteDescriptors(plain_, kSide, kSide, kSide, true, true);
  }

 private:
  LONG Call(ULONG function, const void *record, ULONG length, ULONG resultWord) {
    return rig_.Call(function, record, length, resultWord);
  }

  benchdriver::DriverRig rig_;
  kxkernel::Process *process_;
  ULONG list_ = 0;
  ULONG buffers_[kBuffers] = {};
  std::vector<VYRA_BUFFER_ENTRY> entries_;
  // Room for the plain loop's descriptors: one per line (each line one
  // page of its buffer), four words each at most.
  std::vector<ULONG> plain_ = std::vector<ULONG>(4 * kBuffers * kSide);
  VYRA_FAMILY_B_INPUT input_{};
};

System *TheSystem = nullptr;

void BM_BuildTaggedChain(benchmark::State &state) {
  for (auto _ : state)
    if (!TheSystem->BuildTagged()) {
      state.SkipWithError("the chain was not built");
      break;
    }
}
BENCHMARK(BM_BuildTaggedChain)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_ConfigureFunction(benchmark::State &state) {
  for (auto _ : state)
    if (!TheSystem->Configure()) {
      state.SkipWithError("function 12 failed");
      break;
    }
}
BENCHMARK(BM_ConfigureFunction)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_WriteDescriptors(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheSystem->WriteDescriptors());
}
BENCHMARK(BM_WriteDescriptors)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  System system;
  TheSystem = &system;
  if (!system.Configure()) std::abort();  // the chain memory the builder writes into
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("tagged chain builder / plain loop writing the same descriptors (goal 2)", "BM_BuildTaggedChain",
                 "BM_WriteDescriptors");
    r.PrintRatio("function 12 / plain loop writing the same descriptors", "BM_ConfigureFunction",
                 "BM_WriteDescriptors");
  });
}
