// Polymorphic units: the comparison of a wire's unit with a terminal's, the
// placeholders of a called VI shifted apart from the caller's, the
// equations that the wired inputs give for the callee's placeholders, their
// solution, and the output types rewritten with it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kxunits.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

// Columns of an equation row: 1 to 9 the formal's placeholders (the
// unknowns), 10 to 19 the actual's base exponents less the formal's (codes
// 0 to 9), 20 to 28 the actual's own placeholders $1 to $9, 30 to 38 its
// shifted ones (-11 to -19).
constexpr int32 kFirstUnknown = 1, kFirstBase = 10, kFirstOwn = 20, kFirstShifted = 30;
// Both values are non-zero results of Walk, where 0 means that nothing stands against the pair. A
// cluster passes on the first non-zero result and skips its remaining elements.
constexpr int32 kUnitsInequality = 2048, kTooManyEquations = 3;

struct EquationTable {
  // Row 0 marks the unknowns that occur; rows 1 to 7 the equations.
  float32 rows[kMaxUnitEquations + 1][kUnitEquationColumns] = {};
  // Also the index of the last row in use, since AddEquation increments it before taking a row.
  // Row 0 is therefore never used for an equation.
  int32 count = 0;
};

// The table being filled; used on the user-interface thread only.
EquationTable &Equations() {
  // The table outlives each call, so equations from several inputs gather here until
  // ClearUnitEquations replaces it.
  static EquationTable table;
  return table;
}

// The copy by bytes lets a 16-bit field lie at any address, odd ones included, and reads it in the
// machine's own byte order.
int16 Get16(const uInt8 *p) {
  int16 v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uInt8 *p, int32 v) {
  const int16 w = int16(v);
  std::memcpy(p, &w, 2);
}

bool IsUnitCode(int32 c) { return c >= kTDF32Unit && c <= kTDCExtUnit; }
bool IsNumeric(int32 c) { return TDIsNumericCode(c); }

// The descriptor a wrapper or name stands for.
ConstTDPtr Inner(ConstTDPtr td) {
  // Wrappers and names can be nested, so the loop peels until another code appears. Walk thus
  // compares two types regardless of how either is named or wrapped.
  for (;;) {
    const int32 c = TDCode(td);
    if (c == kTDNamedType)
      td = TDNamedInner(td);
    else if (c == kTDWrapper || c == kTDVoidWrapper)
      td = TDArrayElem(td);
    else
      return td;
  }
}

// An empty vector for numerics without a unit.
const uInt8 kNoUnit[2] = {0, 0};
// A vector is a 16-bit pair count followed by pairs of 16-bit code and exponent. Pair i thus has
// its code at byte 2 + 4 * i and its exponent two bytes later.
const uInt8 *VectorOf(ConstTDPtr td) { return IsUnitCode(TDCode(td)) ? td + 4 : kNoUnit; }

bool HasPlaceholder(const uInt8 *v) {
  const int32 n = Get16(v);
  for (int32 i = 0; i < n; ++i)
    if (Get16(v + 2 + 4 * i) < 0) return true;
  return false;
}

