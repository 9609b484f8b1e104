// Test hooks of the configuration file.
#pragma once

#include <string>

#include "mgtypes.h"

namespace kx {

// CfgInit with the program's own file given as engine text (CfgInit asks
// the platform for it), so that the default file name can be checked.
void CfgInitWithProgram(int32 argc, char **argv, const std::string &programText);

// The size of the long-value buffer (0 while there is none).
int32 CfgLongBufferSize();

}  // namespace kx
