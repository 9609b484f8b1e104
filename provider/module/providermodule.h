// The provider module qvVyra: what the configuration explorer loads as its
// VYRA provider. It keeps the process-wide objects (the board list, the
// interface-file objects, the camera catalogue, the sheet mutex), announces
// its top nodes through the category map, fills them when the explorer
// first binds them, and registers itself for the explorer.
//
// The module lives inside the process: a program that hosts it calls
// AttachProvider at start and DetachProvider at end, as a library's entry
// point would; the five exports below are then what the explorer calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "node.h"

namespace qvvyra {

class CCFMinterface;
class CCFMcamera;
class CVyraInterfaceEnum;
class CQvceVyraInterface;
class CVyraQvceNode;

using kxnodefw::CQvceNode;
using kxnodefw::DWORD;
using kxnodefw::HRESULT;

constexpr HRESULT kEPointer = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);
// A registry error as a result code.
constexpr HRESULT FromWin32(std::int32_t error) {
  return error <= 0 ? error : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFF) | 0x80070000u);
}

// The provider's class id and the explorer's categories it serves.
extern const kxplat::GUID kDevicesCategory;    // devices and interfaces
extern const kxplat::GUID kSoftwareCategory;   // software
extern const kxplat::GUID kThirdCategory;      // served, nothing in it
extern const kxplat::GUID kFourthCategory;     // served, nothing in it
extern const kxplat::GUID kTypeLibraryId;      // {5C2E91A8-...}
extern const kxplat::GUID kExplorerClassId;    // the explorer's class key

// One entry of the category map; the map ends with a null class id.
struct CategoryMapEntry {
  const kxplat::GUID *classId;
  const kxplat::GUID *category;
  CQvceNode *node;
  std::uint32_t populated;
};
// The map: five entries and the end entry.
CategoryMapEntry *CategoryMap();
constexpr int kCategoryCount = 5;

// The module's start and end (a library's attach and detach); AttachProvider
// answers false when it ran already.
bool AttachProvider();
void DetachProvider();
bool ProviderAttached();

// Fills a top node of a category: S_OK, E_NOTIMPL for one not served.
HRESULT PopulateCategory(const kxplat::GUID &category, CQvceNode *top);
// The provider's answer to a node's NotifyProvider: nothing.
void ProviderNodeHook(DWORD first, DWORD second, CQvceNode *node);

// --- Process-wide state the nodes share ------------------------------------
// The board list, made at start (null before and after).
const CVyraInterfaceEnum *BoardList();
// Every live interface-file object, in the order they were appended.
std::vector<CCFMinterface *> &InterfaceList();
void RemoveFromInterfaceList(CCFMinterface *object);
// The property-sheet mutex "DestroyPropPages" (0 before the first
// population of the devices category).
kxplat::HANDLE PropertySheetMutex();
// The acquisition state (0 idle, 1 grabbing, 2 multi-snapping) and the
// window of the view made last.
std::uint32_t &AcquisitionState();
kxplat::HWND &CurrentViewWindow();
// The module's live objects (data objects of drags): DllCanUnloadNow
// answers S_FALSE while any is alive.
void ModuleObjectMade();
void ModuleObjectGone();

// Node ids: the high 16 bits a slot that stays with its interface node for
// the node's life (never an index that moves), the low 16 bits the channel
// (0xFFFF the interface). The slot resolves to the node.
std::uint32_t RegisterInterfaceNode(CQvceVyraInterface *node);
void UnregisterInterfaceNode(std::uint32_t nodeId);
CQvceVyraInterface *InterfaceNodeOf(std::uint32_t nodeId);

// The registry entries of the module's registration, as data: key below the
// classes root, value name (null: the key's default value) and data, in
// which %NAME% stands for the replacement of that name (below).
struct RegistryEntry {
  const char *key;
  const char *name;
  const char *data;
};
extern const RegistryEntry kRegistryScript[];
extern const std::size_t kRegistryScriptSize;
// The module's full path as the registration writes it.
std::string ModulePath();

// The replacements of the registration: "MODULE" the module's full path,
// "Module" its short path with every single quote doubled (the short form
// of a path is the path itself: the host's file systems keep no 8.3
// names, as a volume of the platform without them answers).
struct RegistryReplacement {
  std::string name, value;
};
std::vector<RegistryReplacement> RegistryReplacements(const std::string &modulePath);
// `text` with each %NAME% of a replacement (names match case and all) put
// in its place; "%%" stands for one "%", and any other "%" stays as it is.
std::string ExpandRegistryText(const std::string &text, const std::vector<RegistryReplacement> &replacements);
// A GUID in registry form ("{XXXXXXXX-XXXX-...}").
std::string GuidRegistryText(const kxplat::GUID &guid);


}  // namespace qvvyra

// The module's exports.
extern "C" {
kxnodefw::HRESULT DllCanUnloadNow();
kxnodefw::HRESULT DllGetClassObject(const kxplat::GUID *classId, const kxplat::IID *iid, void **out);
kxnodefw::HRESULT DllRegisterServer();
kxnodefw::HRESULT DllUnregisterServer();
kxnodefw::HRESULT QVCEBindNode(kxplat::LPCITEMIDLIST list, kxhost::IQvceNode **out);
}
