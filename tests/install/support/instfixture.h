// What the installation helpers' tests share: a private temporary folder
// with a system folder and a registry of its own, the test plug-ins placed
// under the names the tool registers, the plug-ins' call log, and the
// programs of ours started as children (through the emulator where needed).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spawn.h"

namespace insttest {

namespace fs = std::filesystem;

inline const std::vector<std::string> &BuiltInNames() {
  static const std::vector<std::string> names = {"MFC42.DLL",   "qvRoot.oxt", "qvSpy.oxt",
                                                 "qvPal.oxt",   "PFInfo.oxt", "ZVKInfo.oxt",
                                                 "KXInfo.oxt",  "TabuloInfo.oxt", "RSInfo.oxt"};
  return names;
}

struct PluginCall {
  std::string verb;  // "register" or "unregister"
  std::string path;  // the file the plug-in was loaded from
  bool operator==(const PluginCall &) const = default;
};

inline void PrintTo(const PluginCall &c, std::ostream *os) { *os << c.verb << " " << c.path; }

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "insttest-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    system_ = root_ + "/sys";
    work_ = root_ + "/work";
    fs::create_directories(system_);
    fs::create_directories(work_);
    fs::create_directories(root_ + "/reg");
    chmod((root_ + "/reg").c_str(), 0700);
    setenv("KX_REGISTRY_ROOT", (root_ + "/reg").c_str(), 1);
    setenv("KX_SYSTEM_DIR", system_.c_str(), 1);
    setenv("KX_PLUGIN_LOG", PluginLogPath().c_str(), 1);
    unsetenv("KX_PLUGIN_RESULTS");
    unsetenv("KX_MSGBOX_LOG");
    unsetenv("KX_MSGBOX_ANSWERS");
  }
  void TearDown() override {
    for (const char *name : {"KX_REGISTRY_ROOT", "KX_SYSTEM_DIR", "KX_PLUGIN_LOG", "KX_PLUGIN_RESULTS",
                             "KX_MSGBOX_LOG", "KX_MSGBOX_ANSWERS"})
      unsetenv(name);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string PluginLogPath() const { return root_ + "/calls.log"; }

  // A copy of a built shared object under a name in a folder.
  static void Place(const std::string &built, const std::string &folder, const std::string &name) {
    fs::copy_file(built, folder + "/" + name, fs::copy_options::overwrite_existing);
  }
  // The logging plug-in under every built-in name in the system folder.
  void PlaceBuiltIns() const {
    for (const std::string &name : BuiltInNames()) Place(KX_LOGPLUGIN, system_, name);
  }

  // The registration tool in a folder as "QVRegTool.exe": the program itself
  // where it runs natively, else a launcher that runs it through the
  // emulator (the host cannot start the 32-bit program by itself).
  static void PlaceTool(const std::string &folder) {
    const std::string target = folder + "/QVRegTool.exe";
    if (std::strlen(KX_EMULATOR) == 0) {
      fs::copy_file(KX_QVREGTOOL, target, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(target) << "#!/bin/sh\nexec '" << KX_EMULATOR << "' '" << KX_QVREGTOOL << "' \"$@\"\n";
    }
    chmod(target.c_str(), 0755);
  }

  std::vector<PluginCall> PluginCalls() const {
    std::vector<PluginCall> calls;
    std::ifstream in(PluginLogPath());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      calls.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
    return calls;
  }
  // The calls expected for names of the system folder, in order.
  std::vector<PluginCall> Expected(const std::string &verb, const std::vector<std::string> &names) const {
    std::vector<PluginCall> calls;
    for (const std::string &name : names) calls.push_back({verb, system_ + "/" + name});
    return calls;
  }

  // Runs QVRegTool with the arguments in the work folder: 0 with its exit
  // code, else the errno of the failed start.
  int RunTool(const std::vector<std::string> &args, int *exitCode) const {
    std::vector<std::string> argv;
    std::string program = KX_QVREGTOOL;
    if (std::strlen(KX_EMULATOR) > 0) {
      argv.push_back(program);
      program = KX_EMULATOR;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return kxplat::SpawnAndWait(program, argv, work_, exitCode);
  }

  std::string root_, system_, work_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace insttest
