// The interface node and the provider node base through the explorer host:
// texts, item id, commands and their lists, the interface-file menu, choosing,
// making and saving interface files, the run mode, Diagnostic's states and
// the histogram's saved position and mode.
#include "show.h"
#include "window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

#include "cfmobjects.h"
#include "interfaceenum.h"
#include "interfacenode.h"
#include "modulefixture.h"
#include "videoview.h"
#include "shell.h"
#include "vyradialogs.h"

namespace {

using kxplat::DWORD;
using moduletest::AwaitSheet;
using moduletest::ModuleTest;
using qvvyra::CQvceVyraInterface;
using vyraboard::BoardFor;

// The device half of each serial matches the 0x2852 given to BoardFor. BindBoards plugs them in
// this order, so in the tests below board A comes up with img0.iid and board B, when present, with
// img1.iid. Texts show the number in lower-case hex without a prefix, such as "2852b2".
constexpr std::uint32_t kSerialA = 0x2852A1, kSerialB = 0x2852B2;

// Gives the form DescribeMenu prints for command ids: upper-case digits and no padding, so 4896
// becomes "0x1320". The longest result, "0x" with eight digits and the closing zero, takes 11 of
// the 16 bytes.
std::string Hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", id);
  return text;
}

// Each test calls BindBoards first and then reaches its nodes by serial through Node. BindBoards
// holds ASSERT macros, which on failure return from the helper alone. Callers therefore wrap it in
// ASSERT_NO_FATAL_FAILURE, or the test would run on with an empty map.
class InterfaceNodeTest : public ModuleTest {
 protected:
  // The devices category bound with the boards plugged; its interface nodes
  // by serial number.
  void BindBoards(std::initializer_list<std::uint32_t> serials) {
    // The camera file the boards' new interface files name.
    IMGR_OBJECT *camera = nullptr;
    // The camera object is needed just long enough to write the file. It is saved before the
    // module starts and disposed of at once, so nothing in the test holds it later.
    ASSERT_EQ(imgrNewCamera(&camera, 1, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(camera, "rs170.icd"), 0u);
    imgrDispose(camera);
    // Slots count up from 2 in the order of the list: {kSerialA, kSerialB} puts A in slot 2 and B
    // in slot 3.
    std::uint32_t slot = 2;
    for (std::uint32_t serial : serials) Plug(BoardFor(0x2852, slot++, serial));
    ASSERT_NO_FATAL_FAILURE(StartModule());
    kxnodefw::CQvceNode *top = qvvyra::CategoryMap()[0].node;
    BindTop(0);
    DWORD count = 0;
    kxplat::LPITEMIDLIST *ids = nullptr;
    ASSERT_EQ(top->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids), kxplat::S_OK);
    for (DWORD i = 0; i < count; ++i) {
      // A child of another class fails the cast and is passed over. The map keeps the node
      // pointer, not the id, so the id can be freed in the same round; the array that held the ids
      // is freed after the loop.
      if (auto *node = dynamic_cast<CQvceVyraInterface *>(top->FindChild(ids[i]))) nodes_[node->SerialNumber()] = node;
      kxplat::CoTaskMemFree(ids[i]);
    }
    kxplat::CoTaskMemFree(ids);
    // The map merges equal serials, so the sizes differ both when a board got no node and when two
    // nodes report the same number.
    ASSERT_EQ(nodes_.size(), serials.size());
  }
  // A serial that BindBoards did not bind makes at() throw std::out_of_range instead of adding a
  // null entry, as operator[] would.
  CQvceVyraInterface *Node(std::uint32_t serial) { return nodes_.at(serial); }
  static bool Enabled(CQvceVyraInterface *n, kxplat::UINT id) { return n->IsCommandEnabled(id) == kxplat::S_OK; }
  static bool Checked(CQvceVyraInterface *n, kxplat::UINT id) { return n->IsCommandChecked(id) == kxplat::S_OK; }
  // Reads in binary mode, so that two calls compare a file byte for byte with no line-end
  // translation. A file that cannot be opened gives an empty string.
  std::string FileText(const std::string &name) const {
    std::ifstream in(DataFile(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::map<std::uint32_t, CQvceVyraInterface *> nodes_;
};

TEST_F(InterfaceNodeTest, TextsItemIdCapabilitiesAndLists) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *node = Node(kSerialA);
  kxmfc::CString text;
  node->GetDisplayName(&text);
  EXPECT_EQ(text.str(), "VYRA PCI-2852 : img0");
  node->GetTypeText(&text);
  EXPECT_EQ(text.str(), "VYRA Interface");
  node->GetFullName(&text);
  EXPECT_EQ(text.str(), "Quorvan VYRA PCI-2852");
  // {1, serial, kind, 0} and the name with its zero after the class id.
  const kxplat::LPCITEMIDLIST own = node->GetOwnItemId();
  // The sum is the two-byte size field that starts a shell item, the 16-byte class id, four 32-bit
  // words, and "img0" with its zero: 2 + 16 + 16 + 5 = 39. A longer name makes the id longer.
  ASSERT_EQ(kxplat::ItemCount(own), 2 + 16 + 16 + 5);
  std::uint32_t words[4];
  // GetItemKey points past the size field and the class id, at the four words. They are copied out
  // with memcpy because the bytes of an item id need not be aligned for 32-bit reads.
  std::memcpy(words, node->GetItemKey(), sizeof words);
  EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), (std::vector<std::uint32_t>{1, kSerialA, 0, 0}));
  // The name starts right after the four words, 4 * 4 = 16 bytes into the key.
  EXPECT_STREQ(reinterpret_cast<const char *>(node->GetItemKey() + 16), "img0");
  // The camera nodes below it are folders.
  EXPECT_EQ(node->Attributes() & ~kxnodefw::kCapabilitiesApplied, 0x20000041u | kxhost::SFGAO_HASSUBFOLDER);
  int icon = 0, open = 0;
  node->GetIconIndex(0, &icon);
  node->GetIconIndex(1, &open);
  EXPECT_EQ(std::make_pair(icon, open), std::make_pair(227, 255));
  kxhost::QVCEVIEWRESOURCES view{};
  node->GetViewResources(&view);
  EXPECT_EQ(std::vector<std::uint32_t>({view.flags, view.toolbarBitmap, view.toolbarImages, view.accelerators}),
            (std::vector<std::uint32_t>{0x80000, 129, 6, 239}));
  EXPECT_EQ(host_->NodeStatusPanes(node),
            (std::vector<std::string>{"VYRA PCI-2852", "High-Quality Analog Monochrome VYRA board",
                                      "Quorvan VYRA interface", ""}));
  node->InitToolbar();
  EXPECT_EQ(host_->Toolbar(node), (std::vector<std::string>{"P&roperties...", "|", "Save", "|", "&Snap", "&Grab",
                                                            "|", "&Histogram", "&Diagnostic"}));
  // The command records: flags, image and image set.
  struct Row {
    kxplat::UINT id;
    DWORD flags;
    std::int32_t image;
  } rows[] = {
      {4097, 4, 0},       {4098, 0, 1},       {4099, 4, 0},       {4100, 0, 2}, {4101, 0x20000, 3},
      {4102, 0x20000, 4}, {4103, 4, 5},       {4106, 0x20004, 0}, {4107, 4, 0}, {1032, 4, 0},
      {4108, 0, 0},       {4109, 4, 0},       {4110, 0, 0},       {4111, 4, 0}, {4113, 4, 0},
      {4796, 4, 0},
  };
  // These are the states of a fresh node with no view. Bit 4 is the enabled flag: Snap (4100) and
  // Grab (4101) lack it here and appear grey in the menu test below, while Diagnostic (4103) has
  // it and does not.
  for (const Row &r : rows) {
    kxhost::QVCECOMMAND *record = nullptr;
    // An assertion rather than an expectation, because the next lines read through the record and
    // it is still null if the lookup fails.
    ASSERT_EQ(node->GetCommand(r.id, &record), kxplat::S_OK) << r.id;
    EXPECT_EQ(record->flags, r.flags) << r.id;
    EXPECT_EQ(record->image, r.image) << r.id;
    EXPECT_EQ(record->imageSet, 1u) << r.id;
  }
  // Groups: the web page, the file group; Refresh Cameras only with RefreshMode.
  auto inGroup = [&](kxplat::UINT group, kxplat::UINT id) {
    const kxhost::UintArray *list = node->GroupCommands(group);
    for (int i = 0; i < list->GetSize(); ++i)
      if ((*list)[i] == id) return true;
    return false;
  };
  EXPECT_TRUE(inGroup(4, 4109));
  for (kxplat::UINT id : {4108u, 4110u, 4111u}) EXPECT_TRUE(inGroup(16, id)) << id;
  EXPECT_FALSE(inGroup(32, 4113));
}

