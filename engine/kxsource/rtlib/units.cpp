// The unit table, the unit-text parser, the text forms of unit vectors and
// the conversion of values between units and base units.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mainchain.h"
#include "kxunits.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgnumbers.h"

namespace {

// Turns unit text into an offset, a factor and a sorted vector of base-unit exponents, writes such
// vectors back as text, and converts values with the offset and factor. It all rests on one Table,
// built at first use, whose constructor compiles the built-in definitions with the same Parse that
// later reads callers' text. InitUnits then adds names and quantities from resources; parsing and
// conversion do not depend on it.
struct Definition {
  const char *symbol;
  const char *text;
};

// Records 0 to 8 are the base units; every later one is defined from earlier
// records. The order is part of stored types: never change it.
const Definition kDefinitions[kUnitRecordCount] = {
    {"rad", ""},
    {"sr", ""},
    {"s", ""},
    {"m", ""},
    {"kg", ""},
    {"A", ""},
    {"K", ""},
    {"mol", ""},
    {"cd", ""},
    {"g", "/ 1000 kg"},
    {"Hz", "s^-1"},
    {"N", "kg m/s^2"},
    {"Pa", "N/m^2"},
    {"J", "N m"},
    {"W", "J/s"},
    {"C", "A s"},
    {"V", "W/A"},
    {"F", "C/V"},
    {"Ohm", "V/A"},
    {"S", "A/V"},
    {"Wb", "V s"},
    {"T", "Wb/m^2"},
    {"H", "Wb/A"},
    {"lm", "cd sr"},
    {"lx", "lm/m^2"},
    {"degC", "+ 273.15 K"},
    {"Bq", "s^-1"},
    {"Gy", "J/kg"},
    {"Sv", "J/kg"},
    {"min", "* 60 s"},
    {"h", "* 60 min"},
    {"d", "* 24 h"},
    {"deg", "/ 180 * pi rad"},
    {"'", "/ 60 deg"},
    {"\"", "/ 60 '"},
    {"l", "/ 1000 m^3"},
    {"t", "* 1000 kg"},
    {"ha", "* 10000 m^2"},
    {"eV", "* 1.602e-19 J"},
    {"u", "* 1.66057e-27 kg"},
    {"b", "* 1e-24 cm^2"},
    {"dyn", "g cm s^-2"},
    {"erg", "dyn cm"},
    {"bar", "* 1e6 dyn cm^-2"},
    {"Mx", "/ 1e8 Wb"},
    {"Gs", "/ 1e4 T"},
    {"Oe", "/4 / pi kA m^-1"},
    {"emu", "/ 1000 A m^2"},
    {"Rad", "* 1e-2 J/kg"},
    {"degF", "- 32 * 5 / 9 degC"},
    {"Cdeg", "K"},
    {"Fdeg", "* 5 / 9 Cdeg"},
    {"a", "* 365.2531897 d"},
    {"lb", "* .45359237 kg"},
    {"oz", "/ 16 lb"},
    {"dr", "/ 16 oz"},
    {"slug", "* 32.174 lb"},
    {"stone", "* 14 lb"},
    {"ton", "* 2000 lb"},
    {"Ton", "* 2240 lb"},
    {"gr", "/ 7000 lb"},
    {"CM", "* 200 mg"},
    {"fermi", "fm"},
    {"Angstrom", "/ 1e10 m"},
    {"ft", "* 0.3048 m"},
    {"in", "/ 12 ft"},
    {"line", "/ 12 in"},
    {"cubit", "* 20.6 in"},
    {"rod", "* 16.5 ft"},
    {"mi", "* 5280 ft"},
    {"yd", "* 3 ft"},
    {"chain", "* 22 yd"},
    {"furlong", "* 10 chain"},
    {"fathom", "* 2 yd"},
    {"AU", "* 149498845000 m"},
    {"ly", "* 9.4605 Pm"},
    {"hubble", "Gly"},
    {"acre", "* 43560 ft^2"},
    {"UKgal", "* 4.54596 l"},
    {"gal", "/ 1.20094 UKgal"},
    {"quart", "/ 4 gal"},
    {"pint", "/ 2 quart"},
    {"gill", "/ 4 pint"},
    {"fl.oz", "/ 4 gill"},
    {"fl.dr", "/ 32 gill"},
    {"minim", "/ 1920 gill"},
    {"barrel", "* 42 gal"},
    {"bushel", "* 8 gal"},
    {"peck", "/ 4 bushel"},
    {"kn", "* 1852 m h^-1"},
    {"lbf", "* 4.448 N"},
    {"atm", "* 1.01325 bar"},
    {"torr", "/ 760 atm"},
    {"m.Hg", "ktorr"},
    {"psi", "lbf in^-2"},
    {"cal", "* 4.184 J"},
    {"Btu", "* 1055.79 J"},
    {"hp", "* 745.7 W"},
    {"P", "g cm^-1 s^-1"},
    {"fc", "* 10.764 lx"},
    {"r", "* 2.58e-4 C/kg"},
    {"rem", "Rad"},
    {"Ci", "* 3.7e10 s^-1"},
    {"dpt", "m^-1"},
};

// The power is a power of ten, so "k" with 3 stands for a factor of 1000.
struct Prefix {
  const char *text;
  int32 power;
};
// Index 0 is no prefix.
const Prefix kPrefixes[17] = {{"", 0},   {"a", -18}, {"f", -15}, {"p", -12}, {"n", -9}, {"u", -6},
                              {"m", -3}, {"c", -2},  {"d", -1},  {"da", 1},  {"h", 2},  {"k", 3},
                              {"M", 6},  {"G", 9},   {"T", 12},  {"P", 15},  {"E", 18}};
// The index of "kg" in kDefinitions. It is the one base unit whose symbol already holds a prefix,
// so Parse refuses a further one and UnitsToString rewrites it in grams.
constexpr int32 kKilogram = 4;

// The records point into the compiled and names arrays of the same object, so a Table must stay
// where it was built.
class Table {
 public:
  Table();
  UnitRecord records[kUnitRecordCount];
  CompiledUnit compiled[kUnitRecordCount];
  // Records compiled so far: a definition sees only earlier records.
  int32 ready = 0;
  // These own the characters that the name and quantity pointers of the records refer to after
  // InitUnitsFrom.
  std::string names[kUnitRecordCount], quantities[kUnitRecordCount];
};

Table &TheTable();

// Other characters do not end a symbol: in "min" the "m" is followed by "i", so it is not read as
// metre.
bool Terminates(char c) { return c == 0 || c == ' ' || c == '\t' || c == '/' || c == '^'; }

// The longest symbol of a ready record that the text begins with and that is
// followed by a terminator; -1 for none.
int32 FindSymbol(const Table &t, const char *p) {
  int32 best = -1;
  size_t bestLength = 0;
  for (int32 i = 0; i < t.ready; ++i) {
    const char *s = kDefinitions[i].symbol;
    const size_t n = std::strlen(s);
    // The following character is looked at only after the symbol has matched, so the test never
    // reads past the end of the text.
    if (n > bestLength && std::strncmp(p, s, n) == 0 && Terminates(p[n])) best = i, bestLength = n;
  }
  return best;
}

// A number: decimal digits with an optional point and exponent, or "pi".
bool ReadNumber(const char **cursor, double *out) {
  const char *p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  // A letter, digit or underscore after "pi" makes it part of a longer word: "pint" stays a unit.
  if (p[0] == 'p' && p[1] == 'i' && !std::isalnum(static_cast<unsigned char>(p[2])) && p[2] != '_') {
    *out = M_PI;
    *cursor = p + 2;
    return true;
  }
  const char *q = p;
  bool digits = false;
  while (*q >= '0' && *q <= '9') ++q, digits = true;
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') ++q, digits = true;
  }
  // A lone point is no number. The cursor and the output are left as they were.
  if (!digits) return false;
  // The exponent is taken only when a digit follows it. In "2eV" the number ends at 2, and "eV" is
  // left for the unit parser.
  if (*q == 'e' || *q == 'E') {
    const char *e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      q = e;
    }
  }
  const std::string text(p, size_t(q - p));
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  *out = v;
  *cursor = q;
  return true;
}

