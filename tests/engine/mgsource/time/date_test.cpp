/*
 * Checks the time routines against fixed moments whose expected values are written out by hand.
 * Most of the work turns on seconds counted from the start of 1904 at Greenwich: file times and
 * the clock convert into them, the zone splits them into calendar records, and number codes turn
 * them into text and back. Zone, separators, pictures and designators are process-wide state, so
 * the fixture sets them anew before each test and a test that changes them midway affects its own
 * later lines. Several tests add round trips over many values, which catch a mismatch between the
 * two directions of a conversion that single examples could miss.
 */
#include "mgdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "clock.h"
#include "failurelog.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "timetext.h"

namespace {

// 2001-03-05 13:30:05 in a zone at Greenwich, a Monday, day 64 of its year.
constexpr uInt32 kMarch5 = 3066643805u;
// Seconds from 1904 to 1970: 66 years with 17 leap days are 66 * 365 + 17 = 24107 days, times
// 86400.
constexpr int64_t kUnixEpochIn1904Secs = 2082844800;

// Every test names its time zone; preferences and locale texts start at
// their defaults.
class DateTest : public testing::Test {
 protected:
  // The memory zones are set up once for the whole suite, ahead of the first handle a test
  // allocates.
  static void SetUpTestSuite() { ASSERT_EQ(InitMemoryZones(), 0); }
  // The defaults are put in place before LoadTimeDesignators runs, so the load cannot pick up
  // designators left by the previous test.
  void SetUp() override {
    Zone("UTC0");
    DateTimePrefs prefs = {'/', ':', 0, 0};
    SetDateTimePrefs(&prefs);
    SetSystemTimeDesignators(nullptr, nullptr);
    SetSystemDatePictures(nullptr, nullptr, nullptr);
    LoadTimeDesignators();
  }
  // A fake clock left running would leak into the next test, because SetUp does not touch the
  // clock.
  void TearDown() override { kxplat::ClearFakeClock(); }
  // The C library may keep using the old zone after the environment changes, so tzset has to
  // follow setenv at once. The name is in POSIX form, where a positive offset lies west of
  // Greenwich: "EST5" is UTC minus 5 hours.
  static void Zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Separators are passed as character codes. The last two arguments are switches for the order of
  // day, month and year.
  static void Prefs(int32 dateSep, int32 timeSep, int32 dayFirst, int32 yearFirst) {
    DateTimePrefs prefs = {dateSep, timeSep, dayFirst, yearFirst};
    SetDateTimePrefs(&prefs);
  }
};

// Builds a record with wday, yday and isDst left at 0, so a conversion to seconds has to manage
// with the date and time fields alone.
DateRec Date(int32 year, int32 mon, int32 mday, int32 hour = 0, int32 min = 0, int32 sec = 0) {
  DateRec d = {};
  d.year = year;
  d.mon = mon;
  d.mday = mday;
  d.hour = hour;
  d.min = min;
  d.sec = sec;
  return d;
}

// ---- Time bases ----

TEST_F(DateTest, FileTimesConvertAroundThe1904Epoch) {
  // File times count units of 100 ns, so 10000000 make one second. The exact seconds may be
  // negative or exceed 32 bits, while the rounded ones are held within 0 to 4294967295.
  struct {
    uint64_t fileTime;
    float64 secs;
    uInt32 rounded;
  } cases[] = {
      {kFileTimeOf1904, 0, 0},
      {kFileTimeOf1904 + 15000000, 1.5, 2},
      {kFileTimeOf1904 + 25000000, 2.5, 2},  // ties to even
      {kFileTimeOf1904 - 10000000, -1, 0},   // before 1904: negative, rounded to 0
      {kFileTimeOf1904 + 3066643805ull * 10000000, 3066643805.0, 3066643805u},
      {kFileTimeOf1904 + 4294967295ull * 10000000, 4294967295.0, 4294967295u},
      {kFileTimeOf1904 + 4294967296ull * 10000000, 4294967296.0, 4294967295u},  // saturates
  };
  for (const auto &c : cases) {
    // The low 32 bits come first in the structure, the high 32 bits second.
    const FileTime ft = {static_cast<uInt32>(c.fileTime), static_cast<uInt32>(c.fileTime >> 32)};
    float64 secs = -99;
    FileTimeToSecs(&ft, &secs);
    EXPECT_NEAR(secs, c.secs, 1e-6) << c.fileTime;
    // The 7 is a marker: it shows that the result is stored through the pointer as well as
    // returned, even where the expected value is 0.
    uInt32 out = 7;
    EXPECT_EQ(FileTimeToSecsRounded(&ft, &out), c.rounded) << c.fileTime;
    EXPECT_EQ(out, c.rounded);
  }
  // From 1601 to 1904 there are 303 years with 72 leap days, since 1700, 1800 and 1900 have none.
  // That gives 110667 days, or 9561628800 seconds, times 10000000.
  EXPECT_EQ(kFileTimeOf1904, 95616288000000000ull);
}

TEST_F(DateTest, CurrentTimeComesFromTheClockInMilliseconds) {
  // 1970-01-01 00:00:02.500 and 2.5009: millisecond resolution, rounding to
  // the even second.
  kxplat::SetFakeClock(0, 2500000);
  float64 now;
  GetFloat64Time(&now);
  EXPECT_NEAR(now, kUnixEpochIn1904Secs + 2.5, 1e-6);
  // The epoch offset is even, so the tie at 2.5 goes down to 2. The value 3.501 further on is past
  // the tie and goes up to 4.
  EXPECT_EQ(TimeInSecs(), kUnixEpochIn1904Secs + 2);
  kxplat::SetFakeClock(0, 2500900);
  GetFloat64Time(&now);
  EXPECT_NEAR(now, kUnixEpochIn1904Secs + 2.5, 1e-6);
  kxplat::SetFakeClock(0, 3501000);
  EXPECT_EQ(TimeInSecs(), kUnixEpochIn1904Secs + 4);

  TimeWithMillis t;
  // The seconds are cut here, not rounded: at .999 the whole second must stay at kMarch5, because
  // the rest is reported in millis.
  kxplat::SetFakeClock(0, (kMarch5 - kUnixEpochIn1904Secs) * 1000000 + 999000);
  NowWithMillis(&t);
  EXPECT_EQ(t.secs, kMarch5);
  EXPECT_EQ(t.millis, 999);
}

// The counter is 32 bits wide: 4294967290 + 10 ms passes 4294967296 and leaves 4. MillisecCmp
// returns the signed distance modulo 2^32, so 5 counts as 10 ms after 4294967291 although it is
// the smaller number.
TEST_F(DateTest, MillisecondCounterComparesAcrossTheWrap) {
  kxplat::SetFakeClock(int64_t{4294967290} * 1000, 0);
  EXPECT_EQ(MilliSecs(), 4294967290u);
  kxplat::AdvanceFakeClock(10000);
  EXPECT_EQ(MilliSecs(), 4u);  // wrapped
  EXPECT_EQ(MillisecCmp(5, 4294967291u), 10);
  EXPECT_EQ(MillisecCmp(4294967291u, 5), -10);
  EXPECT_EQ(MillisecCmp(7, 7), 0);
}

TEST_F(DateTest, ProcessorTimeValuesCarryAndBorrow) {
  // Element 0 is the high word and element 1 the low one. Adding 1 to the full low word of a must
  // therefore clear it and carry into the high word.
  const uInt32 a[2] = {1, 0xFFFFFFFF}, b[2] = {0, 1};
  uInt32 sum[2], diff[2];
  Timer64Add(a, b, sum);
  EXPECT_EQ(sum[0], 2u);
  EXPECT_EQ(sum[1], 0u);
  Timer64Sub(sum, b, diff);
  EXPECT_EQ(diff[0], a[0]);
  EXPECT_EQ(diff[1], a[1]);
  // 1 - 0x1FFFFFFFF is -0x1FFFFFFFE, which in 64-bit two's complement is 0xFFFFFFFE00000002.
  Timer64Sub(b, a, diff);  // below zero wraps
  EXPECT_EQ(diff[0], 0xFFFFFFFEu);
  EXPECT_EQ(diff[1], 2u);
  EXPECT_EQ(Timer64Cmp(a, b), 1);
  EXPECT_EQ(Timer64Cmp(b, a), -1);
  EXPECT_EQ(Timer64Cmp(a, a), 0);
  const uInt32 lowOnly[2] = {0, 0xFFFFFFFF}, highOnly[2] = {1, 0};
  EXPECT_EQ(Timer64Cmp(highOnly, lowOnly), 1);  // high words decide first
  // The unit is 100 ns, so 10000000 is one second and one step of the high word is 2^32 units, or
  // 429.4967296 seconds.
  const uInt32 oneSecond[2] = {0, 10000000};
  EXPECT_DOUBLE_EQ(Timer64ToSecs(oneSecond), 1.0);
  EXPECT_DOUBLE_EQ(Timer64ToSecs(highOnly), 429.4967296);

  uInt32 first[2], later[2];
  Timer64Read(first);
  // The volatile sink keeps the compiler from removing the loop, which is there to use up
  // processor time. Equal readings still pass below, since the timer may be too coarse to move.
  volatile double sink = 0;
  for (int i = 0; i < 200000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  Timer64Read(later);
  EXPECT_GE(Timer64Cmp(later, first), 0);
  Timer64Clear(later);
  EXPECT_EQ(later[0] | later[1], 0u);
}

// ---- Calendar ----

TEST_F(DateTest, SecondsZeroIsFridayTheFirstOf1904AtGreenwich) {
  // Weekdays run from 1 for Sunday, so Friday is 6, and days of the year start at 1. The
  // structures of the C library kind used further down start both at 0.
  DateRec d;
  SecsToDate(0, &d);
  EXPECT_EQ(d.year, 1904);
  EXPECT_EQ(d.mon, 1);
  EXPECT_EQ(d.mday, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.wday, 6);
  EXPECT_EQ(d.yday, 1);

  Zone("EST5");  // west of Greenwich: still 1903
  SecsToDate(0, &d);
  EXPECT_EQ(d.year, 1903);
  EXPECT_EQ(d.mon, 12);
  EXPECT_EQ(d.mday, 31);
  EXPECT_EQ(d.hour, 19);
  EXPECT_EQ(d.wday, 5);
  EXPECT_EQ(d.yday, 365);
}

TEST_F(DateTest, DatesConvertBothWaysAcrossLeapYears) {
  // The wday and yday columns are kept outside the record because DateToSecs gets them as 0 and
  // SecsToDate has to work them out. In the second row, 31 days of January and 28 of February give
  // 59 full days, so 29 February is day 60.
  struct {
    DateRec date;
    uInt32 secs;
    int32 wday, yday;
  } cases[] = {
      {Date(1904, 1, 1), 0, 6, 1},
      {Date(1904, 2, 29), 59 * 86400u, 2, 60},          // first leap day
      {Date(1904, 12, 31, 23, 59, 59), 366 * 86400u - 1, 7, 366},
      {Date(2000, 2, 29), 3034627200u, 3, 60},          // divisible by 400
      {Date(2001, 3, 5, 13, 30, 5), kMarch5, 2, 64},
      {Date(2040, 2, 6, 6, 28, 15), 4294967295u, 2, 37},  // the last second
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DateToSecs(&c.date), c.secs) << c.date.year << "-" << c.date.mon;
    DateRec d;
    SecsToDate(c.secs, &d);
    EXPECT_EQ(d.year, c.date.year);
    EXPECT_EQ(d.mon, c.date.mon);
    EXPECT_EQ(d.mday, c.date.mday);
    EXPECT_EQ(d.hour, c.date.hour);
    EXPECT_EQ(d.min, c.date.min);
    EXPECT_EQ(d.sec, c.date.sec);
    EXPECT_EQ(d.wday, c.wday) << c.secs;
    EXPECT_EQ(d.yday, c.yday) << c.secs;
  }
  // Every 97 hours and 13 seconds over the whole range, here and in a zone
  // without daylight saving west of Greenwich.
  for (const char *tz : {"UTC0", "EST5"}) {
    Zone(tz);
    // The counter is 64 bits wide because a 32-bit one could never exceed 0xFFFFFFFF and the loop
    // would not end. Starting at 20000 keeps the first sample in 1904 in EST5 as well: 20000 -
    // 18000 leaves 00:33:20 on 1 January. The odd step moves the time of day with every sample.
    for (uint64_t s = 20000; s <= 0xFFFFFFFFull; s += 97 * 3600 + 13) {
      DateRec d;
      SecsToDate(static_cast<uInt32>(s), &d);
      ASSERT_EQ(DateToSecs(&d), s) << tz;
      const LocalTm *tm = SecsToLocalTm(static_cast<uInt32>(s));
      ASSERT_EQ(tm->tm_mon + 1, d.mon);
      ASSERT_EQ(tm->tm_year + 1900, d.year);
      ASSERT_EQ(tm->tm_wday + 1, d.wday);
      ASSERT_EQ(tm->tm_yday + 1, d.yday);
      ASSERT_EQ(LocalTmToSecs(tm), s);
    }
  }
}

// Only the day of the month may run over: it is counted on from the start of the month, so 31
// April is 1 May and day -1 of March is 27 February. Day 0 is refused all the same, as are a
// month, hour, minute or second out of range and results that do not fit the 32-bit seconds.
TEST_F(DateTest, ImpossibleDatesRollOverOrGiveZero) {
  struct {
    DateRec date;
    DateRec same;  // the date it stands for; year 0 for "gives 0"
  } cases[] = {
      {Date(2001, 4, 31), Date(2001, 5, 1)},
      {Date(2001, 2, 29), Date(2001, 3, 1)},    // not a leap year
      {Date(1900 + 100, 2, 30), Date(2000, 3, 1)},
      {Date(2001, 12, 32), Date(2002, 1, 1)},
      {Date(2001, 3, -1), Date(2001, 2, 27)},
      {Date(2001, 13, 1), Date(0, 0, 0)},
      {Date(2001, 0, 1), Date(0, 0, 0)},
      {Date(2001, 3, 0), Date(0, 0, 0)},
      {Date(2001, 3, 5, 24), Date(0, 0, 0)},
      {Date(2001, 3, 5, 0, 60), Date(0, 0, 0)},
      {Date(2001, 3, 5, 0, 0, -1), Date(0, 0, 0)},
      {Date(1850, 1, 1), Date(0, 0, 0)},        // before 1904
      {Date(2041, 1, 1), Date(0, 0, 0)},        // beyond the last second
      {Date(0, 1, 1), Date(0, 0, 0)},
  };
  for (const auto &c : cases) {
    // A result of 0 is ambiguous: it reports a failure but is also the valid start of 1904 at
    // Greenwich. The table therefore marks failure by year 0 and not by an expected number of
    // seconds.
    const uInt32 expected = c.same.year ? DateToSecs(&c.same) : 0;
    EXPECT_EQ(DateToSecs(&c.date), expected)
        << c.date.year << "-" << c.date.mon << "-" << c.date.mday << " " << c.date.hour;
  }
  EXPECT_EQ(DateToSecs(nullptr), 0u);
}

TEST_F(DateTest, DaylightTimeFollowsTheZoneRules) {
  // One hour east of Greenwich, with summer time from the last Sunday in March to the last Sunday
  // in October.
  Zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Both records carry isDst 0, yet noon in July must come out as 10:00 UTC. DateToSecs has to
  // take daylight time from the zone rules and not from the field.
  const DateRec summer = Date(2001, 7, 1, 12, 0, 0), winter = Date(2001, 1, 15, 12, 0, 0);
  const uInt32 s = DateToSecs(&summer), w = DateToSecs(&winter);
  // 2001-07-01 10:00 UTC and 2001-01-15 11:00 UTC.
  EXPECT_EQ(s, 3076826400u);
  EXPECT_EQ(w, 3062401200u);
  DateRec d;
  SecsToDate(s, &d);
  EXPECT_EQ(d.hour, 12);
  EXPECT_EQ(d.isDst, 1);
  SecsToDate(w, &d);
  EXPECT_EQ(d.hour, 12);
  EXPECT_EQ(d.isDst, 0);
}

TEST_F(DateTest, SystemTimesAndLocalRecords) {
  Zone("EST5");
  SystemTime st;
  SecsToLocalSystemTime(kMarch5, &st);
  EXPECT_EQ(st.year, 2001);
  EXPECT_EQ(st.month, 3);
  EXPECT_EQ(st.day, 5);
  EXPECT_EQ(st.hour, 8);
  EXPECT_EQ(st.minute, 30);
  EXPECT_EQ(st.second, 5);
  // Weekdays count from 0 for Sunday in this structure, so Monday is 1 here and 2 in a DateRec.
  EXPECT_EQ(st.dayOfWeek, 1);
  EXPECT_EQ(LocalSystemTimeToSecs(&st), kMarch5);
  // A month out of range gives 0, as it does for a DateRec.
  st.month = 14;
  EXPECT_EQ(LocalSystemTimeToSecs(&st), 0u);

  // A copy is taken because the function hands back a pointer to a constant record and the test
  // goes on to change the fields. Months count from 0 and years from 1900 here, so March 2001 is
  // month 2 of year 101.
  LocalTm tm = *SecsToLocalTm(kMarch5);
  EXPECT_EQ(tm.tm_year, 101);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_yday, 63);
  tm.tm_mon = 3;
  tm.tm_mday = 31;  // 31 April
  LocalTm may1 = tm;
  may1.tm_mon = 4;
  may1.tm_mday = 1;
  EXPECT_EQ(LocalTmToSecs(&tm), LocalTmToSecs(&may1));
}

