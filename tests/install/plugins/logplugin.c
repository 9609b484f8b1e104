/* A provider plug-in for the registration tests: a real shared object whose
   self-registration exports append "<register|unregister> <own path>" to the
   file named by KX_PLUGIN_LOG and answer the result that KX_PLUGIN_RESULTS
   gives for their file name ("name=hex,name=hex"; 0 for names not listed).
   Tests copy it under the names the tool registers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *OwnPath(void) {
  Dl_info info;
  if (dladdr((void *)&OwnPath, &info) && info.dli_fname) return info.dli_fname;
  return "?";
}

static long ResultFor(const char *name) {
  const char *all = getenv("KX_PLUGIN_RESULTS");
  const size_t n = strlen(name);
  while (all && *all) {
    const char *end = strchr(all, ',');
    const size_t len = end ? (size_t)(end - all) : strlen(all);
    if (len > n + 1 && strncmp(all, name, n) == 0 && all[n] == '=') return (long)strtoul(all + n + 1, NULL, 16);
    all = end ? end + 1 : NULL;
  }
  return 0;
}

static long Call(const char *what) {
  const char *path = OwnPath();
  const char *log = getenv("KX_PLUGIN_LOG");
  if (log) {
    char line[4400];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, path);
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && n > 0) {
      (void)!write(fd, line, (size_t)n);
      close(fd);
    }
  }
  const char *slash = strrchr(path, '/');
  return ResultFor(slash ? slash + 1 : path);
}

__attribute__((stdcall)) long DllRegisterServer(void) { return Call("register"); }
__attribute__((stdcall)) long DllUnregisterServer(void) { return Call("unregister"); }
