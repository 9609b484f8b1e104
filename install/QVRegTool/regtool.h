// The provider registration tool: registers (or unregisters) the explorer's
// provider plug-ins and any further files named on its command line by
// calling their self-registration exports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#define QVREG_STDCALL __attribute__((stdcall))

namespace qvreg {

constexpr std::size_t kSlotCount = 128;
constexpr std::size_t kSlotWidth = 80;

// Registered first, in this order.
extern const char *const kBuiltInFiles[9];

// The command line, read token by token: options set their flags, other
// tokens are file names appended to the built-in list.
struct QVRegToolCommandLine {
  bool unregister = false;
  bool silent = false;          // as it stood when reading stopped
  bool noTokens = false;        // nothing at all was given: show the usage
  bool invalidOption = false;   // reading stopped at an option it does not know
  std::size_t count = 0;        // names in the slots
  char slots[kSlotCount][kSlotWidth] = {};
  // A name longer than its slot is kept out of the slot and fails when its
  // turn comes instead of being cut to another name.
  std::array<bool, kSlotCount> tooLong = {};
};

// The command line ends at its first zero byte.
void ParseCommandLine(std::string_view commandLine, QVRegToolCommandLine *out);

// The texts the tool shows.
extern const char kUsageText[];
constexpr char kUsageCaption[] = "Command Line";
constexpr char kInvalidOptionText[] = "Not a valid command line option";
constexpr char kErrorCaption[] = "Error";
constexpr char kDoneCaption[] = "QVOndexReg";

// Result codes beside the ones the module layer and the plug-ins give.
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kNameTooLong = 206;

// The text a person is shown for an error code.
std::string ErrorText(std::uint32_t code);
// The full text of a file name: a name that is not an absolute path is the
// system folder's file.
std::string FileText(const std::string &systemFolder, std::string_view name);
// The box of a file that failed: the name and where it was looked for (its
// host path), then the code's text, so that each of several boxes says
// which file it is about.
std::string FailureText(const std::string &systemFolder, std::string_view name, bool tooLong, std::uint32_t code);

// Registers or unregisters one file: 0, or the code of what failed (the
// module layer's for a load failure or a missing export, else the export's
// result). A name that is not an absolute path is taken from the system
// folder.
std::uint32_t RegisterFile(const std::string &systemFolder, std::string_view name, bool unregister);

// The whole run for a command line: 0 when every file went through, 1 when
// any failed, -1 for an invalid option.
int RunQVRegTool(std::string_view commandLine);

}  // namespace qvreg
