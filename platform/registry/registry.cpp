// 64-bit file offsets and inode numbers: stat fails on large file systems otherwise.
#define _FILE_OFFSET_BITS 64

#include "registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nameescape.h"
#include "replacefile.h"
#include "runtimedir.h"
#include "sync.h"

namespace kxplat {

namespace {

struct Value {
  std::string name;
  std::uint32_t type = kRegNone;
  std::string data;
};

// An open key: the hive and the full key path below it, in lower case.
struct Handle {
  bool inUse = false;
  std::uint32_t generation = 1;
  RegKey hive = 0;
  std::string path;
};

kxplat::PlainMutex gMutex;
std::vector<Handle> &Handles() KX_REQUIRES(gMutex) {
  static auto *handles = new std::vector<Handle>;
  return *handles;
}

// Ids: the slot index in the low 16 bits, the generation above it; never
// the value of a hive (those have the top bit set).
RegKey MakeId(std::size_t slot, std::uint32_t generation) {
  return static_cast<RegKey>(((generation & 0x7FFF) << 16) | (slot + 1));
}

bool IsHive(RegKey key) { return key >= kRegClassesRoot && key <= kRegUsers; }

const char *HiveFolder(RegKey hive) {
  switch (hive) {
    case kRegClassesRoot:
      return "HKCR";
    case kRegCurrentUser:
      return "HKCU";
    case kRegLocalMachine:
      return "HKLM";
    default:
      return "HKU";
  }
}

// Resolves a handle or hive into (hive, path); false for a bad handle.
bool Resolve(RegKey key, RegKey *hive, std::string *path) KX_REQUIRES(gMutex) {
  if (IsHive(key)) {
    *hive = key;
    path->clear();
    return true;
  }
  const std::size_t slot = (key & 0xFFFF);
  if (slot == 0 || slot > Handles().size()) return false;
  const Handle &h = Handles()[slot - 1];
  if (!h.inUse || (h.generation & 0x7FFF) != ((key >> 16) & 0x7FFF)) return false;
  *hive = h.hive;
  *path = h.path;
  return true;
}

std::string Escape(const std::string &path);

// A key file larger than this is damaged, not read.
constexpr off_t kMaxKeyFile = 64L * 1024 * 1024;

// Joins a sub-key to a path: separators "\" (and "/" is part of a name, as
// on the platform), empty steps dropped, lower case.
bool JoinPath(const std::string &base, const char *subKey, std::string *out) {
  std::string path = base;
  std::string step;
  auto flush = [&]() {
    if (step.empty()) return;
    if (!path.empty()) path += '\\';
    path += step;
    step.clear();
  };
  for (const char *p = subKey ? subKey : ""; *p; ++p) {
    if (*p == '\\') {
      flush();
    } else {
      char c = *p;
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      step += c;
    }
  }
  flush();
  // The whole path becomes one file name; keep it within the host's limit.
  if (path.size() > 255 || Escape(path).size() > 240) return false;
  *out = path;
  return true;
}

std::string Escape(const std::string &path) {
  return kxplat::EscapeAsFileName(path, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ' ';
  });
}

std::string KeyFile(const std::string &root, RegKey hive, const std::string &path) {
  return root + "/" + HiveFolder(hive) + "/" + Escape(path) + ".key";
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The byte the two hex digits at hex[i] stand for, or -1.
int HexByteAt(std::string_view hex, std::size_t i) {
  int v = 0;
  for (std::size_t k = i; k < i + 2; ++k) {
    const char c = hex[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

bool Unhex(std::string_view text, std::string *bytes) {
  if (text.size() % 2) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int b = HexByteAt(text, i);
    if (b < 0) return false;
    *bytes += char(b);
  }
  return true;
}

// Reads a key file whole into *text; false when it is missing, or is not a
// regular file of `uid` (the user's effective id, looked up by the caller)
// within the size limit. Only such a file is read: inside the private root
// nothing else should stand, and what does is not taken for a key.
bool ReadKeyText(const std::string &file, uid_t uid, std::string *text) {
  text->clear();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_size <= kMaxKeyFile;
  // Key files are only ever replaced whole, never written in place: the
  // file holds the size it had when opened, and a reading that has it all
  // needs no second read to see the end.
  std::size_t got = 0;
  if (ok) text->resize(static_cast<std::size_t>(st.st_size));
  while (ok && got < text->size()) {
    const ssize_t n = read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!ok) return false;
  text->resize(got);
  return true;
}

// A line of a key file is the value's name, its type and its data, in hex,
// decimal and hex, separated by tabs; data may be missing. `f` is given each
// line that has a name's tab and something after it, in order, until it
// returns false.
struct KeyLine {
  std::string_view name, type, data;
};
template <class F>
void ForEachKeyLine(std::string_view all, F f) {
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(at, end - at);
    at = end + 1;
    const std::size_t nameEnd = line.find('\t');
    if (nameEnd == std::string_view::npos || nameEnd + 1 == line.size()) continue;
    const std::string_view rest = line.substr(nameEnd + 1);
    const std::size_t typeEnd = rest.find('\t');
    const KeyLine l{line.substr(0, nameEnd), rest.substr(0, typeEnd),
                    typeEnd == std::string_view::npos ? std::string_view() : rest.substr(typeEnd + 1)};
    if (!f(l)) return;
  }
}

// A line's type; false when it is empty or not wholly a number.
bool ParseType(std::string_view type, std::uint32_t *t) {
  if (type.empty()) return false;
  char small[32];
  std::string large;
  const char *text = small;
  if (type.size() < sizeof small) {
    std::memcpy(small, type.data(), type.size());
    small[type.size()] = 0;
  } else {
    large.assign(type);
    text = large.c_str();
  }
  char *endOfType = nullptr;
  const unsigned long v = std::strtoul(text, &endOfType, 10);
  if (*endOfType) return false;
  *t = static_cast<std::uint32_t>(v);
  return true;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `hex` is sound hex for `bytes`: exactly, or (with `anyCase`)
// with ASCII letters of either case.
bool HexIs(std::string_view hex, std::string_view bytes, bool anyCase) {
  if (hex.size() != bytes.size() * 2) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int b = HexByteAt(hex, 2 * i);
    if (b < 0) return false;
    const char c = char(b);
    if (anyCase ? FoldCase(c) != FoldCase(bytes[i]) : c != bytes[i]) return false;
  }
  return true;
}

bool IsHex(std::string_view hex) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    if (HexByteAt(hex, i) < 0) return false;
  return true;
}

// Reads a key's values; false when the key does not exist. Damaged lines are
// skipped.
bool ReadKey(const std::string &file, std::vector<Value> *values, uid_t uid) {
  values->clear();
  std::string text;
  if (!ReadKeyText(file, uid, &text)) return false;
  ForEachKeyLine(text, [&](const KeyLine &l) {
    Value v;
    if (ParseType(l.type, &v.type) && Unhex(l.name, &v.name) && Unhex(l.data, &v.data)) values->push_back(std::move(v));
    return true;
  });
  return true;
}

// Whether a key file's text holds `value` as it is, as HoldsValue finds it
// among the values ReadKey would make of the text, without making them: the
// first sound line whose name is the value's in any case decides.
bool TextHoldsValue(std::string_view text, std::string_view name, std::uint32_t type, std::string_view data) {
  bool held = false;
  ForEachKeyLine(text, [&](const KeyLine &l) {
    std::uint32_t t = 0;
    if (!HexIs(l.name, name, true) || !ParseType(l.type, &t) || !IsHex(l.data)) return true;
    held = HexIs(l.name, name, false) && t == type && HexIs(l.data, data, false);
    return false;
  });
  return held;
}

bool ReadKey(const std::string &file, std::vector<Value> *values) { return ReadKey(file, values, geteuid()); }

bool MakeFolders(const std::string &file) {
  for (std::size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    const std::string folder = file.substr(0, pos);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The store's root folder, checked like the user's runtime folder: a real
// folder of this user with no access for group or others. kRegSuccess with
// the folder; kRegNotFound when it does not exist and `create` is false;
// kRegAccessDenied when no root is known or the folder is refused.
// The folders are made only when the root is missing: a root that is there
// is checked with one look, as every call checks it.
std::int32_t Root(bool create, std::string *root) {
  *root = RegistryRootFolder();
  if (root->empty()) return kRegAccessDenied;
  RuntimeFolder check = CheckPrivateFolder(*root, false);
  if (create && check.status == RuntimeFolderStatus::hostError && check.hostErrno == ENOENT) {
    if (!MakeFolders(*root + "/")) return kRegAccessDenied;
    check = CheckPrivateFolder(*root, false);
  }
  if (check.status == RuntimeFolderStatus::ok) return kRegSuccess;
  if (check.status == RuntimeFolderStatus::hostError && check.hostErrno == ENOENT) return kRegNotFound;
  return kRegAccessDenied;
}

// Serialises changes of all processes of the user. The lock file is opened
// without following links and must be this user's.
class StoreLock {
 public:
  explicit StoreLock(const std::string &root) {
    fd_ = open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);
  }
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces the key's file whole (replacefile.h): a reader in another process
// sees the old values or the new ones, a failed write leaves the old ones,
// and a new key file is the user's alone.
bool WriteKey(const std::string &file, const std::vector<Value> &values) {
  if (!MakeFolders(file)) return false;
  std::string text;
  for (const Value &v : values) text += Hex(v.name) + "\t" + std::to_string(v.type) + "\t" + Hex(v.data) + "\n";
  return ReplaceFileContents(file, text.data(), text.size(), 0600) == 0;
}

bool SameName(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Whether a key's values hold `value` as it is: the first value of its name
// (any case) has its exact name, type and data.
bool HoldsValue(const std::vector<Value> &values, const Value &value) {
  for (const Value &v : values)
    if (SameName(v.name, value.name.c_str())) return v.name == value.name && v.type == value.type && v.data == value.data;
  return false;
}

RegKey NewHandle(RegKey hive, const std::string &path) KX_REQUIRES(gMutex) {
  std::vector<Handle> &handles = Handles();
  std::size_t slot = 0;
  while (slot < handles.size() && handles[slot].inUse) ++slot;
  if (slot == handles.size()) {
    if (handles.size() >= 0xFFFF) return 0;
    handles.emplace_back();
  }
  Handle &h = handles[slot];
  h.inUse = true;
  h.hive = hive;
  h.path = path;
  return MakeId(slot, h.generation);
}

std::int32_t OpenOrCreate(RegKey parent, const char *subKey, bool create, RegKey *out, bool *created) {
  if (!out) return kRegInvalidParameter;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string base, path;
  if (!Resolve(parent, &hive, &base)) return kRegInvalidHandle;
  if (!JoinPath(base, subKey, &path)) return kRegInvalidParameter;
  if (created) *created = false;
  if (!path.empty()) {
    std::string root;
    if (std::int32_t err = Root(create, &root)) return err;
    const std::string file = KeyFile(root, hive, path);
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
      if (!create) return kRegNotFound;
      StoreLock lock(root);
      if (!lock.Held()) return kRegAccessDenied;
      if (stat(file.c_str(), &st) != 0) {
        // Every step of the path becomes a key, as the platform makes them,
        // so that the keys above can be opened and list this one.
        for (std::size_t step = path.find('\\'); step != std::string::npos; step = path.find('\\', step + 1)) {
          const std::string above = KeyFile(root, hive, path.substr(0, step));
          if (stat(above.c_str(), &st) != 0 && !WriteKey(above, {})) return kRegAccessDenied;
        }
        if (!WriteKey(file, {})) return kRegAccessDenied;
        if (created) *created = true;
      }
    }
  }
  const RegKey id = NewHandle(hive, path);
  if (!id) return kRegInvalidParameter;
  *out = id;
  return kRegSuccess;
}

// The user's home folder: $HOME, else the user database's entry; "" when
// neither knows it.
std::string HomeFolder() {
  if (const char *home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

}  // namespace

std::string RegistryRootFolder() {
  if (const char *root = std::getenv("KX_REGISTRY_ROOT"); root && *root) return root;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.kxregistry";
}

std::string RegistryProblem() {
  const std::string root = RegistryRootFolder();
  if (root.empty())
    return "no registry folder: the home folder is unknown ($HOME is not set and the user database has no "
           "entry for this user); set KX_REGISTRY_ROOT";
  const RuntimeFolder check = CheckPrivateFolder(root, false);
  if (check.status == RuntimeFolderStatus::ok ||
      (check.status == RuntimeFolderStatus::hostError && check.hostErrno == ENOENT))
    return std::string();
  return check.Explanation();
}

std::int32_t RegOpenKeyEx(RegKey parent, const char *subKey, std::uint32_t, std::uint32_t, RegKey *out) {
  return OpenOrCreate(parent, subKey, false, out, nullptr);
}

std::int32_t RegCreateKeyEx(RegKey parent, const char *subKey, std::uint32_t, RegKey *out, bool *created) {
  return OpenOrCreate(parent, subKey, true, out, created);
}

std::int32_t RegCloseKey(RegKey key) {
  if (IsHive(key)) return kRegSuccess;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  Handle &h = Handles()[(key & 0xFFFF) - 1];
  h.inUse = false;
  h.path.clear();
  ++h.generation;
  return kRegSuccess;
}

std::int32_t RegQueryValueEx(RegKey key, const char *name, std::uint32_t *type, std::uint8_t *data,
                             std::uint32_t *size) {
  if (data && !size) return kRegInvalidParameter;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  std::string root;
  if (std::int32_t err = Root(false, &root)) return err;
  std::vector<Value> values;
  if (!ReadKey(KeyFile(root, hive, path), &values)) return kRegNotFound;
  for (const Value &v : values) {
    if (!SameName(v.name, name ? name : "")) continue;
    std::string bytes = v.data;
    if ((v.type == kRegSz || v.type == kRegExpandSz) && (bytes.empty() || bytes.back() != '\0')) bytes += '\0';
    if (type) *type = v.type;
    if (!size) return kRegSuccess;
    const std::uint32_t available = *size;
    *size = static_cast<std::uint32_t>(bytes.size());
    if (!data) return kRegSuccess;
    if (available < bytes.size()) return kRegMoreData;
    std::memcpy(data, bytes.data(), bytes.size());
    return kRegSuccess;
  }
  return kRegNotFound;
}

std::int32_t RegSetValueEx(RegKey key, const char *name, std::uint32_t type, const std::uint8_t *data,
                           std::uint32_t size) {
  if (!data && size) return kRegInvalidParameter;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  if (path.empty()) return kRegAccessDenied;  // values live in keys, not in hives
  std::string root;
  if (std::int32_t err = Root(false, &root)) return err;
  const std::string file = KeyFile(root, hive, path);
  const Value nv{name ? name : "", type, std::string(reinterpret_cast<const char *>(data), size)};
  // The same value again leaves the file as it is (the program sets its
  // file types at every start; each write is a file replaced). Whether it
  // is there is seen without the store's lock: a key file is only ever
  // replaced whole, so one reading is one state of the key, and finding
  // the value in it is as if this write had come then.
  std::vector<Value> values;
  if (ReadKey(file, &values) && HoldsValue(values, nv)) return kRegSuccess;
  StoreLock lock(root);
  if (!lock.Held()) return kRegAccessDenied;
  if (!ReadKey(file, &values)) return kRegNotFound;  // the key was deleted meanwhile
  if (HoldsValue(values, nv)) return kRegSuccess;
  bool replaced = false;
  for (Value &v : values) {
    if (SameName(v.name, nv.name.c_str())) {
      v = nv;
      replaced = true;
      break;
    }
  }
  if (!replaced) values.push_back(nv);
  return WriteKey(file, values) ? kRegSuccess : kRegAccessDenied;
}

std::int32_t RegSetKeyValue(RegKey parent, const char *subKey, const char *name, std::uint32_t type,
                            const std::uint8_t *data, std::uint32_t size) {
  if (!data && size) return kRegInvalidParameter;
  // A key that already holds the value is only read: one look at the
  // store's root and one reading of the key's file. Any other case (the
  // errors too) is the creation's and the setting's.
  const RegKeyValue value{subKey, name, type, data, size};
  if (RegKeyValuesHeld(parent, &value, 1)) return kRegSuccess;
  RegKey key = 0;
  if (std::int32_t err = RegCreateKeyEx(parent, subKey, kRegWrite, &key, nullptr)) return err;
  const std::int32_t err = RegSetValueEx(key, name, type, data, size);
  RegCloseKey(key);
  return err;
}

bool RegKeyValuesHeld(RegKey parent, const RegKeyValue *values, std::size_t count) {
  if (!values && count) return false;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string base, root;
  if (!Resolve(parent, &hive, &base) || Root(false, &root) != kRegSuccess) return false;
  const uid_t uid = geteuid();
  std::string path, text;
  for (std::size_t i = 0; i < count; ++i) {
    const RegKeyValue &v = values[i];
    if (!v.data && v.size) return false;
    if (!JoinPath(base, v.subKey, &path) || path.empty()) return false;
    if (!ReadKeyText(KeyFile(root, hive, path), uid, &text) ||
        !TextHoldsValue(text, v.name ? v.name : "", v.type,
                        std::string_view(reinterpret_cast<const char *>(v.data), v.size)))
      return false;
  }
  return true;
}

std::int32_t RegDeleteValue(RegKey key, const char *name) {
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  std::string root;
  if (std::int32_t err = Root(false, &root)) return err;
  StoreLock lock(root);
  if (!lock.Held()) return kRegAccessDenied;
  const std::string file = KeyFile(root, hive, path);
  std::vector<Value> values;
  if (!ReadKey(file, &values)) return kRegNotFound;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it->name, name ? name : "")) {
      values.erase(it);
      return WriteKey(file, values) ? kRegSuccess : kRegAccessDenied;
    }
  }
  return kRegNotFound;
}

std::int32_t RegDeleteKey(RegKey parent, const char *subKey) {
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string base, path;
  if (!Resolve(parent, &hive, &base)) return kRegInvalidHandle;
  if (!JoinPath(base, subKey, &path) || path.empty()) return kRegInvalidParameter;
  std::string root;
  if (std::int32_t err = Root(false, &root)) return err;
  StoreLock lock(root);
  if (!lock.Held()) return kRegAccessDenied;
  return unlink(KeyFile(root, hive, path).c_str()) == 0 ? kRegSuccess : kRegNotFound;
}

namespace {

// The key path a key file's name stands for: "%xx" back to its byte. False
// for a name this store did not write.
bool UnescapeFileName(const std::string &name, std::string *path) {
  path->clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *path += name[i];
      continue;
    }
    std::string byte;
    if (i + 2 >= name.size() || !Unhex(name.substr(i + 1, 2), &byte)) return false;
    *path += byte;
    i += 2;
  }
  return true;
}

}  // namespace

