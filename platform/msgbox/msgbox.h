// Message boxes of the acquisition side's small programs and libraries.
//
// A box here has no window: it is recorded (owner, text, caption, style) and
// answered. The answer is the next one of a script when a script is set,
// else the box's default button (the first button, or the second or third
// when the style names it), which is what pressing Enter gives. Scripts come
// from SetMessageBoxAnswers, or, for a program started by a test, from the
// environment:
//   KX_MSGBOX_ANSWERS  answers in order, separated by commas: numbers or the
//                      names ok, cancel, abort, retry, ignore, yes, no;
//   KX_MSGBOX_LOG      a file to which every box is appended as one line,
//                      the style in decimal, a tab, the caption, a tab and
//                      the text, where a backslash, a tab and a line feed
//                      are written as two characters: backslash followed by
//                      a backslash, "t" or "n" (ReadMessageBoxLog reads it
//                      back).
// Without a log file each box is also written to the standard error stream as
// "[caption] text", so that a person running a program sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxplat {

// Button sets (low 4 bits of the style).
constexpr std::uint32_t kMbOk = 0x0;
constexpr std::uint32_t kMbOkCancel = 0x1;
constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
constexpr std::uint32_t kMbYesNoCancel = 0x3;
constexpr std::uint32_t kMbYesNo = 0x4;
constexpr std::uint32_t kMbRetryCancel = 0x5;
// Icons.
constexpr std::uint32_t kMbIconError = 0x10;
constexpr std::uint32_t kMbIconQuestion = 0x20;
constexpr std::uint32_t kMbIconWarning = 0x30;
constexpr std::uint32_t kMbIconInformation = 0x40;
// Default button.
constexpr std::uint32_t kMbDefButton2 = 0x100;
constexpr std::uint32_t kMbDefButton3 = 0x200;

// Answers.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

struct MessageBoxEntry {
  std::uint32_t owner = 0;
  std::string text;
  std::string caption;
  std::uint32_t style = 0;
  bool operator==(const MessageBoxEntry &) const = default;
};

// Writes the box as "[caption] text" to the standard error stream unless
// the echo is off (SetMessageBoxEcho): how a box shows to a person running a
// program here. The window server's MessageBoxA shows its boxes this way too.
void EchoMessageBox(std::string_view caption, std::string_view text);

// Shows (records) a box and gives the answer. Null text or caption count as
// empty.
int ShowMessageBox(std::uint32_t owner, const char *text, const char *caption, std::uint32_t style);

// --- For tests -------------------------------------------------------------------

// Replaces the script (the environment's is read only while none was set).
void SetMessageBoxAnswers(std::vector<int> answers);
// The boxes shown in this process, oldest first, and their removal.
std::vector<MessageBoxEntry> MessageBoxLog();
void ClearMessageBoxLog();
// Whether boxes go to the standard error stream when there is no log file
// (for the window server's boxes too); on at the start.
void SetMessageBoxEcho(bool on);
// The answer the box would get without a script.
int DefaultMessageBoxAnswer(std::uint32_t style);
// Parses a comma-separated answer list; false for an unknown word.
bool ParseMessageBoxAnswers(std::string_view text, std::vector<int> *answers);
// Reads a log file written through KX_MSGBOX_LOG; lines that are not records
// are skipped. False when the file cannot be read.
bool ReadMessageBoxLog(const std::string &path, std::vector<MessageBoxEntry> *entries);

}  // namespace kxplat
