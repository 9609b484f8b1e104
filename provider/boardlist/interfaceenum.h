// The board list: every frame-grabber board that the driver interface
// library reports, with its model, interface type and interface name.
//
// Building the list also keeps the names in step: each board's interface name
// lives in the registry value "sn <serial in hex>" of the product's
// "Configuration" key; a board without a name, or whose named interface file
// does not open, gets the first name "img<n>" that no value of the key holds
// (a file that another process holds open keeps its board's name).
// Values that belong to no board present (and are none of the dialogs'
// settings) are removed, at most 15 in one run. The list is written to the
// section "LastInterface" of "vyraconfig.ini" in the Windows folder, one key
// "img<position>" per board with the value "<serial in decimal>,<name>"; the
// file's other sections (the configuration utility's settings) are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvvyra {

struct VyraBoardEntry {
  std::uint32_t serialNumber = 0;
  std::uint32_t modelCode = 0;
  std::uint32_t interfaceType = 0;
  std::uint32_t pciId = 0;
  std::uint32_t revision = 0;
  // "img0" for a name given in this run, the registry value's data followed
  // by ".iid" for one that was there; empty when the registry could not be
  // reached (the board is then unnamed).
  std::string interfaceName;
};

// The most boards the list holds, and the most stale registry values removed
// in one run.
constexpr std::uint32_t kMaxBoards = 50;
constexpr std::uint32_t kMaxStaleValues = 15;

// The product key below the local machine's hive, its value naming the
// current version, and the key of the names below "<product>\<version>".
constexpr char kProductKey[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";
constexpr char kCurrentVersionValue[] = "CurrentVersion";
constexpr char kConfigurationKey[] = "Configuration";
// The settings file in the Windows folder and its section.
constexpr char kConfigIniName[] = "vyraconfig.ini";
constexpr char kLastInterfaceSection[] = "LastInterface";

class CVyraInterfaceEnum {
 public:
  // Builds the list (see above). Nothing is shown and nothing is returned: a
  // step that fails leaves the list shorter.
  CVyraInterfaceEnum();
  virtual ~CVyraInterfaceEnum() = default;
  CVyraInterfaceEnum(const CVyraInterfaceEnum &) = delete;
  CVyraInterfaceEnum &operator=(const CVyraInterfaceEnum &) = delete;

  // The count the library reported (0 when it failed).
  std::uint32_t BoardCount() const { return boardCount_; }
  const std::vector<VyraBoardEntry> &Entries() const { return entries_; }

  // The board's registered name ("sn <serial>"); "Null" and false when the
  // key or the value is missing, or when its data could not name a file of
  // the DATA folder (a separator, ":" or "..", or longer than 255 bytes).
  static bool GetInterfaceName(std::uint32_t serial, std::string *name);
  // Registers the board's name, making the key when it is missing; false
  // when it cannot be written or the name could not name a file of the DATA
  // folder (the empty name, which gives a board up, is allowed).
  static bool SetInterfaceName(std::uint32_t serial, const std::string &name);
  // Whether any value of the key holds exactly this data (case counts);
  // false when the key does not open.
  static bool IsInterfaceNameInUse(const std::string &name);
  // One stale pass: deletes the values that are no setting and no board's of
  // the serials given, at most kMaxStaleValues of them; whether the last
  // deletion succeeded (false when there was nothing to delete).
  static bool RemoveStaleEntries(const std::uint32_t *serials, std::uint32_t count);
  // Renames a registered board: true when its value was there and written.
  static bool RenameInterface(std::uint32_t serial, const std::string &newName);

 private:
  std::uint32_t boardCount_ = 0;
  std::vector<VyraBoardEntry> entries_;
};

// The path of the Configuration key below the local machine's hive
// ("<product>\<current version>\Configuration"); false when the product's
// current version is not recorded (or longer than 255 bytes).
bool ConfigurationKeyPath(std::string *path);

// The registry value name of a board: "sn " and the serial in lower-case hex.
std::string SerialValueName(std::uint32_t serial);

// Whether a name from the registry or a user may name a file of the DATA
// folder: not empty, no folder separator, no ":" and no "..".
bool IsSafeInterfaceName(const std::string &name);

// The saved screen positions of the dialogs and sheets (values "DiagDlg",
// "MaxBufDlg", "HistDlg", "PropPages" of the Configuration key, "%d,%d")
// and the two display modes ("HistoLogMode", "RefreshMode", "%d").
enum PositionKind : std::uint32_t { kDiagDlgPosition, kMaxBufDlgPosition, kHistDlgPosition, kPropPagesPosition };
enum ModeKind : std::uint32_t { kHistoLogMode, kRefreshMode };
// The position, each coordinate outside the screen taken as 0; 0, 0 and
// false when the value is missing or unreadable, or the kind unknown.
bool LoadPosition(std::uint32_t kind, int *x, int *y);
bool SavePosition(std::uint32_t kind, int x, int y);
// The mode's number; 0 when the value is missing.
void LoadMode(std::uint32_t kind, int *value);
bool SaveMode(std::uint32_t kind, int value);

// What a new interface file is made from.
struct NewInterfaceFile {
  std::string fileName;  // in the DATA folder, with its extension
  std::uint32_t serialNumber = 0;
  std::uint32_t interfaceType = 0;
};

// The file name of an interface name: ".iid" appended unless its last four
// characters are exactly ".iid".
std::string InterfaceFileName(const std::string &name);

// Makes a new interface file for an analog board: InterfaceName from the file
// name, the camera file in all four channels (empty: the type's own,
// "ntsc.icd" for the 2861 and "rs170.icd" for the others), type and serial
// number (in the record and the analog block) set. The status of the first
// call that failed, else the save's.
std::uint32_t CreateAnalogInterfaceFile(NewInterfaceFile file, const std::string &camera = "");

// Makes a new interface file for a digital board: InterfaceName from the file
// name (no folder, no extension, at most 63 characters), Camera0 the first
// camera file of the DATA folder that supports the board's type (empty when
// none does), Camera1 to Camera3 empty, type and serial number set. The
// status of the first call that failed, else the save's.
std::uint32_t CreateDigitalInterfaceFile(NewInterfaceFile file);

// Gives a board its interface file: one of its type that opens gets the
// board's serial number (a save); one of another type, one that is missing
// and one that is no interface file is made anew. Any other file is kept as
// it is and its status returned: one that another process holds
// (0xBFF6002E), one whose camera files do not all open, one that fails to
// read for a passing reason. 0 when the file was adopted or made.
// A new analog file names `analogCamera` as CreateAnalogInterfaceFile does.
std::uint32_t AdoptOrCreateInterfaceFile(const NewInterfaceFile &file, const std::string &analogCamera = "");

// The InterfaceName of a file name: without folder and extension, cut to 63
// characters.
std::string InterfaceNameOfFile(const std::string &fileName);

}  // namespace qvvyra
