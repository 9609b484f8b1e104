// The string run-time routines against what a user would otherwise use, in
// one run:
//  - MatchPattern over 10 MB of text against POSIX regexec with the same
//    pattern, each finding the one match at the end of the text: a pattern
//    that begins with a literal ('q[0-9]+x'), one that begins with a set
//    ('[0-9]+x'), and one with a run of any bytes ('k.*!').
//  - DoPrintfNode and DoScanfNode with ten numbers (five int32, five float64)
//    against snprintf and sscanf with the same format;
//  - ArrayToTable and TableToArray of 1000 x 1000 float64 ("%f", TAB
//    between columns, CR LF after rows) against snprintf and strtod doing
//    the same walk.
// Prints each ratio (the engine's time / the other's, the fastest of three
// runs each). Goal: within 1.5 (2 for patterns).
#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "kxarrays.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "kxtdinternal.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kTextBytes = 10 << 20;

// Lower-case words and spaces, no digits, no 'k' and no '!', then the one
// place every pattern matches.
const std::string &Text() {
  static const std::string text = [] {
    std::string t;
    // Leaves room for the 7-byte ending, so the string is not reallocated while it grows.
    t.reserve(kTextBytes + 16);
    uint32_t x = 12345;
    while (int32(t.size()) < kTextBytes) {
      x = x * 1103515245u + 12345u;
      const uint32_t r = (x >> 16) % 27;
      // r runs from 0 to 26: 26 becomes a space, and 10, which would be 'k', becomes 'j'. 'q' is
      // kept, so the pattern that begins with it meets many false starts before the real match.
      t.push_back(r == 26 ? ' ' : r == 10 ? 'j' : char('a' + r));
    }
    t += "kq123x!";
    return t;
  }();
  return text;
}

struct Case {
  const char *pattern;  // the same text in both languages
};
// The benchmarks receive an index into this table, and index 2 is singled out when the end of the
// match is checked. Reordering the entries affects both that check and the registrations below.
constexpr Case kCases[] = {{"q[0-9]+x"}, {"[0-9]+x"}, {"k.*!"}};

void BM_MatchPattern(benchmark::State &state, int which) {
  // A function-local static, so the zones are set up once however often the benchmark function is
  // entered.
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  const std::string &text = Text();
  const std::string pattern = kCases[which].pattern;
  LStrHandle compiled = nullptr, match = nullptr;
  // Compiled once outside the timed loop, as regcomp is for the other side, so just the search is
  // measured.
  MakePattern(int32(pattern.size()), reinterpret_cast<const uInt8 *>(pattern.data()), &compiled);
  int32 past = 0;
  for (auto _ : state) {
    MatchPattern(compiled, int32(text.size()), reinterpret_cast<const uInt8 *>(text.data()), 0, nullptr, &match,
                 nullptr, &past);
    benchmark::DoNotOptimize(past);
  }
  // The first two patterns stop at the 'x', one byte before the end, while 'k.*!' takes in the
  // final '!'. With 10,485,767 bytes of text the expected offsets are 10,485,766 and 10,485,767.
  if (past != int32(text.size()) - (which == 2 ? 0 : 1)) state.SkipWithError("wrong match");
  DSDisposeHandle(reinterpret_cast<UHandle>(compiled));
  DSDisposeHandle(reinterpret_cast<UHandle>(match));
}

void BM_regexec(benchmark::State &state, int which) {
  const std::string &text = Text();
  regex_t re;
  // Without REG_EXTENDED the '+' would be no operator and the patterns would mean something else
  // than in the engine. On failure there is nothing to free, so the function returns at once.
  if (regcomp(&re, kCases[which].pattern, REG_EXTENDED) != 0) {
    state.SkipWithError("regcomp");
    return;
  }
  regmatch_t m[1];
  int rc = 0;
  for (auto _ : state) {
    // regexec takes no length and stops at the terminating zero that c_str provides. m[0]
    // describes the whole match, and rm_eo is the offset just past it.
    rc = regexec(&re, text.c_str(), 1, m, 0);
    benchmark::DoNotOptimize(m[0].rm_eo);
  }
  if (rc != 0 || m[0].rm_eo != regoff_t(text.size()) - (which == 2 ? 0 : 1)) state.SkipWithError("wrong match");
  regfree(&re);
}

// ---- Ten numbers through a format ----

const char kTenFormat[] = "%d %d %d %d %d %.3f %.3f %.3f %.3f %.3f";

