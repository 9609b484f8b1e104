// Shortcut files: a file that stands for another file or folder, so that a
// path through it leads to its target.
//
// The form is our own, a short text file (at most 4096 bytes):
//
//   KXSHORTCUT 1
//   target=D:\Data\Reports
//
// The first line names the form and its version. Every further line is
// "key=value"; the one key read is "target", the engine path (drive or share
// form, see hostpath.h) of what the shortcut points to, of at most 259
// bytes. Lines end with LF or CR LF; blank lines and unknown keys are
// skipped, so that later versions can add keys. A file with no target, two
// targets, a zero byte, or a first line of another form is not a shortcut.
//
// Resolving a shortcut reads it and checks that its target exists; a target
// that has gone away is a broken shortcut. Resolution never asks the user
// anything and never searches for a moved target.
#pragma once

#include <string>
#include <string_view>

namespace kxplat {

enum class ShortcutStatus {
  ok,
  notFound,   // no file at the shortcut's path, or the path has no host form
  badFormat,  // the file is not a shortcut of this form
  broken,     // the target does not exist or has no host form
};

// The target of a shortcut file's contents.
ShortcutStatus ParseShortcut(std::string_view bytes, std::string *target);
// The contents of a shortcut file pointing at the target.
std::string ShortcutText(std::string_view target);
// Creates or replaces the shortcut file at the engine path `link`, whole
// (replacefile.h): a failed write leaves the old shortcut.
ShortcutStatus WriteShortcut(std::string_view link, std::string_view target);
// Reads the shortcut file at the engine path `link` and resolves it: ok and
// the target's engine text when the target exists.
ShortcutStatus ResolveShortcutFile(std::string_view link, std::string *target);

}  // namespace kxplat