TEST_F(InterfaceNodeTest, MenusMergeTheVyraPopups) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  ASSERT_EQ(host_->Select(Node(kSerialA)), kxplat::S_OK);
  // DescribeMenu prints command ids in hex, so the strings below match the decimal ids used
  // elsewhere: 0x1004 is 4100 (Snap), 0x1005 is 4101 (Grab), 0x1006 is 4102, 0x1007 is 4103,
  // 0x100A is 4106 and 0x100B is 4107.
  const std::string bar = kxhost::ExplorerHost::DescribeMenu(host_->MenuBar());
  EXPECT_NE(bar.find("&VYRA"), std::string::npos) << bar;
  EXPECT_NE(bar.find("    &VYRA\n      Max. Number of Buffers [0x100B]\n"), std::string::npos) << bar;
  EXPECT_NE(bar.find("  &VYRA\n    &Snap [0x1004] (grey)\n    &Grab [0x1005] (grey)\n    -\n    &AutoSnap [0x100A]\n"
                     "    -\n    &Histogram [0x1006] (grey)\n    &Diagnostic [0x1007]\n"),
            std::string::npos)
      << bar;
}

TEST_F(InterfaceNodeTest, TheInterfaceMenuListsFilesOfTheBoardsType) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  // The second argument is the interface type. The menu keeps files whose type shares bit 1 with
  // the board: 1 & 1 is set, so other.iid is listed, while 64 & 1 is 0 and digital.iid is left
  // out.
  MakeInterface("other.iid", 1, 7, "rs170.icd");
  MakeInterface("digital.iid", 64, 8);
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  ASSERT_EQ(imgrFindInterfaces(&count, &list), 0u);
  std::string expected;
  // The id comes from the position in the full list, before filtering, so a skipped file leaves a
  // gap in the numbers. With the menu's first id of 100, entry 0 gets 100 + 4496 = 4596, or
  // 0x11F4, and "New..." gets 100 + 4796 = 4896, or 0x1320.
  for (std::uint32_t i = 0; i < count; ++i)
    if (list[i].InterfaceType & 1)
      expected += "  " + qvvyra::StripExtension(list[i].FileName) + " [" + Hex(100 + 4496 + i) + "]\n";
  imgrFree(list);
  CQvceVyraInterface *node = Node(kSerialA);
  struct Case {
    const char *what;
    bool view;
    std::uint32_t acquisition;
    // The grey state covers both the heading and "New...". They are usable in just one of the
    // three cases, with a view present and no acquisition running. The case without a view has to
    // come first, as the loop does not remove the views it makes.
    bool grey;
  } cases[] = {{"no view", false, 0, true}, {"a view", true, 0, false}, {"grabbing", true, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.view) {
      kxplat::HWND window = 0;
      // The call reports E_NOTIMPL and still hands back a window, so the return value alone does
      // not tell whether a view was made. Both halves are checked.
      EXPECT_EQ(node->CreateView(kxplat::RECT{0, 0, 10, 10}, 0, nullptr, nullptr, nullptr, &window),
                kxplat::E_NOTIMPL);
      EXPECT_NE(window, 0u);
    }
    // AcquisitionState returns a reference to state outside the node. The test sets it directly
    // instead of starting a real acquisition, and has to put it back to 0 after the loop.
    qvvyra::AcquisitionState() = c.acquisition;
    const kxhost::HMENU menu = host_->ContextMenu(node, 100);
    const std::string text = kxhost::ExplorerHost::DescribeMenu(menu);
    const std::string grey = c.grey ? " (grey)" : "";
    // The comparison stops at the first separator, so the entries that follow the interface files
    // do not matter here.
    EXPECT_EQ(text.substr(0, text.find("-\n")), "Interface" + grey + "\n" + expected + "New... [0x1320]" + grey + "\n");
    kxmfc::DestroyMenu(menu);
  }
  qvvyra::AcquisitionState() = 0;
  EXPECT_EQ(node->ExecuteCommand(4596), qvvyra::kEUnexpected);
  // The valid ids run from 4496 to 4496 + count - 1, so this is the first one past the end. It
  // must be refused rather than used as an index into the list.
  EXPECT_EQ(node->OnChooseInterfaceFile(4496 + count), qvvyra::kEUnexpected);
}

