// The linker's table against what a program would otherwise use, in one
// run: 50,000 externs (1,000 owners of 50 each) waiting for 50,000 publics,
// the publics added and resolving them, every public looked up by a name in
// another letter case, then everything removed; against a
// std::unordered_map keyed by the case-folded names doing the same steps
// (waiting lists per name, resolution, lookups, removal). Prints the ratio
// (linker time / map time); the goal is at most 3. A resource-handle public
// owns its handle (the linker disposes it when the public goes), so each
// public is a new handle on both sides. The same at 5,000, the
// size of a large application's hierarchy, shows how the bucket chains
// (751 buckets) lengthen with the table. Each side runs five rounds and
// the fastest rounds are compared (the machine is shared): the linker's
// stores live as long as the process and grow once, in its first round.
// The rounds of both sides are interleaved in a random order, so that a
// busy spell of the machine falls on both alike rather than on one side's
// block of rounds.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxclassmethods.h"
#include "kxdataspace.h"
#include "kxlinker.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kPerOwner = 50, kMaxNames = 50000;

struct Names {
  std::vector<std::string> plain, upper, owners;
  Names() {
    for (int i = 0; i < kMaxNames; ++i) {
      plain.push_back("SubVI " + std::to_string(i * 7919 % 100003) + ".vi");
      std::string u = plain.back();
      for (char &c : u) c = char(std::toupper(uInt8(c)));
      upper.push_back(u);
    }
    for (int o = 0; o < kMaxNames / kPerOwner; ++o) owners.push_back("Caller " + std::to_string(o) + ".vi");
  }
};
const Names &N() {
  static Names n;
  return n;
}

struct PStrBuf {
  uInt8 s[256];
  explicit PStrBuf(const std::string &t) {
    s[0] = uInt8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
};

void RunLinker(benchmark::State &state, int kNames) {
  const Names &n = N();
  const int kOwners = kNames / kPerOwner;
  std::vector<UHandle> owners;
  for (int o = 0; o < kOwners; ++o) {
    UHandle h = DSNewHClr(kDataSpaceHeaderSize + 4 * kPerOwner);
    DSOf(h)->verifier = kDataSpaceTag;
    owners.push_back(h);
  }
  for (auto _ : state) {
    int32 index = 0;
    for (int o = 0; o < kOwners; ++o)
      LinkAddPublic(reinterpret_cast<int32>(owners[size_t(o)]), PStrBuf(n.owners[size_t(o)]).s, nullptr, kLinkCodeVIDS,
                    nullptr, &index);
    for (int i = 0; i < kNames; ++i) {
      int o = i / kPerOwner, k = i % kPerOwner;
      AddExtern(reinterpret_cast<int32>(owners[size_t(o)]), kDataSpaceHeaderSize + 4 * k,
                PStrBuf(n.owners[size_t(o)]).s, kLinkCodeVIDS, PStrBuf(n.plain[size_t(i)]).s, nullptr, kLinkCodeGENH,
                nullptr, nullptr);
    }
    for (int i = 0; i < kNames; ++i)
      LinkAddPublic(reinterpret_cast<int32>(AZNewHandle(4)), PStrBuf(n.plain[size_t(i)]).s, nullptr, kLinkCodeGENH,
                    nullptr, &index);
    int64_t found = 0;
    for (int i = 0; i < kNames; ++i) found += LinkLookupPublic(PStrBuf(n.upper[size_t(i)]).s, kLinkCodeGENH, &index);
    if (found != kNames) state.SkipWithError("a public was not found");
    for (int i = 0; i < kNames; ++i) LinkRemovePublic(PStrBuf(n.plain[size_t(i)]).s, kLinkCodeGENH);
    for (int o = 0; o < kOwners; ++o) LinkRemovePublic(PStrBuf(n.owners[size_t(o)]).s, kLinkCodeVIDS);
  }
  for (UHandle h : owners) DSDisposeHandle(h);
}
void BM_Linker50000(benchmark::State &state) { RunLinker(state, 50000); }
void BM_Linker5000(benchmark::State &state) { RunLinker(state, 5000); }

// The same steps with a map of case-folded names: each name's public value
// and the places that wait for it or are patched with it.
struct Place {
  int32 *word;
};
struct Entry {
  UHandle value = nullptr;
  bool present = false;
  std::vector<Place> referrers;
};

std::string Fold(const std::string &s) {
  std::string f = s;
  for (char &c : f)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return f;
}

void RunMap(benchmark::State &state, int kNames) {
  const Names &n = N();
  const int kOwners = kNames / kPerOwner;
  std::vector<std::vector<int32>> owners(kOwners, std::vector<int32>(kPerOwner));
  for (auto _ : state) {
    std::unordered_map<std::string, Entry> table;
    std::unordered_map<std::string, std::vector<std::string>> ownerExterns;
    for (int o = 0; o < kOwners; ++o) ownerExterns[Fold(n.owners[size_t(o)])];
    for (int i = 0; i < kNames; ++i) {
      int o = i / kPerOwner, k = i % kPerOwner;
      std::string name = Fold(n.plain[size_t(i)]);
      ownerExterns[Fold(n.owners[size_t(o)])].push_back(name);
      Entry &e = table[name];
      e.referrers.push_back({&owners[size_t(o)][size_t(k)]});
      if (e.present) *e.referrers.back().word = reinterpret_cast<int32>(e.value);
    }
    for (int i = 0; i < kNames; ++i) {
      Entry &e = table[Fold(n.plain[size_t(i)])];
      e.value = AZNewHandle(4);
      e.present = true;
      for (Place &p : e.referrers) *p.word = reinterpret_cast<int32>(e.value);
    }
    int64_t found = 0;
    for (int i = 0; i < kNames; ++i) {
      auto it = table.find(Fold(n.upper[size_t(i)]));
      found += it != table.end() && it->second.present;
    }
    if (found != kNames) state.SkipWithError("a name was not found");
    for (int i = 0; i < kNames; ++i) {
      Entry &e = table[Fold(n.plain[size_t(i)])];
      e.present = false;
      for (Place &p : e.referrers) *p.word = 0;
      AZDisposeHandle(e.value);
      e.value = nullptr;
    }
    for (int o = 0; o < kOwners; ++o) {
      auto it = ownerExterns.find(Fold(n.owners[size_t(o)]));
      for (const std::string &name : it->second) table.erase(name);
      ownerExterns.erase(it);
    }
    benchmark::DoNotOptimize(table.size());
  }
}
void BM_UnorderedMap50000(benchmark::State &state) { RunMap(state, 50000); }
void BM_UnorderedMap5000(benchmark::State &state) { RunMap(state, 5000); }

BENCHMARK(BM_Linker50000)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap50000)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linker5000)->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap5000)->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || InitLinker() != 0) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu, RatioReporter::Keep::kFastest);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatio (linker time / std::unordered_map time):\n");
    r.PrintRow(60, "50,000 publics and externs (goal 3)", "BM_Linker50000", "BM_UnorderedMap50000");
    r.PrintRow(60, "5,000 publics and externs", "BM_Linker5000", "BM_UnorderedMap5000");
  });
}
