// StringInTagList from 8 threads over 1,000 tags, against a case-insensitive
// linear search of the same strings under a std::mutex. Each iteration looks
// up one text (every eighth one absent, the others spread over the list).
// Goal: within 1.5 times the mutexed search.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxtaglist.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kTags = 1000, kThreads = 8;
// main fills gTags and gQueries before the benchmarks start, and neither benchmark body adds to or
// changes them, so the threads index them freely. Only the baseline search takes gMutex.
std::vector<std::string> gTags;
std::vector<std::vector<uInt8>> gQueries;  // long strings: count then bytes
std::mutex gMutex;

void BM_StringInTagList(benchmark::State &s) {
  // Threads start at different queries: 131 % 64 is 3, so thread 1 begins at query 3 and thread 2
  // at query 6.
  size_t i = static_cast<size_t>(s.thread_index()) * 131;
  for (auto _ : s) {
    std::vector<uInt8> &q = gQueries[i++ % gQueries.size()];
    uInt8 *p = q.data();
    // A handle is a pointer to a pointer, so the address of the local p serves as one without any
    // allocation. It is valid only within this iteration.
    LStrHandle h = reinterpret_cast<LStrHandle>(&p);
    benchmark::DoNotOptimize(StringInTagList(h));
  }
}

bool SameIgnoringCase(const std::string &a, const uInt8 *b, size_t n) {
  // Comparing lengths first keeps b[k] within the n bytes the caller has.
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(b[k])) return false;
  return true;
}

void BM_MutexedSearch(benchmark::State &s) {
  size_t i = static_cast<size_t>(s.thread_index()) * 131;
  for (auto _ : s) {
    const std::vector<uInt8> &q = gQueries[i++ % gQueries.size()];
    int32 n;
    // The count is the first four bytes of the query and the text follows at offset 4. memcpy
    // reads it out of a byte buffer without an aliasing cast.
    std::memcpy(&n, q.data(), 4);
    int found = 0;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      for (const std::string &t : gTags)
        if (SameIgnoringCase(t, q.data() + 4, size_t(n))) {
          found = 1;
          break;
        }
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_StringInTagList)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_MutexedSearch)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0 || TagListInit() != 0) return 1;
  char name[24];
  std::vector<UHandle> texts;
  // Layout: a 4-byte count, then 5 bytes per tag, 5004 bytes for 1,000 tags. The loop writes four
  // bytes of each entry and leaves the fifth as AZNewHClr made it.
  UHandle list = AZNewHClr(4 + 5 * kTags);
  const int32 count = kTags;
  std::memcpy(*list, &count, 4);
  for (int i = 0; i < kTags; ++i) {
    std::snprintf(name, sizeof name, "Tag_%04d", i);
    gTags.push_back(name);
    const int32 n = static_cast<int32>(std::strlen(name));
    UHandle t = AZNewHandle(n + 4);
    std::memcpy(*t, &n, 4);
    std::memcpy(*t + 4, name, size_t(n));
    const int32 w = static_cast<int32>(reinterpret_cast<uintptr_t>(t));
    // Entry 1 starts at offset 9, so entries are not aligned and are copied in bytewise.
    std::memcpy(*list + 4 + 5 * i, &w, 4);
    texts.push_back(t);
  }
  if (InstallTagList(list) != 0) return 1;
  for (int i = 0; i < 64; ++i) {
    // The texts are in upper case while the list holds "Tag_", so a hit depends on ignoring case.
    // For i = 1 the text is TAG_0397, which is present; for i = 7 it is TAG_X779, which is absent
    // but also 8 characters long, so the length test alone cannot reject it.
    std::snprintf(name, sizeof name, i % 8 == 7 ? "TAG_X%03d" : "TAG_%04d", (i * 397) % kTags);
    const int32 n = static_cast<int32>(std::strlen(name));
    std::vector<uInt8> q(4 + size_t(n));
    std::memcpy(q.data(), &n, 4);
    std::memcpy(q.data() + 4, name, size_t(n));
    gQueries.push_back(q);
  }
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(56, "StringInTagList, 8 threads / mutexed search (goal 1.5)",
               "BM_StringInTagList/real_time/threads:8", "BM_MutexedSearch/real_time/threads:8");
  });
  // The tag list is shut down before the handles it was installed from are disposed.
  TagListExit();
  for (UHandle t : texts) AZDisposeHandle(t);
  AZDisposeHandle(list);
  return rc;
}
