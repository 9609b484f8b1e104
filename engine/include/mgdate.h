/* Dates and times.

   Calendar time is a count of seconds since 1904-01-01 00:00:00 universal
   time: whole seconds as a uint32, or a float64 with a fraction. Every time
   stamp the engine stores is in this form; local time appears only in texts
   and date records, and follows the host's time zone and daylight rules (the
   TZ setting).

   Elapsed time is the wrapping 32-bit millisecond counter (MilliSecs), and a
   64-bit processor-time reading for the profiler: two uint32 words, high
   word first, in 100-ns units of the process's processor time. */
#ifndef MGDATE_H
#define MGDATE_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The local date record: nine int32 fields. */
typedef struct {
  int32 sec;     /* 0-59 */
  int32 min;     /* 0-59 */
  int32 hour;    /* 0-23 */
  int32 mday;    /* 1-31 */
  int32 mon;     /* 1-12 */
  int32 year;    /* four digits */
  int32 wday;    /* 1-7, 1 = Sunday */
  int32 yday;    /* 1-366 */
  int32 isDst;   /* daylight saving time in effect at that moment */
} DateRec;

/* The same nine fields with the C library's bases: month 0-11, year minus
   1900, day of week 0-6 (0 = Sunday), day of year 0-365. */
typedef struct {
  int32 tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} LocalTm;

/* A Windows file time: 100-ns units since 1601-01-01 UTC, low word first. */
typedef struct {
  uInt32 low;
  uInt32 high;
} FileTime;

/* A Windows system time (local here): every field 16 bits; month 1-12, day
   of week 0-6 (0 = Sunday). */
typedef struct {
  uInt16 year, month, dayOfWeek, day, hour, minute, second, milliseconds;
} SystemTime;

/* A moment with milliseconds, as NowWithMillis gives it. */
typedef struct {
  uInt32 secs;
  int32 millis; /* 0-999 */
} TimeWithMillis;

/* The date and time preferences that time-stamp texts follow. The
   separators hold a character code. Defaults: "/", ":", month before day,
   year last. */
typedef struct {
  int32 dateSeparator;
  int32 timeSeparator;
  int32 dayBeforeMonth;
  int32 yearFirst;
} DateTimePrefs;

/* The file time of 1904-01-01 00:00:00 UTC. */
#define kFileTimeOf1904 0x0153B281E0FB4000ull

/* ---- Current time and counters ---- */

void GetFloat64Time(float64 *out);
/* The current time, rounded to the nearest second (ties to even). */
uInt32 TimeInSecs(void);
uInt32 MilliSecs(void);
/* a - b as int32: right across one wrap of the counter. */
int32 MillisecCmp(uInt32 a, uInt32 b);

/* Processor time; each value is {high word, low word}. */
void Timer64Read(uInt32 out[2]);
void Timer64Clear(uInt32 value[2]);
void Timer64Add(const uInt32 a[2], const uInt32 b[2], uInt32 out[2]);
/* a - b with borrow. */
void Timer64Sub(const uInt32 a[2], const uInt32 b[2], uInt32 out[2]);
/* -1, 0 or 1, high words compared first. */
int32 Timer64Cmp(const uInt32 a[2], const uInt32 b[2]);
float64 Timer64ToSecs(const uInt32 value[2]);

/* ---- Calendar conversions ---- */

/* Local time of the seconds. A moment the host cannot convert gives
   1904-01-01 00:00:00, a Friday. */
void SecsToDate(uInt32 secs, DateRec *dateRec);
/* Seconds of a local date (day of week, day of year and the daylight flag
   are not read). An impossible day of the month rolls over into the next
   month (31 April is 1 May); a time outside 0:00:00 to 23:59:59, a month
   outside 1-12, day 0, or a moment outside the seconds' range gives 0. */
