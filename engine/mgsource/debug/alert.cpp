// The modal alert. Without a window system the text goes to the standard
// error stream; the failure log keeps it so callers can see what was shown.
#include <cstdio>
#include <string>

#include "failurelog.h"
#include "mgdebug.h"

extern "C" void WAlert(ConstPStr message) {
  std::string text;
  if (message) text.assign(reinterpret_cast<const char *>(message + 1), message[0]);
  kx::RecordRaised({kx::RaisedFailure::Alert, {}, 0, 0, text});
  std::fprintf(stderr, "%s\n", text.c_str());
}
