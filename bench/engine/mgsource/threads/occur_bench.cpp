// Occurrences, measured in one run:
//  - an Occur-to-handler round trip between two threads: this thread fires
//    an occurrence whose handler was armed on a second thread; that handler
//    arms itself again and fires a second occurrence whose handler was
//    armed here; the round ends when this thread has run it. Against the
//    same ping-pong of two threads over a mutex and condition variables;
//  - the same round trip with the first post interrupt-safe;
//  - Occur and ChkOccurrences on one thread (no thread switch);
//  - how late a 2 ms time-out fires;
//  - eight threads posting 10^5 occurrences each (every other post
//    interrupt-safe) to handlers on two consumer threads: posts per second,
//    checked to be delivered exactly once.
// Prints the round-trip ratio (occurrence time / condition-variable time),
// the time-out lateness and the eight-thread outcome.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "sync.h"
#include "thread.h"

namespace {

// Handlers take a single int32, so a pointer travels as one and FromArg turns it back. The pair
// returns the same pointer only while the address fits in 32 bits.
int32 ArgOf(const void *p) { return static_cast<int32>(reinterpret_cast<std::intptr_t>(p)); }
template <class T>
T *FromArg(int32 arg) {
  return reinterpret_cast<T *>(static_cast<std::intptr_t>(arg));
}

// An engine thread that runs its occurrence handlers whenever its context's
// wake event is signalled. Setup runs on it before the loop.
class Consumer {
 public:
  using Setup = void (*)(void *);
  // The thread starts in the constructor body, when each member is already initialized. Waiting
  // for started_ means that evt_ exists and the setup has finished before the constructor returns,
  // so a caller may post or signal at once.
  Consumer(Setup setup, void *arg) : setup_(setup), arg_(arg) {
    ThThreadCreate(&rec_, &Consumer::Main, this);
    started_.Wait(-1);
  }
  // The flag must be set before the signal: the loop sleeps in ThEventWait and looks at stop_ only
  // after it wakes. The event goes last because the thread waits on it until its loop ends.
  ~Consumer() {
    stop_ = true;
    ThEventSignal(evt_);
    ThThreadDestroy(rec_);
    ThEventDestroy(evt_);
  }
  MgEvent *Event() const { return evt_; }

 private:
  static void Main(void *p) {
    auto *c = static_cast<Consumer *>(p);
    int32 slot = ThThreadIndex(nullptr);
    ThEventCreate(&c->evt_, nullptr, false);
    // The event is tied to this thread's context before the setup arms anything, so a post that
    // follows the arming has an event to signal.
    OccSetContextEvent(slot, c->evt_);
    if (c->setup_) c->setup_(c->arg_);
    c->started_.Set();
    while (!c->stop_) {
      ThEventWait(c->evt_);
      ChkOccurrences();
    }
    OccSetContextEvent(slot, nullptr);
  }