// Must accept the same beginnings as ReadNumber, because Parse relies on this answer and does not
// test the result of the read that follows.
bool StartsNumber(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  if (p[0] == 'p' && p[1] == 'i' && !std::isalnum(static_cast<unsigned char>(p[2])) && p[2] != '_') return true;
  return (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9');
}

// Adds code^exponent to the vector, kept sorted: 0, kUnitUnknown when the
// vector is full, kUnitBadExponent when an exponent leaves 16 bits.
int32 Merge(CompiledUnit *u, int32 code, int32 exponent) {
  // A unit to the power 0 adds nothing, so "m^0" leaves no entry behind.
  if (exponent == 0) return 0;
  // The exponent can be far outside 16 bits here, as Parse lets a written one grow to about a
  // million before it stops.
  if (exponent > 32767 || exponent < -32768) return kUnitBadExponent;
  // Keeping the codes in rising order gives equal units equal bytes, which UnitVectorsEqual
  // depends on. Placeholder codes are negative and so come before the base units.
  int32 i = 0;
  while (i < u->count && u->pairs[i].code < code) ++i;
  if (i < u->count && u->pairs[i].code == code) {
    const int32 sum = u->pairs[i].exponent + exponent;
    if (sum > 32767 || sum < -32768) return kUnitBadExponent;
    if (sum != 0) {
      u->pairs[i].exponent = int16(sum);
      return 0;
    }
    // The exponents cancelled, as in "m/m". The entry is removed, since one with exponent 0 would
    // make equal units compare as different.
    std::memmove(&u->pairs[i], &u->pairs[i + 1], sizeof(UnitPair) * size_t(u->count - i - 1));
    --u->count;
    return 0;
  }
  // Placeholders share the vector with the base units, so distinct codes can outnumber the entries
  // allowed.
  if (u->count >= kBaseUnitCount) return kUnitUnknown;
  std::memmove(&u->pairs[i + 1], &u->pairs[i], sizeof(UnitPair) * size_t(u->count - i));
  u->pairs[i] = {int16(code), int16(exponent)};
  ++u->count;
  return 0;
}

// Reads the text once from left to right, gathering factor, offset and vector as it goes. The
// result is 0 or an error code; after an error the output holds only a partial unit. With numbers
// false, the operators '*', '+' and '-' and a number after '/' are refused, so "m/s" parses and
// "m/2" does not.
int32 Parse(const Table &t, const char **cursor, CompiledUnit *out, bool numbers) {
  *out = CompiledUnit{0, 1, 0, {}};
  const char *p = *cursor;
  // The lambda sees the current p, so moving p before the call chooses the position reported to
  // the caller, such as the place where ParseUnitLabel puts its mark.
  auto fail = [&](int32 code) {
    *cursor = p;
    return code;
  };
  while (*p == ' ') ++p;
  {
    // A text of just "-" and blanks counts as empty and gives a unit without dimensions, factor 1
    // and offset 0. Any other leading '-' is left to the loop.
    const char *q = p;
    if (*q == '-') {
      ++q;
      while (*q == ' ') ++q;
      if (!*q) p = q;
    }
  }
  bool pendingDivide = false;
  while (*p) {
    const char c = *p;
    if (c == ' ' || c == '\t') {
      ++p;
      continue;
    }
    if (c == '*' || c == '+' || c == '-') {
      if (!numbers || pendingDivide) return fail(kUnitNotAllowed);
      const char *q = p + 1;
      double v;
      if (!ReadNumber(&q, &v)) return fail(kUnitNumberExpected);
      // The offset is added before the factor is applied, so a number met later is divided by the
      // factor so far. In "- 32 * 5 / 9 degC" the 32 comes while the factor is still 1 and gives
      // -32.
      if (c == '*')
        out->factor *= v;
      else
        out->offset += (c == '+' ? v : -v) / out->factor;
      p = q;
      continue;
    }
    if (c == '/') {
      // A slash before a number divides the factor, as in "/ 1000 kg"; before a unit it turns the
      // sign of that unit's exponent, as in "m/s".
      if (StartsNumber(p + 1)) {
        if (!numbers) return fail(kUnitNotAllowed);
        const char *q = p + 1;
        double v;
        ReadNumber(&q, &v);
        out->factor /= v;
        p = q;
      } else {
        // Holds for the next unit term only: "m/s kg" gives s^-1 but kg^1.
        pendingDivide = true;
        ++p;
      }
      continue;
    }
    // A unit term: symbol or placeholder, or prefix and symbol.
    const char *termStart = p;
    int32 record = -1, prefix = 0, placeholder = 0;
    if (c == '$') {
      const char *q = p + 1;
      int32 n = 0, digits = 0;
      while (*q >= '0' && *q <= '9' && digits < 4) n = n * 10 + (*q++ - '0'), ++digits;
      // "$1" to "$9" become the codes -1 to -9; "$0" and "$10" are refused.
      if (digits == 0 || n < 1 || n > 9 || (*q >= '0' && *q <= '9')) return fail(kUnitBadPlaceholder);
      placeholder = -n;
      // Whole symbols go before prefixes, so "min" is the minute and not milli-inch, and "cd" is
      // the candela and not centi-day.
      p = q;
    } else if ((record = FindSymbol(t, p)) >= 0) {
      p += std::strlen(kDefinitions[record].symbol);
    } else {
      // One prefix is read, "da" before "d"; the symbol must follow it.
      static const int32 kOrder[] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};
      const char *q = nullptr;
      // The first prefix that fits is final, with no second try. "dam" is read as "da" and "m",
      // while "da" alone ends after the prefix and is an error rather than a deci-"a".
      for (int32 i : kOrder) {
        const size_t n = std::strlen(kPrefixes[i].text);
        if (std::strncmp(p, kPrefixes[i].text, n) != 0) continue;
        prefix = i;
        q = p + n;
        // One hyphen may stand between prefix and symbol: "k-m" equals "km".
        if (*q == '-') ++q;
        break;
      }
      if (!q) return fail(kUnitUnknown);
      if (!*q) {
        p = q;
        return fail(kUnitTextEnds);
      }
      record = FindSymbol(t, q);
      if (record < 0) return fail(kUnitUnknown);
      p = q + std::strlen(kDefinitions[record].symbol);
      // "mkg" is refused as a whole, with the cursor back on its first letter. Prefixes belong on
      // "g", which is a record of its own.
      if (record == kKilogram) {
        p = termStart;
        return fail(kUnitUnknown);
      }
    }
    // The exponent.
    int32 exponent = 1;
    // Blanks may stand before '^', and p moves over them only when a '^' is really there.
    const char *q = p;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == '^') {
      ++q;
      bool negative = false;
      if (*q == '-' || *q == '+') negative = *q++ == '-';
      if (!(*q >= '0' && *q <= '9')) {
        p = q;
        return fail(kUnitBadExponent);
      }
      int32 v = 0;
      // Every digit is taken; the value stops growing once it is past any
      // exponent a unit can hold.
      for (; *q >= '0' && *q <= '9'; ++q)
        if (v <= 100000) v = v * 10 + (*q - '0');
      exponent = negative ? -v : v;
      p = q;
    }
    if (pendingDivide) exponent = -exponent, pendingDivide = false;
    // The prefix is raised along with its unit, and the sign of a division is already in the
    // exponent: "cm^2" gives 10^-4 and "/cm" gives 10^2.
    if (prefix > 0) out->factor *= std::pow(10.0, double(kPrefixes[prefix].power) * exponent);
    if (placeholder || record < kBaseUnitCount) {
      if (const int32 err = Merge(out, placeholder ? placeholder : record, exponent)) {
        p = termStart;
        return fail(err);
      }
      continue;
    }
    const CompiledUnit &u = t.compiled[record];
    // A unit with a zero shift has no single factor and offset for other powers, so "degC^2" and
    // "m/degC" are refused.
    if (u.offset != 0 && exponent != 1) {
      p = termStart;
      return fail(kUnitOffsetPower);
    }
    // The inner offset is in the inner unit and is brought to the outer one before the factor
    // changes. For degF the factor is 5/9 here, so 273.15 becomes 491.67, and with the -32 the
    // offset is 459.67.
    out->offset += u.offset / out->factor;
    out->factor *= std::pow(u.factor, double(exponent));
    // The exponents multiply: "N^2" adds kg^2 m^2 s^-4.
    for (int32 i = 0; i < u.count; ++i)
      if (const int32 err = Merge(out, u.pairs[i].code, u.pairs[i].exponent * exponent)) {
        p = termStart;
        return fail(err);
      }
  }
  *cursor = p;
  return 0;
}

