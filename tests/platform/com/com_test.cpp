// The COM basics against their own rules: the task allocator, GUIDs, item-id
// lists, the shell's program runs, the user's language and version records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "com.h"
#include "itemid.h"
#include "loaded.h"
#include "shell.h"
#include "version.h"

using namespace kxplat;

namespace {

// Counts are compared with values read beforehand, since the allocator's counters are shared by
// the whole process and other tests may have moved them.
TEST(TaskAllocator, CountsBlocksAndRefusesForeignFrees) {
  const int live = TaskMemLiveBlocks();
  void *a = CoTaskMemAlloc(10);
  ASSERT_NE(a, nullptr);
  // The extent is what remains from the pointer to the block's end: 10 at the start, 1 at offset
  // 9, 0 at offset 10.
  EXPECT_EQ(TaskMemExtent(a), 10u);
  EXPECT_EQ(TaskMemExtent(static_cast<char *>(a) + 9), 1u);
  EXPECT_EQ(TaskMemExtent(static_cast<char *>(a) + 10), 0u);
  // Nine digits and the terminator fill the block exactly, so the string comparison after the
  // reallocation shows that all ten bytes were carried over.
  std::memcpy(a, "123456789", 10);
  void *b = CoTaskMemRealloc(a, 20);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(static_cast<char *>(b), "123456789");
  // Growing replaces the block rather than adding one, so from here only b may be used or freed.
  EXPECT_EQ(TaskMemLiveBlocks(), live + 1);
  int local = 0;
  const int foreign = TaskMemForeignFrees();
  CoTaskMemFree(&local);
  EXPECT_EQ(TaskMemForeignFrees(), foreign + 1);
  EXPECT_EQ(CoTaskMemRealloc(&local, 4), nullptr);
  IMalloc *m = nullptr;
  EXPECT_EQ(CoGetMalloc(2, &m), E_INVALIDARG);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &m), S_OK);
  EXPECT_EQ(m->GetSize(b), 20u);
  EXPECT_EQ(m->DidAlloc(b), 1);
  EXPECT_EQ(m->DidAlloc(&local), 0);
  // The interface and the plain functions share one allocator: a block from CoTaskMemRealloc is
  // freed here, and the live count falls back to its start.
  m->Free(b);
  m->Release();
  EXPECT_EQ(TaskMemLiveBlocks(), live);
  // A refusing allocator leaves a block that was to grow as it was.
  void *c = CoTaskMemAlloc(4);
  // With 0 the very next allocation is refused. The setting outlasts the calls, so it must be
  // lifted with -1 or later allocations would fail too.
  TaskMemRefuseAfter(0);
  EXPECT_EQ(CoTaskMemAlloc(1), nullptr);
  EXPECT_EQ(CoTaskMemRealloc(c, 8), nullptr);
  TaskMemRefuseAfter(-1);
  EXPECT_EQ(TaskMemExtent(c), 4u);
  CoTaskMemFree(c);
}

TEST(Guids, SequenceInTestsRandomOtherwise) {
  // The sequence puts its start value in Data1 and counts up by one for each GUID, here 7 and then
  // 8.
  GuidSequence(7);
  GUID a{}, b{};
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  EXPECT_EQ(a.Data1, 7u);
  EXPECT_EQ(b.Data1, 8u);
  GuidRandom();
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);  // version 4
    seen.insert(g.Data1);
  }
  // At least seven different values out of eight are asked for, so a single chance repeat of the
  // 32-bit Data1 does not fail the test.
  EXPECT_GT(seen.size(), 6u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(ItemIdLists, WalkCopyAndCombineWithinTheirBlocks) {
  // An item begins with a 16-bit little-endian size that counts its own two bytes, and a size of
  // zero ends the list. This one is a 4-byte item plus the 2-byte end, 6 in all.
  const std::uint8_t one[] = {4, 0, 'a', 'b', 0, 0};
  const std::uint8_t two[] = {3, 0, 'x', 5, 0, 'y', 'z', 'w', 0, 0};
  auto L = [](const std::uint8_t *p) { return reinterpret_cast<LPCITEMIDLIST>(p); };
  EXPECT_EQ(ILGetSize(L(one)), 6u);
  EXPECT_EQ(ILItemCount(L(two)), 2);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(ILNext(L(two))), two + 3);
  LPITEMIDLIST combined = ILCombine(L(one), L(two));
  ASSERT_NE(combined, nullptr);
  // The first list's end mark is dropped when the two are joined: 6 + 10 - 2 = 14 bytes.
  const std::uint8_t expected[] = {4, 0, 'a', 'b', 3, 0, 'x', 5, 0, 'y', 'z', 'w', 0, 0};
  ASSERT_EQ(ILGetSize(combined), sizeof expected);
  EXPECT_EQ(std::memcmp(combined, expected, sizeof expected), 0);
  LPITEMIDLIST first = ILCloneFirst(combined);
  EXPECT_EQ(ILGetSize(first), 6u);
  CoTaskMemFree(first);
  // Malformed inside a task block: no copy, no size.
  const struct {
    std::vector<std::uint8_t> bytes;
  } malformed[] = {{{9, 0, 1}}, {{4, 0, 1, 2}}, {{1, 0, 0, 0}}, {{4}}, {{2, 0, 2, 0, 3, 0}}};
  // In order: a size of 9 in a 3-byte block, an item with no end mark after it, a size smaller
  // than its own field, a block too short for a size, and a third item of 3 bytes with 2 left.
  // Each is copied to a task block of its exact length, which gives the walk its limit.
  for (const auto &m : malformed) {
    auto *block = static_cast<std::uint8_t *>(CoTaskMemAlloc(m.bytes.size()));
    std::memcpy(block, m.bytes.data(), m.bytes.size());
    EXPECT_EQ(ILGetSize(L(block)), 0u);
    EXPECT_EQ(ILItemCount(L(block)), -1);
    EXPECT_EQ(ILClone(L(block)), nullptr);
    EXPECT_EQ(ILCombine(L(one), L(block)), nullptr);
    CoTaskMemFree(block);
  }
  EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);
  EXPECT_EQ(ILMakeItem(nullptr, 0xFFFE), nullptr);
  CoTaskMemFree(combined);
}

