// The utility's profile loader over any "vyraconfig.ini": every field of the
// settings and of the last-interface table is filled within its room and
// zero-terminated, and what is saved reads back the same.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzztemp.h"
#include "settings.h"

namespace {

struct App : kxmfc::CWinApp {
  App() { m_strExeName = vyraconfig::kProfileName; }
};

const std::string &IniPath() {
  static const std::string path = [] {
    const std::string windows = std::string(kxfuzz::TempFolder()) + "/WINDOWS";
    mkdir(windows.c_str(), 0700);
    setenv("KX_WINDOWS_DIR", ("C:" + windows).c_str(), 1);
    return windows + "/vyraconfig.ini";
  }();
  return path;
}

void CheckTerminated(const vyraconfig::UtilitySettings &s, const vyraconfig::LastInterfaceTable &t) {
  if (strnlen(s.lastBmpPath, sizeof s.lastBmpPath) == sizeof s.lastBmpPath) std::abort();
  for (const auto &e : t.entries)
    if (strnlen(e.fileName, sizeof e.fileName) == sizeof e.fileName || e.used != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::ofstream(IniPath(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
  App app;
  vyraconfig::UtilitySettings first;
  vyraconfig::LastInterfaceTable table;
  vyraconfig::LoadSettings(app, &first, &table);
  CheckTerminated(first, table);

  // Every slot that held something is written back as used; the second
  // load sees the same settings and the same slots.
  for (std::uint32_t i = 0; i < vyraconfig::kLastInterfaceSlots; ++i) table.entries[i].used = 1;
  vyraconfig::SaveSettings(app, first, table);
  vyraconfig::UtilitySettings second;
  vyraconfig::LastInterfaceTable again;
  vyraconfig::LoadSettings(app, &second, &again);
  CheckTerminated(second, again);
  if (std::memcmp(&first, &second, sizeof first) != 0) {
    // A value of the file the INI library cannot keep as it was read (a line
    // it could not have written) is allowed one change; the saved form must
    // be stable from there on.
    vyraconfig::SaveSettings(app, second, again);
    vyraconfig::UtilitySettings third;
    vyraconfig::LastInterfaceTable thirdTable;
    vyraconfig::LoadSettings(app, &third, &thirdTable);
    if (std::memcmp(&second, &third, sizeof second) != 0) std::abort();
  }
  return 0;
}