  Setup setup_;
  void *arg_;
  ThreadRec *rec_ = nullptr;
  MgEvent *evt_ = nullptr;
  std::atomic<bool> stop_{false};
  kxplat::Event started_{true, false};
};

// This thread's context event, made once.
MgEvent *MainEvent() {
  // The static initializer runs once and ties the event to the context of whichever thread calls
  // first. Later calls return that same event, so they must come from the same thread.
  static MgEvent *evt = [] {
    MgEvent *e = nullptr;
    ThEventCreate(&e, nullptr, false);
    OccSetContextEvent(ThThreadIndex(nullptr), e);
    return e;
  }();
  return evt;
}

// ---- Round trips ----

struct PingPong {
  Occurrence ping = AllocOccur();
  Occurrence pong = AllocOccur();
  OccurrenceHandler pingH = 0;
  OccurrenceHandler pongH = 0;
  // A plain bool is enough: PongHandler is armed on the benchmark's thread and runs inside that
  // thread's ChkOccurrences, so one thread both writes and reads it.
  bool answered = false;
};

int32 PingHandler(int32 arg) {
  auto *p = FromArg<PingPong>(arg);
  // Arming comes before the answer. Once pong fires, the other thread may post the next ping
  // immediately, and that ping must find this handler armed or the round would never end.
  OnOccurrence(p->pingH, 0);
  Occur(p->pong);
  return 0;
}

int32 PongHandler(int32 arg) {
  auto *p = FromArg<PingPong>(arg);
  OnOccurrence(p->pongH, 0);
  p->answered = true;
  return 0;
}

// Runs as the Consumer's setup, so the ping handler is armed on the consumer's thread and runs
// there. The Consumer constructor waits for it, which makes pingH valid before the first ping.
void ArmPing(void *arg) {
  auto *p = static_cast<PingPong *>(arg);
  p->pingH = AllocOccurHdlr(p->ping, PingHandler, ArgOf(p));
  OnOccurrence(p->pingH, 0);
}

// The wake procedure takes no argument, so the consumer to signal is passed through this global.
// Null means that there is nobody to wake.
std::atomic<Consumer *> gWakeTarget{nullptr};
void WakeConsumer() {
  if (Consumer *c = gWakeTarget.load()) ThEventSignal(c->Event());
}

void RoundTrip(benchmark::State &state, bool interruptSafe) {
  MgEvent *mine = MainEvent();
  PingPong p;
  p.pongH = AllocOccurHdlr(p.pong, PongHandler, ArgOf(&p));
  OnOccurrence(p.pongH, 0);
  {
    // The inner scope ends the consumer thread before the handlers and occurrences it uses are
    // deallocated below. PingPong lives outside the scope because the thread's handler holds its
    // address.
    Consumer consumer(ArmPing, &p);
    gWakeTarget = &consumer;
    if (interruptSafe) OccSetMainLoopWakeProc(WakeConsumer);
    for (auto _ : state) {
      p.answered = false;
      if (interruptSafe)
        InterruptSafeOccur(p.ping);
      else
        Occur(p.ping);
      // A wake-up alone does not prove that the pong has run, so the flag decides and the thread
      // goes back to waiting until PongHandler has set it.
      while (!p.answered) {
        ThEventWait(mine);
        ChkOccurrences();
      }
    }
    // The wake procedure is withdrawn and the target cleared while the consumer still exists, so
    // that neither refers to it once the scope closes.
    OccSetMainLoopWakeProc(nullptr);
    gWakeTarget = nullptr;
  }
  DeallocOccurHdlr(p.pingH);
  DeallocOccurHdlr(p.pongH);
  DeallocOccur(p.ping);
  DeallocOccur(p.pong);
}

void BM_RoundTrip_Occur(benchmark::State &state) { RoundTrip(state, false); }
BENCHMARK(BM_RoundTrip_Occur)->UseRealTime();

void BM_RoundTrip_InterruptSafeOccur(benchmark::State &state) { RoundTrip(state, true); }
BENCHMARK(BM_RoundTrip_InterruptSafeOccur)->UseRealTime();

void BM_RoundTrip_ConditionVariable(benchmark::State &state) {
  std::mutex m;
  std::condition_variable toPeer, toMe;
  // The turn passes from 1 to 2 and stays at 2 until the next iteration sets it to 1. Both waits
  // test it in a predicate, so a spurious or early notification does no harm.
  int turn = 0;  // 1: the peer's, 2: mine
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      toPeer.wait(g, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 2;
      toMe.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(m);
    turn = 1;
    toPeer.notify_one();
    toMe.wait(g, [&] { return turn == 2; });
  }
  {
    std::lock_guard<std::mutex> g(m);
    // Set under the mutex so that the peer cannot test its predicate, miss the change and then go
    // to sleep after the notification has passed.
    stop = true;
  }
  toPeer.notify_one();
  peer.join();
}
BENCHMARK(BM_RoundTrip_ConditionVariable)->UseRealTime();

int32 CountRun(int32 arg) {
  ++*FromArg<int32>(arg);
  return 0;
}

void BM_OccurAndCheck_SameThread(benchmark::State &state) {
  int32 runs = 0;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, CountRun, ArgOf(&runs));
  for (auto _ : state) {
    // A firing uses up the arming, so each iteration arms again. One arming and one post should
    // give one run, which is why the total is compared with the iteration count after the loop.
    OnOccurrence(h, 0);
    Occur(occ);
    ChkOccurrences();
  }
  if (runs != state.iterations()) state.SkipWithError("a firing was not delivered");
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}
BENCHMARK(BM_OccurAndCheck_SameThread);

// ---- Time-out lateness ----

struct Stamp {
  // Zero means that the handler has not run yet; the benchmark resets it before each arming and
  // waits for it to change.
  std::int64_t at = 0;
};

int32 StampRun(int32 arg) {
  FromArg<Stamp>(arg)->at = kxplat::MonotonicUs();
  return 0;
}

// The occurrence is never posted, so the handler can run only through its time-out. Lateness is
// measured from just before arming to the handler itself, wake-up included: armed at 10,000 us and
// stamped at 12,300 us gives 2.3 - 2 = 0.3 ms.
void BM_TimeoutLateness(benchmark::State &state) {
  constexpr int32 kTimeoutMs = 2;
  MgEvent *mine = MainEvent();
  Stamp stamp;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, StampRun, ArgOf(&stamp));
  double sumLate = 0, maxLate = 0;
  for (auto _ : state) {
    stamp.at = 0;
    std::int64_t armed = kxplat::MonotonicUs();
    OnOccurrenceWithTimeout(h, 0, kTimeoutMs);
    while (stamp.at == 0) {
      ThEventWait(mine);
      ChkOccurrences();
    }
    double late = (stamp.at - armed) / 1000.0 - kTimeoutMs;
    sumLate += late;
    if (late > maxLate) maxLate = late;
  }
  state.counters["late_mean_ms"] = sumLate / state.iterations();
  state.counters["late_max_ms"] = maxLate;
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}
BENCHMARK(BM_TimeoutLateness)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Eight posting threads ----

