/*
 * Answers which products are installed, in which versions and in which folders, by matching a
 * table of products against the registry. DetectProduct drives the work: it picks the table row by
 * name and group, lets SearchVersions collect the versions, then asks FindInstallPath for each
 * version's folder and joins both lists with commas. The row decides which registry values are
 * read, so most products differ only in data, while development environments go through
 * DevelopmentEnvironmentPath and its uninstaller fallback. All registry access passes through
 * LocalMachineKey and ReadString, which turn failures into a status. Both joined lists are held to
 * kListLength characters.
 */
#include "products.h"

#include <algorithm>
#include <functional>

#include "registry.h"

namespace qvinst {

using kxplat::RegKey;

// The path value's name may be null only in rows whose rule is developmentEnvironment or none,
// because ModulePath hands it to ReadString for the other rules. The names of the development
// environments are compared again in DevelopmentEnvironmentPath and kUninstallEntries, so a
// renamed row must be renamed there too.
const InstalledProduct InstalledProductTable[12] = {
    {"Kestrix", "software\\Quorvan\\Kestrix", VersionSearch::byList, PathRule::developmentEnvironment, nullptr,
     true},
    {"ZVK", "software\\Quorvan\\ZVK", VersionSearch::byList, PathRule::developmentEnvironment, nullptr, true},
    {"Spanlake", "software\\Quorvan\\Spanlake", VersionSearch::byList, PathRule::developmentEnvironment, nullptr,
     true},
    {"QV-DAQ", "software\\Quorvan\\QV-DAQ", VersionSearch::bySubkey, PathRule::currentVersionValue,
     "QV-DAQ Directory", false},
    {"QV-VISA", "software\\Quorvan\\QV-VISA for Windows 95/NT", VersionSearch::byValue, PathRule::keyValue,
     "InstDir", false},
    {"QV-488", "software\\Quorvan\\QV-488.2M", VersionSearch::byList, PathRule::versionKeyValue, "InstallDir",
     false},
    {"QV-IVI", "software\\Quorvan\\IVI", VersionSearch::bySubkey, PathRule::none, nullptr, false},
    {"QV-VXI", "software\\Quorvan\\QV-VXI for WIN32", VersionSearch::byValue, PathRule::keyValue, "QVVXIPATH",
     false},
    {"QV-VYRA", "software\\Quorvan\\QV-VYRA for Windows 95/NT", VersionSearch::byValue, PathRule::keyValue,
     "QVVYRAPATH", false},
    {"QV-VISION", "software\\Quorvan\\Vyra Vision", VersionSearch::byList, PathRule::versionKeyValue, "Path",
     false},
    {"QV-VISION-KX", "software\\Quorvan\\Vyra Vision for Kestrix", VersionSearch::byList,
     PathRule::versionKeyValue, "Path", false},
    {"QV-VISION-SL", "software\\Quorvan\\Vyra Vision for Spanlake", VersionSearch::byList,
     PathRule::versionKeyValue, "Path", false},
};

namespace {

constexpr char kCurrentVersion[] = "CurrentVersion";
constexpr char kKestrixAppPath[] = "software\\Microsoft\\Windows\\Currentversion\\App Paths\\kestrix.exe";
// Key names longer than this are refused before the registry is asked.
constexpr std::size_t kMaxKeyName = 256;
// An uninstaller's command is read up to this length; a longer one is not
// one this code knows.
constexpr std::size_t kMaxUninstallCommand = 4096;

// Where a development environment's uninstaller keeps its command: the key
// is the prefix followed by the version (without its dots where asked).
struct UninstallEntry {
  const char *product;
  const char *keyPrefix;
  const char *value;
  bool dropDots;
};
// The version is appended directly to the prefix, so a separator has to be part of it. Version
// "6.0" gives a key ending in "Kestrix60", while for Spanlake, whose prefix ends in a space and
// whose dots are kept, "5.0" gives "Spanlake 5.0".
constexpr UninstallEntry kUninstallEntries[] = {
    {"Kestrix", "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\Kestrix", "UninstallString", true},
    {"ZVK", "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\ZVK", "IS_UninstallString", true},
    {"Spanlake", "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\Spanlake ", "UninstallString", false},
};

// An open key under HKEY_LOCAL_MACHINE, closed with its owner.
class LocalMachineKey {
 public:
  // A path over the limit leaves the object closed, just as a missing key does, so callers test
  // only the bool conversion.
  explicit LocalMachineKey(const std::string &path) {
    open_ = path.size() <= kMaxKeyName &&
            kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, path.c_str(), 0, kxplat::kRegRead, &key_) ==
                kxplat::kRegSuccess;
  }
  ~LocalMachineKey() {
    if (open_) kxplat::RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  LocalMachineKey(const LocalMachineKey &) = delete;
  LocalMachineKey &operator=(const LocalMachineKey &) = delete;
  explicit operator bool() const { return open_; }
  RegKey get() const { return key_; }

 private:
  RegKey key_ = 0;
  bool open_ = false;
};

// DevelopmentEnvironmentPath needs missing and tooLong apart: a missing "Version" ends its search
// there, an overlong one sends it on to the uninstaller.
enum class ReadStatus { ok, missing, tooLong };

// A string value: its text up to the first zero. A value of another type
// counts as missing; one longer than maxLength as too long (and not given).
ReadStatus ReadString(const LocalMachineKey &key, const char *name, std::size_t maxLength, std::string *out) {
  out->clear();
  if (!key) return ReadStatus::missing;
  std::uint32_t type = 0, size = 0;
  // The first call passes no buffer and only learns the type and size; the second one fetches the
  // data.
  if (kxplat::RegQueryValueEx(key.get(), name, &type, nullptr, &size) != kxplat::kRegSuccess ||
      (type != kxplat::kRegSz && type != kxplat::kRegExpandSz))
    return ReadStatus::missing;
  std::string data(size, '\0');
  if (kxplat::RegQueryValueEx(key.get(), name, &type, reinterpret_cast<std::uint8_t *>(data.data()), &size) !=
      kxplat::kRegSuccess)
    return ReadStatus::missing;
  // The second call may report another size than the first, so the text is never taken to be
  // longer than the buffer.
  data.resize(std::min<std::size_t>(size, data.size()));
  // Without a zero, find gives npos and the minimum keeps the whole text. Four bytes holding "6.1"
  // and its zero become three characters.
  data.resize(std::min(data.find('\0'), data.size()));
  // Measured after the zero is cut off, so a text of exactly maxLength characters still passes.
  if (data.size() > maxLength) return ReadStatus::tooLong;
  *out = std::move(data);
  return ReadStatus::ok;
}

// The temporary key lives until the end of the full expression, so it stays open during the read
// and is closed right after it.
ReadStatus ReadString(const std::string &keyPath, const char *name, std::size_t maxLength, std::string *out) {
  return ReadString(LocalMachineKey(keyPath), name, maxLength, out);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty list gives no entries rather than one empty entry.
std::vector<std::string> SplitAtCommas(const std::string &list) {
  std::vector<std::string> entries;
  if (list.empty()) return entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    entries.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

// Succeeds with no versions when the key exists but names none. The names are gathered as one
// joined text first, because the length limit applies to that form.
bool SearchByList(const InstalledProduct &product, std::vector<std::string> *versions) {
  const LocalMachineKey key(product.key);
  if (!key) return false;
  std::string list, current;
  // An absent, empty or overlong "Version" does not fail the search; the subkeys are then listed
  // without a favoured first entry.
  const bool hasCurrent = ReadString(std::string(product.key) + "\\" + kCurrentVersion, "Version", kListLength,
                                     &current) == ReadStatus::ok &&
                          !current.empty();
  if (hasCurrent) list = current;
  for (std::uint32_t index = 0;; ++index) {
    char name[256];
    std::uint32_t size = sizeof name;
    const std::int32_t r = kxplat::RegEnumKeyEx(key.get(), index, name, &size);
    if (r == kxplat::kRegNoMoreItems) break;
    // A name that does not fit the buffer is skipped, and the enumeration goes on with the next
    // index.
    if (r == kxplat::kRegMoreData) continue;
    if (r != kxplat::kRegSuccess) return false;
    const std::string_view subkey(name, size);
    // The current version usually has a subkey of its own: it is listed
    // once, in first place.
    if (subkey.empty() || SameNameIgnoringCase(subkey, kCurrentVersion) || (hasCurrent && subkey == current))
      continue;
    // The strict comparison reserves one character for the comma. With 250 characters in the list,
    // a name of 4 fits (250 + 1 + 4 = 255) and one of 5 is left out; shorter names after it can
    // still be added. The subtraction cannot wrap, since the list never exceeds kListLength.
    if (subkey.size() >= kListLength - list.size()) continue;
    if (!list.empty()) list += ',';
    list += subkey;
  }
  *versions = SplitAtCommas(list);
  // Sorts downwards as text, so "6.1" comes before "6.0", but "9.0" also before "10.0". The
  // current version stays outside the sorted range; when hasCurrent is set the list is not empty,
  // so skipping one entry is valid.
  std::sort(versions->begin() + (hasCurrent ? 1 : 0), versions->end(), std::greater<std::string>());
  return true;
}

std::string WithoutDots(std::string_view version) {
  std::string out;
  for (char c : version)
    if (c != '.') out += c;
  return out;
}

// PathFromUninstallString looks for lower-case markers, so the folder it finds comes back in lower
// case as well.
std::string Lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool DevelopmentEnvironmentPath(const InstalledProduct &product, const std::string &version, std::size_t room,
                                std::string *path) {
  const std::string_view name = product.name;
  // Spanlake versions beginning with '1' bypass "CurrentVersion" and are looked up through the
  // uninstaller alone.
  if (!(name == "Spanlake" && !version.empty() && version[0] == '1')) {
    const LocalMachineKey current(std::string(product.key) + "\\" + kCurrentVersion);
    if (current) {
      std::string installed;
      const ReadStatus status = ReadString(current, "Version", kListLength, &installed);
      // When "Version" matches, "Path" decides alone, with no fallback to the uninstaller. When
      // "Version" is missing, Kestrix takes the folder from its App Paths key whatever version was
      // asked for, and the others fail. A different or overlong "Version" leads on to the
      // uninstaller entries.
      if (status == ReadStatus::missing || (status == ReadStatus::ok && installed == version)) {
        if (status == ReadStatus::ok) return ReadString(current, "Path", room, path) == ReadStatus::ok;
        if (name == "Kestrix") return ReadString(kKestrixAppPath, "Path", room, path) == ReadStatus::ok;
        return false;
      }
    }
  }
  for (const UninstallEntry &entry : kUninstallEntries) {
    if (name != entry.product) continue;
    const std::string key = entry.keyPrefix + (entry.dropDots ? WithoutDots(version) : version);
    std::string command;
    if (ReadString(key, entry.value, kMaxUninstallCommand, &command) != ReadStatus::ok) return false;
    return PathFromUninstallString(Lower(command), room, path);
  }
  return false;
}

bool ModulePath(const InstalledProduct &product, const std::string &version, std::size_t room, std::string *path) {
  std::string key = product.key;
  switch (product.path) {
    case PathRule::none:
      // Success with an empty path: the product is known to be there, but no folder is read for
      // it.
      path->clear();
      return true;
    case PathRule::currentVersionValue:
      key += std::string("\\") + kCurrentVersion;
      break;
    case PathRule::versionKeyValue:
      key += "\\" + version;
      break;
    case PathRule::keyValue:
    // The value sits in the product's own key. FindInstallPath sends development environments
    // elsewhere, so that case is listed only to complete the switch.
    case PathRule::developmentEnvironment:
      break;
  }
  if (key.size() > kMaxKeyName) return false;
  return ReadString(key, product.pathValue, room, path) == ReadStatus::ok;
}

}  // namespace

const InstalledProduct *FindInstalledProduct(std::string_view name, bool developmentEnvironment) {
  for (const InstalledProduct &product : InstalledProductTable)
    if (product.developmentEnvironment == developmentEnvironment && name == product.name) return &product;
  return nullptr;
}

bool SearchVersions(const InstalledProduct &product, std::vector<std::string> *versions) {
  versions->clear();
  // Only this search can give several versions or none; the other two give exactly one on success,
  // which may be an empty text.
  if (product.versions == VersionSearch::byList) return SearchByList(product, versions);
  std::string version;
  const bool found = product.versions == VersionSearch::byValue
                         ? ReadString(product.key, kCurrentVersion, kListLength, &version) == ReadStatus::ok
                         : ReadString(std::string(product.key) + "\\" + kCurrentVersion, "Version", kListLength,
                                      &version) == ReadStatus::ok;
  if (!found) return false;
  versions->push_back(std::move(version));
  return true;
}

bool FindInstallPath(const InstalledProduct &product, const std::string &version, std::size_t room,
                     std::string *path) {
  path->clear();
  const bool found = product.path == PathRule::developmentEnvironment
                         ? DevelopmentEnvironmentPath(product, version, room, path)
                         : ModulePath(product, version, room, path);
  if (!found) path->clear();
  return found;
}

bool PathFromUninstallString(std::string_view command, std::size_t room, std::string *path) {
  path->clear();
  // For the command uninst.exe -f"c:\quorvan\kestrix\deisl1.isu" the start moves past -f and the
  // quote, and the result is c:\quorvan\kestrix without a trailing backslash.
  const std::size_t option = command.find("-f");
  if (option == std::string_view::npos) return false;
  std::size_t start = option + 2;
  if (start < command.size() && command[start] == '"') ++start;
  const std::size_t end = command.find("\\deisl", start);
  if (end == std::string_view::npos || end - start > room) return false;
  path->assign(command.substr(start, end - start));
  return true;
}

bool DetectProduct(std::string_view name, bool developmentEnvironment, ProductDetection *out) {
  *out = ProductDetection();
  const InstalledProduct *product = FindInstalledProduct(name, developmentEnvironment);
  std::vector<std::string> versions;
  if (!product || !SearchVersions(*product, &versions)) return false;
  ProductDetection result;
  // The count includes versions whose path is not found, so it matches the number of fields in
  // both lists.
  result.count = static_cast<std::uint32_t>(versions.size());
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) result.versionList += ',';
    result.versionList += versions[i];
  }
  // Every version keeps its field: room is left for the commas still to come,
  // so the list never outgrows its 256 bytes.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Counts the commas after this field plus the one before it. With three versions the first
    // path may take 255 - 2 = 253 characters. If it takes 100, the second may take 255 - 102 =
    // 153; if it uses them all, the third has no room and its field stays empty.
    const std::size_t commas = (versions.size() - 1 - i) + (i ? 1 : 0);
    const std::size_t used = result.pathList.size() + commas;
    const std::size_t room = used < kListLength ? kListLength - used : 0;
    std::string path;
    if (i) result.pathList += ',';
    if (FindInstallPath(*product, versions[i], room, &path)) result.pathList += path;
  }
  *out = std::move(result);
  return true;
}

bool ReadCompatibilityMode(std::string_view version, std::string *mode) {
  mode->clear();
  // The prefix has 21 characters, so the longest key is 242 and stays within kMaxKeyName.
  if (version.size() > 221) return false;
  const std::string key = "SOFTWARE\\Quorvan\\ZVK\\" + std::string(version);
  return ReadString(key, "CompatibilityMode", kListLength, mode) == ReadStatus::ok;
}

}  // namespace qvinst
