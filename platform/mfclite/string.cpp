// CString's operations; formatting in the "C" locale.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "afxcoll.h"

namespace kxmfc {

// A null pointer compares like the empty string, here and in CompareNoCase.
int CString::Compare(const char *o) const { return std::strcmp(s_.c_str(), o ? o : ""); }
int CString::CompareNoCase(const char *o) const { return strcasecmp(s_.c_str(), o ? o : ""); }

// A negative start counts as 0 and a negative count means the rest. Of "abcdef", Mid(4, 5) reaches
// past the end, so count becomes 2 and the result is "ef".
CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (first >= GetLength() || count == 0) return CString();
  if (count < 0 || first + count > GetLength()) count = GetLength() - first;
  return CString(s_.substr(std::size_t(first), std::size_t(count)));
}

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return CString(s_.substr(s_.size() - std::size_t(count)));
}

int CString::Find(char c, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const auto at = s_.find(c, std::size_t(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// Unlike the search for a character, this accepts a start equal to the length, where an empty
// substring is still found.
int CString::Find(const char *sub, int start) const {
  if (!sub || start < 0 || start > GetLength()) return -1;
  const auto at = s_.find(sub, std::size_t(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
  const auto at = s_.rfind(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// Changes the ASCII letters only, whatever the locale; other bytes, such as those of UTF-8
// sequences, stay as they are.
CString &CString::MakeUpper() {
  for (char &c : s_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return *this;
}

CString &CString::MakeLower() {
  for (char &c : s_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return *this;
}

CString &CString::TrimLeft() {
  // strchr also finds the terminating zero of its list, so the loop tests for a zero byte
  // separately and stops there.
  std::size_t i = 0;
  while (i < s_.size() && std::strchr(" \t\r\n", s_[i]) && s_[i]) ++i;
  s_.erase(0, i);
  return *this;
}

CString &CString::TrimRight() {
  while (!s_.empty() && std::strchr(" \t\r\n", s_.back())) s_.pop_back();
  return *this;
}

int CString::Replace(const char *from, const char *to) {
  if (!from || !*from) return 0;
  const std::string f = from, t = to ? to : "";
  int n = 0;
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // ends: "a" to "aa" turns "aba" into "aabaa" and returns 2.
  for (std::size_t at = s_.find(f); at != std::string::npos; at = s_.find(f, at + t.size())) {
    s_.replace(at, f.size(), t);
    ++n;
  }
  return n;
}

void CString::Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char *format, va_list args) {
  if (!format) {
    s_.clear();
    return;
  }
  // The thread's own locale is switched, never the process's: another thread
  // formatting at the same time keeps its own.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t before = uselocale(c);
  // The first vsnprintf only measures and uses up args, so the second, which writes, needs its own
  // copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out(n > 0 ? std::size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  uselocale(before);
  // The old text is replaced last, so an argument may point into this very string. A formatting
  // error leaves it empty.
  s_ = std::move(out);
}

}  // namespace kxmfc
