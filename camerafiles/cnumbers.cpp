#include "cnumbers.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {

// The "C" locale as an object of its own, made once and never changed; the
// conversions take it as an argument instead of installing it.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

std::string Format(double value, std::chars_format format, int precision) {
  if (precision < 0) precision = 6;
  // Fixed notation of the largest double with the precision in full.
  char small[128];
  if (auto [end, ec] = std::to_chars(small, small + sizeof small, value, format, precision); ec == std::errc())
    return std::string(small, end);
  std::vector<char> large(static_cast<std::size_t>(precision) + 400);
  auto [end, ec] = std::to_chars(large.data(), large.data() + large.size(), value, format, precision);
  return ec == std::errc() ? std::string(large.data(), end) : std::string();
}

}  // namespace

double CTextToDouble(const char* text, char** end) {
  if (const locale_t c = CLocale()) return strtod_l(text, end, c);
  // Only when memory ran out at the first use; the process's locale is
  // still "C" unless the program chose another one.
  return std::strtod(text, end);
}

std::string CFormatGeneral(double value, int precision) { return Format(value, std::chars_format::general, precision); }

std::string CFormatFixed(double value, int precision) { return Format(value, std::chars_format::fixed, precision); }

std::string IntegerText(int value, bool hexadecimal) {
  char buffer[16] = "0x";
  if (!hexadecimal) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  const auto result = std::to_chars(buffer + 2, buffer + sizeof buffer, static_cast<unsigned>(value), 16);
  return std::string(buffer, result.ptr);
}