// One equation from an actual and a formal numeric.
int32 AddEquation(const uInt8 *actual, const uInt8 *formal, int16 *rows, int16 *unknowns, int16 *highest) {
  // The row says that the formal's unknowns equal the actual's unit divided by the formal's base
  // part. With an actual of code 2 to the power 3 and a formal of $1 times code 2 to the power 1,
  // column 1 gets 1 and column 12 gets 3 - 1 = 2, so $1 is code 2 squared.
  EquationTable &t = Equations();
  if (t.count >= kMaxUnitEquations) return kTooManyEquations;
  float32 *row = t.rows[++t.count];
  std::fill(row, row + kUnitEquationColumns, 0.0f);
  for (int32 i = 0, n = Get16(formal); i < n; ++i) {
    const int32 code = Get16(formal + 2 + 4 * i), e = Get16(formal + 4 + 4 * i);
    if (code >= -9 && code <= -1) {
      // Code -1 lands in column 1 and code -9 in column 9. Adding rather than assigning lets a
      // placeholder that is listed twice sum its exponents.
      row[kFirstUnknown - 1 - code] += float32(e);
      t.rows[0][kFirstUnknown - 1 - code] = 1;
      *highest = int16(std::max<int32>(*highest, -code));
    } else if (code >= 0 && code <= 9) {
      row[kFirstBase + code] -= float32(e);
    } else {
      DBAssert(__FILE__, __LINE__, "a placeholder of a formal unit is out of range");
    }
  }
  for (int32 i = 0, n = Get16(actual); i < n; ++i) {
    const int32 code = Get16(actual + 2 + 4 * i), e = Get16(actual + 4 + 4 * i);
    if (code >= 0 && code <= 9)
      row[kFirstBase + code] += float32(e);
    else if (code >= -9 && code <= -1)
      row[kFirstOwn - 1 - code] += float32(e);
    else if (code >= -19 && code <= -11)
      row[kFirstShifted - 11 - code] += float32(e);
    else
      DBAssert(__FILE__, __LINE__, "an unknown unit code in an equation");
  }
  *rows = int16(t.count);
  // The marks in row 0 cover all equations since the table was last cleared, so this counts the
  // unknowns of the whole system and not those of the new row.
  int16 known = 0;
  for (int32 j = kFirstUnknown; j < kFirstBase; ++j) known = int16(known + (t.rows[0][j] != 0));
  *unknowns = known;
  return 0;
}

// Descends both types in step. In mode 1 the first is the actual and the second the formal, and
// equations are collected; in any other mode the units themselves are compared.
int32 Walk(ConstTDPtr first, ConstTDPtr second, int16 mode, int16 *rows, int16 *unknowns, int16 *highest) {
  first = Inner(first);
  second = Inner(second);
  const int32 a = TDCode(first), b = TDCode(second);
  if (a == kTDArray && b == kTDArray) {
    if (TDCount(first) != TDCount(second)) return kUnitsInequality;
    return Walk(TDArrayElem(first), TDArrayElem(second), mode, rows, unknowns, highest);
  }
  if ((a == kTDCluster && b == kTDCluster)) {
    const int32 n = TDCount(first);
    if (n != TDCount(second)) return kUnitsInequality;
    for (int32 i = 0; i < n; ++i)
      if (int32 r = Walk(TDElem(first, i), TDElem(second, i), mode, rows, unknowns, highest)) return r;
    return 0;
  }
  // Only counts and units are judged here. A pair such as a string against a number, or an array
  // against a cluster, ends with 0.
  if (!IsNumeric(a) || !IsNumeric(b)) return 0;
  if (mode == 1) {
    // A formal without placeholders gives no equation, and in this mode its base units are not
    // compared with the actual's either.
    const uInt8 *formal = VectorOf(second);
    return HasPlaceholder(formal) ? AddEquation(VectorOf(first), formal, rows, unknowns, highest) : 0;
  }
  if (!IsUnitCode(a)) return IsUnitCode(b) ? kUnitsInequality : 0;
  const uInt8 *v = first + 4;
  // The count is tested first so that the first pair is read only when there is one.
  if (Get16(v) > 0 && Get16(v + 2) < 0) return 0;  // a placeholder first accepts any unit
  return UnitVectorsEqual(v, VectorOf(second)) ? 0 : kUnitsInequality;
}

// Shifts the placeholders of every unit in place by -10.
void Shift(TDPtr td) {
  const int32 c = TDCode(td);
  if (c == kTDNamedType) return Shift(const_cast<TDPtr>(TDNamedInner(td)));
  if (c == kTDWrapper || c == kTDVoidWrapper || c == kTDArray) return Shift(const_cast<TDPtr>(TDArrayElem(td)));
  if (c == kTDCluster) {
    for (int32 i = 0, n = TDCount(td); i < n; ++i) Shift(const_cast<TDPtr>(TDElem(td, i)));
    return;
  }
  if (!IsUnitCode(c)) return;
  for (int32 i = 0, n = TDCount(td); i < n; ++i) {
    uInt8 *p = td + 6 + 4 * i;
    // Only -1 to -9 move, to -11 to -19: $3 goes from -3 to -13. Codes already shifted are outside
    // the range, so a second pass leaves them alone.
    const int32 code = Get16(p);
    if (code >= -9 && code <= -1) Put16(p, code - 10);
  }
}

