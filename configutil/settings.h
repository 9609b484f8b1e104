// The configuration utility's settings and the boards it last saw, both kept
// in its profile "vyraconfig.ini" in the Windows folder: section "Settings"
// is the utility's own, section "LastInterface" is shared with the explorer
// provider and VyraBoot (which write keys "img<n>"; keys match without case,
// so "Img0" here is their "img0").
#pragma once

#include <cstdint>
#include <string>

#include "afxwin.h"

namespace vyraconfig {

struct ScreenPosition {
  int x = 0;
  int y = 0;
};

// Loaded once at start, changed in place while the program runs, written
// back once at exit.
struct UtilitySettings {
  char lastBmpPath[320] = "";  // ends with a separator; empty: none yet
  int autoRangeRange = 8;
  int autoSnap = 0;
  int autoExpThresh1 = 169;
  int autoExpThresh2 = 255;
  int histoLogMode = 0;
  int onBoard = 0;
  int nbRingBuffers = 2;
  ScreenPosition mainWindow;
  ScreenPosition videoWindow;
  ScreenPosition histogram;
  ScreenPosition diagnostics;
};

// One slot per board in the driver interface library's order.
struct LastInterfaceEntry {
  std::uint32_t used = 0;  // matched or assigned in this run
  std::uint32_t serial = 0;
  char fileName[260] = "";
};

constexpr std::uint32_t kLastInterfaceSlots = 10;

struct LastInterfaceTable {
  LastInterfaceEntry entries[kLastInterfaceSlots];
  // Marks the slot as this run's board and file; false (nothing changed)
  // for a slot beyond the table or a name the entry cannot hold.
  bool Assign(std::uint32_t slot, std::uint32_t serial, const std::string &fileName);
};

// The sections and keys.
constexpr char kSettingsSection[] = "Settings";
constexpr char kLastInterfaceSection[] = "LastInterface";
// The profile's program name: the file is "vyraconfig.ini" whatever the case
// of the program's own name, as the provider and VyraBoot open it.
constexpr char kProfileName[] = "vyraconfig";

// Every field to its default, then each key read from the application's
// profile. A value that does not fit its field (LastBMPPath of 320 bytes or
// more, a last-interface name of 260 or more) reads as its default.
void LoadSettings(kxmfc::CWinApp &app, UtilitySettings *settings, LastInterfaceTable *table);
// Writes the twelve keys and Img0 to Img9 ("0," for a slot this run did not
// use).
void SaveSettings(kxmfc::CWinApp &app, const UtilitySettings &settings, const LastInterfaceTable &table);

// One "LastInterface" value as the table reads it: the serial before the
// first comma, the file name after it; without a comma the whole text is the
// name and the serial 0. False when the name does not fit.
bool ParseLastInterface(const std::string &text, std::uint32_t *serial, std::string *fileName);

// The process's settings and table.
UtilitySettings &Settings();
LastInterfaceTable &LastInterfaces();

}  // namespace vyraconfig
