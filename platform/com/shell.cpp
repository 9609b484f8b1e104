/*
 * Answers requests to open a file or address without starting anything. Both entry points pass
 * through Run, which classifies the file with IsWebAddress, appends the request to one locked list
 * and returns the answer; refused files are recorded as well. ShellRuns hands out a copy of that
 * list.
 */
#include "shell.h"

#include <cstring>

#include "sync.h"

namespace kxplat {
namespace {

struct Runs {
  PlainMutex lock;
  std::vector<ShellRun> runs KX_GUARDED_BY(lock);
};
Runs &R() {
  static Runs r;
  return r;
}

// The prefix must be in lower case, as only the text is folded. A shorter text stops at its own
// zero, which matches no prefix character.
bool StartsNoCase(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

HINSTANCE Run(ULONG mask, const char *verb, const char *file, const char *parameters, int show) {
  ShellRun run;
  run.verb = verb ? verb : "";
  run.file = file ? file : "";
  run.parameters = parameters ? parameters : "";
  run.mask = mask;
  run.show = show;
  run.opened = IsWebAddress(file);
  const HINSTANCE answer = run.opened ? kShellOpened : (run.file.empty() ? SE_ERR_FNF : SE_ERR_ACCESSDENIED);
  PlainLock g(R().lock);
  R().runs.push_back(std::move(run));
  return answer;
}

}  // namespace

bool IsWebAddress(const char *text) {
  if (!text) return false;
  std::size_t scheme = 0;
  if (StartsNoCase(text, "http://")) scheme = 7;
  else if (StartsNoCase(text, "https://")) scheme = 8;
  else return false;
  const std::size_t n = std::strlen(text);
  if (n == scheme) return false;
  // Compared as unsigned, so that bytes from 0x80 up are not taken for control characters where
  // char is signed.
  for (std::size_t i = scheme; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) <= 0x20 || text[i] == 0x7F) return false;
  return true;
}

HINSTANCE ShellExecuteA(HWND, const char *verb, const char *file, const char *parameters, const char *, int show) {
  return Run(0, verb, file, parameters, show);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA *info) {
  // A record of the wrong size is turned away before its other fields are read, and leaves no
  // entry in the list.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA)) return FALSE;
  info->hInstApp = Run(info->fMask, info->lpVerb, info->lpFile, info->lpParameters, info->nShow);
  info->hProcess = 0;
  return info->hInstApp > 32 ? TRUE : FALSE;
}

std::vector<ShellRun> ShellRuns() {
  PlainLock g(R().lock);
  return R().runs;
}

void ClearShellRuns() {
  PlainLock g(R().lock);
  R().runs.clear();
}

}  // namespace kxplat
