// The imgr... exports: handles over interface and camera records, opening and
// saving files of the DATA folder, and the lists of the folder's files.
#include "imgr.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "datapath.h"
#include "digitalblock.h"
#include "hostsys.h"
#include "ini.h"
#include "inifiles.h"
#include "imgrstate.h"
#include "interfaceinfo.h"

namespace {

// The handles this library made and has not disposed of. A handle is
// checked here before its memory is read, so that a stale or made-up pointer
// gives a status instead of a fault.
std::mutex gHandlesMutex;
// Callers hold gHandlesMutex while they use the set. The set is allocated once and not deleted, so
// it can still be used while static objects are being destroyed at exit.
std::set<const IMGR_OBJECT *> &LiveHandles() {
  static auto *handles = new std::set<const IMGR_OBJECT *>;
  return *handles;
}

// The set is searched by pointer value alone. Magic is read only after the pointer was found, so
// memory the library does not own is not touched.
bool IsValidHandle(const IMGR_OBJECT *handle) {
  if (!handle) return false;
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  return LiveHandles().count(handle) && handle->Magic == kImgrMagic;
}

// Makes a handle with no slots and no Data. calloc leaves both null, and later code relies on
// that: a slot its Fill function does not set tests as null in the exports.
IMGR_OBJECT *NewHandle(std::uint32_t kind) {
  auto *handle = static_cast<IMGR_OBJECT *>(std::calloc(1, sizeof(IMGR_OBJECT)));
  if (!handle) return nullptr;
  handle->Magic = kImgrMagic;
  handle->Kind = kind;
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  // The handle enters the set only when Magic and Kind are in place, since IsValidHandle may see
  // it from then on.
  LiveHandles().insert(handle);
  return handle;
}

// Frees the handle alone. Data must have been released through FreeData before, because its
// pointer is lost here.
void FreeHandle(IMGR_OBJECT *handle) {
  {
    std::lock_guard<std::mutex> guard(gHandlesMutex);
    // The entry goes before the memory does. After free, calloc could give the same address to a
    // new handle on another thread, and a late erase would then drop that live handle from the
    // set.
    LiveHandles().erase(handle);
  }
  std::memset(handle, 0, sizeof *handle);
  std::free(handle);
}

bool IsAnalogType(std::uint32_t type) { return (type & kAnalogItypeMask) != 0; }
bool IsDigitalType(std::uint32_t type) { return (type & kDigitalItypeMask) != 0; }

// A file of the DATA folder: the folder, a backslash and the name (the
// doubled separator is harmless). A name that could leave the folder ("\",
// "/", ":" or "..") or a path over 260 bytes is refused.
VyraStatusCode DataFilePath(const char *name, bool checkName, std::string *path) {
  // The null test comes first because strpbrk and strstr need a real string. checkName is off only
  // for names that came from the folder listing.
  if (!name) return kVyraArg2;
  if (checkName && (std::strpbrk(name, "\\/:") || std::strstr(name, ".."))) return kVyraArg2;
  *path = CameraDataFolder() + "\\" + name;
  // The length compared leaves out the ending zero, so a path that passes still fits with its zero
  // in a buffer of kImgrMaxPath bytes.
  if (path->size() >= kImgrMaxPath) return kVyraArg2;
  return 0;
}

// Cuts the text to size - 1 bytes, and the zero fill supplies the terminator: 70 bytes of text
// into a 64-byte field keep the first 63. size must be at least 1, or size - 1 would wrap around.
void CopyName(char *dest, std::size_t size, const std::string &text) {
  std::memset(dest, 0, size);
  std::memcpy(dest, text.data(), std::min(text.size(), size - 1));
}

// --- Slots of the three kinds of handles ---------------------------------

VyraStatusCode AllocInterfaceRecord(void **out) {
  *out = std::calloc(1, sizeof(PCI_VYRA_INTERFACE));
  return *out ? 0 : kVyraNoMemory;
}

// The record owns its AnalogData block, which is freed first while the record can still be read.
// The camera handles in the record are not freed here; imgrDispose closes them before it calls
// this.
VyraStatusCode FreeInterfaceRecord(void **data) {
  if (auto *record = static_cast<PCI_VYRA_INTERFACE *>(*data)) {
    std::free(record->AnalogData);
    std::free(record);
  }
  *data = nullptr;
  return 0;
}

VyraStatusCode AllocAnalogCamera(void **out) {
  *out = std::calloc(1, sizeof(PCI_VYRA_ANALOG_CAMERA));
  return *out ? 0 : kVyraNoMemory;
}

// An analog camera is one flat block with nothing else to release, and free accepts null.
VyraStatusCode FreeAnalogCamera(void **data) {
  std::free(*data);
  *data = nullptr;
  return 0;
}

VyraStatusCode AllocDigitalCamera(void **out) {
  auto *block = static_cast<PCI_VYRA_DIGITAL_CAMERA *>(std::calloc(1, sizeof(PCI_VYRA_DIGITAL_CAMERA)));
  *out = block;
  if (!block) return kVyraNoMemory;
  // calloc left Size at zero, so it is set here to the same constant that the load calls pass as
  // the block's size. Camera stays null until a camera is loaded.
  block->Size = kDigitalCameraBlockSize;
  return 0;
}

VyraStatusCode FreeDigitalCamera(void **data) {
  if (auto *block = static_cast<PCI_VYRA_DIGITAL_CAMERA *>(*data)) {
    // The pointer is saved first because it lives in the block that the next statement frees.
    CameraInfo *camera = block->Camera;
    std::free(block);
    DeleteCameraObject(camera);
  }
  *data = nullptr;
  return 0;
}

// The slot functions from here on only cast the data pointer and put the arguments in the order of
// the function behind them. An interface has no camera type, so the last argument is ignored.
VyraStatusCode InitInterfaceSlot(std::uint32_t type, void *data, std::uint32_t) {
  return SetInterfaceType(type, static_cast<PCI_VYRA_INTERFACE *>(data));
}
VyraStatusCode InitAnalogSlot(std::uint32_t type, void *data, std::uint32_t cameraType) {
  return InitAnalogCamera(type, static_cast<PCI_VYRA_ANALOG_CAMERA *>(data), cameraType);
}
VyraStatusCode InitDigitalSlot(std::uint32_t type, void *data, std::uint32_t cameraType) {
  return InitDigitalCamera(type, static_cast<PCI_VYRA_DIGITAL_CAMERA *>(data), cameraType);
}

VyraStatusCode LoadInterfaceSlot(std::uint32_t type, const char *path, void *data) {
  return ReadInterfaceFile(path, static_cast<PCI_VYRA_INTERFACE *>(data), type);
}
VyraStatusCode LoadAnalogSlot(std::uint32_t type, const char *path, void *data) {
  return ReadCameraFile(type, path, static_cast<PCI_VYRA_ANALOG_CAMERA *>(data));
}
VyraStatusCode LoadDigitalSlot(std::uint32_t type, const char *path, void *data) {
  return LoadTextCamera(type, path, static_cast<PCI_VYRA_DIGITAL_CAMERA *>(data), kDigitalCameraBlockSize);
}

VyraStatusCode SaveInterfaceSlot(const char *path, void *data) {
  return WriteInterfaceFile(path, static_cast<PCI_VYRA_INTERFACE *>(data));
}
VyraStatusCode SaveAnalogSlot(const char *path, void *data) {
  return WriteCameraFile(path, static_cast<PCI_VYRA_ANALOG_CAMERA *>(data));
}
// Text camera files can be loaded but not written, so the path is ignored and a handle with data
// gets kVyraNotOffered.
VyraStatusCode SaveDigitalSlot(const char *, void *data) { return data ? kVyraNotOffered : kVyraArg2; }

VyraStatusCode SetAttributeSlot(void *record, std::uint32_t attribute, std::uint32_t value) {
  return SetInterfaceAttribute(static_cast<PCI_VYRA_INTERFACE *>(record), attribute, value);
}
VyraStatusCode GetAttributeSlot(void *record, std::uint32_t attribute, std::uint32_t *value) {
  return GetInterfaceAttribute(static_cast<PCI_VYRA_INTERFACE *>(record), attribute, value);
}
VyraStatusCode LockSlot(void *record) { return LockInterface(static_cast<PCI_VYRA_INTERFACE *>(record)); }
VyraStatusCode UnlockSlot(void *record) { return UnlockInterface(static_cast<PCI_VYRA_INTERFACE *>(record)); }
std::uint32_t IsLockedSlot(void *record) { return IsInterfaceLocked(static_cast<PCI_VYRA_INTERFACE *>(record)); }
VyraStatusCode ReleaseSlot(void *record) { return ReleaseInterfaceLocks(static_cast<PCI_VYRA_INTERFACE *>(record)); }
// Camera handles have nothing to lock, so both of their lock slots report success. imgrLock and
// imgrUnLock turn camera handles away before a slot is reached.
VyraStatusCode NoLock(void *) { return 0; }

// Fills each operation slot of an interface handle. OpenListedInterface calls IsLocked and
// imgrDispose calls Release without a null test, so neither may be left out.
void FillInterfaceSlots(IMGR_OBJECT *h) {
  h->SetAttribute = SetAttributeSlot;
  h->GetAttribute = GetAttributeSlot;
  h->AllocData = AllocInterfaceRecord;
  h->FreeData = FreeInterfaceRecord;
  h->InitForType = InitInterfaceSlot;
  h->LoadFile = LoadInterfaceSlot;
  h->SaveFile = SaveInterfaceSlot;
  h->Lock = LockSlot;
  h->Unlock = UnlockSlot;
  h->IsLocked = IsLockedSlot;
  h->Release = ReleaseSlot;
}

// SetAttribute, GetAttribute, IsLocked and Release stay null for camera handles, here and in the
// digital variant below. Code that uses them must check Kind first.
void FillAnalogCameraSlots(IMGR_OBJECT *h) {
  h->AllocData = AllocAnalogCamera;
  h->FreeData = FreeAnalogCamera;
  h->InitForType = InitAnalogSlot;
  h->LoadFile = LoadAnalogSlot;
  h->SaveFile = SaveAnalogSlot;
  h->Lock = NoLock;
  h->Unlock = NoLock;
}

void FillDigitalCameraSlots(IMGR_OBJECT *h) {
  h->AllocData = AllocDigitalCamera;
  h->FreeData = FreeDigitalCamera;
  h->InitForType = InitDigitalSlot;
  h->LoadFile = LoadDigitalSlot;
  h->SaveFile = SaveDigitalSlot;
  h->Lock = NoLock;
  h->Unlock = NoLock;
}

// --- List readers ---------------------------------------------------------

VyraStatusCode ReadInterfaceListEntry(IniHandle ini, char name[64], std::uint32_t *type) {
  // fileType is read but not used afterwards; only a failure to read it matters, as it ends the
  // entry with that status.
  std::uint32_t fileType = 0, version = 0, value = 0;
  VyraStatusCode s;
  if ((s = GetIniU32(ini, kIniHeaderSection, "Type", 0, 65535, &fileType))) return s;
  if ((s = GetIniU32(ini, kIniHeaderSection, "Version", 0, 65535, &version))) return s;
  if ((s = GetIniString(ini, kIniInterfaceSection, "InterfaceName", name, 64))) return s;
  // Files up to version 2 store a small index that is turned into a type value: 1 stays 1, 2
  // becomes 64 and 0 stays 0. Later versions store the type value itself under InterfaceTypeEx.
  if (version <= 2) {
    if ((s = GetIniU32(ini, kIniInterfaceSection, "InterfaceType", 0, 2, &value))) return s;
    value = value == 1 ? 1 : value == 2 ? 64 : 0;
  } else {
    if ((s = GetIniU32(ini, kIniInterfaceSection, "InterfaceTypeEx", 0, 4294967295.0, &value))) return s;
  }
  *type = value;
  return 0;
}

// Handles files that are not in the INI camera layout. cameraType is written only on success, but
// interfaceTypes and the names may already be filled when the camera class is refused.
VyraStatusCode ClassifyTextCamera(const char *path, std::uint32_t *interfaceTypes, std::uint32_t *cameraType,
                                  char *name, char *manufacturer) {
  std::uint32_t cameraClass = 0;
  const VyraStatusCode s = ReadTextCameraHeader(path, interfaceTypes, &cameraClass, name, manufacturer);
  if (s) return s;
  if (cameraClass != CameraTypeDigital) return kVyraNotSupported;
  *cameraType = VyraCameraDigital;
  return 0;
}

VyraStatusCode ReadCameraListEntry(IniHandle ini, const char *path, char name[64], char manufacturer[64],
                                   std::uint32_t *interfaceTypes, std::uint32_t *cameraType) {
  std::uint32_t fileType = 0, version = 0;
  // The && chain stops at the first key that cannot be read, and the file is then tried as a text
  // camera. CameraType has to be read before ReadCameraInterfaceTypes, which takes it as an
  // argument.
  if (GetIniU32(ini, kIniHeaderSection, "Type", 0, 4294967295.0, &fileType) == 0 &&
      GetIniU32(ini, kIniHeaderSection, "Version", 0, 4294967295.0, &version) == 0 &&
      GetIniString(ini, kIniCameraSection, "CameraName", name, 64) == 0 &&
      GetIniU32(ini, kIniCameraSection, "CameraType", 0, 4294967295.0, cameraType) == 0) {
    // No manufacturer is read from this file layout, so the field is made an empty string.
    manufacturer[0] = '\0';
    *interfaceTypes = ReadCameraInterfaceTypes(ini, version, *cameraType);
    return 0;
  }
  // name may hold text from the failed attempt; a text camera that can be read overwrites it.
  return ClassifyTextCamera(path, interfaceTypes, cameraType, name, manufacturer);
}

// Adds one zeroed entry and turns a failed allocation into false, so that callers can return
// kVyraNoMemory. Entry must be plain data, since it is cleared with memset here and copied with
// memcpy in HandOver.
template <typename Entry>
bool Grow(std::vector<Entry> *list) {
  try {
    list->emplace_back();
  } catch (const std::bad_alloc &) {
    return false;
  }
  std::memset(&list->back(), 0, sizeof(Entry));
  return true;
}

// Hands a list to the caller as one block that imgrFree releases.
template <typename Entry>
VyraStatusCode HandOver(const std::vector<Entry> &list, std::uint32_t *count, Entry **out) {
  // An empty list is a success that leaves both outputs as they were, so callers set them to zero
  // and null beforehand.
  if (list.empty()) return 0;
  // The block comes from malloc because imgrFree releases it with free. The outputs are written
  // only after the copy, so running out of memory leaves them unchanged.
  auto *block = static_cast<Entry *>(std::malloc(list.size() * sizeof(Entry)));
  if (!block) return kVyraNoMemory;
  std::memcpy(block, list.data(), list.size() * sizeof(Entry));
  *out = block;
  *count = static_cast<std::uint32_t>(list.size());
  return 0;
}

// The DATA folder as a host folder ending in "/", so that the files of a
// list are read without mapping each path again; empty when it has none.
std::string HostDataFolder() {
  std::string host;
  if (!kxplat::HostPathOf(CameraDataFolder(), &host) || host.empty()) return {};
  // Callers join folder and file name directly and depend on this separator.
  if (host.back() != '/') host += '/';
  return host;
}

// A file whose entry cannot be read is left out and the search goes on. Only a missing INI handle
// or lack of memory ends it with an error.
VyraStatusCode BuildInterfaceList(std::vector<IMGR_INTERFACE_ENTRY> *list) {
  const std::string folder = HostDataFolder();
  std::vector<std::string> names;
  if (!folder.empty()) kxplat::FindFiles(folder, "*.iid", &names);  // a missing folder lists nothing
  for (const std::string &file : names) {
    // The name needs room for its zero in the 260-byte field: 259 characters fit, 260 are skipped.
    // Cutting the name instead would list a file that cannot be opened.
    if (file.size() >= sizeof(IMGR_INTERFACE_ENTRY::FileName)) continue;
    IniHandle ini = IniNew(0);
    if (!ini) return kVyraNotSupported;
    // The result is not tested here; whether the file is listed depends on the reads in
    // ReadInterfaceListEntry.
    IniReadFromFile(ini, (folder + file).c_str());
    IMGR_INTERFACE_ENTRY entry{};
    if (ReadInterfaceListEntry(ini, entry.InterfaceName, &entry.InterfaceType) == 0) {
      if (!Grow(list)) {
        // The INI handle is released on this early return as well as at the end of each round.
        IniDispose(ini);
        return kVyraNoMemory;
      }
      entry.Reserved = 0;
      CopyName(entry.FileName, sizeof entry.FileName, file);
      list->back() = entry;
    }
    IniDispose(ini);
  }
  return 0;
}

// Opens an interface file together with the cameras it names. When only a camera fails, the caller
// gets both a usable handle and the status kVyraCameraInvalid, so a nonzero result does not mean
// that out was left unset.
VyraStatusCode OpenListedInterface(const std::string &file, IMGR_OBJECT **out) {
  std::string path;
  VyraStatusCode s = DataFilePath(file.c_str(), false, &path);
  if (s) return s;
  std::uint32_t type = 0;
  // The type is read from the file ahead of the full load because imgrNewInterface needs it to
  // prepare the record that the load then fills.
  if ((s = ReadInterfaceFileType(path.c_str(), &type))) return s;
  IMGR_OBJECT *handle = nullptr;
  if ((s = imgrNewInterface(&handle, type))) return s;
  // From here on the handle owns its record, so failures go through imgrDispose, which releases
  // both.
  if ((s = handle->LoadFile(type, path.c_str(), handle->Data))) {
    imgrDispose(handle);
    return s;
  }
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  // The lock query takes the loaded record, so it can only be made after LoadFile.
  if (handle->IsLocked(record)) {
    imgrDispose(handle);
    return kVyraLockedElsewhere;
  }
  // Puts the four separate name fields in an array, so that name c and CameraHandle[c] belong to
  // the same channel.
  char *names[4] = {record->Camera0, record->Camera1, record->Camera2, record->Camera3};
  VyraStatusCode result = 0;
  for (int c = 0; c < 4; ++c) {
    // Starts each channel at null, so that imgrDispose finds either a camera opened below or
    // nothing.
    record->CameraHandle[c] = nullptr;
    // An empty name means that no camera is assigned to the channel, which is not an error.
    if (names[c][0] == '\0') continue;
    IMGR_OBJECT *camera = nullptr;
    if (imgrOpenCamera(record->Type, &camera, names[c]) == 0) {
      record->CameraHandle[c] = camera;
    } else {
      // Clears the name along with the missing handle, so the record does not name a camera that
      // is not open. The loop goes on, and the other channels still get their cameras.
      std::memset(names[c], 0, 64);
      result = kVyraCameraInvalid;
    }
  }
  *out = handle;
  return result;
}

// Folds only A to Z whatever the locale is; other bytes, accented letters included, must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameFileName(const std::string &a, const char *b) {
  const std::size_t n = std::strlen(b);
  // Equal lengths are needed before the loop, which uses one index for both strings.
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// --- Operations behind the slots -----------------------------------------

VyraStatusCode InitDigitalCamera(std::uint32_t interfaceType, PCI_VYRA_DIGITAL_CAMERA *block,
                                 std::uint32_t cameraType) {
  if (!block) return kVyraArg1;
  char name[64];
  // The name is copied out because the block it sits in is also the destination of the load below.
  // At most 63 bytes are taken and the zero is added by hand.
  std::memcpy(name, block->CameraFileName, 63);
  name[63] = '\0';
  // Other camera types count as success and leave the block and its camera as they are.
  if (cameraType != VyraCameraDigital) return 0;
  // The old camera object is deleted and its pointer cleared before the load, so the block does
  // not point to a deleted object if the load fails.
  DeleteCameraObject(block->Camera);
  block->Camera = nullptr;
  return LoadTextCamera(interfaceType, name, block, kDigitalCameraBlockSize);
}

VyraStatusCode SetInterfaceAttribute(PCI_VYRA_INTERFACE *record, std::uint32_t attribute, std::uint32_t value) {
  if (!record) return kVyraArg1;
  if (attribute != kImgrAttrSerialNumber) return kVyraArg2;
  // The serial number that the lock table compares: the analog block's, or
  // the record's own for a digital board.
  if (record->AnalogData) record->AnalogData->SerialNumber = value;
  else record->SerialNumber = value;
  return 0;
}

VyraStatusCode GetInterfaceAttribute(PCI_VYRA_INTERFACE *record, std::uint32_t attribute, std::uint32_t *value) {
  if (!record) return kVyraArg1;
  if (attribute != kImgrAttrSerialNumber) return kVyraArg2;
  if (!value) return kVyraArg3;
  *value = record->SerialNumber;
  return 0;
}

VyraStatusCode ReadTextCameraHeader(const char *path, std::uint32_t *interfaceTypes, std::uint32_t *cameraClass,
                                    char *name, char *manufacturer) {
  // Both outputs are zeroed before the path is looked at, so a null path or an unreadable camera
  // leaves zeros and not old values.
  if (!interfaceTypes) return kVyraArg2;
  *interfaceTypes = 0;
  if (!cameraClass) return kVyraArg3;
  *cameraClass = 0;
  if (!path) return kVyraArg1;
  // The camera object lives only for this call, which is why the names are copied into the
  // caller's buffers.
  CameraInfo camera(path, true);
  if (!camera.IsValid()) return kVyraCameraInvalid;
  *cameraClass = static_cast<std::uint32_t>(camera.TypeOfCamera());
  if (name) CopyName(name, 64, camera.ModelName());
  if (manufacturer) CopyName(manufacturer, 64, camera.ManufacturerName());
  // The class and the names are already written at this point, so this failure can come with those
  // outputs filled.
  if (!camera.GetInterfaceInfo()) return kVyraCameraInvalid;
  // Collects the board types of the sections by OR: sections of types 1 and 64 give 65. Null
  // entries are passed over.
  for (VyraInterfaceInfo *info : *camera.GetInterfaceInfo())
    if (info) *interfaceTypes |= static_cast<std::uint32_t>(info->GetInterfaceType());
  return 0;
}

// --- Exports --------------------------------------------------------------

extern "C" {

// The path is used as given; it is not joined to the DATA folder or checked like the names passed
// to imgrOpenCamera.
VyraStatusCode VYRA_STDCALL imgrGetInterfaceType(const char *path, std::uint32_t *type) {
  return ReadInterfaceFileType(path, type);
}

VyraStatusCode VYRA_STDCALL imgrGetCameraType(const char *path, std::uint32_t *interfaceTypes,
                                              std::uint32_t *cameraType) {
  if (!path) return kVyraArg1;
  if (!interfaceTypes) return kVyraArg2;
  if (!cameraType) return kVyraArg3;
  // Tries the INI layout first. If no INI handle can be made or one of the reads fails, the file
  // is classified as a text camera below.
  if (IniHandle ini = IniNew(0)) {
    std::uint32_t fileType = 0, version = 0, type = 0;
    const bool read = IniReadFromFile(ini, path) >= 0 &&
                      GetIniU32(ini, kIniHeaderSection, "Type", 0, 4294967295.0, &fileType) == 0 &&
                      GetIniU32(ini, kIniHeaderSection, "Version", 0, 4294967295.0, &version) == 0 &&
                      GetIniU32(ini, kIniCameraSection, "CameraType", 0, 4294967295.0, &type) == 0;
    // The values were read into locals, so the caller's outputs are touched only when the whole
    // chain succeeded.
    if (read) {
      *cameraType = type;
      *interfaceTypes = ReadCameraInterfaceTypes(ini, version, type);
    }
    IniDispose(ini);
    if (read) return 0;
  }
  return ClassifyTextCamera(path, interfaceTypes, cameraType, nullptr, nullptr);
}

// The caller owns the new handle and closes it with imgrDispose. out is written only on success.
VyraStatusCode VYRA_STDCALL imgrNewCamera(IMGR_OBJECT **out, std::uint32_t interfaceType, std::uint32_t cameraType) {
  if (!out) return kVyraArg1;
  IMGR_OBJECT *handle = NewHandle(kImgrKindCamera);
  if (!handle) return kVyraNoMemory;
  // With VyraCameraDigital at 6, the value imgr.h gives for text cameras, this accepts 0 to 5, 7
  // and 8. In the choice below an analog bit decides: a board type with both analog and digital
  // bits takes only analog cameras.
  const bool analogCamera = cameraType <= 8 && cameraType != VyraCameraDigital;
  if (IsAnalogType(interfaceType) && analogCamera) {
    FillAnalogCameraSlots(handle);
  } else if (!IsAnalogType(interfaceType) && IsDigitalType(interfaceType) && cameraType == VyraCameraDigital) {
    FillDigitalCameraSlots(handle);
  } else {
    // No record exists yet, so freeing the handle alone is enough.
    FreeHandle(handle);
    return kVyraArg3;
  }
  void *data = nullptr;
  if (const VyraStatusCode s = handle->AllocData(&data)) {
    FreeHandle(handle);
    return s;
  }
  handle->InitForType(interfaceType, data, cameraType);  // its result is not checked
  handle->Data = data;
  *out = handle;
  return 0;
}

// The board type comes from the caller and the camera type from the file; imgrNewCamera refuses a
// pair that does not fit. Every failure after the name check is reported as kVyraCameraOpen, so
// the exact cause does not reach the caller.
VyraStatusCode VYRA_STDCALL imgrOpenCamera(std::uint32_t interfaceType, IMGR_OBJECT **out, const char *fileName) {
  if (!out) return kVyraArg1;
  if (!fileName) return kVyraArg2;
  std::string path;
  if (const VyraStatusCode s = DataFilePath(fileName, true, &path)) return s;
  std::uint32_t types = 0, cameraType = 0;
  if (imgrGetCameraType(path.c_str(), &types, &cameraType) != 0) return kVyraCameraOpen;
  IMGR_OBJECT *handle = nullptr;
  if (imgrNewCamera(&handle, interfaceType, cameraType) != 0) return kVyraCameraOpen;
  if (handle->LoadFile(interfaceType, path.c_str(), handle->Data) != 0) {
    imgrDispose(handle);
    return kVyraCameraOpen;
  }
  *out = handle;
  return 0;
}

// The kind of handle is not tested, because the SaveFile slot picks the right writer. That lets
// imgrSaveInterface forward to this function, and a digital camera gets kVyraNotOffered from its
// slot.
VyraStatusCode VYRA_STDCALL imgrSaveCamera(IMGR_OBJECT *handle, const char *fileName) {
  if (!IsValidHandle(handle)) return kVyraArg1;
  if (!handle->SaveFile) return kVyraNotSupported;
  std::string path;
  if (const VyraStatusCode s = DataFilePath(fileName, true, &path)) return s;
  return handle->SaveFile(path.c_str(), handle->Data);
}

VyraStatusCode VYRA_STDCALL imgrSaveInterface(IMGR_OBJECT *handle, const char *fileName) {
  return imgrSaveCamera(handle, fileName);
}

VyraStatusCode VYRA_STDCALL imgrNewInterface(IMGR_OBJECT **out, std::uint32_t interfaceType) {
  if (!out) return kVyraArg1;
  IMGR_OBJECT *handle = NewHandle(kImgrKindInterface);
  if (!handle) return kVyraNoMemory;
  FillInterfaceSlots(handle);
  void *data = nullptr;
  VyraStatusCode s = handle->AllocData(&data);
  if (s) {
    FreeHandle(handle);
    return s;
  }
  if ((s = SetInterfaceType(interfaceType, static_cast<PCI_VYRA_INTERFACE *>(data)))) {
    // The record is freed through the local pointer because handle->Data is not set yet;
    // imgrDispose would see null there and leave the record allocated.
    handle->FreeData(&data);
    FreeHandle(handle);
    return s;
  }
  handle->Data = data;
  *out = handle;
  return 0;
}

// Looks the name up in the current folder listing and does not build a path from it, so only a
// file that BuildInterfaceList could read can be opened.
VyraStatusCode VYRA_STDCALL imgrOpenInterfaceName(IMGR_OBJECT **out, const char *name) {
  if (!out) return kVyraArg1;
  if (!name) return kVyraArg2;
  std::vector<IMGR_INTERFACE_ENTRY> list;
  if (const VyraStatusCode s = BuildInterfaceList(&list)) return s;
  if (list.empty()) return kVyraNoInterface;
  // The file part follows the last backslash; without a dot it takes ".iid".
  std::string file(name);
  // Any folder part is dropped: "C:\boards\img0" becomes "img0" and then "img0.iid". A name that
  // already has a dot anywhere keeps its ending.
  if (const std::size_t slash = file.find_last_of('\\'); slash != std::string::npos) file.erase(0, slash + 1);
  if (file.find('.') == std::string::npos) file += ".iid";
  // The comparison ignores the case of A to Z, and the spelling found in the folder is the one
  // passed on.
  for (const IMGR_INTERFACE_ENTRY &entry : list)
    if (SameFileName(file, entry.FileName)) return OpenListedInterface(entry.FileName, out);
  return kVyraNoInterface;
}

// Closes a handle with everything it owns. gHandlesMutex must not be held here, because the
// function calls itself for the cameras, and the validity check and FreeHandle each take that
// non-recursive mutex.
VyraStatusCode VYRA_STDCALL imgrDispose(IMGR_OBJECT *handle) {
  if (!IsValidHandle(handle)) return kVyraArg1;
  if (handle->Kind == kImgrKindCamera) {
    if (handle->FreeData) handle->FreeData(&handle->Data);
    FreeHandle(handle);
    return 0;
  }
  if (handle->Kind == kImgrKindInterface) {
    if (auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data)) {
      // The locks are released first because Release needs the record, which FreeData frees below.
      handle->Release(record);
      for (IMGR_OBJECT *&camera : record->CameraHandle) {
        // The interface owns its cameras. One that the caller has already disposed of is no longer
        // in the handle set, so this call returns kVyraArg1 without reading its memory.
        if (camera) imgrDispose(camera);
        camera = nullptr;
      }
      handle->FreeData(&handle->Data);
    }
    FreeHandle(handle);
    return 0;
  }
  // A handle of another kind is neither freed nor taken out of the set.
  return kVyraNotSupported;
}

VyraStatusCode VYRA_STDCALL imgrSetAttribute(IMGR_OBJECT *handle, std::uint32_t attribute, std::uint32_t value) {
  if (!IsValidHandle(handle)) return kVyraArg1;
  // The kind is tested before the slot, so camera handles get kVyraNotSupported.
  if (handle->Kind != kImgrKindInterface || !handle->SetAttribute) return kVyraNotSupported;
  return handle->SetAttribute(handle->Data, attribute, value);
}

VyraStatusCode VYRA_STDCALL imgrGetAttribute(IMGR_OBJECT *handle, std::uint32_t attribute, std::uint32_t *value) {
  if (!IsValidHandle(handle)) return kVyraArg1;
  if (handle->Kind != kImgrKindInterface || !handle->GetAttribute) return kVyraNotSupported;
  return handle->GetAttribute(handle->Data, attribute, value);
}

VyraStatusCode VYRA_STDCALL imgrLock(IMGR_OBJECT *handle) {
  // Unlike the attribute calls, a camera handle is answered with kVyraArg1 here; kVyraNotSupported
  // is left for kinds above kImgrKindInterface.
  if (!IsValidHandle(handle) || handle->Kind <= kImgrKindCamera) return kVyraArg1;
  if (handle->Kind != kImgrKindInterface) return kVyraNotSupported;
  return handle->Lock(handle->Data);
}

VyraStatusCode VYRA_STDCALL imgrUnLock(IMGR_OBJECT *handle) {
  if (!IsValidHandle(handle) || handle->Kind <= kImgrKindCamera) return kVyraArg1;
  if (handle->Kind != kImgrKindInterface) return kVyraNotSupported;
  return handle->Unlock(handle->Data);
}

// The outputs are cleared before the search, so an error or a folder without interface files
// leaves count 0 and a null list. The caller releases a returned list with imgrFree.
VyraStatusCode VYRA_STDCALL imgrFindInterfaces(std::uint32_t *count, IMGR_INTERFACE_ENTRY **list) {
  if (!count) return kVyraArg1;
  if (!list) return kVyraArg2;
  *count = 0;
  *list = nullptr;
  std::vector<IMGR_INTERFACE_ENTRY> entries;
  if (const VyraStatusCode s = BuildInterfaceList(&entries)) return s;
  return HandOver(entries, count, list);
}

// Works like imgrFindInterfaces, but a successful call returns at least one entry: three readable
// camera files give a count of 4 with the closing one.
VyraStatusCode VYRA_STDCALL imgrFindCameras(std::uint32_t *count, IMGR_CAMERA_ENTRY **list) {
  if (!count) return kVyraArg1;
  if (!list) return kVyraArg2;
  *count = 0;
  *list = nullptr;
  const std::string folder = HostDataFolder();
  std::vector<std::string> names;
  if (!folder.empty()) kxplat::FindFiles(folder, "*.icd", &names);
  std::vector<IMGR_CAMERA_ENTRY> entries;
  for (const std::string &file : names) {
    if (file.size() >= sizeof(IMGR_CAMERA_ENTRY::FileName)) continue;
    IniHandle ini = IniNew(0);
    if (!ini) return kVyraNotSupported;
    const std::string path = folder + file;
    IniReadFromFile(ini, path.c_str());
    IMGR_CAMERA_ENTRY entry{};
    // The path is passed along with the INI handle because the text camera fallback opens the file
    // again by itself.
    if (ReadCameraListEntry(ini, path.c_str(), entry.Name, entry.Manufacturer, &entry.InterfaceTypes,
                            &entry.CameraType) == 0) {
      if (!Grow(&entries)) {
        IniDispose(ini);
        return kVyraNoMemory;
      }
      CopyName(entry.FileName, sizeof entry.FileName, file);
      entries.back() = entry;
    }
    IniDispose(ini);
  }
  // The list always ends with "NONE": camera type 0, no board types.
  if (!Grow(&entries)) return kVyraNoMemory;
  // Only the name is set; Grow has already zeroed the other fields.
  std::strcpy(entries.back().Name, "NONE");
  return HandOver(entries, count, list);
}

// Takes the blocks returned by the two find calls; null is accepted. Handles must go to
// imgrDispose, or they would stay in the handle set after their memory is gone.
VyraStatusCode VYRA_STDCALL imgrFree(void *list) {
  std::free(list);
  return 0;
}

// Nothing is released here or in the next function, so a handle passed to them stays open until
// imgrDispose.
VyraStatusCode VYRA_STDCALL imgrDeleteCamera(void *) { return 0; }
VyraStatusCode VYRA_STDCALL imgrDeleteInterface(void *) { return 0; }
VyraStatusCode VYRA_STDCALL imgrGetName(void *, void *, void *) { return kVyraNotSupported; }
VyraStatusCode VYRA_STDCALL imgrQueryNames(void *, void *, void *) { return kVyraNotSupported; }

}  // extern "C"
