// The menu-bar merge on the host's bar, with menu entries that other
// products declared in the registry, and the menu node's lookups.
#include <gtest/gtest.h>

#include <cstring>

#include "afxmenu.h"
#include "cregistry.h"
#include "menunode.h"
#include "nodefwfixture.h"
#include "resources.h"
#include "shell.h"

using namespace kxtest;
using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::S_OK;

namespace {

const std::string kMenus = "CLSID\\{9D7A3C52-60E1-4B2F-8E95-1A4C7F02B3D8}\\Common\\Menus";

// Writes one entry key below kMenus. A type of 0 stores no Type value at all, which is how a
// nested entry such as Tree\Leaf is set up. A failed ASSERT leaves this helper but not the test
// that called it, so the test goes on with the entry incomplete.
void Entry(const std::string &path, const char *description, std::uint32_t type) {
  const kxnodefw::CRegistry registry;
  ASSERT_TRUE(registry.WriteString((kMenus + "\\" + path).c_str(), "Description", description));
  if (type == 0) return;
  kxplat::RegKey key = 0;
  ASSERT_EQ(kxplat::RegCreateKeyEx(kxplat::kRegClassesRoot, (kMenus + "\\" + path).c_str(), kxplat::kRegWrite, &key,
                                   nullptr),
            kxplat::kRegSuccess);
  // Type is stored as a four-byte DWORD taken straight from the variable's memory, so the size has
  // to stay equal to that of std::uint32_t.
  kxplat::RegSetValueEx(key, "Type", kxplat::kRegDword, reinterpret_cast<const std::uint8_t *>(&type), 4);
  kxplat::RegCloseKey(key);
}

class Merge : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Drops any Tools title kept from an earlier test, so that one found under the Japanese
    // language setting can't show up in the bars compared here.
    kxnodefw::ForgetToolsTitle();
  }
  std::string Bar() { return kxhost::ExplorerHost::DescribeMenu(host_->MenuBar()); }
};

TEST_F(Merge, DefaultsFillFileEditAndHelp) {
  TestNode *top = Top();
  ASSERT_EQ(host_->Select(top), S_OK);
  // The whole bar is compared as text, which pins titles, order, separators, grey state and ids
  // together. Ids print in hex: 0x40D is command 1037, the About item that the menu node test
  // looks up by its text.
  EXPECT_EQ(Bar(),
            "&File\n"
            "  &New Configuration... [0x402]\n  &Open Configuration... [0x405]\n  &Save Configuration... [0x403]\n"
            "  Save Configuration &As... [0x404]\n  -\n  E&xit [0x8001]\n"
            "&Edit\n  Cu&t [0x409] (grey)\n  &Copy [0x40A] (grey)\n  &Paste [0x40B] (grey)\n  &Delete [0x407] (grey)\n"
            "&Help\n  &Help Topics [0x40E]\n  Quorvan on the &Web\n"
            "    Quorvan &Home Page [0x40F] (bitmap)\n    &Products [0x410] (bitmap)\n    &Search [0x411] (bitmap)\n"
            "  About &Ondex [0x40D]\n");
  // The bar without an Edit menu is refused.
  const kxhost::HMENU bare = kxmfc::CreateMenu();
  // The refusal must come without side effects. The new bar has no items before the call and must
  // still have none after it, so a half-finished merge would show in the count.
  EXPECT_EQ(top->MergeMenus(bare), E_FAIL);
  EXPECT_EQ(kxmfc::GetMenuItemCount(bare), 0);
  kxmfc::DestroyMenu(bare);
}

