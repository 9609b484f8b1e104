// The uninstall hooks: the warning and the checks of the system folder, the
// real registration tool started from a temporary system folder and waited
// for, and the restart offer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "instfixture.h"
#include "msgbox.h"
#include "sysfolder.h"
#include "uninst.h"

namespace {

namespace fs = std::filesystem;

using kxplat::MessageBoxEntry;

const char kWarning[] =
    "Many Quorvan products\ndepend on Ondex to function properly.\nIt is highly recommended that you uninstall Ondex "
    "last.\n\nAre you sure you want to continue with uninstallation?";
const char kUnregisterFailed[] =
    "Unable to unregister 'qvRoot.oxt' using 'QVRegTool.exe'!\nRelaunch uninstall after locating or freeing these "
    "files.";
const char kRestart[] =
    "It is highly recommended that you restart your system now,\nespecially if you plan to install Quorvan "
    "software.\nRestart now?";

class Uninstall : public insttest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    kxplat::SetMessageBoxEcho(false);
    kxplat::ClearMessageBoxLog();
    kxplat::SetMessageBoxAnswers({});
  }
  static MessageBoxEntry Warning() {
    return {7, kWarning, "Uninstall", kxplat::kMbYesNo | kxplat::kMbDefButton2 | kxplat::kMbIconWarning};
  }
  static MessageBoxEntry Failure(const std::string &text) {
    return {7, text, "Uninstall", kxplat::kMbOk | kxplat::kMbIconWarning};
  }
  // Everything the hook expects in the system folder.
  void PlaceAll() const {
    PlaceBuiltIns();
    PlaceTool(system_);
  }
};

TEST_F(Uninstall, AnythingButYesStopsBeforeTheTool) {
  PlaceAll();
  // No script: the default button, No.
  EXPECT_EQ(UninstInitialize(7), -1);
  kxplat::SetMessageBoxAnswers({kxplat::kIdNo});
  EXPECT_EQ(UninstInitialize(7), -1);
  EXPECT_EQ(kxplat::MessageBoxLog(), (std::vector<MessageBoxEntry>{Warning(), Warning()}));
  EXPECT_TRUE(PluginCalls().empty());
}

TEST_F(Uninstall, MissingFilesOfTheSystemFolder) {
  PlaceBuiltIns();
  fs::remove(system_ + "/qvRoot.oxt");
  kxplat::SetMessageBoxAnswers({kxplat::kIdYes, kxplat::kIdOk});
  EXPECT_EQ(UninstInitialize(7), -1);
  // Each refusal says where the file was looked for.
  const std::string folder = fs::path(system_).lexically_normal().string() + "/";
  EXPECT_EQ(kxplat::MessageBoxLog(),
            (std::vector<MessageBoxEntry>{Warning(), Failure("'qvRoot.oxt' file missing!\nRelaunch uninstall after "
                                                             "locating this file.\n(looked for \"" +
                                                             folder + "qvRoot.oxt\")")}));

  kxplat::ClearMessageBoxLog();
  Place(KX_LOGPLUGIN, system_, "qvRoot.oxt");  // the root is back; the tool is not there
  kxplat::SetMessageBoxAnswers({kxplat::kIdYes, kxplat::kIdOk});
  EXPECT_EQ(UninstInitialize(7), -1);
  EXPECT_EQ(kxplat::MessageBoxLog(),
            (std::vector<MessageBoxEntry>{
                Warning(), Failure(kUnregisterFailed + ("\n(looked for \"" + folder + "QVRegTool.exe\")"))}));
  EXPECT_TRUE(PluginCalls().empty());
}

TEST_F(Uninstall, StartsTheSystemFoldersToolAndWaitsForIt) {
  PlaceAll();
  // A tool of the same name in the current folder is never the one started.
  const std::string planted = work_ + "/QVRegTool.exe";
  std::ofstream(planted) << "#!/bin/sh\ntouch '" << root_ << "/planted-ran'\n";
  chmod(planted.c_str(), 0755);
  const fs::path before = fs::current_path();
  fs::current_path(work_);

  kxplat::SetMessageBoxAnswers({kxplat::kIdYes});
  const std::int32_t result = UninstInitialize(7);
  fs::current_path(before);
  EXPECT_EQ(result, 0);
  // Every file was unregistered by the time the hook returned: the nine
  // built-ins, then the names the hook passes, in their order.
  std::vector<std::string> names = insttest::BuiltInNames();
  for (const char *n : {"qvSpy.oxt", "qvPal.oxt", "PFInfo.oxt", "ZVKInfo.oxt", "TabuloInfo.oxt", "KXInfo.oxt",
                        "RSInfo.oxt", "qvRoot.oxt"})
    names.push_back(n);
  EXPECT_EQ(PluginCalls(), Expected("unregister", names));
  EXPECT_EQ(kxplat::MessageBoxLog(), (std::vector<MessageBoxEntry>{Warning()}));  // the tool ran silently
  EXPECT_FALSE(fs::exists(root_ + "/planted-ran"));
}

TEST_F(Uninstall, AToolThatFailsIsReported) {
  PlaceAll();
  setenv("KX_PLUGIN_RESULTS", "qvPal.oxt=80004005", 1);
  kxplat::SetMessageBoxAnswers({kxplat::kIdYes, kxplat::kIdOk});
  EXPECT_EQ(UninstInitialize(7), -1);
  const std::string tool = fs::path(system_ + "/QVRegTool.exe").lexically_normal().string();
  EXPECT_EQ(kxplat::MessageBoxLog(),
            (std::vector<MessageBoxEntry>{
                Warning(), Failure(kUnregisterFailed + ("\n(\"" + tool + "\" ended with 1: a file failed)"))}));
  // The tool went on with the other files all the same.
  EXPECT_EQ(PluginCalls().size(), 17u);
}

TEST_F(Uninstall, RestartOffer) {
  const MessageBoxEntry offer{3, kRestart, "Uninstall", kxplat::kMbYesNo | kxplat::kMbIconQuestion};
  const int before = kxplat::SystemRestartRequests();
  kxplat::SetMessageBoxAnswers({kxplat::kIdNo});
  EXPECT_EQ(UninstUnInitialize(3), 0);
  EXPECT_EQ(kxplat::SystemRestartRequests(), before);
  kxplat::SetMessageBoxAnswers({kxplat::kIdYes});
  EXPECT_EQ(UninstUnInitialize(3), 0);
  EXPECT_EQ(kxplat::SystemRestartRequests(), before + 1);
  EXPECT_EQ(kxplat::MessageBoxLog(), (std::vector<MessageBoxEntry>{offer, offer}));
}

}  // namespace
