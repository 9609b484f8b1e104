// Format strings of the format nodes from outside: the conversions found,
// their count and the check against arguments whose type codes and
// freedom come from the first bytes. Checks: every conversion lies inside
// the string in order, the count agrees with the conversions, the check's
// answer is 0 or 81 to 84 with an argument number inside the arguments,
// and only free arguments are typed.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "kxformatnode.h"

namespace {

void CheckAt(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  abort();
}
#define Check(x) CheckAt((x), #x)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte: how many argument bytes follow (up to 15); each gives a
  // type code (low 6 bits) and its freedom (bit 7).
  const size_t nArgs = size_t(data[0] & 0x0F) < size - 1 ? size_t(data[0] & 0x0F) : size - 1;
  std::vector<FormatCheckArg> args;
  for (size_t i = 0; i < nArgs; ++i) args.push_back({int32(data[1 + i] & 0x3F), (data[1 + i] & 0x80) != 0});
  const uInt8 *text = data + 1 + nArgs;
  const int32 length = int32(size - 1 - nArgs);
  const std::vector<FormatConversion> convs = FormatConversions(text, length);
  int32 last = -1;
  for (const FormatConversion &c : convs) {
    Check(c.start > last && c.start < length);
    Check(c.end > c.start && c.end <= length);
    Check(text[c.start] == '%');
    last = c.end - 1;
  }
  Check(CountFormatSpecifiers(text, length) == int32(convs.size()));
  const bool scan = (data[0] & 0x10) != 0;
  int32 errArg = -1;
  const int32 answer = FormatCheckArgs(text, length, &args, scan, &errArg);
  Check(answer == 0 || (answer >= 81 && answer <= 84));
  Check(answer == 0 ? errArg == 0 : errArg >= 1 && errArg <= int32(nArgs) + 1);
  for (const FormatCheckArg &a : args) {
    Check(a.state >= 1 && a.state <= 3);
    if (a.state == 2) Check(a.free && a.newCode != 0);
    if (a.state == 3) Check(!a.free);
  }
  return 0;
}
