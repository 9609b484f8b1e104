// The module's registration: the entries of its registry script, its type
// library and one Providers value per category of the explorer.
#include <cstring>
#include <string>

#include "providermodule.h"
#include "registry.h"
#include "resources.h"
#include "version.h"
#include "loaded.h"

namespace qvvyra {

namespace {

constexpr char kDescription[] = "Description of QVCE VYRA Provider";
constexpr char kClassKey[] = "CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}";
// The key ends at the library's id: registration writes below its "1.0" subkey, and unregistration
// removes the whole tree, so both work from this one string.
constexpr char kTypeLibraryKey[] = "TypeLib\\{5C2E91A8-3B08-4D6F-A1C4-7E2B90D4F613}";
// String 16127: the Providers key of a category below the explorer's class key.
constexpr char kProvidersKeyFormat[] = "CLSID\\%s\\Categories\\%s\\Providers";

// The keys the script owns: removed whole on unregistration.
const char *const kScriptKeys[] = {"Quorvan.VYRAProvider.1", "Quorvan.VYRAProvider", kClassKey};


// Writes one string value and returns the Win32 error, 0 on success. A null name stands for the
// key's default value. The length passed is size plus one because a registry string is stored with
// its terminating zero.
std::int32_t SetText(const std::string &key, const char *name, const std::string &data) {
  return kxplat::RegSetKeyValue(kxplat::kRegClassesRoot, key.c_str(), name, kxplat::kRegSz,
                                reinterpret_cast<const std::uint8_t *>(data.c_str()),
                                static_cast<std::uint32_t>(data.size() + 1));
}

// Removes a key with every key below it; a key that is not there is no
// failure.
void DeleteTree(const std::string &path) {
  kxplat::RegKey key;
  if (kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, path.c_str(), 0, kxplat::kRegRead, &key) == 0) {
    std::vector<std::string> subkeys;
    // The names are gathered before anything is deleted: removing a subkey during the enumeration
    // would shift the indexes, and some subkeys would be skipped.
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      std::uint32_t size = sizeof name;
      if (kxplat::RegEnumKeyEx(key, i, name, &size) != 0) break;
      subkeys.emplace_back(name, size);
    }
    kxplat::RegCloseKey(key);
    for (const std::string &sub : subkeys) DeleteTree(path + "\\" + sub);
  }
  // RegDeleteKey refuses a key that still has subkeys, so the recursion above has to empty it
  // first. The result is dropped.
  kxplat::RegDeleteKey(kxplat::kRegClassesRoot, path.c_str());
}

std::string ProvidersKey(const kxplat::GUID &category) {
  // With two GUIDs in braces of 38 characters the key takes 6 + 38 + 12 + 38 + 10 = 104
  // characters, which fits with its zero.
  char key[160];
  std::snprintf(key, sizeof key, kProvidersKeyFormat, GuidRegistryText(kExplorerClassId).c_str(),
                GuidRegistryText(category).c_str());
  return key;
}

std::string ModuleFolder(const std::string &module) {
  const std::size_t slash = module.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : module.substr(0, slash);
}

}  // namespace

// A null name sets the key's default value, and %MODULE% is filled in at registration. Every entry
// lies below one of kScriptKeys; a new entry outside those trees would stay behind on
// unregistration unless its root is added there.
const RegistryEntry kRegistryScript[] = {
    {"Quorvan.VYRAProvider.1", nullptr, kDescription},
    {"Quorvan.VYRAProvider.1\\CLSID", nullptr, "{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}"},
    {"Quorvan.VYRAProvider", nullptr, kDescription},
    {"Quorvan.VYRAProvider\\CurVer", nullptr, "Quorvan.VYRAProvider.1"},
    {kClassKey, nullptr, kDescription},
    {"CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}\\ProgID", nullptr, "Quorvan.VYRAProvider.1"},
    {"CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}\\VersionIndependentProgID", nullptr, "Quorvan.VYRAProvider"},
    {"CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}\\DefaultIcon", nullptr, "%MODULE%,0"},
    {"CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}\\InprocServer32", nullptr, "%MODULE%"},
    {"CLSID\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}\\InprocServer32", "ThreadingModel", "Apartment"},
};
const std::size_t kRegistryScriptSize = sizeof kRegistryScript / sizeof kRegistryScript[0];

