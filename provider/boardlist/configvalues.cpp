// The dialogs' saved positions and the display modes, kept beside the board
// names in the Configuration key.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "interfaceenum.h"
#include "numbertext.h"
#include "registry.h"
#include "winapi.h"

namespace qvvyra {

namespace {

// Indexed by PositionKind, so the order must follow that enum. A name added here also belongs in
// kSettingValues of interfaceenum.cpp, or RemoveStaleEntries deletes the value as stale.
constexpr const char *kPositionValues[] = {"DiagDlg", "MaxBufDlg", "HistDlg", "PropPages"};
// Indexed by ModeKind, in the same way.
constexpr const char *kModeValues[] = {"HistoLogMode", "RefreshMode"};

// The value's text in a 256-byte room; false when missing, no text or longer.
bool ReadValue(const char *name, char (&text)[256]) {
  std::string path;
  if (!ConfigurationKeyPath(&path)) return false;
  kxplat::RegKey key = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, path.c_str(), 0, kxplat::kRegRead, &key) != 0) return false;
  // One byte is held back for the terminator set below, because registry text need not be stored
  // with one.
  std::uint32_t type = 0, size = sizeof text - 1;
  const bool ok = kxplat::RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t *>(text), &size) == 0 &&
                  type == kxplat::kRegSz;
  kxplat::RegCloseKey(key);
  if (ok) text[size < sizeof text ? size : sizeof text - 1] = '\0';
  return ok;
}

// Makes the Configuration key when it is missing, but still fails if the product's current version
// is not recorded, since the path depends on it.
bool WriteValue(const char *name, const char *text) {
  std::string path;
  if (!ConfigurationKeyPath(&path)) return false;
  kxplat::RegKey key = 0;
  if (kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, path.c_str(), kxplat::kRegWrite, &key, nullptr) != 0)
    return false;
  // The length counts the terminator: "12,34" is stored as 6 bytes.
  const bool ok = kxplat::RegSetValueEx(key, name, kxplat::kRegSz, reinterpret_cast<const std::uint8_t *>(text),
                                        static_cast<std::uint32_t>(std::strlen(text) + 1)) == 0;
  kxplat::RegCloseKey(key);
  return ok;
}

}  // namespace

bool LoadPosition(std::uint32_t kind, int *x, int *y) {
  *x = *y = 0;
  char text[256];
  if (kind >= std::size(kPositionValues) || !ReadValue(kPositionValues[kind], text)) return false;
  // Parsed into locals, so a text that fails halfway leaves the caller with 0, 0.
  int px = 0, py = 0;
  if (!ParsePosition(text, &px, &py)) return false;
  // A position saved on a larger screen would put the window out of sight.
  *x = px < 0 || px > kxplat::GetSystemMetrics(kxplat::SM_CXSCREEN) ? 0 : px;
  *y = py < 0 || py > kxplat::GetSystemMetrics(kxplat::SM_CYSCREEN) ? 0 : py;
  // Still true when a coordinate was replaced: on a screen 1920 wide, "2500,40" loads as 0, 40.
  return true;
}

bool SavePosition(std::uint32_t kind, int x, int y) {
  if (kind >= std::size(kPositionValues)) return false;
  char text[32];
  // Nothing is checked against the screen here; LoadPosition does that with the screen of its own
  // time.
  std::snprintf(text, sizeof text, "%d,%d", x, y);
  return WriteValue(kPositionValues[kind], text);
}

void LoadMode(std::uint32_t kind, int *value) {
  *value = 0;
  char text[256];
  if (kind >= std::size(kModeValues) || !ReadValue(kModeValues[kind], text)) return;
  const char *p = text;
  // Unreadable text ends as mode 0, just like a missing value, so the caller cannot tell them
  // apart.
  if (!ParseInt(&p, value)) *value = 0;
}

bool SaveMode(std::uint32_t kind, int value) {
  if (kind >= std::size(kModeValues)) return false;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WriteValue(kModeValues[kind], text);
}

}  // namespace qvvyra