// Cutting to four decimals turns the small remainders of an elimination step, such as 0.00004,
// into an exact zero. The solver's comparisons with 0 depend on that.
float32 TowardZero4(float64 x) { return float32(std::trunc(x * 10000.0) / 10000.0); }

}  // namespace

// Without a second type the first is changed in place; with one it is only read. Callers that cast
// away const must therefore pass a second type.
int32 MatchUnitTypes(TDPtr first, ConstTDPtr second, int16 mode, int16 *rowCount, int16 *unknownCount, int16 *highest) {
  if (!first) return 0;
  if (!second) {
    Shift(first);
    return 0;
  }
  // The row count and highest placeholder carry on from the caller's values, while the unknown
  // count starts at 0 and stays so if this call adds no equation.
  int16 rows = rowCount ? *rowCount : 0, unknowns = 0, high = highest ? *highest : 0;
  const int32 r = Walk(first, second, mode, &rows, &unknowns, &high);
  if (rowCount) *rowCount = rows;
  if (unknownCount) *unknownCount = unknowns;
  if (highest) *highest = high;
  return r;
}

void ClearUnitEquations() { Equations() = EquationTable(); }

int32 UnitEquationCount() { return Equations().count; }

// Gaussian elimination on a copy of the rows. From $1 + $2 = 3 and $1 = 1 (exponents of one base
// code), the second row becomes -$2 = -2; back substitution then leaves $1 = 1 and $2 = 2.
int32 SolveUnitEquations(std::vector<std::vector<float32>> *solution) {
  EquationTable &t = Equations();
  // Only placeholders that occur become unknowns; an unused $2 between $1 and $3 would otherwise
  // leave an empty column and no pivot.
  std::vector<int32> unknowns;
  for (int32 j = kFirstUnknown; j < kFirstBase; ++j)
    if (t.rows[0][j] != 0) unknowns.push_back(j);
  std::vector<std::vector<float32>> m;
  for (int32 i = 1; i <= t.count; ++i) m.emplace_back(t.rows[i], t.rows[i] + kUnitEquationColumns);
  const size_t u = unknowns.size();
  if (u == 0 || m.size() < u) return kUnitsUnresolved;
  auto isZero = [&](const std::vector<float32> &row, int32 from) {
    for (int32 c = from; c < kUnitEquationColumns; ++c)
      if (row[size_t(c)] != 0) return false;
    return true;
  };
  for (size_t k = 0; k < u; ++k) {
    const size_t col = size_t(unknowns[k]);
    // The largest coefficient in the column becomes the pivot, which keeps the factors at 1 or
    // below and the rounding errors small. If even that one is zero, the remaining rows do not
    // determine this unknown.
    size_t pivot = k;
    for (size_t i = k + 1; i < m.size(); ++i)
      if (std::fabs(m[i][col]) > std::fabs(m[pivot][col])) pivot = i;
    if (m[pivot][col] == 0) return kUnitsUnresolved;
    std::swap(m[k], m[pivot]);
    for (size_t i = k + 1; i < m.size(); ++i) {
      const float64 f = float64(m[i][col]) / m[k][col];
      if (f == 0) continue;
      for (int32 c = 0; c < kUnitEquationColumns; ++c)
        m[i][size_t(c)] = TowardZero4(m[i][size_t(c)] - f * m[k][size_t(c)]);
    }
    // Rows that became zero go, while as many rows as unknowns remain.
    for (size_t i = m.size(); i-- > k + 1 && m.size() > u;)
      if (isZero(m[i], 0)) m.erase(m.begin() + ptrdiff_t(i));
  }
  // A row left with only right-hand sides: the equations contradict.
  for (size_t i = u; i < m.size(); ++i)
    if (!isZero(m[i], 0)) return kUnitsContradict;
  // Going from the last unknown up, each row used here has already lost its later unknowns, so
  // subtracting it brings none back. Afterwards every row holds just its own unknown.
  for (size_t k = u; k-- > 0;) {
    const size_t col = size_t(unknowns[k]);
    for (size_t i = 0; i < k; ++i) {
      const float64 f = float64(m[i][col]) / m[k][col];
      if (f == 0) continue;
      for (int32 c = 0; c < kUnitEquationColumns; ++c)
        m[i][size_t(c)] = TowardZero4(m[i][size_t(c)] - f * m[k][size_t(c)]);
    }
  }
  // Indexed by placeholder number, so entry 0 is unused. An empty row means no solution, which
  // Substituted tests for.
  solution->assign(kFirstBase, std::vector<float32>());
  for (size_t k = 0; k < u; ++k) {
    const size_t col = size_t(unknowns[k]);
    std::vector<float32> row(kUnitEquationColumns, 0.0f);
    for (int32 c = kFirstBase; c < kUnitEquationColumns; ++c) {
      const float64 x = m[k][size_t(c)] / m[k][col];
      // The tolerance absorbs what TowardZero4 cut off: 1.9998 counts as 2. A true fraction fails,
      // as when 2 * $1 = 3 gives 1.5.
      if (std::fabs(x - std::round(x)) > 1e-3) return kUnitsNotWhole;
      row[size_t(c)] = float32(std::round(x));
    }
    (*solution)[col] = row;
  }
  return 0;
}

