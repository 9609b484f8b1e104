// The camera node through the explorer host: texts, item id and node id, the
// camera context menu by board type, choosing and making camera files, the
// catalogue's new entries and Set As Default.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "afxmenu.h"
#include "cameranode.h"
#include "catalogue.h"
#include "cfmobjects.h"
#include "interfacenode.h"
#include "modulefixture.h"
#include "videoview.h"
#include "vyrarecords.h"

namespace {

using kxplat::DWORD;
using moduletest::ModuleTest;
using qvvyra::CQvceVyraCamera;
using qvvyra::CQvceVyraInterface;
using vyraboard::BoardFor;

// Drives camera nodes as the explorer would, by menus, commands, views and property sheets, and
// checks the effect on the node, its camera object, the catalogue and the files. BindBoards has to
// come first in a test: it writes the stock camera, plugs in the boards, starts the module and
// gathers the nodes by serial number, using ChildrenOf to list a parent's children of one type.
// Tests then act on a node and compare menu text, recorded dialogs or the object's state.
// Catalogue, acquisition state and current view are reached through functions outside the nodes,
// so a change there shows in menus built later.
template <class T>
std::vector<T *> ChildrenOf(kxnodefw::CQvceNode *parent) {
  std::vector<T *> out;
  DWORD count = 0;
  kxplat::LPITEMIDLIST *ids = nullptr;
  // A failed enumeration gives an empty list rather than a test failure, so callers have to check
  // the number of nodes they got.
  if (parent->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids) != kxplat::S_OK)
    return out;
  for (DWORD i = 0; i < count; ++i) {
    // Children of another type fail the cast and are passed over, but their ids are still freed on
    // the next line, since the caller owns the array and the ids in it.
    if (auto *node = dynamic_cast<T *>(parent->FindChild(ids[i]))) out.push_back(node);
    kxplat::CoTaskMemFree(ids[i]);
  }
  kxplat::CoTaskMemFree(ids);
  return out;
}

// The maps hold plain pointers to nodes that belong to the module's tree. They are good only while
// that tree stands and must not be deleted here.
class CameraNodeTest : public ModuleTest {
 protected:
  // Boards of these models and serial numbers, bound; their camera nodes by
  // serial number.
  void BindBoards(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> boards) {
    IMGR_OBJECT *camera = nullptr;
    // Type 15 is 1 + 2 + 4 + 8, so the camera suits several interface types at once and the same
    // rs170.icd can serve the different analog boards. It must be on disk before the module
    // starts, because new boards take it as their default.
    ASSERT_EQ(imgrNewCamera(&camera, 15, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(camera, "rs170.icd"), 0u);
    imgrDispose(camera);
    std::uint32_t slot = 2;
    // Slots count up from 2, so no two boards share one.
    for (const auto &[model, serial] : boards) Plug(BoardFor(model, slot++, serial));
    ASSERT_NO_FATAL_FAILURE(StartModule());
    BindTop(0);
    for (CQvceVyraInterface *board : ChildrenOf<CQvceVyraInterface>(qvvyra::CategoryMap()[0].node)) {
      boards_[board->SerialNumber()] = board;
      std::vector<CQvceVyraCamera *> &cameras = cameras_[board->SerialNumber()] = ChildrenOf<CQvceVyraCamera>(board);
      // Sorting by channel makes the position in the vector equal to the channel number, which
      // Camera() depends on.
      std::sort(cameras.begin(), cameras.end(), [](auto *a, auto *b) { return a->GetChannel() < b->GetChannel(); });
    }
    // The map is keyed by serial number, so two boards given the same one would fall together and
    // fail here.
    ASSERT_EQ(boards_.size(), boards.size());
  }
  // Uses at(), so an unknown serial number or channel throws and gtest reports a failure, instead
  // of a bad pointer being returned.
  CQvceVyraCamera *Camera(std::uint32_t serial, std::uint32_t channel = 0) { return cameras_.at(serial).at(channel); }
  std::string Menu(kxnodefw::CQvceNode *node) {
    // The 100 is added to the command numbers in the menu. Set As Default is command 4112 and
    // appears as 0x1074, which is 4212. The ids in the expected texts are therefore 100 higher
    // than those passed to ExecuteCommand.
    const kxhost::HMENU menu = host_->ContextMenu(node, 100);
    std::string text = kxhost::ExplorerHost::DescribeMenu(menu);
    kxmfc::DestroyMenu(menu);
    return text;
  }
  // The lines of a popup of the menu text, below its title line.
  static std::string Popup(const std::string &menu, const std::string &title) {
    std::istringstream in(menu);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
      // Items of a popup are indented by two spaces, so the first line without them ends it. This
      // check stands before the title check so that the title line itself is not collected.
      if (inside && line.rfind("  ", 0) != 0) break;
      if (inside) out += line.substr(2) + "\n";
      // Only the start of the line is compared, so a title still matches when a mark such as
      // "(grey)" follows it.
      if (line.rfind(title, 0) == 0) inside = true;
    }
    return out;
  }
  // A missing key throws, so a camera that was never listed fails the test instead of giving index
  // 0.
  static std::uint32_t IndexOf(const std::string &key) {
    return qvvyra::AnalogCatalogue().at(qvvyra::kAnalogMaker).at(key).index;
  }

