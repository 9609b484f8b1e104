// The folder where camera files named without a folder live.
#pragma once

#include <string>

// The installation's DATA folder, ending in a separator: the folder named by
// the environment variable QVVYRAPATH followed by "DATA", or "C:\QVVYRA\DATA\"
// when it is not set.
std::string CameraDataFolder();
