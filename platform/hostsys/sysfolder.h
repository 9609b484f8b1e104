// The platform's system and Windows folders and its restart request, for the
// acquisition side's installation helpers.
//
// The system folder is where shared plug-ins and tools are installed. It is
// $KX_SYSTEM_DIR (a host path; tests point it at a temporary folder) when
// that is set, else "C:\WINDOWS\SYSTEM32", which reaches the host through the
// host path layer like any other path text (HostPathOf).
//
// A restart of the system is never carried out here: the request is counted
// and written to the standard error stream, so that whoever runs the
// installation sees that a restart is due.
#pragma once

#include <cstdint>
#include <string>

namespace kxplat {

// The system folder's text, as the platform gives it: the length copied
// (without the terminating zero), or the size needed (with it) when the
// buffer is too small; 0 for a null buffer of nonzero size.
std::uint32_t GetSystemDirectoryA(char *buffer, std::uint32_t size);
// The same as a string.
std::string SystemFolderText();

// The Windows folder, where shared settings files such as "vyraconfig.ini"
// live: $KX_WINDOWS_DIR when it is set (a path in the platform's forms, such
// as "C:/tmp/win", so that names joined to it reach the host through the host
// path layer), else "C:\WINDOWS". Same results as GetSystemDirectoryA.
std::uint32_t GetWindowsDirectoryA(char *buffer, std::uint32_t size);
std::string WindowsFolderText();

// Asks for a restart of the system; true when the request was taken.
bool RequestSystemRestart();
// How many restarts were requested in this process.
int SystemRestartRequests();

}  // namespace kxplat
