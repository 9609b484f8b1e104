// The real QVRegTool program, run as a child process against test plug-ins
// that log their calls: what it registers, in which order, from which
// folder, what it shows and what it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instfixture.h"
#include "msgbox.h"

namespace {

namespace fs = std::filesystem;

using insttest::PluginCall;
using kxplat::MessageBoxEntry;

class QVRegToolProgram : public insttest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    setenv("KX_MSGBOX_LOG", BoxLogPath().c_str(), 1);
  }
  std::string BoxLogPath() const { return root_ + "/boxes.log"; }
  std::vector<MessageBoxEntry> Boxes() const {
    std::vector<MessageBoxEntry> boxes;
    kxplat::ReadMessageBoxLog(BoxLogPath(), &boxes);
    return boxes;
  }
  int Run(const std::vector<std::string> &args) const {
    int exitCode = -1;
    EXPECT_EQ(RunTool(args, &exitCode), 0);
    return exitCode;
  }
};

TEST_F(QVRegToolProgram, RegistersBuiltInsThenExtrasFromTheSystemFolder) {
  PlaceBuiltIns();
  Place(KX_LOGPLUGIN, system_, "extra1.oxt");
  Place(KX_LOGPLUGIN, system_, "extra2.oxt");
  // Libraries of the same names planted in the current folder are not the
  // ones loaded.
  Place(KX_LOGPLUGIN, work_, "qvRoot.oxt");
  Place(KX_LOGPLUGIN, work_, "extra1.oxt");

  EXPECT_EQ(Run({"extra2.oxt", "extra1.oxt"}), 0);
  std::vector<std::string> names = insttest::BuiltInNames();
  names.push_back("extra2.oxt");
  names.push_back("extra1.oxt");
  EXPECT_EQ(PluginCalls(), Expected("register", names));
  EXPECT_EQ(Boxes(), (std::vector<MessageBoxEntry>{{0, "Registration succeeded!", "QVOndexReg", kxplat::kMbOk}}));
}

TEST_F(QVRegToolProgram, SilentUnregistrationOfTheBuiltIns) {
  PlaceBuiltIns();
  EXPECT_EQ(Run({"/u", "/s"}), 0);
  EXPECT_EQ(PluginCalls(), Expected("unregister", insttest::BuiltInNames()));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(QVRegToolProgram, InvalidOptionsRegisterNothing) {
  PlaceBuiltIns();
  EXPECT_EQ(Run({"-S", "-x", "extra.oxt"}), 255);  // -1
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Run({"-x", "-S"}), 255);
  EXPECT_EQ(Boxes(), (std::vector<MessageBoxEntry>{
                         {0, "Not a valid command line option", "Error", kxplat::kMbOk | kxplat::kMbIconWarning}}));
  EXPECT_TRUE(PluginCalls().empty());
  fs::remove(BoxLogPath());
  EXPECT_EQ(Run({}), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Command Line");
  EXPECT_TRUE(PluginCalls().empty());
}

TEST_F(QVRegToolProgram, FailingFilesAreReportedAndTheRunGoesOnAndEndsNonZero) {
  PlaceBuiltIns();
  fs::remove(system_ + "/PFInfo.oxt");                  // cannot be loaded
  Place(KX_NOEXPORTS, system_, "KXInfo.oxt");           // lacks the export
  setenv("KX_PLUGIN_RESULTS", "qvPal.oxt=80004005", 1);  // its export fails
  Place(KX_LOGPLUGIN, system_, "last.oxt");

  EXPECT_EQ(Run({"last.oxt"}), 1);
  EXPECT_EQ(PluginCalls(), Expected("register", {"MFC42.DLL", "qvRoot.oxt", "qvSpy.oxt", "qvPal.oxt",
                                                 "ZVKInfo.oxt", "TabuloInfo.oxt", "RSInfo.oxt", "last.oxt"}));
  const std::uint32_t info = kxplat::kMbOk | kxplat::kMbIconInformation;
  // Each box names its file and where it was looked for.
  const std::string folder = fs::path(system_).lexically_normal().string() + "/";
  EXPECT_EQ(Boxes(), (std::vector<MessageBoxEntry>{
                         {0, "qvPal.oxt (" + folder + "qvPal.oxt): The registration function reported a failure.",
                          "Error", info},
                         {0, "PFInfo.oxt (" + folder + "PFInfo.oxt): The specified module could not be found.",
                          "Error", info},
                         {0, "KXInfo.oxt (" + folder + "KXInfo.oxt): The specified procedure could not be found.",
                          "Error", info},
                         {0, "Registration failed for one or more files.", "QVOndexReg",
                          kxplat::kMbOk | kxplat::kMbIconWarning},
                     }));

  // Silent: no boxes, and the result still says that something failed.
  fs::remove(BoxLogPath());
  EXPECT_EQ(Run({"/s", "/u"}), 1);
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
