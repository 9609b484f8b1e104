// Folder listings with their type records, and the list of volumes.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bigendian.h"
#include "fileimpl.h"
#include "hostfile.h"
#include "hostpath.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"

namespace kx::file {

namespace {

// Fills a caller's names handle, and a types handle if one is given, with the entries of a folder
// or the mapped drives. A folder path becomes engine text and a host path; the host's names then
// go one by one through a Listing, with a type record worked out for each if types are wanted.
// Names lie packed behind a count, each after its length byte, and record i belongs to name i, so
// sorting must move both alike. A Listing needs Start, then its Adds, then Finish, which trims and
// sorts.
constexpr int32 kHardDisk = kx::FourCC("hdsk");
constexpr int32 kNameGrowth = 512;
constexpr int32 kTypeGrowth = 8;  // elements

// Handles given by callers come from either zone.
MgErr SetSize(UHandle h, int32 size) {
  return AZIsValidHandle(h) ? AZSetHandleSize(h, size) : DSSetHandleSize(h, size);
}

int32 GetSize(UHandle h) { return AZIsValidHandle(h) ? AZGetHandleSize(h) : DSGetHandleSize(h); }

// Appends names and types to caller's handles, growing them in steps.
class Listing {
 public:
  Listing(CPStrHandle names, UHandle types) : names_(reinterpret_cast<UHandle>(names)), types_(types) {}

  MgErr Start() {
    if (MgErr err = SetSize(names_, kNameGrowth)) return err;
    (*reinterpret_cast<CPStrHandle>(names_))->cnt = 0;
    used_ = 4;
    if (types_) {
      if (MgErr err = SetSize(types_, 0)) return err;
    }
    return mgNoErr;
  }

