/*
 * Checks the cookie jar: a table of slots that hands out 32-bit cookies, each made of a generation
 * in the high half and a slot number in the low half. The tests make cookies, use them to read,
 * change and dispose their info, and compare the jar's own fields with what each step should
 * leave. Freed slots are given out again under a new generation, which is how an old cookie is
 * told from the present one. The memory zones and threads must be started before a jar is made,
 * and a global environment does that before the first test. The failure tests limit the default
 * pool's allocations and must lift the limit again before going on.
 */
#include "mgcookie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clock.h"
#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"

namespace {

class CookieEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
  }
};
// Registering before main runs is enough for googletest to call SetUp ahead of the first test; it
// also takes ownership of the object, so nothing here deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new CookieEnv);

// Taken before and after a call that fails, the two counts must agree, or the call has kept a
// block.
int32 LiveBlocks() {
  kxplat::PoolInfo info{};
  kxplat::PoolGetInfo(kxplat::PoolDefault(), &info);
  return info.liveBlocks;
}

// A jar whose first generation is known: the seed is the clock's low half.
MagicCookieJar JarSeeded(uInt32 clockMs, int32 infoSize = 4) {
  // The fake clock counts microseconds, so milliseconds are multiplied by 1000, in 64 bits because
  // 0x30000 * 1000 fits but larger uInt32 values would not.
  kxplat::SetFakeClock(int64_t(clockMs) * 1000, 0);
  MagicCookieJar jar = MCNewBigJar(infoSize);
  // Only the making of the jar reads the seed, so the real clock is back before any cookie is
  // made.
  kxplat::ClearFakeClock();
  return jar;
}

// Builds the expected cookie: Cookie(1, 1) is 0x00010001 and Cookie(-1, 0) is 0xFFFF0000. The slot
// must stay within 0 to 0xFFFF, or it would spill into the generation.
MagicCookie Cookie(int32 gen, int32 slot) {
  return static_cast<MagicCookie>(uInt32(uInt16(gen)) << 16 | uInt32(slot));
}

TEST(CookieJar, MadeWithOnePageAndTheSizesItNeeds) {
  const struct {
    int32 infoSize;
    int32 entrySize;  // info + 6, rounded up to 4
  } cases[] = {{0, 8}, {2, 8}, {3, 12}, {6, 12}, {7, 16}, {28, 36}};
  // Worked sizes: 2 + 6 = 8 stays 8, 3 + 6 = 9 becomes 12, and 28 + 6 = 34 becomes 36.
  for (const auto &c : cases) {
    MagicCookieJar jar = MCNewBigJar(c.infoSize);
    ASSERT_NE(jar, nullptr);
    // The unary plus passes the macro a value instead of a reference to the jar's field.
    EXPECT_EQ(+(*jar)->entrySize, c.entrySize) << c.infoSize;
    EXPECT_EQ(+(*jar)->infoSize, c.infoSize);
    EXPECT_EQ(+(*jar)->pageCount, 1);
    EXPECT_EQ(+(*jar)->freeHead, 0);
    EXPECT_EQ(std::memcmp((*jar)->mutex, "Mutx", 4), 0);
    EXPECT_EQ(MCDisposeJar(jar), 0);
  }
  MagicCookieJar small = MCNewJar();
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(+(*small)->infoSize, 4);
  MCDisposeJar(small);
  EXPECT_EQ(MCNewBigJar(-1), nullptr);
  // With this size, adding the 6 bytes of each entry would no longer fit in an int32.
  EXPECT_EQ(MCNewBigJar(0x7FFFFFFF), nullptr);
  EXPECT_EQ(MCDisposeJar(nullptr), 0);
}

TEST(CookieJar, FirstCookiesCarryTheSeededGenerationAndSlotsInOrder) {
  const struct {
    // Only the low 16 bits count: 0x30000 leaves 0, which is replaced by 1, 0x2FFFF leaves 0xFFFF,
    // which is -1, and 0x18000 leaves 0x8000, which is -32768.
    uInt32 clockMs;
    int32 firstGen;  // as int16
  } cases[] = {{0x1234, 0x1234}, {0x30000, 1}, {0x2FFFF, -1}, {0x18000, -32768}};
  for (const auto &c : cases) {
    MagicCookieJar jar = JarSeeded(c.clockMs);
    ASSERT_NE(jar, nullptr);
    MagicCookie a = MCNewCookie(jar, nullptr);
    // The generation is counted for the whole jar, not for each slot, so the second cookie differs
    // from the first in both halves.
    MagicCookie b = MCNewCookie(jar, nullptr);
    EXPECT_EQ(a, Cookie(c.firstGen, 0)) << std::hex << c.clockMs;
    // After 65535 (-1) comes 1, never 0.
    int32 next = c.firstGen == -1 ? 1 : int16(c.firstGen + 1);
    EXPECT_EQ(b, Cookie(next, 1)) << std::hex << c.clockMs;
    MCDisposeJar(jar);
  }
}