constexpr int kPosters = 8;
constexpr int kPostsEach = 100000;
constexpr int kHandlersEach = 16;

struct StressHandler;
struct Poster {
  std::vector<StressHandler *> handlers;
  kxplat::Event wake{false, false};
  int posts = 0;
  std::atomic<bool> done{false};
};

// One handler with its own occurrence and at most one post outstanding. The flag ready is the
// permit to post: the poster takes it, and the handler returns it after arming again. The poster
// counts posts and the consumer counts runs, so equal totals mean that each post was delivered
// once.
struct StressHandler {
  Poster *poster = nullptr;
  Occurrence occ = 0;
  OccurrenceHandler h = 0;
  std::atomic<int> runs{0};
  std::atomic<int> posts{0};
  std::atomic<bool> ready{false};
};

int32 StressRun(int32 arg) {
  auto *s = FromArg<StressHandler>(arg);
  ++s->runs;
  // The order matters. Arming precedes the permit, since a post to an unarmed handler would be
  // counted but not run; the permit precedes the wake, so that the woken poster finds it.
  OnOccurrence(s->h, 0);
  s->ready = true;
  s->poster->wake.Set();
  return 0;
}

void PosterMain(void *arg) {
  auto *p = static_cast<Poster *>(arg);
  std::int64_t giveUp = kxplat::MonotonicUs() + 600 * 1000000LL;
  while (p->posts < kPostsEach && kxplat::MonotonicUs() < giveUp) {
    bool posted = false;
    for (StressHandler *s : p->handlers) {
      if (p->posts == kPostsEach) break;
      // The exchange tests and takes the permit in one step. A handler whose previous post has not
      // run yet is passed over, and the poster moves on to the next of its 16.
      if (!s->ready.exchange(false)) continue;
      MgErr err = (p->posts & 1) ? InterruptSafeOccur(s->occ) : Occur(s->occ);
      // A full table means that the post was not accepted. The permit goes back and nothing is
      // counted, so the post is tried again on a later pass.
      if (err == occTableFull) {
        s->ready = true;
        continue;
      }
      ++s->posts;
      ++p->posts;
      posted = true;
    }
    // Sleeps only after a whole pass without a post. The limit on the wait matters after a full
    // table, when there may be no pending run of this poster's handlers to set the event.
    if (!posted) p->wake.Wait(50);
  }
  p->done = true;
}

struct ArmList {
  std::vector<StressHandler *> list;
};

// Allocation happens on the benchmark's thread but arming happens here, as the consumer's setup,
// so that the handlers run on that consumer.
void ArmAll(void *arg) {
  for (StressHandler *s : static_cast<ArmList *>(arg)->list) OnOccurrence(s->h, 0);
}

Consumer *gConsumers[2];
// The procedure is not told which thread a post is for, so it signals both consumers; one with
// nothing pending just checks and waits again.
void WakeConsumers() {
  for (Consumer *c : gConsumers)
    if (c) ThEventSignal(c->Event());
}

std::string gStressOutcome;

