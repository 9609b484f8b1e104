#include "memprobe.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Three pages: read-write, read-only, inaccessible.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<char *>(p);
    std::memset(base_, 'x', 2 * page_);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(base_, 3 * page_); }
  std::size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(Pages, ReadAndWriteFollowTheMap) {
  struct Case {
    std::size_t offset, size;
    bool badRead, badWrite;
  } cases[] = {
      {0, 16, false, false},
      {0, page_, false, false},
      {0, page_ + 1, false, true},           // runs into the read-only page
      {page_, page_, false, true},
      {page_ * 2 - 8, 9, true, true},        // runs into the inaccessible page
      {page_ * 2, 1, true, true},
      {page_ * 2, 0, false, false},          // nothing to test
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(kxplat::IsBadReadPtr(base_ + c.offset, c.size), c.badRead);
    EXPECT_EQ(kxplat::IsBadWritePtr(base_ + c.offset, c.size), c.badWrite);
  }
  EXPECT_TRUE(kxplat::IsBadReadPtr(nullptr, 1));
  EXPECT_TRUE(kxplat::IsBadWritePtr(nullptr, 1));
  int local = 0;
  EXPECT_FALSE(kxplat::IsBadWritePtr(&local, sizeof local));
}

// Ranges of thousands of pages are tested a batch of pages at a time: a bad
// page is found wherever it lies, before, on and after a batch's edge, and a
// write test leaves every byte as it was.
TEST(LargeRanges, OneBadPageIsFoundAnywhere) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = 2100;
  void *p = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto *base = static_cast<unsigned char *>(p);
  for (std::size_t i = 0; i < pages * page; i += 97) base[i] = static_cast<unsigned char>(i / 97);
  // Starting 5 bytes into the first page, the range's pages are 0, 1, ...
  unsigned char *from = base + 5;
  const std::size_t size = pages * page - 10;
  EXPECT_FALSE(kxplat::IsBadReadPtr(from, size));
  EXPECT_FALSE(kxplat::IsBadWritePtr(from, size));
  for (std::size_t i = 0; i < pages * page; i += 97)
    ASSERT_EQ(base[i], static_cast<unsigned char>(i / 97)) << i;
  for (std::size_t bad : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
                          std::size_t{2047}, pages - 1}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(mprotect(base + bad * page, page, PROT_READ), 0);
    EXPECT_FALSE(kxplat::IsBadReadPtr(from, size));
    EXPECT_TRUE(kxplat::IsBadWritePtr(from, size));
    ASSERT_EQ(mprotect(base + bad * page, page, PROT_NONE), 0);
    EXPECT_TRUE(kxplat::IsBadReadPtr(from, size));
    EXPECT_TRUE(kxplat::IsBadWritePtr(from, size));
    ASSERT_EQ(mprotect(base + bad * page, page, PROT_READ | PROT_WRITE), 0);
  }
  // The probe leaves nothing behind: a good range is good again after a bad one.
  EXPECT_FALSE(kxplat::IsBadWritePtr(from, size));
  for (std::size_t i = 0; i < pages * page; i += 97)
    ASSERT_EQ(base[i], static_cast<unsigned char>(i / 97)) << i;
  munmap(p, pages * page);
}

TEST_F(Pages, StringsEndAtTheirZeroOrTheLimit) {
  char *last = base_ + 2 * page_ - 4;  // 4 readable bytes before the inaccessible page
  std::memcpy(base_, "abc", 4);
  ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE), 0);
  std::memcpy(last, "xyz", 4);
  EXPECT_FALSE(kxplat::IsBadStringPtrA(base_, 1024));
  EXPECT_FALSE(kxplat::IsBadStringPtrA(last, 1024));
  last[3] = 'w';  // no zero before the inaccessible page
  EXPECT_TRUE(kxplat::IsBadStringPtrA(last, 1024));
  EXPECT_FALSE(kxplat::IsBadStringPtrA(last, 4));  // the limit comes first
  EXPECT_TRUE(kxplat::IsBadStringPtrA(base_ + 2 * page_, 1));
  EXPECT_TRUE(kxplat::IsBadStringPtrA(nullptr, 1));
  EXPECT_FALSE(kxplat::IsBadStringPtrA(nullptr, 0));
}

}  // namespace
