/*
 * Loads a board model's test library, binds its exports and runs the tests it hands out. Load
 * stores the module and its procedures in the object only once every required export is found,
 * then lets the library fill in the two table pointers. RunTable passes entries through Run and
 * ends with the library's stop call. Tables and procedures obtained from a library are valid only
 * until Unload, which Load also calls first.
 */
#include "diaghost.h"

#include <cstdio>
#include <cstring>

#include "module.h"

namespace diaghost {

namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

std::string LibraryFileName(std::uint32_t model) {
  char name[32];
  // The model is printed in hexadecimal: 0x2851 gives test2851.dll, while 0x2872 gives
  // test2874.dll.
  std::snprintf(name, sizeof name, "test%x.dll", model == 0x2872 ? 0x2874u : model);
  return name;
}

int DiagnosticLibrary::Load(const std::string &binFolder, std::uint32_t model, TestPromptProc prompt) {
  Unload();
  missing_.clear();
  problem_.clear();
  const std::string where = "the diagnostic library \"" + LibraryFileName(model) + "\" of the board model " +
                            Hex(model) + " in the folder \"" + binFolder + "\": ";
  int error = 0;
  void *module = kxplat::ModuleLoad(binFolder + "/" + LibraryFileName(model), &error);
  if (!module) {
    problem_ = where + kxplat::ModuleErrorText(error);
    return error;
  }
  auto bind = [&](const char *name) -> void * {
    int err = 0;
    void *proc = kxplat::ModuleSymbol(module, name, &err);
    if (!proc && missing_.empty()) missing_ = name;
    return proc;
  };
  auto *initialize = reinterpret_cast<TestInitializeProc>(bind("_TestInitialize@12"));
  auto *supported = reinterpret_cast<IsBoardSupportedProc>(bind("_IsBoardSupported@4"));
  // The pointer is dropped; the lookup only makes Load refuse a library without this export.
  bind("_CameraAttachedAndActive@8");
  auto *stop = reinterpret_cast<TestStopProc>(bind("_TestStop@4"));
  auto *cleanup = reinterpret_cast<TestCleanupProc>(bind("_TestCleanup@0"));
  if (!missing_.empty()) {
    problem_ = where + "it has no export \"" + missing_ + "\"";
    // TestInitialize has not run yet, so the module is freed without TestCleanup.
    kxplat::ModuleFree(module, nullptr);
    return kxplat::kModProcNotFound;
  }
  // From here a non-null module_ implies a bound testCleanup_, which Unload calls unchecked.
  module_ = module;
  isBoardSupported_ = supported;
  testStop_ = stop;
  testCleanup_ = cleanup;
  initialize(&standard_, &inDepth_, prompt);
  return 0;
}

void DiagnosticLibrary::Unload() {
  if (!module_) return;
  testCleanup_();
  kxplat::ModuleFree(module_, nullptr);
  module_ = nullptr;
  standard_ = inDepth_ = nullptr;
  isBoardSupported_ = nullptr;
  testStop_ = nullptr;
  testCleanup_ = nullptr;
}

// The end is the first entry with name, description and test all null, so an entry with only a
// name still counts.
std::size_t DiagnosticLibrary::Count(const TEST_ENTRY *table) {
  std::size_t n = 0;
  while (table && (table[n].name || table[n].description || table[n].test)) ++n;
  return n;
}

bool DiagnosticLibrary::IsBoardSupported(std::uint32_t serial) const {
  return isBoardSupported_ && isBoardSupported_(serial) != 0;
}

Outcome DiagnosticLibrary::Run(const TEST_ENTRY &entry, std::uint32_t serial) const {
  char buffer[diag::kMessageSize] = {};
  char *message = buffer;
  Outcome o;
  o.name = entry.name ? entry.name : "";
  if (!entry.test) return o;  // a table's end entry runs nothing (result 0)
  o.result = entry.test(serial, &message);
  // A test that fills the whole buffer without a terminator still yields a bounded string.
  buffer[sizeof buffer - 1] = 0;
  o.message = buffer;
  return o;
}

std::vector<Outcome> DiagnosticLibrary::RunTable(const TEST_ENTRY *table, std::uint32_t serial) const {
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; table && i < Count(table); ++i) {
    outcomes.push_back(Run(table[i], serial));
    if (outcomes.back().result == diag::kFailedCritically) break;
  }
  // Reached after a critical failure too, and even for a null table.
  if (testStop_) testStop_(serial);
  return outcomes;
}

DirectTestProc DiagnosticLibrary::Direct(const char *name) const {
  if (!module_) return nullptr;
  int err = 0;
  return reinterpret_cast<DirectTestProc>(kxplat::ModuleSymbol(module_, name, &err));
}

}  // namespace diaghost