TEST_F(DateTest, JulianDayNumbers) {
  // The Gregorian rules are carried back before 1582, which is why day 1 falls on 25 November
  // -4713. A jdn of 0 means that the date has no number, and year 0 is among those refused.
  struct {
    int32 day, month, year, jdn;
  } cases[] = {
      {1, 1, 2000, 2451545}, {1, 1, 1904, 2416481}, {15, 10, 1582, 2299161},
      {25, 11, -4713, 1},    {29, 2, 2000, 2451604}, {1, 3, 2000, 2451605},
      {0, 1, 2000, 0},       {1, 0, 2000, 0},        {1, 13, 2000, 0},
      {1, 1, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(JulianDay(c.day, c.month, c.year), c.jdn) << c.day << "." << c.month << "." << c.year;
    // Rows without a number have no date to convert back to.
    if (!c.jdn) continue;
    int32 d, m, y;
    JulianDayToDate(c.jdn, &d, &m, &y);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(y, c.year);
  }
  // The 9s show that day number 0 clears the three results instead of leaving them as they were.
  int32 d = 9, m = 9, y = 9;
  JulianDayToDate(0, &d, &m, &y);
  EXPECT_EQ(d | m | y, 0);
  // The range covers about 1095 years on both sides of 1582. A step of 37 days moves through the
  // days of the month and the lengths of February.
  for (int32 jdn = 2200000; jdn < 2600000; jdn += 37) {
    JulianDayToDate(jdn, &d, &m, &y);
    ASSERT_EQ(JulianDay(d, m, y), jdn);
  }
  EXPECT_EQ(JulianDay(1, 1, 2000000000), 0);  // beyond int32: no number
}

// ---- Texts ----

TEST_F(DateTest, DateTextsFollowThePictures) {
  char buf[128];
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 0, buf), "3/5/2001");
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 1, buf), "Monday, March 5, 2001");
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 2, buf), "Mon, Mar 5, 2001");
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 3, buf), "3/5/2001");  // form 3 is form 0
  // Forms out of range are held at the nearest one: 9 becomes 2 and -4 becomes 0. Form 3 is the
  // exception and means 0 here, while DateCString limits it to 2 before passing it on.
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 9, buf), "Mon, Mar 5, 2001");
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, -4, buf), "3/5/2001");
  EXPECT_STREQ(DateCString(kMarch5, 3), "Mon, Mar 5, 2001");  // pinned first
  EXPECT_STREQ(DateCString(kMarch5, 0), "3/5/2001");

  // Quoted text is copied as it stands, and a doubled quote inside it gives one quote, so 'd''M'
  // reads d'M. Form 2 has no picture of its own: it is the long picture with dddd and MMMM cut to
  // three letters.
  SetSystemDatePictures("dd'.'MM'.'yy", "dddd d. MMMM yyyy 'um' 'd''M'", nullptr);
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 0, buf), "05.03.01");
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 1, buf), "Monday 5. March 2001 um d'M");
  // Only runs outside quotes lose their fourth letter.
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 2, buf), "Mon 5. Mar 2001 um d'M");
  SetSystemDatePictures(std::string(130, 'x').c_str(), nullptr, nullptr);
  EXPECT_STREQ(DateStrIntoBuf(kMarch5, 0, buf), "");  // beyond 128 bytes: empty
}

