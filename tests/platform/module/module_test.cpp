/*
 * Exercises executable memory and the loading of host libraries. Code memory moves between a
 * writable and a runnable state, not both at once, and is filled, run, patched and run again in
 * that order. The loading tests check the error number each kind of failure gives, and then symbol
 * lookup on the host's math library.
 */
#include "module.h"

#include "mappings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Module, ExecutableMemoryRunsCode) {
  auto *code = static_cast<unsigned char *>(kxplat::ExecAlloc(64));
  ASSERT_NE(code, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(code[i], 0);
  EXPECT_EQ(kxtest::MappingAccess(code), "rw-");
  // The four bytes after 0xB8 are the returned value, lowest byte first, so code[1] alone holds
  // the 7.
  const unsigned char body[] = {0xB8, 7, 0, 0, 0, 0xC3};  // mov eax, 7; ret
  std::memcpy(code, body, sizeof body);
  ASSERT_TRUE(kxplat::ExecProtect(code, kxplat::ExecAccess::Run));
  EXPECT_EQ(kxtest::MappingAccess(code), "r-x");
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 7);
  // Patched: writable (and not executable) meanwhile.
  ASSERT_TRUE(kxplat::ExecProtect(code, kxplat::ExecAccess::Write));
  EXPECT_EQ(kxtest::MappingAccess(code), "rw-");
  // Only possible after the switch back to Write; the function now returns 9 instead of 7.
  code[1] = 9;
  ASSERT_TRUE(kxplat::ExecProtect(code, kxplat::ExecAccess::Run));
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 9);
  EXPECT_FALSE(kxplat::ExecProtect(nullptr, kxplat::ExecAccess::Run));
  kxplat::ExecFree(code);
  kxplat::ExecFree(nullptr);
}

TEST(Module, FailuresCarryThePlatformNumbers) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("module_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A file that exists but is no library separates a bad format from a missing file.
  std::ofstream(dir / "text.so") << "not a library\n";
  int err = 0;
  EXPECT_EQ(kxplat::ModuleLoad((dir / "absent.so").string(), &err), nullptr);
  EXPECT_EQ(err, kxplat::kModNotFound);
  EXPECT_EQ(kxplat::ModuleLoad((dir / "text.so").string(), &err), nullptr);
  EXPECT_EQ(err, kxplat::kModBadFormat);
  EXPECT_EQ(kxplat::ModuleLoad("no_such_library_here.so", &err), nullptr);
  EXPECT_EQ(err, kxplat::kModNotFound);
  // This call returns the error number itself, 0 for success, and reports a missing file as
  // kModFileNotFound where ModuleLoad gives kModNotFound.
  EXPECT_EQ(kxplat::ModuleLoadAsData((dir / "text.so").string()), kxplat::kModBadFormat);
  EXPECT_EQ(kxplat::ModuleLoadAsData("no_such_library_here.so"), kxplat::kModFileNotFound);
  EXPECT_EQ(kxplat::ModuleLoadAsData("libm.so.6"), 0);
  EXPECT_TRUE(kxplat::ModuleFileReadable((dir / "text.so").string()));
  EXPECT_FALSE(kxplat::ModuleFileReadable((dir / "absent.so").string()));
  fs::remove_all(dir);
}

TEST(Module, SymbolsByNameDecoratedNameAndOrdinal) {
  int err = 0;
  void *m = kxplat::ModuleLoad("libm.so.6", &err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_NE(kxplat::ModuleSymbol(m, "cos", &err), nullptr);
  // A standard-call name "_name@N" finds the plain export.
  EXPECT_EQ(kxplat::ModuleSymbol(m, "_cos@8", &err), kxplat::ModuleSymbol(m, "cos", &err));
  // Without digits after the @ the name is not taken as decorated, so nothing is stripped and the
  // lookup fails.
  EXPECT_EQ(kxplat::ModuleSymbol(m, "_cos@", &err), nullptr);
  EXPECT_EQ(err, kxplat::kModProcNotFound);
  EXPECT_EQ(kxplat::ModuleSymbol(m, "no_such_function", &err), nullptr);
  // No ordinal table: no ordinals.
  EXPECT_EQ(kxplat::ModuleOrdinal(m, 1, &err), nullptr);
  EXPECT_EQ(err, kxplat::kModProcNotFound);
  EXPECT_NE(kxplat::ModuleFileName(m).find("libm"), std::string::npos);
  EXPECT_EQ(kxplat::ModuleFree(m, nullptr), 0);
  EXPECT_NE(kxplat::ModuleProgram(), nullptr);
  EXPECT_FALSE(kxplat::ModuleErrorText(kxplat::kModBadFormat).empty());
}

}  // namespace
