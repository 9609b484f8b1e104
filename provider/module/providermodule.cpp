/*
 * Keeps the module's process-wide objects behind gObjects, which is null whenever the module is
 * not attached. AttachProvider makes them and one top node for each category map entry;
 * DetachProvider takes them down, nodes first. The tree is filled late: QVCEBindNode matches the
 * first id of a list with topIndex and calls PopulateCategory on the first bind, and only then are
 * board, attribute and camera nodes made. Interface nodes can also be reached by number through
 * gInterfaceNodes, and the nodes share the sheet mutex, the acquisition state and the current view
 * through small accessors.
 */
#include "providermodule.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "afxwin.h"
#include "cameranode.h"
#include "catalogue.h"
#include "cfmobjects.h"
#include "imagedrag.h"
#include "infonodes.h"
#include "interfaceenum.h"
#include "interfacenode.h"
#include "qvrootimports.h"
#include "vyranode.h"
#include "vyrapanels.h"
#include "winapi.h"

namespace qvvyra {

using kxnodefw::ItemIdKey;

const kxplat::GUID kDevicesCategory = {0x2F6B8E14, 0xC3A9, 0x4705, {0x9D, 0x21, 0x5B, 0x8E, 0x6A, 0x0C, 0x4F, 0x37}};
const kxplat::GUID kSoftwareCategory = {0xE4915D6B, 0x7A2C, 0x4F80, {0xB3, 0xE6, 0x0C, 0x9D, 0x2A, 0x71, 0xF5, 0xB4}};
const kxplat::GUID kThirdCategory = {0x3A8C0F29, 0xD5B7, 0x46E1, {0x8F, 0x4A, 0x92, 0xC6, 0xE3, 0xB5, 0x01, 0x7D}};
const kxplat::GUID kFourthCategory = {0xC7B2469E, 0x1F3D, 0x4A58, {0x96, 0xE0, 0xD8, 0xA5, 0xB1, 0x3C, 0x2E, 0x46}};
const kxplat::GUID kTypeLibraryId = {0x5C2E91A8, 0x3B08, 0x4D6F, {0xA1, 0xC4, 0x7E, 0x2B, 0x90, 0xD4, 0xF6, 0x13}};
const kxplat::GUID kExplorerClassId = {0x9D7A3C52, 0x60E1, 0x4B2F, {0x8E, 0x95, 0x1A, 0x4C, 0x7F, 0x02, 0xB3, 0xD8}};

namespace {

constexpr char kSheetMutexName[] = "DestroyPropPages";
constexpr int kDevicesIcon = 227, kDevicesOpenIcon = 255, kAttributeIcon = 229, kSoftwareIcon = 262;

// Positions matter: topIndex stores them. The last real entry has the provider's own class id as
// its category, for which PopulateCategory has no case.
CategoryMapEntry gCategoryMap[] = {
    {&kxnodefw::kProviderClassId, &kDevicesCategory, nullptr, 0},
    {&kxnodefw::kProviderClassId, &kSoftwareCategory, nullptr, 0},
    {&kxnodefw::kProviderClassId, &kThirdCategory, nullptr, 0},
    {&kxnodefw::kProviderClassId, &kFourthCategory, nullptr, 0},
    {&kxnodefw::kProviderClassId, &kxnodefw::kProviderClassId, nullptr, 0},
    {nullptr, nullptr, nullptr, 0},
};

// The application object of the module.
class CVYRAProviderApp : public kxmfc::CWinApp {
 public:
  CVYRAProviderApp() : CWinApp(nullptr) {}
  kxmfc::BOOL InitInstance() override;
  int ExitInstance() override;
};

// The process-wide objects, in their order of creation.
struct ModuleObjects {
  std::unique_ptr<CVyraInterfaceEnum> boards;
  std::vector<CCFMinterface *> interfaces;
  std::vector<std::pair<ItemIdKey, int>> topIndex;
  std::unique_ptr<CVYRAProviderApp> app;
};

ModuleObjects *gObjects = nullptr;
kxplat::HANDLE gSheetMutex = 0;
std::uint32_t gAcquisitionState = 0;
kxplat::HWND gViewWindow = 0;
bool gDevicesPopulated = false, gSoftwarePopulated = false;
std::map<std::uint32_t, CQvceVyraInterface *> gInterfaceNodes;
// Not reset on detach, so slots of an earlier attach are not handed out again at once.
std::uint32_t gNextSlot = 0;
std::atomic<int> gLocks{0};

// A bytewise compare is enough: the four GUID fields take 4 + 2 + 2 + 8 = 16 bytes with no
// padding.
bool SameGuid(const kxplat::GUID &a, const kxplat::GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

kxmfc::BOOL CVYRAProviderApp::InitInstance() {
  for (CategoryMapEntry *e = gCategoryMap; e->classId; ++e) {
    auto *top = new CQvceNode();
    e->node = top;
    if (kxnodefw::QvRoot().registerNode) kxnodefw::QvRoot().registerNode(e->category, static_cast<kxhost::IQvceNode *>(top));
    // Read after registration. A node without an item id gets no topIndex entry, and QVCEBindNode
    // then cannot find it. The index is the distance from the start of the map, such as 1 for the
    // software entry.
    if (top->GetOwnItemId()) gObjects->topIndex.emplace_back(ItemIdKey(top->GetOwnItemId()), static_cast<int>(e - gCategoryMap));
  }
  vyrapanels::initVyraPanelsDll();
  return CWinApp::InitInstance();
}

int CVYRAProviderApp::ExitInstance() {
  for (CategoryMapEntry *e = gCategoryMap; e->classId; ++e) {
    delete e->node;
    e->node = nullptr;
    e->populated = 0;
  }
  AnalogCatalogue().clear();
  DigitalCatalogue().clear();
  if (gSheetMutex) {
    kxplat::CloseObjectHandle(gSheetMutex);
    gSheetMutex = 0;
  }
  return CWinApp::ExitInstance();
}

HRESULT PopulateDevices(CQvceNode *top) {
  if (gDevicesPopulated) return kxplat::S_OK;
  // Set before the work, so a second call returns at once, even one made while the nodes are still
  // being added.
  gDevicesPopulated = true;
  if (!gSheetMutex) gSheetMutex = kxplat::CreateMutexA(nullptr, 0, kSheetMutexName);
  gAcquisitionState = 0;
  gViewWindow = 0;
  BuildCameraCatalogue();
  if (!gObjects || !gObjects->boards) return kxplat::S_OK;
  // A copy, so the loop does not depend on the list staying unchanged while nodes are made.
  const std::vector<VyraBoardEntry> boards = gObjects->boards->Entries();
  for (const VyraBoardEntry &board : boards) {
    auto *node = new CQvceVyraInterface();
    node->InitInterface(board.serialNumber, board.modelCode, board.interfaceName);
    node->SetIcons(kDevicesIcon, kDevicesOpenIcon);
    top->AddChild(node, 0);
    // Once added, an attribute has the node as its parent, and the node's destructor no longer
    // deletes it directly.
    for (kxnodes::CQvceVyraAttribute *attribute : node->AttributeNodes()) {
      attribute->InitAttribute();
      attribute->SetIcons(kAttributeIcon, kAttributeIcon);
      node->AddChild(attribute, 0);
    }
    CCFMinterface *file = node->FileObject();
    // Null when InitInterface ran out of memory; the board then keeps its node and attributes but
    // gets no cameras.
    if (!file) continue;
    for (std::uint32_t channel = 0; CCFMcamera *camera = file->GetCamera(channel); ++channel)
      node->AddChild(MakeCameraNode(node, camera, channel), 0);
  }
  return kxplat::S_OK;
}

HRESULT PopulateSoftware(CQvceNode *top) {
  if (gSoftwarePopulated) return kxplat::S_OK;
  gSoftwarePopulated = true;
  auto *info = new kxnodes::CQvceVyraInfo();
  info->InitInfo(0);
  info->SetIcons(kSoftwareIcon, kSoftwareIcon);
  top->AddChild(info, 0);
  return kxplat::S_OK;
}

}  // namespace

void ModuleObjectMade() { ++gLocks; }
void ModuleObjectGone() { --gLocks; }

CategoryMapEntry *CategoryMap() { return gCategoryMap; }

bool ProviderAttached() { return gObjects != nullptr; }

bool AttachProvider() {
  if (gObjects) return false;
  AnalogCatalogue().clear();
  DigitalCatalogue().clear();
  RegisterProviderResources();
  // Must exist before InitInstance, which writes topIndex through it.
  gObjects = new ModuleObjects();
  gObjects->boards = std::make_unique<CVyraInterfaceEnum>();
  gObjects->app = std::make_unique<CVYRAProviderApp>();
  kxnodefw::ProviderHooks().nodeHook = ProviderNodeHook;
  gDevicesPopulated = gSoftwarePopulated = false;
  gObjects->app->InitInstance();
  return true;
}

void DetachProvider() {
  if (!gObjects) return;
  // First, while gObjects is still set: the destructor of an interface node takes its file off
  // InterfaceList(), which reads gObjects.
  gObjects->app->ExitInstance();
  kxnodefw::ProviderHooks().nodeHook = nullptr;
  gObjects->app.reset();
  gObjects->topIndex.clear();
  gObjects->interfaces.clear();
  gObjects->boards.reset();
  delete gObjects;
  gObjects = nullptr;
  gInterfaceNodes.clear();
  gDevicesPopulated = gSoftwarePopulated = false;
  // The bitmap files dragged out go with the module.
  RemoveDragFolder();
}

HRESULT PopulateCategory(const kxplat::GUID &category, CQvceNode *top) {
  if (SameGuid(category, kDevicesCategory)) return PopulateDevices(top);
  if (SameGuid(category, kSoftwareCategory)) return PopulateSoftware(top);
  // Success with nothing added, so the bind marks these categories as populated and does not ask
  // again.
  if (SameGuid(category, kThirdCategory) || SameGuid(category, kFourthCategory)) return kxplat::S_OK;
  return kxplat::E_NOTIMPL;
}

void ProviderNodeHook(DWORD, DWORD, CQvceNode *) {}

const CVyraInterfaceEnum *BoardList() { return gObjects ? gObjects->boards.get() : nullptr; }

std::vector<CCFMinterface *> &InterfaceList() {
  static std::vector<CCFMinterface *> none;
  // When detached, callers get an empty static list and need no null test.
  return gObjects ? gObjects->interfaces : none;
}

void RemoveFromInterfaceList(CCFMinterface *object) {
  std::vector<CCFMinterface *> &list = InterfaceList();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == object) {
      list.erase(it);
      return;
    }
}

kxplat::HANDLE PropertySheetMutex() { return gSheetMutex; }
std::uint32_t &AcquisitionState() { return gAcquisitionState; }
kxplat::HWND &CurrentViewWindow() { return gViewWindow; }

std::uint32_t RegisterInterfaceNode(CQvceVyraInterface *node) {
  // Slots run from 0 to 0xFFFE; a slot is reused only after its node went.
  for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    const std::uint32_t slot = gNextSlot;
    // Wraps from 0xFFFE to 0. Slot 0xFFFF is never used, so 0xFFFFFFFF can stand for no id.
    gNextSlot = (gNextSlot + 1) % 0xFFFF;
    const std::uint32_t id = (slot << 16) | 0xFFFF;
    if (!gInterfaceNodes.count(id)) {
      gInterfaceNodes[id] = node;
      return id;
    }
  }
  return 0xFFFFFFFFu;
}