TEST_F(DateTest, TimeTextsWithAndWithoutSeconds) {
  char buf[256];
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5, true, buf), "1:30:05 PM");
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5, false, buf), "1:30 PM");
  EXPECT_STREQ(TimeCString(kMarch5 - 13 * 3600, true), "12:30:05 AM");
  // Without seconds the separator before ss goes as well, so 13h30 does not end in a colon.
  SetSystemDatePictures(nullptr, nullptr, "HH'h'mm:ss");
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5 - 13 * 3600, true, buf), "00h30:05");
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5, false, buf), "13h30");
  // The picture letters tt stand for the whole designator and a single t for its first character.
  SetSystemDatePictures(nullptr, nullptr, "tt h:m:s t");
  SetSystemTimeDesignators("morning", "nachm");
  LoadTimeDesignators();  // cut to four characters
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5 - 13 * 3600, true, buf), "morn 12:30:5 m");
  EXPECT_STREQ(TimeStrIntoBuf(kMarch5, true, buf), "nach 1:30:5 n");

  SetSystemDatePictures(nullptr, nullptr, nullptr);
  SetSystemTimeDesignators(nullptr, nullptr);
  LoadTimeDesignators();
  EXPECT_STREQ(ASCIITime(kMarch5), "Mon, Mar 5, 2001 1:30:05 PM");
  EXPECT_STREQ(DateTimeStrIntoBuf(kMarch5, buf), "Mon, Mar 5, 2001 1:30:05 PM");
}

