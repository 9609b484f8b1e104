// Product detection over registry contents made from the input: version
// values, subkey names, path values and uninstaller commands as an
// installation (or a damaged registry) may hold them. Detection never
// faults; its lists stay within 256 bytes; the count matches the version
// list and the path list has one field per version; both calling forms agree.
//
// Input: one product index byte, then lines "<kind><text>": 'c' the current
// version, 'k' a version subkey ("name" or "name=path"), 'p' the current
// version's path, 'd' the value the product's path is read from, 'u' an
// uninstaller command ("version=command"), 'a' the program's registered path,
// 'm' a compatibility mode ("version=mode").
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzztemp.h"
#include "products.h"
#include "qvinstkit.h"
#include "registry.h"

namespace {

using namespace kxplat;

void Set(const std::string &key, const char *name, std::string_view value) {
  RegKey k;
  if (RegCreateKeyEx(kRegLocalMachine, key.c_str(), kRegAllAccess, &k, nullptr) != kRegSuccess) return;
  RegSetValueEx(k, name, kRegSz, reinterpret_cast<const std::uint8_t *>(value.data()),
                static_cast<std::uint32_t>(value.size()));
  RegCloseKey(k);
}

std::pair<std::string, std::string> SplitAtEquals(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

long Commas(const char *text) {
  long n = 0;
  for (; *text; ++text) n += *text == ',';
  return n;
}

const char *const kUninstallPrefixes[] = {
    "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\Kestrix",
    "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\ZVK",
    "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\Spanlake "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string root = [] {
    std::string folder = kxfuzz::TempFolder();
    setenv("KX_REGISTRY_ROOT", folder.c_str(), 1);
    return folder;
  }();
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(entry, ec);

  const qvinst::InstalledProduct &product = qvinst::InstalledProductTable[data[0] % 12];
  const std::string key = product.key;
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::string_view rest = line.substr(1);
    const char *pathValue = product.pathValue ? product.pathValue : "Path";
    switch (line[0]) {
      case 'c':
        if (product.versions == qvinst::VersionSearch::byValue) Set(key, "CurrentVersion", rest);
        else Set(key + "\\CurrentVersion", "Version", rest);
        break;
      case 'k': {
        const auto [name, path] = SplitAtEquals(rest);
        Set(key + "\\" + name, pathValue, path);
        break;
      }
      case 'p': Set(key + "\\CurrentVersion", "Path", rest); Set(key + "\\CurrentVersion", pathValue, rest); break;
      case 'd': Set(key, pathValue, rest); break;
      case 'u': {
        const auto [version, command] = SplitAtEquals(rest);
        for (const char *prefix : kUninstallPrefixes) {
          Set(prefix + version, "UninstallString", command);
          Set(prefix + version, "IS_UninstallString", command);
        }
        break;
      }
      case 'a': Set("software\\Microsoft\\Windows\\Currentversion\\App Paths\\kestrix.exe", "Path", rest); break;
      case 'm': {
        const auto [version, mode] = SplitAtEquals(rest);
        Set("SOFTWARE\\Quorvan\\ZVK\\" + version, "CompatibilityMode", mode);
        break;
      }
      default: break;
    }
  }

  const bool ade = product.developmentEnvironment;
  std::uint32_t count = 0;
  char versions[256], paths[256];
  std::memset(versions, 'X', sizeof versions);
  const std::int32_t r = ade ? DetectADE_WPL(product.name, &count, versions, paths)
                             : DetectModule_WPL(product.name, &count, versions, paths);
  // The lists separate their fields with commas, so a version or path that
  // holds a comma itself adds fields; the counts are exact only without them.
  const bool commas = text.find(',') != std::string_view::npos;
  auto fieldsMismatch = [&](const char *list) {
    return commas ? Commas(list) < long(count) - 1 : Commas(list) != long(count) - 1;
  };
  if (r == 0) {
    if (std::strlen(versions) > 255 || std::strlen(paths) > 255) std::abort();
    if (count == 0 ? (versions[0] || paths[0]) : fieldsMismatch(paths)) std::abort();
    if (product.versions == qvinst::VersionSearch::byList && count && fieldsMismatch(versions)) std::abort();
    if (product.versions != qvinst::VersionSearch::byList && count != 1) std::abort();
  } else if (r != 1 || count != 0 || versions[0] || paths[0]) {
    std::abort();
  }

  // The variable-table form hands back the same.
  char names[8][32] = {}, values[8][300] = {}, parameter[] = "C:\\setup";
  InstallerCallRecord record{};
  record.maxVariables = 8;
  record.nameWidth = 32;
  record.valueWidth = 300;
  record.names = &names[0][0];
  record.values = &values[0][0];
  record.parameter = parameter;
  if (qvinst::InstallerSetVar(&record, "MODULE", product.name) != qvinst::SetVarResult::stored) std::abort();
  if ((ade ? DetectADE(&record) : DetectModule(&record)) != r) std::abort();
  std::string v;
  qvinst::InstallerGetVar(&record, "LISTLENGTH", &v);
  if (v != std::to_string(count)) std::abort();
  qvinst::InstallerGetVar(&record, "VERSIONLIST", &v);
  if (v != versions) std::abort();
  qvinst::InstallerGetVar(&record, "PATHLIST", &v);
  if (v != paths) std::abort();

  // The compatibility mode of a version named by the input.
  char mode[256];
  const std::string version(text.substr(0, std::min<std::size_t>(text.size(), 240)));
  if (GetZVKCompMode_WPL(version.c_str(), mode) == 0 && std::strlen(mode) > 255) std::abort();
  return 0;
}
