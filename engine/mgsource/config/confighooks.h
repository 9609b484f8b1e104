// Inside view of the configuration file: a raw reader for the engine's own
// start-up, and test hooks.
#pragma once

#include <string>

#include "mgtypes.h"

namespace kx {

// CfgInit with the program's own file given as engine text (CfgInit asks
// the platform for it), so that the default file name can be checked.
void CfgInitWithProgram(int32 argc, char **argv, const std::string &programText);

// The size of the long-value buffer (0 while there is none).
int32 CfgLongBufferSize();

// The key's value as it is written, without enclosing quotes: 0 and the
// text, 20 when the key is missing or empty, 1 for a key no line can hold.
// For values the engine interprets itself, such as a path a user may write
// in the host's form.
MgErr CfgGetText(ConstPStr key, std::string *text);

// A batch of reads, such as the start-up settings: while one is open, every
// read of any thread looks its key up in one reading of the file instead of
// reading the file again for each key. The engine's own writes and removals
// are seen by the next read; another program's change to the file is seen
// once the last open batch has ended, as if it had been made after the
// batch's reads. Batches nest; open one only around reads that follow each
// other without waiting for the user.
class CfgReadBatch {
 public:
  CfgReadBatch();
  ~CfgReadBatch();
  CfgReadBatch(const CfgReadBatch &) = delete;
  CfgReadBatch &operator=(const CfgReadBatch &) = delete;
};

// The engine has waited for the user (an alert was up), during which
// another program may have changed the file: open batches read it again at
// their next read. A batch may so enclose a report that can raise an alert.
void CfgReadAgainAfterWait();

}  // namespace kx
