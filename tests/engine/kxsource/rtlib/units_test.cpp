// Physical units: the table, the parser, the text forms and conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "failurelog.h"
#include "kxunits.h"
#include "mgnumbers.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Copies the pairs in use into a vector, so gtest can compare and print them. Order counts in that
// comparison, so expected lists must follow the parser's order, which in these cases is ascending
// by code.
Pairs PairsOf(const CompiledUnit &u) {
  Pairs p;
  for (int32 i = 0; i < u.count; ++i) p.emplace_back(u.pairs[i].code, u.pairs[i].exponent);
  return p;
}

// A count followed at once by its pairs, the same layout that Typed writes at byte 4 of a
// descriptor, so UnitsToString can read either one.
struct Vec {
  int16 count;
  UnitPair pairs[4];
};

TEST(UnitParse, Table) {
  struct Case {
    const char *text;
    // Whether a leading number is allowed: "* 2 m" gives factor 2 when it is and error 7 when it
    // is not.
    bool numbers;
    int32 error;
    // To reach the base unit the offset is added before the factor is applied: 32 degF is (32 +
    // 459.67) * 5/9 = 273.15.
    double factor, offset;
    // Equal codes are summed and zero sums dropped, so "$2^2 m $2^-1" leaves {-2, 1} and "m / m"
    // leaves nothing. A slash covers just the next unit: in "kg/m s" the s keeps exponent 1.
    Pairs pairs;
  } cases[] = {
      {"km/h", false, 0, 1000.0 / 3600, 0, {{2, -1}, {3, 1}}},
      {"m/s^2", false, 0, 1, 0, {{2, -2}, {3, 1}}},
      {"kg/m s", false, 0, 1, 0, {{2, 1}, {3, -1}, {4, 1}}},
      {"degF", false, 0, 5.0 / 9, 459.67, {{6, 1}}},
      {"mg", false, 0, 1e-6, 0, {{4, 1}}},
      {"cd", false, 0, 1, 0, {{8, 1}}},
      {"Pa", false, 0, 1, 0, {{2, -2}, {3, -1}, {4, 1}}},
      {"Pm", false, 0, 1e15, 0, {{3, 1}}},
      {"N", false, 0, 1, 0, {{2, -2}, {3, 1}, {4, 1}}},
      {"$3", false, 0, 1, 0, {{-3, 1}}},
      {"$2^2 m $2^-1", false, 0, 1, 0, {{-2, 1}, {3, 1}}},
      {"m/", false, 0, 1, 0, {{3, 1}}},
      {"m / m", false, 0, 1, 0, {}},
      {"  - ", false, 0, 1, 0, {}},
      {"", false, 0, 1, 0, {}},
      {"dam", false, 0, 10, 0, {{3, 1}}},
      {"k-m", false, 0, 1000, 0, {{3, 1}}},
      {"deg", false, 0, M_PI / 180, 0, {{0, 1}}},
      {"* 2 m", true, 0, 2, 0, {{3, 1}}},
      {"/ 4 s", true, 0, 0.25, 0, {{2, 1}}},
      {"mkg", false, 5, 0, 0, {}},
      {"xyz", false, 5, 0, 0, {}},
      {"degC^2", false, 1, 0, 0, {}},
      {"/degC", false, 1, 0, 0, {}},
      {"k", false, 3, 0, 0, {}},
      {"da", false, 3, 0, 0, {}},   // one prefix: not "d" and a unit "a"
      {"da-", false, 3, 0, 0, {}},
      {"m da", false, 3, 0, 0, {}},
      {"m^", false, 4, 0, 0, {}},
      {"$0", false, 6, 0, 0, {}},
      {"$12", false, 6, 0, 0, {}},
      {"* 2 m", false, 7, 0, 0, {}},
      {"/ 4 s", false, 7, 0, 0, {}},
      {"m / * 2", true, 7, 0, 0, {}},
      {"* m", true, 2, 0, 0, {}},
      {"m^9999 m^9999 m^9999 m^9999", false, 4, 0, 0, {}},
      {"m^123456789012", false, 4, 0, 0, {}},
      {"m^40000", false, 4, 0, 0, {}},
      {"$1 $2 $3 $4 $5 $6 $7 $8 $9 m", false, 5, 0, 0, {}},
  };
  for (const Case &c : cases) {
    CompiledUnit u;
    const char *p = c.text;
    EXPECT_EQ(ParseUnitText(&p, &u, c.numbers), c.error) << c.text;
    // After an error the unit's contents are not checked, so the zeros in those rows are mere
    // fillers.
    if (c.error) continue;
    // The tolerance scales with the factor, because the expected values run from 1e-6 to 1e15 and
    // no fixed margin would suit both.
    EXPECT_NEAR(u.factor, c.factor, 1e-9 * c.factor) << c.text;
    EXPECT_NEAR(u.offset, c.offset, 1e-9) << c.text;
    EXPECT_EQ(PairsOf(u), c.pairs) << c.text;
  }
  // The cursor is left at the error.
  CompiledUnit u;
  const char *text = "m s^";
  const char *p = text;
  EXPECT_EQ(ParseUnitText(&p, &u, 0), 4);
  // Offset 4 is the end of the text, where the exponent's digits should have begun.
  EXPECT_EQ(p - text, 4);
}

