// The selection label's match and list texts, the key navigation's binding
// line and the dialog layout reader over arbitrary bytes.
//
// Input: one byte of options (bit 0 case-sensitive), the typed text up to
// the first zero byte, then the names, each ended by a zero byte (the last
// by the end). The whole input is also read as a dialog layout and used as
// a control's label in a binding line.
//
// The best match never exceeds the text or its name, is exactly the
// longest prefix of the first name that has it (up to the first full
// match), and agrees with a plain scan; list texts start "__", hold at most
// 255 bytes and no line break; a binding line is the key name, " -->\"",
// the label without line breaks or tabs, "\"\n"; a layout is read without
// reading past the end, or refused.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxkeynav.h"
#include "kxsellabel.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 8192) return 0;
  const bool caseSensitive = data[0] & 1;
  std::vector<std::vector<uInt8>> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back(data[i]);
  }
  const std::vector<uInt8> &text = parts[0];
  std::vector<SLName> names;
  for (size_t i = 1; i < parts.size(); ++i) names.push_back({parts[i].data(), static_cast<int32>(parts[i].size())});
  int32 index = -2;
  const int32 length = static_cast<int32>(text.size());
  const int32 m = BestMatchOf(names, text.data(), length, caseSensitive, &index);
  if (names.empty()) {
    Check(m == 0 && index == -1);
  } else {
    Check(index >= 0 && index < static_cast<int32>(names.size()));
    Check(m <= length && m <= names[size_t(index)].length);
    Check(m == PrefixMatchLen(names[size_t(index)].bytes, names[size_t(index)].length, text.data(), length,
                              caseSensitive));
    for (int32 i = 0; i < index; ++i)
      Check(PrefixMatchLen(names[size_t(i)].bytes, names[size_t(i)].length, text.data(), length, caseSensitive) < m);
    if (m < length)
      for (const SLName &n : names) Check(PrefixMatchLen(n.bytes, n.length, text.data(), length, caseSensitive) <= m);
  }
  for (const SLName &n : names) {
    const std::string item = SelLabelItemText(n.bytes, n.length);
    Check(item.size() <= 255 && item.compare(0, 2, "__") == 0);
    Check(item.find('\n') == std::string::npos && item.find('\r') == std::string::npos);
    Check(static_cast<int32>(item.size()) - 2 == (n.length < kSLNameMax ? n.length : kSLNameMax));
  }
  const std::string line = KeyBindingLine(text.data(), length, data, static_cast<int32>(size));
  Check(line.compare(0, text.size(), std::string(text.begin(), text.end())) == 0);
  Check(line.size() >= 7 && line.compare(line.size() - 2, 2, "\"\n") == 0);
  const std::string inner = line.substr(text.size() + 5, line.size() - text.size() - 7);
  Check(inner.find('\n') == std::string::npos && inner.find('\t') == std::string::npos);
  DlgRec dlg;
  if (DlgParseLayout(data, static_cast<int32>(size), &dlg))
    for (const DlgItem &item : dlg.items) Check(item.kind >= kDlgRing && item.kind <= kDlgButton && item.text.size() < 256);
  return 0;
}