  std::map<std::uint32_t, CQvceVyraInterface *> boards_;
  std::map<std::uint32_t, std::vector<CQvceVyraCamera *>> cameras_;
};

// Node values are compared with those of the camera object, not with fixed texts, so the test
// holds for whatever default camera the board was given.
TEST_F(CameraNodeTest, BindingMakesOneNodePerChannelWithItsTextsAndIds) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 0x2852A1}}));
  CQvceVyraInterface *board = boards_.at(0x2852A1);
  ASSERT_EQ(cameras_.at(0x2852A1).size(), board->FileObject()->GetChannelCount());
  for (std::uint32_t channel = 0; channel < cameras_.at(0x2852A1).size(); ++channel) {
    SCOPED_TRACE(channel);
    CQvceVyraCamera *node = Camera(0x2852A1, channel);
    const qvvyra::CCFMcamera *camera = node->CameraObject();
    ASSERT_NE(camera, nullptr);
    // The upper half of the id comes from the board and the lower half is the channel, so a board
    // id of 0x00020000 gives 0x00020003 for channel 3.
    EXPECT_EQ(node->NodeId(), (board->NodeId() & 0xFFFF0000u) | channel);
    EXPECT_EQ(node->GetChannel(), channel);
    kxmfc::CString text;
    node->GetDisplayName(&text);
    EXPECT_EQ(text.str(), qvvyra::StripExtension(camera->GetDisplayText()));
    node->GetFullName(&text);
    EXPECT_EQ(text.str(), "Quorvan VYRA" + camera->GetFileName());
    node->GetTypeText(&text);
    EXPECT_EQ(text.str(), camera->GetTypeText());
    // {1, channel, 0, 0}, then the display text and its zero.
    std::uint32_t words[4];
    // Copied out rather than read through a cast pointer, since the key is a byte buffer that need
    // not be aligned for 32-bit words.
    std::memcpy(words, node->GetItemKey(), sizeof words);
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), (std::vector<std::uint32_t>{1, channel, 0, 0}));
    EXPECT_EQ(reinterpret_cast<const char *>(node->GetItemKey() + 16), camera->GetDisplayText());
    // The text is counted with its closing zero. A display text of 21 characters gives 2 + 16 + 16
    // + 21 + 1 = 56 bytes.
    EXPECT_EQ(kxplat::ItemCount(node->GetOwnItemId()), 2 + 16 + 16 + camera->GetDisplayText().size() + 1);
    int icon = 0, open = 0;
    node->GetIconIndex(0, &icon);
    node->GetIconIndex(1, &open);
    EXPECT_EQ(std::make_pair(icon, open), camera->IsValid() ? std::make_pair(228, 257) : std::make_pair(246, 258));
    EXPECT_EQ(host_->NodeStatusPanes(node).at(0), camera->GetFileName());
    // The applied flag is masked out, so the comparison covers only the capabilities themselves.
    EXPECT_EQ(node->Attributes() & ~kxnodefw::kCapabilitiesApplied, 0x20000041u);
  }
  CQvceVyraCamera *node = Camera(0x2852A1);
  kxhost::QVCECOMMAND *record = nullptr;
  ASSERT_EQ(node->GetCommand(4112, &record), kxplat::S_OK);
  EXPECT_EQ(record->flags, 4u);
  for (kxplat::UINT id : {1024u, 1031u, 4111u, 4098u})
    EXPECT_NE(node->IsCommandEnabled(id), kxplat::S_OK) << id;
  // The commands for new cameras run from 4696 to 4702, so 4703 and 4695 are the first numbers
  // outside on either side. Both must give the invalid argument result.
  EXPECT_EQ(node->CreateNewCamera(4703), static_cast<kxplat::HRESULT>(0x80070057u));
  EXPECT_EQ(node->CreateNewCamera(4695), static_cast<kxplat::HRESULT>(0x80070057u));
  // Camera entries count from 4196, so this asks for index 200, and the refusal has its own error
  // code.
  EXPECT_EQ(node->OnChooseCameraFile(4396), qvvyra::kEUnexpected);
  EXPECT_EQ(node->OnInsert(), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"OnNewCamera"}));
}

