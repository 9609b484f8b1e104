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
// A value's data is read into this room; longer data reads as missing.
constexpr std::uint32_t kValueBytes = 256;

// A string value's text; false when there is no such value, it is no text or
// it does not fit the room.
bool ReadString(RegKey key, const char *name, std::string *text) {
  char data[kValueBytes];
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

// The names of the key's values, in the order the key gives them. A name
// that does not fit 256 bytes (no name of ours is that long) is passed over.
std::vector<std::string> ValueNames(RegKey key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    char name[256];
    std::uint32_t size = sizeof name;
    const std::int32_t r = kxplat::RegEnumValue(key, i, name, &size, nullptr);
    if (r == kxplat::kRegMoreData) continue;
    if (r != 0) break;
    names.emplace_back(name, size);
  }
  return names;
}

// The Configuration key opened with the access given; 0 when it does not
// open (or, with `create`, cannot be made).
class ConfigurationKey {
 public:
  ConfigurationKey(std::uint32_t access, bool create) {
    std::string path;
    if (!ConfigurationKeyPath(&path)) return;
    const std::int32_t r =
        create ? kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, path.c_str(), access, &key_, nullptr)
               : kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, path.c_str(), 0, access, &key_);
    if (r != 0) key_ = 0;
  }
  ~ConfigurationKey() {
    if (key_) kxplat::RegCloseKey(key_);
  }
  ConfigurationKey(const ConfigurationKey &) = delete;
  ConfigurationKey &operator=(const ConfigurationKey &) = delete;
  RegKey get() const { return key_; }

 private:
  RegKey key_ = 0;
};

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
std::string FreeName() {
  for (std::uint32_t n = 0;; ++n) {
    const std::string candidate = "img" + std::to_string(n);
    if (!CVyraInterfaceEnum::IsInterfaceNameInUse(candidate)) return candidate;
  }
}

// The board's interface name: the registered one when its file opens (its
// serial number brought up to date when the file is of the board's family),
// else a new one registered for it; empty when the registry cannot be
// reached.
std::string NameBoard(const VyraBoardEntry &board) {
  std::string data;
  if (CVyraInterfaceEnum::GetInterfaceName(board.serialNumber, &data) && !data.empty()) {
    const std::string name = data + ".iid";
    const bool there = InterfaceThere(name, [&](IMGR_OBJECT *handle) {
      auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
      if ((record->Type & board.interfaceType) == 0 || record->SerialNumber == board.serialNumber) return;
      record->SerialNumber = board.serialNumber;
      if (IsAnalogType(record->Type) && record->AnalogData) record->AnalogData->SerialNumber = board.serialNumber;
      imgrSaveInterface(handle, name.c_str());
    });
    if (there) return name;
    CVyraInterfaceEnum::SetInterfaceName(board.serialNumber, "");
  }
  std::string name = FreeName();
  if (!CVyraInterfaceEnum::SetInterfaceName(board.serialNumber, name)) name.clear();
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

bool ConfigurationKeyPath(std::string *path) {
  RegKey product = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, kProductKey, 0, kxplat::kRegRead, &product) != 0) return false;
  std::string version;
  const bool ok = ReadString(product, kCurrentVersionValue, &version) && !version.empty();
  kxplat::RegCloseKey(product);
  if (!ok) return false;
  char text[kValueBytes + sizeof kProductKey + sizeof kConfigurationKey + 2];
  std::snprintf(text, sizeof text, "%s\\%s\\%s", kProductKey, version.c_str(), kConfigurationKey);
  *path = text;
  return true;
}

std::string SerialValueName(std::uint32_t serial) {
  char name[16];
  std::snprintf(name, sizeof name, "sn %x", serial);
  return name;
}

bool IsSafeInterfaceName(const std::string &name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

bool CVyraInterfaceEnum::GetInterfaceName(std::uint32_t serial, std::string *name) {
  *name = "Null";
  ConfigurationKey key(kxplat::kRegRead, false);
  std::string data;
  if (!key.get() || !ReadString(key.get(), SerialValueName(serial).c_str(), &data)) return false;
  // An emptied value (a board given up) reads as it is; anything else must
  // be a file name of the DATA folder and nothing more.
  if (!data.empty() && !IsSafeInterfaceName(data)) return false;
  *name = data;
  return true;
}

bool CVyraInterfaceEnum::SetInterfaceName(std::uint32_t serial, const std::string &name) {
  if (!name.empty() && !IsSafeInterfaceName(name)) return false;
  if (name.size() >= kValueBytes) return false;
  ConfigurationKey key(kxplat::kRegWrite, true);
  return key.get() && WriteString(key.get(), SerialValueName(serial), name);
}

bool CVyraInterfaceEnum::IsInterfaceNameInUse(const std::string &name) {
  ConfigurationKey key(kxplat::kRegRead, false);
  if (!key.get()) return false;
  for (const std::string &value : ValueNames(key.get())) {
    std::string data;
    if (ReadString(key.get(), value.c_str(), &data) && data == name) return true;
  }
  return false;
}

bool CVyraInterfaceEnum::RemoveStaleEntries(const std::uint32_t *serials, std::uint32_t count) {
  ConfigurationKey key(kxplat::kRegAllAccess, false);
  if (!key.get()) return false;
  std::vector<std::string> stale;
  for (const std::string &name : ValueNames(key.get())) {
    if (stale.size() == kMaxStaleValues) break;
    bool keep = false;
    for (const char *setting : kSettingValues) keep = keep || name == setting;
    // Value names are matched without case, as the registry looks them up.
    for (std::uint32_t i = 0; i < count && !keep; ++i)
      keep = strcasecmp(name.c_str(), SerialValueName(serials[i]).c_str()) == 0;
    if (!keep) stale.push_back(name);
  }
  bool deleted = false;
  for (const std::string &name : stale) deleted = kxplat::RegDeleteValue(key.get(), name.c_str()) == 0;
  return deleted;
}

bool CVyraInterfaceEnum::RenameInterface(std::uint32_t serial, const std::string &newName) {
  if (!IsSafeInterfaceName(newName) || newName.size() >= kValueBytes) return false;
  ConfigurationKey key(kxplat::kRegAllAccess, false);
  if (!key.get()) return false;
  const std::string wanted = SerialValueName(serial);
  for (const std::string &name : ValueNames(key.get()))
    if (strcasecmp(name.c_str(), wanted.c_str()) == 0) return WriteString(key.get(), name, newName);
  return false;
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

  // Each pass removes at most kMaxStaleValues; passes go on until one finds
  // nothing more (or a deletion fails, which the next start tries again).
  while (RemoveStaleEntries(serials.data(), static_cast<std::uint32_t>(serials.size()))) {
  }

  for (std::uint32_t serial : serials) {
    VyraBoardEntry board;
    board.serialNumber = serial;
    if (imgGetBoardPCIID(serial, &board.pciId) != 0 || imgGetBoardRevision(serial, &board.revision) != 0) continue;
    board.modelCode = ModelCodeOfPciId(board.pciId);
    board.interfaceType = InterfaceTypeOfModel(board.modelCode);
    board.interfaceName = NameBoard(board);
    entries_.push_back(board);
  }
  WriteLastInterfaces(entries_);
}

}  // namespace qvvyra