namespace {

// The vector of a unit with the callee's placeholders replaced by their
// solutions: the caller's placeholders (-19 to -1) first, then base codes.
std::vector<UnitPair> Substituted(const uInt8 *v, const std::vector<std::vector<float32>> &solution) {
  int32 sums[kUnitEquationColumns] = {};
  std::vector<UnitPair> kept;  // placeholders without a solution stay
  for (int32 i = 0, n = Get16(v); i < n; ++i) {
    const int32 code = Get16(v + 2 + 4 * i), e = Get16(v + 4 + 4 * i);
    // Shifted and unshifted codes lead to the same unknown: -13 and -3 both give 3. Zero means
    // that the code is no placeholder.
    const int32 unknown = code <= -11 && code >= -19 ? -code - 10 : code <= -1 && code >= -9 ? -code : 0;
    if (unknown && size_t(unknown) < solution.size() && !solution[size_t(unknown)].empty()) {
      for (int32 c = kFirstBase; c < kUnitEquationColumns; ++c)
        sums[c] += int32(solution[size_t(unknown)][size_t(c)]) * e;
    } else if (code >= 0 && code <= 9) {
      sums[kFirstBase + code] += e;
    } else {
      kept.push_back({int16(code), int16(e)});
    }
  }
  // Pairs come out in ascending code order, and a sum of zero drops its pair. Placeholders must
  // lead because Walk looks only at the first pair to see whether a unit accepts any other.
  std::vector<UnitPair> out;
  for (int32 code = -19; code <= -11; ++code)
    if (int32 e = sums[kFirstShifted - 11 - code]) out.push_back({int16(code), int16(e)});
  for (int32 code = -9; code <= -1; ++code)
    if (int32 e = sums[kFirstOwn - 1 - code]) out.push_back({int16(code), int16(e)});
  for (int32 code = 0; code <= 9; ++code)
    if (int32 e = sums[kFirstBase + code]) out.push_back({int16(code), int16(e)});
  for (const UnitPair &p : kept) {
    auto at = std::lower_bound(out.begin(), out.end(), p.code, [](const UnitPair &a, int32 c) { return a.code < c; });
    out.insert(at, p);
  }
  return out;
}

void Append(std::vector<uInt8> &out, const uInt8 *from, const uInt8 *to) { out.insert(out.end(), from, to); }

// The descriptor rebuilt with every unit substituted; sizes recomputed.
std::vector<uInt8> Rebuild(ConstTDPtr td, const std::vector<std::vector<float32>> &solution) {
  const int32 c = TDCode(td);
  const ConstTDPtr end = td + TDSize(td);
  std::vector<uInt8> out;
  if (IsUnitCode(c)) {
    const std::vector<UnitPair> v = Substituted(td + 4, solution);
    Append(out, td, td + 4);
    if (v.empty()) out[2] = uInt8(c & ~0x10);  // no unit left: a plain numeric
    if (!v.empty()) {
      // Room for the count and the pairs after the four header bytes: two pairs take 2 + 4 * 2 =
      // 10 bytes.
      out.resize(out.size() + 2 + 4 * v.size());
      Put16(out.data() + 4, int32(v.size()));
      for (size_t i = 0; i < v.size(); ++i) {
        Put16(out.data() + 6 + 4 * i, v[i].code);
        Put16(out.data() + 8 + 4 * i, v[i].exponent);
      }
    }
    // The old pair count is used to skip the old vector, since the new one may be longer or
    // shorter.
    Append(out, td + 6 + 4 * TDCount(td), end);  // the name, if any
  } else if (c == kTDArray || c == kTDWrapper || c == kTDVoidWrapper) {
    const ConstTDPtr elem = TDArrayElem(td);
    Append(out, td, elem);
    const std::vector<uInt8> inner = Rebuild(elem, solution);
    out.insert(out.end(), inner.begin(), inner.end());
    Append(out, elem + TDSize(elem), end);
  } else if (c == kTDCluster) {
    Append(out, td, td + 6);
    // This pointer steps through the old cluster by the old element sizes, while the output grows
    // by the rebuilt ones.
    ConstTDPtr e = td + 6;
    for (int32 i = 0, n = TDCount(td); i < n; ++i) {
      const std::vector<uInt8> inner = Rebuild(e, solution);
      out.insert(out.end(), inner.begin(), inner.end());
      e += TDSize(e);
    }
    Append(out, e, end);
  } else {
    Append(out, td, end);
  }
  // The size in the first word can be set only once all parts are in place. Each nested level has
  // already corrected its own before it is copied into the outer one.
  Put16(out.data(), int32(out.size()));
  return out;
}

}  // namespace

