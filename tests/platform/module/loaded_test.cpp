/*
 * Registers modules that live inside the process and checks how they are found by name, how
 * exports are looked up through their handles, and how a handle goes stale once its module is
 * unregistered. The library loader consults the same registrations before it searches the host.
 * Each test unregisters what it registers, because a name still held makes the next registration
 * of it return null.
 */
#include "loaded.h"

#include <gtest/gtest.h>

#include "module.h"

namespace {

// One and Two are only used for their addresses, which the lookups compare.
int One() { return 1; }
int Two() { return 2; }

TEST(LoadedModules, FoundByNameInAnyCaseAndServeByExactName) {
  const kxplat::ModuleExport exports[] = {{"One", reinterpret_cast<void *>(&One)},
                                          {"Two", reinterpret_cast<void *>(&Two)}};
  void *m = kxplat::RegisterLoadedModule("test-lib.dll", exports, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kxplat::GetModuleHandleA("TEST-LIB.DLL"), m);
  // Only letter case is forgiven: a name without its extension does not match.
  EXPECT_EQ(kxplat::GetModuleHandleA("test-lib"), nullptr);
  EXPECT_EQ(kxplat::GetProcAddress(m, "Two"), reinterpret_cast<void *>(&Two));
  // Export names, unlike module names, are matched with their case.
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
  // The stale handle must not remove the module that now holds the slot; the last line still
  // unregisters it through its own handle.
  EXPECT_FALSE(kxplat::UnregisterLoadedModule(first));
  int local = 0;
  EXPECT_EQ(kxplat::GetProcAddress(&local, "One"), nullptr);
  EXPECT_EQ(kxplat::GetProcAddress(nullptr, "One"), nullptr);
  EXPECT_EQ(kxplat::RegisterLoadedModule("", exports, 1), nullptr);
  EXPECT_TRUE(kxplat::UnregisterLoadedModule(second));
}

}  // namespace

namespace {

TEST(LoadedModules, LibrariesLoadByNameRegisteredOnesFirst) {
  // A module may be registered without exports, as a null table with a count of 0.
  void *registered = kxplat::RegisterLoadedModule("vyra.dll", nullptr, 0);
  ASSERT_NE(registered, nullptr);
  int err = 0;
  EXPECT_EQ(kxplat::LoadLibraryA("VYRA.DLL", &err), registered);
  EXPECT_TRUE(kxplat::FreeLibrary(registered));
  EXPECT_EQ(kxplat::GetModuleHandleA("vyra.dll"), registered) << "a registered module stays";
  ASSERT_TRUE(kxplat::UnregisterLoadedModule(registered));
  EXPECT_FALSE(kxplat::FreeLibrary(registered)) << "a stale handle";

  // Not registered: the file, found as the host finds libraries.
  void *file = kxplat::LoadLibraryA("libc.so.6", &err);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(kxplat::FreeLibrary(file));
  // With the registration gone the name goes to the host's search, so this expects no such file
  // there.
  EXPECT_EQ(kxplat::LoadLibraryA("vyra.dll", &err), nullptr);
  EXPECT_EQ(err, kxplat::kModNotFound);
  EXPECT_EQ(kxplat::LoadLibraryA("", &err), nullptr);
  EXPECT_FALSE(kxplat::FreeLibrary(nullptr));
}

}  // namespace
