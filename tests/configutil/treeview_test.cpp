// The utility's tree of boards and cameras inside the started program on a
// simulated machine: the items listed from the board table, the files made
// for boards without one, default channels, the labels and the catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxext.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "mainframe.h"
#include "treeview.h"
#include "programfixture.h"
#include "registrytext.h"
#include "vyraconfig.h"
#include "vyradll.h"
#include "vyrapanels.h"

namespace {

using namespace vyraconfig;
using kxmfc::HTREEITEM;

// Starts the utility on simulated boards and drives its tree as a user would, by selecting items,
// clicking, and sending menu and file commands. Each test sets up its machine and looks up tree
// items by position. It then checks the same change in several places: the item's label and state
// image, the frame's selection, the message boxes, and the interface file reopened through the
// imgr library. The two label helpers and the camera key are checked first, as plain functions
// that need no program.
TEST(TreeLabels, FollowTheKindAndTheAssignedFile) {
  struct Case {
    std::uint32_t kind;
    const char *label;
  } cases[] = {{1, "VYRA PCI-2852 : a.iid"}, {4, "VYRA PXI-2852 : a.iid"}, {5, "VYRA PXI-2851 : a.iid"},
               {10, "VYRA PXI-2872 : a.iid"}, {16, "Channel 2"},           {48, "Channel 2"},
               {11, "Unknown !!"},           {64, "Unknown !!"},           {0, "Unknown !!"}};
  // The file name goes into the board labels only, and the channel number into the labels of kinds
  // 16 and 48 only: kind 16 with "a.iid" and 2 gives "Channel 2".
  for (const Case &c : cases) EXPECT_EQ(KindLabel(c.kind, "a.iid", 2), c.label) << c.kind;
  EXPECT_EQ(LabelWithFile("Channel 1", "rs170.icd"), "Channel 1 : rs170.icd");
  // A label that already names a file has the part after " : " replaced, so assigning twice does
  // not pile up names.
  EXPECT_EQ(LabelWithFile("Channel 1 : old.icd", "Null"), "Channel 1 : Null");
  EXPECT_EQ(LabelWithFile("VYRA PCI-2852 : a.iid", "b.iid"), "VYRA PCI-2852 : b.iid");
  const std::string longName(300, 'x');
  EXPECT_EQ(CameraKey("X.ICD"), "X") << "cut in any case";
  EXPECT_EQ(CameraKey("rs170.icd"), "rs170");
  EXPECT_EQ(CameraKey("plain"), "plain");
  // A doubled extension goes completely; cutting only the last one would leave "a.icd".
  EXPECT_EQ(CameraKey("a.icd.icd"), "a");
}

// Fixture for the tree tests. Boards the registry should know beforehand go into named_ before
// Start, because Prepare writes them ahead of the program's own start.
class TreeViewTest : public utilitytest::UtilityProgramTest {
 protected:
  // Reads a saved interface file back through the library, so a test sees what reached the disk
  // and not what the program holds. The result is the four camera names and then the default
  // channel as text: [1] is channel 1's camera and back() the default channel. The strings are
  // copied out before imgrDispose, since r points into the object's data. A file that does not
  // open gives the single entry "unreadable".
  static std::vector<std::string> Cameras(const std::string &file) {
    IMGR_OBJECT *h = nullptr;
    if (imgrOpenInterfaceName(&h, file.c_str()) != 0 || !h) return {"unreadable"};
    const auto *r = static_cast<const PCI_VYRA_INTERFACE *>(h->Data);
    std::vector<std::string> out{r->Camera0, r->Camera1, r->Camera2, r->Camera3, std::to_string(r->DefaultChannel)};
    imgrDispose(h);
    return out;
  }
  // Boards the registry names before the program starts: serial, name.
  void Prepare() override {
    // Without named boards the registry is left as the fixture made it, with no version value
    // either.
    if (named_.empty()) return;
    regtest::SetText(qvvyra::kProductKey, "CurrentVersion", "2.2");
    for (const auto &[serial, name] : named_) ASSERT_TRUE(qvvyra::CVyraInterfaceEnum::SetInterfaceName(serial, name));
  }
  // Serial number and interface name without the extension, as in "img0".
  std::vector<std::pair<std::uint32_t, std::string>> named_;
};

TEST_F(TreeViewTest, ListsTheBoardsLastFirstWithTheirChannelsAndFiles) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2851, 2, 0x2851A2}, {0x2874, 5, 0x2874A3}}));
  const HTREEITEM root = Ctrl().GetRootItem();
  EXPECT_EQ(Ctrl().GetItemText(root).str(), "My Computer");
  // The files are numbered in board order but the tree lists the last board first, so the item at
  // index 2 is the board in slot 0 with img0.iid. The other tests rely on this when they pick a
  // board.
  EXPECT_EQ(Labels(root), (std::vector<std::string>{"VYRA PCI-2874 : img2.iid", "VYRA PCI-2851 : img1.iid",
                                                    "VYRA PCI-2852 : img0.iid"}));
  const std::vector<HTREEITEM> boards = Children(root);
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(Labels(boards[2]), (std::vector<std::string>{"Channel 0 : rs170.icd", "Channel 1 : rs170.icd",
                                                         "Channel 2 : rs170.icd", "Channel 3 : rs170.icd"}));
  EXPECT_EQ(Labels(boards[1]), std::vector<std::string>{"Channel 0 : rs170.icd"});
  EXPECT_EQ(Children(boards[0]).size(), 1u);
  EXPECT_EQ(Cameras("img0.iid"),
            (std::vector<std::string>{"rs170.icd", "rs170.icd", "rs170.icd", "rs170.icd", "0"}));
  // State image 2 marks the default channel and 1 the others; the default is 0 here, as the last
  // entry of the file says.
  EXPECT_EQ(StateImage(Children(boards[2])[0]), 2u);
  EXPECT_EQ(StateImage(Children(boards[2])[3]), 1u);
  // The root is selected last; the boards seen are in the shared table.
  EXPECT_EQ(frame_->SelectionKind(), 0u);
  // The table keeps slot order, the reverse of the tree: entries[0] is the board shown last.
  EXPECT_EQ(LastInterfaces().entries[0].used, 1u);
  EXPECT_STREQ(LastInterfaces().entries[0].fileName, "img0.iid");
  EXPECT_STREQ(LastInterfaces().entries[2].fileName, "img2.iid");
  EXPECT_TRUE(tree_->IsInterfaceNameUsed("img2.iid"));
  EXPECT_FALSE(tree_->IsInterfaceNameUsed("img3.iid"));
}

