// Menu items built from folders on disk: the wizards of the File menu, the
// project VIs and the help files, with sub-folders as submenus and the
// members of VI libraries as items (see kxappmenus.h).
#include <cctype>
#include <cstring>

#include "bigendian.h"
#include "kxappmenus.h"
#include "kxarchive.h"
#include "listdraw.h"
#include "listmenu.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "pathowner.h"

namespace {

// Fills a list menu from a folder on disk. BuildFolderMenu lists the folder and adds items for the
// entries it knows, calling itself for sub-folders and AddLibraryMembers for VI libraries. An
// item's text comes from a description file or a 'TITL' resource where one is used and found,
// otherwise from the name, and starts with "__" in each case. Items that stand for files carry a
// FolderItemData with a path: AddItem hands it to the menu, FolderItemPath copies it out, and
// DisposeFolderItemPaths frees it.
constexpr int32 kDescriptionBytes = 200;
constexpr int32 kTitleType = kx::FourCC("TITL"), kVIFileType = kx::FourCC("KXIN");

// What a folder item's data holds: a mark that says so, and its path (the
// menu owns it).
struct FolderItemData {
  // Tells this data from other item data that happens to have the same size.
  int32 mark;
  Path path;
};
constexpr int32 kFolderItemMark = kx::FourCC("FPTH");

// The literal must bring its own length byte, as "\x01 " does.
inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

bool Trimmed(uInt8 c) { return c <= ' ' || c == 0x7F; }

// "__" and the bytes, at most the description's length.
Bool32 Prefixed(const uInt8 *bytes, int32 n, PStr out) {
  while (n > 0 && Trimmed(bytes[n - 1])) --n;
  // Nothing but blanks counts as no text, so the caller can turn to its next source.
  if (n <= 0) {
    out[0] = 0;
    return 0;
  }
  // Both callers cap n at 200, so the length byte holds at most 202. "Scope" followed by a line
  // end becomes "__Scope" with length 7.
  out[0] = static_cast<uInt8>(n + 2);
  out[1] = out[2] = '_';
  std::memcpy(out + 3, bytes, static_cast<size_t>(n));
  return 1;
}

// Only the name is lowered, so ext must be given in lower case. For "Scope.VI" and ".vi" the
// comparison starts at byte 6 of 8.
bool EndsWith(ConstPStr name, const char *ext) {
  const int32 n = static_cast<int32>(std::strlen(ext));
  if (name[0] < n) return false;
  for (int32 i = 0; i < n; ++i)
    if (std::tolower(name[name[0] - n + 1 + i]) != ext[i]) return false;
  return true;
}

bool SameIgnoringCase(ConstPStr a, ConstPStr b) {
  if (a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

bool MatchesPattern(ConstPStr name, CPStrHandle patterns) {
  if (!patterns || !*patterns) return false;
  const int32 count = (*patterns)->cnt;
  for (int32 i = 0; i < count; ++i) {
    PStr pattern = CPStrIndex(patterns, i);
    if (!pattern) break;
    // A pattern counts either as a plain name in any case or as a pattern for FStrFitsPat.
    if (SameIgnoringCase(pattern, name) || FStrFitsPat(pattern + 1, name + 1, pattern[0], name[0])) return true;
  }
  return false;
}

// A path of the folder and one name; null when it cannot be made.
Path Child(Path folder, ConstPStr name) {
  // The caller owns the result and has to dispose of it.
  Path p = FEmptyPath(nullptr);
  if (!p) return nullptr;
  if (FPathCpy(p, folder) || FAppendName(p, name)) {
    FDisposePath(p);
    return nullptr;
  }
  return p;
}

// The description of an entry: "<name up to its first '.'>.txt" beside it.
Bool32 Description(Path folder, ConstPStr name, PStr out) {
  uInt8 txt[256];
  int32 base = 0;
  while (base < name[0] && name[base + 1] != '.') ++base;
  // The name and ".txt" together must fit one length byte.
  if (base + 4 > 255) return 0;
  std::memcpy(txt + 1, name + 1, static_cast<size_t>(base));
  std::memcpy(txt + 1 + base, ".txt", 4);
  txt[0] = static_cast<uInt8>(base + 4);
  // A text file would otherwise describe itself: "scope.txt" leads to "scope.txt" again.
  if (SameIgnoringCase(txt, name)) return 0;
  Path p = Child(folder, txt);
  if (!p) return 0;
  Bool32 found = 0;
  FileDesc fd = nullptr;
  if (FExists(p) == 1 && FMOpen(&fd, p, openReadOnly, denyNeither) == mgNoErr) {
    uInt8 bytes[kDescriptionBytes];
    int32 got = 0;
    const MgErr err = FMRead(fd, kDescriptionBytes, &got, bytes);
    // A description shorter than the 200 bytes asked for ends in fEOF, which is no failure here.
    if (err == mgNoErr || err == fEOF) found = FolderDescriptionText(bytes, got, out);
    FMClose(fd);
  }
  FDisposePath(p);
  return found;
}

// The 'TITL' resource of an open resource file as an item text.
Bool32 TitleOf(ResFileRefNum rf, int32 id, PStr out) {
  UHandle h = nullptr;
  if (RGet(rf, kTitleType, id, &h) != mgNoErr || !h) return 0;
  const Bool32 ok = FolderTitleText(*h, AZGetHandleSize(h), out);
  RRelease(h);
  return ok;
}

// Appends an item to the menu after *after (-1: at the end), moving *after
// on; the path (may be null) becomes the menu's.
bool AddItem(Menu menu, ConstPStr text, Path path, int32 *after) {
  // Takes the path over whether or not the insertion works, so a caller must not touch it
  // afterwards.
  FolderItemData data{kFolderItemMark, path};
  const MgErr err = path ? MInsertItem(menu, text, nullptr, 0, &data, sizeof data, *after, 0)
                         : MInsertItem(menu, text, nullptr, 0, nullptr, 0, *after, 0);
  if (err) {
    if (path) FDisposePath(path);
    return false;
  }
  // Keeps the entries in order: starting at 5, the first item goes after 5 and the next after 6. A
  // value of -1 stays, since each item then goes to the end.
  if (*after >= 0) ++*after;
  return true;
}

// One item per top-level member of a VI library.
int32 AddLibraryMembers(Path library, Menu menu, int32 *after) {
  ResFileRefNum lib = 0;
  MgErr err = ROpenFile(library, openReadOnly, &lib, nullptr, nullptr);
  ArchiveListOut out{};
  if (!err) {
    out.names = AZNewHClr(sizeof(int32));
    out.info = AZNewHClr(0);
    err = out.names && out.info ? ArchiveListEntries(lib, 2, 0, out) : mFullErr;
  }
  int32 added = 0;
  if (!err) {
    CPStrHandle names = reinterpret_cast<CPStrHandle>(out.names);
    const int32 count = (*names)->cnt;
    for (int32 i = 0; i < count && !err; ++i) {
      int32 info[3] = {};
      // Each entry has 12 bytes, three int32 values; the first holds flags and the third the id of
      // the title resource.
      if (AZGetHandleSize(out.info) < (i + 1) * 12) break;
      std::memcpy(info, *out.info + i * 12, sizeof info);
      if (!(info[0] & kArchiveTopLevel)) break;  // the top-level members come first
      uInt8 name[256];
      std::memcpy(name, CPStrIndex(names, i), CPStrIndex(names, i)[0] + 1u);
      uInt8 text[256];
      if (!TitleOf(lib, info[2], text)) FolderFileItemText(name, text);
      // A member's path is the library's path with the member's name appended, as if the library
      // were a folder.
      Path member = Child(library, name);
      if (!member) {
        err = mFullErr;
        break;
      }
      if (AddItem(menu, text, member, after)) ++added;
    }
  }
  if (err) DBPrintf("err from MakeArcListMenu is %ld", static_cast<long>(err));
  // Reached after success and failure alike; the zero starting values show what there is to
  // release.
  if (lib) RCloseFile(lib);
  if (out.names) AZDisposeHandle(out.names);
  if (out.info) AZDisposeHandle(out.info);
  return added;
}

}  // namespace

// ---- Texts ----------------------------------------------------------------------------

Bool32 FolderDescriptionText(const uInt8 *bytes, int32 size, PStr out) {
  if (!bytes || size <= 0) {
    out[0] = 0;
    return 0;
  }
  return Prefixed(bytes, size < kDescriptionBytes ? size : kDescriptionBytes, out);
}

Bool32 FolderTitleText(const uInt8 *bytes, int32 size, PStr out) {
  out[0] = 0;
  // The length byte must not promise more than follows it: with 6 bytes in all, a length of 5 is
  // taken and 6 is refused.
  if (!bytes || size < 1 || bytes[0] > size - 1) return 0;
  const int32 n = bytes[0];
  return Prefixed(bytes + 1, n < kDescriptionBytes ? n : kDescriptionBytes, out);
}

// Drops ".vi" or ".hlp" and adds dots, so "Scope.vi" becomes "__Scope..." with length 10. Other
// names keep their ending.
void FolderFileItemText(ConstPStr name, PStr out) {
  int32 keep = name[0];
  if (EndsWith(name, ".vi"))
    keep -= 3;
  else if (EndsWith(name, ".hlp"))
    keep -= 4;
  // The two underscores and three dots need 5 of the 255 bytes.
  if (keep > 250) keep = 250;
  out[1] = out[2] = '_';
  std::memcpy(out + 3, name + 1, static_cast<size_t>(keep));
  std::memcpy(out + 3 + keep, "...", 3);
  out[0] = static_cast<uInt8>(keep + 5);
}

// ---- Building ----------------------------------------------------------------------------

Bool32 BuildFolderMenu(Path folder, Menu menu, Bool32 helpMode, int32 position, CPStrHandle patterns) {
  // The result tells whether anything was added, not whether all went well: after a failure part
  // way, the items already added stay and it is still 1.
  if (!folder || !menu) return 0;
  AZHandleOwnerOf<CPStrHandle> list(reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32))));
  AZHandleOwner typeList(AZNewHClr(0));
  const CPStrHandle names = list.get();
  const UHandle types = typeList.get();
  int32 added = 0;
  int32 after = position;
  bool stop = !names || !types || FListDirOpt(folder, names, types, 1) != mgNoErr;
  const int32 count = stop ? 0 : (*names)->cnt;
  for (int32 i = 0; i < count && !stop; ++i) {
    uInt8 name[256];
    std::memcpy(name, CPStrIndex(names, i), CPStrIndex(names, i)[0] + 1u);
    DirEntryType type{};
    if (AZGetHandleSize(types) >= (i + 1) * static_cast<int32>(sizeof type))
      std::memcpy(&type, *types + i * sizeof type, sizeof type);
    // 1.
    if (!name[0] || name[1] == '_' || MatchesPattern(name, patterns)) continue;
    // 2.
    uInt8 text[256] = {};
    // Asked for sub-folders too, so a folder "Tools" takes its text from "Tools.txt" beside it.
    const Bool32 described = Description(folder, name, text);
    PathOwner path(Child(folder, name));
    if (!path) {
      stop = true;
      break;
    }
    if (!(type.flags & kDirEntryFile)) {
      // 3. A sub-folder.
      const int32 number = AllocMenuID(1);
      if (!number) {
        stop = true;
        break;
      }
      Menu sub = nullptr;
      if (MNewListMenu(&sub, P("\x01 "), number) != mgNoErr) {
        ReleaseMenuID(number);
        stop = true;
        break;
      }
      // From here the number stands for the sub-menu, so the later ways out that do not attach it
      // must release the number.
      SetAppMenu(number, sub);
      SetAppMenuAttributes(number, helpMode ? kMenuAttrHelpFiles : kMenuAttrVIs);
      // The sub-menu is new, so its items are simply appended.
      const Bool32 filled = BuildFolderMenu(path.get(), sub, helpMode, -1, patterns);
      path.reset();
      // A sub-folder that gave no items gets no entry in the parent menu.
      if (!filled) {
        ReleaseMenuID(number);
        continue;
      }
      if (!described) {
        // Two underscores are added, so a name over 253 bytes is cut to keep the length at 255.
        text[0] = static_cast<uInt8>(name[0] > 253 ? 255 : name[0] + 2);
        text[1] = text[2] = '_';
        std::memcpy(text + 3, name + 1, text[0] - 2u);
      }
      // The null path leaves the item without data, so FolderItemPath gives null for a sub-menu.
      if (AddItem(menu, text, nullptr, &after)) {
        // After an append the new item is the last one; otherwise AddItem has moved after onto it.
        MSetItemSubmenu(menu, after >= 0 ? after : MCountItems(menu), sub);
        ++added;
      } else {
        ReleaseMenuID(number);
      }
    } else if ((type.flags & kDirEntryTyped) && type.type == kKXARType) {
      // 4. A VI library.
      added += AddLibraryMembers(path.get(), menu, &after);
    } else if ((type.flags & kDirEntryTyped) && type.type == kVIFileType) {
      // 5. A VI.
      if (!described) {
        ResFileRefNum rf = 0;
        Bool32 titled = 0;
        if (ROpenFile(path.get(), openReadOnly, &rf, nullptr, nullptr) == mgNoErr) {
          titled = TitleOf(rf, 0, text);
          RCloseFile(rf);
        }
        if (!titled) FolderFileItemText(name, text);
      }
      // Released because AddItem owns the path from here on, even when it fails.
      if (AddItem(menu, text, path.release(), &after)) ++added;
    } else if (helpMode && EndsWith(name, ".hlp")) {
      // 6. A help file.
      if (!described) FolderFileItemText(name, text);
      if (AddItem(menu, text, path.release(), &after)) ++added;
    }
  }
  return added > 0;
}