void BM_EightPosters(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Both vectors get their full size here and never grow, because threads and handlers keep the
    // addresses of their elements. They are declared before the consumers and so outlive them.
    std::vector<Poster> posters(kPosters);
    std::vector<StressHandler> handlers(kPosters * kHandlersEach);
    ArmList lists[2];
    for (int i = 0; i < kPosters * kHandlersEach; ++i) {
      StressHandler &s = handlers[i];
      // Handler 37 belongs to poster 37 / 16 = 2 and, being odd, to the second list. Each poster
      // therefore feeds both consumers with eight handlers each.
      s.poster = &posters[i / kHandlersEach];
      s.occ = AllocOccur();
      s.h = AllocOccurHdlr(s.occ, StressRun, ArgOf(&s));
      s.ready = true;
      s.poster->handlers.push_back(&s);
      lists[i & 1].list.push_back(&s);
    }
    Consumer a(ArmAll, &lists[0]), b(ArmAll, &lists[1]);
    gConsumers[0] = &a;
    gConsumers[1] = &b;
    OccSetMainLoopWakeProc(WakeConsumers);
    std::vector<ThreadRec *> threads(kPosters);
    state.ResumeTiming();

    for (int p = 0; p < kPosters; ++p) ThThreadCreate(&threads[p], PosterMain, &posters[p]);
    for (int p = 0; p < kPosters; ++p) {
      while (!posters[p].done) kxplat::SleepMs(1);
      ThThreadDestroy(threads[p]);
    }
    auto delivered = [&] {
      // Waits only for missing runs. A handler that ran too often also ends the wait, and the
      // comparison for inequality below then reports it.
      for (StressHandler &s : handlers)
        if (s.runs.load() < s.posts.load()) return false;
      return true;
    };
    std::int64_t giveUp = kxplat::MonotonicUs() + 60 * 1000000LL;
    while (!delivered() && kxplat::MonotonicUs() < giveUp) kxplat::SleepMs(1);

    state.PauseTiming();
    long posts = 0, runs = 0, mismatched = 0;
    for (StressHandler &s : handlers) {
      posts += s.posts.load();
      runs += s.runs.load();
      if (s.posts.load() != s.runs.load()) ++mismatched;
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "%ld posts of %d, %ld handler runs, %ld handlers off: %s", posts,
                  kPosters * kPostsEach, runs, mismatched,
                  posts == kPosters * kPostsEach && mismatched == 0 ? "each delivered exactly once"
                                                                     : "FAILED");
    gStressOutcome = line;
    if (mismatched || posts != kPosters * kPostsEach) state.SkipWithError(line);
    // The rate counter divides by the measured time, which covers posting and the wait for the
    // last deliveries but not the setup or the clean-up.
    state.counters["posts_per_s"] =
        benchmark::Counter(static_cast<double>(posts), benchmark::Counter::kIsRate);
    OccSetMainLoopWakeProc(nullptr);
    gConsumers[0] = gConsumers[1] = nullptr;
    for (StressHandler &s : handlers) {
      DeallocOccurHdlr(s.h);
      DeallocOccur(s.occ);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EightPosters)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the usual table and keeps each benchmark's time and counters.
// Keeps the counters too, for the time-out lateness.
class OccurReporter : public kx::bench::RatioReporter {
 public:
  OccurReporter() : RatioReporter(Clock::kReal) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    RatioReporter::ReportRuns(runs);
    // The key joins the full benchmark name and the counter name, such as
    // BM_TimeoutLateness/iterations:200/real_time/late_mean_ms.
    for (const Run &r : runs)
      for (const auto &c : r.counters) counters_[r.benchmark_name() + "/" + c.first] = c.second;
  }

  void PrintSummary() const {
    std::printf("\nRound trip between two threads (occurrence time / condition-variable time):\n");
    Row("Occur -> handler on the other thread -> Occur -> handler here", "BM_RoundTrip_Occur/real_time",
        "BM_RoundTrip_ConditionVariable/real_time");
    Row("the same, the first post through InterruptSafeOccur", "BM_RoundTrip_InterruptSafeOccur/real_time",
        "BM_RoundTrip_ConditionVariable/real_time");
    const benchmark::Counter *late = Find("BM_TimeoutLateness", "late_mean_ms");
    const benchmark::Counter *lateMax = Find("BM_TimeoutLateness", "late_max_ms");
    if (late && lateMax)
      std::printf("\nA 2 ms time-out fires late by %.3f ms on average, %.3f ms at most.\n",
                  static_cast<double>(*late), static_cast<double>(*lateMax));
    if (!gStressOutcome.empty())
      std::printf("\nEight threads posting 10^5 each: %s.\n", gStressOutcome.c_str());
  }

 private:
  // A ratio row with both times beside it.
  void Row(const char *what, const std::string &num, const std::string &den) const {
    double ratio;
    // Returning here drops the row when there is no ratio, for instance if a filter left a
    // benchmark out, and keeps the two Time results below from being read through a null pointer.
    if (!Ratio(num, den, &ratio)) return;
    std::printf("  %-66s %6.2f  (%.1f us vs %.1f us)\n", what, ratio, *Time(num) / 1000.0,
                *Time(den) / 1000.0);
  }

  const benchmark::Counter *Find(const std::string &bench, const std::string &counter) const {
    // The name must match at the start and "/counter" at the end, so callers can ignore the
    // iterations and real_time parts in between. The size test keeps the subtraction from going
    // below zero.
    for (const auto &c : counters_)
      if (c.first.rfind(bench, 0) == 0 && c.first.size() > counter.size() &&
          c.first.compare(c.first.size() - counter.size() - 1, std::string::npos, "/" + counter) == 0)
        return &c.second;
    return nullptr;
  }

  std::map<std::string, benchmark::Counter> counters_;
};

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  OccurReporter reporter;
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const OccurReporter &r) { r.PrintSummary(); });
  ExitOccurrences();
  return rc;
}
