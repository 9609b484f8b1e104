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
  ~CVyraInterfaceEnum() = default;
  CVyraInterfaceEnum(const CVyraInterfaceEnum &) = delete;
  CVyraInterfaceEnum &operator=(const CVyraInterfaceEnum &) = delete;

  // The count the library reported (0 when it failed).
  std::uint32_t BoardCount() const { return boardCount_; }
  const std::vector<VyraBoardEntry> &Entries() const { return entries_; }

 private:
  std::uint32_t boardCount_ = 0;
  std::vector<VyraBoardEntry> entries_;
};

// The registry value name of a board: "sn " and the serial in lower-case hex.
std::string SerialValueName(std::uint32_t serial);

// What a new interface file of a digital board is made from.
struct DigitalInterfaceFileSpec {
  std::string fileName;  // in the DATA folder, with its extension
  std::uint32_t serialNumber = 0;
  std::uint32_t interfaceType = 0;  // 32 or 64
};

// Makes a new interface file for a digital board: InterfaceName from the file
// name (no folder, no extension, at most 63 characters), Camera0 the first
// camera file of the DATA folder that supports the board's type (empty when
// none does), Camera1 to Camera3 empty, type and serial number set. The
// status of the first call that failed, else the save's.
std::uint32_t CreateDigitalInterfaceFile(DigitalInterfaceFileSpec spec);

// The InterfaceName of a file name: without folder and extension, cut to 63
// characters.
std::string InterfaceNameOfFile(const std::string &fileName);

}  // namespace qvvyra