TEST(ShellRuns, OnlyWebAddressesOpen) {
  const struct {
    const char *file;
    bool opened;
    HINSTANCE answer;
  } cases[] = {
      {"https://www.quorvan.com/", true, kShellOpened},
      {"HTTP://EXAMPLE.COM", true, kShellOpened},
      {"http://", false, SE_ERR_ACCESSDENIED},
      {"https://a b", false, SE_ERR_ACCESSDENIED},
      {"ftp://example.com", false, SE_ERR_ACCESSDENIED},
      {"javascript:alert(1)", false, SE_ERR_ACCESSDENIED},
      {"C:\\WINDOWS\\calc.exe", false, SE_ERR_ACCESSDENIED},
      {"file:///etc/passwd", false, SE_ERR_ACCESSDENIED},
      {"", false, SE_ERR_FNF},
  };
  // The log of runs is shared, so it is emptied first for the count below to hold.
  ClearShellRuns();
  for (const auto &c : cases) {
    EXPECT_EQ(ShellExecuteA(0, "open", c.file, nullptr, nullptr, 1), c.answer) << c.file;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpFile = c.file;
    EXPECT_EQ(ShellExecuteExA(&info), c.opened ? TRUE : FALSE) << c.file;
    EXPECT_EQ(info.hInstApp, c.answer);
  }
  const std::vector<ShellRun> runs = ShellRuns();
  // Refused runs are logged as well, two for each case: even entries come from ShellExecuteA, odd
  // ones from ShellExecuteExA.
  ASSERT_EQ(runs.size(), 2 * (sizeof cases / sizeof cases[0]));
  EXPECT_EQ(runs[1].mask, SEE_MASK_FLAG_NO_UI);
  EXPECT_TRUE(runs[1].opened);
  SHELLEXECUTEINFOA wrong{};
  EXPECT_EQ(ShellExecuteExA(&wrong), FALSE);  // cbSize not set
}

TEST(Language, IsASetting) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  SetUserDefaultLangID(0x0411);
  // The primary language is the low ten bits: 0x0411 gives 0x11.
  EXPECT_EQ(PRIMARYLANGID(GetUserDefaultLangID()), 0x11);
  // The setting belongs to the process, so the default is put back for the tests that follow.
  SetUserDefaultLangID(0x0409);
}

TEST(VersionRecords, DeclaredRecordsReadBack) {
  void *module = RegisterLoadedModule("verdemo.dll", nullptr, 0);
  ASSERT_NE(module, nullptr);
  VersionRecord record;
  record.major = 4, record.minor = 2, record.build = 7, record.revision = 1;
  record.fileFlags = VS_FF_PRERELEASE;
  record.strings = {{"040904b0", "CompanyName", "Quorvan"}, {"040904b0", "Comments", ""}};
  // The name differs in case from the registered one; records are matched without regard to case.
  ASSERT_TRUE(DeclareModuleVersion("VerDemo.dll", record));
  char name[8];
  EXPECT_EQ(GetModuleFileNameA(module, name, sizeof name), 7u);
  EXPECT_STREQ(name, "VerDemo");  // cut to the buffer
  char full[64];
  ASSERT_GT(GetModuleFileNameA(module, full, sizeof full), 0u);
  // A non-zero start value shows that the size call itself clears the handle.
  DWORD handle = 9;
  const DWORD size = GetFileVersionInfoSizeA(full, &handle);
  EXPECT_EQ(handle, 0u);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  EXPECT_FALSE(GetFileVersionInfoA(full, 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoA("VERDEMO.DLL", 0, size, block.data()));
  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  // Each half packs two numbers, the first in the upper 16 bits: 4 and 2 give 0x00040002, 7 and 1
  // give 0x00070001.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00040002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00070001u);
  EXPECT_EQ(fixed.dwFileFlags, VS_FF_PRERELEASE);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_STREQ(static_cast<char *>(value), "Quorvan");
  // String lengths include the terminator: seven letters give 8, and the declared but empty
  // comment gives 1, unlike an undeclared name, for which the query fails.
  EXPECT_EQ(length, 8u);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", &value, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\BuildName", &value, &length));
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904e4\\CompanyName", &value, &length));
  const char notABlock[16] = "not a block";
  EXPECT_FALSE(VerQueryValueA(notABlock, "\\", &value, &length));
  // The record goes while the module is still registered, so the failures below come from the
  // missing record alone.
  ForgetModuleVersion("verdemo.dll");
  EXPECT_EQ(GetFileVersionInfoSizeA(full, &handle), 0u);
  EXPECT_EQ(GetModuleFileNameA(module, full, sizeof full), 0u);  // a module with no record is unnamed
  UnregisterLoadedModule(module);
}

}  // namespace