TEST(CookieJar, GenerationSkipsZeroWhenItWraps) {
  MagicCookieJar jar = MCNewJar();
  (*jar)->generation = -1;
  EXPECT_EQ(MCNewCookie(jar, nullptr), Cookie(0xFFFF, 0));
  // The field holds the generation of the next cookie, so it has already stepped from -1 past 0 to
  // 1.
  EXPECT_EQ(+(*jar)->generation, 1);
  EXPECT_EQ(MCNewCookie(jar, nullptr), Cookie(1, 1));
  MCDisposeJar(jar);
}

TEST(CookieJar, InfoIsStoredCopiedAndClearedOnDispose) {
  MagicCookieJar jar = MCNewBigJar(12);
  const char info[12] = "abcdefghijk";
  MagicCookie c = MCNewCookie(jar, info);
  ASSERT_NE(c, 0);
  char out[12] = {};
  EXPECT_EQ(MCGetCookieInfo(jar, c, out), 0);
  EXPECT_EQ(std::memcmp(out, info, 12), 0);
  // A null destination is accepted, and the call then just reports that the cookie is valid.
  EXPECT_EQ(MCGetCookieInfo(jar, c, nullptr), 0);

  UPtr p = nullptr;
  EXPECT_EQ(MCGetCookieInfoPtr(jar, c, &p), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, info, 12), 0);
  EXPECT_EQ(MCGetCookieInfoPtr(jar, c, nullptr), 0);

  const char other[12] = "ABCDEFGHIJK";
  EXPECT_EQ(MCSetCookieInfo(jar, c, other), 0);
  // The pointer fetched earlier leads to the entry itself, so the new info shows through it.
  EXPECT_EQ(std::memcmp(p, other, 12), 0);

  // The last info is copied out before the entry is cleared.
  EXPECT_EQ(MCDisposeCookie(jar, c, out), 0);
  EXPECT_EQ(std::memcmp(out, other, 12), 0);
  EXPECT_EQ(p[0], 0);  // the free entry's info is zero
  EXPECT_EQ(p[11], 0);

  MagicCookie blank = MCNewCookie(jar, nullptr);  // reuses the zeroed entry
  EXPECT_EQ(blank & 0xFFFF, c & 0xFFFF);
  EXPECT_EQ(MCGetCookieInfo(jar, blank, out), 0);
  EXPECT_EQ(std::memcmp(out, "\0\0\0\0\0\0\0\0\0\0\0", 12), 0);
  MCDisposeJar(jar);
}

// A disposed cookie stays refused after its slot is given out again, and
// made-up numbers never pass.
TEST(CookieJar, InvalidCookiesAreRefusedByEveryFunction) {
  MagicCookieJar jar = JarSeeded(0x0100);
  MagicCookie stale = MCNewCookie(jar, nullptr);
  ASSERT_EQ(MCDisposeCookie(jar, stale, nullptr), 0);
  MagicCookie live = MCNewCookie(jar, nullptr);
  ASSERT_EQ(live & 0xFFFF, stale & 0xFFFF);  // same slot
  ASSERT_NE(live, stale);                     // new generation

  // From the seed 0x0100, stale has generation 0x0100 and live 0x0101, both in slot 0. Slot 5 lies
  // in the existing page but was never given out, while slot 64 would need a second page.
  const struct {
    const char *what;
    MagicCookieJar jar;
    MagicCookie cookie;
  } cases[] = {
      {"disposed, slot reused", jar, stale},
      {"zero", jar, 0},
      {"slot alone", jar, live & 0xFFFF},
      {"wrong generation", jar, Cookie((live >> 16) + 7, live & 0xFFFF)},
      {"free slot", jar, Cookie(live >> 16, 5)},
      {"slot beyond the pages", jar, Cookie(live >> 16, 64)},
      {"highest slot", jar, Cookie(live >> 16, 0xFFFF)},
      {"null jar", nullptr, live},
  };
  char info[4] = {1, 2, 3, 4};
  for (const auto &c : cases) {
    EXPECT_EQ(MCIsACookie(c.jar, c.cookie), 0) << c.what;
    EXPECT_EQ(MCGetCookieInfo(c.jar, c.cookie, info), mgArgErr) << c.what;
    EXPECT_EQ(MCSetCookieInfo(c.jar, c.cookie, info), mgArgErr) << c.what;
    // Starts non-null, so that the check for null proves the refused call cleared it.
    UPtr p = reinterpret_cast<UPtr>(info);
    EXPECT_EQ(MCGetCookieInfoPtr(c.jar, c.cookie, &p), mgArgErr) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    EXPECT_EQ(MCDisposeCookie(c.jar, c.cookie, info), mgArgErr) << c.what;
    EXPECT_EQ(info[0], 1) << c.what;
  }
  EXPECT_EQ(MCIsACookie(jar, live), 1);
  // Must start at 0, because MCJarSize adds its count to what the variable holds.
  int32 n = 0;
  EXPECT_EQ(MCJarSize(jar, &n), 0);
  EXPECT_EQ(n, 1);  // nothing above changed the jar
  EXPECT_EQ(MCNewCookie(nullptr, info), 0);
  MCDisposeJar(jar);
}

