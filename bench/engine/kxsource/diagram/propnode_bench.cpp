// Property nodes, measured in one run against plain C++: the class and item
// checks type propagation makes for 200 property nodes of 5 items each on a
// class three levels deep (1,000 attributes in all, most inherited), against
// std::unordered_map lookups of the same attribute ids.
// Prints the ratio; the goal is 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxobjmgr.h"
#include "kxpropnode.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kAttrs = 1000, kNodes = 200, kItems = 5;

// A class id {kind 6, name} in this machine's order.
std::vector<uInt8> NativeId(const char *name) {
  std::vector<uInt8> b(3 + std::strlen(name));
  kx::TDPut16(b.data(), kOMIdVisa);
  b[2] = static_cast<uInt8>(std::strlen(name));
  std::memcpy(b.data() + 3, name, b[2]);
  return b;
}

std::vector<uInt8> P(const std::string &s) {
  std::vector<uInt8> p(1 + s.size());
  p[0] = static_cast<uInt8>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

const std::vector<uInt8> kTop = NativeId("Top"), kMid = NativeId("Mid"), kLeaf = NativeId("Leaf");

// Leaf under Mid under Top, a third of the attributes each.
void BuildClasses() {
  OMResetForTest();
  ObjMgrHooks().libraryFolder = [](Path) -> MgErr { return 7; };
  const std::vector<uInt8> *levels[] = {&kTop, &kMid, &kLeaf};
  for (const auto *id : levels)
    if (OMAddClass(id->data(), P("c").data(), 0)) std::abort();
  OMAddSuperClass(kMid.data(), kTop.data());
  OMAddSuperClass(kLeaf.data(), kMid.data());
  for (int i = 0; i < kAttrs; ++i) {
    const std::string n = "Group" + std::to_string(i % 17) + ":Attr" + std::to_string(i);
    OMAddAttribute(levels[i % 3]->data(), P(n).data(), P(n).data(), nullptr, TDTableEntry(3), kOMAttrReadWrite,
                   0x1000 + i, std::string(), 0);
  }
}

std::vector<std::vector<PropItemState>> Nodes() {
  std::vector<std::vector<PropItemState>> nodes(kNodes);
  std::mt19937 r(7);
  for (auto &items : nodes)
    for (int k = 0; k < kItems; ++k) items.push_back({0x1000 + static_cast<int32>(r() % kAttrs), 0, "x"});
  return nodes;
}

void BM_Propagate_PropNodes(benchmark::State &state) {
  BuildClasses();
  std::vector<std::vector<PropItemState>> nodes = Nodes();
  for (auto _ : state)
    for (auto &items : nodes) {
      const HGrowClassStep s = HGrowNodeClassStep(0, 1, kLeaf.data(), kLeaf.data(), 0);
      benchmark::DoNotOptimize(s.flags);
      if (PropNodeCheckItemStates(kLeaf.data(), s.flags, &items)) std::abort();
    }
  state.SetItemsProcessed(state.iterations() * kNodes * kItems);
}
BENCHMARK(BM_Propagate_PropNodes);

void BM_Propagate_UnorderedMap(benchmark::State &state) {
  std::vector<OMAttrRec> recs(kAttrs);
  std::unordered_map<int32, const OMAttrRec *> map;
  for (int i = 0; i < kAttrs; ++i) {
    recs[size_t(i)].id = 0x1000 + i;
    map.emplace(recs[size_t(i)].id, &recs[size_t(i)]);
  }
  const std::vector<std::vector<PropItemState>> nodes = Nodes();
  for (auto _ : state)
    for (const auto &items : nodes)
      for (const PropItemState &item : items) {
        auto it = map.find(item.attrId);
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
      }
  state.SetItemsProcessed(state.iterations() * kNodes * kItems);
}
BENCHMARK(BM_Propagate_UnorderedMap);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones()) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("property node checks / std::unordered_map", "BM_Propagate_PropNodes", "BM_Propagate_UnorderedMap");
    std::printf("goal: at most 3\n");
  });
}