// The boards have interface types 1, 8 and 2. Area Scan is offered for the first only and S-Video
// for the second only. Ids belong to the items, not to their places: without NTSC S-Video, PAL is
// still 0x12C0.
TEST_F(CameraNodeTest, TheNewMenuFollowsTheCamerasInterfaceTypes) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}, {0x2861, 2}, {0x2851, 3}}));
  struct Case {
    std::uint32_t serial;
    const char *items;
  } cases[] = {
      {1, "RS-170 [0x12BC]\nCCIR [0x12BD]\nNTSC [0x12BE]\nPAL [0x12C0]\nArea Scan [0x12C2]\n"},
      {2, "RS-170 [0x12BC]\nCCIR [0x12BD]\nNTSC [0x12BE]\nNTSC S-Video [0x12BF]\nPAL [0x12C0]\nPAL S-Video [0x12C1]\n"},
      {3, "RS-170 [0x12BC]\nCCIR [0x12BD]\nNTSC [0x12BE]\nPAL [0x12C0]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serial);
    const std::string menu = Menu(Camera(c.serial));
    EXPECT_EQ(Popup(menu, "New"), c.items) << menu;
    // The camera file of the channel is listed under its key.
    EXPECT_NE(Popup(menu, "Camera").find("rs170 [" ), std::string::npos) << menu;
  }
}

// The rows build on one another, because a view added by one stays for the next. Their order
// matters: grabbing is tried with a view already there.
TEST_F(CameraNodeTest, MenuStatesFollowViewsValidityAndAcquisition) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1);
  struct Case {
    const char *what;
    bool view;
    std::uint32_t acquisition;
    const char *tail;
  } cases[] = {
      {"no view", false, 0, "-\nSnap [0x1068] (grey)\nGrab [0x1069] (grey)\n-\nSet As Default [0x1074] (checked)\n"},
      {"a view", true, 0, "-\nSnap [0x1068]\nGrab [0x1069]\n-\nSet As Default [0x1074] (checked)\n"},
      {"grabbing", true, 1,
       "-\nSnap [0x1068] (grey)\nGrab [0x1069] (checked)\n-\nSet As Default [0x1074] (grey) (checked)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.view) node->Views() = {kxplat::HWND(1)};
    // Set before the menu is made, since the text describes the states as they were when the menu
    // was built.
    qvvyra::AcquisitionState() = c.acquisition;
    const std::string menu = Menu(node);
    // The first separator ends the popups. Adding 1 skips the line break before it, so the tail
    // starts at the dash.
    const std::size_t separator = menu.find("\n-\n");
    ASSERT_NE(separator, std::string::npos) << menu;
    EXPECT_EQ(menu.substr(separator + 1, std::string(c.tail).size()), c.tail) << menu;
    EXPECT_EQ(menu.rfind(c.acquisition ? "Camera (grey)\n" : "Camera\n", 0), 0u) << menu;
  }
  // The window number is made up and the acquisition state outlives the node, so both are put back
  // before the fixture shuts down.
  node->Views().clear();
  qvvyra::AcquisitionState() = 0;
}

