/*
 * Formats kernel-style debug messages and sends them to the debugger output. DbgPrint fills a
 * fixed buffer through FormatKernelText, which walks the format once, hands ordinary conversions
 * to snprintf one at a time, and converts wide and counted strings itself through AppendUtf16.
 * Arguments come off the va_list in format order, so a conversion that reads the wrong type also
 * spoils those after it.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "debugger.h"
#include "kdebug.h"

namespace {

// UTF-16 to UTF-8, keeping lone surrogates as '?'.
void AppendUtf16(std::string &out, const WCHAR *s, SIZE_T count) {
  for (SIZE_T i = 0; i < count; ++i) {
    ULONG c = s[i];
    // A pair needs both halves within count. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, which goes out below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace

namespace kxkernel {

int FormatKernelText(char *out, SIZE_T size, PCSTR format, va_list args) {
  std::string text;
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      text += *p++;
      continue;
    }
    // One conversion: flags, width, precision, length, kind.
    const char *start = p++;
    if (*p == '%') {
      text += '%';
      ++p;
      continue;
    }
    while (*p && std::strchr("-+ #0", *p)) ++p;
    bool starWidth = false, starPrecision = false;
    if (*p == '*') starWidth = true, ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') starPrecision = true, ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The caller passes the width before the precision and both before the value, so the arguments
    // of "%*.*f" must be read in this order.
    int width = starWidth ? va_arg(args, int) : 0;
    int precision = starPrecision ? va_arg(args, int) : 0;
    enum { None, H, HH, L, LL, W } length = None;
    // The doubled letter is tested first; otherwise the second 'h' of "%hhx" would be taken for
    // the kind.
    if (p[0] == 'h' && p[1] == 'h') length = HH, p += 2;
    else if (*p == 'h') length = H, ++p;
    else if (p[0] == 'l' && p[1] == 'l') length = LL, p += 2;
    else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') length = LL, p += 3;
    else if (*p == 'l') length = L, ++p;
    else if (*p == 'w') length = W, ++p;
    const char kind = *p ? *p++ : 's';
    std::string spec(start, static_cast<SIZE_T>(p - start));
    char piece[512];
    auto emit = [&](auto value) {
      // The C library formats the conversion with the lengths it knows.
      std::string s = spec;
      for (const char *drop : {"I64", "w"}) {
        const auto at = s.find(drop);
        if (at != std::string::npos) s.erase(at, std::strlen(drop));
      }
      if (starWidth && starPrecision) std::snprintf(piece, sizeof piece, s.c_str(), width, precision, value);
      else if (starWidth) std::snprintf(piece, sizeof piece, s.c_str(), width, value);
      else if (starPrecision) std::snprintf(piece, sizeof piece, s.c_str(), precision, value);
      else std::snprintf(piece, sizeof piece, s.c_str(), value);
      text += piece;
    };
    switch (kind) {
      // h and hh also read an int, since variable arguments narrower than int are promoted; the
      // letter stays in the spec and snprintf narrows the value.
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        if (length == LL) emit(va_arg(args, long long));
        else if (length == L) emit(va_arg(args, long));
        else emit(va_arg(args, int));
        break;
      case 'p':
        emit(va_arg(args, void *));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        emit(va_arg(args, double));
        break;
      case 's': case 'S':
        if (length == W || kind == 'S') {
          const WCHAR *w = va_arg(args, const WCHAR *);
          if (!w) {
            text += "(null)";
            break;
          }
          SIZE_T n = 0;
          while (w[n]) ++n;
          AppendUtf16(text, w, n);
        } else {
          const char *s = va_arg(args, const char *);
          // Standard printf defines no 'h' for 's', so it is taken out before snprintf sees the
          // spec.
          std::string narrow = spec;
          const auto at = narrow.find('h');
          if (at != std::string::npos) narrow.erase(at, 1);
          spec = narrow;
          emit(s ? s : "(null)");
        }
        break;
      case 'Z': {
        const UNICODE_STRING *u = va_arg(args, const UNICODE_STRING *);
        // Length counts bytes and the text need not end in a zero, so the number of units is
        // computed, not searched for.
        if (u && u->Buffer) AppendUtf16(text, u->Buffer, u->Length / sizeof(WCHAR));
        else text += "(null)";
        break;
      }
      default:
        text.append(start, static_cast<SIZE_T>(p - start));
        break;
    }
  }
  // Tested before size - 1, which would wrap at 0. The text is built whole and cut here: size 8
  // keeps at most 7 characters and the zero, and the return value counts what was kept, not the
  // full length.
  if (size == 0) return 0;
  const SIZE_T n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

}  // namespace kxkernel

ULONG DbgPrint(PCSTR format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  kxkernel::FormatKernelText(text, sizeof text, format, args);
  va_end(args);
  OutputDebugStringA(text);
  return STATUS_SUCCESS;
}