Table::Table() {
  for (int32 i = 0; i < kUnitRecordCount; ++i) {
    CompiledUnit &u = compiled[i];
    if (i < kBaseUnitCount) {
      u = CompiledUnit{0, 1, 1, {{int16(i), 1}}};
    } else {
      const char *text = kDefinitions[i].text;
      // The table passes itself on, because TheTable() must not be entered again while its static
      // object is still being built.
      const int32 err = Parse(*this, &text, &u, true);
      if (err) {
        // Parse has moved the text pointer, so the message ends with the part that could not be
        // read.
        DBPrintf("error %ld on unit conversion:%s at #%s", long(err), kDefinitions[i].text, text);
        DBAssert(__FILE__, __LINE__, "a built-in unit definition does not parse");
      }
    }
    // Raised only after the record is compiled, so FindSymbol cannot hand out a half-built one or
    // let a definition refer to itself.
    ready = i + 1;
    records[i] = {kDefinitions[i].symbol, kDefinitions[i].text, &compiled[i], "", ""};
  }
}

Table &TheTable() {
  static Table table;
  return table;
}

// Copies the bytes because a vector inside a type descriptor need not be aligned.
int16 Get16(const void *p, int32 at) {
  int16 v;
  std::memcpy(&v, static_cast<const uInt8 *>(p) + at, 2);
  return v;
}