TEST(UnitParse, EveryDefinitionCompiles) {
  // The table is built at first use; each record's own symbol parses back
  // to its compiled unit.
  for (int32 i = 0; i < kUnitRecordCount; ++i) {
    const UnitRecord &r = UnitAt(i);
    CompiledUnit u;
    const char *p = r.symbol;
    ASSERT_EQ(ParseUnitText(&p, &u, 0), 0) << r.symbol;
    // Exact equality is intended: parsing the symbol must give the same double that the table
    // holds.
    EXPECT_EQ(u.factor, r.unit->factor) << r.symbol;
    EXPECT_TRUE(UnitVectorsEqual(&u.count, &r.unit->count)) << r.symbol;
  }
}

TEST(UnitText, FormsAndDisplay) {
  struct Case {
    // A code holds the base unit in its low 10 bits and a prefix step above them: 3 | (11 << 10) =
    // 11267 is "km". Mass is based on the kilogram, so plain 4 is "kg", step 6 is "g" and step 11
    // is "Mg", where the metre has "km".
    Pairs pairs;
    // The first string spells out the base units; the second prefers a named unit of the same
    // dimension, such as "N", and repeats the first when none is found.
    const char *text, *display;
  } cases[] = {
      {{{2, -2}, {3, 1}, {4, 1}}, "s^-2 m kg", "N"},
      {{{6, 1}}, "K", "Cdeg"},
      {{{2, -1}}, "s^-1", "Hz"},
      {{{3, -1}}, "m^-1", "dpt"},
      {{{4, 1}}, "kg", "kg"},
      {{{-2, 1}, {3, 2}}, "$2 m^2", "$2 m^2"},
      {{{9, 1}}, "??", "??"},
      {{{3 | (11 << 10), 1}}, "km", "km"},
      {{{4 | (6 << 10), 1}}, "g", "g"},
      {{{4 | (7 << 10), 1}}, "dag", "dag"},
      {{{4 | (8 << 10), 1}}, "hg", "hg"},
      {{{4 | (5 << 10), 1}}, "mg", "mg"},
      {{{4 | (11 << 10), 1}}, "Mg", "Mg"},
      {{}, "", ""},
  };
  for (const Case &c : cases) {
    Vec v{int16(c.pairs.size()), {}};
    for (size_t i = 0; i < c.pairs.size(); ++i) v.pairs[i] = {int16(c.pairs[i].first), int16(c.pairs[i].second)};
    char buf[128];
    EXPECT_EQ(UnitsToString(&v, buf), int32(std::string(c.text).size()));
    EXPECT_STREQ(buf, c.text);
    // With a null buffer the call just measures, and must return the same length as when it
    // writes.
    EXPECT_EQ(UnitsToString(&v, nullptr), int32(std::string(c.text).size()));
    UnitDisplayText(&v, buf);
    EXPECT_STREQ(buf, c.display);
  }
}