// The types choose the place: 64 goes to Tools, 8 to Troubleshooting and 1 to Help, while an entry
// of type 3 appears nowhere. Entries whose description is a web address get ids from 0xF00 upward;
// "Run me" names a program, so it is shown grey with id 0 and uses up no link id.
TEST_F(Merge, RegistryEntriesOpenTheirMenusAndOnlyWebLinksRun) {
  Entry("Diagnose", "https://www.quorvan.com/support/", 8);
  Entry("Calibrate", "http://example.com/calibrate", 64);
  Entry("Run me", "C:\\WINDOWS\\calc.exe", 64);
  Entry("Ignored", "https://x.example/", 3);
  Entry("Tree", "", 1);
  // Leaf has no Type value of its own; its place comes from its parent key, so it appears inside
  // the tree submenu.
  Entry("Tree\\Leaf", "https://leaf.example/", 0);
  TestNode *top = Top();
  ASSERT_EQ(host_->Select(top), S_OK);
  const std::string bar = Bar();
  // Keys come in byte order (calibrate, diagnose, ignored, run me, tree);
  // type-64 and type-1 entries go to the top of their menus.
  EXPECT_NE(bar.find("&Tools\n  run me [0x0] (grey)\n  calibrate [0xF00]\n&Help\n"), std::string::npos) << bar;
  EXPECT_NE(bar.find("  &Troubleshooting\n    diagnose [0xF01]\n"), std::string::npos) << bar;
  EXPECT_NE(bar.find("  About &Ondex [0x40D]\n  tree\n    leaf [0xF02]\n"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("ignored"), std::string::npos);
  // The three targets stand behind ids 0xF00 (calibrate), 0xF01 (diagnose) and 0xF02 (leaf),
  // numbered in the order in which the keys are read, not in the order in which the menus show
  // them.
  ASSERT_EQ(top->LinkTargets().GetSize(), 3);

  // A second merge gives the same menus and the same targets.
  ASSERT_EQ(host_->Select(top), S_OK);
  EXPECT_EQ(Bar(), bar);
  ASSERT_EQ(top->LinkTargets().GetSize(), 3);
  kxplat::ClearShellRuns();
  // The id less 0xF00 is the index into the targets, so 0xF01 opens target 1, the diagnose
  // address. By the same sum 0xF03 is index 3, one past the last of three targets, and fails
  // below.
  EXPECT_EQ(top->ExecuteCommand(0xF01), S_OK);
  ASSERT_EQ(kxplat::ShellRuns().size(), 1u);
  EXPECT_EQ(kxplat::ShellRuns()[0].file, "https://www.quorvan.com/support/");
  EXPECT_EQ(kxplat::ShellRuns()[0].show, kxplat::SW_SHOWNORMAL);
  EXPECT_EQ(top->ExecuteCommand(0xF03), E_FAIL);
}

TEST_F(Merge, LinksStopAtTheirRange) {
  // The 260 names run from l1000 to l1259. All have four digits, so byte order is also number
  // order, and the entry that gets the last id can be predicted.
  for (int i = 0; i < 260; ++i) Entry("Web\\l" + std::to_string(1000 + i), "https://x.example/", 0);
  Entry("Web", "", 4);
  TestNode *top = Top();
  ASSERT_EQ(host_->Select(top), S_OK);
  EXPECT_EQ(top->LinkTargets().GetSize(), 256);
  const std::string bar = Bar();
  // Ids 0xF00 to 0xFFF leave room for 256 links. Entry l1255 is number 255 counted from zero and
  // gets 0xF00 + 255 = 0xFFF; l1256 is still listed, but grey and with id 0.
  EXPECT_NE(bar.find("l1255 [0xFFF]"), std::string::npos);
  EXPECT_NE(bar.find("l1256 [0x0] (grey)"), std::string::npos);
}

TEST_F(Merge, JapaneseToolsTitleFollowsTheFileMenu) {
  kxplat::SetUserDefaultLangID(0x0411);
  const kxhost::HMENU bar = kxmfc::CreateMenu();
  kxmfc::MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxmfc::MIIM_ID | kxmfc::MIIM_SUBMENU | kxmfc::MIIM_TYPE;
  info.wID = 0x8000;
  info.hSubMenu = kxmfc::CreatePopupMenu();
  // The structure's text pointer isn't const because the same field also receives text in queries;
  // inserting an item just reads it.
  info.dwTypeData = const_cast<char *>(kxnodefw::kJapaneseFileTitle);
  kxmfc::InsertMenuItemA(bar, 0, kxplat::TRUE, &info);
  EXPECT_EQ(kxnodefw::ToolsTitle(bar), kxnodefw::kJapaneseToolsTitle);
  // The title found for the first language is remembered, so it must be forgotten before the
  // language changes or the second lookup could still answer in Japanese. The File title on the
  // bar stays Japanese, yet the result is "&Tools".
  kxnodefw::ForgetToolsTitle();
  kxplat::SetUserDefaultLangID(0x0409);
  EXPECT_EQ(kxnodefw::ToolsTitle(bar), "&Tools");
  kxmfc::DestroyMenu(bar);
}

TEST_F(Merge, MenuNodeFindsAndMakesStandardMenus) {
  kxnodefw::CQvceMenuNode node;
  EXPECT_EQ(node.InitMenuNode("Menus"), 0);
  EXPECT_EQ(kxplat::ItemCount(node.GetOwnItemId()), 34);
  // The first two bytes of an item are its size, so the class id is compared from offset 2 on.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t *>(node.GetOwnItemId()) + 2, &kxnodefw::kProviderClassId, 16), 0);
  kxhost::CString type;
  node.GetTypeText(&type);
  EXPECT_EQ(type, "32768");
  ASSERT_EQ(host_->Select(&node), S_OK);
  const kxhost::HMENU bar = host_->MenuBar();
  // Starts as a nonzero value so that the refused lookup can be seen to clear it. The 3 asked for
  // next matches no single standard menu.
  kxhost::HMENU menu = 1;
  EXPECT_EQ(node.GetStandardMenu(bar, 3, &menu), E_INVALIDARG);
  EXPECT_EQ(menu, 0u);
  EXPECT_EQ(node.GetStandardMenu(bar, 4, &menu), S_OK);  // the web submenu the merge made
  EXPECT_EQ(kxmfc::GetMenuItemCount(menu), 3);
  EXPECT_EQ(node.GetStandardMenu(bar, 32, &menu), S_OK);  // Tools and Settings made now
  EXPECT_EQ(kxmfc::GetMenuItemCount(menu), 0);
  EXPECT_NE(Bar().find("&Tools\n  &Settings\n&Help"), std::string::npos) << Bar();
  kxmfc::MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxmfc::MIIM_ID;
  // Room for three characters and the terminator, which is why the lookup of "About &Ondex" hands
  // back "Abo".
  char text[4];
  info.dwTypeData = text;
  info.cch = sizeof text;
  kxhost::HMENU help = 0;
  node.GetStandardMenu(bar, 1, &help);
  EXPECT_EQ(node.FindMenuItem(help, "About &Ondex", &info), 1);
  EXPECT_EQ(info.wID, 1037u);
  EXPECT_STREQ(text, "Abo");  // cut to the caller's buffer
  // The search compares case exactly: the same title in lower case isn't found, and the result is
  // 0 instead of 1.
  EXPECT_EQ(node.FindMenuItem(help, "about &ondex", &info), 0);
}

TEST(CRegistryValues, RoundTripAndDeleteTree) {
  // This test doesn't use HostFixture, so it points the registry at a folder of its own before it
  // writes anything.
  EnvFolder folder("KX_REGISTRY_ROOT");
  const kxnodefw::CRegistry registry(kxplat::kRegCurrentUser);
  ASSERT_TRUE(registry.WriteString("Software\\Test\\Deep\\Deeper", "Name", "value"));
  kxhost::CString text;
  EXPECT_TRUE(registry.ReadString("Software\\Test\\Deep\\Deeper", "Name", &text));
  EXPECT_EQ(text, "value");
  std::uint32_t word = 0;
  EXPECT_FALSE(registry.ReadDword("Software\\Test\\Deep\\Deeper", "Name", &word));  // a string
  EXPECT_TRUE(registry.Delete("Software\\Test\\Deep\\Deeper", "Name"));
  EXPECT_FALSE(registry.ReadString("Software\\Test\\Deep\\Deeper", "Name", &text));
  // The value is put back so that the next Delete has a filled key to remove. With a value name
  // Delete removes that one value; with nullptr it removes the key and all that lies below it.
  registry.WriteString("Software\\Test\\Deep\\Deeper", "Name", "value");
  EXPECT_TRUE(registry.Delete("Software\\Test", nullptr));
  kxplat::RegKey key = 0;
  EXPECT_NE(kxplat::RegOpenKeyEx(kxplat::kRegCurrentUser, "Software\\Test\\Deep", 0, kxplat::kRegRead, &key),
            kxplat::kRegSuccess);
}

}  // namespace
