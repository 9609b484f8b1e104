/*
 * Turns a command line into a table of file names with flags, then loads each named library and
 * calls its registration or unregistration export. RunQVRegTool drives the work: ParseCommandLine
 * fills the slots, RegisterFile takes them one at a time, and FailureText words the box for a
 * result other than 0. FileText resolves names for both the attempt and its message, so the two
 * agree on the path. The parsed line is a local of the run, and nothing carries over to another.
 */
#include "regtool.h"

#include <cstdio>
#include <cstring>

#include "hostpath.h"
#include "hostsys.h"
#include "module.h"
#include "msgbox.h"
#include "spawn.h"
#include "sysfolder.h"

namespace qvreg {

const char *const kBuiltInFiles[9] = {"MFC42.DLL",  "qvRoot.oxt",  "qvSpy.oxt",      "qvPal.oxt", "PFInfo.oxt",
                                      "ZVKInfo.oxt", "KXInfo.oxt", "TabuloInfo.oxt", "RSInfo.oxt"};

const char kUsageText[] =
    "QVRegTool [/U /S] FILE1 FILE2 ...\n/u\tUnregister\n/s\tSilent\nFILE?\tSHORT file names (up to 10) to register";

namespace {

constexpr char kRegistrationSucceeded[] = "Registration succeeded!";
constexpr char kUnregistrationSucceeded[] = "Unregistration succeeded!";
constexpr char kRegistrationFailed[] = "Registration failed for one or more files.";
constexpr char kUnregistrationFailed[] = "Unregistration failed for one or more files.";

void AddName(QVRegToolCommandLine *out, std::string_view name) {
  if (out->count >= kSlotCount) return;
  // The slot also holds the terminating zero, so 79 characters fit and 80 do not.
  if (name.size() < kSlotWidth) {
    std::memcpy(out->slots[out->count], name.data(), name.size());
    out->slots[out->count][name.size()] = '\0';
  } else {
    out->tooLong[out->count] = true;
  }
  // A name that is too long still takes a slot, left empty, so that the run reaches it and reports
  // it in its turn.
  ++out->count;
}

// The texts of the codes a run meets. Codes of the module layer have its own
// texts; any other code is shown by number.
struct CodeText {
  std::uint32_t code;
  const char *text;
};
constexpr CodeText kCodeTexts[] = {
    {kPathNotFound, "The folder of the file cannot be found."},
    {kNameTooLong, "The file name is too long."},
    {0x80004005u, "The registration function reported a failure."},
    {0x8000FFFFu, "The registration function failed unexpectedly."},
    {0x8007000Eu, "There was not enough memory to complete the registration."},
    {0x80070005u, "Access to the registration data was denied."},
    {0x80040200u, "The type library could not be registered."},
    {0x80040201u, "The classes could not be registered."},
};

// A leading slash of either kind or a drive letter with its colon is enough, as in "D:\a.oxt"; an
// empty name is not absolute.
bool IsAbsoluteName(std::string_view name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

void ParseCommandLine(std::string_view commandLine, QVRegToolCommandLine *out) {
  *out = QVRegToolCommandLine();
  // The built-in names take slots 0 to 8, so the first name from the command line lands in slot 9.
  for (const char *name : kBuiltInFiles) AddName(out, name);
  // A command line ends at its first zero byte, as the platform's do.
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  const std::vector<std::string> tokens = kxplat::SplitArgumentsAtBlanks(commandLine);
  out->noTokens = tokens.empty();
  for (const std::string &token : tokens) {
    if (token[0] == '/' || token[0] == '-') {
      // Only the letter after the mark counts, in either case; a mark alone gives a zero here and
      // ends as an invalid option.
      const char letter = token.size() > 1 ? token[1] : '\0';
      if (letter == 'U' || letter == 'u') {
        out->unregister = true;
      } else if (letter == 'S' || letter == 's') {
        out->silent = true;
      } else {
        out->invalidOption = true;
        // Later tokens stay unread, so "/s /x" is silent while "/x /s" still shows the error box.
        return;
      }
    } else {
      AddName(out, token);
    }
  }
}

std::string ErrorText(std::uint32_t code) {
  switch (code) {
    case kxplat::kModFileNotFound:
    case kxplat::kModNotFound:
    case kxplat::kModProcNotFound:
    case kxplat::kModBadFormat:
    case kxplat::kModInitFailed:
      return kxplat::ModuleErrorText(static_cast<int>(code));
    default:
      break;
  }
  for (const CodeText &entry : kCodeTexts)
    if (entry.code == code) return entry.text;
  // Eight digits are padded with zeros: code 5 reads "Error 0x00000005."
  char text[48];
  std::snprintf(text, sizeof text, "Error 0x%08X.", static_cast<unsigned>(code));
  return text;
}

std::string FileText(const std::string &systemFolder, std::string_view name) {
  // A bare name is the system folder's file, never one that a search path
  // (the current folder first) would find.
  return IsAbsoluteName(name) ? std::string(name) : systemFolder + "\\" + std::string(name);
}

std::string FailureText(const std::string &systemFolder, std::string_view name, bool tooLong, std::uint32_t code) {
  // The slot of such a name is empty, so the text gives the limit instead of the name.
  if (tooLong) return "A file name of " + std::to_string(kSlotWidth) + " characters or more: " + ErrorText(code);
  const std::string text = FileText(systemFolder, name);
  std::string hostPath;
  // Without a host path the unconverted text is shown; this is the case RegisterFile answers with
  // kPathNotFound.
  const std::string where = kxplat::HostPathOf(text, &hostPath) ? kxplat::CleanHostPath(hostPath) : text;
  return std::string(name) + " (" + where + "): " + ErrorText(code);
}

std::uint32_t RegisterFile(const std::string &systemFolder, std::string_view name, bool unregister) {
  std::string hostPath;
  if (!kxplat::HostPathOf(FileText(systemFolder, name), &hostPath)) return kPathNotFound;
  hostPath = kxplat::CleanHostPath(hostPath);
  int err = 0;
  void *module = kxplat::ModuleLoad(hostPath, &err);
  // A failed load must not return 0, which callers read as success, so a missing error code is
  // replaced.
  if (!module) return static_cast<std::uint32_t>(err ? err : kxplat::kModInitFailed);
  using SelfRegistration = std::int32_t(QVREG_STDCALL *)();
  auto *entry = reinterpret_cast<SelfRegistration>(
      kxplat::ModuleSymbol(module, unregister ? "DllUnregisterServer" : "DllRegisterServer", &err));
  // This value stands when the library lacks the export.
  std::uint32_t result = kxplat::kModProcNotFound;
  // The cast keeps the bits, so a returned -2147467259 becomes 0x80004005 and matches its entry in
  // kCodeTexts.
  if (entry) result = static_cast<std::uint32_t>(entry());
  // The library stays loaded until its export has returned.
  kxplat::ModuleFree(module, nullptr);
  return result;
}

int RunQVRegTool(std::string_view commandLine) {
  QVRegToolCommandLine line;
  ParseCommandLine(commandLine, &line);
  // The flag is needed because the count is never zero here: the built-in names are already in the
  // slots.
  if (line.noTokens) {
    kxplat::ShowMessageBox(0, kUsageText, kUsageCaption, kxplat::kMbOk | kxplat::kMbIconInformation);
    return 0;
  }
  if (line.invalidOption) {
    if (!line.silent)
      kxplat::ShowMessageBox(0, kInvalidOptionText, kErrorCaption, kxplat::kMbOk | kxplat::kMbIconWarning);
    return -1;
  }
  const std::string systemFolder = kxplat::SystemFolderText();
  bool anyFailed = false;
  // A failure does not end the loop, so the remaining files still get their turn.
  for (std::size_t i = 0; i < line.count; ++i) {
    const std::uint32_t code =
        line.tooLong[i] ? kNameTooLong : RegisterFile(systemFolder, line.slots[i], line.unregister);
    // Any other value counts as a failure, even a positive one from the export.
    if (code == 0) continue;
    anyFailed = true;
    if (!line.silent)
      kxplat::ShowMessageBox(0, FailureText(systemFolder, line.slots[i], line.tooLong[i], code).c_str(), kErrorCaption,
                             kxplat::kMbOk | kxplat::kMbIconInformation);
  }
  // Whoever runs the tool, a person or an uninstaller waiting for it, learns
  // whether every file went through.
  if (!line.silent) {
    if (!anyFailed)
      kxplat::ShowMessageBox(0, line.unregister ? kUnregistrationSucceeded : kRegistrationSucceeded, kDoneCaption,
                             kxplat::kMbOk);
    else
      kxplat::ShowMessageBox(0, line.unregister ? kUnregistrationFailed : kRegistrationFailed, kDoneCaption,
                             kxplat::kMbOk | kxplat::kMbIconWarning);
  }
  return anyFailed ? 1 : 0;
}

}  // namespace qvreg