// The argument list points into this object's own arrays and descriptors, so the object must stay
// in place, uncopied, for as long as the list is in use.
struct TenValues {
  std::vector<uInt8> i32 = kx::TDFromNotation("i32"), f64 = kx::TDFromNotation("f64");
  int32 ints[5] = {1, -22, 333, -4444, 55555};
  double reals[5] = {0.5, -12.25, 333.125, 4444.0625, -55555.5};
  // Four bytes ahead of the arguments, then ten FormatArg entries. List fills in the entries and
  // leaves the leading bytes zero.
  std::vector<uInt8> block = std::vector<uInt8>(4 + 10 * sizeof(FormatArg));
  FormatArgList *List() {
    auto *list = reinterpret_cast<FormatArgList *>(block.data());
    for (int i = 0; i < 5; ++i) list->args[i] = {i32.data(), &ints[i]};
    for (int i = 0; i < 5; ++i) list->args[5 + i] = {f64.data(), &reals[i]};
    return list;
  }
};

// The caller owns the returned handle and must dispose it.
LStrHandle Handle(const std::string &s) {
  LStrHandle h = nullptr;
  SetLStrBytes(&h, reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
  return h;
}

void BM_DoPrintfNode(benchmark::State &state) {
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  TenValues v;
  FormatArgList *list = v.List();
  LStrHandle format = Handle(kTenFormat), out = Handle("");
  for (auto _ : state) {
    DoPrintfNode(nullptr, format, nullptr, out, 10, list);
    benchmark::DoNotOptimize((*out)->cnt);
  }
  char expect[256];
  std::snprintf(expect, sizeof expect, kTenFormat, 1, -22, 333, -4444, 55555, 0.5, -12.25, 333.125, 4444.0625,
                -55555.5);
  // The text is built from the stored count, as the string has no terminator. Because out is
  // reused, a call that appended instead of replacing would also fail here.
  if (std::string(reinterpret_cast<char *>((*out)->str), size_t((*out)->cnt)) != expect)
    state.SkipWithError("different text");
  DSDisposeHandle(reinterpret_cast<UHandle>(format));
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
}

void BM_snprintf(benchmark::State &state) {
  TenValues v;
  char out[256];
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof out, kTenFormat, v.ints[0], v.ints[1], v.ints[2], v.ints[3], v.ints[4],
                          v.reals[0], v.reals[1], v.reals[2], v.reals[3], v.reals[4]);
    benchmark::DoNotOptimize(n);
  }
}

// This is what kTenFormat prints for TenValues. 4444.0625 lies exactly between two 3-digit results
// and is rounded to the even one, 4444.062.
const char kTenText[] = "1 -22 333 -4444 55555 0.500 -12.250 333.125 4444.062 -55555.500";
// sscanf needs %lf to store a double; %f would store a float. The engine's format uses %f, as its
// argument list carries the type of each target.
const char kTenScan[] = "%d %d %d %d %d %lf %lf %lf %lf %lf";

void BM_DoScanfNode(benchmark::State &state) {
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  TenValues v;
  FormatArgList *list = v.List();
  LStrHandle format = Handle("%d %d %d %d %d %f %f %f %f %f"), in = Handle(kTenText);
  MgErr err = 0;
  for (auto _ : state) {
    err = DoScanfNode(nullptr, format, in, nullptr, 0, nullptr, 10, nullptr, list);
    benchmark::DoNotOptimize(v.reals[4]);
  }
  if (err || v.ints[4] != 55555 || v.reals[4] != -55555.5) state.SkipWithError("wrong values");
  DSDisposeHandle(reinterpret_cast<UHandle>(format));
  DSDisposeHandle(reinterpret_cast<UHandle>(in));
}

void BM_sscanf(benchmark::State &state) {
  TenValues v;
  for (auto _ : state) {
    int n = std::sscanf(kTenText, kTenScan, &v.ints[0], &v.ints[1], &v.ints[2], &v.ints[3], &v.ints[4], &v.reals[0],
                        &v.reals[1], &v.reals[2], &v.reals[3], &v.reals[4]);
    benchmark::DoNotOptimize(n);
  }
}

// ---- 1000 x 1000 float64 as a spreadsheet string ----

constexpr int32 kSide = 1000;

// Owns its array handle: the destructor disposes it, so a copy of a Grid would dispose the same
// handle twice.
struct Grid {
  std::vector<uInt8> td = kx::TDFromNotation("[2]f64");
  UHandle h = nullptr;
  Grid() {
    const int32 sizes[2] = {kSide, kSide};
    ArrayResizeTo(TDArrayElem(td.data()), 2, &h, sizes);
    double *d = Data();
    // Values run from -300 to 920 in steps of 1.25 and so have at most two decimals. "%f" prints
    // them without loss, and reading the text back gives the same bits, which the memcmp in
    // BM_TableToArray relies on.
    for (int32 i = 0; i < kSide * kSide; ++i) d[i] = (i % 977) * 1.25 - 300;
  }
  ~Grid() { DSDisposeHandle(h); }
  // The two int32 sizes take 8 bytes, and AlignDatum moves that offset up to where the element
  // type may start.
  double *Data() const { return reinterpret_cast<double *>(*h + AlignDatum(TDArrayElem(td.data()), 8)); }
  std::vector<int32> View() const {
    // After the address word come a size and a byte step for each dimension: 1000 rows 8000 bytes
    // apart, then 1000 columns 8 bytes apart.
    std::vector<int32> v = {0, kSide, 8 * kSide, kSide, 8};
    double *first = Data();
    std::memcpy(&v[0], &first, 4);
    return v;
  }
};

