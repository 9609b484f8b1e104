// The node framework as the explorer host drives it: item ids, the tree,
// attributes, binding, notifications, panes, configuration files, commands
// and verbs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "afxmenu.h"
#include "nodefwfixture.h"
#include "shell.h"

using namespace kxtest;
using kxhost::DWORD;
using kxhost::HRESULT;
using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::E_NOTIMPL;
using kxplat::S_FALSE;
using kxplat::S_OK;

namespace {

constexpr DWORD kFolder = kxhost::SFGAO_FOLDER, kHidden = kxhost::SFGAO_HIDDEN;

// Copies the list's bytes into a vector, so that two lists held in different blocks can be
// compared by content.
std::vector<std::uint8_t> Bytes(kxplat::LPCITEMIDLIST list) {
  const auto *p = reinterpret_cast<const std::uint8_t *>(list);
  return std::vector<std::uint8_t>(p, p + kxplat::ILGetSize(list));
}

// An item begins with a two-byte little-endian size that counts itself, and a size of 0 ends the
// list. In a, the 6 covers the size and four data bytes; b has the same first item and differs
// only after it.
TEST(ItemIds, EqualityAndHashFollowTheFirstItem) {
  const std::uint8_t a[] = {6, 0, 1, 2, 3, 4, 0, 0}, b[] = {6, 0, 1, 2, 3, 4, 9, 9, 0, 0},
                     c[] = {6, 0, 1, 2, 3, 5, 0, 0}, longer[] = {10, 0, 9, 9, 9, 9, 0x10, 0x32, 0x54, 0x76, 0, 0},
                     short5[] = {5, 0, 1, 2, 3, 0, 0};
  auto L = [](const std::uint8_t *p) { return reinterpret_cast<kxplat::LPCITEMIDLIST>(p); };
  EXPECT_TRUE(kxnodefw::ItemIdsEqual(L(a), L(b)));  // only the first item counts
  EXPECT_FALSE(kxnodefw::ItemIdsEqual(L(a), L(c)));
  EXPECT_FALSE(kxnodefw::ItemIdsEqual(L(a), nullptr));
  EXPECT_TRUE(kxnodefw::ItemIdsEqual(nullptr, nullptr));
  // The hash reads the last four bytes of the first item as a little-endian number and shifts it
  // right by 4. Here those bytes are 10 32 54 76 (hex), which gives 0x76543210 before the shift.
  EXPECT_EQ(kxnodefw::ItemIdHash(L(longer)), 0x76543210u >> 4);
  // This item has three bytes after its size, too few for a four-byte number, so the hash falls
  // back to 0.
  EXPECT_EQ(kxnodefw::ItemIdHash(L(short5)), 0u);
  EXPECT_EQ(kxnodefw::ItemIdHash(L(a)), 0x04030201u >> 4);
  // A count that runs past the task block that holds the list is malformed.
  auto *cut = static_cast<std::uint8_t *>(kxplat::CoTaskMemAlloc(4));
  // The size claims 40 bytes in a block of 4. Such a list hashes to 0, has size 0 and isn't even
  // equal to itself, so a matching pointer is no shortcut to equality, although two null lists are
  // equal.
  cut[0] = 40, cut[1] = 0, cut[2] = 1, cut[3] = 2;
  EXPECT_EQ(kxnodefw::ItemIdHash(L(cut)), 0u);
  EXPECT_FALSE(kxnodefw::ItemIdsEqual(L(cut), L(cut)));
  EXPECT_EQ(kxplat::ILGetSize(L(cut)), 0u);
  kxplat::CoTaskMemFree(cut);
}

TEST_F(HostFixture, TopNodeGetsIdsAndTheFrameworkDefaults) {
  TestNode plain;  // the constructor's capabilities, before the test node's own
  kxnodefw::CQvceNode *base = new kxnodefw::CQvceNode;
  EXPECT_EQ(base->Attributes(), 0x21000030u);
  // S_OK means enabled and S_FALSE disabled. Both are success codes, so a caller has to compare
  // with S_OK and not just test for failure.
  EXPECT_EQ(base->IsCommandEnabled(1031), S_OK);
  EXPECT_EQ(base->IsCommandEnabled(1034), S_FALSE);
  kxhost::QVCEVIEWRESOURCES view{};
  ASSERT_EQ(base->GetViewResources(&view), S_OK);
  EXPECT_EQ(view.toolbarImages, 15u);
  EXPECT_EQ(view.word6, -1);
  const kxhost::UintArray *instances = nullptr;
  base->GetImageSetInstances(&instances);
  ASSERT_EQ(instances->GetSize(), 1);
  EXPECT_EQ((*instances)[0], 0xFFFFFFFFu);
  kxhost::CString help;
  base->GetHelpFile(&help);
  EXPECT_EQ(help, "QVOndex.hlp");
  // Clearing every capability greys the commands that follow them.
  EXPECT_EQ(base->SetCapabilities(0xFFFFFFFFu, 0, 0), kxnodefw::kCapabilitiesApplied);
  for (kxplat::UINT id : {1034u, 1036u, 1031u, 1030u, 1032u}) EXPECT_EQ(base->IsCommandEnabled(id), S_FALSE) << id;
  EXPECT_EQ(base->IsCommandEnabled(1043), S_OK);  // a help file is named
  delete base;

  TestNode *top = Top();
  kxplat::LPITEMIDLIST absolute = nullptr;
  ASSERT_EQ(top->GetItemId(&absolute), S_OK);
  ASSERT_NE(absolute, nullptr);
  // The top node has no parent above it, so its absolute list is just its own item, and binding
  // that list through the host leads back to the same node.
  EXPECT_EQ(Bytes(absolute), Bytes(top->GetOwnItemId()));
  kxhost::IQvceNode *bound = nullptr;
  EXPECT_EQ(host_->Bind(absolute, &bound), S_OK);
  EXPECT_EQ(bound, top);
}

// The flags add up rather than filter: 0x20 takes folders, 0x40 takes leaves and 0x80 takes hidden
// nodes of both kinds. A hidden folder is therefore listed under 0x20 as well as under 0x80, and
// once when both kinds of flag would match it.
TEST_F(HostFixture, EnumChildrenListsByFlagsInMapOrder) {
  TestNode *top = Top();
  Child(top, 0x100, kFolder, 0, "folder");
  Child(top, 0x200, 0, 0, "leaf");
  Child(top, 0x300, kHidden, 0, "hidden leaf");
  Child(top, 0x400, kFolder | kHidden, 0, "hidden folder");
  struct Case {
    DWORD flags;
    std::vector<std::uint32_t> words;  // in the map's order: bucket (word >> 4) % 17, so 13, 14, 15, 16
  } cases[] = {
      {0x20, {0x400, 0x100}},
      {0x40, {0x300, 0x200}},
      {0x80, {0x400, 0x300}},
      {0x20 | 0x40, {0x400, 0x300, 0x200, 0x100}},
      {0, {}},
  };
  for (const Case &c : cases) {
    DWORD count = 99;
    kxplat::LPITEMIDLIST *array = nullptr;
    ASSERT_EQ(top->EnumChildren(c.flags, &count, &array), S_OK);
    std::vector<std::uint32_t> words;
    for (DWORD i = 0; i < count; ++i) {
      std::uint32_t w = 0;
      // The test's word lies after the two size bytes and the 16-byte class id, hence offset 18.
      // memcpy is used because that address need not be aligned for a 32-bit read.
      std::memcpy(&w, reinterpret_cast<std::uint8_t *>(array[i]) + 18, 4);
      words.push_back(w);
      // The caller owns the result: it frees every item by itself and then the array.
      kxplat::CoTaskMemFree(array[i]);
    }
    if (c.words.empty()) EXPECT_EQ(array, nullptr);
    else EXPECT_EQ(kxplat::CoTaskMemRealloc(array, 0), nullptr);  // the shrunk array is a live task block
    EXPECT_EQ(words, c.words) << "flags 0x" << std::hex << c.flags;
  }
  // The mask goes in with all bits set, to ask for every attribute, and comes back with those that
  // apply. HASSUBFOLDER depends on the children: top has folders below it, while leafOnly has just
  // a leaf and loses the bit.
  DWORD mask = 0xFFFFFFFFu;
  top->GetAttributes(&mask);
  EXPECT_TRUE(mask & kxhost::SFGAO_HASSUBFOLDER);
  TestNode leafOnly(0);
  Child(&leafOnly, 1, 0);
  mask = 0xFFFFFFFFu;
  leafOnly.GetAttributes(&mask);
  EXPECT_FALSE(mask & kxhost::SFGAO_HASSUBFOLDER);
  // Both outputs start with junk, so the checks prove that a node without children writes a zero
  // count and a null array rather than leaving them alone.
  DWORD count = 5;
  kxplat::LPITEMIDLIST *array = reinterpret_cast<kxplat::LPITEMIDLIST *>(1);
  EXPECT_EQ(TestNode().EnumChildren(0x20, &count, &array), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(array, nullptr);
}

TEST_F(HostFixture, BindFollowsTwoItemsAndRefusesUnknownOnes) {
  TestNode *top = Top();
  TestNode *child = Child(top, 1, kFolder);
  TestNode *grandchild = Child(child, 2, 0);
  kxplat::LPITEMIDLIST absolute = nullptr;
  grandchild->GetItemId(&absolute);
  ASSERT_EQ(kxplat::ILItemCount(absolute), 3);
  kxhost::IQvceNode *found = nullptr;
  EXPECT_EQ(host_->Bind(absolute, &found), S_OK);
  EXPECT_EQ(found, grandchild);
  // The two items below the top node, straight to the top node.
  EXPECT_EQ(top->BindToNode(kxplat::ILNext(absolute), &found), S_OK);
  EXPECT_EQ(found, grandchild);
  kxplat::LPITEMIDLIST unknown = Item(77);
  // Preset to a valid node so that the failed bind can be seen to clear the output; a caller can't
  // go on with a stale pointer by mistake.
  found = top;
  EXPECT_EQ(top->BindToNode(unknown, &found), E_FAIL);
  EXPECT_EQ(found, nullptr);
  // The first item is known to top and the second isn't known to child, so the failure arises one
  // level down. ILCombine makes a new list, which is freed apart from the two it was built from.
  kxplat::LPITEMIDLIST two = kxplat::ILCombine(child->GetOwnItemId(), unknown);
  EXPECT_EQ(top->BindToNode(two, &found), E_FAIL);  // the child's own failure, unchanged
  kxplat::CoTaskMemFree(two);
  kxplat::CoTaskMemFree(unknown);
  // The failed binds must not have created nodes. Both lower nodes print as "child" because they
  // were given no other name.
  EXPECT_EQ(host_->DescribeTree(), "top\n  child\n    child\n");
}

TEST_F(HostFixture, ChildrenComeAndGoWithNotifications) {
  TestNode *top = Top();
  // Drops what registering the top node may have reported, so that the notification for the new
  // child is at index 0.
  host_->ClearNotifications();
  TestNode *child = Child(top, 5, 0, 1);
  ASSERT_EQ(host_->Notifications().size(), 1u);
  EXPECT_EQ(host_->Notifications()[0].event, 8);
  EXPECT_EQ(host_->Notifications()[0].flags, 0x1000u);
  EXPECT_EQ(host_->Notifications()[0].first, Bytes(child->GetAbsoluteItemId()));
  EXPECT_TRUE(host_->Notifications()[0].secondNull);
  child->SetDisplayName("renamed", 1);
  // A rename carries two lists, unlike an add, whose second list is null. The final argument of 1
  // in these calls asks for the notification.
  EXPECT_EQ(host_->Notifications()[1].event, 0x20000);
  EXPECT_EQ(host_->Notifications()[1].second, Bytes(child->GetAbsoluteItemId()));

  // Refusals of RemoveChild.
  TestNode stranger;
  TestNode withId(0);
  kxplat::LPITEMIDLIST id = Item(6);
  withId.SetItemId(id);
  kxplat::CoTaskMemFree(id);
  TestNode empty;
  struct Refusal {
    kxnodefw::CQvceNode *parent, *child;
  } refusals[] = {{top, nullptr}, {top, &stranger}, {&empty, &withId}, {top, &withId}};
  for (const Refusal &r : refusals) EXPECT_EQ(r.parent->RemoveChild(r.child, 1), E_INVALIDARG);
  EXPECT_EQ(top->RemoveChild(child, 1), S_OK);
  EXPECT_EQ(host_->Notifications().back().event, 16);
  EXPECT_EQ(top->GetChildCount(), 0);
  // Removing the child didn't delete it, so it can be added again. The 0 adds it silently this
  // time.
  top->AddChild(child, 0);

  // Deleting a child tells its parent; the registered top node refuses.
  EXPECT_EQ(child->OnDelete(), S_OK);
  EXPECT_EQ(top->GetChildCount(), 0);
  EXPECT_EQ(host_->Notifications().back().event, 16);
  EXPECT_EQ(top->DeleteNode(1), E_FAIL);
}

TEST_F(HostFixture, SharedBitmapFollowsTheNodeCount) {
  // The checks need a count of zero live nodes at the start, so this test never calls Top(). A
  // node left over from elsewhere would keep the shared bitmap alive and upset them.
  ASSERT_EQ(kxnodefw::CQvceNode::LiveNodes(), 0);
  EXPECT_EQ(kxnodefw::CQvceNode::SharedBitmap(), 0u);
  auto *node = new kxnodefw::CQvceNode;
  const kxplat::HBITMAP first = kxnodefw::CQvceNode::SharedBitmap();
  EXPECT_NE(first, 0u);
  auto *second = new kxnodefw::CQvceNode;
  EXPECT_EQ(kxnodefw::CQvceNode::SharedBitmap(), first);
  delete node;
  // One node is still alive, so the bitmap must remain. It goes with the last node and is made
  // again when the count rises from zero.
  EXPECT_NE(kxnodefw::CQvceNode::SharedBitmap(), 0u);
  delete second;
  EXPECT_EQ(kxnodefw::CQvceNode::SharedBitmap(), 0u);
  node = new kxnodefw::CQvceNode;
  EXPECT_NE(kxnodefw::CQvceNode::SharedBitmap(), 0u);
  delete node;
  EXPECT_EQ(kxplat::TaskMemLiveBlocks(), blocks_);
}

TEST_F(HostFixture, StatusPanesReachTheHostsBar) {
  TestNode *top = Top();
  DWORD count = 0;
  EXPECT_EQ(top->GetStatusPaneCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(top->SetStatusText("Ready", 0, 1), S_OK);
  EXPECT_EQ(host_->StatusBar(), std::vector<std::string>{"Ready"});
  EXPECT_EQ(host_->BrowserReferences(), 0);  // released after the call
  EXPECT_EQ(top->SetStatusText("x", 1, 1), E_FAIL);
  // The index is unsigned here, so -1 arrives as the largest UINT. It has to be refused like index
  // 1, since the node has one pane.
  EXPECT_EQ(top->SetStatusText("x", static_cast<kxplat::UINT>(-1), 1), E_FAIL);
  kxhost::CString text;
  std::int16_t edge = 0;
  EXPECT_EQ(top->GetStatusPane(0, &text, &edge), S_OK);
  EXPECT_EQ(text, "Ready");
  EXPECT_EQ(edge, -1);
  EXPECT_EQ(top->GetStatusPane(-1, &text, &edge), E_FAIL);
  EXPECT_EQ(top->GetStatusPane(1, &text, &edge), E_FAIL);
  // A string id.
  EXPECT_EQ(top->SetStatusText(reinterpret_cast<const char *>(std::uintptr_t{16188}), 0, 0), S_OK);
  top->GetStatusPane(0, &text, &edge);
  EXPECT_EQ(text, "&Help Topics");
}

TEST_F(HostFixture, ConfigurationModesOnRealFiles) {
  TempFolder folder("nodefw");
  const std::string existing = folder.File("there.cfg"), missing = folder.File("not-there.cfg");
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // cases run.
  std::ofstream(existing) << "x";
  // Mode 0 takes a missing file and answers kAlreadyExists for an existing one; 0x1000 alone makes
  // that same refusal a plain E_FAIL. 0x20000 turns it round and requires the file to exist, and
  // 0x21000, both bits together, accepts either. A refused path must leave the earlier value text
  // in place.
  struct Case {
    const std::string *path;
    DWORD mode;
    HRESULT result;
    bool stored;
  } cases[] = {
      {&existing, 0, kxnodefw::kAlreadyExists, false}, {&missing, 0, S_OK, true},
      {&existing, 0x1000, E_FAIL, false},              {&missing, 0x1000, S_OK, true},
      {&existing, 0x20000, S_OK, true},                {&missing, 0x20000, E_FAIL, false},
      {&existing, 0x21000, S_OK, true},                {&missing, 0x21000, S_OK, true},
  };
  for (const Case &c : cases) {
    TestNode node;
    node.SetValueText("before");
    EXPECT_EQ(node.LoadConfiguration(c.path->c_str(), c.mode), c.result) << *c.path << " " << c.mode;
    kxhost::CString value;
    node.GetValueText(&value);
    EXPECT_EQ(value.str(), c.stored ? *c.path : "before");
  }
  TestNode node;
  node.SetValueText(existing.c_str());
  node.SetDirty(1);
  EXPECT_EQ(node.SaveConfiguration("", 0), S_OK);  // to the current file
  EXPECT_EQ(node.written.back(), existing);
  EXPECT_EQ(node.IsDirty(), S_FALSE);
  node.SetDirty(1);
  // With 0 as the second argument, saving under another name writes a copy: the node stays dirty
  // and keeps its current file, because that file still lacks the changes.
  EXPECT_EQ(node.SaveConfiguration(missing.c_str(), 0), S_OK);  // elsewhere, not remembered
  EXPECT_EQ(node.written.back(), missing);
  EXPECT_EQ(node.IsDirty(), S_OK);
  kxhost::CString value;
  node.GetValueText(&value);
  EXPECT_EQ(value.str(), existing);
  // A failure from the node's own writer reaches the caller unchanged.
  node.writeResult = E_FAIL;
  EXPECT_EQ(node.SaveConfiguration(missing.c_str(), 1), E_FAIL);
}

// A value that is just an extension gives S_FALSE and the extension without its dot, while a full
// path with an extension gives S_OK and the whole path. A bare file name, a path without an
// extension and a lone dot all fail and leave the type empty.
TEST_F(HostFixture, FileTypesOfTheValueText) {
  const struct {
    const char *value;
    HRESULT result;
    const char *type;
  } cases[] = {
      {".iid", S_FALSE, "iid"},
      {"C:\\QVVYRA\\DATA\\img0.iid", S_OK, "C:\\QVVYRA\\DATA\\img0.iid"},
      {"img0.iid", E_FAIL, ""},
      {"C:\\QVVYRA\\DATA\\img0", E_FAIL, ""},
      {".", E_FAIL, ""},
      {"", E_FAIL, ""},
  };
  for (const auto &c : cases) {
    TestNode node;
    node.SetValueText(c.value);
    kxhost::CString type;
    EXPECT_EQ(node.GetFileType(&type), c.result) << c.value;
    EXPECT_EQ(type, c.type) << c.value;
  }
  TestNode node;
  node.SetValueText(std::string(261, 'a').c_str());
  kxhost::CString type;
  EXPECT_EQ(node.GetFileType(&type), E_FAIL);
}

TEST_F(HostFixture, CommandsExecuteOnlyWhenEnabledAndInRange) {
  TestNode *top = Top();
  TestNode *child = Child(top, 9, 0);
  // Commands run from 1024 to 0x7FFF. 1023 and 0x8000 lie just outside and are refused as bad
  // arguments, whereas 5000 is inside the range and fails because nothing handles it.
  EXPECT_EQ(child->ExecuteCommand(1023), E_INVALIDARG);
  EXPECT_EQ(child->ExecuteCommand(0x8000), E_INVALIDARG);
  EXPECT_EQ(child->ExecuteCommand(1024), 7);  // the derived handler
  EXPECT_EQ(child->ExecuteCommand(1031), E_FAIL);  // Delete disabled by the capabilities
  EXPECT_EQ(top->GetChildCount(), 1);
  EXPECT_EQ(child->ExecuteCommand(5000), E_FAIL);  // no record, no handler
  // 3840 is 0xF00, the first id kept for registry links. This node has no link targets, so even
  // index 0 is out of bounds.
  EXPECT_EQ(child->ExecuteCommand(3840), E_FAIL);  // no link targets yet
  EXPECT_EQ(child->ExecuteCommand(1044), E_NOTIMPL);
  EXPECT_EQ(child->EnableCommand(4242, 1, 0), E_FAIL);
  EXPECT_EQ(child->CheckCommand(1025, 1, 0), S_OK);
  EXPECT_EQ(child->IsCommandChecked(1025), S_OK);
  EXPECT_EQ(child->IsCommandChecked(4242), E_FAIL);

  // Verbs: case-sensitive, and only for enabled commands.
  child->SetCapabilities(0, kxhost::SFGAO_HASPROPSHEET, 0);
  const struct {
    const char *verb;
    HRESULT result;
  } verbs[] = {{"properties", 8}, {"Properties", E_INVALIDARG}, {"NewFolder", 7}, {"delete", E_INVALIDARG},
               {"Delete", E_INVALIDARG}, {"frobnicate", E_INVALIDARG}};
  for (const auto &v : verbs) EXPECT_EQ(child->InvokeVerb(v.verb), v.result) << v.verb;
  EXPECT_EQ(child->InvokeVerb(nullptr), E_FAIL);
  EXPECT_EQ(child->properties, 1);
  // The handler for new items ran twice: once for command 1024 above and once for the NewFolder
  // verb, which returned the same 7.
  EXPECT_EQ(child->inserts, 2);

  // The web pages open through the shell; help through the help viewer.
  kxplat::ClearShellRuns();
  EXPECT_EQ(child->ExecuteCommand(1039), S_OK);
  ASSERT_EQ(kxplat::ShellRuns().size(), 1u);
  EXPECT_EQ(kxplat::ShellRuns()[0].mask, 0x440u);
  EXPECT_EQ(kxplat::ShellRuns()[0].show, kxplat::SW_SHOW);
  EXPECT_TRUE(kxplat::ShellRuns()[0].opened);
  EXPECT_EQ(child->ExecuteCommand(1038), E_FAIL);  // no help file on this machine
  host_->SetAboutResult(0x1234);
  // The host's result comes back unchanged, and the host is told which node asked: the child, not
  // the top node.
  EXPECT_EQ(child->ExecuteCommand(1037), 0x1234);
  EXPECT_EQ(host_->AboutCalls(), std::vector<kxhost::IQvceNode *>{child});
}

TEST_F(HostFixture, ConfigurationDialogsHandEachItemOver) {
  TestNode *top = Top();
  // Counted after the top node exists, so any later difference comes from the dialogs' own blocks.
  const int blocks = kxplat::TaskMemLiveBlocks();
  host_->SetChosenFiles(S_OK, {"a.cfg", "b.cfg"});
  EXPECT_EQ(top->ExecuteCommand(1029), S_OK);
  EXPECT_EQ(top->opened, (std::vector<std::string>{"a.cfg", "b.cfg"}));
  ASSERT_EQ(host_->ChooseRequests().size(), 1u);
  EXPECT_EQ(host_->ChooseRequests()[0].titleId, 16153u);
  EXPECT_EQ(host_->ChooseRequests()[0].kind, 2u);
  // A negative result stands for a dialog that didn't succeed. The command still returns S_OK and
  // opens nothing, but the item that came with the result has to be freed all the same.
  host_->SetChosenFiles(-1, {"c.cfg"});
  EXPECT_EQ(top->ExecuteCommand(1029), S_OK);
  EXPECT_EQ(top->opened.size(), 2u);
  EXPECT_EQ(kxplat::TaskMemLiveBlocks(), blocks);  // every item and the array freed
}

TEST_F(HostFixture, ContextMenuAndCopy) {
  TestNode *top = Top();
  kxhost::QVCECOMMAND *record = nullptr;
  EXPECT_EQ(top->GetContextMenuCommand(3, &record), S_OK);  // the separator
  EXPECT_EQ(record->flags, kxhost::QVCECMD_SEPARATOR);
  EXPECT_EQ(record->image, -1);
  // The default menu has eight entries, separators included, so 7 is the last valid index.
  EXPECT_EQ(top->GetContextMenuCommand(8, &record), E_FAIL);
  EXPECT_EQ(top->GetContextMenuCommand(-1, &record), E_FAIL);
  // The added id makes index 8 valid, but no command record exists for 4321, so the error changes
  // from E_FAIL to E_INVALIDARG. InitContextMenu then restores the default list for the menu text
  // compared below.
  top->ContextMenuCommands().Add(4321);
  EXPECT_EQ(top->GetContextMenuCommand(8, &record), E_INVALIDARG);
  top->InitContextMenu();
  const kxhost::HMENU menu = host_->ContextMenu(top, 0x9000);
  EXPECT_EQ(kxhost::ExplorerHost::DescribeMenu(menu),
            "Cu&t [0x409] (grey)\n&Copy [0x40A] (grey)\n&Paste [0x40B] (grey)\n-\n"
            "Create &Shortcut [0x40C] (grey)\n&Delete [0x407] (grey)\n-\nP&roperties... [0x408] (grey)\n");
  kxmfc::DestroyMenu(menu);
  EXPECT_EQ(host_->ChooseContextItem(top, 0x9000 + 1024, 0x9000), 7);  // the first id taken off

  EXPECT_EQ(top->OnCopy(), E_FAIL);  // no full name
  top->SetFullName("Devices\\img0");
  EXPECT_EQ(top->OnCopy(), S_OK);
  ASSERT_TRUE(kxplat::OpenClipboard(0));
  const kxplat::HANDLE block = kxplat::GetClipboardData(kxplat::CF_TEXT);
  ASSERT_NE(block, 0u);
  EXPECT_STREQ(static_cast<const char *>(kxplat::GlobalLock(block)), "Devices\\img0");
  // The clipboard owns the block, so it is unlocked here but not freed.
  kxplat::GlobalUnlock(block);
  kxplat::CloseClipboard();
}

TEST_F(HostFixture, InsertedItemsTakeTheirTextAndState) {
  TestNode *top = Top();
  const kxhost::HMENU menu = kxmfc::CreatePopupMenu();
  // Command 1044 has no text of its own, so the item gets one made from its number in decimal and
  // hex.
  EXPECT_EQ(top->InsertCommandMenuItem(menu, 1044, 0, 0, 0), S_OK);
  // The last argument is added to the command id: 1034 + 100 = 1134, shown as 0x46E. The grey
  // state still follows command 1034.
  EXPECT_EQ(top->InsertCommandMenuItem(menu, 1034, 1, 0, 100), S_OK);
  top->CheckCommand(1025, 1, 0);
  EXPECT_EQ(top->InsertCommandMenuItem(menu, 1025, 2, 0, 0), S_OK);
  // Id 0 inserts a separator. An id without a record, such as 4242 on the next line, is refused
  // and adds nothing, so the menu ends after four items.
  EXPECT_EQ(top->InsertCommandMenuItem(menu, 0, 3, 0, 0), S_OK);
  EXPECT_EQ(top->InsertCommandMenuItem(menu, 4242, 4, 0, 0), E_INVALIDARG);
  EXPECT_EQ(kxhost::ExplorerHost::DescribeMenu(menu),
            "Command 1044 (0x00000414) [0x414]\n&Copy [0x46E] (grey)\nRefresh [0x401]\n-\n");
  kxmfc::DestroyMenu(menu);
}

}  // namespace
