#include "interfaceenum.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boardmodels.h"
#include "hostpath.h"
#include "imgr.h"
#include "ini.h"
#include "registry.h"
#include "sysfolder.h"
#include "vyradll.h"

namespace qvvyra {

namespace {

using kxplat::RegKey;

// Values of the Configuration key that are settings, never board names.
constexpr const char *kSettingValues[] = {"DiagDlg", "MaxBufDlg", "HistDlg", "RefreshMode", "HistoLogMode",
                                          "PropPages"};

// A string value's text; false when there is no such value or it is no text.
bool ReadString(RegKey key, const char *name, std::string *text) {
  char data[512];
  std::uint32_t type = 0, size = sizeof data - 1;
  if (kxplat::RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t *>(data), &size) != 0) return false;
  if (type != kxplat::kRegSz && type != kxplat::kRegExpandSz) return false;
  data[size] = '\0';
  *text = data;
  return true;
}

bool WriteString(RegKey key, const std::string &name, const std::string &text) {
  return kxplat::RegSetValueEx(key, name.c_str(), kxplat::kRegSz, reinterpret_cast<const std::uint8_t *>(text.c_str()),
                               static_cast<std::uint32_t>(text.size() + 1)) == 0;
}

std::vector<std::string> ValueNames(RegKey key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    char name[256];
    std::uint32_t size = sizeof name;
    const std::int32_t r = kxplat::RegEnumValue(key, i, name, &size, nullptr);
    if (r == kxplat::kRegMoreData) continue;  // no name of ours is that long
    if (r != 0) break;
    names.emplace_back(name, size);
  }
  return names;
}

// The path of the Configuration key below the local machine's hive; false
// when the product's current version is not recorded.
bool ConfigurationKeyPath(std::string *path) {
  RegKey product = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, kProductKey, 0, kxplat::kRegRead, &product) != 0) return false;
  std::string version;
  const bool ok = ReadString(product, kCurrentVersionValue, &version) && !version.empty();
  kxplat::RegCloseKey(product);
  if (!ok) return false;
  *path = std::string(kProductKey) + "\\" + version + "\\" + kConfigurationKey;
  return true;
}

// Removes the values that name no board present and are no setting, at most
// kMaxStaleValues of them.
void TidyConfiguration(const std::string &path, const std::vector<std::uint32_t> &serials) {
  RegKey key = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, path.c_str(), 0, kxplat::kRegAllAccess, &key) != 0) return;
  std::vector<std::string> stale;
  for (const std::string &name : ValueNames(key)) {
    bool keep = false;
    for (const char *setting : kSettingValues) keep = keep || strcasecmp(name.c_str(), setting) == 0;
    for (std::uint32_t serial : serials) keep = keep || strcasecmp(name.c_str(), SerialValueName(serial).c_str()) == 0;
    if (!keep && stale.size() < kMaxStaleValues) stale.push_back(name);
  }
  for (const std::string &name : stale)
    if (kxplat::RegDeleteValue(key, name.c_str()) != 0) break;
  kxplat::RegCloseKey(key);
}

// Whether the named interface file is there: it opens (`change` then sees
// its record), or another process holds it, which makes it no less the
// board's (it is left alone).
template <typename Change>
bool InterfaceThere(const std::string &name, Change change) {
  IMGR_OBJECT *handle = nullptr;
  const VyraStatusCode status = imgrOpenInterfaceName(&handle, name.c_str());
  if (status != 0) {
    if (handle) imgrDispose(handle);
    return status == kVyraLockedElsewhere;
  }
  change(handle);
  imgrDispose(handle);
  return true;
}

// The first "img<n>" that no value of the key holds.
std::string FreeName(RegKey key) {
  std::vector<std::string> held;
  for (const std::string &name : ValueNames(key)) {
    std::string data;
    if (ReadString(key, name.c_str(), &data)) held.push_back(data);
  }
  for (std::uint32_t n = 0;; ++n) {
    const std::string candidate = "img" + std::to_string(n);
    bool taken = false;
    for (const std::string &h : held) taken = taken || strcasecmp(h.c_str(), candidate.c_str()) == 0;
    if (!taken) return candidate;
  }
}

