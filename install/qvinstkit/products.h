// Which of the maker's products are installed, in which versions and where:
// read from the registry under HKEY_LOCAL_MACHINE, never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvinst {

// The version and path lists handed back are at most this many characters
// (256 bytes with the terminating zero).
constexpr std::size_t kListLength = 255;

enum class VersionSearch {
  byList,    // "Version" of the subkey "CurrentVersion" first, then the names of the other subkeys
  byValue,   // the value "CurrentVersion" of the key
  bySubkey,  // the value "Version" of the subkey "CurrentVersion"
};

enum class PathRule {
  developmentEnvironment,  // the current version's "Path", else the uninstaller's command
  currentVersionValue,     // a value of the subkey "CurrentVersion"
  keyValue,                // a value of the key
  versionKeyValue,         // a value of the subkey named by the version
  none,                    // found, with an empty path
};

struct InstalledProduct {
  const char *name;
  const char *key;
  VersionSearch versions;
  PathRule path;
  const char *pathValue;  // the value the path is read from, where the rule reads one
  bool developmentEnvironment;
};

extern const InstalledProduct InstalledProductTable[12];

// The product of that exact name among the development environments (or
// among the modules); null when there is none.
const InstalledProduct *FindInstalledProduct(std::string_view name, bool developmentEnvironment);

// The installed versions in the order handed back. False when the product's
// key (or the value that names its version) is missing.
bool SearchVersions(const InstalledProduct &product, std::vector<std::string> *versions);

// The install path of one version, when it is found and at most `room`
// characters long.
bool FindInstallPath(const InstalledProduct &product, const std::string &version, std::size_t room,
                     std::string *path);

// The folder named in an uninstaller's command (already in lower case): the
// text after "-f" (and one double quote right after it) up to "\deisl".
// False without both markers or for a folder longer than `room`.
bool PathFromUninstallString(std::string_view command, std::size_t room, std::string *path);

struct ProductDetection {
  std::uint32_t count = 0;
  std::string versionList;  // versions joined with ","
  std::string pathList;     // one field per version, empty where no path was found
};
// Versions and paths of a product; false for an unknown product or a failed
// version search.
bool DetectProduct(std::string_view name, bool developmentEnvironment, ProductDetection *out);

// The value "CompatibilityMode" of the development environment's version
// key; false for a version longer than 221 characters, or a missing key or
// value.
bool ReadCompatibilityMode(std::string_view version, std::string *mode);

}  // namespace qvinst
