// Status codes of the camera file manager: 0 is success, codes whose high
// half is 0x3FF6 are warnings and 0xBFF6 errors.
#pragma once

#include <cstdint>

using VyraStatusCode = std::uint32_t;

constexpr VyraStatusCode kVyraSuccess = 0;
// The second argument is null or invalid; internally, an attribute name that
// was not found.
constexpr VyraStatusCode kVyraBadArgument2 = 0xBFF60006;
