// Numbers in the texts of the registry and the settings file, read as "%d"
// and "%d,%d" read them, without what "%d" does with a number that does not
// fit: a number beyond int is held to its range.
#pragma once

#include <climits>
#include <cstdlib>

namespace qvvyra {

// A decimal number (leading blanks, a sign); the text moves past it. False
// when none starts the text.
inline bool ParseDecimal(const char **text, long long *out) {
  char *end = nullptr;
  const long long v = std::strtoll(*text, &end, 10);
  if (end == *text) return false;
  *out = v;
  *text = end;
  return true;
}

inline bool ParseInt(const char **text, int *out) {
  long long v = 0;
  if (!ParseDecimal(text, &v)) return false;
  *out = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return true;
}

// "x,y": false (and the numbers read so far set) when it is not that.
inline bool ParsePosition(const char *text, int *x, int *y) {
  return ParseInt(&text, x) && *text++ == ',' && ParseInt(&text, y);
}

}  // namespace qvvyra
