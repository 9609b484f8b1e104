// The installation's folders, where camera files named without a folder
// live: one rule for every camera-file caller.
#pragma once

#include <string>

#include "camtypes.h"

struct CameraFolders {
  std::string data;        // "...\DATA\"
  std::string cameraInfo;  // "...\Camera Info\"
  std::string bin;         // "...\BIN\"
};

// The root is the registry's "QVVYRAPATH" value of the product key, else
// the environment variable of that name, else "C:\QVVYRA"; each folder is
// the root as found followed by "\DATA\", "\Camera Info\" or "\BIN\". A root
// too long for a folder to fit a 260-byte path counts as not set. The
// folders are fixed for the process the first time they are asked for (the
// file-registry interface's attach asks at once) and kept until the
// interface detaches, which forgets them.
CameraFolders FixedCameraFolders();
void ForgetCameraFolders();

// The DATA folder ("...\DATA\", in the platform's path forms; the camera
// file stream maps it to a host path).
VYRACAM_API std::string CameraDataFolder();