  // The length byte limits a name to 255 bytes, which callers must ensure. With 500 bytes used in
  // a 512-byte handle, a 20-byte name needs 521, so the handle grows to 1024.
  MgErr Add(const std::string &name, DirEntryType type) {
    const int32 need = used_ + 1 + static_cast<int32>(name.size());
    if (need > GetSize(names_)) {
      int32 size = GetSize(names_);
      while (size < need) size += kNameGrowth;
      if (MgErr err = SetSize(names_, size)) return err;
    }
    // Taken only after the resize, which may move the block.
    uint8 *p = *names_ + used_;
    p[0] = static_cast<uint8>(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    used_ = need;
    CPStr *list = *reinterpret_cast<CPStrHandle>(names_);
    const int32 index = list->cnt++;
    if (types_) {
      const int32 bytes = (index + 1) * static_cast<int32>(sizeof(DirEntryType));
      if (bytes > GetSize(types_)) {
        // Index 0 makes room for 8 records, so indexes 1 to 7 need no resize; index 8 grows the
        // handle to 16.
        if (MgErr err = SetSize(types_, (index + kTypeGrowth) * static_cast<int32>(sizeof(DirEntryType))))
          return err;
      }
      reinterpret_cast<DirEntryType *>(*types_)[index] = type;
    }
    return mgNoErr;
  }

  MgErr Finish() {
    // Trimming comes before the sort, which takes the handle's size as the end of the names.
    if (MgErr err = SetSize(names_, used_)) return err;
    if (types_) {
      const int32 count = (*reinterpret_cast<CPStrHandle>(names_))->cnt;
      if (MgErr err = SetSize(types_, count * static_cast<int32>(sizeof(DirEntryType)))) return err;
    }
    SortDirList(reinterpret_cast<CPStrHandle>(names_), types_);
    return mgNoErr;
  }

 private:
  UHandle names_;
  UHandle types_;
  // Offset of the next free byte in the names handle; the first 4 bytes hold the count.
  int32 used_ = 4;
};

// The type record of one entry: the entry's engine text and host path.
DirEntryType EntryType(const std::string &text, const std::string &host, const std::string &name,
                       int32 options) {
  DirEntryType t = {0, 0};
  std::string targetHost = host, targetName = name;
  bool targetIsVolume = false;
  // The shortcut is resolved in place in a fixed buffer, so a text of 260 characters or more is
  // treated as an ordinary entry.
  if (text.size() < kMaxNativeName) {
    char buffer[kMaxNativeName + 1];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (ResolveShortcut(buffer)) {
      t.flags |= kDirEntryShortcut;
      std::string target(buffer);
      std::string mapped;
      if (kxplat::EngineTextToHost(target, &mapped) == kxplat::HostPathStatus::ok) {
        targetHost = mapped;
      } else {
        // An empty host path sends an unmappable target down the same branch as a missing one,
        // with the shortcut flag kept.
        targetHost.clear();
      }
      while (!target.empty() && target.back() == '\\') target.pop_back();
      const size_t cut = target.rfind('\\');
      // "D:" alone, or a share's "\\srv\share", is a volume.
      targetIsVolume = (target.size() == 2 && target[1] == ':') ||
                       (target.rfind("\\\\", 0) == 0 && std::count(target.begin(), target.end(), '\\') == 3);
      // The extension lookup below uses the target's name, not the shortcut's own: a target
      // "C:\a\b.txt" gives "b.txt".
      targetName = cut == std::string::npos ? target : target.substr(cut + 1);
    }
  }
  kxplat::HostStat st;
  if (targetHost.empty() || kxplat::StatHost(targetHost, &st) || !st.exists) {
    t.flags |= 0x21;
    return t;
  }
  if (st.isFolder) {
    // A folder gets a type only when a shortcut leads to a volume; any other returns without the
    // file or typed flag.
    if ((t.flags & kDirEntryShortcut) && targetIsVolume) {
      t.flags |= kDirEntryTyped;
      t.type = kHardDisk;  // every mapped volume is a fixed disk
    }
    return t;
  }
  t.flags |= kDirEntryFile;
  int32 creator = 0;
  // Bit 0 of options asks for the type in the file's header; the extension decides when the bit is
  // clear or the header cannot be read.
  if (!((options & 1) && ReadResourceTypes(targetHost, &t.type, &creator)))
    t.type = ExtensionType(reinterpret_cast<const uint8 *>(targetName.data()), targetName.size());
  if (t.type) t.flags |= kDirEntryTyped;
  return t;
}

}  // namespace

}  // namespace kx::file

using namespace kx::file;

extern "C" {

MgErr FListDir(Path folder, CPStrHandle names, UHandle types) { return FListDirOpt(folder, names, types, 0); }

MgErr FListDirOpt(Path folder, CPStrHandle names, UHandle types, int32 options) {
  if (!names || !FIsAbsPath(folder)) return mgArgErr;
  if (FDepth(folder) == 0) return FListVolumes(names, types);
  std::string text, host;
  if (MgErr err = NativeName(folder, &text, &host)) return err;
  Listing listing(names, types);
  // Started only once the path is accepted, so a bad path leaves the caller's handles untouched,
  // while a later failure to list leaves a count of zero.
  if (MgErr err = listing.Start()) return err;
  std::vector<std::string> entries;
  if (kxplat::ListHostFolder(host, &entries)) return fNotFound;
  // A volume's text already ends in a backslash, as in "C:\", and must not get a second.
  const std::string prefix = text.back() == '\\' ? text : text + "\\";
  const std::string hostPrefix = host == "/" ? host : host + "/";
  for (const std::string &name : entries) {
    // A host name the engine's paths cannot hold is not listed: it could
    // never be opened through them.
    if (name.size() > 255 || name.find('\\') != std::string::npos) continue;
    DirEntryType type = {0, 0};
    // Without a types handle the shortcut and file lookups are skipped, and Add ignores the zero
    // record.
    if (types) type = EntryType(prefix + name, hostPrefix + name, name, options);
    if (MgErr err = listing.Add(name, type)) return err;
  }
  return listing.Finish();
}

void SortDirList(CPStrHandle names, UHandle types) {
  if (!names || !*names) return;
  const int32 count = (*names)->cnt;
  if (count <= 1) return;
  std::vector<std::string> list;
  list.reserve(static_cast<size_t>(count));
  const uint8 *p = (*names)->str;
  const uint8 *end = *reinterpret_cast<UHandle>(names) + GetSize(reinterpret_cast<UHandle>(names));
  for (int32 i = 0; i < count; ++i) {
    // A list whose count promises more names than the handle holds is left
    // as it is.
    if (p >= end || p + p[0] + 1 > end) return;
    // The length byte is kept, so each copy is itself a Pascal string for the comparison.
    list.emplace_back(reinterpret_cast<const char *>(p), p[0] + 1u);
    p += p[0] + 1;
  }
  // Holds old indexes in their new order: names b, a, c give 1, 0, 2. Names and records are both
  // rearranged from it.
  std::vector<int32> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32 a, int32 b) {
    return PStrCaseCmp(reinterpret_cast<ConstPStr>(list[a].data()), reinterpret_cast<ConstPStr>(list[b].data())) <
           0;
  });
  // Names differ in length and cannot be swapped in place; rewritten from the copies, they fill
  // exactly the same bytes.
  uint8 *out = (*names)->str;
  for (int32 i : order) {
    std::memcpy(out, list[i].data(), list[i].size());
    out += list[i].size();
  }
  if (types && *types && GetSize(types) >= count * static_cast<int32>(sizeof(DirEntryType))) {
    // Copied first, since writing in the new order would overwrite records still to be moved.
    std::vector<DirEntryType> old(reinterpret_cast<DirEntryType *>(*types),
                                  reinterpret_cast<DirEntryType *>(*types) + count);
    for (int32 i = 0; i < count; ++i) reinterpret_cast<DirEntryType *>(*types)[i] = old[order[i]];
  }
}

MgErr FListVolumes(CPStrHandle names, UHandle types) {
  if (!names) return mgArgErr;
  Listing listing(names, types);
  if (MgErr err = listing.Start()) return err;
  for (char drive : kxplat::MappedDrives()) {
    // Every mapped drive is a folder of a local file system: a fixed disk.
    if (MgErr err = listing.Add(std::string(1, drive), DirEntryType{kDirEntryTyped, kHardDisk})) return err;
  }
  return listing.Finish();
}

}  // extern "C"
