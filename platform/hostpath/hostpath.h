// The host path layer: the one place where the engine's Windows path forms
// meet the host's file system.
//
// The engine names files as the Windows system it was made for does: a drive
// letter ("C:\home\me\a.vi") or a network share ("\\srv\share\d\a.vi"). This
// layer maps those forms to host paths and back:
//
//   * A drive letter maps to a host folder. By default "C:" is the host's
//     root, so "C:\home\me\a.vi" is "/home/me/a.vi". Other drives map only
//     where a setting names a folder for them; an unmapped drive is not found.
//   * A network share "\\server\share" maps only where a setting names a host
//     folder for it (server and share compared without regard to case).
//   * "\" and "/" are both accepted as separators in engine text; "." steps
//     are dropped and ".." steps go up one folder but never above the drive
//     or share root.
//   * A name that does not exist in the exact case is looked up without
//     regard to (ASCII) case among the folder's entries; the first match in
//     byte order wins. A name that matches nothing is kept as written, so a
//     file that is about to be created maps too.
//   * A host path becomes engine text by the same table (also a path given
//     on the command line, see CommandLinePathText): the mapping whose
//     folder is the longest leading part of the host path gives the drive or
//     share, and the rest follows as components. A relative host path is
//     taken from the current folder first.
//
// Names pass byte for byte in both directions (no code-page conversion), so
// host -> engine -> host gives back the same (cleaned) host path. A host name
// that holds a backslash, or is longer than the engine's 255-byte component,
// has no engine form and is refused. Where two mappings overlap ("C:" is "/"
// and "D:" is "/mnt/d"), engine -> host -> engine gives the most specific
// form ("C:\mnt\d\x" comes back as "D:\x").
//
// Settings:
//   * SetDriveFolder / SetShareFolder change the table at run time;
//   * the environment is read when the table is first used and again by
//     ResetHostPathMappings: KX_DRIVE_<letter> (for example KX_DRIVE_D=/mnt/d)
//     maps a drive, an empty value unmaps it (KX_DRIVE_C= leaves no "C:");
//     KX_SHARES holds entries "\\server\share=/host/folder" separated by ';'
//     (forward slashes accepted in the share part). Folders in settings must
//     be absolute host paths.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kxplat {

enum class HostPathStatus {
  ok,
  badForm,           // not an absolute engine path (drive or share), or a zero byte in a name
  notMapped,         // the drive or share has no host folder, or no mapping covers the host path
  notRepresentable,  // a host name the engine's forms cannot hold
  hostError,         // the host could not say (no current folder, no program file)
};

// --- The table of mappings ------------------------------------------------

// Maps the drive (a letter of either case) to an absolute host folder; an
// empty folder removes the mapping. False for a bad letter or a relative
// folder.
bool SetDriveFolder(char drive, std::string_view hostFolder);
// Maps \\server\share to an absolute host folder; an empty folder removes the
// mapping. False for an empty server or share, a name holding a separator, or
// a relative folder.
bool SetShareFolder(std::string_view server, std::string_view share, std::string_view hostFolder);
// Back to the defaults ("C:" is the root) with the environment's settings
// applied on top.
void ResetHostPathMappings();
// The host folder of a drive, or "" when it is not mapped.
std::string DriveFolder(char drive);
// The mapped drive letters (upper case) in alphabetical order.
std::vector<char> MappedDrives();

// --- Conversions ----------------------------------------------------------

// Engine text ("C:\a\b", "c:/a/b", "\\srv\share\x") to a host path, with the
// case-insensitive fallback applied to every name that exists in another case.
HostPathStatus EngineTextToHost(std::string_view engineText, std::string *hostPath);
// A host path to engine text: "C:\" for a drive root, "\\srv\share" for a
// share root, else the root followed by "\name" per component.
HostPathStatus HostToEngineText(std::string_view hostPath, std::string *engineText);

// Path text of any caller to a host path: the one call through which engine
// text reaches the host. Text in an engine form (a drive "C:..." or a share
// "\\srv\share\...", either slash) maps by EngineTextToHost. Anything else
// is taken to be a host path already -- the one fallback -- in which "\" is
// a separator like "/" (a folder from the environment or a setting written
// with backslashes); a relative one stays relative to the current folder.
// False when the drive or share has no host folder, or for a zero byte.
bool HostPathOf(std::string_view text, std::string *hostPath);

// The file at path text of any caller (as HostPathOf takes it) opened for
// reading its bytes; null when the path maps to no host path or the file
// cannot be opened. The caller closes it with std::fclose.
std::FILE *OpenForReading(std::string_view text);

// A path given on the command line, as engine text with backslashes. An
// argument already in an engine form ("C:\a", "c:/a", "\\srv\share\a",
// "//srv/share/a") keeps it, its slashes turned into backslashes; anything
// else is a host path (relative ones from the current folder) and becomes
// engine text by the table above. A path a user writes in a setting (the
// configuration file's "appResFilePath") takes the same way.
HostPathStatus CommandLinePathText(std::string_view argument, std::string *engineText);

// --- Folders the engine asks the host for, as engine text --------------------

HostPathStatus CurrentFolderText(std::string *engineText);
// The program file, and the folder that holds it.
HostPathStatus ApplicationFileText(std::string *engineText);
HostPathStatus ApplicationFolderText(std::string *engineText);
// The host's folder for temporary files ($TMPDIR, else /tmp).
HostPathStatus TempFolderText(std::string *engineText);

// A host path made absolute (from the current folder) and cleaned: no "."
// steps, ".." steps applied, no repeated or trailing slashes.
std::string CleanHostPath(std::string_view hostPath);

}  // namespace kxplat
