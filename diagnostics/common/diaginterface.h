// The interface of a board diagnostic library, as its host (the
// diagnostics dialog of the property sheets) sees it.
//
// A library hands out two static tables of tests (standard and in-depth),
// each ending with an entry whose three words are zero. A test procedure
// takes the board's serial number and the address of the host's pointer to
// its 1024-byte message buffer, leaves one message there and returns a
// result.
//
// Exported names. The host asks for the standard-convention exports by
// their decorated names ("_TestInitialize@12", "_IsBoardSupported@4",
// "_CameraAttachedAndActive@8", "_TestStop@4", "_TestCleanup@0"). An ELF
// shared object carries no such decoration: the library exports the plain
// names ("TestInitialize", ...) with the standard calling convention, and
// the module layer's symbol look-up (ModuleSymbol, module.h) maps a
// decorated "_name@N" to the plain "name" when the decorated one is absent.
// The exports of the C convention ("KX...") are plain names on both sides.
// The library file is named as the host asks for it: "test" + model +
// ".dll" (an ELF shared object under that name).
#pragma once

#include <cstddef>
#include <cstdint>

#define DIAG_STDCALL __attribute__((stdcall))

namespace diag {

// Test results. The host also knows 4 (skipped), which no test returns.
enum TestResult : std::int32_t {
  kPassed = 1,
  kFailed = 2,
  kFailedCritically = 3,  // the host stops running the table
  kSkipped = 4,
};

constexpr std::size_t kMessageSize = 1024;

}  // namespace diag

extern "C" {

typedef std::int32_t(DIAG_STDCALL *TestProc)(std::uint32_t serial, char **message);
// The host's question to the user: kind, text; 1 for yes.
typedef std::int32_t(DIAG_STDCALL *TestPromptProc)(std::int32_t kind, const char *text);

struct TEST_ENTRY {
  const char *name;
  const char *description;
  TestProc test;
};
static_assert(sizeof(TEST_ENTRY) == 12, "a test entry is three 32-bit words");

// The exports of every library (standard calling convention).
typedef void(DIAG_STDCALL *TestInitializeProc)(TEST_ENTRY **standard, TEST_ENTRY **inDepth, TestPromptProc prompt);
typedef unsigned char(DIAG_STDCALL *IsBoardSupportedProc)(std::uint32_t serial);
typedef void(DIAG_STDCALL *CameraAttachedAndActiveProc)(std::uint32_t, std::uint32_t);
typedef void(DIAG_STDCALL *TestStopProc)(std::uint32_t serial);
typedef void(DIAG_STDCALL *TestCleanupProc)();
// The exports for callers that hand over the buffer itself (C convention).
typedef std::int32_t (*DirectTestProc)(std::uint32_t serial, char *message, ...);

}
