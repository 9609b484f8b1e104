// What the object manager's files share among themselves.
#pragma once

#include <string>

#include "mgtypes.h"

// Gives a driver class its library and, when given, its get and set
// functions.
void OMSetDriverExtras(const void *id, const std::string &library, const std::string &getFunction,
                       const std::string &setFunction);