TEST_F(CameraNodeTest, ALongCatalogueBreaksIntoColumns) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  qvvyra::CameraGroup &group = qvvyra::AnalogCatalogue()[qvvyra::kAnalogMaker];
  // Starting at 1000 keeps the numbers at four digits, so the keys sort as text in the order they
  // are made. Type 1 matches the board, otherwise the menu would leave them out.
  for (std::uint32_t i = 0; i < 150; ++i) group["A" + std::to_string(1000 + i)] = {300 + i, 1};
  const int height = kxmfc::GetSystemMetrics(kxmfc::SM_CYMENU);
  const int screen = kxmfc::GetSystemMetrics(kxplat::SM_CYSCREEN);
  ASSERT_GT(height, 0);
  const kxhost::HMENU menu = host_->ContextMenu(Camera(1), 100);
  kxmfc::MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxmfc::MIIM_SUBMENU;
  // TRUE asks by position: item 0 is the Camera popup, whose submenu holds the catalogue.
  ASSERT_TRUE(kxmfc::GetMenuItemInfoA(menu, 0, kxplat::TRUE, &info));
  const int n = kxmfc::GetMenuItemCount(info.hSubMenu);
  std::vector<int> breaks;
  for (int i = 0; i < n; ++i) {
    kxmfc::MENUITEMINFOA item{};
    // The size must be filled in before the call, and the mask says which fields are wanted.
    item.cbSize = sizeof item;
    item.fMask = kxmfc::MIIM_TYPE;
    ASSERT_TRUE(kxmfc::GetMenuItemInfoA(info.hSubMenu, static_cast<kxplat::UINT>(i), kxplat::TRUE, &item));
    if (item.fType & kxmfc::MFT_MENUBARBREAK) breaks.push_back(i);
  }
  // Destroying the menu takes its submenus with it, so the breaks are collected first.
  kxmfc::DestroyMenu(menu);
  // The test's entries sort first and all match, so a column holds
  // screen / height of them.
  ASSERT_FALSE(breaks.empty());
  // With a screen 1080 high and items of 20, the breaks would fall at 54 and 108. The 150 entries
  // are there to pass at least one such limit.
  EXPECT_EQ(breaks.front(), screen / height);
  for (std::size_t i = 1; i < breaks.size(); ++i) EXPECT_EQ(breaks[i] - breaks[i - 1], screen / height);
}

// Follows one new camera from the menu command through the save dialog to the file, the channel
// and the catalogue, and then goes back to the earlier file.
TEST_F(CameraNodeTest, AreaScanMakesAnIniCameraAndAssignsIt) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1);
  const std::uint32_t before = IndexOf("rs170");
  // The current stem changes nothing.
  const qvvyra::CCFMcamera *current = node->CameraObject();
  // A camera entry's command is 4196 plus its catalogue index. The object pointer compared next
  // shows that picking the current file does not even rebuild the camera.
  EXPECT_EQ(node->OnChooseCameraFile(4196 + before), kxplat::S_OK);
  EXPECT_EQ(node->CameraObject(), current);
  // Answers are queued before the command, because the dialog is asked for while the command runs.
  AnswerFileDialogs({DataText("area.icd")});
  EXPECT_EQ(node->ExecuteCommand(4702), kxplat::S_OK);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].open);
  EXPECT_EQ(requests_[0].request.filter, "Camera (*.icd)|*.icd||");
  EXPECT_EQ(requests_[0].request.initialName, "untitled");
  std::uint32_t types = 0, cameraType = 0;
  ASSERT_EQ(imgrGetCameraType(DataFile("area.icd").c_str(), &types, &cameraType), 0u);
  // Types 5 is 1 + 4, so the new camera is offered to both analog interface types with those bits
  // and not just to this board's. Camera type 4 is progressive scan.
  EXPECT_EQ(std::make_pair(types, cameraType), std::make_pair(5u, 4u));
  EXPECT_EQ(node->CameraObject()->GetFileName(), "area.icd");
  kxmfc::CString text;
  node->GetDisplayName(&text);
  EXPECT_NE(text.str().find("area"), std::string::npos) << text.str();
  // The new entry takes one past the largest index, never another's.
  std::uint32_t largest = 0;
  for (const auto &[key, entry] : qvvyra::AnalogCatalogue().at(qvvyra::kAnalogMaker))
    if (key != "area") largest = std::max(largest, entry.index);
  // The index becomes part of a menu command, so a reused one would make two entries answer to the
  // same number.
  EXPECT_EQ(IndexOf("area"), largest + 1);
  EXPECT_NE(Popup(Menu(node), "Camera").find("area [0x" ), std::string::npos);
  // And choosing the earlier file from the menu brings it back.
  EXPECT_EQ(node->ExecuteCommand(4196 + before), kxplat::S_OK);
  EXPECT_EQ(node->CameraObject()->GetFileName(), "rs170.icd");
  EXPECT_TRUE(Boxes().empty());
}