// With a null buffer it only counts, so a caller can measure first. The length leaves out the
// closing zero, so the buffer needs one byte more.
class Out {
 public:
  explicit Out(char *buffer) : b_(buffer) {}
  void Add(const char *s) {
    const size_t n = std::strlen(s);
    if (b_) std::memcpy(b_ + len_, s, n);
    len_ += int32(n);
  }
  int32 End() {
    if (b_) b_[len_] = 0;
    return len_;
  }

 private:
  char *b_;
  int32 len_ = 0;
};

// The prefix of a gram for a prefixed kilogram: three decades up.
const char *GramPrefix(int32 prefix) {
  switch (prefix) {
    case 6:
      return "";  // milli-kilogram: gram
    case 7:
      return "da";  // centi-kilogram: decagram
    case 8:
      return "h";  // deci-kilogram: hectogram
    default:
      // In these ranges neighbouring entries lie three decades apart, so the next one fits:
      // kilo-kilogram becomes "Mg". For da, h and E there is no such entry, and the caller writes
      // the prefix before "kg".
      if ((prefix >= 1 && prefix <= 5) || (prefix >= 11 && prefix <= 15)) return kPrefixes[prefix + 1].text;
      return nullptr;
  }
}

}  // namespace

int32 ParseUnitText(const char **cursor, CompiledUnit *out, int16 numbersAllowed) {
  if (!cursor || !*cursor || !out) return kUnitTextEnds;
  return Parse(TheTable(), cursor, out, numbersAllowed != 0);
}

