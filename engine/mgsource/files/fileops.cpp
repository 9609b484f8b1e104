// The file manager by path: existence, information, access rights, move,
// copy, remove, new folders, modification dates, shortcuts, the engine's
// folders and volumes.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

namespace kx::file {

namespace {

constexpr int32 kUnknownType = kx::FourCC("????");
constexpr int32 kEngineCreator = kx::FourCC("KSTX");

// A resource file's header: "RSRC", then version 2, or version 3 and up
// with CR LF in bytes 4 and 5.
bool IsResourceHeader(const uint8 *h) {
  if (std::memcmp(h, "RSRC", 4) != 0) return false;
  const int version = kx::LoadBE<int16>(h + 6);
  return version == 2 || (version >= 3 && h[4] == 0x0D && h[5] == 0x0A);
}

bool PreadAll(int fd, uint8 *buf, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

int PwriteAll(int fd, const uint8 *buf, size_t n, off_t at) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd, buf + put, n - put, at + static_cast<off_t>(put));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? ENOSPC : errno;
    put += static_cast<size_t>(r);
  }
  return 0;
}

// The last component of engine text ("C:\a\b.vi" gives "b.vi").
std::string LastName(const std::string &text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\\') --end;
  size_t start = text.rfind('\\', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start);
}

// The type and creator of a file by its name's extension.
void TypeByExtension(const std::string &name, int32 *type, int32 *creator) {
  const int32 t = ExtensionType(reinterpret_cast<const uint8 *>(name.data()), name.size());
  *type = t ? t : kUnknownType;
  *creator = t ? kEngineCreator : kUnknownType;
}

int32 PermissionsOf(const kxplat::HostStat &st) {
  return st.isFolder ? 0777 : st.readOnly ? 0444 : 0666;
}

int32 ClampSize(int64_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32>(size); }

// Parses engine text into *pp (reused when not null).
MgErr TextToPath(const std::string &text, Path *pp) {
  return FTextToPath(reinterpret_cast<const uint8 *>(text.data()), static_cast<int32>(text.size()), pp);
}

// Sets an existing path handle to the path of the engine text.
MgErr SetPathFromText(Path path, const std::string &text) {
  if (!path) return mgArgErr;
  Path p = path;
  return TextToPath(text, &p);
}

MgErr HostFolderFromStatus(kxplat::HostPathStatus status) {
  return status == kxplat::HostPathStatus::ok ? mgNoErr : fNotFound;
}

// Sets an existing path handle to a place the host layer names.
MgErr SetPathFromHost(Path path, kxplat::HostPathStatus (*place)(std::string *)) {
  if (!path) return mgArgErr;
  std::string text;
  if (MgErr err = HostFolderFromStatus(place(&text))) return err;
  return SetPathFromText(path, text);
}

// The engine and host names of `path` and what the host knows of it;
// fNotFound when nothing is there.
MgErr StatExisting(Path path, std::string *text, std::string *host, kxplat::HostStat *st) {
  if (MgErr err = NativeName(path, text, host)) return err;
  if (int err = kxplat::StatHost(*host, st)) return MapHostErr(err);
  return st->exists ? mgNoErr : fNotFound;
}

}  // namespace

bool ReadResourceTypes(const std::string &host, int32 *type, int32 *creator) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8 h[32];
  const bool ok = PreadAll(fd, h, sizeof h, 0) && IsResourceHeader(h);
  ::close(fd);
  if (!ok) return false;
  *type = kx::LoadBE<int32>(h + 8);
  *creator = kx::LoadBE<int32>(h + 12);
  return true;
}

