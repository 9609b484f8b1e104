// The root plug-in's ordinals as a provider reaches them (by number through
// the module layer), what the host records and answers, and the provider
// exports the host calls.
#include <gtest/gtest.h>

#include <cstring>

#include "afxmenu.h"
#include "com.h"
#include "host.h"
#include "module.h"
#include "qvroot.h"

using namespace kxhost;

namespace {

// Loads the root plug-in for each test and frees it afterwards, so function pointers got from
// Ordinal are good only within the test.
class Ordinals : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = 0;
    module_ = kxplat::ModuleLoad(QVROOT_LIBRARY, &err);
    ASSERT_NE(module_, nullptr) << kxplat::ModuleErrorText(err);
  }
  void TearDown() override { kxplat::ModuleFree(module_, nullptr); }
  // The cast to F is unchecked: the caller has to name the function type that belongs to the
  // number. A number that is not exported gives a null pointer.
  template <class F>
  F Ordinal(int n) {
    int err = 0;
    return reinterpret_cast<F>(kxplat::ModuleOrdinal(module_, n, &err));
  }
  void *module_ = nullptr;
};

TEST_F(Ordinals, WithoutAHostEveryCallFails) {
  EXPECT_EQ(Ordinal<QvRootAboutFn>(5)(nullptr), kxplat::E_FAIL);
  // Starts as a non-null value, so the check below shows that the failing call clears it.
  void *browser = reinterpret_cast<void *>(1);
  EXPECT_EQ(Ordinal<QvRootBrowserFn>(13)(&browser), kxplat::E_FAIL);
  EXPECT_EQ(browser, nullptr);
  int err = 0;
  // Number 6 is not exported, which the module layer reports as a missing procedure, not as a
  // failed call.
  EXPECT_EQ(kxplat::ModuleOrdinal(module_, 6, &err), nullptr);
  EXPECT_EQ(err, kxplat::kModProcNotFound);
}

