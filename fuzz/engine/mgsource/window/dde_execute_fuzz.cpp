// Execute commands that another process sends over the DDE channel, read
// as the server's callback reads them: the data with a zero after it.
//
// A command is "open(" + a path + ")" exactly when it has that frame and the
// text between is a path, and the path taken is that text's path;
// "activate" only as itself; anything else is unexpected.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "dde.h"
#include "failurelog.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == 0;
  }();
  Check(started);
  std::vector<char> block(data, data + size);
  block.push_back(0);
  const std::string text(block.data());  // up to the first zero, as the callback sees it
  Path path = nullptr;
  const DdeCommand c = ParseDdeExecute(block.data(), &path);
  const bool framed = text.size() >= 6 && text.compare(0, 5, "open(") == 0 && text.back() == ')';
  switch (c) {
    case DdeCommand::Open: {
      Check(framed && path && FIsAPath(path));
      Path direct = nullptr;
      Check(FTextToPath(reinterpret_cast<const uint8 *>(text.data() + 5), int32(text.size() - 6), &direct) == 0 &&
            direct);
      Check(FPathCmp(path, direct) == 0);
      FDisposePath(direct);
      FDisposePath(path);
      break;
    }
    case DdeCommand::Activate:
      Check(text == "activate" && !path);
      break;
    case DdeCommand::Unexpected: {
      Check(!path && text != "activate");
      // Framed text is unexpected only when it is no path.
      if (framed) {
        Path p = nullptr;
        const MgErr err = FTextToPath(reinterpret_cast<const uint8 *>(text.data() + 5), int32(text.size() - 6), &p);
        Check(err != 0 || !p || !FIsAPath(p));
        if (p) FDisposePath(p);
      }
      break;
    }
  }
  return 0;
}
