// Time stamps and relative times as number texts, both ways.
#include "extmath.h"
#include "timetext.h"

#include <cmath>
#include <cstring>
#include <string>

#include "calendar.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgstring.h"
#include "numinternal.h"

namespace {

// Time-stamp flags of a format code, after the code's base is taken off;
// the low two bits are the decimals of the seconds.
enum : int32 {
  kTsTime = 4,
  kTs24Hour = 8,
  kTsSeconds = 16,
  kTsDate = 32,
  kTsDayFirst = 64,
  kTsYear = 128,
  kTsYearFirst = 256,
  kTsFourDigitYear = 512,
};

constexpr int32 kTimeStampTextMax = 255;

bool RefuseComplex(NumType type) {
  if (NumClass(type) != kNumClassComplex) return false;
  DBAssert(__FILE__, __LINE__, "time text of a complex type");
  return true;
}

// Checks a text call's buffer and type, and empties the buffer when it has
// room: false (after the report) when there is no room or the type is
// complex, so the call writes nothing.
bool StartText(CStr out, int32 size, NumType type, const char *noRoom) {
  if (!out || size <= 0) {
    DBAssert(__FILE__, __LINE__, noRoom);
    return false;
  }
  out[0] = 0;
  return !RefuseComplex(type);
}

// Stores the text, or size - 1 "#" when it does not fit.
int32 Finish(const std::string &text, CStr out, int32 size) {
  if (static_cast<int32>(text.size()) >= size) {
    std::memset(out, '#', size - 1);
    out[size - 1] = 0;
    return size - 1;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return static_cast<int32>(text.size());
}

using kx::num::RoundEven;

floatExt PowerOfTen(int32 n) {
  floatExt p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A separator character as strftime picture text: "%" doubled, none for 0.
std::string PictureSeparator(int32 code) {
  const char c = static_cast<char>(code & 0xFF);
  if (c == 0) return "";
  if (c == '%') return "%%";
  return std::string(1, c);
}

// Text as strftime picture text: every "%" doubled.
std::string PictureText(const char *text) {
  std::string s;
  for (; *text; ++text) {
    s += *text;
    if (*text == '%') s += '%';
  }
  return s;
}

std::string CharText(int32 code) {
  const char c = static_cast<char>(code & 0xFF);
  return c ? std::string(1, c) : std::string();
}

std::string Digits(uint64_t v, int32 width) {
  std::string s = std::to_string(v);
  if (static_cast<int32>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Seconds in [0, 60) in fixed notation with `decimals` decimals. An extended
// value holds about 19 digits, so decimals beyond 17 are zeros.
std::string FixedSeconds(floatExt s, int32 decimals, uint8 separator) {
  const int32 k = decimals < 17 ? decimals : 17;
  const floatExt scale = PowerOfTen(k);
  const uint64_t q = static_cast<uint64_t>(RoundEven(s * scale));
  const uint64_t unit = static_cast<uint64_t>(scale);
  std::string text = std::to_string(q / unit);
  if (decimals > 0) {
    if (separator) text += static_cast<char>(separator);
    text += Digits(q % unit, k);
    text.append(decimals - k, '0');
  }
  return text;
}

// A whole number of any size held in extended precision.
std::string WholeText(floatExt h, uint8 separator) {
  if (h < 1e19L) return std::to_string(static_cast<uint64_t>(h));
  char buf[128];
  NumToTextEngine(&h, kNumExt, 0, buf, sizeof buf, separator);
  return buf;
}

// ---- Reading ----

struct Cursor {
  const uint8 *p, *end;
  bool AtEnd() const { return p >= end; }
  bool Is(uint8 c) const { return p < end && c != 0 && *p == c; }
  bool IsDigit() const { return p < end && *p >= '0' && *p <= '9'; }
  void SkipBlanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  // One or more digits as a number (saturating far above any valid field).
  bool Number(int64_t *value) {
    if (!IsDigit()) return false;
    int64_t v = 0;
    while (IsDigit()) {
      if (v < 1000000000) v = v * 10 + (*p - '0');
      ++p;
    }
    *value = v;
    return true;
  }
};

// A text with blanks trimmed at both ends.
Cursor Trimmed(const uint8 *text, int32 length) {
  Cursor c{text, text ? text + (length > 0 ? length : 0) : text};
  if (!text) return c;
  while (c.p < c.end && *c.p == ' ') ++c.p;
  while (c.end > c.p && c.end[-1] == ' ') --c.end;
  return c;
}

bool IsWord(const Cursor &c, const char *word) {
  const size_t n = std::strlen(word);
  if (static_cast<size_t>(c.end - c.p) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (ToLower(c.p[i]) != ToLower(static_cast<uint8>(word[i]))) return false;
  return true;
}

floatExt EngineNaN() {
  float64 nan;
  std::memset(&nan, 0xFF, sizeof nan);
  return nan;
}

void Store(floatExt x, NumType type, void *out) { ConvertNum(kNumExt, &x, type, out); }

// Digits with an optional decimal separator and fraction ("12", "12.5",
// ".5", "12."), at least one digit; the value in extended precision.
bool ReadDecimal(Cursor &c, uint8 separator, floatExt *value) {
  const uint8 *start = c.p;
  int32 digits = 0;
  while (c.IsDigit()) ++c.p, ++digits;
  if (c.Is(separator)) {
    ++c.p;
    while (c.IsDigit()) ++c.p, ++digits;
  }
  if (!digits) {
    c.p = start;
    return false;
  }
  // The engine's reader gives the correctly rounded value of the digits.
  const uint8 *q = start;
  return SciStrToNum(&q, static_cast<int32>(c.p - start), kNumExt, value, separator) &&
         q == c.p;
}

bool MatchDesignator(Cursor &c, const char *designator) {
  const size_t n = std::strlen(designator);
  if (n == 0 || static_cast<size_t>(c.end - c.p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (ToLower(c.p[i]) != ToLower(static_cast<uint8>(designator[i]))) return false;
  c.p += n;
  return true;
}

struct ClockTime {
  int32 hour = 0, minute = 0, second = 0;
  floatExt fraction = 0;
};

// hours:minutes[:seconds[.fraction]] [designator]. A date may follow a time
// with a designator too: that is how a 12-hour time stamp with its date is
// shown, and what is shown must read back.
bool ReadTime(Cursor &c, uint8 timeSep, uint8 separator, ClockTime *t) {
  int64_t h, m, s = 0;
  if (!c.Number(&h) || !c.Is(timeSep)) return false;
  ++c.p;
  if (!c.Number(&m) || m >= 60) return false;
  if (c.Is(timeSep)) {
    ++c.p;
    if (!c.Number(&s) || s >= 60) return false;
    if (c.Is(separator)) {
      const uint8 *start = c.p;
      ++c.p;
      while (c.IsDigit()) ++c.p;
      // The fraction is read as "0" plus the separator and its digits.
      std::string frac = "0";
      frac.append(reinterpret_cast<const char *>(start), c.p - start);
      const uint8 *q = reinterpret_cast<const uint8 *>(frac.data());
      if (!SciStrToNum(&q, static_cast<int32>(frac.size()), kNumExt, &t->fraction, separator))
        return false;
    }
  }
  const uint8 *beforeBlanks = c.p;
  while (c.Is(' ')) ++c.p;
  const bool am = MatchDesignator(c, kx::TimeDesignator(false));
  const bool pm = !am && MatchDesignator(c, kx::TimeDesignator(true));
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    h = h % 12 + (pm ? 12 : 0);
  } else {
    c.p = beforeBlanks;
    if (h >= 24) return false;
  }
  t->hour = static_cast<int32>(h);
  t->minute = static_cast<int32>(m);
  t->second = static_cast<int32>(s);
  return true;
}

struct CalendarDate {
  int32 day, month, year;
};

// Two or three numbers with the date separator between them; the order
// follows the code's date flags, or the preferences when the code shows no
// date.
bool ReadDate(Cursor &c, uint8 dateSep, int32 f, const DateTimePrefs &prefs,
              CalendarDate *date) {
  int64_t n[3];
  int count = 0;
  if (!c.Number(&n[count++])) return false;
  while (count < 3 && c.Is(dateSep)) {
    ++c.p;
    if (!c.Number(&n[count++])) return false;
  }
  if (count < 2) return false;
  const bool codeHasDate = (f & kTsDate) != 0;
  const bool yearFirst = codeHasDate ? (f & kTsYearFirst) != 0 : prefs.yearFirst != 0;
  const bool dayFirst = codeHasDate ? (f & kTsDayFirst) != 0 : prefs.dayBeforeMonth != 0;
  int64_t day, month, year = date->year;
  const int64_t *dm = n;
  if (count == 3) {
    if (yearFirst) {
      year = n[0];
      dm = n + 1;
    } else {
      year = n[2];
    }
    if (year < 38)
      year += 2000;
    else if (year < 100)
      year += 1900;
  }
  day = dayFirst ? dm[0] : dm[1];
  month = dayFirst ? dm[1] : dm[0];
  if (month < 1 || month > 12 || day < 1 || day > 31 || year > 30827) return false;
  date->day = static_cast<int32>(day);
  date->month = static_cast<int32>(month);
  date->year = static_cast<int32>(year);
  return true;
}

}  // namespace

extern "C" {

int32 TimeStampToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                      uint8 separator) {
  if (!StartText(out, size, type, "time stamp text: no room for the text")) return 0;
  float64 v = 0;
  if (address) ConvertNum(type, address, kNumF64, &v);
  if (v != v) return Finish("NaN", out, size);
  if (v < 0) return Finish("Neg", out, size);
  if (std::isinf(v)) return Finish("Inf", out, size);

  const int32 f = code - kNumFmtTimeStamp;
  const int32 decimals = f & 3;
  const bool showTime = f & kTsTime, hour24 = f & kTs24Hour, showSeconds = f & kTsSeconds;
  const bool showFraction = decimals > 0 && showTime && showSeconds;

  // Whole seconds: rounded without decimals, else truncated. A shown
  // fraction is rounded to its decimals first, so that one that rounds up
  // to a whole second carries into the seconds instead of showing as zero
  // digits after the old second.
  floatExt whole, fraction = 0;
  const floatExt scale = PowerOfTen(decimals);
  if (decimals == 0) {
    whole = RoundEven(v);
  } else if (showFraction) {
    const floatExt total = RoundEven(static_cast<floatExt>(v) * scale);
    whole = std::floor(total / scale);
    fraction = total - whole * scale;
  } else {
    whole = std::floor(static_cast<floatExt>(v));
  }
  const LocalTm tm = kx::LocalTimeOrEpoch(whole < 9e18L ? static_cast<int64_t>(whole) : INT64_MAX);

  DateTimePrefs prefs;
  GetDateTimePrefs(&prefs);
  const std::string ts = PictureSeparator(prefs.timeSeparator);
  const std::string ds = PictureSeparator(prefs.dateSeparator);
  std::string picture, throughSeconds;
  if (showTime) {
    picture += hour24 ? "%H" : "%I";
    picture += ts + "%M";
    if (showSeconds) {
      picture += ts + "%S";
      throughSeconds = picture;
    }
    // The designator is the one that reading accepts, so that what is shown
    // reads back.
    if (!hour24) picture += " " + PictureText(kx::TimeDesignator(tm.tm_hour >= 12));
  }
  if (f & kTsDate) {
    if (showTime) picture += "\n";
    const bool showYear = f & kTsYear, yearFirst = f & kTsYearFirst;
    const char *year = (f & kTsFourDigitYear) ? "%Y" : "%y";
    if (showYear && yearFirst) picture += year + ds;
    picture += (f & kTsDayFirst) ? "%d" + ds + "%m" : "%m" + ds + "%d";
    if (showYear && !yearFirst) picture += ds + year;
  }

  char text[kTimeStampTextMax + 1];
  const size_t n = kx::FormatLocalTm(text, sizeof text, picture.c_str(), tm);
  if (n == 0 && !picture.empty()) return Finish(std::string(size, '#'), out, size);
  std::string result(text, n);
  if (showFraction) {
    char head[kTimeStampTextMax + 1];
    const size_t at = kx::FormatLocalTm(head, sizeof head, throughSeconds.c_str(), tm);
    std::string digits = CharText(separator);
    digits += Digits(static_cast<uint64_t>(fraction), decimals);
    result.insert(at, digits);
  }
  return Finish(result, out, size);
}

int32 RelTimeToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                    uint8 separator) {
  if (!StartText(out, size, type, "relative time text: no room for the text")) return 0;
  floatExt v = 0;
  if (address) ConvertNum(type, address, kNumExt, &v);
  if (v != v) return Finish("NaN", out, size);
  std::string text;
  if (v < 0) {
    text = "-";
    v = -v;
  }
  if (std::isinf(v)) return Finish(text + "Inf", out, size);

  const int32 decimals = code - kNumFmtRelTime;
  floatExt h = std::floor(v / 3600);
  floatExt r = v - 3600 * h;
  if (!(r >= 0 && r < 3600)) r = 0;  // only where the magnitude has no seconds left
  floatExt m = std::trunc(r / 60);
  floatExt s = r - 60 * m;
  if (s < 0) {
    m -= 1;
    s += 60;
  }
  std::string secs = FixedSeconds(s, decimals, separator);
  if (secs.compare(0, 2, "60") == 0) {
    secs.replace(0, 2, "0");
    if (++m == 60) {
      m = 0;
      h += 1;
    }
  }
  DateTimePrefs prefs;
  GetDateTimePrefs(&prefs);
  const std::string ts = CharText(prefs.timeSeparator);
  const bool showHours = h != 0, showMinutes = h != 0 || m != 0;
  if (showHours) text += WholeText(h, separator) + ts;
  if (showMinutes) {
    text += showHours ? Digits(static_cast<uint64_t>(m), 2) : Digits(static_cast<uint64_t>(m), 1);
    text += ts;
    const size_t intDigits = separator ? secs.find(static_cast<char>(separator)) : secs.size();
    if ((intDigits == std::string::npos ? secs.size() : intDigits) == 1) text += '0';
  }
  text += secs;
  return Finish(text, out, size);
}

Bool32 TextToRelTime(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                     uint8 separator) {
  if (RefuseComplex(type) || !valueOut) return false;
  Cursor c = Trimmed(text, length);
  const bool negative = c.Is('-');
  if (negative) ++c.p;
  if (IsWord(c, "inf")) {
    Store(negative ? -INFINITY : INFINITY, type, valueOut);
    return true;
  }
  if (IsWord(c, "nan")) {
    if (negative) return false;
    Store(EngineNaN(), type, valueOut);
    return true;
  }

  DateTimePrefs prefs;
  GetDateTimePrefs(&prefs);
  const uint8 timeSep = static_cast<uint8>(prefs.timeSeparator);
  // Fields split by at most two time separators; a decimal separator ends
  // the separators.
  const uint8 *fieldStart[3] = {c.p, nullptr, nullptr};
  const uint8 *fieldEnd[3] = {nullptr, nullptr, nullptr};
  int32 seps = 0;
  bool decimal = false;
  for (const uint8 *p = c.p; p < c.end; ++p) {
    if (*p >= '0' && *p <= '9') continue;
    if (timeSep && *p == timeSep && !decimal && seps < 2) {
      fieldEnd[seps] = p;
      fieldStart[++seps] = p + 1;
    } else if (separator && *p == separator && !decimal) {
      decimal = true;
    } else {
      return false;
    }
  }
  fieldEnd[seps] = c.end;

  floatExt parts[3] = {0, 0, 0};
  for (int32 i = 0; i <= seps; ++i) {
    Cursor field{fieldStart[i], fieldEnd[i]};
    if (i < seps) {
      // Hours and minutes are whole numbers.
      if (field.AtEnd()) return false;
      const uint8 *q = field.p;
      if (!SciStrToNum(&q, static_cast<int32>(field.end - field.p), kNumExt, &parts[i],
                       separator))
        return false;
    } else if (!ReadDecimal(field, separator, &parts[i]) || !field.AtEnd()) {
      return false;
    }
  }
  floatExt hours = 0, minutes = 0, secs = parts[seps];
  if (seps == 2) {
    hours = parts[0];
    minutes = parts[1];
    if (minutes > 59) return false;
  } else if (seps == 1) {
    minutes = parts[0];
  }
  if (seps > 0 && !(secs < 60)) return false;
  floatExt value = (hours * 60 + minutes) * 60 + secs;
  Store(negative ? -value : value, type, valueOut);
  return true;
}

Bool32 TextToTimeStamp(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                       NumType referenceType, const void *referenceAddress, uint8 separator) {
  if (RefuseComplex(type) || !valueOut) return false;
  Cursor c = Trimmed(text, length);
  if (IsWord(c, "inf")) {
    Store(INFINITY, type, valueOut);
    return true;
  }
  if (IsWord(c, "nan")) {
    Store(EngineNaN(), type, valueOut);
    return true;
  }

  DateTimePrefs prefs;
  GetDateTimePrefs(&prefs);
  const uint8 timeSep = static_cast<uint8>(prefs.timeSeparator);
  const uint8 dateSep = static_cast<uint8>(prefs.dateSeparator);
  const int32 f = code - kNumFmtTimeStamp;

  // The reference moment supplies the date a text without one stands for.
  float64 reference = 0;
  if (referenceType && referenceAddress)
    ConvertNum(referenceType, referenceAddress, kNumF64, &reference);
  if (!(reference >= 0 && reference < 9e18)) reference = 0;
  const LocalTm ref = kx::LocalTimeOrEpoch(static_cast<int64_t>(std::floor(reference)));
  CalendarDate date{ref.tm_mday, ref.tm_mon + 1, ref.tm_year + 1900};
  ClockTime time;

  // The first separator of either kind decides the order.
  bool timeFirst = false, found = false;
  for (const uint8 *p = c.p; p < c.end && !found; ++p) {
    if (timeSep && *p == timeSep) {
      timeFirst = found = true;
    } else if (dateSep && *p == dateSep) {
      found = true;
    }
  }
  if (!found) return false;
  if (timeFirst) {
    if (!ReadTime(c, timeSep, separator, &time)) return false;
    c.SkipBlanks();
    if (!c.AtEnd() && !ReadDate(c, dateSep, f, prefs, &date)) return false;
  } else {
    if (!ReadDate(c, dateSep, f, prefs, &date)) return false;
    c.SkipBlanks();
    if (!c.AtEnd() && !ReadTime(c, timeSep, separator, &time)) return false;
  }
  c.SkipBlanks();
  if (!c.AtEnd()) return false;

  int64_t secs;
  if (!kx::LocalToSecs(date.year, date.month, date.day, time.hour, time.minute, time.second,
                       &secs))
    return false;
  Store(static_cast<floatExt>(secs) + time.fraction, type, valueOut);
  return true;
}

}  // extern "C"
