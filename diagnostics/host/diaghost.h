// The host of the board diagnostic libraries: loads the library of a board
// model by name ("test" + model + ".dll" in the installation's BIN folder)
// through the module layer, binds its exports by the names the interface
// gives them (decorated names, mapped as diaginterface.h says), asks it for
// its tables and runs tests with a message buffer of the interface's size.
// TestCleanup runs before the library is unloaded.
//
// A library reaches the driver interface library ("vyra.dll") and the
// clock through the module table and clock of the process that loads it:
// the host program exports its symbols (CMake's ENABLE_EXPORTS), so that
// the library's references to them bind to the program's own. In a program
// that does not, a library finds no "vyra.dll" and its tests read zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diaginterface.h"

namespace diaghost {

// The library file of a board model: the 2872 boards use the 2874's.
std::string LibraryFileName(std::uint32_t model);

struct Outcome {
  std::string name;  // the test's name
  std::int32_t result = 0;
  std::string message;
};

class DiagnosticLibrary {
 public:
  DiagnosticLibrary() = default;
  DiagnosticLibrary(const DiagnosticLibrary &) = delete;
  DiagnosticLibrary &operator=(const DiagnosticLibrary &) = delete;
  ~DiagnosticLibrary() { Unload(); }

  // Loads the model's library from the host folder `binFolder` and
  // initialises it: 0, or the module layer's error number (126 no such
  // library, 193 not a library, 127 an export is missing, named by
  // MissingExport).
  int Load(const std::string &binFolder, std::uint32_t model, TestPromptProc prompt = nullptr);
  // TestCleanup, then the library is unloaded.
  void Unload();
  bool Loaded() const { return module_ != nullptr; }
  const std::string &MissingExport() const { return missing_; }
  // Why the last Load failed, in one line for the person who asked for the
  // diagnostics: the file, the folder it was looked for in and what was
  // wrong with it; empty after a load that succeeded.
  const std::string &Problem() const { return problem_; }

  // The tables as the library handed them out; null for a table without
  // entries, which the host does not offer.
  const TEST_ENTRY *Standard() const { return Offered(standard_); }
  const TEST_ENTRY *InDepth() const { return Offered(inDepth_); }
  static std::size_t Count(const TEST_ENTRY *table);

  bool IsBoardSupported(std::uint32_t serial) const;
  // One test with a fresh buffer (result 0 for an entry without a test).
  Outcome Run(const TEST_ENTRY &entry, std::uint32_t serial) const;
  // The tests of a table in order, stopping after one that failed
  // critically; then TestStop.
  std::vector<Outcome> RunTable(const TEST_ENTRY *table, std::uint32_t serial) const;
  // An export for callers that hand over the buffer (null when absent).
  DirectTestProc Direct(const char *name) const;

 private:
  static const TEST_ENTRY *Offered(const TEST_ENTRY *t) { return t && t->test ? t : nullptr; }

  void *module_ = nullptr;
  std::string missing_;
  std::string problem_;
  TEST_ENTRY *standard_ = nullptr;
  TEST_ENTRY *inDepth_ = nullptr;
  IsBoardSupportedProc isBoardSupported_ = nullptr;
  TestStopProc testStop_ = nullptr;
  TestCleanupProc testCleanup_ = nullptr;
};

}  // namespace diaghost
