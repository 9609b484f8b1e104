#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "failurelog.h"
#include "managers.h"
#ifdef KX_APP_TEST_MAIN
#include "kxclassmethods.h"
#endif
#include "testenv.h"

namespace {

// Every test starts with continue-after-failure on and an empty log of
// raised failures, whatever the test before it did.
class FailureLogReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override {
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
  }
};

}  // namespace

int main(int argc, char **argv) {
  // The manager layer assembled as its start-up assembles it.
  InstallManagerHooks();
#ifdef KX_APP_TEST_MAIN
  // The engine's classes get their methods as the application's start-up
  // gives them.
  InstallClassMethods();
#endif
  return kxtest::RunTests(argc, argv, [](const std::function<int()> &run) {
    testing::UnitTest::GetInstance()->listeners().Append(new FailureLogReset);
    // The managers' start registers file types and runs a DDE server: each
    // test program gets a registry and a runtime folder of its own, gone at
    // the end. A process the program starts again (a death test) inherits
    // the folder.
    std::string root;
    if (!getenv("KX_TEST_PRIVATE_ROOT")) root = kxtest::MakeTempFolder("kxenginetest");
    if (!root.empty()) {
      std::filesystem::create_directory(root + "/run");
      std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
      setenv("KX_TEST_PRIVATE_ROOT", root.c_str(), 1);
      setenv("KX_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    }
    const int result = run();
    if (!root.empty()) std::filesystem::remove_all(root);
    return result;
  });
}
