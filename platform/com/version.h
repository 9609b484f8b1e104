// Version records and the version-information calls that read them.
//
// A module of ours that lives inside the process (registered in the table
// of loaded modules, loaded.h) declares its version record here under its
// module name; GetModuleFileNameA gives that name for the module's handle,
// and the version calls find the record by it. The block that
// GetFileVersionInfoA fills is this layer's own layout: callers only pass it
// to VerQueryValueA, which answers the root block "\" with the fixed file
// information and "\StringFileInfo\<language block>\<name>" with a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winapi.h"

namespace kxplat {

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major in the high word, minor in the low word
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed file information is 52 bytes");
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD, VS_FF_DEBUG = 0x1, VS_FF_PRERELEASE = 0x2, VS_FF_PATCHED = 0x4,
                VS_FF_PRIVATEBUILD = 0x8, VS_FF_SPECIALBUILD = 0x20;

struct VersionString {
  std::string block = "040904b0";  // language and code page: US English, Unicode
  std::string name;                // "Comments", "BuildName", "CompanyName" ...
  std::string value;
};
struct VersionRecord {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
  DWORD fileFlags = 0;  // VS_FF_ bits
  std::vector<VersionString> strings;
};

// Declares (or replaces) the record of an in-process module; false for an
// empty name or a string longer than 64 KB. Forget removes it.
bool DeclareModuleVersion(const char *moduleName, const VersionRecord &record);
void ForgetModuleVersion(const char *moduleName);

// The file name of a module: the declared name of an in-process module, the
// host path of a loaded file. The length copied (without the terminating
// zero, the text cut to size - 1), 0 for an unknown module or no buffer.
DWORD GetModuleFileNameA(void *module, char *out, DWORD size);

// The size of the version block of the file (an in-process module's name, in
// any case); 0 when it has no version record. *handle is set to 0.
DWORD GetFileVersionInfoSizeA(const char *file, DWORD *handle);
// Fills the block; FALSE when the file has no record or size is too small.
BOOL GetFileVersionInfoA(const char *file, DWORD handle, DWORD size, void *data);
// *out points into the block: the fixed information for "\", a string
// (with its terminating zero; *length counts it) for a string's path.
// FALSE for anything not in the block, or a block that is not one.
BOOL VerQueryValueA(const void *block, const char *subBlock, void **out, UINT *length);

}  // namespace kxplat
