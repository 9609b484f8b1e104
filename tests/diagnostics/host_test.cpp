// The host's side of the diagnostic library interface without a board: the
// file a model's library has, and the failures of loading one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diaghost.h"
#include "module.h"

namespace {

TEST(DiagnosticHost, NamesTheLibraryOfEachModel) {
  EXPECT_EQ(diaghost::LibraryFileName(0x2874), "test2874.dll");
  EXPECT_EQ(diaghost::LibraryFileName(0x2872), "test2874.dll");
  EXPECT_EQ(diaghost::LibraryFileName(0x2851), "test2851.dll");
}

TEST(DiagnosticHost, ReportsALibraryThatCannotBeUsed) {
  std::string folder = (std::filesystem::temp_directory_path() / "diaghost-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  diaghost::DiagnosticLibrary library;
  // Each failure is one line naming the file, the folder and what was wrong.
  auto problem = [&](const char *file, const char *model, const std::string &what) {
    return std::string("the diagnostic library \"") + file + "\" of the board model " + model + " in the folder \"" +
           folder + "\": " + what;
  };
  EXPECT_EQ(library.Load(folder, 0x2861), kxplat::kModNotFound);
  EXPECT_EQ(library.Problem(), problem("test2861.dll", "2861", kxplat::ModuleErrorText(kxplat::kModNotFound)));
  std::ofstream(folder + "/test2851.dll") << "not a library";
  EXPECT_EQ(library.Load(folder, 0x2851), kxplat::kModBadFormat);
  EXPECT_EQ(library.Problem(), problem("test2851.dll", "2851", kxplat::ModuleErrorText(kxplat::kModBadFormat)));
  // A shared object without the interface's exports: the first one missing
  // is named.
  std::filesystem::copy_file(KX_NOEXPORTS_SO, folder + "/test2874.dll");
  EXPECT_EQ(library.Load(folder, 0x2874), kxplat::kModProcNotFound);
  EXPECT_EQ(library.MissingExport(), "_TestInitialize@12");
  EXPECT_EQ(library.Problem(), problem("test2874.dll", "2874", "it has no export \"_TestInitialize@12\""));
  EXPECT_FALSE(library.Loaded());
  std::filesystem::remove_all(folder);
}

// The real libraries load by name and hand out their tables without a
// board or a driver interface library.
TEST(DiagnosticHost, LoadsBothLibrariesByName) {
  for (std::uint32_t model : {0x2874u, 0x2872u, 0x2851u}) {
    diaghost::DiagnosticLibrary library;
    ASSERT_EQ(library.Load(KX_DIAG_BIN, model), 0) << std::hex << model;
    EXPECT_EQ(library.Problem(), "");
    EXPECT_NE(library.Standard(), nullptr);
    EXPECT_EQ(library.InDepth() != nullptr, model != 0x2851);
    // The end entry of a table runs nothing.
    const TEST_ENTRY &end = library.Standard()[diaghost::DiagnosticLibrary::Count(library.Standard())];
    EXPECT_EQ(library.Run(end, 0).result, 0);
  }
}

}  // namespace
