// Interface files (".iid") and INI camera files (".icd"): INI files read into
// and written from the fixed records of vyrarecords.h, through two key tables
// that give each setting's key, value type, range, first file version and
// place in its record. Reading and writing are loops over those tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camtypes.h"
#include "ini.h"
#include "vyrarecords.h"
#include "vyrastatus.h"

// Value types of the key tables.
enum IniValueType : std::uint32_t {
  IniValueI16 = 0,
  IniValueU16 = 1,
  IniValueU32 = 2,
  IniValueI32 = 3,
  IniValueDouble = 4,
};

struct IniAttributeRow {
  const char *key;
  std::size_t offset;  // in the record
  IniValueType type;
  double min, max;
  std::uint32_t fromVersion;  // the first file version that has the key
  double defaultValue;        // interface settings only
};

extern const char kIniHeaderSection[];     // "QVVYRA_HEADER"
extern const char kIniInterfaceSection[];  // "INTERFACE_DATA"
extern const char kIniCameraSection[];     // "CAMERA_DATA"

// 33 rows, offsets into PCI_VYRA_ANALOG_DATA.
VYRACAM_API const IniAttributeRow *InterfaceAttributeTable(std::size_t *count);
// 147 rows, offsets into PCI_VYRA_ANALOG_CAMERA.
VYRACAM_API const IniAttributeRow *CameraAttributeTable(std::size_t *count);

// Ranged readers: 0, kVyraIniKey when the key is missing (destination kept),
// kVyraNotSupported when the value is outside [min, max] (destination kept).
VYRACAM_API VyraStatusCode GetIniI16(IniHandle ini, const char *section, const char *key, double min, double max,
                                     std::int16_t *dest);
VYRACAM_API VyraStatusCode GetIniU16(IniHandle ini, const char *section, const char *key, double min, double max,
                                     std::uint16_t *dest);
VYRACAM_API VyraStatusCode GetIniU32(IniHandle ini, const char *section, const char *key, double min, double max,
                                     std::uint32_t *dest);
VYRACAM_API VyraStatusCode GetIniI32(IniHandle ini, const char *section, const char *key, double min, double max,
                                     std::int32_t *dest);
VYRACAM_API VyraStatusCode GetIniDouble(IniHandle ini, const char *section, const char *key, double min, double max,
                                        double *dest);
// Reads a string into a buffer, always zero-terminated.
VYRACAM_API VyraStatusCode GetIniString(IniHandle ini, const char *section, const char *key, char *buffer,
                                        std::uint32_t size);

// Replacing writers: the key is removed first when it exists; 0 or
// kVyraIniKey.
VYRACAM_API VyraStatusCode PutIniI16(IniHandle ini, const char *section, const char *key, std::int16_t value);
VYRACAM_API VyraStatusCode PutIniU16(IniHandle ini, const char *section, const char *key, std::uint16_t value);
VYRACAM_API VyraStatusCode PutIniU32(IniHandle ini, const char *section, const char *key, std::uint32_t value);
VYRACAM_API VyraStatusCode PutIniI32(IniHandle ini, const char *section, const char *key, std::int32_t value);
VYRACAM_API VyraStatusCode PutIniDouble(IniHandle ini, const char *section, const char *key, double value);
VYRACAM_API VyraStatusCode PutIniString(IniHandle ini, const char *section, const char *key, const char *value);

VYRACAM_API VyraStatusCode ReadInterfaceFile(const char *path, PCI_VYRA_INTERFACE *record, std::uint32_t type);
VYRACAM_API VyraStatusCode WriteInterfaceFile(const char *path, PCI_VYRA_INTERFACE *record);
// Sets the type of a new or re-read record: a fresh analog block with its
// defaults for an analog type, none for any other.
VYRACAM_API VyraStatusCode SetInterfaceType(std::uint32_t type, PCI_VYRA_INTERFACE *record);
VYRACAM_API void BuildLookupTables(PCI_VYRA_INTERFACE *record);
VYRACAM_API void SetAnalogDataDefaults(PCI_VYRA_ANALOG_DATA *block);
// The board type of an interface file, without requiring a valid header.
VYRACAM_API VyraStatusCode ReadInterfaceFileType(const char *path, std::uint32_t *type);

VYRACAM_API VyraStatusCode ReadCameraFile(std::uint32_t interfaceType, const char *path,
                                          PCI_VYRA_ANALOG_CAMERA *record);
VYRACAM_API VyraStatusCode WriteCameraFile(const char *path, PCI_VYRA_ANALOG_CAMERA *record);
// The board types an INI camera file suits, by file version.
VYRACAM_API std::uint32_t ReadCameraInterfaceTypes(IniHandle ini, std::uint32_t version, std::uint32_t cameraType);

// The built-in defaults of a generic analog camera (camera types 0 to 5, 7
// and 8); other camera types leave the record unchanged.
VYRACAM_API VyraStatusCode InitAnalogCamera(std::uint32_t interfaceType, PCI_VYRA_ANALOG_CAMERA *record,
                                            std::uint32_t cameraType);
