// Starting programs, as the platform's WinExec and CreateProcess do, but
// never through a shell: the command line is split into arguments by the
// platform's rules and the program is started directly, so that nothing in
// an argument (";", "|", "$(...)", quotes) can change what runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winapi.h"

namespace kxplat {

// The platform's rules for a command line: arguments are separated by
// blanks and tabs; a double quote starts or ends a quoted part (blanks in it
// belong to the argument); 2n backslashes before a quote give n backslashes
// and the quote acts, 2n+1 give n backslashes and a literal quote;
// backslashes elsewhere are literal; "" inside a quoted part is a literal
// quote.
std::vector<std::string> SplitProgramCommandLine(std::string_view commandLine);

// Starts the program argv[0] with the arguments. A name without a slash or
// backslash is looked for in PATH; a name in the engine's path forms ("C:\...")
// goes through the host path layer. 0 with the process id, or the errno value
// of the failure (ENOENT when the program is not there, EACCES, ENOEXEC ...).
int StartProgram(const std::vector<std::string> &argv, int *pid);
// Waits for a program started by StartProgram (negative: no limit); true with
// its exit code (128 + signal for a program ended by a signal).
bool WaitProgram(int pid, int timeoutMs, int *exitCode);

// WinExec: greater than 31 when the program started; 0 for an empty command
// line, 2 when the program was not found, 3 for a path whose folder is
// missing, 5 when access was denied, 11 for a file that is not a program.
// The show state is accepted (there are no minimised programs here). The
// started program is waited for in the background, so it never lingers.
UINT WinExec(const char *commandLine, UINT showCommand);

}  // namespace kxplat