MgErr WriteResourceTypes(const std::string &host, int32 type, int32 creator) {
  int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // A file that cannot be opened for writing is checked for being a
    // resource file first: one that is not is left alone.
    const int openErr = errno;
    int32 t, c;
    return ReadResourceTypes(host, &t, &c) ? MapHostErr(openErr) : rFNotFound;
  }
  uint8 h[32];
  MgErr err = mgNoErr;
  if (!PreadAll(fd, h, sizeof h, 0) || !IsResourceHeader(h)) {
    err = rFNotFound;
  } else {
    uint8 tc[8];
    kx::StoreBE<int32>(tc, type);
    kx::StoreBE<int32>(tc + 4, creator);
    err = MapHostErr(PwriteAll(fd, tc, sizeof tc, 8));
    // The map keeps a copy of the header from which the header is written
    // again: it gets the same two words.
    const int32 mapOffset = kx::LoadBE<int32>(h + 16), mapSize = kx::LoadBE<int32>(h + 20);
    uint8 copy[4];
    if (!err && mapOffset >= 32 && mapSize >= 32 && PreadAll(fd, copy, 4, mapOffset) &&
        std::memcmp(copy, "RSRC", 4) == 0)
      err = MapHostErr(PwriteAll(fd, tc, sizeof tc, static_cast<off_t>(mapOffset) + 8));
  }
  ::close(fd);
  return err;
}

}  // namespace kx::file

using namespace kx::file;

