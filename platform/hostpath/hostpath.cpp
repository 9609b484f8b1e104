// The host path layer: mapping of drive letters and network shares to host
// folders, and the conversions between engine text and host paths (see
// hostpath.h for the rules).
// 64-bit file offsets and inode numbers: without them the 32-bit stat and
// readdir calls fail on file systems with large inode numbers.
#define _FILE_OFFSET_BITS 64

#include "hostpath.h"
#include "sync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace kxplat {

namespace {

// The engine's components hold at most this many bytes.
constexpr std::size_t kMaxComponent = 255;

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Only the 26 ASCII capitals change. Every other byte passes as it is, whatever the locale, so
// accented letters in a UTF-8 name still have to match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Gives 0 for 'a' or 'A' up to 25 for 'z' or 'Z', and -1 for anything else. The result indexes the
// drives array, so a caller with an unchecked letter must test for -1 first.
int DriveIndex(char drive) {
  char c = AsciiLower(drive);
  return (c >= 'a' && c <= 'z') ? c - 'a' : -1;
}

// The components of a host path, split at slashes (empty ones skipped).
std::vector<std::string> SplitHost(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    if (i > start) out.emplace_back(p.substr(start, i - start));
  }
  return out;
}

// Joins the first count parts, which must not exceed parts.size(). {"a", "b"} with count 1 gives
// "/a", and count 0 gives "/", so the result is never empty.
std::string JoinHost(const std::vector<std::string> &parts, std::size_t count) {
  if (count == 0) return "/";
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += "/" + parts[i];
  return s;
}

std::string JoinHost(const std::vector<std::string> &parts) { return JoinHost(parts, parts.size()); }