void UnregisterInterfaceNode(std::uint32_t nodeId) { gInterfaceNodes.erase(nodeId | 0xFFFF); }

CQvceVyraInterface *InterfaceNodeOf(std::uint32_t nodeId) {
  // Setting the low 16 bits turns a channel's id into its interface's id: 0x00020001 is looked up
  // as 0x0002FFFF.
  auto it = gInterfaceNodes.find(nodeId | 0xFFFF);
  return it == gInterfaceNodes.end() ? nullptr : it->second;
}

std::string GuidRegistryText(const kxplat::GUID &g) {
  // The text has 38 characters and a final zero, 39 in all; kDevicesCategory gives
  // "{2F6B8E14-C3A9-4705-9D21-5B8E6A0C4F37}".
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace qvvyra

extern "C" {

kxnodefw::HRESULT DllCanUnloadNow() { return qvvyra::gLocks == 0 ? kxplat::S_OK : kxplat::S_FALSE; }

kxnodefw::HRESULT DllGetClassObject(const kxplat::GUID *, const kxplat::IID *, void **out) {
  if (!out) return qvvyra::kEPointer;
  *out = nullptr;
  return qvvyra::kClassNotAvailable;  // no classes are served
}

kxnodefw::HRESULT QVCEBindNode(kxplat::LPCITEMIDLIST list, kxhost::IQvceNode **out) {
  if (!out) return qvvyra::kEPointer;
  *out = nullptr;
  kxnodefw::HRESULT result = kxplat::E_FAIL;
  if (!qvvyra::gObjects || !list) return result;
  const kxnodefw::ItemIdKey first(list);
  if (!first.Valid()) return result;
  qvvyra::CategoryMapEntry *entry = nullptr;
  for (const auto &[key, index] : qvvyra::gObjects->topIndex)
    if (key == first) entry = &qvvyra::gCategoryMap[index];
  if (!entry) return result;
  // The populated mark is set only when filling succeeds, so a failed category is tried again on
  // the next bind. The node is handed out either way.
  if (!entry->populated && entry->node && qvvyra::PopulateCategory(*entry->category, entry->node) >= 0)
    entry->populated = 1;
  if (!entry->node) return result;
  kxplat::LPCITEMIDLIST rest = kxplat::ILNext(list);
  // Ids after the first are left to the top node to resolve; a list of one id gives the top node
  // itself. That node belongs to the map and is deleted in ExitInstance, so the caller must not
  // delete it.
  if (rest && kxplat::ItemCount(rest) != 0) return entry->node->BindToNode(rest, out);
  *out = entry->node;
  return kxplat::S_OK;
}

}  // extern "C"
