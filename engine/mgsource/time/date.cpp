// Dates and times: the calendar seconds since 1904 and their conversions to
// local time, file times and Julian days; the millisecond counter and the
// processor-time values; date and time texts.
//
// Local time is the host's: its time zone and daylight rules come from the
// TZ setting, read again before every conversion so that a change of TZ
// takes effect at once. time_t is 64 bits wide here, so that the whole
// uint32 range of calendar seconds (up to 2040) converts.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include "calendar.h"
#include "mgdate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "clock.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mglowlevel.h"
#include "rounding.h"

static_assert(sizeof(time_t) == 8, "calendar seconds up to 2040 need a 64-bit time_t");

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochIn1904Secs = 2082844800;
constexpr uint64_t kFileTicksPerSec = 10000000;
// The moments a file time can hold: 1601-01-01 up to 2^63 - 1 ticks.
constexpr int64_t kFirstFileTimeSecs = -static_cast<int64_t>(kFileTimeOf1904 / kFileTicksPerSec);
constexpr int64_t kLastFileTimeSecs =
    static_cast<int64_t>((0x7FFFFFFFFFFFFFFFull - kFileTimeOf1904) / kFileTicksPerSec);

constexpr int32 kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32 kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 1904-01-01 00:00:00, a Friday: what a moment the host cannot convert shows.
constexpr LocalTm kFailedLocalTm = {0, 0, 0, 1, 0, 4, 5, 0, 0};

}  // namespace

// ---- Engine-internal calendar pieces ---------------------------------------

namespace kx {

bool SecsToLocal(int64_t secs, LocalTm *out) {
  if (secs < kFirstFileTimeSecs || secs > kLastFileTimeSecs) return false;
  const time_t t = static_cast<time_t>(secs - kUnixEpochIn1904Secs);
  struct tm tm;
  tzset();
  if (!localtime_r(&t, &tm)) return false;
  out->tm_sec = tm.tm_sec;
  out->tm_min = tm.tm_min;
  out->tm_hour = tm.tm_hour;
  out->tm_mday = tm.tm_mday;
  out->tm_mon = tm.tm_mon;
  out->tm_year = tm.tm_year;
  out->tm_wday = tm.tm_wday;
  const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  out->tm_yday = kDaysBefore[tm.tm_mon] + tm.tm_mday - 1 + (IsLeap(year) && tm.tm_mon > 1);
  out->tm_isdst = tm.tm_isdst > 0;
  return true;
}

bool LocalToSecs(int32 year, int32 month, int32 day, int32 hour, int32 minute, int32 second,
                 int64_t *out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  const bool valid = month >= 1 && month <= 12 && day >= 1 &&
                     (day <= kDaysIn[month - 1] || (month == 2 && day == 29 && IsLeap(year)));
  if (!valid) {
    // An impossible day rolls over through its Julian day number; a month
    // outside 1-12, day 0 or year 0 give no day number and so no time.
    JulianDayToDate(JulianDay(day, month, year), &day, &month, &year);
    if (month == 0) return false;
  }
  // Below 1601 a file time cannot hold the moment.
  if (year < 1601 || year > 30827) return false;
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // stays -1 only when mktime fails
  tzset();
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
  const int64_t secs = static_cast<int64_t>(t) + kUnixEpochIn1904Secs;
  if (secs < kFirstFileTimeSecs || secs > kLastFileTimeSecs) return false;
  *out = secs;
  return true;
}

LocalTm LocalTimeOrEpoch(int64_t secs) {
  LocalTm tm;
  if (!SecsToLocal(secs, &tm)) tm = kFailedLocalTm;
  return tm;
}

size_t FormatLocalTm(char *out, size_t size, const char *picture, const LocalTm &lt) {
  struct tm tm = {};
  tm.tm_sec = lt.tm_sec;
  tm.tm_min = lt.tm_min;
  tm.tm_hour = lt.tm_hour;
  tm.tm_mday = lt.tm_mday;
  tm.tm_mon = lt.tm_mon;
  tm.tm_year = lt.tm_year;
  tm.tm_wday = lt.tm_wday;
  tm.tm_yday = lt.tm_yday;
  tm.tm_isdst = lt.tm_isdst;
  tzset();
  tm.tm_zone = tzname[lt.tm_isdst > 0 ? 1 : 0];
  if (size == 0) return 0;
  out[0] = 0;
  return strftime(out, size, picture, &tm);
}

}  // namespace kx