uInt32 DateToSecs(const DateRec *dateRec);
/* One static record, valid until the next call; not for two threads. */
LocalTm *SecsToLocalTm(uInt32 secs);
uInt32 LocalTmToSecs(const LocalTm *tm);
void SecsToLocalSystemTime(uInt32 secs, SystemTime *systemTime);
uInt32 LocalSystemTimeToSecs(const SystemTime *systemTime);
/* Seconds with fraction of a file time (before 1904: negative). */
void FileTimeToSecs(const FileTime *fileTime, float64 *out);
/* The nearest whole seconds (ties to even; 0 before 1904, saturated after
   2040), stored and returned. */
uInt32 FileTimeToSecsRounded(const FileTime *fileTime, uInt32 *out);

/* The Julian day number of a proleptic Gregorian date; 0 for day 0, month 0
   or above 12, or year 0. JulianDayToDate is its inverse (all zero for 0). */
int32 JulianDay(int32 day, int32 month, int32 year);
void JulianDayToDate(int32 jdn, int32 *day, int32 *month, int32 *year);

/* ---- Texts ---- */

/* Local date: form 0 short, 1 long, 2 abbreviated long (the long form with
   abbreviated day and month names). DateStrIntoBuf takes form 3 as 0 and
   pins other forms into 0..2; DateCString pins first (3 gives 2) and writes
   into a static buffer. Buffers hold 128 bytes; a failed conversion gives an
   empty text. Both return the text. */
CStr DateCString(uInt32 secs, int32 form);
CStr DateStrIntoBuf(uInt32 secs, int32 form, CStr buffer);
/* Local time of day in the user's time format (buffers of 128 bytes). */
CStr TimeCString(uInt32 secs, Bool32 withSeconds);
CStr TimeStrIntoBuf(uInt32 secs, Bool32 withSeconds, CStr buffer);
/* Form 2 of the date, a space, the time with seconds (buffers of 256
   bytes). ASCIITime writes into a static buffer. */
CStr ASCIITime(uInt32 secs);
CStr DateTimeStrIntoBuf(uInt32 secs, CStr buffer);
/* The current time with milliseconds, and its text: the time with seconds,
   "." and three digits (buffer of 256 bytes). */
void NowWithMillis(TimeWithMillis *out);
CStr TimeWithMillisText(const TimeWithMillis *value, CStr buffer);

/* strftime-style formatting of the local time into a long string. A null
   or empty format means "%c". "%#x" is the conversion x with the leading
   zeros of its numbers removed; a "%" before any other letter is dropped.
   0, 1 for a null result handle, or 2 when memory runs out (the result is
   then unchanged). */
MgErr FormatDateTimeString(LStrHandle format, uInt32 secs, LStrHandle result);

/* ---- Preferences and locale texts ---- */

void GetDateTimePrefs(DateTimePrefs *prefs);
void SetDateTimePrefs(const DateTimePrefs *prefs);

/* The morning and afternoon designators that the system supplies, and the
   user's date and time pictures (d dd ddd dddd, M MM MMM MMMM, y yy yyyy,
   h hh H HH m mm s ss t tt, text in single quotes). An empty or null text
   means the system supplies none: the designators are then "AM" and "PM",
   the pictures "M/d/yyyy", "dddd, MMMM dd, yyyy" and "h:mm:ss tt". */
void SetSystemTimeDesignators(ConstCStr am, ConstCStr pm);
void SetSystemDatePictures(ConstCStr shortDate, ConstCStr longDate, ConstCStr time);
/* Reads the designators the system supplies into the engine's copies (at
   most 4 characters each); support start-up calls it. */
void LoadTimeDesignators(void);

#ifdef __cplusplus
}

static_assert(sizeof(DateRec) == 36, "a date record is nine int32 fields");
static_assert(sizeof(LocalTm) == 36, "the broken-down time is nine int32 fields");
static_assert(sizeof(FileTime) == 8 && sizeof(SystemTime) == 16, "system time records");
static_assert(sizeof(DateTimePrefs) == 16, "four int32 preference items");

#endif

#endif
