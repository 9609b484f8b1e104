// Finding an attribute by name among a camera's attributes and, depth first,
// the sub-attributes of each value's current setting; the current setting is
// given as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

class CameraAttribute;

// upperName must be in upper case. An integer value gives its current
// internal number ("%d") when raw is set, else its user number with the
// display precision, and sets *isNumeric; a list value gives its current
// entry name and clears *isNumeric; an integer-or-list value gives nothing
// and leaves both the buffer and *isNumeric. The text is cut to fit and
// always ends in a zero within bufferSize bytes (nothing is written when
// bufferSize is 0). kVyraSuccess when found, kVyraBadArgument2 when the name
// is found nowhere or there is no list.
VyraStatusCode FindAttributeText(const std::string& upperName, std::vector<CameraAttribute>* attributes,
                                 char* buffer, std::uint32_t bufferSize, bool* isNumeric, bool raw);