// A new file's name is one the registry gives no other board: a board
// not plugged in now keeps "img0".
TEST_F(TreeViewTest, ANewFileTakesNoNameTheRegistryGivesAnotherBoard) {
  // This serial belongs to no board of the machine started below.
  named_ = {{0x2852FF, "img0"}};
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}}));
  EXPECT_EQ(Labels(Ctrl().GetRootItem()), std::vector<std::string>{"VYRA PCI-2852 : img1.iid"});
  EXPECT_EQ(Cameras("img1.iid"),
            (std::vector<std::string>{"rs170.icd", "rs170.icd", "rs170.icd", "rs170.icd", "0"}));
  // The name is held back by the registry entry alone: no img0.iid exists, so looking for free
  // file names in DATA would have picked it.
  EXPECT_FALSE(DataFileExists("img0.iid"));
}

TEST_F(TreeViewTest, AChosenChannelBecomesTheDefaultAndIsSaved) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}}));
  const HTREEITEM board = Children(Ctrl().GetRootItem())[0];
  const std::vector<HTREEITEM> channels = Children(board);
  ASSERT_EQ(channels.size(), 4u);
  // Selecting the item is already the choice; no further command is sent.
  Ctrl().SelectItem(channels[2]);
  EXPECT_EQ(frame_->SelectionKind(), 16u);
  EXPECT_EQ(frame_->currentChannel_, 2u);
  std::vector<std::uint32_t> states;
  for (HTREEITEM c : channels) states.push_back(StateImage(c));
  // The mark moves and is not added: channel 0 drops from 2 to 1 as channel 2 gets it.
  EXPECT_EQ(states, (std::vector<std::uint32_t>{1, 1, 2, 1}));
  EXPECT_EQ(Cameras("img0.iid").back(), "2") << "saved at once";
  // A click on another channel's state image chooses it in the same way.
  kxplat::RECT label{};
  // With TRUE the rectangle covers the text only, so the item's images lie to the left of
  // label.left.
  ASSERT_TRUE(Ctrl().GetItemRect(channels[0], &label, kxplat::TRUE));
  const int y = (label.top + label.bottom) / 2;
  // Walks right along the middle of the row until the hit test reports the state image. If none is
  // found, x stops at label.left, which the assertion below catches.
  int x = 0;
  kxmfc::UINT flags = 0;
  while (x < label.left && !(Ctrl().HitTest(kxplat::POINT{x, y}, &flags) && (flags & kxmfc::TVHT_ONITEMSTATEICON))) ++x;
  ASSERT_LT(x, label.left) << "the channel shows a state image";
  // The mouse position is packed as Windows does it, y in the high word and x in the low word.
  tree_->SendMessage(kxplat::WM_LBUTTONDOWN, 0, (y << 16) | x);
  tree_->SendMessage(kxplat::WM_LBUTTONUP, 0, (y << 16) | x);
  EXPECT_EQ(StateImage(channels[0]), 2u);
  EXPECT_EQ(StateImage(channels[2]), 1u);
  EXPECT_EQ(Cameras("img0.iid").back(), "0");
}

