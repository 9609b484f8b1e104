// Time texts from outside: time stamps and relative times read by the number
// readers, and the formats of FormatDateTimeString. The first bytes choose
// the format code, the separators, the order preferences and the reference
// time; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "mgdate.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "timetext.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Started() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  return InitMemoryZones() == 0;
}

constexpr uint8 kSeparators[] = {'.', ',', ':', '/', '-', '%', ' ', 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = Started();
  if (!started || size < 6) return 0;
  const int32 flags = (data[0] | data[1] << 8) % 1025;
  const uint8 decimal = kSeparators[data[2] % sizeof kSeparators];
  DateTimePrefs prefs = {kSeparators[data[3] & 7], kSeparators[(data[3] >> 3) & 7],
                         (data[3] >> 6) & 1, data[3] >> 7};
  SetDateTimePrefs(&prefs);
  const float64 reference = data[4] * 16777216.0 + data[5] * 65536.0;
  const int32 length = static_cast<int32>(size - 6);
  // A copy of just the text, so that any read past its end is caught.
  uint8 *text = static_cast<uint8 *>(std::malloc(length + 1));
  std::memcpy(text, data + 6, length);

  uint8 value[24];
  for (int32 code : {kNumFmtTimeStamp + flags, kNumFmtRelTime + flags % 100}) {
    for (NumType type : {kNumF64, kNumExt, kNumI32, kNumU8}) {
      std::memset(value, 0xA5, sizeof value);
      const Bool32 ok =
          TextToNumEngine(text, length, type, value, code, kNumF64, &reference, decimal);
      Check(value[NumSize(type)] == 0xA5);
      if (ok) {
        char shown[300];
        const int32 n = NumToTextEngine(value, type, code, shown, sizeof shown, decimal);
        Check(n >= 0 && n < static_cast<int32>(sizeof shown) && shown[n] == 0);
      }
    }
  }

  auto format = reinterpret_cast<LStrHandle>(DSNewHandle(4 + length));
  auto result = reinterpret_cast<LStrHandle>(DSNewHandle(4));
  if (format && result) {
    (*format)->cnt = length;
    std::memcpy((*format)->str, text, length);
    const uInt32 secs = static_cast<uInt32>(reference);
    if (FormatDateTimeString(format, secs, result) == 0)
      Check(DSGetHandleSize(reinterpret_cast<UHandle>(result)) == (*result)->cnt + 4);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(format));
  DSDisposeHandle(reinterpret_cast<UHandle>(result));
  std::free(text);
  return 0;
}
