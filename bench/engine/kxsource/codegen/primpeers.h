// The C++ loops the primitive benchmarks measure generated code against,
// as a user would write them; built -O2 with floating point on the x87
// unit (primpeers.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace primpeers {

void AddF64(const double *a, const double *b, double *r, int32_t n);
// Floored quotient and remainder; y = 0 gives 0 and x, y = -1 gives -x
// (wrapped) and 0.
void QuotRemI32(const int32_t *x, const int32_t *y, int32_t *q, int32_t *r, int32_t n);

struct Record {
  int32_t i;
  double f;
  std::string s;
};
// a <= b, the arrays ordered element by element, then by length.
bool LessEqual(const std::vector<Record> &a, const std::vector<Record> &b);

void Sqrt(const double *a, double *r, int32_t n);
void Sin(const double *a, double *r, int32_t n);
void Upper(const std::vector<std::string> &in, std::vector<std::string> &out);
void Fixed(const double *a, int32_t n, std::vector<std::string> &out);

void SortI32(int32_t *a, int32_t n);
int32_t FindI32(const int32_t *a, int32_t n, int32_t value);
double SumF64(const double *a, int32_t n);
void Subsets(const std::vector<std::string> &in, int32_t off, int32_t len, std::vector<std::string> &out);
void Splits(const std::vector<std::string> &in, char c, std::vector<std::string> &before,
            std::vector<std::string> &rest, std::vector<int32_t> &at);

}  // namespace primpeers