TEST(CookieJar, DisposedSlotsAreReusedLastInFirstOut) {
  MagicCookieJar jar = MCNewJar();
  MagicCookie c[8];
  for (auto &x : c) x = MCNewCookie(jar, nullptr);
  MCDisposeCookie(jar, c[3], nullptr);
  MCDisposeCookie(jar, c[5], nullptr);
  // Slot 5 was freed last and comes back first, then 3; with both taken, the next is the unused
  // slot 8.
  EXPECT_EQ(MCNewCookie(jar, nullptr) & 0xFFFF, 5);
  EXPECT_EQ(MCNewCookie(jar, nullptr) & 0xFFFF, 3);
  EXPECT_EQ(MCNewCookie(jar, nullptr) & 0xFFFF, 8);
  MCDisposeJar(jar);
}

TEST(CookieJar, SixtyFifthCookieAddsAPageAndPagesNeverMove) {
  MagicCookieJar jar = MCNewJar();
  int32 info = 42;
  MagicCookie first = MCNewCookie(jar, &info);
  UPtr before = nullptr;
  MCGetCookieInfoPtr(jar, first, &before);
  // Starts at 1 because the first cookie already took slot 0; a page holds 64 entries.
  for (int i = 1; i < 64; ++i) MCNewCookie(jar, nullptr);
  EXPECT_EQ(+(*jar)->pageCount, 1);
  MagicCookie c65 = MCNewCookie(jar, nullptr);
  EXPECT_EQ(c65 & 0xFFFF, 64);
  EXPECT_EQ(+(*jar)->pageCount, 2);
  EXPECT_EQ(+(*jar)->freeHead, 65);
  UPtr after = nullptr;
  MCGetCookieInfoPtr(jar, first, &after);
  // Growing the jar must leave existing entries where they are, since callers may hold pointers
  // into them.
  EXPECT_EQ(after, before);
  EXPECT_EQ(MCIsACookie(jar, c65), 1);
  MCDisposeJar(jar);
}

// 65,536 cookies fill a jar; the next request gets 0 and changes nothing.
TEST(CookieJar, FullJarRefusesTheNextCookie) {
  MagicCookieJar jar = MCNewBigJar(0);
  std::vector<MagicCookie> all;
  all.reserve(65536);
  // There are only 65,535 generations without 0, so the last cookie repeats the first one's
  // generation; the slots keep the two apart.
  for (int32 i = 0; i < 65536; ++i) {
    MagicCookie c = MCNewCookie(jar, nullptr);
    ASSERT_NE(c, 0) << i;
    ASSERT_EQ(c & 0xFFFF, i);
    all.push_back(c);
  }
  EXPECT_EQ(+(*jar)->pageCount, 1024);
  EXPECT_EQ(+(*jar)->freeHead, 65536);
  // A refused request must not use up a generation either.
  int16 gen = (*jar)->generation;
  EXPECT_EQ(MCNewCookie(jar, nullptr), 0);
  EXPECT_EQ(+(*jar)->freeHead, 65536);
  EXPECT_EQ(+(*jar)->pageCount, 1024);
  EXPECT_EQ(+(*jar)->generation, gen);
  int32 n = 0;
  EXPECT_EQ(MCJarSize(jar, &n), 0);
  EXPECT_EQ(n, 65536);
  EXPECT_EQ(MCIsACookie(jar, all.back()), 1);

  ASSERT_EQ(MCDisposeCookie(jar, all[1000], nullptr), 0);
  MagicCookie again = MCNewCookie(jar, nullptr);
  EXPECT_EQ(again & 0xFFFF, 1000);
  EXPECT_EQ(MCNewCookie(jar, nullptr), 0);
  MCDisposeJar(jar);
}

