// The resource compiler's text form: compiling a text description of
// resources into the contents of a resource file, and describing any
// resource file as text again. The format is documented in README.md.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rsrcfile.h"

namespace rsc {

// One source text with the name used in messages and the folder against
// which "include" names are resolved.
struct Source {
  std::string name;
  std::string folder;
  std::string text;
};

// The largest file an "include" takes.
constexpr std::size_t kMaxIncludeBytes = std::size_t(16) << 20;

// Compiles the sources, in order, into one file's contents. On failure
// answers false with "name:line: message" in *error.
bool Compile(const std::vector<Source> &sources, kx::rsrc::FileContents *out, std::string *error);

// The text that describes the file; compiling it gives the same file.
std::string Describe(const kx::rsrc::FileContents &file);

}  // namespace rsc