TEST_F(DateTest, MillisecondTextCarriesAWholeSecond) {
  char buf[256];
  // The milliseconds are brought into 0 to 999 and whole seconds move into the time: 2500 adds 2 s
  // and leaves 500, while -1 borrows a second and leaves 999. The fraction follows the finished
  // time text, hence its place after PM.
  const struct {
    TimeWithMillis value;
    const char *text;
  } cases[] = {
      {{kMarch5, 5}, "1:30:05 PM.005"},
      {{kMarch5, 999}, "1:30:05 PM.999"},
      {{kMarch5, 1000}, "1:30:06 PM.000"},  // never ".1000"
      {{kMarch5, 2500}, "1:30:07 PM.500"},
      {{kMarch5, -1}, "1:30:04 PM.999"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(TimeWithMillisText(&c.value, buf), c.text) << c.value.millis;
}

// Makes a string handle: a 4-byte count followed by the bytes, with no terminator. The caller
// disposes of it.
LStrHandle Text(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<int32>(4 + s.size())));
  (*h)->cnt = static_cast<int32>(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

std::string Str(LStrHandle h) {
  // The count sets the length, because no zero byte marks the end.
  return std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt);
}

TEST_F(DateTest, FormatDateTimeStringConversions) {
  const uInt32 march5th0805 = kMarch5 - 5 * 3600 - 25 * 60;  // 08:05:05
  // A # drops leading zeros but keeps the last digit, so midnight shows 0. An unknown conversion
  // prints its own letters and a single % at the end vanishes. In the row with 007 the plain text
  // is stripped too, while 0.5 and the 05 after the colon stay. An empty format acts like "%c".
  const struct {
    const char *format;
    uInt32 secs;
    const char *text;
  } cases[] = {
      {"%#d.%#m.%Y", kMarch5, "5.3.2001"},
      {"%d.%m.%Y", kMarch5, "05.03.2001"},
      {"%q", kMarch5, "q"},
      {"%#q", kMarch5, "#q"},
      {"100%% at %H:%M:%S%", kMarch5, "100% at 13:30:05"},
      {"%#H:%M %#j", march5th0805, "8:05 64"},
      {"%#H", kMarch5 - 13 * 3600 - 30 * 60, "0"},  // midnight keeps one zero
      {"%#d 007 0.5 20:05", kMarch5, "5 7 0.5 20:05"},
      {"%A %B %a %b %p %y %w %Z", kMarch5, "Monday March Mon Mar PM 01 1 UTC"},
      {"", kMarch5, "Mon Mar  5 13:30:05 2001"},
  };
  for (const auto &c : cases) {
    // The result handle starts out with other text, so the call must replace it and resize the
    // handle to exactly the count plus 4 bytes.
    LStrHandle fmt = Text(c.format), out = Text("old");
    EXPECT_EQ(FormatDateTimeString(fmt, c.secs, out), 0) << c.format;
    EXPECT_EQ(Str(out), c.text) << c.format;
    EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(out)), (*out)->cnt + 4);
    DSDisposeHandle(reinterpret_cast<UHandle>(fmt));
    DSDisposeHandle(reinterpret_cast<UHandle>(out));
  }
  LStrHandle out = Text("");
  EXPECT_EQ(FormatDateTimeString(nullptr, kMarch5, out), 0);  // "%c"
  EXPECT_EQ(Str(out), "Mon Mar  5 13:30:05 2001");
  EXPECT_EQ(FormatDateTimeString(nullptr, kMarch5, nullptr), 1);

  // A format beyond the stack buffers works through pointer blocks.
  std::string big;
  // Each piece takes 7 bytes both as a format and as a result, so 800 of them make 5600 bytes on
  // either side.
  for (int i = 0; i < 800; ++i) big += "%Y-%#m|";
  LStrHandle fmt = Text(big);
  EXPECT_EQ(FormatDateTimeString(fmt, kMarch5, out), 0);
  std::string expected;
  for (int i = 0; i < 800; ++i) expected += "2001-3|";
  EXPECT_EQ(Str(out), expected);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(fmt));

  // A zone name beyond the 16 bytes estimated for "%Z" grows the result
  // instead of cutting it, wherever the piece stands.
  Zone("<ZONENAMEOFTWENTYSIXLETTERS>0");
  const std::string zone = "ZONENAMEOFTWENTYSIXLETTERS";
  // The long name is tried alone, ahead of a conversion that strips zeros, twice in the middle,
  // and with 5000 bytes after it that must survive the growth.
  for (const std::string &format : {std::string("%Z"), std::string("%Z|%#d"),
                                    std::string("%d %Z %Z %Y"), "%Z" + std::string(5000, '-')}) {
    fmt = Text(format);
    EXPECT_EQ(FormatDateTimeString(fmt, kMarch5, out), 0) << format;
    // The expected text is built by replacing conversions until none is found. This ends because
    // no replacement contains a % sign.
    std::string expected = format;
    for (auto [conv, text] : {std::pair<std::string, std::string>{"%Z", zone}, {"%#d", "5"},
                              {"%d", "05"}, {"%Y", "2001"}})
      for (size_t at; (at = expected.find(conv)) != std::string::npos;)
        expected.replace(at, conv.size(), text);
    EXPECT_EQ(Str(out), expected);
    DSDisposeHandle(reinterpret_cast<UHandle>(fmt));
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
}