TEST_F(InterfaceNodeTest, ChoosingAFileInUseChangesNothingAndAFreeOneSwitches) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA, kSerialB}));
  MakeInterface("spare.iid", 1, 7, "rs170.icd");
  CQvceVyraInterface *a = Node(kSerialA);
  std::uint32_t count = 0;
  IMGR_INTERFACE_ENTRY *list = nullptr;
  ASSERT_EQ(imgrFindInterfaces(&count, &list), 0u);
  std::map<std::string, kxplat::UINT> ids;
  // Maps each file name to the command id that chooses it. The ids depend on the order in which
  // imgrFindInterfaces returns the files, so the test looks them up by name instead of assuming a
  // position.
  for (std::uint32_t i = 0; i < count; ++i) ids[list[i].FileName] = 4496 + i;
  imgrFree(list);
  const std::string before = FileText("img1.iid");
  // img1.iid belongs to board B. A refusal is reported to the user in a message box and not
  // through the result, which stays S_OK. The checks that follow show that A kept its file and B's
  // file kept its bytes.
  EXPECT_EQ(a->OnChooseInterfaceFile(ids.at("img1.iid")), kxplat::S_OK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{qvvyra::kNameInUse});
  EXPECT_EQ(a->FileObject()->GetFileName(), "img0.iid");
  EXPECT_EQ(FileText("img1.iid"), before);

  // The switch changes the node's own id, so the old one has to be cloned beforehand to be
  // compared with the notifications. The test owns the clone and frees it below.
  kxplat::LPITEMIDLIST oldId = kxplat::ILClone(a->GetAbsoluteItemId());
  // Drops what binding and the refused choice may have sent, so that the list holds the switch's
  // notifications alone.
  host_->ClearNotifications();
  EXPECT_EQ(a->OnChooseInterfaceFile(ids.at("spare.iid")), kxplat::S_OK);
  EXPECT_EQ(a->FileObject()->GetFileName(), "spare.iid");
  kxmfc::CString text;
  a->GetDisplayName(&text);
  EXPECT_EQ(text.str(), "VYRA PCI-2852 : spare");
  // After a switch the key carries the file name with its extension, while the fresh node of the
  // first test carried plain "img0". The display text leaves the extension off in both cases.
  EXPECT_STREQ(reinterpret_cast<const char *>(a->GetItemKey() + 16), "spare.iid");
  // The camera nodes' renames come first; then the board's rename (old,
  // new), delete of the old id, and the contents changed.
  const auto &all = host_->Notifications();
  // More than three means that at least one camera rename came before the board's own events.
  // Those are then taken from the end, so the number of cameras does not matter.
  ASSERT_GT(all.size(), 3u);
  const std::vector<kxhost::Notification> n(all.end() - 3, all.end());
  EXPECT_EQ(std::vector<std::int32_t>({n[0].event, n[1].event, n[2].event}),
            (std::vector<std::int32_t>{0x20000, 16, 0x1000}));
  // Notifications are compared here as raw bytes, so the cloned list is turned into a byte vector
  // of its full ILGetSize length.
  const auto oldBytes = std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t *>(oldId),
                                                  reinterpret_cast<const std::uint8_t *>(oldId) +
                                                      kxplat::ILGetSize(oldId));
  EXPECT_EQ(n[0].first, oldBytes);
  EXPECT_EQ(n[1].first, oldBytes);
  kxplat::CoTaskMemFree(oldId);
  // The registry follows; the node is still found by its id.
  EXPECT_EQ(Names().at(qvvyra::SerialValueName(kSerialA)), "spare");
  kxhost::IQvceNode *out = nullptr;
  // The node must be found by its new id, and as the same object: a switch changes the node in
  // place and does not put another in its stead. InterfaceNodeOf is checked for both boards, since
  // A's switch must not disturb the lookup of B.
  EXPECT_EQ(host_->Bind(a->GetAbsoluteItemId(), &out), kxplat::S_OK);
  EXPECT_EQ(out, static_cast<kxhost::IQvceNode *>(a));
  EXPECT_EQ(qvvyra::InterfaceNodeOf(a->NodeId()), a);
  EXPECT_EQ(qvvyra::InterfaceNodeOf(Node(kSerialB)->NodeId()), Node(kSerialB));
}