TEST(UnitConvert, ValuesAndFormatUnits) {
  CompiledUnit f;
  const char *p = "degF";
  ASSERT_EQ(ParseUnitText(&p, &f, 0), 0);
  double k = 0;
  const double f32 = 32;
  // A direction of 1 converts to base units and 0 converts back, undoing the steps in reverse:
  // 273.15 * 9/5 - 459.67 = 32.
  UnitConvertValue(&f32, 1, &k, 0x1A, f.offset, f.factor);
  EXPECT_NEAR(k, 273.15, 1e-9);
  double back = 0;
  UnitConvertValue(&k, 0, &back, 0x1A, f.offset, f.factor);
  EXPECT_NEAR(back, 32, 1e-9);
  float c[2] = {1, 2};
  float out[2];
  // Type 0x1C covers two floats per value, and both parts must be scaled.
  UnitConvertValue(c, 1, out, 0x1C, 0, 1000);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 2000);

  // A format unit must have the value's dimension.
  const uInt8 speed[] = {14, 0, 0x1A, 0, 2, 0, 2, 0, 0xFF, 0xFF, 3, 0, 1, 0};
  // Neither start value is a valid result, so the zero factor checked after the "km" failure must
  // have been written by the call.
  double offset = -1, factor = -1;
  EXPECT_EQ(ParseFormatUnit("km/h", &offset, &factor, speed), 1);
  EXPECT_NEAR(factor, 1000.0 / 3600, 1e-12);
  EXPECT_EQ(ParseFormatUnit("km", &offset, &factor, speed), 0);
  EXPECT_EQ(factor, 0);
  // m/s has the right dimension, so it is the leading number that gets this text refused.
  EXPECT_EQ(ParseFormatUnit("* 2 m/s", &offset, &factor, speed), 0);
}

}  // namespace

