#include "datapath.h"

#include <cstdlib>

std::string CameraDataFolder() {
  const char* root = std::getenv("QVVYRAPATH");
  if (!root || !*root) return "C:\\QVVYRA\\DATA\\";
  std::string folder(root);
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + "DATA/";
}