TEST_F(InterfaceNodeTest, NewInterfaceTestsTheNameBeforeWriting) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA, kSerialB}));
  CQvceVyraInterface *a = Node(kSerialA);
  const std::string before = FileText("img1.iid");
  // The answers are used up one per dialog, in order: a name that B holds, a free name, and a
  // cancelled dialog. Each command or call below takes the next one.
  AnswerFileDialogs({DataText("img1.iid"), DataText("fresh.iid"), ""});
  EXPECT_EQ(a->ExecuteCommand(4796), kxplat::S_OK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{qvvyra::kNameInUse});
  EXPECT_EQ(FileText("img1.iid"), before) << "another board's file is not overwritten";
  // A single request shows that a refused name ends the command. The dialog is not opened again by
  // itself.
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].open);
  EXPECT_EQ(requests_[0].request.filter, "Interface (*.iid)|*.iid||");
  EXPECT_EQ(requests_[0].request.defaultExtension, "iid");
  EXPECT_EQ(requests_[0].request.initialName, "untitled");

  EXPECT_EQ(a->CreateNewInterface(), kxplat::S_OK);
  FileRecord record;
  ASSERT_TRUE(ReadInterface("fresh.iid", &record));
  EXPECT_EQ(record.serial, kSerialA);
  EXPECT_EQ(a->FileObject()->GetFileName(), "fresh.iid");
  // Cancelled: nothing.
  EXPECT_EQ(a->CreateNewInterface(), kxplat::S_OK);
  EXPECT_EQ(a->FileObject()->GetFileName(), "fresh.iid");
}

TEST_F(InterfaceNodeTest, SaveWritesTheFileAndDisablesSave) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  // Save starts out disabled, so the test turns it on by hand. Otherwise the final check that it
  // is off would hold without the save having done anything.
  a->EnableCommand(4098, 1, 0);
  std::strcpy(a->GetInterfaceRecord()->Camera0, "");
  a->GetInterfaceRecord()->DefaultChannel = 0;
  // The file made at start is removed first, so finding img0.iid afterwards proves that the
  // command wrote it.
  std::filesystem::remove(DataFile("img0.iid"));
  EXPECT_EQ(a->ExecuteCommand(4098), kxplat::S_OK);
  FileRecord record;
  EXPECT_TRUE(ReadInterface("img0.iid", &record));
  EXPECT_EQ(record.serial, kSerialA);
  EXPECT_FALSE(Enabled(a, 4098));
}

TEST_F(InterfaceNodeTest, SaveAsRefusesANameInUse) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA, kSerialB}));
  CQvceVyraInterface *a = Node(kSerialA);
  AnswerFileDialogs({DataText("img1.iid"), DataText("copy.iid")});
  EXPECT_EQ(a->ExecuteCommand(4099), kxplat::S_OK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{qvvyra::kNameInUse});
  // Save As proposes the node's present file name, whereas New proposes "untitled".
  EXPECT_EQ(requests_[0].request.initialName, "img0.iid");
  EXPECT_EQ(a->ExecuteCommand(4099), kxplat::S_OK);
  EXPECT_EQ(a->FileObject()->GetFileName(), "copy.iid");
  EXPECT_TRUE(std::filesystem::exists(DataFile("copy.iid")));
  // The two checks belong together: taking the new name must also give up the old one, or img0.iid
  // would stay blocked for other boards.
  EXPECT_TRUE(qvvyra::IsInterfaceFileNameInUse("copy.iid"));
  EXPECT_FALSE(qvvyra::IsInterfaceFileNameInUse("img0.iid"));
}

TEST_F(InterfaceNodeTest, ImportsRefuseFilesOutsideTheDataFolder) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  // The new folder lies below the data folder, yet files in it count as outside. An import must
  // name a file directly in the data folder.
  std::filesystem::create_directory(data_ + "/DATA/sub");
  AnswerFileDialogs({DataText("sub\\inner.iid"), DataText("sub\\cam.icd")});
  EXPECT_EQ(a->ExecuteCommand(4111), kxplat::S_OK);
  // Command 4110, the camera import, is disabled on a fresh node, so it has to be enabled before
  // it can be executed.
  a->EnableCommand(4110, 1, 0);
  EXPECT_EQ(a->ExecuteCommand(4110), kxplat::S_OK);
  char folder[260] = {};
  // The message ends with the actual data path, which differs from run to run, so the expected
  // text is built from imgrGetDataPath.
  imgrGetDataPath(folder);
  const std::vector<std::string> expected = {
      std::string(qvvyra::kInterfaceOutside) + " " + folder + " directory",
      std::string(qvvyra::kCameraOutside) + " " + folder + " directory",
  };
  EXPECT_EQ(Boxes(), expected);
  EXPECT_EQ(requests_[0].request.filter, "Interface (*.iid)|*.iid||");
  EXPECT_EQ(requests_[1].request.filter, "Camera (*.icd)|*.icd||");
  EXPECT_EQ(a->FileObject()->GetFileName(), "img0.iid");

  // In the folder: another type is refused, one of the board's type taken.
  kxplat::ClearMessageBoxes();
  MakeInterface("digital.iid", 64, 8);
  MakeInterface("spare.iid", 1, 7, "rs170.icd");
  AnswerFileDialogs({DataText("digital.iid"), DataText("spare.iid")});
  EXPECT_EQ(a->ExecuteCommand(4111), kxplat::S_OK);
  // Type 64 does not match this board. The refusal comes as a box with an S_OK result, and the
  // next import of a type 1 file goes through without another box being checked.
  EXPECT_EQ(Boxes(), std::vector<std::string>{qvvyra::kWrongInterfaceType});
  EXPECT_EQ(a->ExecuteCommand(4111), kxplat::S_OK);
  EXPECT_EQ(a->FileObject()->GetFileName(), "spare.iid");
  EXPECT_EQ(requests_.back().request.flags, kxmfc::OFN_HIDEREADONLY | kxmfc::OFN_FILEMUSTEXIST);
  // A camera file of a digital board does not suit the 2852.
  kxplat::ClearMessageBoxes();
  MakeTextCamera("dcam.icd", "2874");
  AnswerFileDialogs({DataText("dcam.icd")});
  EXPECT_EQ(a->ExecuteCommand(4110), kxplat::S_OK);
  EXPECT_EQ(Boxes(), std::vector<std::string>{qvvyra::kIncompatibleCamera});
}

