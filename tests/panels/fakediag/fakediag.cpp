// A diagnostic library for the diagnostics dialog's tests: tests whose
// messages fill the whole buffer or leave it unterminated, results the
// libraries never give, a critical failure in the middle of the table, an
// empty in-depth table, and a prompt that it asks at start and calls from
// TestStop and TestCleanup, so that the host's message boxes record when
// those ran.
#include <cstdio>
#include <cstring>

#include "diaginterface.h"

namespace {

TestPromptProc gPrompt = nullptr;
std::int32_t gAnswers[3] = {-1, -1, -1};

std::int32_t DIAG_STDCALL Full(std::uint32_t, char **message) {
  std::memset(*message, 'x', diag::kMessageSize);  // no terminator
  return diag::kPassed;
}
std::int32_t DIAG_STDCALL Unterminated(std::uint32_t, char **message) {
  (*message)[0] = 'o';
  (*message)[1] = 'k';
  return diag::kSkipped;
}
std::int32_t DIAG_STDCALL Answers(std::uint32_t serial, char **message) {
  std::snprintf(*message, diag::kMessageSize, "serial %x answers %d %d %d", static_cast<unsigned>(serial),
                static_cast<int>(gAnswers[0]), static_cast<int>(gAnswers[1]), static_cast<int>(gAnswers[2]));
  return diag::kFailed;
}
std::int32_t DIAG_STDCALL Odd(std::uint32_t, char **message) {
  std::strcpy(*message, "odd");
  return 9;
}
std::int32_t DIAG_STDCALL Critical(std::uint32_t, char **message) {
  std::strcpy(*message, "stop here");
  return diag::kFailedCritically;
}
std::int32_t DIAG_STDCALL NeverRun(std::uint32_t, char **message) {
  std::strcpy(*message, "ran");
  return diag::kPassed;
}

TEST_ENTRY gStandard[] = {
    {"Full", "", Full},         {"Unterminated", "", Unterminated}, {"Answers", "", Answers},
    {"Odd", "", Odd},           {"Critical", "", Critical},         {"Never", "", NeverRun},
    {nullptr, nullptr, nullptr},
};
TEST_ENTRY gInDepth[] = {{nullptr, nullptr, nullptr}};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DIAG_STDCALL void TestInitialize(TEST_ENTRY **standard, TEST_ENTRY **inDepth,
                                                                        TestPromptProc prompt) {
  gPrompt = prompt;
  gAnswers[0] = prompt(1, "kind 1?");
  gAnswers[1] = prompt(0x101, "kind 0x101?");
  gAnswers[2] = prompt(2, "kind 2?");
  *standard = gStandard;
  *inDepth = gInDepth;
}
__attribute__((visibility("default"))) DIAG_STDCALL unsigned char IsBoardSupported(std::uint32_t) { return 1; }
__attribute__((visibility("default"))) DIAG_STDCALL void CameraAttachedAndActive(std::uint32_t, std::uint32_t) {}
__attribute__((visibility("default"))) DIAG_STDCALL void TestStop(std::uint32_t) { gPrompt(0, "stop"); }
__attribute__((visibility("default"))) DIAG_STDCALL void TestCleanup() { gPrompt(0, "cleanup"); }
}