int32 UnitsToString(const void *vector, char *buffer) {
  Out out(buffer);
  const int32 count = vector ? Get16(vector, 0) : 0;
  // The vector is a 16-bit count followed by four bytes for each unit, code first and exponent
  // second.
  for (int32 i = 0; i < count && i < 64; ++i) {
    const int32 code = Get16(vector, 2 + 4 * i), exponent = Get16(vector, 4 + 4 * i);
    if (i) out.Add(" ");
    char piece[32];
    if (code < 0 && code >= -1022) {
      std::snprintf(piece, sizeof piece, "$%d", int(-code));
      out.Add(piece);
    } else {
      // The low ten bits are the unit and the next five the prefix index: 11267 is 11 * 1024 + 3,
      // which is "km".
      const int32 bits = uInt16(code), base = bits & 0x3FF;
      int32 prefix = (bits >> 10) & 0x1F;
      if (prefix > 16) {
        DBAssert(__FILE__, __LINE__, "unit prefix index out of range");
        prefix = 0;
      }
      if (base >= kBaseUnitCount) {
        out.Add("??");
      } else if (base == kKilogram && prefix && GramPrefix(prefix)) {
        out.Add(GramPrefix(prefix));
        out.Add("g");
      } else {
        out.Add(kPrefixes[prefix].text);
        out.Add(kDefinitions[base].symbol);
      }
    }
    if (exponent != 1) {
      std::snprintf(piece, sizeof piece, "^%d", int(exponent));
      out.Add(piece);
    }
  }
  return out.End();
}

int32 UnitDisplayText(const void *vector, char *buffer) {
  const Table &t = TheTable();
  for (int32 i = kBaseUnitCount; i < kUnitRecordCount; ++i) {
    const CompiledUnit &u = t.compiled[i];
    // Only units equal to the plain product of base units qualify, and the first record wins: kg m
    // s^-2 is shown as "N", and s^-1 as "Hz" rather than "Bq".
    if (u.factor != 1 || u.offset != 0 || !UnitVectorsEqual(&u.count, vector)) continue;
    Out out(buffer);
    out.Add(kDefinitions[i].symbol);
    return out.End();
  }
  return UnitsToString(vector, buffer);
}