// ---- Time stamps and relative times as number texts ----

std::string Shown(float64 v, int32 code, int32 size = 256, uint8 sep = '.') {
  char buf[512];
  // The returned length leaves out the terminator, and the check holds for cut results too.
  const int32 n = NumToTextEngine(&v, kNumF64, code, buf, size, sep);
  EXPECT_EQ(n, static_cast<int32>(std::strlen(buf)));
  return buf;
}

TEST_F(DateTest, TimeStampTexts) {
  // The seconds are odd, which the tie rows rely on: t + 0.5 goes up to the even second 06, and t
  // + 1.5 comes down to the same one.
  const float64 t = kMarch5;
  // The flags are added to 512. The lowest two bits give the decimals, 4 asks for the time, 8 for
  // 24 hours, 16 for seconds, 32 for the date, 64 for the day before the month, 128 for the year,
  // 256 for the year in front and 512 for four digits. As that last flag equals the base, 32 + 128
  // + 512 becomes code 1184, so the base must be subtracted and not masked out.
  const struct {
    float64 value;
    int32 flags;
    const char *text;
  } cases[] = {
      {t + 0.25, 4 + 8 + 16 + 2, "13:30:05.25"},  // code 542: no date
      {t, 32, "03/05"},                            // the date alone
      {t, 4, "01:30 PM"},
      {t + 0.4, 4 + 16, "01:30:05 PM"},
      {t + 0.5, 4 + 16, "01:30:06 PM"},            // whole seconds round
      {t + 1.5, 4 + 16, "01:30:06 PM"},            // ties to even
      {t + 0.99, 4 + 16 + 1, "01:30:06.0 PM"},
      {t + 0.987, 4 + 16 + 3, "01:30:05.987 PM"},
      {t + 59.9996, 4 + 8 + 16 + 3, "13:31:05.000"},  // the fraction carries
      {t + 0.99, 4 + 8 + 1, "13:30"},              // no seconds: truncated
      {t, 4 + 8 + 16 + 32 + 128 + 512, "13:30:05\n03/05/2001"},
      {t, 32 + 128, "03/05/01"},
      {t, 32 + 64 + 128 + 512, "05/03/2001"},
      {t, 32 + 128 + 256 + 512, "2001/03/05"},
      {t, 32 + 64 + 128 + 256, "01/05/03"},
      {0, 32 + 128 + 512, "01/01/1904"},
      {NAN, 4, "NaN"},
      {-1, 4, "Neg"},
      {-INFINITY, 4, "Neg"},
      {INFINITY, 4, "Inf"},
      {1e300, 32 + 128 + 512, "01/01/1904"},      // beyond any file time
  };
  for (const auto &c : cases)
    EXPECT_EQ(Shown(c.value, 512 + c.flags), c.text) << c.flags << " " << c.value;
  EXPECT_EQ(Shown(t + 0.25, 542, 256, ','), "13:30:05,25");
  EXPECT_EQ(Shown(t, 512 + 4 + 8 + 16, 8), "#######");  // 8 bytes hold 7 characters
  EXPECT_EQ(Shown(t, 512 + 4 + 8 + 16, 9), "13:30:05");
  EXPECT_EQ(Shown(NAN, 516, 3), "##");

  // The separators come from the preferences, while the one before the decimals is passed with the
  // call. Here both are dots, but from different sources.
  Prefs('-', '.', 0, 0);
  EXPECT_EQ(Shown(t + 0.25, 512 + 4 + 8 + 16 + 32 + 128 + 2), "13.30.05.25\n03-05-01");
  Prefs('%', '%', 0, 0);  // a "%" separator is text, not a conversion
  EXPECT_EQ(Shown(t, 512 + 4 + 8 + 32), "13%30\n03%05");
  SetSystemTimeDesignators("v%m", "n%m");  // the user's designators, as they read
  LoadTimeDesignators();
  EXPECT_EQ(Shown(t, 512 + 4), "01%30 n%m");

  char buf[64];
  // A complex number cannot be a time stamp: the call returns 0 and raises one assertion.
  const float64 complex[2] = {t, 0};
  EXPECT_EQ(TimeStampToText(complex, kNumCF64, 512 + 4, buf, sizeof buf, '.'), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST_F(DateTest, RelativeTimeTexts) {
  // The code is 200 plus the decimals. The value is rounded before it is split, so 59.6 becomes 60
  // and shows as 1:00 instead of 0:60. Hours and minutes that would lead with zero are left out.
  const struct {
    float64 value;
    int32 decimals;
    const char *text;
  } cases[] = {
      {3725, 0, "1:02:05"},   {59.6, 0, "1:00"},        {-61, 0, "-1:01"},
      {5, 0, "5"},            {0, 0, "0"},               {61.5, 2, "1:01.50"},
      {3599.96, 1, "1:00:00.0"}, {0.25, 3, "0.250"},     {36000, 0, "10:00:00"},
      {7.125, 20, "7.12500000000000000000"},
      {NAN, 0, "NaN"},        {INFINITY, 0, "Inf"},      {-INFINITY, 2, "-Inf"},
      {1e7 * 3600, 0, "10000000:00:00"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Shown(c.value, 200 + c.decimals), c.text) << c.value;
  EXPECT_EQ(Shown(61.5, 201, 256, ','), "1:01,5");
  // The text has 7 characters and needs 8 bytes with its terminator. One byte less gives a row of
  // # signs, not a shortened time that could be misread.
  EXPECT_EQ(Shown(3725, 200, 7), "######");
  EXPECT_EQ(Shown(3725, 200, 8), "1:02:05");
  Prefs('/', '.', 0, 0);
  EXPECT_EQ(Shown(3725.5, 201, 256, ','), "1.02.05,5");

  int64 ticks = 3725;  // any real type
  char buf[32];
  EXPECT_EQ(NumToText(&ticks, kNumI64, 200, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "1.02.05");
}

// Parses text as a float64. The reference supplies what a time stamp text leaves out, such as the
// date. The caller has to look at ok, since the returned number means nothing after a failure.
float64 Read(const char *text, int32 code, bool *ok, float64 reference = 0, uint8 sep = '.') {
  float64 v = -12345;
  *ok = TextToNumEngine(reinterpret_cast<const uint8 *>(text), static_cast<int32>(std::strlen(text)),
                        kNumF64, &v, code, kNumF64, &reference, sep);
  return v;
}

TEST_F(DateTest, ReadingTimeStamps) {
  const float64 march5 = kMarch5 - (13 * 3600 + 30 * 60 + 5);  // 00:00:00 that day
  // A value of 0 in a row that succeeds means the number is not compared here. With AM or PM the
  // hour must be 1 to 12, and 12 AM is hour 0. A time alone takes the reference day, and a date
  // alone means midnight, with a missing year taken from the reference.
  const struct {
    const char *text;
    int32 flags;
    bool ok;
    float64 value;
  } cases[] = {
      {"1:30 PM", 0, true, march5 + 13 * 3600 + 30 * 60},
      {"1:30pm", 0, true, march5 + 13 * 3600 + 30 * 60},
      {"12:15 AM", 0, true, march5 + 15 * 60},
      {"12:15 PM", 0, true, march5 + 12 * 3600 + 15 * 60},
      {"13:30 PM", 0, false, 0},
      {"0:30 AM", 0, false, 0},
      {"1:30 PM 3/6/2001", 0, true, march5 + 86400 + 13 * 3600 + 30 * 60},
      {"1:30 PM x", 0, false, 0},
      {"13:30:05.25", 0, true, kMarch5 + 0.25},
      {"13:30:05\n3/6/2001", 0, true, kMarch5 + 86400},
      {" 3/5/2001 13:30:05 ", 0, true, kMarch5},
      {"3/5/2001 1:30:05 PM", 0, true, kMarch5},
      {"3/5", 0, true, march5},
      {"1/2/03", 32 + 64, true, 0},  // dates checked below
      {"1/2/03", 0, true, 0},
      {"2001/3/5", 32 + 128 + 256, true, march5},
      {"3/5/38", 0, true, 0},
      {"24:00", 0, false, 0},
      {"10:60", 0, false, 0},
      {"10:30:60", 0, false, 0},
      {"13/5/2001", 0, false, 0},
      {"3/32/2001", 0, false, 0},
      {"1330", 0, false, 0},
      {"13:30 x", 0, false, 0},
      {"3/5/1500", 0, false, 0},  // before any file time
      {"", 0, false, 0},
  };
  for (const auto &c : cases) {
    bool ok;
    const float64 v = Read(c.text, 512 + c.flags, &ok, kMarch5);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!c.ok || !c.value) continue;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  bool ok;
  DateRec d;
  SecsToDate(static_cast<uInt32>(Read("1/2/03", 512 + 32 + 64, &ok, kMarch5)), &d);
  EXPECT_TRUE(ok);
  // Day, month and year are packed into one number, so a single comparison shows the order in
  // which they were read: 1 February 2003 gives 10203 and 2 January 2003 gives 20103.
  EXPECT_EQ(d.mday * 10000 + d.mon * 100 + d.year % 100, 10203);  // 1 February 2003
  SecsToDate(static_cast<uInt32>(Read("1/2/03", 512, &ok, kMarch5)), &d);
  EXPECT_EQ(d.mday * 10000 + d.mon * 100 + d.year % 100, 20103);  // 2 January
  Prefs('/', ':', 1, 0);  // a code without date flags follows the preferences
  SecsToDate(static_cast<uInt32>(Read("1/2/03", 512 + 4, &ok, kMarch5)), &d);
  EXPECT_EQ(d.mday * 10000 + d.mon * 100 + d.year % 100, 10203);
  // Two-digit years split between 37 and 38: up to 37 they belong to the 2000s, from 38 on to the
  // 1900s.
  SecsToDate(static_cast<uInt32>(Read("3/5/38", 512, &ok, kMarch5)), &d);
  EXPECT_EQ(d.year, 1938);
  SecsToDate(static_cast<uInt32>(Read("3/5/37", 512, &ok, kMarch5)), &d);
  EXPECT_EQ(d.year, 2037);
  Prefs('/', ':', 0, 0);

  // The && makes sure that Read has filled ok before it is looked at. The comma in the third check
  // does the same.
  EXPECT_TRUE(std::isinf(Read("INF", 512, &ok)) && ok);
  EXPECT_TRUE(std::isnan(Read("nan", 512, &ok)) && ok);
  EXPECT_FALSE((Read("infinity", 512, &ok), ok));
  // Without a reference the date is that of seconds 0.
  EXPECT_DOUBLE_EQ(Read("0:00:01", 512, &ok), 1);
  Read("13:30:05,5", 512, &ok, kMarch5, ',');
  EXPECT_TRUE(ok);

  // What is shown reads back.
  SetSystemTimeDesignators("vm", "nm");
  LoadTimeDesignators();
  for (int32 flags : {4 + 16 + 32 + 128 + 512, 4 + 8 + 16 + 2 + 32 + 64 + 128 + 256 + 512,
                      4 + 16 + 3 + 32 + 128 + 512}) {
    const float64 v = kMarch5 + 0.25;
    const std::string text = Shown(v, 512 + flags);
    // No reference is passed, so the date has to come from the text itself. Without decimals the
    // quarter second is lost, and the value expected back is the whole second.
    const float64 back = Read(text.c_str(), 512 + flags, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_NEAR(back, (flags & 3) ? v : kMarch5, 1e-6) << text;
  }
}

TEST_F(DateTest, ReadingRelativeTimes) {
  // Up to three fields are read, and those after the first must stay below 60. The first may be
  // larger: 125:30 is 125 * 60 + 30 = 7530. A fraction is allowed in the last field alone, and a
  // minus sign applies to the whole time.
  const struct {
    const char *text;
    bool ok;
    float64 value;
  } cases[] = {
      {"1:02:05", true, 3725},  {"-1:01", true, -61},     {"90", true, 90},
      {"  2:03  ", true, 123},  {"1:59:59.5", true, 7199.5}, {"125:30", true, 7530},
      {"0.25", true, 0.25},     {".5", true, 0.5},         {"-0:00:01", true, -1},
      {"1:60", false, 0},       {"1:60:00", false, 0},     {"1:2:3:4", false, 0},
      {"1.5:3", false, 0},      {"1:", false, 0},          {":5", false, 0},
      {"1::2", false, 0},       {"1:2.3.4", false, 0},     {"+5", false, 0},
      {"5 s", false, 0},        {"", false, 0},            {"-", false, 0},
      {"-nan", false, 0},
  };
  for (const auto &c : cases) {
    bool ok;
    const float64 v = Read(c.text, 203, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  bool ok;
  EXPECT_EQ(Read("-Inf", 200, &ok), -INFINITY);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::isnan(Read("NaN", 200, &ok)));
  int8 small = 0;
  const char *text = "1:00:00";
  // One hour is 3600 seconds, far beyond what an int8 can hold.
  EXPECT_TRUE(TextToNum(reinterpret_cast<const uint8 *>(text), 7, kNumI8, &small, 200, 0, nullptr));
  EXPECT_EQ(small, 127);  // integers saturate
  // Shown texts read back.
  for (float64 v : {3725.0, 59.6, -61.0, 0.0, 86399.25}) {
    const std::string shown = Shown(v, 202);
    // Two decimals are shown, so the value read back may be off by half a unit of the last digit.
    EXPECT_NEAR(Read(shown.c_str(), 202, &ok), v, 0.005) << shown;
    EXPECT_TRUE(ok);
  }
}

}  // namespace