extern "C" {

int32 FExists(Path path) {
  if (!FIsAbsPath(path)) return 0;
  if (FDepth(path) == 0) return 2;
  std::string text, host;
  if (NativeName(path, &text, &host)) return 0;
  kxplat::HostStat st;
  if (kxplat::StatHost(host, &st) || !st.exists) return 0;
  return st.isFolder ? 2 : 1;
}

MgErr FGetInfo(Path path, FileInfo *info) {
  if (!info || !FIsAbsPath(path)) return mgArgErr;
  std::memset(info, 0, sizeof *info);
  info->type = info->creator = kUnknownType;
  if (FDepth(path) == 0) {
    info->size = static_cast<int32>(kxplat::MappedDrives().size());
    info->folder = 1;
    info->permissions = 0777;
    return mgNoErr;
  }
  std::string text, host;
  kxplat::HostStat st;
  if (MgErr err = StatExisting(path, &text, &host, &st)) return err;
  info->permissions = PermissionsOf(st);
  if (st.isFolder) {
    std::vector<std::string> names;
    if (int err = kxplat::ListHostFolder(host, &names)) return MapHostErr(err);
    info->size = static_cast<int32>(names.size());
    info->folder = 1;
    if (IsVolumeOnly(path)) return mgNoErr;  // a volume has no dates
  } else {
    TypeByExtension(LastName(text), &info->type, &info->creator);
    info->size = ClampSize(st.size);
  }
  // The host keeps no creation time: the modification time stands for it.
  info->mdate = info->cdate = SecsSince1904(st.mtimeSec, st.mtimeNsec);
  return mgNoErr;
}

MgErr FSetInfo(Path path, const FileInfo *info) {
  if (!info) return mgArgErr;
  std::string text, host;
  kxplat::HostStat st;
  if (MgErr err = StatExisting(path, &text, &host, &st)) return err;
  if (info->folder || st.isFolder) return mgNoErr;
  MgErr err = WriteResourceTypes(host, info->type, info->creator);
  if (err && err != fEOF && err != rFNotFound) return err;
  if (MgErr e = FSetAccessRights(path, nullptr, nullptr, &info->permissions)) return e;
  return MapHostErr(kxplat::SetHostTimes(host, UnixSecs(info->mdate)));
}

MgErr FGetAccessRights(Path path, PStr owner, PStr group, int32 *permissions) {
  if (!owner || !group || !permissions) return mgArgErr;
  owner[0] = group[0] = 0;
  if (!FIsAbsPath(path)) return mgArgErr;
  if (FDepth(path) == 0) {
    *permissions = 0777;
    return mgNoErr;
  }
  std::string text, host;
  kxplat::HostStat st;
  if (MgErr err = StatExisting(path, &text, &host, &st)) return err;
  *permissions = PermissionsOf(st);
  return mgNoErr;
}

MgErr FSetAccessRights(Path path, ConstPStr /*owner*/, ConstPStr /*group*/, const int32 *permissions) {
  // Only the owner's write bit means anything here; owner and group are
  // not kept.
  if (!permissions) return mgNoErr;
  std::string text, host;
  if (MgErr err = NativeName(path, &text, &host)) return err;
  return MapHostErr(kxplat::SetHostReadOnly(host, !(*permissions & 0200)));
}

MgErr FMove(Path from, Path to) {
  if (!FIsAbsPath(from) || !FIsAbsPath(to) || FDepth(from) < 2 || FDepth(to) < 1) return mgArgErr;
  std::string fromText, fromHost, toText, toHost;
  if (MgErr err = NativeName(from, &fromText, &fromHost)) return err;
  if (MgErr err = NativeName(to, &toText, &toHost)) return err;
  if (toHost == fromHost) {
    // The target names the source itself, perhaps in another case (the
    // lookup ignores case): a change of case renames, else nothing to do.
    const size_t slash = fromHost.rfind('/');
    const std::string respelt = fromHost.substr(0, slash + 1) + LastName(toText);
    if (respelt == fromHost) return mgNoErr;
    return MapHostErr(::rename(fromHost.c_str(), respelt.c_str()) == 0 ? 0 : errno);
  }
  return MapHostErr(kxplat::MoveHost(fromHost, toHost));
}

MgErr FCopy(Path from, Path to) {
  if (IsVolumeOnly(from)) return mgArgErr;
  std::string fromText, fromHost, toText, toHost;
  if (MgErr err = NativeName(from, &fromText, &fromHost)) return err;
  if (MgErr err = NativeName(to, &toText, &toHost)) return err;
  return MapHostErr(kxplat::CopyHostFile(fromHost, toHost));
}

MgErr FRemove(Path path) {
  if (IsVolumeOnly(path)) return mgArgErr;
  std::string text, host;
  if (MgErr err = NativeName(path, &text, &host)) return err;
  return MapHostErr(kxplat::RemoveHost(host));
}

MgErr FNewDir(Path path, int32 permissions) {
  uInt8 last[256];
  if (!FIsAbsPath(path) || FDepth(path) < 2 || FNamePtr(path, last)) return mgArgErr;
  if (FValidateName(last, path, false, nullptr, nullptr)) return mgArgErr;
  std::string text, host;
  if (MgErr err = NativeName(path, &text, &host)) return err;
  // A folder private to the owner (0700) is made so at once; any other
  // permissions give the host's default.
  return MapHostErr(kxplat::MakeHostFolder(host, permissions == 0700 ? 0700 : 0777));
}

MgErr FGetModDate(Path path, FileDesc fd, uInt32 *date, Bool32 *readOnly) {
  if (!date) return mgArgErr;
  *date = 0;
  if (readOnly) *readOnly = 0;
  int64_t secs = 0;
  int32_t nsecs = 0;
  bool ro = false;
  if (fd) {
    if (MgErr err = OpenFileTimes(fd, &secs, &nsecs, &ro)) return err;
  } else {
    if (!FIsAbsPath(path)) return mgArgErr;
    if (FDepth(path) <= 1) return mgNoErr;
    std::string text, host;
    kxplat::HostStat st;
    if (MgErr err = StatExisting(path, &text, &host, &st)) return err;
    secs = st.mtimeSec;
    nsecs = st.mtimeNsec;
    ro = st.readOnly;
  }
  *date = SecsSince1904(secs, nsecs);
  if (readOnly) *readOnly = ro ? 1 : 0;
  return mgNoErr;
}

Path FResolvePath(Path dst, Path src) {
  if (!FIsAbsPath(src)) return nullptr;
  if (FDepth(src) == 0) {
    if (!dst) return FEmptyPath(nullptr);
    return FPathCpy(dst, src) ? nullptr : dst;
  }
  std::string text, host;
  if (NativeName(src, &text, &host)) return nullptr;
  Path out = dst;
  if (TextToPath(text, &out)) {
    if (!dst && out) FDisposePath(out);
    return nullptr;
  }
  return out;
}

MgErr FFixNameCase(Path path) {
  std::string text, host;
  kxplat::HostStat st;
  if (MgErr err = StatExisting(path, &text, &host, &st)) return err;
  if (IsVolumeOnly(path)) return mgNoErr;
  const size_t slash = host.rfind('/');
  const std::string spelt = host.substr(slash == std::string::npos ? 0 : slash + 1);
  uInt8 last[256];
  if (FNamePtr(path, last)) return mgArgErr;
  // Only a name that differs in case is replaced (a shortcut's target keeps
  // the name the path gives it).
  if (spelt.size() != last[0]) return mgNoErr;
  for (size_t i = 0; i < spelt.size(); ++i) {
    const auto lower = [](uint8 c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<uint8>(spelt[i])) != lower(last[i + 1])) return mgNoErr;
  }
  std::memcpy(last + 1, spelt.data(), spelt.size());
  if (MgErr err = FDirName(path, path)) return err;
  return FAppendName(path, last);
}