namespace {

// A float64 descriptor with a unit given as text ("" for none).
std::vector<uInt8> Typed(const char *unit) {
  // Builds the descriptor: a 2-byte size, the type code at byte 2, then for a unit its count at
  // byte 4 and 4 bytes per pair from byte 6. "m s" has two pairs and takes 6 + 4 * 2 = 14 bytes.
  // The factor and offset are not stored, so "km" and "m" give the same bytes.
  CompiledUnit u;
  const char *p = unit;
  // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(ParseUnitText(&p, &u, 0), 0) << unit;
  std::vector<uInt8> b(size_t(u.count ? 6 + 4 * u.count : 4));
  b[2] = u.count ? 0x1A : 0x0A;
  if (u.count) {
    std::memcpy(b.data() + 4, &u.count, 2);
    std::memcpy(b.data() + 6, u.pairs, 4 * size_t(u.count));
  }
  const int16 size = int16(b.size());
  std::memcpy(b.data(), &size, 2);
  return b;
}

std::string UnitOf(const std::vector<uInt8> &td) {
  // A unitless float64 has no vector at byte 4, so it must be answered before UnitsToString reads
  // there.
  if (td[2] != 0x1A) return td[2] == 0x0A ? "(none)" : "?";
  char buf[128];
  UnitsToString(td.data() + 4, buf);
  return buf;
}

TEST(PolyUnits, MatchUnitTypesComparesAndShifts) {
  struct Case {
    const char *first, *second;
    int32 result;
  } cases[] = {{"", "m", 2048}, {"$1", "m s", 0}, {"m", "m", 0}, {"m", "s", 2048}, {"m", "", 2048}, {"", "", 0}};
  for (const Case &c : cases) {
    std::vector<uInt8> a = Typed(c.first), b = Typed(c.second);
    EXPECT_EQ(MatchUnitTypes(a.data(), b.data(), 0, nullptr, nullptr, nullptr), c.result) << c.first << c.second;
  }
  std::vector<uInt8> poly = Typed("$2^2 m");
  // Without a second type the call renumbers the placeholders of the first in place, adding 10: $2
  // becomes $12, a number that ParseUnitText itself refuses.
  EXPECT_EQ(MatchUnitTypes(poly.data(), nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(UnitOf(poly), "$12^2 m");
}

TEST(PolyUnits, ResolveTable) {
  struct Case {
    // Each pair is one equation, formal = actual. From "$1 $2" = m/s and "$2" = s follows $1 = m
    // s^-2, so the output "$1^2" becomes s^-4 m^2. A placeholder in the actual unit, like $3, is
    // carried into the result.
    std::vector<std::pair<const char *, const char *>> inputs;  // (actual, formal)
    const char *output;
    // "$1^2" = m would need exponent 1/2, hence kUnitsNotWhole; "$1 $2" = m is one equation for
    // two unknowns, hence kUnitsUnresolved.
    int32 result;
    const char *resolved;
  } cases[] = {
      {{{"m", "$1"}, {"s", "$2"}}, "$1 $2^-1", 0, "s^-1 m"},
      {{{"m/s", "$1 $2"}, {"s", "$2"}}, "$1^2", 0, "s^-4 m^2"},
      {{{"$3 m", "$1"}}, "$1^2 kg", 0, "$3^2 m^2 kg"},
      {{{"", "$1"}}, "$1", 0, "(none)"},
      {{{"m", "$1"}, {"s", "$1"}}, "$1", kUnitsContradict, ""},
      {{{"m", "$1^2"}}, "$1", kUnitsNotWhole, ""},
      {{{"m", "$1 $2"}}, "$1", kUnitsUnresolved, ""},
      {{{"m^2", "$1^2"}, {"m s", "$1 $2"}}, "$2 $1^-1", 0, "s m^-1"},
  };
  for (const Case &c : cases) {
    std::vector<std::vector<uInt8>> actual, formal;
    for (const auto &io : c.inputs) actual.push_back(Typed(io.first)), formal.push_back(Typed(io.second));
    std::vector<ConstTDPtr> a, f;
    // These are borrowed pointers, so the vectors that own the bytes must stay alive and unchanged
    // through the call.
    for (size_t i = 0; i < actual.size(); ++i) a.push_back(actual[i].data()), f.push_back(formal[i].data());
    std::vector<uInt8> out = Typed(c.output);
    ConstTDPtr o = out.data();
    std::vector<std::vector<uInt8>> resolved;
    // A Pascal string whose first byte is the length. The literal is split because the "a" would
    // otherwise be read as another hex digit of the escape.
    const uInt8 name[] =
        "\x04"
        "a.vi";
    EXPECT_EQ(ResolveUnitPlaceholders(name, a.data(), f.data(), int32(a.size()), &o, 1, &resolved), c.result)
        << c.output;
    if (c.result == 0) {
      ASSERT_EQ(resolved.size(), 1u);
      EXPECT_EQ(UnitOf(resolved[0]), c.resolved) << c.output;
    }
  }
}

TEST(PolyUnits, SevenEquationsAndNoMore) {
  for (int32 n : {7, 8}) {
    // The failure list outlives a pass of the loop, and both branches check its exact size.
    kx::ClearRaisedFailures();
    std::vector<uInt8> actual = Typed("m"), formal = Typed("$1");
    // One equation per wired input.
    std::vector<ConstTDPtr> a(size_t(n), actual.data()), f(size_t(n), formal.data());
    std::vector<uInt8> out = Typed("$1^3");
    ConstTDPtr o = out.data();
    std::vector<std::vector<uInt8>> resolved;
    const uInt8 name[] =
        "\x07"
        "Calc.vi";
    // All equations say $1 = m, so they agree with each other, and the eighth fails by number
    // alone.
    const int32 r = ResolveUnitPlaceholders(name, a.data(), f.data(), n, &o, 1, &resolved);
    if (n == 7) {
      EXPECT_EQ(r, 0);
      ASSERT_EQ(resolved.size(), 1u);
      EXPECT_EQ(UnitOf(resolved[0]), "m^3");
      EXPECT_TRUE(kx::RaisedFailures().empty());
    } else {
      EXPECT_EQ(r, kUnitsTooComplex);
      ASSERT_EQ(kx::RaisedFailures().size(), 1u);
      EXPECT_EQ(kx::RaisedFailures()[0].text, "Calc.vi :- Polymorphic unit expression too complex");
    }
  }
}

TEST(UnitTable, NamesFromTheirLists) {
  // Static, so that the lambda can use them without a capture.
  static std::vector<std::string> names, quantities;
  names = {"radian", "steradian"};
  quantities = {"plane angle", "solid angle"};
  auto get = [](int32 list, int32 n, PStr out) -> MgErr {
    const std::vector<std::string> &l = list == 320 ? names : quantities;
    // Entries count from 1, so entry 2 names UnitAt(1). Error 15 marks the end of a list.
    if (n < 1 || n > int32(l.size())) return 15;
    out[0] = uInt8(l[size_t(n - 1)].size());
    std::memcpy(out + 1, l[size_t(n - 1)].data(), l[size_t(n - 1)].size());
    return 0;
  };
  ASSERT_EQ(InitUnitsFrom(get), 0);
  EXPECT_STREQ(UnitAt(1).name, "steradian");
  EXPECT_STREQ(UnitAt(0).quantity, "plane angle");
  EXPECT_EQ(gUnitCount, kUnitRecordCount);
  // Now "steradian" has a name but no quantity. Lists that ended together were accepted above;
  // lists of unequal length must fail.
  quantities.pop_back();
  // Cleared so that a failure found below can come from the second call alone.
  kx::ClearRaisedFailures();
  EXPECT_NE(InitUnitsFrom(get), 0);
  EXPECT_FALSE(kx::RaisedFailures().empty());
}

}  // namespace