int32 ResolveUnitPlaceholders(ConstPStr viName, const ConstTDPtr *actual, const ConstTDPtr *formal, int32 inputs,
                              const ConstTDPtr *outputs, int32 outputCount, std::vector<std::vector<uInt8>> *resolved) {
  // Equations left by an earlier call would mix with this one's, so the table is emptied first.
  ClearUnitEquations();
  resolved->clear();
  int16 rows = 0, unknowns = 0, highest = 0;
  for (int32 i = 0; i < inputs; ++i) {
    if (!actual[i] || !formal[i]) continue;
    // Only a full table ends the loop; other results do not stop the collection. The formal is not
    // null here, so the actual is not modified despite the cast.
    if (MatchUnitTypes(const_cast<TDPtr>(actual[i]), formal[i], 1, &rows, &unknowns, &highest) == kTooManyEquations) {
      // The name is cut so that the whole alert fits a length-byte string.
      static const char kTooComplex[] = " :- Polymorphic unit expression too complex";
      const size_t tail = sizeof kTooComplex - 1;
      // The tail has 43 characters, so at most 212 of the name are kept. With the length byte the
      // text then fills the 256-byte buffer exactly.
      const size_t name = std::min<size_t>(viName ? viName[0] : 0, 255 - tail);
      uInt8 text[256];
      text[0] = uInt8(name + tail);
      if (name) std::memcpy(text + 1, viName + 1, name);
      std::memcpy(text + 1 + name, kTooComplex, tail);
      WAlert(text);
      ClearUnitEquations();
      return kUnitsTooComplex;
    }
  }
  std::vector<std::vector<float32>> solution;
  const int32 r = SolveUnitEquations(&solution);
  // Cleared before the result is checked, so a failed solution leaves no equations behind either.
  // The rebuilding below needs only the solution, and on failure the resolved list stays empty.
  ClearUnitEquations();
  if (r) return r;
  for (int32 i = 0; i < outputCount; ++i) resolved->push_back(Rebuild(outputs[i], solution));
  return 0;
}