std::int32_t RegEnumKeyEx(RegKey key, std::uint32_t index, char *name, std::uint32_t *nameSize) {
  if (!name || !nameSize) return kRegInvalidParameter;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  // Every key file below the key gives the first step of its path; a set
  // keeps each name once and in byte order.
  std::set<std::string> names;
  std::string root;
  if (const std::int32_t err = Root(false, &root)) return err == kRegNotFound ? kRegNoMoreItems : err;
  const std::string folder = root + "/" + HiveFolder(hive);
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      const std::string file = entry->d_name;
      constexpr std::size_t kSuffix = 4;  // ".key"
      if (file.size() <= kSuffix || file.compare(file.size() - kSuffix, kSuffix, ".key") != 0) continue;
      std::string full;
      if (!UnescapeFileName(file.substr(0, file.size() - kSuffix), &full)) continue;
      if (!path.empty()) {
        if (full.size() <= path.size() + 1 || full.compare(0, path.size(), path) != 0 || full[path.size()] != '\\')
          continue;
        full.erase(0, path.size() + 1);
      }
      names.insert(full.substr(0, full.find('\\')));
    }
    closedir(dir);
  }
  if (index >= names.size()) return kRegNoMoreItems;
  const std::string &found = *std::next(names.begin(), index);
  if (found.size() + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, found.c_str(), found.size() + 1);
  *nameSize = static_cast<std::uint32_t>(found.size());
  return kRegSuccess;
}

std::int32_t RegEnumValue(RegKey key, std::uint32_t index, char *name, std::uint32_t *nameSize,
                          std::uint32_t *type) {
  if (!name || !nameSize) return kRegInvalidParameter;
  kxplat::PlainLock guard(gMutex);
  RegKey hive;
  std::string path;
  if (!Resolve(key, &hive, &path)) return kRegInvalidHandle;
  std::string root;
  if (const std::int32_t err = Root(false, &root)) return err == kRegNotFound ? kRegNoMoreItems : err;
  std::vector<Value> values;
  if (!ReadKey(KeyFile(root, hive, path), &values) || index >= values.size()) return kRegNoMoreItems;
  const Value &found = values[index];
  if (found.name.size() + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, found.name.c_str(), found.name.size() + 1);
  *nameSize = static_cast<std::uint32_t>(found.name.size());
  if (type) *type = found.type;
  return kRegSuccess;
}

}  // namespace kxplat