// ---- Designators, pictures and preferences ---------------------------------

namespace {

struct LocaleTexts {
  std::string systemAm, systemPm;                       // as the system supplies them
  std::string shortDate, longDate, time;                // the user's pictures
  char am[5] = "AM", pm[5] = "PM";                      // the engine's copies
};

// The size of each text buffer the date and time calls answer with.
constexpr size_t kDateTextSize = 128;

// The date and time texts' settings and the static buffers that the
// text and broken-down-time calls answer with.
struct DateState {
  LocaleTexts locale;
  DateTimePrefs prefs = {'/', ':', 0, 0};
  char dateBuffer[kDateTextSize] = {};
  char timeBuffer[kDateTextSize] = {};
  char dateTimeBuffer[2 * kDateTextSize] = {};
  LocalTm tm = {};
};
// Not constinit: the standard library that clang builds the fuzz targets
// against has no constant-initialised std::string.
DateState g;

LocaleTexts &Locale() { return g.locale; }

const char *kDefaultShortDate = "M/d/yyyy";
const char *kDefaultLongDate = "dddd, MMMM d, yyyy";
const char *kDefaultTime = "h:mm:ss tt";
// The abbreviated long date's picture when the user has no long date picture.
const char *kFallbackLongDate = "dddd', 'MMMM' 'd', 'yyyy";

}  // namespace

namespace kx {

const char *TimeDesignator(bool afternoon) { return afternoon ? Locale().pm : Locale().am; }

}  // namespace kx

// ---- Picture formatting ------------------------------------------------------

namespace {

// Appends to a bounded text; remembers when something did not fit.
struct TextOut {
  char *buf;
  size_t cap;  // bytes available for characters (the terminator excluded)
  size_t len = 0;
  bool overflow = false;
  void Put(char c) {
    if (len < cap)
      buf[len++] = c;
    else
      overflow = true;
  }
  void Put(const char *s) {
    while (*s) Put(*s++);
  }
  void Number(int64_t v, int minDigits) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n < minDigits) digits[n++] = '0';
    if (v < 0) Put('-');
    while (n) Put(digits[--n]);
  }
};

// A day or month name of the C library's locale: strftime's %a %A %b %B.
void PutName(TextOut &out, const char *conversion, const LocalTm &tm) {
  char name[64];
  if (kx::FormatLocalTm(name, sizeof name, conversion, tm)) out.Put(name);
}

// The Windows date and time picture language: runs of d, M, y, h, H, m, s
// and t are fields; text in single quotes is copied ('' is one quote); any
// other character stands for itself. Without seconds, a run of s is left out
// together with the text between it and the field before it.
bool FormatPicture(const char *picture, const LocalTm &tm, bool withSeconds, char *buf,
                   size_t size) {
  TextOut out{buf, size - 1};
  size_t afterLastField = 0;
  for (const char *p = picture; *p;) {
    const char c = *p;
    if (c == '\'') {
      ++p;
      while (*p) {
        if (*p == '\'') {
          if (p[1] != '\'') break;
          ++p;
        }
        out.Put(*p++);
      }
      if (*p) ++p;
      continue;
    }
    if (!std::strchr("dMyhHmst", c)) {
      out.Put(c);
      ++p;
      continue;
    }
    int run = 0;
    while (p[run] == c) ++run;
    p += run;
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    const int32 hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    switch (c) {
      case 'd':
        if (run <= 2)
          out.Number(tm.tm_mday, run);
        else
          PutName(out, run == 3 ? "%a" : "%A", tm);
        break;
      case 'M':
        if (run <= 2)
          out.Number(tm.tm_mon + 1, run);
        else
          PutName(out, run == 3 ? "%b" : "%B", tm);
        break;
      case 'y':
        if (run <= 2)
          out.Number(year % 100, run);
        else
          out.Number(year, 1);
        break;
      case 'h': out.Number(hour12, std::min(run, 2)); break;
      case 'H': out.Number(tm.tm_hour, std::min(run, 2)); break;
      case 'm': out.Number(tm.tm_min, std::min(run, 2)); break;
      case 's':
        if (!withSeconds) {
          out.len = std::min(out.len, afterLastField);
          continue;
        }
        out.Number(tm.tm_sec, std::min(run, 2));
        break;
      case 't': {
        const char *designator = kx::TimeDesignator(tm.tm_hour >= 12);
        if (run == 1) {
          if (*designator) out.Put(*designator);
        } else {
          out.Put(designator);
        }
        break;
      }
    }
    afterLastField = out.len;
  }
  buf[out.overflow ? 0 : out.len] = 0;
  return !out.overflow;
}