TEST_F(InterfaceNodeTest, RunModeSetsTheAcquisitionCommands) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  struct Row {
    std::uint32_t mode;
    // Mode 0 is the one idle state. Modes 1, 2 and 7 must give the same result, so the commands
    // depend on zero or nonzero and not on a particular mode. Mode 0 stands between the others so
    // that each command is seen changing in both directions.
    bool grabChecked, snap, diagnostic;
  } rows[] = {{1, true, false, false}, {0, false, true, true}, {2, true, false, false}, {7, true, false, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    a->SetRunMode(r.mode);
    EXPECT_EQ(a->RunMode(), r.mode);
    EXPECT_EQ(Checked(a, 4101), r.grabChecked);
    EXPECT_EQ(Enabled(a, 4100), r.snap);
    EXPECT_EQ(Enabled(a, 4103), r.diagnostic);
  }
  // Snap while acquiring: a warning beep only.
  const int beeps = kxplat::BeepCount();
  // The beep count runs on for the whole process, so the test compares it with the value taken
  // just before. One more beep is the only effect checked here, and the result is still S_OK.
  a->SetRunMode(1);
  EXPECT_EQ(a->OnSnap(), kxplat::S_OK);
  EXPECT_EQ(kxplat::BeepCount(), beeps + 1);
  // Grab without a view does nothing.
  a->SetRunMode(0);
  EXPECT_EQ(a->OnGrab(), kxplat::S_OK);
  EXPECT_EQ(a->Acquisition().RunState(), 0);
}

TEST_F(InterfaceNodeTest, SnapShowsTheImageInEveryView) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  std::vector<qvvyra::CVidWin *> views;
  for (int i = 0; i < 2; ++i) {
    views.push_back(new qvvyra::CVidWin(a, nullptr, nullptr, nullptr));
    ASSERT_TRUE(views.back()->Create(kxplat::RECT{0, 0, 64, 48}, 0));
  }
  // The windows are entered in the node's view list by hand, since they were made directly and not
  // through CreateView. OnSnap finds the views to update through this list.
  a->Views() = {views[0]->m_hWnd, views[1]->m_hWnd};
  StartFeeding();
  EXPECT_EQ(a->OnSnap(), kxplat::S_OK);
  StopFeeding();
  std::uint32_t size = 0, width = 0, height = 0;
  ASSERT_NE(a->Acquisition().GetCurrentImage(&size, &width, &height), nullptr);
  EXPECT_GT(width * height, 0u);
  // Both views must take the size of the acquired image, not the 64 by 48 of their windows. Two
  // views are used so that updating just the first would fail.
  for (qvvyra::CVidWin *view : views)
    EXPECT_EQ(std::make_pair(view->ImageWidth(), view->ImageHeight()), std::make_pair(width, height));
  // The list is emptied before the windows go, so that the node is not left with handles of
  // destroyed windows.
  a->Views().clear();
  for (qvvyra::CVidWin *view : views) view->DestroyWindow();
}

TEST_F(InterfaceNodeTest, DiagnosticWithoutBoardsRestoresStatesAndLeavesItselfOff) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  BindTop(0);
  // This node is made outside the tree with a serial for which no board was plugged. The test owns
  // it and deletes it at the end.
  auto *node = new CQvceVyraInterface();
  ASSERT_EQ(node->InitInterface(0x99, 0, "lone"), kxplat::S_OK);
  const kxplat::UINT ids[] = {4100, 4101, 4098, 4099, 1032, 4103, 4102};
  const bool states[] = {true, false, true, false, true, true, false};
  for (int i = 0; i < 7; ++i) node->EnableCommand(ids[i], states[i], 0);
  EXPECT_EQ(node->ExecuteCommand(4103), kxplat::S_OK);
  // Every command must return to the state it had, including those that were off. Index 5 is 4103,
  // Diagnostic itself: it was on before and must end off, because there was no board to run it on.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(node->IsCommandEnabled(ids[i]) == kxplat::S_OK, i == 5 ? false : states[i]) << ids[i];
  EXPECT_EQ(node->Acquisition().LastStatus(), 0) << "no dialog ran";
  delete node;
}

namespace {

// A user on another thread: once the dialog of that caption is in front,
// `look` runs with its window and the dialog is closed with `button`.
std::thread UserAnswers(const char *caption, int button, std::function<void(kxplat::HWND)> look) {
  return std::thread([caption, button, look] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const kxplat::HWND front = kxplat::GetForegroundWindow();
      char text[80] = {};
      if (front) kxplat::GetWindowTextA(front, text, sizeof text);
      if (std::string(text) == caption) {
        look(front);
        // Posted rather than sent, so this thread does not wait for the dialog to handle it. The
        // parameter is that of a real button click: the control id in the low word and BN_CLICKED
        // in the high word.
        kxplat::PostMessageA(front, kxplat::WM_COMMAND, kxmfc::MakeWParam(static_cast<kxplat::WORD>(button), kxmfc::BN_CLICKED), 0);
        return;
      }
      std::this_thread::yield();
    }
  });
}

}  // namespace

