// The engine's path of a file of this machine, for the tests, benchmarks and
// fuzz targets that make VI and resource files in folders of their own.
#pragma once

#include <string>

#include "hostpath.h"
#include "mgerrors.h"
#include "mgpath.h"

namespace kxsupport {

// 0 with the path in *out, which the caller disposes of; otherwise an error
// with *out null: the host path layer gives the file no engine form, or its
// text is not a path. Each caller decides how a failure ends its run.
inline MgErr EnginePathOf(const std::string &host, Path *out) {
  *out = nullptr;
  std::string text;
  if (kxplat::HostToEngineText(host, &text) != kxplat::HostPathStatus::ok) return mgArgErr;
  return FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), out);
}

}  // namespace kxsupport