// The long date picture with abbreviated names: every fourth d or M of a run
// outside quoted text is removed ("dddd" -> "ddd", "MMMM" -> "MMM").
std::string AbbreviatedPicture(const std::string &picture) {
  std::string result;
  bool quoted = false;
  char last = 0;
  int run = 0;
  for (char c : picture) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == 'd' || c == 'M')) {
      run = c == last ? run + 1 : 1;
      last = c;
      if (run % 4 == 0) continue;
    } else {
      last = 0;
      run = 0;
    }
    result += c;
  }
  return result;
}

LocalTm LocalOrFailed(uInt32 secs) { return kx::LocalTimeOrEpoch(secs); }

void DateText(uInt32 secs, int32 form, char *buffer) {
  const LocaleTexts &loc = Locale();
  std::string picture;
  switch (form) {
    case 0: picture = loc.shortDate.empty() ? kDefaultShortDate : loc.shortDate; break;
    case 1: picture = loc.longDate.empty() ? kDefaultLongDate : loc.longDate; break;
    default: picture = AbbreviatedPicture(loc.longDate.empty() ? kFallbackLongDate : loc.longDate);
  }
  FormatPicture(picture.c_str(), LocalOrFailed(secs), true, buffer, kDateTextSize);
}

void TimeText(uInt32 secs, bool withSeconds, char *buffer) {
  const LocaleTexts &loc = Locale();
  const std::string &picture = loc.time.empty() ? std::string(kDefaultTime) : loc.time;
  FormatPicture(picture.c_str(), LocalOrFailed(secs), withSeconds, buffer, kDateTextSize);
}

// Form 2 of the date, a space and the time with seconds, into 256 bytes.
void DateTimeText(uInt32 secs, char *buffer) {
  DateText(secs, 2, buffer);
  const size_t n = std::strlen(buffer);
  buffer[n] = ' ';
  TimeText(secs, true, buffer + n + 1);
}


using kx::RoundEven;

// Room a conversion of the result may take, by its letter; 0 for a letter
// that is no conversion of the formatter.
int32 ConversionSize(uint8 c) {
  switch (c) {
    case 'a': return 8;
    case 'A': return 16;
    case 'b': return 8;
    case 'B': return 16;
    case 'c': return 40;
    case 'd': return 2;
    case 'H': return 2;
    case 'I': return 2;
    case 'j': return 3;
    case 'm': return 2;
    case 'M': return 2;
    case 'p': return 2;
    case 'S': return 2;
    case 'U': return 2;
    case 'w': return 1;
    case 'W': return 2;
    case 'x': return 40;
    case 'X': return 40;
    case 'y': return 2;
    case 'Y': return 4;
    case 'Z': return 16;
    default: return 0;
  }
}

// Removes the leading zeros of every number in the text, keeping the last
// digit of a number that is all zeros; a zero after a digit, ":" or "." is
// inside a number and stays. Returns the new length.
size_t StripLeadingZeros(char *s, size_t n) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const char prev = kept ? s[kept - 1] : 0;
    const bool inNumber = (prev >= '0' && prev <= '9') || prev == ':' || prev == '.';
    const bool digitFollows = i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9';
    if (s[i] == '0' && !inNumber && digitFollows) continue;
    s[kept++] = s[i];
  }
  s[kept] = 0;
  return kept;
}