// The root already ends in a slash, so it gets its own case; otherwise a name in "/" would come
// out as "//name".
std::string AppendHost(const std::string &folder, const std::string &name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder followed by the first `count` names, as written.
std::string JoinUnder(const std::string &folder, const std::vector<std::string> &names, std::size_t count) {
  std::string out = folder;
  for (std::size_t i = 0; i < count; ++i) out = AppendHost(out, names[i]);
  return out;
}

// getcwd reports ERANGE when the buffer is too small, so the buffer doubles from 256 bytes and the
// call is repeated. The last try is at 2 MiB; after that, or on any other error, the answer is
// false and *out is untouched.
bool CurrentHostFolder(std::string *out) {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      *out = buf.data();
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

struct ShareMapping {
  std::string server, share, folder;
};

// The one table of mappings of the process. It is filled from the defaults
// and the environment on first use.
class MappingTable {
 public:
  // Guards all the fields below. The methods do not take it themselves: the caller holds it across
  // EnsureLoaded and the use that follows.
  kxplat::PlainMutex mutex;

  // Must run before any read or change of the table. If a setter skipped it, the first later use
  // would call Reset and wipe what the setter had stored.
  void EnsureLoaded() KX_REQUIRES(mutex) {
    if (!loaded_) Reset();
  }

  // The order matters: everything is cleared so that old settings do not linger, then C: gets its
  // default, and the environment comes last so that it can replace or remove that default.
  // Mappings set at run time are lost.
  void Reset() KX_REQUIRES(mutex) {
    for (auto &d : drives) d.clear();
    shares.clear();
    drives[DriveIndex('C')] = "/";
    ReadEnvironment();
    loaded_ = true;
  }

  // Indexed by DriveIndex. An empty string means the drive is not mapped; other values are cleaned
  // absolute paths.
  std::string drives[26] KX_GUARDED_BY(mutex);
  std::vector<ShareMapping> shares KX_GUARDED_BY(mutex);

  // The pointer goes into the shares vector, so it holds only until an entry is added or erased
  // and only while the mutex is held.
  ShareMapping *FindShare(std::string_view server, std::string_view share) KX_REQUIRES(mutex) {
    for (auto &m : shares)
      if (AsciiCaseEqual(m.server, server) && AsciiCaseEqual(m.share, share)) return &m;
    return nullptr;
  }

  bool SetShare(std::string_view server, std::string_view share, const std::string &folder)
      KX_REQUIRES(mutex) {
    ShareMapping *m = FindShare(server, share);
    if (folder.empty()) {
      // Pointer arithmetic turns the found entry into its index, as erase wants an iterator.
      // Removing a share that is not mapped does nothing and still counts as success.
      if (m) shares.erase(shares.begin() + (m - shares.data()));
      return true;
    }
    if (m)
      m->folder = folder;
    else
      shares.push_back({std::string(server), std::string(share), folder});
    return true;
  }

 private:
  bool loaded_ KX_GUARDED_BY(mutex) = false;

  void ReadEnvironment() KX_REQUIRES(mutex) {
    std::string name = "KX_DRIVE_?";
    // An unset variable leaves the drive as Reset prepared it, an empty one unmaps it, and a value
    // that does not start with '/' is ignored.
    for (char c = 'A'; c <= 'Z'; ++c) {
      name.back() = c;
      const char *v = std::getenv(name.c_str());
      if (!v) continue;
      if (*v == 0)
        drives[DriveIndex(c)].clear();
      else if (*v == '/')
        drives[DriveIndex(c)] = CleanHostPath(v);
    }
    const char *list = std::getenv("KX_SHARES");
    if (!list) return;
    std::string_view rest(list);
    // Each turn cuts one entry off the front. An entry that is malformed is skipped without
    // stopping the rest, and a later entry for the same share replaces the earlier one through
    // SetShare.
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // The first '=' divides the entry, so a folder may itself contain '=' but a share name
      // cannot. A ';' cannot appear in either, since the list is split there first.
      std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view unc = item.substr(0, eq), folder = item.substr(eq + 1);
      if (unc.size() < 2 || !IsSep(unc[0]) || !IsSep(unc[1]) || folder.empty() || folder[0] != '/')
        continue;
      // With the two leading separators gone, "srv\pub\" splits into server "srv" and share "pub",
      // trailing separators being dropped. A separator left inside the share, as in "srv\pub\x",
      // rejects the entry, because lookups compare a single component.
      unc.remove_prefix(2);
      std::size_t sep = 0;
      while (sep < unc.size() && !IsSep(unc[sep])) ++sep;
      std::string_view server = unc.substr(0, sep);
      std::string_view share = sep < unc.size() ? unc.substr(sep + 1) : std::string_view();
      while (!share.empty() && IsSep(share.back())) share.remove_suffix(1);
      if (server.empty() || share.empty() ||
          std::any_of(share.begin(), share.end(), IsSep))
        continue;
      SetShare(server, share, CleanHostPath(folder));
    }
  }
};

MappingTable &Table() {
  static MappingTable table;
  return table;
}

// The entry of `folder` whose name equals `name` without regard to ASCII
// case; the first such name in byte order, so the answer does not depend on
// the order the host lists entries in.
bool FindCaseless(const std::string &folder, const std::string &name, std::string *found) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent *e = readdir(dir)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    // Keeps the smallest match seen so far. With "a.VI" and "A.vi" in the folder, a search for
    // "a.vi" gives "A.vi", as 'A' sorts before 'a'. *found is written only on a match.
    if (AsciiCaseEqual(entry, name) && (!any || entry < *found)) {
      *found = std::string(entry);
      any = true;
    }
  }
  closedir(dir);
  return any;
}