TEST_F(InterfaceNodeTest, DiagnosticAndMaxBuffersWithABoardRunTheirDialogs) {
  // Diagnostic on the second of two boards: the dialog names that board,
  // every kept command is off while it runs, and afterwards each has its
  // exact state again; the next acquisition configures the board anew.
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA, kSerialB}));
  CQvceVyraInterface *b = Node(kSerialB);
  const kxplat::UINT ids[] = {4100, 4101, 4098, 4099, 1032, 4103, 4102};
  // A mix of on and off, so that simply enabling everything after the dialog would be caught: Snap
  // (4100) and Save As (4099) start off and must stay off.
  const bool states[] = {false, true, true, false, true, true, true};
  for (int i = 0; i < 7; ++i) b->EnableCommand(ids[i], states[i], 0);
  std::string shown;
  std::vector<bool> during;
  std::thread user = UserAnswers("Diagnostics", kxplat::IDOK, [&](kxplat::HWND dialog) {
    char line[80] = {};
    // List box lines count from 0, so index 1 is the second line, the one with the serial number.
    // LB_GETTEXT writes the text into the buffer whose address is passed in the last parameter.
    kxplat::SendMessageA(kxplat::GetDlgItem(dialog, vyrapanels::IDC_DIAG_RESULTS), kxmfc::LB_GETTEXT, 1,
                         static_cast<kxplat::LPARAM>(reinterpret_cast<std::intptr_t>(line)));
    shown = line;
    for (kxplat::UINT id : ids) during.push_back(Enabled(b, id));
  });
  EXPECT_EQ(b->ExecuteCommand(4103), kxplat::S_OK);
  // The join makes `shown` and `during`, filled on the other thread, ready to be read here.
  user.join();
  EXPECT_EQ(shown, "Serial Number : 2852b2");
  EXPECT_EQ(during, std::vector<bool>(7, false));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Enabled(b, ids[i]), states[i]) << ids[i];
  // In contrast to the test without boards, where the status stayed 0, a finished dialog leaves
  // this mark on the acquisition.
  EXPECT_EQ(b->Acquisition().LastStatus(), qvvyra::kReconfigure);

  // Max Buffers: the dialog runs modally; OK writes the count it shows.
  bool seen = false;
  user = UserAnswers("Enter the maximum number of buffers", kxplat::IDOK, [&](kxplat::HWND) { seen = true; });
  EXPECT_EQ(b->ExecuteCommand(4107), kxplat::S_OK);
  user.join();
  EXPECT_TRUE(seen);
}

TEST_F(InterfaceNodeTest, HistogramPositionAndLogModePersist) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  // Checked by hand, so that its being unchecked by OnHistogramClosed can be seen.
  a->CheckCommand(4102, 1, 0);
  // The value packs the log mode in the top bit, x in the bits from 16 up and y in the low 16
  // bits. Here that gives log 1, x 120 and y 45.
  a->OnHistogramClosed(0x80000000u | (120u << 16) | 45u);
  int x = 0, y = 0, log = 0;
  EXPECT_TRUE(qvvyra::LoadPosition(qvvyra::kHistDlgPosition, &x, &y));
  qvvyra::LoadMode(qvvyra::kHistoLogMode, &log);
  EXPECT_EQ(std::vector<int>({x, y, log}), (std::vector<int>{120, 45, 1}));
  EXPECT_FALSE(Checked(a, 4102));
  // Zero carries no position. The log mode goes from 1 to 0, but the stored 120 and 45 stay, so a
  // zero must not be saved as the corner (0, 0).
  a->OnHistogramClosed(0);
  qvvyra::LoadPosition(qvvyra::kHistDlgPosition, &x, &y);
  qvvyra::LoadMode(qvvyra::kHistoLogMode, &log);
  EXPECT_EQ(std::vector<int>({x, y, log}), (std::vector<int>{120, 45, 0}));
}

TEST_F(InterfaceNodeTest, HistogramTogglesItsWindowAndTheWebPageOpens) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  // Saved before the window opens, because the histogram takes its place from the stored position;
  // the rectangle read below must start at (30, 40).
  qvvyra::SavePosition(qvvyra::kHistDlgPosition, 30, 40);
  a->EnableCommand(4102, 1, 0);
  EXPECT_EQ(a->ExecuteCommand(4102), kxplat::S_OK);
  const kxplat::HWND window = a->HistogramWindow();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(Checked(a, 4102));
  kxplat::RECT r{};
  kxplat::GetWindowRect(window, &r);
  EXPECT_EQ(std::make_pair(r.left, r.top), std::make_pair(30, 40));
  // The same command closes the window when it is open. The object is gone and the check mark is
  // cleared with it.
  EXPECT_EQ(a->ExecuteCommand(4102), kxplat::S_OK);
  EXPECT_EQ(a->Histogram(), nullptr);
  EXPECT_FALSE(Checked(a, 4102));

  kxplat::ClearShellRuns();
  EXPECT_EQ(a->ExecuteCommand(4109), kxplat::S_OK);
  ASSERT_EQ(kxplat::ShellRuns().size(), 1u);
  EXPECT_EQ(kxplat::ShellRuns()[0].verb, "open");
  EXPECT_EQ(kxplat::ShellRuns()[0].file, qvvyra::kProductWebPage);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(InterfaceNodeTest, ASheetMutexHeldElsewhereIsWaitedTwiceThenLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  const kxplat::HANDLE mutex = qvvyra::PropertySheetMutex();
  std::atomic<bool> held{false}, release{false}, done{false};
  // The mutex has to be held by another thread. A mutex belongs to the thread that took it, and
  // that thread could take it again without waiting, so holding it here would never time out.
  std::thread holder([&] {
    kxplat::WaitForSingleObject(mutex, kxplat::INFINITE);
    held = true;
    while (!release) std::this_thread::yield();
    kxplat::ReleaseMutex(mutex);
  });
  while (!held) std::this_thread::yield();
  // The waits run on the test clock: it moves on until the command is done.
  std::thread clock([&] {
    // Without this thread the timed waits would not end, as no one else moves the test clock. It
    // must run until both calls below are finished and is stopped through `done`.
    while (!done) {
      kxplat::AdvanceFakeClock(1000000);
      std::this_thread::yield();
    }
  });
  const std::uint64_t waits = vyrapanels::MutexWaitsBegun();
  EXPECT_EQ(a->OnProperties(), 0);
  a->SetRunMode(1);
  done = true;
  clock.join();
  // Two calls were made, OnProperties and SetRunMode, and each waits, times out and waits once
  // more: 2 * 2 = 4. The difference is used because the counter may already hold waits from
  // earlier.
  EXPECT_EQ(vyrapanels::MutexWaitsBegun() - waits, 4u) << "each time-out is waited again";
  EXPECT_EQ(a->SheetBlock().openCount, 0) << "the block was left alone";
  EXPECT_TRUE(host_->ThreadBrackets().empty());
  // Releasing fails for a thread that does not own the mutex, so a false result shows that neither
  // call left this thread as owner after its time-outs.
  EXPECT_FALSE(kxplat::ReleaseMutex(mutex)) << "still the holder's";
  EXPECT_FALSE(Enabled(a, 4100)) << "the commands follow the run mode all the same";
  release = true;
  holder.join();
}

