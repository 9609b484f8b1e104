// The INI-file library's reader: any bytes load (or are refused), every
// getter answers without fault, and what the object writes loads again to
// the same values.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzztemp.h"
#include "ini.h"

namespace {

std::string TempPath(const char *stem) {
  return std::string(kxfuzz::TempFolder()) + "/" + stem + ".ini";
}

void WriteFile(const std::string &path, const std::uint8_t *data, std::size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

const char *const kSections[] = {"QVVYRA_HEADER", "INTERFACE_DATA", "CAMERA_DATA", "a", ""};
const char *const kKeys[] = {"Type", "Version", "InterfaceName", "CameraName", "KRMContrast", "a", "x=y", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string in = TempPath("in"), out = TempPath("out");
  WriteFile(in, data, size);
  IniHandle ini = IniNew(0);
  if (IniReadFromFile(ini, in.c_str()) == 1) {
    for (const char *section : kSections) {
      for (const char *key : kKeys) {
        std::int32_t i;
        std::uint32_t u;
        double d;
        char text[64];
        IniItemExists(ini, section, key);
        IniGetInt(ini, section, key, &i);
        IniGetUInt(ini, section, key, &u);
        IniGetDouble(ini, section, key, &d);
        // The buffer holds a terminated string only when the key was there.
        if (IniGetStringIntoBuffer(ini, section, key, text, sizeof text) && strnlen(text, sizeof text) >= sizeof text)
          std::abort();
      }
    }
    IniPutString(ini, "INTERFACE_DATA", "InterfaceName", "fuzz");
    IniRemoveItem(ini, "CAMERA_DATA", "CameraName");
    if (IniWriteToFile(ini, out.c_str()) != 0) std::abort();
    // What was written reads back with the same values.
    IniHandle again = IniNew(0);
    if (IniReadFromFile(again, out.c_str()) != 1) std::abort();
    for (const char *section : kSections) {
      for (const char *key : kKeys) {
        char a[256], b[256];
        const std::int32_t ra = IniGetStringIntoBuffer(ini, section, key, a, sizeof a);
        const std::int32_t rb = IniGetStringIntoBuffer(again, section, key, b, sizeof b);
        if (ra != rb || (ra && std::strcmp(a, b) != 0)) std::abort();
      }
    }
    IniDispose(again);
  }
  IniDispose(ini);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
