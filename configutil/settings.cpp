/*
 * Moves the settings and the table of last seen boards between memory and the application's
 * profile. Two key tables pair profile keys with member pointers, and LoadSettings and
 * SaveSettings both walk them, so one new row is both read and written. Board slots pass through
 * ParseLastInterface on the way in and are rebuilt as serial, comma and name on the way out. Both
 * functions work on the objects they are given; Settings and LastInterfaces supply the process's
 * own.
 */
#include "settings.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "numbertext.h"

namespace vyraconfig {

namespace {

struct NumberKey {
  const char *key;
  int UtilitySettings::*field;
  int defaultValue;
};
// These defaults replace the structure's initial values when a key is absent, so they must agree
// with the initialisers in UtilitySettings.
constexpr NumberKey kNumbers[] = {
    {"ARRange", &UtilitySettings::autoRangeRange, 8},
    {"AutoSnap", &UtilitySettings::autoSnap, 0},
    {"AutoExpThresh1", &UtilitySettings::autoExpThresh1, 169},
    {"AutoExpThresh2", &UtilitySettings::autoExpThresh2, 255},
    {"HistoLogMode", &UtilitySettings::histoLogMode, 0},
    {"OnBoard", &UtilitySettings::onBoard, 0},
    {"NbRingBuffers", &UtilitySettings::nbRingBuffers, 2},
};

struct PositionKey {
  const char *key;
  ScreenPosition UtilitySettings::*field;
};
constexpr PositionKey kPositions[] = {
    {"IConfPos", &UtilitySettings::mainWindow},
    {"VidWinPos", &UtilitySettings::videoWindow},
    {"HistPos", &UtilitySettings::histogram},
    {"DiagPos", &UtilitySettings::diagnostics},
};

constexpr char kLastBmpPathKey[] = "LastBMPPath";
constexpr char kUnusedSlot[] = "0,";

std::string SlotKey(std::uint32_t slot) { return "Img" + std::to_string(slot); }

}  // namespace

// Both limits are checked before the entry is touched. A name may have at most 259 characters:
// clearing all 260 bytes before the copy supplies the terminator and removes the tail of a longer
// earlier name.
bool LastInterfaceTable::Assign(std::uint32_t slot, std::uint32_t serial, const std::string &fileName) {
  if (slot >= kLastInterfaceSlots || fileName.size() >= sizeof entries[slot].fileName) return false;
  LastInterfaceEntry &e = entries[slot];
  e.used = 1;
  e.serial = serial;
  std::memset(e.fileName, 0, sizeof e.fileName);
  std::memcpy(e.fileName, fileName.data(), fileName.size());
  return true;
}

bool ParseLastInterface(const std::string &text, std::uint32_t *serial, std::string *fileName) {
  *serial = 0;
  fileName->clear();
  const std::size_t comma = text.find(',');
  // Only the first comma splits: "7,a,b" gives serial 7 and the name "a,b".
  std::string name = comma == std::string::npos ? text : text.substr(comma + 1);
  // Both outputs are already reset, so a refusal hands back serial 0 and an empty name.
  if (name.size() >= sizeof LastInterfaceEntry{}.fileName) return false;
  if (comma != std::string::npos) {
    // Serials are written in decimal without sign by every writer; a number
    // that does not fit 32 bits keeps its low bits, as "%d" stored it.
    const std::string number = text.substr(0, comma);
    const char *p = number.c_str();
    long long v = 0;
    // Text that does not parse leaves the serial 0 and the call still succeeds. A parsed
    // 4294967297 becomes 1.
    if (qvvyra::ParseDecimal(&p, &v)) *serial = static_cast<std::uint32_t>(v);
  }
  *fileName = std::move(name);
  return true;
}

void LoadSettings(kxmfc::CWinApp &app, UtilitySettings *settings, LastInterfaceTable *table) {
  *settings = UtilitySettings{};
  *table = LastInterfaceTable{};
  const std::string path = app.GetProfileString(kSettingsSection, kLastBmpPathKey, "").str();
  if (path.size() < sizeof settings->lastBmpPath) std::memcpy(settings->lastBmpPath, path.c_str(), path.size() + 1);
  for (const NumberKey &k : kNumbers)
    settings->*k.field = static_cast<int>(app.GetProfileInt(kSettingsSection, k.key, k.defaultValue));
  for (const PositionKey &k : kPositions) {
    const std::string text = app.GetProfileString(kSettingsSection, k.key, "0,0").str();
    ScreenPosition p;
    // "%d,%d": what was read stays when the rest is not there.
    qvvyra::ParsePosition(text.c_str(), &p.x, &p.y);
    settings->*k.field = p;
  }
  for (std::uint32_t slot = 0; slot < kLastInterfaceSlots; ++slot) {
    const std::string text = app.GetProfileString(kLastInterfaceSection, SlotKey(slot).c_str(), kUnusedSlot).str();
    std::uint32_t serial = 0;
    std::string name;
    LastInterfaceEntry &e = table->entries[slot];
    if (ParseLastInterface(text, &serial, &name)) {
      e.serial = serial;
      std::memcpy(e.fileName, name.c_str(), name.size() + 1);
    }
    // A loaded slot keeps its serial and name but counts as unused; unless it is marked during the
    // run, SaveSettings replaces its value with "0,".
    e.used = 0;
  }
}

void SaveSettings(kxmfc::CWinApp &app, const UtilitySettings &settings, const LastInterfaceTable &table) {
  // The bounded length keeps the read inside the array even if no terminator is present.
  app.WriteProfileString(kSettingsSection, kLastBmpPathKey,
                         std::string(settings.lastBmpPath, strnlen(settings.lastBmpPath, sizeof settings.lastBmpPath))
                             .c_str());
  for (const NumberKey &k : kNumbers) app.WriteProfileInt(kSettingsSection, k.key, settings.*k.field);
  for (const PositionKey &k : kPositions) {
    char text[32];
    const ScreenPosition &p = settings.*k.field;
    // Two ints of up to 11 characters, a comma and the terminator need at most 24 bytes, so the
    // text is not cut.
    std::snprintf(text, sizeof text, "%d,%d", p.x, p.y);
    app.WriteProfileString(kSettingsSection, k.key, text);
  }
  for (std::uint32_t slot = 0; slot < kLastInterfaceSlots; ++slot) {
    const LastInterfaceEntry &e = table.entries[slot];
    const std::string value =
        e.used ? std::to_string(e.serial) + "," + std::string(e.fileName, strnlen(e.fileName, sizeof e.fileName))
               : kUnusedSlot;
    app.WriteProfileString(kLastInterfaceSection, SlotKey(slot).c_str(), value.c_str());
  }
}

UtilitySettings &Settings() {
  static UtilitySettings settings;
  return settings;
}

LastInterfaceTable &LastInterfaces() {
  static LastInterfaceTable table;
  return table;
}

}  // namespace vyraconfig