TEST_F(InterfaceNodeTest, SheetSettingsReachTheNodeTheyCameFrom) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA, kSerialB}));
  CQvceVyraInterface *a = Node(kSerialA), *b = Node(kSerialB);
  MakeInterface("spare.iid", 1, 7, "rs170.icd");
  // A switch moves a's object to the end of the list; ids still name a.
  ASSERT_TRUE(a->SwitchInterfaceFile("spare.iid"));
  // The order is now B's object, then A's. A node id resolved by list position would hit the wrong
  // board, which is what the next lines test.
  EXPECT_EQ(qvvyra::InterfaceList().back(), a->FileObject());
  a->GetInterfaceRecord()->DefaultChannel = 2;
  b->GetInterfaceRecord()->DefaultChannel = 3;
  // The call is made on b but with a's id. A's channel 2 must reach spare.iid, while b's channel 3
  // must stay in memory and not be written to img1.iid.
  b->ApplySheetSettings(a->NodeId());
  FileRecord record;
  ASSERT_TRUE(ReadInterface("spare.iid", &record));
  IMGR_OBJECT *h = nullptr;
  // The file is opened again through the library, so the value compared is the one on disk and not
  // the record that the node holds.
  ASSERT_EQ(imgrOpenInterfaceName(&h, "spare.iid"), 0u);
  EXPECT_EQ(static_cast<PCI_VYRA_INTERFACE *>(h->Data)->DefaultChannel, 2u);
  imgrDispose(h);
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img1.iid"), 0u);
  EXPECT_NE(static_cast<PCI_VYRA_INTERFACE *>(h->Data)->DefaultChannel, 3u);
  imgrDispose(h);
  // An id of no node is ignored.
  b->ApplySheetSettings(0x7000FFFFu);
}

TEST_F(InterfaceNodeTest, TheToolBarShowsTheModulesPictures) {
  // Bitmap 129: six pictures that differ from each other and from the bar.
  int w = 0, h = 0;
  std::vector<kxplat::COLORREF> px;
  ASSERT_TRUE(kxmfc::AfxDibPixels(qvvyra::ToolbarBitmap(), &w, &h, &px));
  ASSERT_EQ(std::make_pair(w, h), std::make_pair(96, 16));
  const kxplat::COLORREF face = kxplat::RGB(192, 192, 192);
  // The bitmap is one row of six 16 by 16 pictures, 96 pixels wide. Picture n starts at column n *
  // 16, so pixel (3, 1) of picture 2 is at 1 * 96 + 2 * 16 + 3 = 131.
  auto picture = [&](int n) {
    std::vector<kxplat::COLORREF> out;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) out.push_back(px[std::size_t(y * 96 + n * 16 + x)]);
    return out;
  };
  for (int i = 0; i < 6; ++i) {
    const auto p = picture(i);
    // More than 30 of a picture's 256 pixels must differ from the bar's colour, so a blank or
    // nearly blank picture fails.
    EXPECT_GT(std::count_if(p.begin(), p.end(), [&](kxplat::COLORREF c) { return c != face; }), 30) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(p, picture(j)) << i << " " << j;
  }

  // The explorer's tool bar of an interface node shows them by the
  // commands' image indexes: Properties 0, Save 1, Snap 2, Grab 3,
  // Histogram 4, Diagnostic 5; a disabled command's picture in the shadow.
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  CQvceVyraInterface *a = Node(kSerialA);
  auto window = kxhost::ExplorerWindow::Open(*host_, a);
  ASSERT_NE(window, nullptr);
  kxmfc::PaintPending();
  kxmfc::CToolBar &bar = window->ToolBar();
  // Image -1 marks a separator, for which the loop below checks the id and skips the pixels.
  const std::vector<std::pair<kxplat::UINT, int>> expected = {
      {1032, 0}, {kxmfc::ID_SEPARATOR, -1}, {4098, 1}, {kxmfc::ID_SEPARATOR, -1}, {4100, 2},
      {4101, 3}, {kxmfc::ID_SEPARATOR, -1}, {4102, 4}, {4103, 5}};
  ASSERT_EQ(bar.GetCount(), static_cast<int>(expected.size()));
  kxplat::Image shot;
  ASSERT_TRUE(kxplat::CopyClientImage(bar.m_hWnd, &shot));
  for (int i = 0; i < bar.GetCount(); ++i) {
    const auto &[id, image] = expected[std::size_t(i)];
    ASSERT_EQ(bar.GetItemID(i), id) << i;
    if (image < 0) continue;
    kxhost::QVCECOMMAND *command = nullptr;
    ASSERT_EQ(a->GetCommand(id, &command), kxplat::S_OK);
    const bool enabled = command->flags & kxhost::QVCECMD_ENABLED;
    kxplat::RECT r{};
    ASSERT_TRUE(bar.GetToolBarCtrl().GetItemRect(i, &r));
    // The picture is centred in its button: in one 24 pixels wide it starts (24 - 16) / 2 = 4
    // pixels from the left edge.
    const int x0 = r.left + (r.right - r.left - 16) / 2, y0 = r.top + (r.bottom - r.top - 16) / 2;
    const auto want = picture(image);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const kxplat::COLORREF c = want[std::size_t(y * 16 + x)];
        // Pixels in the bar's colour are background and are not compared, as the bar draws its own
        // face there.
        if (c == face) continue;
        const std::uint32_t got = shot.At(x0 + x, y0 + y) & 0xFFFFFF;
        // A COLORREF keeps red in its lowest byte, while the copied image has it in the third, so
        // the bytes are swapped: pure red, 0x0000FF, becomes 0xFF0000.
        const std::uint32_t rgb = kxplat::GetRValue(c) << 16 | kxplat::GetGValue(c) << 8 | kxplat::GetBValue(c);
        if (enabled)
          ASSERT_EQ(got, rgb) << "command " << id << " at " << x << "," << y;
        else
          ASSERT_EQ(got, 0x808080u) << "command " << id << " (disabled) at " << x << "," << y;
      }
  }
}

