// Writes the seed corpus of the descriptor fuzz target (the standard
// descriptors in stored byte order) into the subfolder typedesc of the folder
// KX_SEED_FOLDER names: a tool run by hand, never part of the tests.
//   KX_SEED_FOLDER=fuzz/corpus build-test/tests/engine/kxsource/engine_kxsource_typedesc_seeds
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kxdatatype.h"

namespace {

TEST(TDTable, WriteSeedCorpus) {
  const char *root = std::getenv("KX_SEED_FOLDER");
  ASSERT_TRUE(root && *root) << "name the folder to write into with KX_SEED_FOLDER";
  const std::string dir = std::string(root) + "/typedesc";
  std::filesystem::create_directories(dir);
  for (int32 i = 0; i < kTDTableCount; ++i) {
    std::vector<uInt8> b(TDTable[i], TDTable[i] + TDSize(TDTable[i]));
    TDStandardize(b.data(), 1);
    b.insert(b.begin(), static_cast<uInt8>(i % 3 == 0 ? 2 : 0));
    const std::string name = dir + "/std" + std::to_string(i);
    FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

}  // namespace
