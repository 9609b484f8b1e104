// C++ loops for the primitive benchmarks (primpeers.h).
#include "primpeers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <tuple>

namespace primpeers {

// Plain loops over arrays the caller owns, written as the C++ side of timing comparisons. The
// numeric routines take raw pointers with a count, and the text routines size their output vectors
// to the input first, so a vector passed in again keeps its storage. They hold no state and do not
// call one another, so they can be used in any order.
void AddF64(const double *a, const double *b, double *r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) r[i] = a[i] + b[i];
}

void QuotRemI32(const int32_t *x, const int32_t *y, int32_t *q, int32_t *r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = x[i], b = y[i];
    if (b == 0) {
      q[i] = 0, r[i] = a;
    } else if (b == -1) {
      // The negation is done unsigned, so the lowest int32 wraps to itself; dividing it by -1
      // would overflow, which is undefined and traps on x86.
      q[i] = int32_t(0u - uint32_t(a)), r[i] = 0;
    } else {
      int32_t qq = a / b, rr = a % b;
      // C++ division truncates toward zero, so a nonzero remainder whose sign differs from the
      // divisor's is moved down one step: -7 / 2 gives -3 and -1, corrected to -4 and 1.
      if (rr != 0 && ((rr ^ b) < 0)) rr += b, --qq;
      q[i] = qq, r[i] = rr;
    }
  }
}

bool LessEqual(const std::vector<Record> &a, const std::vector<Record> &b) {
  auto less = [](const Record &p, const Record &q) { return std::tie(p.i, p.f, p.s) < std::tie(q.i, q.f, q.s); };
  // a <= b is computed as not (b < a), hence the swapped ranges; equal arrays give true.
  return !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less);
}

void Sqrt(const double *a, double *r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) r[i] = double(sqrtl(a[i]));
}

void Sin(const double *a, double *r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) r[i] = double(sinl(a[i]));
}

void Upper(const std::vector<std::string> &in, std::vector<std::string> &out) {
  out.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out[i] = in[i];
    // toupper is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char.
    for (char &c : out[i]) c = char(std::toupper(static_cast<unsigned char>(c)));
  }
}

void Fixed(const double *a, int32_t n, std::vector<std::string> &out) {
  out.resize(size_t(n));
  char buf[64];
  for (int32_t i = 0; i < n; ++i) {
    const int len = std::snprintf(buf, sizeof buf, "%.6f", a[i]);
    out[size_t(i)].assign(buf, size_t(len));
  }
}

void SortI32(int32_t *a, int32_t n) { std::sort(a, a + n); }

int32_t FindI32(const int32_t *a, int32_t n, int32_t value) {
  const int32_t *p = std::find(a, a + n, value);
  return p == a + n ? -1 : int32_t(p - a);
}

double SumF64(const double *a, int32_t n) { return std::accumulate(a, a + n, 0.0); }

void Subsets(const std::vector<std::string> &in, int32_t off, int32_t len, std::vector<std::string> &out) {
  out.resize(in.size());
  // substr throws when the start is past the end; the clamp makes such an offset give an empty
  // string instead.
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i].substr(std::min(size_t(off), in[i].size()), size_t(len));
}

void Splits(const std::vector<std::string> &in, char c, std::vector<std::string> &before,
            std::vector<std::string> &rest, std::vector<int32_t> &at) {
  before.resize(in.size()), rest.resize(in.size()), at.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const size_t p = in[i].find(c);
    at[i] = p == std::string::npos ? -1 : int32_t(p);
    // When c is absent, p is npos and substr takes the whole string. Otherwise rest keeps the
    // separator: "a=b" split at '=' gives "a", "=b" and 1.
    before[i] = in[i].substr(0, p);
    rest[i] = p == std::string::npos ? std::string() : in[i].substr(p);
  }
}

}  // namespace primpeers
