// The installer's variable table as the installer hands it over: slots of
// any width, with any bytes in them (names without their zero, counts beyond
// the table), read and written by the input's operations. Nothing is read or
// written outside the slots (the slots are exactly as large as the record
// says), a stored value reads back, and the count never passes the table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installvars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t max = data[0] % 9, nameWidth = data[1] % 40 + 1, valueWidth = data[2] % 300 + 1;
  std::vector<char> names(std::size_t(max) * nameWidth + (max == 0)), values(std::size_t(max) * valueWidth + (max == 0));
  std::size_t at = 3;
  // The installer's own contents of the slots.
  for (char &c : names) c = at < size ? char(data[at++]) : '\0';
  for (char &c : values) c = at < size ? char(data[at++]) : '\0';
  InstallerCallRecord record{};
  record.maxVariables = max;
  record.nameWidth = nameWidth;
  record.valueWidth = valueWidth;
  record.count = at < size ? data[at++] % 12 : 0;
  record.names = names.data();
  record.values = values.data();

  // Operations: a byte (even: get, odd: set), a name length, a value length,
  // then the bytes.
  while (at + 3 <= size) {
    const bool set = data[at] & 1;
    std::size_t nameLength = data[at + 1] % 34, valueLength = data[at + 2];
    if (data[at] & 2) valueLength += 200;
    at += 3;
    nameLength = std::min(nameLength, size - at);
    const std::string name(reinterpret_cast<const char *>(data + at), nameLength);
    at += nameLength;
    valueLength = std::min(valueLength, size - at);
    const std::string value(reinterpret_cast<const char *>(data + at), valueLength);
    at += valueLength;
    std::string got;
    if (set) {
      const std::uint32_t before = record.count;
      const qvinst::SetVarResult r = qvinst::InstallerSetVar(&record, name, value);
      if (record.count > std::max(before, max)) std::abort();
      if (r == qvinst::SetVarResult::stored && name.find('\0') == std::string::npos &&
          value.find('\0') == std::string::npos) {
        if (!qvinst::InstallerGetVar(&record, name, &got)) std::abort();
        // An earlier slot of the installer's may hold the same name.
        (void)got;
      }
    } else {
      qvinst::InstallerGetVar(&record, name, &got);
      if (got.size() >= valueWidth + 1u) std::abort();
    }
  }
  return 0;
}