// The text snprintf makes of the grid: the reference for both directions.
std::string GridText(const double *d) {
  std::string s;
  char buf[64];
  for (int32 r = 0; r < kSide; ++r)
    for (int32 c = 0; c < kSide; ++c) {
      // snprintf is an argument of append, so buf is filled before append copies from it. The
      // returned length leaves out the terminator.
      s.append(buf, size_t(std::snprintf(buf, sizeof buf, "%f", d[r * kSide + c])));
      // The last column ends in CR LF instead of a tab, in the last row too.
      s += c + 1 < kSide ? "\t" : "\r\n";
    }
  return s;
}

void BM_ArrayToTable(benchmark::State &state) {
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  Grid g;
  // The view holds the data's address, so the grid must not be resized or moved while it is in
  // use.
  const std::vector<int32> view = g.View();
  LStrHandle out = Handle("");
  for (auto _ : state) {
    ArrayToTable(view.data(), g.td.data(), 2, reinterpret_cast<const uInt8 *>("%f"), out, 0, nullptr);
    benchmark::DoNotOptimize((*out)->cnt);
  }
  if (std::string(reinterpret_cast<char *>((*out)->str), size_t((*out)->cnt)) != GridText(g.Data()))
    state.SkipWithError("different text");
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
}

void BM_snprintfTable(benchmark::State &state) {
  Grid g;
  for (auto _ : state) {
    // The string is built from empty in each iteration, so its growth is part of the baseline's
    // time.
    std::string s = GridText(g.Data());
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_TableToArray(benchmark::State &state) {
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  Grid g;
  const std::string text = GridText(g.Data());
  Grid back;
  for (auto _ : state) {
    // The text's length is passed explicitly. back.h goes in by address, and Data() works out the
    // element address from it again after each call.
    TableToArray(int32(text.size()), reinterpret_cast<const uInt8 *>(text.data()), 2,
                 reinterpret_cast<const uInt8 *>("%f"), back.td.data(), &back.h, 0, nullptr);
    benchmark::DoNotOptimize(back.Data()[0]);
  }
  if (std::memcmp(back.Data(), g.Data(), 8 * size_t(kSide) * kSide) != 0) state.SkipWithError("different values");
}

void BM_strtodTable(benchmark::State &state) {
  Grid g;
  const std::string text = GridText(g.Data());
  std::vector<double> back(size_t(kSide) * kSide);
  for (auto _ : state) {
    const char *p = text.c_str();
    for (double &x : back) {
      char *end;
      x = std::strtod(p, &end);
      // strtod stops at the separator: one byte is skipped for a tab and two for CR LF. After the
      // last value p stands on the terminating zero.
      p = end + (*end == '\t' ? 1 : 2);
    }
    benchmark::DoNotOptimize(back.data());
  }
}

BENCHMARK(BM_DoPrintfNode)->Repetitions(3);
BENCHMARK(BM_snprintf)->Repetitions(3);
BENCHMARK(BM_DoScanfNode)->Repetitions(3);
BENCHMARK(BM_sscanf)->Repetitions(3);
BENCHMARK(BM_ArrayToTable)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_snprintfTable)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_TableToArray)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_strtodTable)->Unit(benchmark::kMillisecond)->Repetitions(3);
// The label becomes part of the reported name and the number picks the entry of kCases. Both must
// agree with the other benchmark of the pair.
BENCHMARK_CAPTURE(BM_MatchPattern, literal, 0)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, literal, 0)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MatchPattern, set, 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, set, 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MatchPattern, anyrun, 2)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, anyrun, 2)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  // Runs the benchmarks first and then prints one ratio per pair, found by the registered names. A
  // renamed benchmark or label must be changed here too.
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("MatchPattern/regexec 10 MB 'q[0-9]+x'", "BM_MatchPattern/literal", "BM_regexec/literal");
    r.PrintRatio("MatchPattern/regexec 10 MB '[0-9]+x'", "BM_MatchPattern/set", "BM_regexec/set");
    r.PrintRatio("MatchPattern/regexec 10 MB 'k.*!'", "BM_MatchPattern/anyrun", "BM_regexec/anyrun");
    r.PrintRatio("DoPrintfNode/snprintf ten numbers", "BM_DoPrintfNode", "BM_snprintf");
    r.PrintRatio("DoScanfNode/sscanf ten numbers", "BM_DoScanfNode", "BM_sscanf");
    r.PrintRatio("ArrayToTable/snprintf 1000 x 1000 float64", "BM_ArrayToTable", "BM_snprintfTable");
    r.PrintRatio("TableToArray/strtod 1000 x 1000 float64", "BM_TableToArray", "BM_strtodTable");
  });
}