// Appends the components to the root folder, spelling each one as the host
// does where only its case differs. Once a name matches nothing, the rest
// is kept as written (nothing can exist below it).
std::string ResolveComponents(std::string folder, const std::vector<std::string> &names) {
  // Most paths are spelled as the host spells them. When the whole path
  // exists as written, so does every folder on the way, and the walk below
  // would keep each name as it is: one look settles it. A file about to be
  // created usually lies in a folder that exists as written; then only its
  // own name is looked up, as the walk would do it.
  if (!names.empty()) {
    struct stat st;
    const std::string whole = JoinUnder(folder, names, names.size());
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as an
    // existing name.
    if (lstat(whole.c_str(), &st) == 0) return whole;
    // Saved at once, because the lstat of the parent below may overwrite errno.
    const int missing = errno;
    const std::string parent = JoinUnder(folder, names, names.size() - 1);
    // With a single name the parent is the mapped root itself, so it needs no check. Only ENOENT
    // leads to a search by case; after another error, such as a denied permission, the path stays
    // as written.
    if (names.size() == 1 || lstat(parent.c_str(), &st) == 0) {
      std::string other;
      if (missing == ENOENT && FindCaseless(parent, names.back(), &other)) return AppendHost(parent, other);
      return whole;
    }
  }
  // Reached when a folder on the way is not spelled as given. For "data/sub/new.vi" where the host
  // has "Data/sub", the first step switches to "Data", the second matches exactly, and the third
  // finds nothing and is kept. From the first miss on, no more lookups are made.
  bool lookUp = true;
  for (const std::string &name : names) {
    std::string exact = AppendHost(folder, name);
    if (lookUp) {
      struct stat st;
      if (lstat(exact.c_str(), &st) == 0) {
        folder = exact;
        continue;
      }
      std::string other;
      if (errno == ENOENT && FindCaseless(folder, name, &other)) {
        folder = AppendHost(folder, other);
        continue;
      }
      lookUp = false;
    }
    folder = exact;
  }
  return folder;
}

HostPathStatus HostFileToText(const std::string &host, bool folderOnly, std::string *text) {
  std::string p = CleanHostPath(host);
  if (p.empty()) return HostPathStatus::hostError;
  if (folderOnly) {
    std::vector<std::string> parts = SplitHost(p);
    // For the root there is nothing to drop, and its folder is again "/".
    if (!parts.empty()) parts.pop_back();
    p = JoinHost(parts);
  }
  return HostToEngineText(p, text);
}

}  // namespace

