// The shell's program runs, as the provider's web links use them. Nothing is
// ever started here: every request is recorded, and only an http or https
// address counts as opened; any other file, program or document is refused
// (access denied), so that text from outside (registry entries other
// products write) can never start a program.
#pragma once

#include <string>
#include <vector>

#include "ole.h"

namespace kxplat {

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040, SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr UINT SE_ERR_FNF = 2, SE_ERR_ACCESSDENIED = 5;
// The help viewer's command for a file's contents with the finder's tab
// (WinHelpA of winapi.h accepts it as it does HELP_INDEX).
constexpr UINT HELP_FINDER = 0x000B;
// The answer of ShellExecuteA for an opened address (any value above 32).
constexpr HINSTANCE kShellOpened = 42;

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  const char *lpVerb;
  const char *lpFile;
  const char *lpParameters;
  const char *lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // out: above 32, or the SE_ERR_ code
  void *lpIDList;
  const char *lpClass;
  std::uint32_t hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;  // out: null (an address opens in the browser, no process of ours)
};
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the shell's request record is 60 bytes on this target");

// Whether the text is an address the shell opens: "http://" or "https://"
// (any case) followed by at least one character, with no control
// characters or blanks.
bool IsWebAddress(const char *text);

// Above 32 when opened, else SE_ERR_FNF for a null or empty file and
// SE_ERR_ACCESSDENIED for anything but a web address.
HINSTANCE ShellExecuteA(HWND owner, const char *verb, const char *file, const char *parameters,
                        const char *directory, int show);
// TRUE when opened; hInstApp as ShellExecuteA answers; FALSE for a null
// record or a record whose cbSize is wrong.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA *info);

struct ShellRun {
  std::string verb, file, parameters;
  ULONG mask = 0;  // 0 for ShellExecuteA
  int show = 0;
  bool opened = false;
};
// Every request so far, oldest first (tests).
std::vector<ShellRun> ShellRuns();
void ClearShellRuns();

}  // namespace kxplat