TEST_F(Ordinals, TheHostAnswersAndRecords) {
  ExplorerHost host;
  ASSERT_TRUE(host.Connected()) << host.Problem();
  // One host may be connected at a time. The second object can still be made, but stays
  // unconnected and says why.
  ExplorerHost second;
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(second.Problem(), "another explorer host is connected");

  host.SetAboutResult(0x42);
  int node = 0;
  EXPECT_EQ(Ordinal<QvRootAboutFn>(5)(&node), 0x42);
  ASSERT_EQ(host.AboutCalls().size(), 1u);

  // 7: scripted task-allocated texts, freed by the caller.
  const int blocks = kxplat::TaskMemLiveBlocks();
  host.SetChosenFiles(kxplat::S_OK, {"one.cfg", "two.cfg"});
  std::uint32_t count = 0;
  void **items = nullptr;
  EXPECT_EQ(Ordinal<QvRootChooseFilesFn>(7)(16153, 2, &count, &items), kxplat::S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(static_cast<char *>(items[1]), "two.cfg");
  // Two files make three blocks: a text for each and the array. The array goes last because it
  // holds the pointers to the texts.
  for (std::uint32_t i = 0; i < count; ++i) kxplat::CoTaskMemFree(items[i]);
  kxplat::CoTaskMemFree(items);
  EXPECT_EQ(kxplat::TaskMemLiveBlocks(), blocks);
  // With a failing result the count comes back as 0 even though a file name is scripted.
  host.SetChosenFiles(-5, {"x"});
  EXPECT_EQ(Ordinal<QvRootChooseFilesFn>(7)(16151, 1, &count, &items), -5);
  EXPECT_EQ(count, 0u);
  // The failed request is recorded as well as the successful one.
  EXPECT_EQ(host.ChooseRequests().size(), 2u);

  // 9: deep copies, read only during the call.
  auto *first = static_cast<std::uint8_t *>(kxplat::CoTaskMemAlloc(6));
  const std::uint8_t bytes[] = {4, 0, 'a', 'b', 0, 0};
  std::memcpy(first, bytes, 6);
  Ordinal<QvRootChangeNotifyFn>(9)(0x20000, 0x1000, first, nullptr);
  // The caller's list is altered and freed after the call. The record must still show the original
  // bytes, so the host cannot have kept just the pointer.
  first[2] = 'z';
  kxplat::CoTaskMemFree(first);
  ASSERT_EQ(host.Notifications().size(), 1u);
  EXPECT_EQ(host.Notifications()[0].first, std::vector<std::uint8_t>(bytes, bytes + 6));
  EXPECT_TRUE(host.Notifications()[0].secondNull);

  // 13: a counted browser whose fifteenth slot sets a status pane.
  void *object = nullptr;
  ASSERT_EQ(Ordinal<QvRootBrowserFn>(13)(&object), kxplat::S_OK);
  auto *browser = static_cast<IQvceBrowser *>(object);
  // Handing out the browser takes one reference for the caller; the Release below brings the count
  // back to 0.
  EXPECT_EQ(host.BrowserReferences(), 1);
  std::intptr_t result = 0;
  EXPECT_EQ(browser->SendControlMsg(FCW_STATUS, SB_SETTEXT, 1, reinterpret_cast<std::intptr_t>("Ready"), &result),
            kxplat::S_OK);
  // Two refusals: a message other than SB_SETTEXT, then a pane number that is out of range.
  // Neither leaves a trace in the status bar checked below.
  EXPECT_EQ(browser->SendControlMsg(FCW_STATUS, 1026, 1, 0, &result), kxplat::E_INVALIDARG);
  EXPECT_EQ(browser->SendControlMsg(FCW_STATUS, SB_SETTEXT, 100000, 0, &result), kxplat::E_INVALIDARG);
  browser->Release();
  EXPECT_EQ(host.BrowserReferences(), 0);
  // Setting pane 1 makes the bar two panes long, with pane 0 left empty.
  EXPECT_EQ(host.StatusBar(), (std::vector<std::string>{"", "Ready"}));

  // 14 and 15: the bracket around a thread start.
  Ordinal<QvRootBeforeThreadFn>(14)();
  // The value passed to 15 is recorded in hexadecimal; a zero is recorded too.
  Ordinal<QvRootAfterThreadFn>(15)(0x1C);
  Ordinal<QvRootBeforeThreadFn>(14)();
  Ordinal<QvRootAfterThreadFn>(15)(0);
  EXPECT_EQ(host.ThreadBrackets(), (std::vector<std::string>{"before", "after 0x1C", "before", "after 0x0"}));
}

TEST(Provider, ExportsAreCalledAndRecorded) {
  ExplorerHost host;
  ASSERT_TRUE(host.Connected()) << host.Problem();
  // A failed load names the path in Problem and leaves the host usable for the real plug-in loaded
  // next.
  EXPECT_FALSE(host.LoadProvider("/nonexistent/provider.oxt"));
  EXPECT_NE(host.Problem().find("/nonexistent/provider.oxt"), std::string::npos);
  ASSERT_TRUE(host.LoadProvider(KX_TEST_PROVIDER)) << host.Problem();
  EXPECT_EQ(host.RegisterProvider(), kxplat::S_OK);
  // The expected codes from here on are the fixed answers of plugins/provider.c, so the host must
  // pass them through unchanged.
  EXPECT_EQ(host.UnregisterProvider(), kxplat::E_FAIL);
  EXPECT_EQ(host.ProviderCanUnloadNow(), kxplat::S_FALSE);
  // Non-null at first, to show that the out pointer is cleared when the class is refused.
  void *object = reinterpret_cast<void *>(1);
  EXPECT_EQ(host.ProviderClassObject(kxplat::IID_IUnknown, &object), static_cast<HRESULT>(0x80040111u));
  EXPECT_EQ(object, nullptr);
  IQvceNode *node = nullptr;
  const std::uint8_t list[] = {0, 0};
  EXPECT_EQ(host.ProviderBindNode(reinterpret_cast<LPCITEMIDLIST>(list), &node), kxplat::E_FAIL);
  // Calls are listed in the order made, failures included. The provider that could not be loaded
  // adds nothing.
  EXPECT_EQ(host.ProviderCalls(),
            (std::vector<std::string>{"DllRegisterServer = 0x0", "DllUnregisterServer = 0x80004005",
                                      "DllCanUnloadNow = 0x1", "DllGetClassObject = 0x80040111",
                                      "QVCEBindNode = 0x80004005"}));
}

TEST(HostMenus, DescribeNamesStatesAndSubmenus) {
  const HMENU menu = kxmfc::CreatePopupMenu();
  kxmfc::AppendMenuA(menu, kxmfc::MF_STRING, 5, "&Five");
  kxmfc::AppendMenuA(menu, kxplat::MF_SEPARATOR, 0, nullptr);
  kxmfc::AppendMenuA(menu, kxplat::MF_GRAYED | kxmfc::MF_CHECKED, 6, "Six");
  const HMENU sub = kxmfc::CreatePopupMenu();
  kxmfc::AppendMenuA(sub, kxmfc::MF_STRING, 7, "Seven");
  kxmfc::AppendMenuA(menu, kxmfc::MF_POPUP, sub, "More");
  // An entry shows its command number in hexadecimal, a separator is a lone "-", and a submenu's
  // title has no number, with its entries indented by two spaces below it.
  EXPECT_EQ(ExplorerHost::DescribeMenu(menu), "&Five [0x5]\n-\nSix [0x6] (grey) (checked)\nMore\n  Seven [0x7]\n");
  kxmfc::DestroyMenu(menu);
}

}  // namespace
