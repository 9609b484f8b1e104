#include "loaded.h"

#include <gtest/gtest.h>

namespace {

int One() { return 1; }
int Two() { return 2; }

TEST(LoadedModules, FoundByNameInAnyCaseAndServeByExactName) {
  const kxplat::ModuleExport exports[] = {{"One", reinterpret_cast<void *>(&One)},
                                          {"Two", reinterpret_cast<void *>(&Two)}};
  void *m = kxplat::RegisterLoadedModule("test-lib.dll", exports, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kxplat::GetModuleHandleA("TEST-LIB.DLL"), m);
  EXPECT_EQ(kxplat::GetModuleHandleA("test-lib"), nullptr);
  EXPECT_EQ(kxplat::GetProcAddress(m, "Two"), reinterpret_cast<void *>(&Two));
  EXPECT_EQ(kxplat::GetProcAddress(m, "two"), nullptr);
  EXPECT_EQ(kxplat::GetProcAddress(m, "Three"), nullptr);
  // One name, one module.
  EXPECT_EQ(kxplat::RegisterLoadedModule("Test-Lib.dll", exports, 2), nullptr);
  EXPECT_TRUE(kxplat::UnregisterLoadedModule(m));
  EXPECT_EQ(kxplat::GetModuleHandleA("test-lib.dll"), nullptr);
}

TEST(LoadedModules, StaleAndForeignHandlesFindNothing) {
  const kxplat::ModuleExport exports[] = {{"One", reinterpret_cast<void *>(&One)}};
  void *first = kxplat::RegisterLoadedModule("stale.dll", exports, 1);
  ASSERT_TRUE(kxplat::UnregisterLoadedModule(first));
  void *second = kxplat::RegisterLoadedModule("stale.dll", exports, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);  // same slot, new generation
  EXPECT_EQ(kxplat::GetProcAddress(first, "One"), nullptr);
  EXPECT_FALSE(kxplat::UnregisterLoadedModule(first));
  int local = 0;
  EXPECT_EQ(kxplat::GetProcAddress(&local, "One"), nullptr);
  EXPECT_EQ(kxplat::GetProcAddress(nullptr, "One"), nullptr);
  EXPECT_EQ(kxplat::RegisterLoadedModule("", exports, 1), nullptr);
  EXPECT_TRUE(kxplat::UnregisterLoadedModule(second));
}

}  // namespace
