// The detection exports in both forms: the plain forms do the work, the
// variable-table forms move their inputs and outputs through the
// installer's variables.
#include <algorithm>
#include <cstring>
#include <string>

#include "products.h"
#include "qvinstkit.h"

namespace {

using qvinst::SetVarResult;

// The result lists go into the caller's 256-byte buffers.
void CopyOut(const std::string &text, char *out) {
  const std::size_t n = std::min(text.size(), qvinst::kListLength);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::int32_t DetectPlain(bool developmentEnvironment, const char *product, std::uint32_t *count, char *versionList,
                         char *pathList) {
  if (!product || !count || !versionList || !pathList) return 1;
  *count = 0;
  versionList[0] = '\0';
  pathList[0] = '\0';
  qvinst::ProductDetection found;
  if (!qvinst::DetectProduct(product, developmentEnvironment, &found)) return 1;
  *count = found.count;
  CopyOut(found.versionList, versionList);
  CopyOut(found.pathList, pathList);
  return 0;
}

// Sets output variables together: when one of them does not fit its slot
// they all go back to the values given in `reset` and the call fails, so the
// installer never sees a count without its lists. A variable the full table
// drops is left out silently, as the installer's own rule has it.
bool SetAll(InstallerCallRecord *record, const char *const *names, const std::string *values, std::size_t n,
            const char *const *reset) {
  for (std::size_t i = 0; i < n; ++i) {
    if (qvinst::InstallerSetVar(record, names[i], values[i]) == SetVarResult::refused) {
      for (std::size_t k = 0; k < n; ++k) qvinst::InstallerSetVar(record, names[k], reset[k]);
      return false;
    }
  }
  return true;
}

std::int32_t DetectThroughVariables(bool developmentEnvironment, InstallerCallRecord *record) {
  if (!record || !record->parameter) return 1;
  static const char *const kNames[] = {"LISTLENGTH", "VERSIONLIST", "PATHLIST"};
  static const char *const kReset[] = {"0", "", ""};
  for (std::size_t i = 0; i < 3; ++i) qvinst::InstallerSetVar(record, kNames[i], kReset[i]);
  std::string product;
  qvinst::InstallerGetVar(record, "MODULE", &product);
  std::uint32_t count = 0;
  char versions[qvinst::kListLength + 1], paths[qvinst::kListLength + 1];
  if (DetectPlain(developmentEnvironment, product.c_str(), &count, versions, paths) != 0) return 1;
  const std::string values[] = {std::to_string(count), versions, paths};
  return SetAll(record, kNames, values, 3, kReset) ? 0 : 1;
}

}  // namespace

extern "C" {

QVINST_STDCALL std::int32_t DetectADE_WPL(const char *product, std::uint32_t *count, char *versionList,
                                          char *pathList) {
  return DetectPlain(true, product, count, versionList, pathList);
}

QVINST_STDCALL std::int32_t DetectModule_WPL(const char *product, std::uint32_t *count, char *versionList,
                                             char *pathList) {
  return DetectPlain(false, product, count, versionList, pathList);
}

QVINST_STDCALL std::int32_t GetZVKCompMode_WPL(const char *version, char *value) {
  if (!version || !value) return 1;
  value[0] = '\0';
  std::string mode;
  if (!qvinst::ReadCompatibilityMode(version, &mode)) return 1;
  CopyOut(mode, value);
  return 0;
}

QVINST_STDCALL std::int32_t DetectADE(InstallerCallRecord *record) { return DetectThroughVariables(true, record); }

QVINST_STDCALL std::int32_t DetectModule(InstallerCallRecord *record) {
  return DetectThroughVariables(false, record);
}

QVINST_STDCALL std::int32_t GetZVKCompMode(InstallerCallRecord *record) {
  if (!record || !record->parameter) return 1;
  static const char *const kNames[] = {"ZVKMODE"};
  static const char *const kReset[] = {""};
  qvinst::InstallerSetVar(record, kNames[0], kReset[0]);
  std::string version;
  qvinst::InstallerGetVar(record, "VERSION", &version);
  char mode[qvinst::kListLength + 1];
  if (GetZVKCompMode_WPL(version.c_str(), mode) != 0) return 1;
  const std::string values[] = {mode};
  return SetAll(record, kNames, values, 1, kReset) ? 0 : 1;
}

}  // extern "C"
