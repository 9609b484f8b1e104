// The program QVRegTool: its command line is the arguments joined by blanks,
// read as the tool's tokens.
#include <string>

#include "regtool.h"

int main(int argc, char **argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return qvreg::RunQVRegTool(commandLine);
}
