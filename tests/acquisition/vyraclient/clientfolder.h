// The folders of a driver-client test: a private temporary folder whose
// "DATA" holds the camera and interface files (named to the library through
// QVVYRAPATH, in the engine's path form) and whose "ipc" holds the shared
// objects (KX_IPC_DIR). Both settings and the folder go at the end.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace clienttest {

// The folder, made and named to the library; "" when it could not be made.
inline std::string MakeClientFolder() {
  std::string folder = (std::filesystem::temp_directory_path() / "vyraclient-XXXXXX").string();
  if (!mkdtemp(folder.data())) return "";
  std::filesystem::create_directory(folder + "/DATA");
  setenv("KX_IPC_DIR", (folder + "/ipc").c_str(), 1);
  std::string root = "C:" + folder;
  std::replace(root.begin(), root.end(), '/', '\\');
  setenv("QVVYRAPATH", root.c_str(), 1);
  return folder;
}

inline void RemoveClientFolder(const std::string &folder) {
  unsetenv("QVVYRAPATH");
  unsetenv("KX_IPC_DIR");
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

}  // namespace clienttest