TEST_F(TreeViewTest, AnInterfaceFileOfAnotherBoardIsRefused) {
  // Both boards are the same model, so the refusal can only come from the name being in use and
  // not from a file of the wrong kind.
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2852, 1, 0x2852A2}}));
  Ctrl().SelectItem(Children(Ctrl().GetRootItem())[1]);  // slot 0
  // Called to empty the list, so the later check sees only the boxes of the command.
  Boxes();
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  ASSERT_EQ(imgrFindInterfaces(&count, &list), 0u);
  // A command id is the first id plus the file's index in the library's list, so the index of
  // img1.iid is looked up and not assumed. It stays -1 when the file is missing.
  int other = -1;
  for (std::uint32_t i = 0; i < count; ++i)
    if (std::string(list[i].FileName) == "img1.iid") other = static_cast<int>(i);
  imgrFree(list);
  ASSERT_GE(other, 0);
  tree_->OnInterfaceFileCommand(kInterfaceCommandFirst + static_cast<kxmfc::UINT>(other));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kInterfaceNameInUse});
  // Valid indexes run from 0 to count - 1, so this id is the first one beyond them.
  tree_->OnInterfaceFileCommand(kInterfaceCommandFirst + count);  // past the list: nothing
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(TreeViewTest, ACameraThatDoesNotOpenKeepsTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}}));
  const HTREEITEM channel = Children(Children(Ctrl().GetRootItem())[0])[1];
  Ctrl().SelectItem(channel);
  Boxes();
  tree_->AssignCameraFile("missing.icd");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kCameraDamaged});
  EXPECT_EQ(Ctrl().GetItemText(channel).str(), "Channel 1 : rs170.icd");
  // The camera object opened earlier is still in place, not just its label.
  EXPECT_NE(frame_->GetInterfaceRecord()->CameraHandle[1], nullptr);
  // An assignment without a name takes the camera away: the label reads Null, the selection's kind
  // goes from 16 to 64, and the file's entry for the channel is emptied.
  tree_->AssignCameraFile("");
  EXPECT_EQ(Ctrl().GetItemText(channel).str(), "Channel 1 : Null");
  EXPECT_EQ(frame_->SelectionKind(), 64u);
  EXPECT_EQ(Cameras("img0.iid")[1], "");
}

