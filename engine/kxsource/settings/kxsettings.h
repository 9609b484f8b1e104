// The start-up settings: the 904-byte block of current settings and its
// compiled twin of defaults, the configuration keys addressed by number
// (item n of string list 11400 names key n), the start-up read of those keys,
// the VI search path, the VI server's access lists and the engine strings.
#pragma once

#include "mgconfig.h"
#include "mgpath.h"
#include "mgrect.h"
#include "mgsort.h"
#include "mgtypes.h"

constexpr int32 kLastCfgKey = 205;

// The current standard folders that have a slot in the block.
enum SettingsFolder { kSetViLib, kSetHelp, kSetProject, kSetTemp, kSettingsFolderCount };

struct StartupSettings {
  // Key n's value at key[n]: colours (0x00RRGGBB), booleans (0 or 1),
  // integers, float32 bits (the print margins), the chosen font slot
  // (appFont: 0, 1 or 2; dialogFont: 9, 10 or 11) and the history user
  // source (historyUserSource: 1-3).
  int32 key[kLastCfgKey + 1];
  Rect newVIRect;                       // newVIWindowRect, moved to top 0, left 0
  Path folder[kSettingsFolderCount];    // current vi.lib, help, project, temporary folder
  UHandle menuSetName;                  // a length-byte string ("default")
  HObjList searchPath;                  // viSearchPath: relative or absolute paths
  int32 foundVIIndex;                   // the "<foundvi>" entry, -1 when none
  int32 foundVISubfolders;              // its entry has the component "*"
  CPStrHandle tcpAccess, viAccess;      // server.tcp.access, server.vi.access
  int32 warnMin, abortMin;              // kilobytes
  int32 enableAutoScales, enableMultiScales, hiddenToolsDeveloperMode;
  int32 textStyle[2];                   // style words of the two default text styles
  int32 reserved;
};
static_assert(sizeof(StartupSettings) == 904, "the settings block is 904 bytes");

// The value kinds of the key table; Named keys are read elsewhere.
enum CfgKeyKind : int32 { kKeyColour, kKeyRect, kKeyString, kKeyBoolean, kKeyInteger, kKeyPath, kKeyPathList,
                          kKeyStringList, kKeyFloat, kKeyNamed };

// A row of the key table. A default with kSysColorFlag set stands for the
// system colour of the index in its low byte (taken at start-up).
struct CfgKeyRow {
  int32 number;
  const char *name;
  CfgKeyKind kind;
  int32 def;
};
constexpr int32 kSysColorFlag = 0x40000000;
// The row of key n, null when the table has none.
const CfgKeyRow *CfgKeyRowOf(int32 n);
// Every row, in number order.
const CfgKeyRow *CfgKeyTable(int32 *count);

// The current settings and the compiled defaults.
StartupSettings &Settings();
const StartupSettings &DefaultSettings();
// Step 1 of start-up: the defaults over the current block (handles and
// folders of the current block are given up first).
void ResetSettingsToDefaults();
// Disposes the handles and paths of the current block.
void DisposeSettings();
// The default search path (five symbolic entries); built on first use.
HObjList DefaultSearchPath();
// Appends a folder to the VI search path (viSearchPath) and writes the setting;
// a folder already on the path is not added twice.
MgErr AddSearchPathFolder(::Path folder);

// Item n of list 11400 in a static length-byte buffer (overwritten by the
// next call); a missing item is a manager-error report and leaves the
// buffer as it was.
ConstPStr GetCfgKeyName(int32 n);
// Reads key n into destination as CfgGetDefault does.
MgErr CfgGetKey(int32 kind, int32 n, void *destination);
// The boolean, integer or colour value of key n read from the file into
// value (unchanged when missing); the result of the read.
MgErr CfgReadNumber(int32 n, int32 *value);

// Reads the start-up keys in their order into the current settings.
void ReadStartupSettings();
// The engine string index (0 to 64) into out; default (or empty) and the
// lookup's error when it cannot be had, 1 for an index outside 0-64.
extern "C" MgErr GetEngineString(int32 index, PStr out, ConstPStr def);