// The node's sheet window once its thread made one (0 after a minute).
std::string WindowText(kxplat::HWND window) {
  char text[128] = {};
  kxplat::GetWindowTextA(window, text, sizeof text);
  return text;
}

TEST_F(InterfaceNodeTest, PropertiesOpensOneSheetAndASwitchReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(BindBoards({kSerialA}));
  MakeInterface("spare.iid", 1, 7, "rs170.icd");
  CQvceVyraInterface *a = Node(kSerialA);
  EXPECT_EQ(a->ExecuteCommand(1032), 0);
  // The sheet runs on a thread of its own, so it may not exist yet when the command returns. The
  // second argument is the window to pass over: 0 takes the first sheet, and after the switch the
  // old sheet is given so that a different one is awaited.
  const kxplat::HWND sheet = AwaitSheet(a, 0);
  ASSERT_NE(sheet, 0u);
  EXPECT_EQ(WindowText(sheet), "VYRA PCI-2852 : img0 Properties");
  EXPECT_EQ(a->OnProperties(), 0);  // raised, no second sheet
  // One sheet accounts for two brackets, so the count shows that the second OnProperties started
  // no thread. After the switch has made a second sheet it is 4.
  EXPECT_EQ(host_->ThreadBrackets().size(), 2u);
  EXPECT_EQ(a->SheetBlock().openCount, 1);
  {
    // The explorer's window on the boards with the sheet open, as PNG files
    // (kept in KX_PROVIDER_PNG_DIR when it is set).
    auto window = kxhost::ExplorerWindow::Open(*host_, a);
    ASSERT_NE(window, nullptr);
    const char *keep = std::getenv("KX_PROVIDER_PNG_DIR");
    const std::string folder = keep && *keep ? keep : data_;
    kxmfc::PaintPending();
    for (const auto &[shown, name] : {std::pair{window->m_hWnd, "explorer-boards.png"}, std::pair{sheet, "interface-sheet.png"}}) {
      EXPECT_TRUE(kxplat::SaveWindowPng(shown, folder + "/" + name)) << name;
      EXPECT_GT(std::filesystem::file_size(folder + "/" + name), 1000u) << name;
    }
  }
  kxplat::RECT before{};
  kxplat::GetWindowRect(sheet, &before);
  // Taken before the switch, because the block then describes the new sheet's thread. The old
  // handle is needed to wait for that thread's end and is closed by the test.
  const kxplat::HANDLE firstThread = a->SheetBlock().threadHandle;

  // A switch puts a fresh sheet at the same place and closes the old one.
  ASSERT_TRUE(a->SwitchInterfaceFile("spare.iid"));
  const kxplat::HWND fresh = AwaitSheet(a, sheet);
  ASSERT_NE(fresh, 0u);
  EXPECT_EQ(WindowText(fresh), "VYRA PCI-2852 : spare Properties");
  kxplat::RECT after{};
  kxplat::GetWindowRect(fresh, &after);
  EXPECT_EQ(std::make_pair(after.left, after.top), std::make_pair(before.left, before.top));
  // The old sheet is closed on its own thread, some time after the switch. Waiting for that thread
  // first makes the IsWindow check below certain.
  EXPECT_EQ(kxplat::WaitForSingleObject(firstThread, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  EXPECT_FALSE(kxplat::IsWindow(sheet));
  EXPECT_TRUE(kxplat::IsWindow(fresh));
  EXPECT_EQ(host_->ThreadBrackets().size(), 4u);

  // Run mode 2 reaches the open sheet.
  a->SetRunMode(2);
  EXPECT_EQ(vyrapanels::LatestMutexWaiter(qvvyra::PropertySheetMutex()).substr(0, 10), "SetRunMode");
  const kxplat::HANDLE thread = a->SheetBlock().threadHandle;
  a->SetRunMode(0);
  // Posted because the window belongs to another thread. The test then waits for that thread to
  // end, so that no sheet outlives it, and closes both thread handles.
  kxplat::PostMessageA(fresh, kxplat::WM_CLOSE, 0, 0);
  EXPECT_EQ(kxplat::WaitForSingleObject(thread, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  kxplat::CloseObjectHandle(firstThread);
  kxplat::CloseObjectHandle(thread);
}

}  // namespace