// The default belongs to the board's record, so setting it on channel 2 must also take the check
// mark off the other channels' menus.
TEST_F(CameraNodeTest, SetAsDefaultWritesTheChannelAndChecksOnlyIt) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  ASSERT_GE(cameras_.at(1).size(), 3u);
  EXPECT_EQ(Camera(1, 2)->ExecuteCommand(4112), kxplat::S_OK);
  EXPECT_EQ(boards_.at(1)->GetInterfaceRecord()->DefaultChannel, 2u);
  for (std::uint32_t channel = 0; channel < cameras_.at(1).size(); ++channel) {
    const std::string menu = Menu(Camera(1, channel));
    // The comparison runs both ways: the mark must be there for channel 2 and absent for the rest.
    EXPECT_EQ(menu.find("Set As Default [0x1074] (checked)") != std::string::npos, channel == 2) << channel;
  }
  // Read back from the file.
  qvvyra::CCFMinterface again(1, 0x2852, boards_.at(1)->FileObject()->GetFileName());
  ASSERT_NE(again.GetInterfaceRecord(), nullptr);
  EXPECT_EQ(again.GetInterfaceRecord()->DefaultChannel, 2u);
}

TEST_F(CameraNodeTest, SaveAsAssignsTheCopyAndListsIt) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1, 1);
  // The answers are used up in order, one for each dialog, and the empty one stands for
  // cancelling.
  AnswerFileDialogs({"", DataText("copy.icd")});
  EXPECT_EQ(node->OnSaveAs(), kxplat::S_OK);  // cancelled
  EXPECT_EQ(node->CameraObject()->GetFileName(), "rs170.icd");
  EXPECT_EQ(node->OnSaveAs(), kxplat::S_OK);
  ASSERT_EQ(requests_.size(), 2u);
  // The dialog proposes the channel's current file, which also shows that the cancelled attempt
  // changed nothing.
  EXPECT_EQ(requests_[1].request.initialName, "rs170.icd");
  EXPECT_EQ(node->CameraObject()->GetFileName(), "copy.icd");
  std::uint32_t types = 0, cameraType = 0;
  EXPECT_EQ(imgrGetCameraType(DataFile("copy.icd").c_str(), &types, &cameraType), 0u);
  // The catalogue key is the file name without its extension.
  EXPECT_EQ(qvvyra::AnalogCatalogue().at(qvvyra::kAnalogMaker).count("copy"), 1u);
  // Only this channel moved.
  EXPECT_EQ(Camera(1, 0)->CameraObject()->GetFileName(), "rs170.icd");
  // Save is switched on by hand so that the check after OnSave shows the node switching it off
  // again.
  node->EnableCommand(4098, 1, 0);
  EXPECT_EQ(node->OnSave(), kxplat::S_OK);
  EXPECT_NE(node->IsCommandEnabled(4098), kxplat::S_OK);
}

// The run mode belongs to the node, not to a view, so it has to survive until the last view has
// gone.
TEST_F(CameraNodeTest, ViewsComeAndTheLastGoingStopsAndResetsTheRunMode) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1);
  std::vector<kxplat::HWND> made;
  for (int i = 0; i < 2; ++i) {
    kxplat::HWND window = 0;
    EXPECT_EQ(node->CreateView(kxplat::RECT{0, 0, 10, 10}, 0, nullptr, nullptr, nullptr, &window), kxplat::S_OK);
    ASSERT_NE(qvvyra::CameraViewOf(window), nullptr);
    // The newest view becomes the current one, so this is checked inside the loop before the next
    // is made.
    EXPECT_EQ(qvvyra::CurrentViewWindow(), window);
    made.push_back(window);
  }
  EXPECT_EQ(node->Views(), made);
  node->SetRunMode(1);
  struct Step {
    kxplat::HWND view;
    std::size_t left;
    // A window the node does not know changes nothing, the first real one leaves the mode at 1,
    // and only the step to no views sets it to 0.
    std::uint32_t runMode;
  } steps[] = {{kxplat::HWND(99), 2, 1}, {made[0], 1, 1}, {made[1], 0, 0}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.view);
    EXPECT_EQ(node->OnUnSelected(s.view), kxplat::S_OK);
    EXPECT_EQ(node->Views().size(), s.left);
    EXPECT_EQ(node->RunMode(), s.runMode);
  }
  // OnUnSelected takes a view off the node's list, and the test destroys the windows it had made.
  for (kxplat::HWND window : made) kxplat::DestroyWindow(window);
}

}  // namespace

