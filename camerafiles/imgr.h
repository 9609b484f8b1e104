// The imgr... file-registry interface: find, open, create, change, save and
// close the interface files and camera files of the DATA folder through
// handles (IMGR_OBJECT) whose data pointer leads to the record of the file.
// Every export uses the standard calling convention and returns a
// VyraStatusCode (the path getters 0 or -1).
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"
#include "vyrarecords.h"
#include "vyrastatus.h"

#if defined(__i386__)
#define VYRA_STDCALL __attribute__((stdcall))
#else
#define VYRA_STDCALL
#endif

constexpr std::uint32_t kImgrMagic = 0x0A0A77FA;
constexpr std::uint32_t kImgrKindCamera = 1;
constexpr std::uint32_t kImgrKindInterface = 2;
// The one attribute of interface handles: the board's serial number.
constexpr std::uint32_t kImgrAttrSerialNumber = 0x3FF70001;

// The operation slots hold one signature per slot for every kind of handle;
// each kind's functions adapt their arguments to it.
struct IMGR_OBJECT {
  std::uint32_t Magic;
  std::uint32_t Kind;
  VyraStatusCode (*SetAttribute)(void *record, std::uint32_t attribute, std::uint32_t value);
  VyraStatusCode (*GetAttribute)(void *record, std::uint32_t attribute, std::uint32_t *value);
  void *Data;
  VyraStatusCode (*AllocData)(void **out);
  VyraStatusCode (*FreeData)(void **data);
  VyraStatusCode (*InitForType)(std::uint32_t interfaceType, void *data, std::uint32_t cameraType);
  VyraStatusCode (*LoadFile)(std::uint32_t interfaceType, const char *path, void *data);
  VyraStatusCode (*SaveFile)(const char *path, void *data);
  VyraStatusCode (*Lock)(void *record);
  VyraStatusCode (*Unlock)(void *record);
  std::uint32_t (*IsLocked)(void *record);
  VyraStatusCode (*Release)(void *record);
};
static_assert(sizeof(IMGR_OBJECT) == 56);
static_assert(offsetof(IMGR_OBJECT, Kind) == 4);
static_assert(offsetof(IMGR_OBJECT, Data) == 16);
static_assert(offsetof(IMGR_OBJECT, Release) == 52);

struct IMGR_INTERFACE_ENTRY {
  std::uint32_t InterfaceType;
  char InterfaceName[64];
  char FileName[260];
  std::uint32_t Reserved;
};
static_assert(sizeof(IMGR_INTERFACE_ENTRY) == 332);

struct IMGR_CAMERA_ENTRY {
  std::uint32_t CameraType;      // VyraCameraType; 6 for a text camera file
  std::uint32_t InterfaceTypes;  // imgItypeEnum bits
  char Name[64];
  char Manufacturer[64];
  char FileName[260];
};
static_assert(sizeof(IMGR_CAMERA_ENTRY) == 396);

extern "C" {
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrGetInterfaceType(const char *path, std::uint32_t *type);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrGetCameraType(const char *path, std::uint32_t *interfaceTypes,
                                                          std::uint32_t *cameraType);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrNewCamera(IMGR_OBJECT **out, std::uint32_t interfaceType,
                                                      std::uint32_t cameraType);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrOpenCamera(std::uint32_t interfaceType, IMGR_OBJECT **out,
                                                       const char *fileName);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrSaveCamera(IMGR_OBJECT *handle, const char *fileName);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrNewInterface(IMGR_OBJECT **out, std::uint32_t interfaceType);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrOpenInterfaceName(IMGR_OBJECT **out, const char *name);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrSaveInterface(IMGR_OBJECT *handle, const char *fileName);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrDispose(IMGR_OBJECT *handle);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrSetAttribute(IMGR_OBJECT *handle, std::uint32_t attribute,
                                                         std::uint32_t value);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrGetAttribute(IMGR_OBJECT *handle, std::uint32_t attribute,
                                                         std::uint32_t *value);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrLock(IMGR_OBJECT *handle);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrUnLock(IMGR_OBJECT *handle);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrFindCameras(std::uint32_t *count, IMGR_CAMERA_ENTRY **list);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrFindInterfaces(std::uint32_t *count, IMGR_INTERFACE_ENTRY **list);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrFree(void *list);
VYRACAM_API std::int32_t VYRA_STDCALL imgrGetDataPath(char *buffer);
VYRACAM_API std::int32_t VYRA_STDCALL imgrGetCameraInfoPath(char *buffer);
VYRACAM_API std::int32_t VYRA_STDCALL imgrGetImagesPath(char *buffer);
// One entry point under both names: does nothing.
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrDeleteCamera(void *unused);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrDeleteInterface(void *unused);
// One entry point under both names: not supported.
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrGetName(void *a, void *b, void *c);
VYRACAM_API VyraStatusCode VYRA_STDCALL imgrQueryNames(void *a, void *b, void *c);
}

// The library's per-process state: the three folders fixed from the registry,
// the environment or the default (datapath.h), the interface-lock mutex and
// the shared lock table. Attached on first use; detaching drops it, so that
// the next use fixes the folders again.
// An attach fails when the cross-process objects are refused (their private
// folder made by another user, a link planted in its place, ...): every
// lock call then fails, and the reason, naming the folder and what is wrong
// with it, goes once to the debugger's channel (debugger.h) and stays for
// ImgrAttachProblem until an attach succeeds or the state is detached.
VYRACAM_API bool ImgrProcessAttach();
VYRACAM_API void ImgrProcessDetach();
VYRACAM_API std::string ImgrAttachProblem();

// Operations behind the handle slots and the list readers.
VYRACAM_API VyraStatusCode InitDigitalCamera(std::uint32_t interfaceType, PCI_VYRA_DIGITAL_CAMERA *block,
                                             std::uint32_t cameraType);
VYRACAM_API VyraStatusCode SetInterfaceAttribute(PCI_VYRA_INTERFACE *record, std::uint32_t attribute,
                                                 std::uint32_t value);
VYRACAM_API VyraStatusCode GetInterfaceAttribute(PCI_VYRA_INTERFACE *record, std::uint32_t attribute,
                                                 std::uint32_t *value);
VYRACAM_API VyraStatusCode LockInterface(PCI_VYRA_INTERFACE *record);
VYRACAM_API VyraStatusCode UnlockInterface(PCI_VYRA_INTERFACE *record);
VYRACAM_API std::uint32_t IsInterfaceLocked(PCI_VYRA_INTERFACE *record);
VYRACAM_API VyraStatusCode ReleaseInterfaceLocks(PCI_VYRA_INTERFACE *record);
// Classifies a text camera file from its header: the OR of its sections'
// board types and its camera class; name and manufacturer (64-byte buffers,
// may be null) get the model and maker, always zero-terminated.
VYRACAM_API VyraStatusCode ReadTextCameraHeader(const char *path, std::uint32_t *interfaceTypes,
                                                std::uint32_t *cameraClass, char *name, char *manufacturer);
