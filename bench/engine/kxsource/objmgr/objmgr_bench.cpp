// The object manager, measured in one run against plain C++:
// - attribute lookups by id as type propagation makes them: 200 property
//   nodes of 5 items each on a class three levels deep (1,000 attributes in
//   all, most inherited), against a std::unordered_map of the same ids;
// - OMParse of a driver class file of 5,000 attributes, against a plain
//   tokenising pass over the same bytes (blanks, quotes and colons).
// Prints the ratios; the goals are 3 and 2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxobjmgr.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

// Runs two pairs of benchmarks, each pair on the same input, so that their times can be divided.
// The lookup pair takes its ids from Queries: one side asks the object manager for them on the
// lowest of three classes, the other a hash map. The parsing pair reads the text that ClassFile
// builds. The object manager's tables are global, so each benchmark that fills them resets them
// first.
constexpr int kAttrs = 1000, kNodes = 200, kItems = 5, kFileAttrs = 5000;

// Three header bytes, then the name without a terminating zero: "Top" takes 6 bytes, with 3 in the
// third. The length is one byte, so a name can have at most 255 characters.
std::vector<uInt8> Id(const char *name) {
  std::vector<uInt8> b(3 + std::strlen(name));
  b[0] = kOMIdVisa;
  b[1] = 0;
  b[2] = static_cast<uInt8>(std::strlen(name));
  std::memcpy(b.data() + 3, name, b[2]);
  return b;
}

// A Pascal string: a length byte, then at most 255 characters. When the result is a temporary, its
// data() is good only until the end of the full statement, which is enough for the calls below.
std::vector<uInt8> P(const std::string &s) {
  std::vector<uInt8> p(1 + s.size());
  p[0] = static_cast<uInt8>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

const std::vector<uInt8> kTop = Id("Top"), kMid = Id("Mid"), kLeaf = Id("Leaf");

// Three classes, Leaf under Mid under Top, a third of the attributes each.
void BuildClasses() {
  // The benchmark function can be entered more than once, and without the reset the classes would
  // be added again on top of the earlier ones.
  OMResetForTest();
  // The hook returns an error, so no library folder is supplied to the object manager.
  ObjMgrHooks().libraryFolder = [](Path) -> MgErr { return 7; };
  const std::vector<uInt8> *levels[] = {&kTop, &kMid, &kLeaf};
  for (const auto *id : levels)
    if (OMAddClass(id->data(), P("c").data(), 0)) std::abort();
  OMAddSuperClass(kMid.data(), kTop.data());
  OMAddSuperClass(kLeaf.data(), kMid.data());
  // Top gets 334 attributes, Mid and Leaf 333 each, so 667 of the 1,000 are inherited by Leaf. For
  // i = 20 the class is Leaf, the name Group3:Attr20 and the id 0x1014.
  for (int i = 0; i < kAttrs; ++i) {
    const std::string n = "Group" + std::to_string(i % 17) + ":Attr" + std::to_string(i);
    OMAddAttribute(levels[i % 3]->data(), P(n).data(), P(n).data(), nullptr, TDTableEntry(3), 0, 0x1000 + i,
                   std::string(), 0);
  }
}

const std::vector<int32> &Queries() {
  static const std::vector<int32> q = [] {
    std::vector<int32> v;
    // The fixed seed gives the same ids in each run and to both lookup benchmarks. The remainder
    // keeps them within 0x1000 to 0x1000 + 999, so each one exists; an id may come up twice.
    std::mt19937 r(7);
    for (int i = 0; i < kNodes * kItems; ++i) v.push_back(0x1000 + static_cast<int32>(r() % kAttrs));
    return v;
  }();
  return q;
}

void BM_Lookup_ObjMgr(benchmark::State &state) {
  BuildClasses();
  for (auto _ : state)
    for (int32 id : Queries()) benchmark::DoNotOptimize(OMFindAttrById(kLeaf.data(), id));
  state.SetItemsProcessed(state.iterations() * kNodes * kItems);
}
BENCHMARK(BM_Lookup_ObjMgr);

void BM_Lookup_UnorderedMap(benchmark::State &state) {
  // Sized once and never grown, because the map keeps pointers to its elements.
  std::vector<OMAttrRec> recs(kAttrs);
  std::unordered_map<int32, const OMAttrRec *> map;
  for (int i = 0; i < kAttrs; ++i) {
    recs[size_t(i)].id = 0x1000 + i;
    map.emplace(recs[size_t(i)].id, &recs[size_t(i)]);
  }
  for (auto _ : state)
    for (int32 id : Queries()) {
      auto it = map.find(id);
      benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
  state.SetItemsProcessed(state.iterations() * kNodes * kItems);
}
BENCHMARK(BM_Lookup_UnorderedMap);

const std::string &ClassFile() {
  static const std::string text = [] {
    std::string t = "// a large driver\nlibrary: big.dll\nclass: Big\n";
    // The ids are written in decimal: the first line is for A0 with id 4096, the last for A4999
    // with id 9095.
    for (int i = 0; i < kFileAttrs; ++i)
      t += "attribute: A" + std::to_string(i) + " \"Group:Attribute " + std::to_string(i) +
           "\" fD readwrite local " + std::to_string(0x1000 + i) + " \"Help of attribute " + std::to_string(i) +
           ".\"\n";
    return t;
  }();
  return text;
}

void BM_Parse_OMParse(benchmark::State &state) {
  const std::string &t = ClassFile();
  for (auto _ : state) {
    // Each pass adds the same class, so the tables are emptied first; the time of the reset counts
    // towards the parse.
    OMResetForTest();
    if (OMParseText(reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()), kOMIdIvi))
      std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_Parse_OMParse)->Unit(benchmark::kMillisecond);

void BM_Parse_Tokenise(benchmark::State &state) {
  const std::string &t = ClassFile();
  for (auto _ : state) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == ':')) ++i;
      // Without this check the separators at the end of the text would yield an extra empty token.
      if (i >= t.size()) break;
      std::string tok;
      // Blanks and colons inside quotes belong to the token, so "Group:Attribute 0" stays whole
      // and loses only its quotes. The line for A0 gives 8 tokens.
      if (t[i] == '"') {
        ++i;
        while (i < t.size() && t[i] != '"') tok.push_back(t[i++]);
        ++i;
      } else {
        while (i < t.size() && t[i] != ' ' && t[i] != '\n' && t[i] != ':') tok.push_back(t[i++]);
      }
      // Each token is a string of its own and all are kept until the pass ends, so the time
      // includes their allocation.
      tokens.push_back(std::move(tok));
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_Parse_Tokenise)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The memory zones are started before RunWithRatios, as the benchmarks call the object manager.
  if (InitMemoryZones()) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("attribute lookups by id / std::unordered_map", "BM_Lookup_ObjMgr", "BM_Lookup_UnorderedMap");
    r.PrintRatio("OMParse of 5,000 attributes / tokenising pass", "BM_Parse_OMParse", "BM_Parse_Tokenise");
    std::printf("goal: lookups at most 3, parsing at most 2\n");
  });
}