TEST(CookieJar, SizeAndListCountCookiesInUse) {
  int32 n = 7;
  EXPECT_EQ(MCJarSize(nullptr, &n), mgArgErr);
  EXPECT_EQ(n, 0);
  UHandle h = nullptr;
  // Given a null handle, the call makes one; for a null jar it holds only the count, 0.
  EXPECT_EQ(MCGetCookieList(nullptr, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(AZGetHandleSize(h), 4);
  EXPECT_EQ(reinterpret_cast<int32 *>(*h)[0], 0);

  MagicCookieJar jar = MCNewJar();
  MagicCookie c[70];
  for (auto &x : c) x = MCNewCookie(jar, nullptr);
  MCDisposeCookie(jar, c[2], nullptr);
  MCDisposeCookie(jar, c[66], nullptr);
  MagicCookie reused = MCNewCookie(jar, nullptr);  // slot 66 again
  n = 10;
  EXPECT_EQ(MCJarSize(jar, &n), 0);
  // 70 made, 2 disposed and 1 made again leave 69, added to the 10 already there.
  EXPECT_EQ(n, 10 + 69);

  EXPECT_EQ(MCGetCookieList(jar, &h), 0);  // resizes the given handle
  ASSERT_EQ(AZGetHandleSize(h), 4 + 4 * 69);
  auto *list = reinterpret_cast<int32 *>(*h);
  EXPECT_EQ(list[0], 69);
  // The list follows slot order, not the order of making, so the reused cookie stands in the place
  // of slot 66.
  std::vector<MagicCookie> want;
  for (int i = 0; i < 70; ++i)
    if (i != 2) want.push_back(i == 66 ? reused : c[i]);
  EXPECT_EQ(std::vector<MagicCookie>(list + 1, list + 70), want);
  AZDisposeHandle(h);
  MCDisposeJar(jar);
}

// A page that cannot be had gives null from MCNewBigJar and 0 from
// MCNewCookie, with nothing kept and the jar unchanged.
TEST(CookieJar, FailedAllocationsLeaveNothingBehind) {
  kxplat::Pool *pool = kxplat::PoolDefault();
  int32 live = LiveBlocks();
  int32 made = 0;
  // Each round lets one more allocation succeed before the next fails, until the jar can be made;
  // -1 lifts the limit.
  for (int32 allowed = 0; allowed < 10 && !made; ++allowed) {
    kxplat::PoolFailAfter(pool, allowed);
    MagicCookieJar jar = MCNewBigJar(8);
    kxplat::PoolFailAfter(pool, -1);
    if (jar) {
      made = allowed;
      MCDisposeJar(jar);
    } else {
      EXPECT_EQ(LiveBlocks(), live) << allowed;
    }
  }
  EXPECT_GE(made, 3);  // handle, page table, page and mutex
  ClearMemFull();

  MagicCookieJar jar = MCNewJar();
  // Fills the only page, so that the next cookie has to allocate.
  for (int i = 0; i < 64; ++i) MCNewCookie(jar, nullptr);
  int16 gen = (*jar)->generation;
  UPtr *table = (*jar)->pageTable;
  for (int32 allowed : {0, 1}) {  // the new table fails, then the new page
    live = LiveBlocks();
    kxplat::PoolFailAfter(pool, allowed);
    EXPECT_EQ(MCNewCookie(jar, nullptr), 0) << allowed;
    kxplat::PoolFailAfter(pool, -1);
    EXPECT_EQ(+(*jar)->pageCount, 1);
    EXPECT_EQ(+(*jar)->freeHead, 64);
    EXPECT_EQ(+(*jar)->generation, gen);
    EXPECT_EQ(+(*jar)->pageTable, table);
    EXPECT_EQ(LiveBlocks(), live) << allowed;
  }
  ClearMemFull();
  // The refused calls used up neither a generation nor a slot, so this cookie gets exactly what
  // the first of them would have had.
  MagicCookie c = MCNewCookie(jar, nullptr);
  EXPECT_EQ(c, Cookie(gen, 64));
  EXPECT_EQ(+(*jar)->pageCount, 2);
  MCDisposeJar(jar);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

}  // namespace
