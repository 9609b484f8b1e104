// VyraBoot, the hardware initialisation utility: checks that the
// frame-grabber driver answers, programs the boards' FPGA images from the
// installation's BIN folder through the driver interface library, and gives
// every board an interface name, an interface file in the DATA folder and an
// entry in the last-interface section of "vyraconfig.ini". A small busy
// window with a wait cursor shows while it works. It takes no command line
// and returns 0 in every case. What keeps it from its work that a user can
// put right (no driver, no board, a library, the installation folder, the
// product key, an FPGA image, a board's interface file) is said in one line
// on the standard error stream, "VyraBoot: " and what was missing where.
#pragma once

#include <cstdint>
#include <string>

#include "interfaceenum.h"
#include "winapi.h"

namespace vyraboot {

// The whole run, as the program does it; 0.
int RunVyraBoot();

// One line for the person who started the program, on the standard error
// stream.
void Say(const std::string &line);
// How the installation folder is found, for the lines that name one.
constexpr char kInstallationRule[] =
    "the product key's QVVYRAPATH value, else the environment variable QVVYRAPATH, else C:\\QVVYRA";

// --- Steps, for tests ----------------------------------------------------------

// The driver's device: "\\.\PCI_VYRA.VXD" on the Windows 9x platform, else
// "\\.\pcivyra0".
const char *DriverDeviceName();
constexpr int kDriverAttempts = 6;
constexpr int kDriverAttemptPauseMs = 2000;
// Six attempts to open the device 2000 ms apart. True when one opened;
// false after the last failed, having shown the system-modal error box
// unless the device does not exist (error 2).
bool CheckDriver();

// The two images, "tolmar.bin" (target 4) then "colorspace.bin" (target
// 6), from the BIN folder; message boxes are owned by `owner`.
void ProgramFpgaImages(kxplat::HWND owner);

// The board list, and each board's interface file (one board's failure ends
// only its own step).
void MakeInterfaceFiles();
// A board's interface-file step; throws InterfaceFileFailure.
void EnsureInterfaceFile(const qvvyra::VyraBoardEntry &board);
struct InterfaceFileFailure {
  std::uint32_t status;
};
// The file name of an interface name (the board list's rule).
using qvvyra::InterfaceFileName;

// The busy dialog (resource dialog 102) and the program's icon (101).
constexpr int kBusyDialogId = 102;
constexpr int kProgramIconId = 101;
constexpr int kBusyTextId = 1001;
const kxplat::DialogTemplate &BusyDialogTemplate();
kxplat::BOOL BusyDialogProc(kxplat::HWND dialog, kxplat::UINT message, kxplat::WPARAM wParam,
                            kxplat::LPARAM lParam);

// Texts and captions.
constexpr char kDriverCaption[] = "QV-VYRA DLL";
constexpr char kFpgaFileCaption[] = "VYRA Boot";
constexpr char kFpgaFailureCaption[] = "VyraBoot";
constexpr char kFpgaFailureText[] = "Error initializing your VYRA hardware. Please contact Quorvan Technical Support.";
constexpr char kBusyText[] = "Initializing your VYRA hardware...";
// The style of the driver's error box: OK, the error icon, system-modal.
constexpr std::uint32_t kSystemModal = 0x1000;

}  // namespace vyraboot