// A work buffer: on the stack up to 4096 bytes, else a pointer block.
class StackOrBlock {
 public:
  explicit StackOrBlock(int32 size) {
    if (size <= 0) return;
    if (size <= static_cast<int32>(sizeof stack_)) {
      ptr = stack_;
    } else {
      ptr = reinterpret_cast<char *>(DSNewPtr(size));
    }
    if (ptr) capacity = size;
  }
  ~StackOrBlock() { Release(); }
  StackOrBlock(const StackOrBlock &) = delete;
  StackOrBlock &operator=(const StackOrBlock &) = delete;
  // Moves the first `used` bytes into a pointer block of `size` bytes; false
  // (the buffer unchanged) when no block can be had.
  bool Grow(int32 size, int32 used) {
    if (size <= capacity) return true;
    char *bigger = reinterpret_cast<char *>(DSNewPtr(size));
    if (!bigger) return false;
    std::memcpy(bigger, ptr, used);
    Release();
    ptr = bigger;
    capacity = size;
    return true;
  }
  char *ptr = nullptr;
  int32 capacity = 0;

 private:
  void Release() {
    if (ptr && ptr != stack_) DSDisposePtr(reinterpret_cast<UPtr>(ptr));
    ptr = nullptr;
  }
  char stack_[4096];
};

// Room beyond its own text that one piece of a date format may need: far
// more than any day or month name, zone name or date form of any locale.
constexpr int32 kPieceSlack = 1024;

}  // namespace