MgErr FAppPath(Path path) { return SetPathFromHost(path, kxplat::ApplicationFolderText); }

MgErr FAppFilePath(Path path) { return SetPathFromHost(path, kxplat::ApplicationFileText); }

MgErr FCurrentDirPath(Path *path) {
  if (!path) return mgArgErr;
  std::string text;
  if (MgErr err = HostFolderFromStatus(kxplat::CurrentFolderText(&text))) return err;
  return TextToPath(text, path);
}

MgErr FSysTempPath(Path *path) {
  if (!path) return mgArgErr;
  std::string text;
  if (kxplat::TempFolderText(&text) == kxplat::HostPathStatus::ok) {
    if (MgErr err = TextToPath(text, path)) return err;
    if (FCheckFolder(*path) == mgNoErr) return mgNoErr;
  }
  if (MgErr err = HostFolderFromStatus(kxplat::ApplicationFolderText(&text))) return err;
  return TextToPath(text, path);
}

MgErr FCheckFolder(Path path) {
  switch (FExists(path)) {
    case 2: return mgNoErr;
    case 1: return mgArgErr;
    default: return fNotFound;
  }
}

MgErr FGetOSFolderPath(int32 /*which*/, Path /*path*/) { return fNotFound; }

MgErr FMGetVolPath(Path path, Path *volume) {
  if (!volume || !FIsAbsPath(path) || FDepth(path) < 1) return mgArgErr;
  if (!*volume) {
    *volume = FEmptyPath(nullptr);
    if (!*volume) return mFullErr;
  }
  const MgErr err = FVolName(path, *volume);
  return err == mgArgErr ? mgArgErr : err ? mFullErr : mgNoErr;
}

MgErr FMGetVolInfo(Path path, float64 *freeBytes, float64 *totalBytes) {
  int32 type = 0;
  if (!FIsAbsPath(path) || FDepth(path) < 1 || FGetPathType(path, &type)) return mgArgErr;
  uInt8 vol[256];
  if (FGetComponent(path, 0, vol)) return mgArgErr;
  if (type == kAbsPath && vol[0] != 1) return mgArgErr;
  Path v = FEmptyPath(nullptr);
  if (!v) return mFullErr;
  MgErr err = FVolName(path, v);
  std::string text, host;
  if (!err) err = NativeName(v, &text, &host);
  FDisposePath(v);
  if (err) return err;
  uint64_t freeB = 0, totalB = 0;
  if (int e = kxplat::HostVolumeSpace(host, &freeB, &totalB)) return MapHostErr(e);
  if (freeBytes) *freeBytes = static_cast<float64>(freeB);
  if (totalBytes) *totalBytes = static_cast<float64>(totalB);
  return mgNoErr;
}

MgErr FGetVolInfo(Path path, VolInfoRec *info) {
  if (!info) return mgArgErr;
  float64 freeB = 0, totalB = 0;
  if (MgErr err = FMGetVolInfo(path, &freeB, &totalB)) return err;
  const auto clamp = [](float64 v) -> uInt32 { return v > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uInt32>(v); };
  info->total = clamp(totalB);
  info->used = clamp(totalB - freeB);
  info->free = clamp(freeB);
  return mgNoErr;
}

}  // extern "C"
