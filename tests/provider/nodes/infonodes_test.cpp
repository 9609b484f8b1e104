// The attribute nodes' numbers and values, and the software item's version
// text over the version record of an in-process "vyra.dll".
#include <gtest/gtest.h>

#include <cstring>

#include "testenv.h"

#include "com.h"
#include "infonodes.h"
#include "loaded.h"
#include "version.h"
#include "window.h"
#include "winserver.h"

using namespace kxnodes;

namespace {

// Drives the attribute nodes, the driver version text and the software item directly, then shows a
// small tree in a real explorer window. Item numbers, the GUID source and the loaded-module table
// outlive a single test, so the cases depend on one another's cleanup. The version text comes from
// a record declared under the module's name, and with no record or no module it becomes a fixed
// fallback in question marks.
TEST(Attributes, CountFromOneHundredFourAndShowHexNumbers) {
  // Asking for the next number doesn't use it up: the first InitAttribute below still gets 104. An
  // attribute initialised earlier in the same process would break this.
  ASSERT_EQ(CQvceVyraAttribute::NextItemNumber(), 104u);
  CQvceVyraAttribute name(1, "Name"), serial(0, "Serial Number"), description(1, "Description");
  name.SetTextValue("img0");
  serial.SetNumberValue(255);
  description.SetTextValue("PCI-2874");
  std::uint32_t expected = 104;
  // Numbers are handed out by InitAttribute, not by the constructor, so this loop's order decides
  // who gets 104, 105 and 106.
  for (CQvceVyraAttribute *a : {&name, &serial, &description}) {
    a->InitAttribute();
    const auto *item = reinterpret_cast<const std::uint8_t *>(a->GetOwnItemId());
    // 2 bytes of length, 16 of class id and 4 of number make 22, which puts the number at offset
    // 18.
    EXPECT_EQ(kxplat::ItemCount(item), 22);
    EXPECT_EQ(std::memcmp(item + 2, &kxnodefw::kProviderClassId, 16), 0);
    std::uint32_t number = 0;
    std::memcpy(&number, item + 18, 4);
    EXPECT_EQ(number, expected++);
  }
  CString value, type;
  serial.GetValueText(&value);
  serial.GetTypeText(&type);
  EXPECT_EQ(value, "0xFF");
  EXPECT_EQ(type, "Attribute");
  name.GetValueText(&value);
  EXPECT_EQ(value, "img0");
  CQvceVyraAttribute zero(0, "Serial Number");
  zero.InitAttribute();
  zero.GetValueText(&value);
  EXPECT_EQ(value, "0x0");
  // Neither a folder, nor renamed, nor deleted.
  EXPECT_EQ(zero.Attributes() & 0x60000030u, 0u);
  EXPECT_EQ(zero.IsCommandEnabled(1031), kxplat::S_FALSE);
}

class DriverVersion : public ::testing::Test {
 protected:
  void SetUp() override { module_ = kxplat::RegisterLoadedModule("vyra.dll", nullptr, 0); }
  // The version record is kept by name, apart from the module, so each needs its own removal, even
  // after a failed assertion.
  void TearDown() override {
    kxplat::ForgetModuleVersion("vyra.dll");
    if (module_) kxplat::UnregisterLoadedModule(module_);
  }
  void *module_ = nullptr;
};

TEST_F(DriverVersion, TextFollowsTheVersionRecord) {
  ASSERT_NE(module_, nullptr);
  const std::vector<kxplat::VersionString> both = {{"040904b0", "Comments", "2000/01/05 10:00:00"},
                                                   {"040904b0", "BuildName", "Beta 2"}};
  const struct {
    std::uint16_t major, minor;
    kxplat::DWORD flags;
    std::vector<kxplat::VersionString> strings;
    const char *text;
  } cases[] = {
      {2, 5, 0, {}, "Version 2.5"},  // a release without the optional strings
      {2, 5, 0, both, "Version 2.5"},
      {3, 0, kxplat::VS_FF_PRERELEASE, both, "Version 3.0, Beta 2  (2000/01/05 10:00:00)"},
      {3, 1, kxplat::VS_FF_SPECIALBUILD, both, "Version 3.1, Beta 2  (2000/01/05 10:00:00)"},
      {3, 2, kxplat::VS_FF_PRERELEASE, {both[0]}, "Version 3.2"},
  };
  // The longer text needs a prerelease or special-build flag and both strings: 2.5 has the strings
  // but no flag, 3.2 has the flag but no BuildName, and both show the bare number.
  for (const auto &c : cases) {
    kxplat::VersionRecord record;
    record.major = c.major;
    record.minor = c.minor;
    record.fileFlags = c.flags;
    record.strings = c.strings;
    ASSERT_TRUE(kxplat::DeclareModuleVersion("vyra.dll", record));
    EXPECT_EQ(DriverVersionText(), c.text);
  }
  // The module stays registered here, so the missing record alone brings the fallback.
  kxplat::ForgetModuleVersion("vyra.dll");
  EXPECT_EQ(DriverVersionText(), "?? Version 2.21, Release  (1999/12/14 15:20:36) ??");  // no record
}

TEST(SoftwareItem, WithoutTheLibraryShowsTheFallback) {
  kxplat::GuidSequence(0x500);
  CQvceVyraInfo info;
  info.InitInfo(0);
  CString name, value, description;
  info.GetDisplayName(&name);
  info.GetValueText(&value);
  info.GetDescription(&description);
  EXPECT_EQ(name, "QV-VYRA Software");
  EXPECT_EQ(value, "?? Version 2.21, Release  (1999/12/14 15:20:36) ??");
  EXPECT_EQ(description, "Image Acquisition Driver Software");
  // With 0 the id is 16 bytes longer than with 1 below, 34 against 18, and 16 bytes is the size of
  // a GUID.
  EXPECT_EQ(kxplat::ItemCount(info.GetOwnItemId()), 34);
  int icon = 0;
  info.GetIconIndex(1, &icon);
  EXPECT_EQ(icon, 262);
  CQvceVyraInfo plain;
  plain.InitInfo(1);
  EXPECT_EQ(kxplat::ItemCount(plain.GetOwnItemId()), 18);
  // Ends the fixed sequence, which would otherwise carry over into later tests.
  kxplat::GuidRandom();
  EXPECT_EQ(info.ExecuteCommand(1042), 0);  // Launch shows the about text
}

TEST(ExplorerWindow, ShowsTheTreeMenusAndPanes) {
  kxhost::ExplorerHost host;
  ASSERT_TRUE(host.Connected()) << host.Problem();
  auto *top = new kxnodefw::CQvceNode;
  top->SetDisplayName("Devices", 0);
  const kxplat::GUID category = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  host.RegisterTopNode(category, top);
  auto *attribute = new CQvceVyraAttribute(0, "Serial Number");
  attribute->SetNumberValue(255);
  attribute->InitAttribute();
  top->AddChild(attribute, 0);
  top->SetStatusText("1 board", 0, 0);
  auto window = kxhost::ExplorerWindow::Open(host, top);
  ASSERT_NE(window, nullptr);
  kxmfc::CTreeCtrl &tree = window->Tree();
  const kxmfc::HTREEITEM root = tree.GetRootItem();
  EXPECT_EQ(tree.GetItemText(root), "Devices");
  EXPECT_EQ(tree.GetItemText(tree.GetChildItem(root)), "Serial Number = 0xFF");
  EXPECT_EQ(window->Status().GetPaneText(0), "1 board");
  ASSERT_NE(window->GetMenu(), nullptr);
  // Position 0 means the description must begin with this text, not merely contain it.
  EXPECT_EQ(kxhost::ExplorerHost::DescribeMenu(window->GetMenu()->m_hMenu).find("&File\n  &New Configuration..."), 0u);
  kxtest::TempFolder folder("explorer");
  EXPECT_TRUE(kxplat::SaveWindowPng(window->m_hWnd, folder.File("explorer.png")));
  // The window shows the tree under top, so it goes before the node is deleted.
  window.reset();
  delete top;
}

}  // namespace