extern "C" {

// ---- Current time and counters -----------------------------------------------

void GetFloat64Time(float64 *out) {
  if (!out) return;
  // Millisecond resolution, through the file time as the system gives it.
  const int64_t ms = FloorDiv(kxplat::WallClockUs(), 1000);
  const int64_t ticks = static_cast<int64_t>(kFileTimeOf1904) +
                        (ms + kUnixEpochIn1904Secs * 1000) * 10000;
  FileTime ft;
  ft.low = static_cast<uInt32>(static_cast<uint64_t>(ticks));
  ft.high = static_cast<uInt32>(static_cast<uint64_t>(ticks) >> 32);
  FileTimeToSecs(&ft, out);
}

uInt32 TimeInSecs(void) {
  float64 now;
  GetFloat64Time(&now);
  return RoundToUInt32(now);
}

uInt32 MilliSecs(void) { return kxplat::TickCountMs(); }

int32 MillisecCmp(uInt32 a, uInt32 b) { return static_cast<int32>(a - b); }

void Timer64Read(uInt32 out[2]) {
  if (!out) return;
  // The process's processor time, in the file time's 100-ns units.
  const uint64_t t = static_cast<uint64_t>(kxplat::ProcessCpuTime100ns());
  out[0] = static_cast<uInt32>(t >> 32);
  out[1] = static_cast<uInt32>(t);
}

void Timer64Clear(uInt32 value[2]) {
  if (value) value[0] = value[1] = 0;
}

void Timer64Add(const uInt32 a[2], const uInt32 b[2], uInt32 out[2]) {
  const uInt32 low = a[1] + b[1];
  out[0] = a[0] + b[0] + (low < a[1]);
  out[1] = low;
}

void Timer64Sub(const uInt32 a[2], const uInt32 b[2], uInt32 out[2]) {
  const uInt32 borrow = a[1] < b[1];
  out[1] = a[1] - b[1];
  out[0] = a[0] - b[0] - borrow;
}

int32 Timer64Cmp(const uInt32 a[2], const uInt32 b[2]) {
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
  return 0;
}

float64 Timer64ToSecs(const uInt32 value[2]) {
  return (static_cast<float64>(value[0]) * 4294967296.0 + value[1]) * 1e-7;
}

// ---- Calendar conversions ------------------------------------------------------

LocalTm *SecsToLocalTm(uInt32 secs) {
  g.tm = LocalOrFailed(secs);
  return &g.tm;
}

uInt32 LocalTmToSecs(const LocalTm *tm) {
  if (!tm) return 0;
  const int64_t year = static_cast<int64_t>(tm->tm_year) + 1900;
  const int64_t month = static_cast<int64_t>(tm->tm_mon) + 1;
  int64_t secs;
  if (year > INT32_MAX || month > INT32_MAX ||
      !kx::LocalToSecs(static_cast<int32>(year), static_cast<int32>(month), tm->tm_mday,
                       tm->tm_hour, tm->tm_min, tm->tm_sec, &secs) ||
      secs < 0 || secs > UINT32_MAX)
    return 0;
  return static_cast<uInt32>(secs);
}

void SecsToDate(uInt32 secs, DateRec *d) {
  if (!d) return;
  const LocalTm tm = LocalOrFailed(secs);
  d->sec = tm.tm_sec;
  d->min = tm.tm_min;
  d->hour = tm.tm_hour;
  d->mday = tm.tm_mday;
  d->mon = tm.tm_mon + 1;
  d->year = tm.tm_year + 1900;
  d->wday = tm.tm_wday + 1;
  d->yday = tm.tm_yday + 1;
  d->isDst = tm.tm_isdst;
}

uInt32 DateToSecs(const DateRec *d) {
  if (!d) return 0;
  int64_t secs;
  if (!kx::LocalToSecs(d->year, d->mon, d->mday, d->hour, d->min, d->sec, &secs) || secs < 0 ||
      secs > UINT32_MAX)
    return 0;
  return static_cast<uInt32>(secs);
}

void SecsToLocalSystemTime(uInt32 secs, SystemTime *st) {
  if (!st) return;
  const LocalTm tm = LocalOrFailed(secs);
  st->year = static_cast<uInt16>(tm.tm_year + 1900);
  st->month = static_cast<uInt16>(tm.tm_mon + 1);
  st->dayOfWeek = static_cast<uInt16>(tm.tm_wday);
  st->day = static_cast<uInt16>(tm.tm_mday);
  st->hour = static_cast<uInt16>(tm.tm_hour);
  st->minute = static_cast<uInt16>(tm.tm_min);
  st->second = static_cast<uInt16>(tm.tm_sec);
  st->milliseconds = 0;
}

uInt32 LocalSystemTimeToSecs(const SystemTime *st) {
  if (!st) return 0;
  int64_t secs;
  if (!kx::LocalToSecs(st->year, st->month, st->day, st->hour, st->minute, st->second, &secs) ||
      secs < 0 || secs > UINT32_MAX)
    return 0;
  return static_cast<uInt32>(secs);
}

void FileTimeToSecs(const FileTime *ft, float64 *out) {
  if (!ft || !out) return;
  // The difference from 1904 with borrow between the words; its high word
  // is signed, so a file time before 1904 gives negative seconds.
  const uInt32 epochLow = static_cast<uInt32>(kFileTimeOf1904);
  const uInt32 epochHigh = static_cast<uInt32>(kFileTimeOf1904 >> 32);
  const uInt32 low = ft->low - epochLow;
  const int32 high = static_cast<int32>(ft->high - epochHigh - (ft->low < epochLow));
  *out = high * 429.4967296 + low * 1e-7;
}

uInt32 FileTimeToSecsRounded(const FileTime *ft, uInt32 *out) {
  float64 secs = 0;
  FileTimeToSecs(ft, &secs);
  const uInt32 rounded = RoundToUInt32(secs);
  if (out) *out = rounded;
  return rounded;
}

int32 JulianDay(int32 day, int32 month, int32 year) {
  if (day == 0 || month == 0 || month > 12 || year == 0) return 0;
  const int64_t early = month < 3;
  const int64_t a = static_cast<int64_t>(year) + 4800 - early;
  const int64_t b = static_cast<int64_t>(month) + 12 * early - 3;
  const int64_t jdn = day + FloorDiv(153 * b + 2, 5) + 365 * a + FloorDiv(a, 4) -
                      FloorDiv(a, 100) + FloorDiv(a, 400) - 32045;
  if (jdn < INT32_MIN || jdn > INT32_MAX) return 0;
  return static_cast<int32>(jdn);
}

void JulianDayToDate(int32 jdn, int32 *day, int32 *month, int32 *year) {
  int32 d = 0, m = 0, y = 0;
  if (jdn != 0) {
    const int64_t a = static_cast<int64_t>(jdn) + 32044;
    const int64_t b = FloorDiv(4 * a + 3, 146097);
    const int64_t c = a - FloorDiv(146097 * b, 4);
    const int64_t dd = FloorDiv(4 * c + 3, 1461);
    const int64_t e = c - FloorDiv(1461 * dd, 4);
    const int64_t mm = FloorDiv(5 * e + 2, 153);
    d = static_cast<int32>(e - FloorDiv(153 * mm + 2, 5) + 1);
    m = static_cast<int32>(mm + 3 - 12 * FloorDiv(mm, 10));
    y = static_cast<int32>(100 * b + dd - 4800 + FloorDiv(mm, 10));
  }
  if (day) *day = d;
  if (month) *month = m;
  if (year) *year = y;
}

// ---- Texts ---------------------------------------------------------------------

CStr DateStrIntoBuf(uInt32 secs, int32 form, CStr buffer) {
  if (!buffer) return buffer;
  if (form == 3) form = 0;
  DateText(secs, Pin(form, 0, 2), buffer);
  return buffer;
}

CStr DateCString(uInt32 secs, int32 form) {
  DateText(secs, Pin(form, 0, 2), g.dateBuffer);
  return g.dateBuffer;
}

CStr TimeStrIntoBuf(uInt32 secs, Bool32 withSeconds, CStr buffer) {
  if (buffer) TimeText(secs, withSeconds != 0, buffer);
  return buffer;
}

CStr TimeCString(uInt32 secs, Bool32 withSeconds) {
  TimeText(secs, withSeconds != 0, g.timeBuffer);
  return g.timeBuffer;
}

CStr DateTimeStrIntoBuf(uInt32 secs, CStr buffer) {
  if (buffer) DateTimeText(secs, buffer);
  return buffer;
}

CStr ASCIITime(uInt32 secs) {
  DateTimeText(secs, g.dateTimeBuffer);
  return g.dateTimeBuffer;
}

void NowWithMillis(TimeWithMillis *out) {
  if (!out) return;
  float64 now;
  GetFloat64Time(&now);
  if (!(now >= 0)) now = 0;
  floatExt whole = std::floor(static_cast<floatExt>(now));
  floatExt millis = RoundEven((now - whole) * 1000);
  // A fraction that rounds up to a whole second belongs to the next second.
  if (millis >= 1000) {
    whole += 1;
    millis -= 1000;
  }
  out->secs = whole > UINT32_MAX ? UINT32_MAX : static_cast<uInt32>(whole);
  out->millis = static_cast<int32>(millis);
}

CStr TimeWithMillisText(const TimeWithMillis *value, CStr buffer) {
  if (!buffer) return buffer;
  buffer[0] = 0;
  if (!value) return buffer;
  // Milliseconds outside 0-999 carry into the seconds, so the text never
  // shows ".1000".
  const int64_t total = static_cast<int64_t>(value->secs) * 1000 + value->millis;
  const int64_t secs = std::clamp<int64_t>(FloorDiv(total, 1000), 0, UINT32_MAX);
  const int64_t millis = total - FloorDiv(total, 1000) * 1000;
  TimeText(static_cast<uInt32>(secs), true, buffer);
  const size_t n = std::strlen(buffer);
  buffer[n] = '.';
  buffer[n + 1] = static_cast<char>('0' + millis / 100);
  buffer[n + 2] = static_cast<char>('0' + millis / 10 % 10);
  buffer[n + 3] = static_cast<char>('0' + millis % 10);
  buffer[n + 4] = 0;
  return buffer;
}

MgErr FormatDateTimeString(LStrHandle format, uInt32 secs, LStrHandle result) {
  if (!result) return mgArgErr;
  const uint8 *text = reinterpret_cast<const uint8 *>("%c");
  int32 textLen = 2;
  if (format && *format && (*format)->cnt > 0) {
    text = (*format)->str;
    textLen = (*format)->cnt;
  }

  // Work buffers: the checked copy of the format, then room for the result
  // as estimated from the conversions it holds.
  StackOrBlock copyBuf(textLen + 1);
  if (!copyBuf.ptr) return mFullErr;
  char *copy = copyBuf.ptr;
  int32 copyLen = 0;
  int32 estimate = 0;
  for (int32 i = 0; i < textLen; ++i) {
    const uint8 c = text[i];
    if (c == '%') {
      const bool hash = i + 1 < textLen && text[i + 1] == '#';
      const int32 at = i + 1 + hash;
      const int32 size = at < textLen ? ConversionSize(text[at]) : 0;
      if (size > 0) {
        copy[copyLen++] = '%';
        if (hash) copy[copyLen++] = '#';
        copy[copyLen++] = static_cast<char>(text[at]);
        estimate += size;
        i = at;
      } else if (i + 1 < textLen && text[i + 1] == '%') {
        copy[copyLen++] = '%';
        copy[copyLen++] = '%';
        estimate += 1;
        ++i;
      }
      // Any other "%" is dropped; what follows it stays as text.
      continue;
    }
    if (c == 0) continue;  // would end the text early for the C library
    copy[copyLen++] = static_cast<char>(c);
    estimate += 1;
  }
  copy[copyLen] = 0;

  // The estimate is the starting size of the result. A locale's names can
  // be longer than the table allows ("%A" in some languages, a long zone
  // name), so a piece that does not fit grows the buffer rather than being
  // cut off.
  StackOrBlock outBuf(estimate + 1);
  if (!outBuf.ptr) return mFullErr;
  int32 outLen = 0;
  outBuf.ptr[0] = 0;

  const LocalTm tm = LocalOrFailed(secs);

  // One piece per conversion: the conversion and the text up to the next.
  int32 start = 0;
  while (start < copyLen) {
    int32 end = start;
    if (copy[end] == '%' && copy[end + 1] != '%') end += copy[end + 1] == '#' ? 3 : 2;
    while (end < copyLen && !(copy[end] == '%' && copy[end + 1] != '%'))
      end += copy[end] == '%' ? 2 : 1;
    const bool stripZeros = copy[start] == '%' && copy[start + 1] == '#';
    // The piece without its "#", as a C text of its own.
    StackOrBlock pieceBuf(end - start + 1);
    if (!pieceBuf.ptr) return mFullErr;
    char *piece = pieceBuf.ptr;
    int32 n = 0;
    for (int32 i = start; i < end; ++i)
      if (!(stripZeros && i == start + 1)) piece[n++] = copy[i];
    piece[n] = 0;
    const size_t room = static_cast<size_t>(outBuf.capacity - outLen);
    size_t written = kx::FormatLocalTm(outBuf.ptr + outLen, room, piece, tm);
    if (written == 0 && n > 0) {
      // Nothing written: the piece is empty for this moment (an empty
      // designator or zone name), or longer than the room left. Its own text
      // is at most n bytes, so n plus the slack tells which.
      StackOrBlock probe(n + kPieceSlack);
      if (!probe.ptr) return mFullErr;
      const size_t needed = kx::FormatLocalTm(probe.ptr, probe.capacity, piece, tm);
      if (needed > 0) {
        // What the later pieces were given stays theirs.
        if (!outBuf.Grow(outBuf.capacity + static_cast<int32>(needed), outLen)) return mFullErr;
        std::memcpy(outBuf.ptr + outLen, probe.ptr, needed + 1);
        written = needed;
      }
    }
    if (stripZeros) written = StripLeadingZeros(outBuf.ptr + outLen, written);
    outLen += static_cast<int32>(written);
    outBuf.ptr[outLen] = 0;
    start = end;
  }
  const char *out = outBuf.ptr;

  if (DSSetHandleSize(reinterpret_cast<UHandle>(result), outLen + 4)) return mFullErr;
  (*result)->cnt = outLen;
  std::memcpy((*result)->str, out, outLen);
  return mgNoErr;
}

// ---- Preferences and locale texts -------------------------------------------------

void GetDateTimePrefs(DateTimePrefs *prefs) {
  if (prefs) *prefs = g.prefs;
}

void SetDateTimePrefs(const DateTimePrefs *prefs) {
  if (prefs) g.prefs = *prefs;
}

void SetSystemTimeDesignators(ConstCStr am, ConstCStr pm) {
  Locale().systemAm = am ? am : "";
  Locale().systemPm = pm ? pm : "";
}

void SetSystemDatePictures(ConstCStr shortDate, ConstCStr longDate, ConstCStr time) {
  Locale().shortDate = shortDate ? shortDate : "";
  Locale().longDate = longDate ? longDate : "";
  Locale().time = time ? time : "";
}

void LoadTimeDesignators(void) {
  LocaleTexts &loc = Locale();
  auto load = [](const std::string &system, const char *fallback, char *dst) {
    const std::string &src = system.empty() ? std::string(fallback) : system;
    const size_t n = std::min<size_t>(src.size(), 4);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
  };
  load(loc.systemAm, "AM", loc.am);
  load(loc.systemPm, "PM", loc.pm);
}

}  // extern "C"