// Works on the text alone: ".." removes the component before it even if that is a symbolic link,
// and the path need not exist. "/a/./b/../c/" gives "/a/c", and ".." at the root is ignored. An
// empty result means only that the current folder could not be found, as success gives at least
// "/".
std::string CleanHostPath(std::string_view hostPath) {
  std::string full;
  if (hostPath.empty() || hostPath[0] != '/') {
    if (!CurrentHostFolder(&full)) return std::string();
    full += "/";
  }
  full.append(hostPath);
  std::vector<std::string> parts;
  for (std::string &part : SplitHost(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return JoinHost(parts);
}

bool SetDriveFolder(char drive, std::string_view hostFolder) {
  int index = DriveIndex(drive);
  if (index < 0 || (!hostFolder.empty() && hostFolder[0] != '/')) return false;
  MappingTable &t = Table();
  kxplat::PlainLock lock(t.mutex);
  t.EnsureLoaded();
  // The empty folder is kept away from CleanHostPath, which would turn it into the current folder
  // instead of removing the mapping.
  t.drives[index] = hostFolder.empty() ? std::string() : CleanHostPath(hostFolder);
  return true;
}

bool SetShareFolder(std::string_view server, std::string_view share, std::string_view hostFolder) {
  // Names with separators are refused because EngineTextToHost cuts server and share at
  // separators, so such an entry could never be found.
  if (server.empty() || share.empty() || std::any_of(server.begin(), server.end(), IsSep) ||
      std::any_of(share.begin(), share.end(), IsSep) ||
      (!hostFolder.empty() && hostFolder[0] != '/'))
    return false;
  MappingTable &t = Table();
  kxplat::PlainLock lock(t.mutex);
  t.EnsureLoaded();
  return t.SetShare(server, share, hostFolder.empty() ? std::string() : CleanHostPath(hostFolder));
}

void ResetHostPathMappings() {
  MappingTable &t = Table();
  kxplat::PlainLock lock(t.mutex);
  t.Reset();
}

std::string DriveFolder(char drive) {
  int index = DriveIndex(drive);
  if (index < 0) return std::string();
  MappingTable &t = Table();
  kxplat::PlainLock lock(t.mutex);
  t.EnsureLoaded();
  return t.drives[index];
}

std::vector<char> MappedDrives() {
  MappingTable &t = Table();
  kxplat::PlainLock lock(t.mutex);
  t.EnsureLoaded();
  std::vector<char> out;
  for (int i = 0; i < 26; ++i)
    if (!t.drives[i].empty()) out.push_back(static_cast<char>('A' + i));
  return out;
}

// The root is copied out under the lock, which is released before the file system is searched, so
// a slow folder does not hold up other users of the table. *hostPath is written only on success.
HostPathStatus EngineTextToHost(std::string_view text, std::string *hostPath) {
  if (!hostPath) return HostPathStatus::badForm;
  if (text.find('\0') != std::string_view::npos) return HostPathStatus::badForm;
  std::string root;
  std::size_t i = 0;
  {
    MappingTable &t = Table();
    kxplat::PlainLock lock(t.mutex);
    t.EnsureLoaded();
    if (text.size() >= 2 && IsSep(text[0]) && IsSep(text[1])) {
      while (i < text.size() && IsSep(text[i])) ++i;
      std::size_t start = i;
      while (i < text.size() && !IsSep(text[i])) ++i;
      std::string_view server = text.substr(start, i - start);
      while (i < text.size() && IsSep(text[i])) ++i;
      start = i;
      while (i < text.size() && !IsSep(text[i])) ++i;
      std::string_view share = text.substr(start, i - start);
      if (server.empty() || share.empty()) return HostPathStatus::badForm;
      ShareMapping *m = t.FindShare(server, share);
      if (!m) return HostPathStatus::notMapped;
      root = m->folder;
    } else if (text.size() >= 2 && DriveIndex(text[0]) >= 0 && text[1] == ':') {
      root = t.drives[DriveIndex(text[0])];
      if (root.empty()) return HostPathStatus::notMapped;
      // Further colons are skipped and no separator is required after them, so "C:a" and "C::\a"
      // both map as "C:\a" does.
      i = 2;
      while (i < text.size() && text[i] == ':') ++i;
    } else {
      return HostPathStatus::badForm;
    }
  }
  std::vector<std::string> names;
  while (i < text.size()) {
    while (i < text.size() && IsSep(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsSep(text[i])) ++i;
    std::string_view name = text.substr(start, i - start);
    if (name.empty() || name == ".") continue;
    // Steps are applied before the host is asked, so "C:\a\..\..\b" becomes "b" directly under the
    // drive's root, whether or not "a" exists.
    if (name == "..") {
      // Never above the drive or share root.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  *hostPath = ResolveComponents(root, names);
  return HostPathStatus::ok;
}

HostPathStatus HostToEngineText(std::string_view hostPath, std::string *engineText) {
  if (!engineText) return HostPathStatus::badForm;
  if (hostPath.find('\0') != std::string_view::npos) return HostPathStatus::badForm;
  std::string clean = CleanHostPath(hostPath);
  if (clean.empty()) return HostPathStatus::hostError;
  std::vector<std::string> parts = SplitHost(clean);

  std::string prefix;
  std::size_t best = 0;
  bool found = false;
  {
    MappingTable &t = Table();
    kxplat::PlainLock lock(t.mutex);
    t.EnsureLoaded();
    // Compares whole components, so "/mnt/d" does not cover "/mnt/data". Only a longer match
    // replaces an earlier one: on a tie the lower drive letter wins, and a drive wins over a
    // share. The found flag is needed because a mapping of "/" has length 0, the same as the
    // starting value of best.
    auto consider = [&](const std::string &folder, std::string root) {
      std::vector<std::string> f = SplitHost(folder);
      if (f.size() > parts.size() || (found && f.size() <= best)) return;
      if (!std::equal(f.begin(), f.end(), parts.begin())) return;
      best = f.size();
      prefix = std::move(root);
      found = true;
    };
    for (int d = 0; d < 26; ++d)
      if (!t.drives[d].empty()) consider(t.drives[d], std::string(1, static_cast<char>('A' + d)) + ":");
    for (const ShareMapping &m : t.shares) consider(m.folder, "\\\\" + m.server + "\\" + m.share);
  }
  if (!found) return HostPathStatus::notMapped;

  std::string text = prefix;
  // Only the components below the mapping's folder are checked and appended. With D: at "/mnt/d",
  // best is 2 for "/mnt/d/x" and the text becomes "D:" plus "\x".
  for (std::size_t k = best; k < parts.size(); ++k) {
    const std::string &name = parts[k];
    if (name.size() > kMaxComponent || name.find('\\') != std::string::npos)
      return HostPathStatus::notRepresentable;
    text += "\\" + name;
  }
  // A drive root is written "C:\"; a share root has no trailing separator.
  if (best == parts.size() && prefix.back() == ':') text += "\\";
  *engineText = std::move(text);
  return HostPathStatus::ok;
}

bool HostPathOf(std::string_view text, std::string *hostPath) {
  if (!hostPath || text.find('\0') != std::string_view::npos) return false;
  // The drive form is tested by its first two characters alone, so a relative host name such as
  // "a:b" is taken as drive A.
  const bool drive = text.size() >= 2 && DriveIndex(text[0]) >= 0 && text[1] == ':';
  // "//" alone, or "///x", is a host path with repeated slashes, not a share.
  const bool share = text.size() > 2 && IsSep(text[0]) && IsSep(text[1]) &&
                     !(text[0] == '/' && text[1] == '/' && text[2] == '/');
  // A path in engine form that fails to map is a failure; it is not tried again as a host path.
  if (drive || share) return EngineTextToHost(text, hostPath) == HostPathStatus::ok;
  // Only the separators change here. The path is neither cleaned nor searched by case, so "." and
  // ".." steps are left to the host.
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  *hostPath = std::move(out);
  return true;
}

std::FILE *OpenForReading(std::string_view text) {
  std::string host;
  return HostPathOf(text, &host) ? std::fopen(host.c_str(), "rb") : nullptr;
}

HostPathStatus CommandLinePathText(std::string_view argument, std::string *engineText) {
  if (!engineText || argument.empty()) return HostPathStatus::badForm;
  if (argument.find('\0') != std::string_view::npos) return HostPathStatus::badForm;
  const bool drive = argument.size() >= 2 && DriveIndex(argument[0]) >= 0 && argument[1] == ':';
  const bool share = argument.size() >= 2 && IsSep(argument[0]) && IsSep(argument[1]);
  // The table is not consulted for these forms, so ok does not mean that the drive or share is
  // mapped; that shows when the text is turned into a host path.
  if (drive || share) {
    std::string text(argument);
    std::replace(text.begin(), text.end(), '/', '\\');
    *engineText = std::move(text);
    return HostPathStatus::ok;
  }
  return HostToEngineText(argument, engineText);
}

HostPathStatus CurrentFolderText(std::string *engineText) {
  std::string cwd;
  if (!CurrentHostFolder(&cwd)) return HostPathStatus::hostError;
  return HostToEngineText(cwd, engineText);
}

HostPathStatus ApplicationFileText(std::string *engineText) {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink adds no terminating zero and cuts a long path without an error. A result that fills
  // all 4095 bytes offered may be cut, so it is refused, and the string is built from the count n.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() - 1) return HostPathStatus::hostError;
  return HostFileToText(std::string(buf.data(), n), false, engineText);
}

HostPathStatus ApplicationFolderText(std::string *engineText) {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // The same length check matters here too: the last component is dropped next, and a cut path
  // could yield the wrong folder.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() - 1) return HostPathStatus::hostError;
  return HostFileToText(std::string(buf.data(), n), true, engineText);
}

HostPathStatus TempFolderText(std::string *engineText) {
  const char *tmp = std::getenv("TMPDIR");
  // A TMPDIR that is unset, empty or relative is passed over, so the answer does not depend on the
  // current folder. The folder is not checked for existence, and the call gives notMapped when no
  // mapping covers it.
  std::string folder = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  return HostToEngineText(folder, engineText);
}

}  // namespace kxplat
