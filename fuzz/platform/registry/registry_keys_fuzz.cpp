// The registry's key-file reader: any bytes in a key file read as the values
// their sound lines hold (or as no key), every query answers without fault,
// and a change rewrites the file so that the values read before read back
// the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzztemp.h"
#include "registry.h"

namespace {

using namespace kxplat;

const std::string &Root() {
  static const std::string root = [] {
    std::string r = std::string(kxfuzz::TempFolder()) + "/registry";
    mkdir(r.c_str(), 0700);
    mkdir((r + "/HKLM").c_str(), 0700);
    setenv("KX_REGISTRY_ROOT", r.c_str(), 1);
    return r;
  }();
  return root;
}

const char *const kNames[] = {"", "a", "v", "QVVYRAPATH", "A", "added"};

// Each name's answer: the result, the type and the bytes.
std::vector<std::string> Answers(RegKey key) {
  std::vector<std::string> out;
  for (const char *name : kNames) {
    std::uint32_t type = 0, size = 0;
    std::int32_t r = RegQueryValueEx(key, name, &type, nullptr, &size);
    std::string bytes;
    if (r == kRegSuccess) {
      bytes.resize(size);
      std::uint32_t small = size ? size - 1 : 0;
      if (size && RegQueryValueEx(key, name, nullptr, reinterpret_cast<std::uint8_t *>(bytes.data()), &small) !=
                      kRegMoreData)
        std::abort();
      std::uint32_t got = size;
      r = RegQueryValueEx(key, name, nullptr, reinterpret_cast<std::uint8_t *>(bytes.data()), &got);
      if (r != kRegSuccess || got != size) std::abort();
    }
    out.push_back(std::to_string(r) + "/" + std::to_string(type) + "/" + bytes);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string file = Root() + "/HKLM/fuzz.key";
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  RegKey key = 0;
  if (RegOpenKeyEx(kRegLocalMachine, "fuzz", 0, kRegRead, &key) != kRegSuccess) std::abort();
  const std::vector<std::string> before = Answers(key);
  if (RegSetValueEx(key, "added", kRegSz, reinterpret_cast<const std::uint8_t *>("x"), 2) != kRegSuccess)
    std::abort();
  const std::vector<std::string> after = Answers(key);
  for (std::size_t i = 0; i + 1 < before.size(); ++i)
    if (std::strcmp(kNames[i], "added") != 0 && before[i] != after[i]) std::abort();
  if (RegDeleteValue(key, "added") != kRegSuccess) std::abort();
  RegCloseKey(key);
  return 0;
}
