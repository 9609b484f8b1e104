/*
 * Checks read-only file views against a file written here: from its start, from an offset, after
 * the file is removed, and with requests that must fail.
 */
#include "filemap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FileMap, ViewsShowTheFile) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("filemap_" + std::to_string(::getpid()));
  const size_t g = kxplat::MapGranularity();
  ASSERT_GT(g, 0u);
  // Two whole granules and 100 bytes, so that a view can start at the second granule and end
  // partway through one.
  std::string bytes(g * 2 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;

  kxplat::FileView view;
  ASSERT_EQ(kxplat::MapFileReadOnly(file.string(), 0, bytes.size(), &view), 0);
  EXPECT_EQ(std::memcmp(view.base, bytes.data(), bytes.size()), 0);
  kxplat::UnmapFile(&view);
  EXPECT_EQ(view.base, nullptr);
  // An offset has to be a multiple of the granularity; g + 100 bytes from there reach the file's
  // end.
  ASSERT_EQ(kxplat::MapFileReadOnly(file.string(), int64_t(g), g + 100, &view), 0);
  EXPECT_EQ(std::memcmp(view.base, bytes.data() + g, g + 100), 0);
  // The view outlives nothing but itself: removing the file keeps it readable.
  fs::remove(file);
  EXPECT_EQ(static_cast<const char *>(view.base)[5], bytes[g + 5]);
  kxplat::UnmapFile(&view);

  EXPECT_EQ(kxplat::MapFileReadOnly(file.string(), 0, 10, &view), ENOENT);
  // The file is already gone, yet the answer is EINVAL and not ENOENT: offset and length are
  // judged first.
  EXPECT_EQ(kxplat::MapFileReadOnly(file.string(), 1, 10, &view), EINVAL);
  EXPECT_EQ(kxplat::MapFileReadOnly(file.string(), 0, 0, &view), EINVAL);
  EXPECT_EQ(view.base, nullptr);
}

}  // namespace
