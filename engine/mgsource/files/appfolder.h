// Test hook of the application folder's files (CreateAppFolderFile).
#pragma once

#include <string>

namespace kx {

// The host folder in which "dprintf.txt" and the other application-folder
// files are made; empty restores the program's own folder. Tests point it
// at a temporary folder.
void SetAppFolderOverride(const std::string &hostFolder);

}  // namespace kx
