// The registry's key-file reader: any bytes in a key file read as the values
// their sound lines hold (or as no key), every query answers without fault,
// and a change rewrites the file so that the values read before read back
// the same. Whether the key holds a value, asked of the text alone
// (RegKeyValuesHeld), agrees with what RegSetValueEx finds in the parsed
// values: it leaves the file alone exactly when the value is held.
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

  const std::string fuzzed(reinterpret_cast<const char *>(data), size);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The value as answered (a string with its zero), without its last
    // byte, and of another type.
    const std::string &answer = before[i];
    const std::size_t slash = answer.find('/'), slash2 = answer.find('/', slash + 1);
    if (answer.compare(0, slash, std::to_string(kRegSuccess)) != 0) continue;
    const std::uint32_t type = std::uint32_t(std::strtoul(answer.c_str() + slash + 1, nullptr, 10));
    const std::string bytes = answer.substr(slash2 + 1);
    const struct {
      std::uint32_t type;
      std::string bytes;
    } candidates[] = {{type, bytes}, {type, bytes.substr(0, bytes.empty() ? 0 : bytes.size() - 1)}, {type + 1, bytes}};
    for (const auto &c : candidates) {
      std::FILE *g = std::fopen(file.c_str(), "wb");
      if (!g) std::abort();
      if (size) std::fwrite(data, 1, size, g);
      std::fclose(g);
      const auto *cdata = reinterpret_cast<const std::uint8_t *>(c.bytes.data());
      const RegKeyValue asked{"fuzz", kNames[i], c.type, cdata, std::uint32_t(c.bytes.size())};
      const bool held = RegKeyValuesHeld(kRegLocalMachine, &asked, 1);
      RegKey again = 0;
      if (RegOpenKeyEx(kRegLocalMachine, "fuzz", 0, kRegWrite, &again) != kRegSuccess ||
          RegSetValueEx(again, kNames[i], c.type, cdata, std::uint32_t(c.bytes.size())) != kRegSuccess)
        std::abort();
      RegCloseKey(again);
      std::FILE *r = std::fopen(file.c_str(), "rb");
      if (!r) std::abort();
      std::string after;
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, r)) > 0;) after.append(buffer, n);
      std::fclose(r);
      if (held != (after == fuzzed)) std::abort();
    }
  }
  return 0;
}