TEST_F(TreeViewTest, NewAndSaveAsTakeTheChosenFile) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2852, 1, 0x2852A2}}));
  const HTREEITEM board = Children(Ctrl().GetRootItem())[1];  // slot 0
  Ctrl().SelectItem(board);
  std::string answer;
  // Stands in for the save dialog. It captures answer by reference, so each case sets answer
  // before it sends its command; returning false means the user cancelled.
  tree_->SetSaveChooser([&](const vyraimaging::SaveDialogRequest &, std::string *path) {
    *path = answer;
    return !answer.empty();
  });
  Boxes();
  // An empty label means the board keeps the label it had, an empty box that no message appears.
  // The cases run in order on one board, so each starts from the result of the one before.
  struct Case {
    bool saveAs;
    std::string file, label, box;
  } cases[] = {
      {false, "fresh.iid", "VYRA PCI-2852 : fresh.iid", ""},
      // Saved, but a name this long is not opened again.
      {true, std::string(70, 'n') + ".iid", "VYRA PCI-2852 : " + std::string(70, 'n') + ".iid",
       kInterfaceNameTooLong},
      {true, "img1.iid", "", kInterfaceNameInUse},  // the other board's
      {false, "", "", ""},                          // cancelled
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = Ctrl().GetItemText(board).str();
    answer = c.file.empty() ? "" : "C:" + DataPath(c.file);
    if (c.saveAs) tree_->OnSaveAs();
    else tree_->OnNewInterfaceForSelection();
    EXPECT_EQ(Ctrl().GetItemText(board).str(), c.label.empty() ? before : c.label);
    EXPECT_EQ(Boxes(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
  }
  IMGR_OBJECT *h = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&h, (std::string(70, 'n') + ".iid").c_str()), 0u);
  // The record's name is the file's stem cut to 63 characters, although the file itself keeps all
  // 70.
  EXPECT_EQ(std::string(static_cast<const PCI_VYRA_INTERFACE *>(h->Data)->InterfaceName), std::string(63, 'n'));
  // The saved file carries the serial of the selected board in slot 0.
  EXPECT_EQ(static_cast<const PCI_VYRA_INTERFACE *>(h->Data)->SerialNumber, 0x2852A1u);
  imgrDispose(h);
}

// The ids of a menu's items in order; a submenu shows as its ids in brackets.
std::string MenuIds(const kxmfc::CMenu &menu) {
  std::string out;
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
    if (!out.empty()) out += " ";
    // Submenus are asked for first, because an item that opens one has no command id of its own.
    // An empty submenu shows as "[]".
    if (kxmfc::CMenu *sub = menu.GetSubMenu(i)) {
      out += "[" + MenuIds(*sub) + "]";
    } else {
      out += std::to_string(menu.GetMenuItemID(i));
    }
  }
  return out;
}

TEST_F(TreeViewTest, TheRightButtonMenusHoldTheirItemsInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2851, 2, 0x2851A2}, {0x2874, 5, 0x2874A3}}));
  const std::vector<HTREEITEM> boards = Children(Ctrl().GetRootItem());
  ASSERT_EQ(boards.size(), 3u);
  // A camera's command id is 9500 plus its index in the library's list. Zero can therefore stand
  // for "not found".
  std::uint32_t rs170 = 0, count = 0;
  IMGR_CAMERA_ENTRY *list = nullptr;
  ASSERT_EQ(imgrFindCameras(&count, &list), 0u);
  for (std::uint32_t i = 0; i < count; ++i)
    if (std::string(list[i].FileName) == "rs170.icd") rs170 = 9500 + i;
  imgrFree(list);
  ASSERT_NE(rs170, 0u);
  const std::string save = " 57603 57604", cameras = "[" + std::to_string(rs170) + "]";
  // The 2874's channel gets an empty camera submenu: rs170.icd is not offered there.
  struct Case {
    HTREEITEM item;
    std::string ids;
  } cases[] = {
      {Children(boards[2])[0], cameras + " [32781 32783 32782 32784 32785]" + save},
      {Children(boards[1])[0], cameras + " [32781 32783 32782 32784]" + save},  // a 2851: no Area Scan
      {boards[2], "[] 57600" + save},  // the interface files' ids are left out
      {Children(boards[0])[0], "[] [32786]" + save},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Ctrl().GetItemText(c.item).str());
    // A fresh menu for each item, so the ids read back belong to that item alone.
    kxmfc::CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    ASSERT_TRUE(tree_->BuildItemMenu(c.item, &menu));
    std::string ids = MenuIds(menu);
    // Keeps the opening bracket and everything from the first closing one: "[a b] 57600" becomes
    // "[] 57600".
    if (c.item == boards[2]) ids = ids.substr(0, 1) + ids.substr(ids.find(']'));
    EXPECT_EQ(ids, c.ids);
  }
  kxmfc::CMenu digital;
  digital.CreatePopupMenu();
  tree_->BuildItemMenu(Children(boards[0])[0], &digital);
  // MF_BYPOSITION makes the 0 a position and not a command id. It is the only item of the second
  // submenu, 32786, and it is shown greyed.
  EXPECT_TRUE(digital.GetSubMenu(1)->GetMenuState(0, kxmfc::MF_BYPOSITION) & kxmfc::MF_GRAYED);
}

}  // namespace
