// The uninstall hooks of the explorer: called by its uninstaller before and
// after it removes files.
#pragma once

#include <cstdint>

#define ONDEX_STDCALL __attribute__((stdcall))

namespace ondex {

constexpr char kCaption[] = "Uninstall";
constexpr char kWarningText[] =
    "Many Quorvan products\ndepend on Ondex to function properly.\nIt is highly recommended that you uninstall "
    "Ondex last.\n\nAre you sure you want to continue with uninstallation?";
constexpr char kRootMissingText[] = "'qvRoot.oxt' file missing!\nRelaunch uninstall after locating this file.";
constexpr char kUnregisterFailedText[] =
    "Unable to unregister 'qvRoot.oxt' using 'QVRegTool.exe'!\nRelaunch uninstall after locating or freeing these "
    "files.";
constexpr char kRestartText[] =
    "It is highly recommended that you restart your system now,\nespecially if you plan to install Quorvan "
    "software.\nRestart now?";
constexpr char kToolArguments[] =
    "/u /s qvSpy.oxt qvPal.oxt PFInfo.oxt ZVKInfo.oxt TabuloInfo.oxt KXInfo.oxt RSInfo.oxt qvRoot.oxt";

}  // namespace ondex

extern "C" {

// Warns, checks that the root provider and the registration tool are in the
// system folder and unregisters the providers through the tool: 0 when the
// tool ran and every file went through, else -1 (the providers stay
// registered and the uninstall can be run again).
ONDEX_STDCALL std::int32_t UninstInitialize(std::uint32_t owner);
// Offers a restart of the system; 0.
ONDEX_STDCALL std::int32_t UninstUnInitialize(std::uint32_t owner);

}
