// The exports of qvinstkit, in both calling forms. The variable-table forms
// take the installer's record and answer 0 for success, 1 for failure
// (RegisterQvSpy answers the start's result). The plain forms take ordinary
// arguments; the platform's installers bind them as "_DetectADE_WPL@16",
// "_DetectModule_WPL@16", "_GetZVKCompMode_WPL@8" and "_RegisterQvSpy_WPL@8",
// which the module layer finds under the plain names below.
#pragma once

#include <cstdint>

#include "installvars.h"

#define QVINST_STDCALL __attribute__((stdcall))

extern "C" {

// MODULE in, LISTLENGTH, VERSIONLIST and PATHLIST out.
QVINST_STDCALL std::int32_t DetectADE(InstallerCallRecord *record);
QVINST_STDCALL std::int32_t DetectModule(InstallerCallRecord *record);
// VERSION in, ZVKMODE out.
QVINST_STDCALL std::int32_t GetZVKCompMode(InstallerCallRecord *record);
// Starts qvSpy.exe of the folder in the record's parameter string.
QVINST_STDCALL std::int32_t RegisterQvSpy(InstallerCallRecord *record);

// Both lists at least 256 bytes. 0, or 1 for a null argument, an unknown
// product or a failed version search.
QVINST_STDCALL std::int32_t DetectADE_WPL(const char *product, std::uint32_t *count, char *versionList,
                                          char *pathList);
QVINST_STDCALL std::int32_t DetectModule_WPL(const char *product, std::uint32_t *count, char *versionList,
                                             char *pathList);
// The value at least 256 bytes. 0, or 1.
QVINST_STDCALL std::int32_t GetZVKCompMode_WPL(const char *version, char *value);
// The start's result: greater than 32 when qvSpy.exe started; else 2 (not
// found), 3 (folder not found), 5 (access denied), 8 (out of memory), 11 (not
// a program) or 0 (any other failure).
QVINST_STDCALL std::int32_t RegisterQvSpy_WPL(std::uint32_t window, const char *folder);

}