// The board's interface name: the registered one when its file opens (its
// serial number brought up to date when the file is of the board's family),
// else a new one registered for it; empty when the registry cannot be
// reached.
std::string NameBoard(const std::string &path, const VyraBoardEntry &board) {
  if (path.empty()) return "";
  RegKey key = 0;
  if (kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, path.c_str(), kxplat::kRegAllAccess, &key, nullptr) != 0)
    return "";
  const std::string valueName = SerialValueName(board.serialNumber);
  std::string data;
  if (ReadString(key, valueName.c_str(), &data) && !data.empty()) {
    const std::string name = data + ".iid";
    const bool there = InterfaceThere(name, [&](IMGR_OBJECT *handle) {
      auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
      if ((record->Type & board.interfaceType) == 0 || record->SerialNumber == board.serialNumber) return;
      record->SerialNumber = board.serialNumber;
      if (record->AnalogData) record->AnalogData->SerialNumber = board.serialNumber;
      imgrSaveInterface(handle, name.c_str());
    });
    if (there) {
      kxplat::RegCloseKey(key);
      return name;
    }
    WriteString(key, valueName, "");
  }
  std::string name = FreeName(key);
  if (!WriteString(key, valueName, name)) name.clear();
  kxplat::RegCloseKey(key);
  return name;
}

bool HostFileMissing(const std::string &path) {
  std::string host;
  struct stat st;
  return kxplat::HostPathOf(path, &host) && ::stat(host.c_str(), &st) != 0 && errno == ENOENT;
}

// Replaces the section "LastInterface" of the settings file with the list,
// keeping everything else the file holds. A file that is there but cannot be
// read is left alone rather than written without its other sections.
void WriteLastInterfaces(const std::vector<VyraBoardEntry> &entries) {
  const std::string path = kxplat::WindowsFolderText() + "\\" + kConfigIniName;
  IniHandle ini = IniNew(0);
  if (!ini) return;
  const std::int32_t read = IniReadFromFile(ini, path.c_str());
  if (read == 1 || (read == kIniCannotOpen && HostFileMissing(path))) {
    // The keys this list writes: "img0" up to one per board it can hold.
    for (std::uint32_t i = 0; i < kMaxBoards; ++i)
      IniRemoveItem(ini, kLastInterfaceSection, ("img" + std::to_string(i)).c_str());
    bool ok = true;
    for (std::size_t i = 0; i < entries.size() && ok; ++i) {
      const std::string value = std::to_string(entries[i].serialNumber) + "," + entries[i].interfaceName;
      ok = IniPutString(ini, kLastInterfaceSection, ("img" + std::to_string(i)).c_str(), value.c_str()) == 1;
    }
    if (ok) IniWriteToFile(ini, path.c_str());
  }
  IniDispose(ini);
}

}  // namespace

std::string SerialValueName(std::uint32_t serial) {
  char name[16];
  std::snprintf(name, sizeof name, "sn %x", serial);
  return name;
}

CVyraInterfaceEnum::CVyraInterfaceEnum() {
  std::uint32_t count = 0;
  if (imgGetNumBoards(&count) != 0) count = 0;
  boardCount_ = count;
  if (count == 0) return;

  std::vector<std::uint32_t> serials;
  for (std::uint32_t i = 0; i < count && i < kMaxBoards; ++i) {
    std::uint32_t serial = 0;
    if (imgGetSerialNumber(i, &serial) != 0) break;
    serials.push_back(serial);
  }

  std::string path;
  if (!ConfigurationKeyPath(&path)) path.clear();
  if (!path.empty()) TidyConfiguration(path, serials);

  for (std::uint32_t serial : serials) {
    VyraBoardEntry board;
    board.serialNumber = serial;
    if (imgGetBoardPCIID(serial, &board.pciId) != 0 || imgGetBoardRevision(serial, &board.revision) != 0) continue;
    board.modelCode = ModelCodeOfPciId(board.pciId);
    board.interfaceType = InterfaceTypeOfModel(board.modelCode);
    board.interfaceName = NameBoard(path, board);
    entries_.push_back(board);
  }
  WriteLastInterfaces(entries_);
}

}  // namespace qvvyra
