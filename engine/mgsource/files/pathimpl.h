// Inside view of paths, shared by the path sources: a path taken out of its
// handle as a list of components, and the normaliser.
#pragma once

#include <string>
#include <vector>

#include "mgpath.h"

namespace kx::path {

// One component as its PStr bytes: the length byte, then the name. A parent
// step is the empty name (a single zero byte).
using Comp = std::string;

// The component count is an int16.
constexpr size_t kMaxComponents = 32767;

struct Parts {
  int32 type = kAbsPath;
  std::vector<Comp> comps;
};

bool IsAbsType(int32 type);
inline bool IsParent(const Comp &c) { return c.size() == 1; }

// Header tests: a path (types 0, 1, 3 with a count of 0 or more), or also the
// not-a-path value (type 2, any count).
bool IsPathHead(Path p);
bool IsPathOrNotHead(Path p);
// The size the components take with the head, or -1 when they overrun the
// handle (a damaged path).
int32 WalkSize(Path p);
// Copies a path (or, with allowNotAPath, also the not-a-path value) out of its
// handle; false for anything else. A damaged path is a consistency failure.
bool Decode(Path p, bool allowNotAPath, Parts *out);
// Writes type and components into *pp at their exact size: resizes the
// handle, or makes a new zero-filled one when *pp is null. 1 for more
// components than a path holds, else 0 or the memory error.
MgErr Store(Path *pp, int32 type, const std::vector<Comp> &comps);
// A component from bytes, cut to 255.
Comp MakeComp(const uint8 *bytes, size_t n);
ConstPStr AsPStr(const Comp &c);

// Builds a normalised component list one component at a time: a parent step
// after a name removes both; leading parent steps of a relative path stay;
// at the root of an absolute path (its volume or share, or the empty path)
// a parent step stays at the root.
struct Builder {
  int32 type = kAbsPath;
  std::vector<Comp> comps;
  void Add(const Comp &c);
  size_t RootLength() const;
};

}  // namespace kx::path
