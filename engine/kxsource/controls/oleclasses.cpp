// The OLE classes of the registry, as the container control's dialogs list
// them: controls (a "Control" key) and insertable documents (an
// "Insertable" key), each with its server, icon and name.
#include <algorithm>
#include <cstdio>
#include <string>

#include "hostpath.h"
#include "kxcontainr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "registry.h"

namespace {

using namespace kxplat;

// Returned when the CLSID key itself cannot be opened. A class below it that fails to open is
// passed over instead.
constexpr MgErr kNoClassKey = 4000;

// An open key, closed when the owner goes.
class Key {
 public:
  Key(RegKey parent, const char *sub) {
    // Zero stands for "not open", and both the test and the destructor rely on it, so a failed
    // open resets the handle whatever the call left in it.
    if (RegOpenKeyEx(parent, sub, 0, kRegRead, &key_) != kRegSuccess) key_ = 0;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  explicit operator bool() const { return key_ != 0; }
  RegKey get() const { return key_; }

 private:
  RegKey key_ = 0;
};

// The default value of a key below `parent` as text; empty when missing.
std::string Default(RegKey parent, const char *sub) {
  Key k(parent, sub);
  if (!k) return {};
  std::uint32_t type = 0, size = 0;
  // The first query asks for type and size only. Values that are not text, are empty or exceed
  // 4096 bytes count as missing.
  if (RegQueryValueEx(k.get(), "", &type, nullptr, &size) != kRegSuccess || (type != kRegSz && type != kRegExpandSz) ||
      size == 0 || size > 4096)
    return {};
  std::string text(size, '\0');
  if (RegQueryValueEx(k.get(), "", &type, reinterpret_cast<std::uint8_t *>(text.data()), &size) != kRegSuccess)
    return {};
  // The stored size may or may not include a terminator, and the value can change between the two
  // queries. The text is therefore cut to the size delivered, then at its first zero byte.
  text.resize(std::min<size_t>(size, text.size()));
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool Has(RegKey parent, const char *sub) { return bool(Key(parent, sub)); }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{8-4-4-4-12}" into 16 bytes in the order written.
bool ParseClassId(const std::string &name, uInt8 out[16]) {
  // 32 digits, four dashes and two braces make 38 characters. With a dash missing there are more
  // than 32 digits, which the checks on the digit pairs refuse. On failure `out` may already be
  // partly written.
  if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
  int byte = 0;
  for (size_t i = 1; i + 1 < name.size();) {
    if (name[i] == '-') {
      if (i != 9 && i != 14 && i != 19 && i != 24) return false;
      ++i;
      continue;
    }
    // The bound keeps the closing brace from being read as the second digit of a pair.
    const int hi = Hex(name[i]), lo = i + 2 < name.size() ? Hex(name[i + 1]) : -1;
    if (hi < 0 || lo < 0 || byte >= 16) return false;
    out[byte++] = uInt8(hi * 16 + lo);
    i += 2;
  }
  return byte == 16;
}

bool ServerExists(const std::string &server) {
  if (server.empty()) return false;
  std::FILE *f = OpenForReading(server);
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

MgErr EnumOLEClasses(OLEClassLists *lists) {
  if (!lists) return 1;
  // Cleared before the registry is opened, so a caller sees empty lists, not old ones, when that
  // fails.
  lists->controls.clear();
  lists->documents.clear();
  Key root(kRegClassesRoot, "CLSID");
  if (!root) return kNoClassKey;
  char name[256];
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t size = sizeof name;
    const std::int32_t r = RegEnumKeyEx(root.get(), i, name, &size);
    // A name too long for the buffer costs that one entry; other failures, the end of the list
    // among them, stop the loop.
    if (r == kRegMoreData) continue;
    if (r != kRegSuccess) break;
    Key cls(root.get(), name);
    if (!cls) continue;
    // A class with both keys is listed as a control only.
    const bool control = Has(cls.get(), "Control");
    if (!control && !Has(cls.get(), "Insertable")) continue;
    std::string server;
    if (Has(cls.get(), "InprocServer32")) server = Default(cls.get(), "InprocServer32");
    else if (Has(cls.get(), "LocalServer32")) server = Default(cls.get(), "LocalServer32");
    else continue;
    // "C:\App\w.exe /Automation" becomes "C:\App\w.exe", which ServerExists can open. A control's
    // server is a plain path and is kept whole.
    if (!control) {
      // A document server's command line: the path before its first
      // option, blanks in front of it dropped.
      server = server.substr(0, server.find('/'));
      while (!server.empty() && server.back() == ' ') server.pop_back();
    }
    OLEClassEntry e;
    if (!ParseClassId(name, e.clsid)) continue;
    e.name = Default(root.get(), name);
    e.icon = Default(cls.get(), "DefaultIcon");
    if (e.icon.empty()) e.icon = Default(cls.get(), "ToolBoxBitmap32");
    if (e.icon.size() > 255) e.icon.resize(255);
    e.serverFound = ServerExists(server) ? 1 : 0;
    (control ? lists->controls : lists->documents).push_back(std::move(e));
  }
  for (auto *list : {&lists->controls, &lists->documents}) {
    // The comparison is by bytes, so capitals precede small letters, and classes without a name
    // come first. Equal names keep the registry's order.
    std::stable_sort(list->begin(), list->end(),
                     [](const OLEClassEntry &a, const OLEClassEntry &b) { return a.name < b.name; });
    for (const OLEClassEntry &e : *list)
      DBPrintf("OLE class %s: icon %s, server %s", e.name.c_str(), e.icon.c_str(), e.serverFound ? "found" : "missing");
  }
  return mgNoErr;
}

// Splits "shell32.dll, -12" into "shell32.dll" and -12. The first comma divides, and after the
// digits nothing may follow, not even a blank. On failure the outputs stay untouched.
bool SplitIconReference(const std::string &ref, std::string *module, int32 *number) {
  const size_t comma = ref.find(',');
  if (comma == std::string::npos || comma == 0) return false;
  size_t at = comma + 1;
  while (at < ref.size() && ref[at] == ' ') ++at;
  bool negative = false;
  if (at < ref.size() && ref[at] == '-') negative = true, ++at;
  if (at >= ref.size()) return false;
  int64_t n = 0;
  for (; at < ref.size(); ++at) {
    // Testing n before it is multiplied keeps the 64-bit value from overflowing however many
    // digits follow; the test after the loop catches the last digit.
    if (ref[at] < '0' || ref[at] > '9' || n > 0x7FFFFFFF) return false;
    n = n * 10 + (ref[at] - '0');
  }
  if (n > 0x7FFFFFFF) return false;
  if (module) *module = ref.substr(0, comma);
  if (number) *number = int32(negative ? -n : n);
  return true;
}

MgErr OLEClassIconImage(const std::string &ref, ImageID *out) {
  if (!out) return mgArgErr;
  *out = 0;
  std::string module;
  int32 number = 0;
  if (!SplitIconReference(ref, &module, &number)) return mgArgErr;
  return IGetDLLBitmap(module.c_str(), number, out);
}
