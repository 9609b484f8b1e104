// Starting a program file directly, never through a shell: the program is
// named by an absolute host path (no search path is consulted), its
// arguments are passed one by one as given, and the working folder is set
// for it alone. Nothing in an argument (";", "|", "$(...)", quotes) can
// change what runs.
//
// The child gets this process's environment, an empty signal mask and the
// default action for every signal; descriptors marked close-on-exec stay
// behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kxplat {

// Splits an argument text at blanks and tabs; quotes have no meaning, as in
// the command lines of the acquisition side's tools.
std::vector<std::string> SplitArgumentsAtBlanks(std::string_view text);

// The one way a program is started: the program file (a host path, taken as
// it is) with argv as given (argv[0] included), in the working folder (empty:
// this process's); with `detach` through an intermediate process that ends at
// once, so that the program's parent becomes the system's. A failed exec is
// reported through a pipe that closes by itself when the exec succeeds,
// which works the same under a user-mode emulator. 0 with *pid (the
// program's, or the intermediate's when detached), else the errno.
int SpawnFile(const std::string &file, const std::vector<std::string> &argv, const std::string &workFolder,
              bool detach, int *pid);

// Starts the program with the arguments (argv[0] is the program's path) in
// the working folder (empty: this process's) and waits for its end. 0 with
// *exitCode (128 + the signal's number for a program a signal ended), else
// the errno of the failure to start: EINVAL for a path that is not absolute,
// ENOENT for a missing program or working folder, EACCES, ENOEXEC ...
int SpawnAndWait(const std::string &program, const std::vector<std::string> &args, const std::string &workFolder,
                 int *exitCode);

// The same start without waiting. The program is handed to the system (it is
// not left a child of this process), so nothing remains to be reaped. 0 when
// it started, else the errno as above.
int SpawnDetached(const std::string &program, const std::vector<std::string> &args, const std::string &workFolder);

}  // namespace kxplat