// The two names differ in case and are told apart by it: "MODULE" gives the path as it is,
// "Module" gives it with each single quote doubled, so that it's becomes it''s.
std::vector<RegistryReplacement> RegistryReplacements(const std::string &modulePath) {
  std::string quoted;
  for (char c : modulePath) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return {{"MODULE", modulePath}, {"Module", quoted}};
}

// Copies the text and replaces %name% by its value; "%%" gives one "%", and a "%" without a
// partner is copied. Inserted values are not scanned again. If a name is listed twice, the last
// one counts.
std::string ExpandRegistryText(const std::string &text, const std::vector<RegistryReplacement> &replacements) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t close = text[at] == '%' ? text.find('%', at + 1) : std::string::npos;
    if (close == std::string::npos) {
      out += text[at++];
      continue;
    }
    const std::string name = text.substr(at + 1, close - at - 1);
    const RegistryReplacement *found = nullptr;
    for (const RegistryReplacement &r : replacements)
      if (r.name == name) found = &r;
    if (name.empty()) {
      out += '%';
    } else if (found) {
      out += found->value;
    } else {
      // Not a name of ours: the "%" stays, and the text goes on after it.
      out += '%';
      // Moving on by one character lets the closing "%" open the next name: in "%a%MODULE%" the
      // "a" is unknown, so "%a" is copied and %MODULE% is still replaced.
      ++at;
      continue;
    }
    at = close + 1;
  }
  return out;
}

std::string ModulePath() {
  char path[260] = {};
  void *module = kxplat::GetModuleHandleA(kxnodefw::kModuleName);
  // If the handle or the path can't be had, the bare module name is registered instead, and
  // ModuleFolder then yields an empty help folder.
  if (!module || kxplat::GetModuleFileNameA(module, path, sizeof path) == 0) return kxnodefw::kModuleName;
  return path;
}

}  // namespace qvvyra

extern "C" {

kxnodefw::HRESULT DllRegisterServer() {
  using namespace qvvyra;
  const std::string module = ModulePath();
  const std::vector<RegistryReplacement> replacements = RegistryReplacements(module);
  // Registration stops at the first error and returns it as an HRESULT. Values written before that
  // stay in place; nothing is rolled back.
  for (std::size_t i = 0; i < kRegistryScriptSize; ++i) {
    const RegistryEntry &e = kRegistryScript[i];
    if (std::int32_t err = SetText(e.key, e.name, ExpandRegistryText(e.data, replacements))) return FromWin32(err);
  }
  // The type library: one class "ShellFolder", version 1.0, language 0.
  const std::string lib = std::string(kTypeLibraryKey) + "\\1.0";
  const std::pair<std::string, std::string> library[] = {
      {lib, "VYRAProvider 1.0 Type Library"},
      {lib + "\\FLAGS", "0"},
      {lib + "\\0\\win32", module},
      {lib + "\\HELPDIR", ModuleFolder(module)},
  };
  for (const auto &[key, data] : library)
    if (std::int32_t err = SetText(key, nullptr, data)) return FromWin32(err);
  const std::string provider = GuidRegistryText(kxnodefw::kProviderClassId);
  // The map ends at the entry with a null classId. In each category's Providers key the provider
  // is a value whose name is its class id and whose data is empty.
  for (const CategoryMapEntry *e = CategoryMap(); e->classId; ++e)
    if (std::int32_t err = SetText(ProvidersKey(*e->category), provider.c_str(), ""))
      return FromWin32(err);
  return kxplat::S_OK;
}

kxnodefw::HRESULT DllUnregisterServer() {
  using namespace qvvyra;
  const std::string provider = GuidRegistryText(kxnodefw::kProviderClassId);
  for (const CategoryMapEntry *e = CategoryMap(); e->classId; ++e) {
    kxplat::RegKey key;
    if (kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, ProvidersKey(*e->category).c_str(), 0, kxplat::kRegAllAccess,
                             &key) != 0)
      continue;
    // Just this provider's value is removed. The Providers key lies below the explorer's class and
    // can list other providers, so it must not be deleted as a tree.
    kxplat::RegDeleteValue(key, provider.c_str());
    kxplat::RegCloseKey(key);
  }
  for (const char *key : kScriptKeys) DeleteTree(key);
  DeleteTree(kTypeLibraryKey);
  return kxplat::S_OK;
}

}  // extern "C"