// Gives a copy that the caller must dispose of; the menu keeps its own path. Null stands for an
// item without a folder path as well as for a failed copy.
Path FolderItemPath(Menu menu, int32 item) {
  if (!menu || item < 1 || item > MCountItems(menu) || !MIsListMenu(menu)) return nullptr;
  // With no buffer the call only asks for the size, which must fit before the data is read and its
  // mark tested.
  if (MGetItemData(menu, item, nullptr, 0) != sizeof(FolderItemData)) return nullptr;
  FolderItemData data{};
  MGetItemData(menu, item, &data, sizeof data);
  if (data.mark != kFolderItemMark || !data.path) return nullptr;
  Path copy = FEmptyPath(nullptr);
  if (copy && FPathCpy(copy, data.path)) {
    FDisposePath(copy);
    copy = nullptr;
  }
  return copy;
}

namespace kxmenus {

// Frees the paths that the folder items of a menu carry.
void DisposeFolderItemPaths(Menu m) {
  if (!m || !*m || !MIsListMenu(m)) return;
  const int32 count = MCountItems(m);
  for (int32 i = 1; i <= count; ++i) {
    if (MGetItemData(m, i, nullptr, 0) != sizeof(FolderItemData)) continue;
    FolderItemData data{};
    MGetItemData(m, i, &data, sizeof data);
    if (data.mark != kFolderItemMark || !data.path) continue;
    FDisposePath(data.path);
    // The cleared path is written back into the item, so a second pass skips it and FolderItemPath
    // does not copy a freed path.
    data.path = nullptr;
    MChangeLItemData(m, i, &data, sizeof data);
  }
}

}  // namespace kxmenus