// A byte comparison suffices because Merge keeps vectors sorted and free of zero exponents. Two
// empty vectors are equal.
bool UnitVectorsEqual(const void *a, const void *b) {
  const int32 n = Get16(a, 0);
  if (n != Get16(b, 0)) return false;
  return n <= 0 ||
         std::memcmp(static_cast<const uInt8 *>(a) + 2, static_cast<const uInt8 *>(b) + 2, size_t(4 * n)) == 0;
}

int32 ParseFormatUnit(const char *text, float64 *offset, float64 *factor, ConstTDPtr td) {
  CompiledUnit u;
  const char *p = text;
  const int32 code = td ? TDCode(TDStripNames(td)) : 0;
  // The unit counts only if its vector matches the one stored in the type. Otherwise offset and
  // factor are both set to 0, a pair UnitConvertValue cannot divide by, so the result must be
  // tested first.
  if (text && code >= kTDF32Unit && code <= kTDCExtUnit && Parse(TheTable(), &p, &u, false) == 0 &&
      UnitVectorsEqual(&u.count, TDStripNames(td) + 4)) {
    *offset = u.offset;
    *factor = u.factor;
    return 1;
  }
  *offset = 0;
  *factor = 0;
  return 0;
}

void UnitConvertValue(const void *value, int16 toBase, void *out, int16 code, float64 offset, float64 factor) {
  // Clears the bit that marks a numeric type as carrying a unit, which leaves the plain number
  // type.
  const NumType type = code & ~0x10;
  if (NumSize(type) <= 0) return;
  const bool complex = type >= kNumCF32 && type <= kNumCExt;
  float64 parts[2] = {0, 0};
  ConvertNum(type, value, complex ? kNumCF64 : kNumF64, parts);
  // With offset 459.67 and factor 5/9, 32 degF becomes 5/9 * 491.67 = 273.15 K, and the other
  // direction undoes the steps in reverse order.
  for (int32 i = 0; i < (complex ? 2 : 1); ++i)
    parts[i] = toBase ? factor * (parts[i] + offset) : parts[i] / factor - offset;
  ConvertNum(complex ? kNumCF64 : kNumF64, parts, type, out);
}

const UnitRecord &UnitAt(int32 index) {
  Table &t = TheTable();
  // An index out of range gives record 0, so the reference is valid for any index.
  return t.records[index < 0 || index >= kUnitRecordCount ? 0 : index];
}

MgErr InitUnitsFrom(MgErr (*get)(int32 listId, int32 n, PStr out)) {
  constexpr int32 kNameList = 320, kQuantityList = 321;
  Table &t = TheTable();
  std::vector<std::string> lists[2];
  for (int32 l = 0; l < 2; ++l) {
    for (int32 n = 1; n <= kUnitRecordCount + 1; ++n) {
      uInt8 text[256];
      if (get(l ? kQuantityList : kNameList, n, text) != mgNoErr) break;
      // The strings carry their length in the first byte, and the characters start at the second.
      lists[l].emplace_back(reinterpret_cast<const char *>(text + 1), text[0]);
    }
  }
  if (lists[0].empty()) return rNotFound;
  // The lists are paired by position. Nothing in the table has changed yet, so a mismatch leaves
  // the earlier names in place.
  if (lists[0].size() != lists[1].size()) {
    DBAssert(__FILE__, __LINE__, "the unit name and quantity lists differ in length");
    return mgArgErr;
  }
  // Shorter lists leave the remaining records as they were. Assigning a string may move its
  // characters, so the record pointers are renewed right after it.
  for (int32 i = 0; i < kUnitRecordCount && i < int32(lists[0].size()); ++i) {
    t.names[i] = lists[0][size_t(i)];
    t.quantities[i] = lists[1][size_t(i)];
    t.records[i].name = t.names[i].c_str();
    t.records[i].quantity = t.quantities[i].c_str();
  }
  gUnitCount = kUnitRecordCount;
  return mgNoErr;
}

MgErr InitUnits() { return InitUnitsFrom(GetMainResString); }

bool UnitPrefixAt(int32 index, const char **text, int32 *power) {
  // Index 0, the empty prefix, is refused too, and the outputs then stay untouched.
  if (index < 1 || index > 16) return false;
  *text = kPrefixes[index].text;
  *power = kPrefixes[index].power;
  return true;
}