namespace {

// The sheet runs on a thread of its own, so the test waits for windows to appear and for threads
// to end instead of checking at once.
TEST_F(CameraNodeTest, PropertiesOpensTheCameraSheetAndANewFileReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1, 1);
  EXPECT_EQ(node->ExecuteCommand(1032), 0);
  const kxplat::HWND sheet = moduletest::AwaitSheet(node, 0);
  ASSERT_NE(sheet, 0u);
  char text[128] = {};
  kxplat::GetWindowTextA(sheet, text, sizeof text);
  EXPECT_EQ(std::string(text), qvvyra::StripExtension(node->CameraObject()->GetDisplayText()) + " Properties");
  EXPECT_EQ(node->SheetBlock().cameraPresent, 1u);
  EXPECT_EQ(node->SheetBlock().channel, 1u);
  // Kept now because the block will describe the fresh sheet once the old one has been replaced.
  const kxplat::HANDLE first = node->SheetBlock().threadHandle;
  // Another file on the channel puts a fresh sheet in place of the old one.
  AnswerFileDialogs({DataText("other.icd")});
  EXPECT_EQ(node->OnSaveAs(), kxplat::S_OK);
  const kxplat::HWND fresh = moduletest::AwaitSheet(node, sheet);
  ASSERT_NE(fresh, 0u);
  // Waiting for the old thread comes first, since its window is certain to be gone only when the
  // thread has ended.
  EXPECT_EQ(kxplat::WaitForSingleObject(first, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  EXPECT_FALSE(kxplat::IsWindow(sheet));
  const kxplat::HANDLE thread = node->SheetBlock().threadHandle;
  // Posted, not sent, as the window belongs to another thread. The wait has no time limit, so a
  // sheet that ignores the message would hang the test.
  kxplat::PostMessageA(fresh, kxplat::WM_CLOSE, 0, 0);
  EXPECT_EQ(kxplat::WaitForSingleObject(thread, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  kxplat::CloseObjectHandle(first);
  kxplat::CloseObjectHandle(thread);
}

}  // namespace

namespace {

// A window standing for a property sheet: the run modes it is sent.
std::vector<std::pair<kxplat::HWND, kxplat::LPARAM>> gRunModes;
// Notes only the run mode message, together with the window that got it, so both windows can share
// one procedure. The default procedure still sees every message, which creating a window requires.
kxplat::LRESULT SheetStandIn(kxplat::HWND hwnd, kxplat::UINT message, kxplat::WPARAM w, kxplat::LPARAM l) {
  if (message == qvvyra::kSheetMessage && w == qvvyra::kSheetSetRunMode) gRunModes.emplace_back(hwnd, l);
  return kxplat::DefWindowProcA(hwnd, message, w, l);
}

// A mode set on the camera must reach its own sheet, the parent board's sheet and the board
// itself.
TEST_F(CameraNodeTest, RunModeReachesTheCameraSheetAndItsBoards) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({{0x2852, 1}}));
  CQvceVyraCamera *node = Camera(1, 1);
  auto *board = dynamic_cast<qvvyra::CVyraQvceNode *>(node->Parent());
  ASSERT_NE(board, nullptr);
  kxplat::WNDCLASSA wc{};
  wc.lpfnWndProc = SheetStandIn;
  wc.lpszClassName = "CameraTestSheet";
  kxplat::RegisterClassA(&wc);
  const kxplat::HWND own = kxplat::CreateWindowExA(0, "CameraTestSheet", "own", kxplat::WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  const kxplat::HWND boards = kxplat::CreateWindowExA(0, "CameraTestSheet", "board", kxplat::WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // Putting the windows into the sheet blocks makes the nodes treat them as open sheets, with no
  // sheet thread needed.
  node->SheetBlock().sheetWindow = own;
  board->SheetBlock().sheetWindow = boards;
  gRunModes.clear();
  node->SetRunMode(2);
  // The camera's own sheet comes before the board's. No message loop runs in between, so both
  // messages must have arrived by the time SetRunMode returns.
  EXPECT_EQ(gRunModes, (std::vector<std::pair<kxplat::HWND, kxplat::LPARAM>>{{own, 2}, {boards, 2}}));
  EXPECT_EQ(node->RunMode(), 2u);
  EXPECT_EQ(board->RunMode(), 2u);
  // Cleared before the windows are destroyed, so neither node is left with the handle of a window
  // that no longer exists.
  node->SheetBlock().sheetWindow = 0;
  board->SheetBlock().sheetWindow = 0;
  kxplat::DestroyWindow(own);
  kxplat::DestroyWindow(boards);
}

}  // namespace
