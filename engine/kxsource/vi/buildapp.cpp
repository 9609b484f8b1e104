// Building stand-alone applications: the stub, the application resource
// file with its flags, server registration and merged library code, and the
// little-endian trailer; the reader of the application a build replaces.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "fileimpl.h"
#include "hostfile.h"
#include "kxenginefiles.h"
#include "kxarchive.h"
#include "kxbuildapp.h"
#include "kxcfgkeys.h"
#include "kxload.h"
#include "kxsavetree.h"
#include "kxsettings.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "pathowner.h"
#include "replacefile.h"

namespace {

// Joins a program stub, a resource file made in the temporary folder and a short trailer into one
// application, the trailer recording where the resources begin. BuildApplicationCommand drives it:
// settings are edited through BuildAppDialog, the library and target are checked and chosen, and
// BuildApplication writes the parts in order into a replacement that is committed at the end.
// ReadOldApplication goes the other way, from the trailer back to the resources, so that an
// earlier server registration can be removed and reused. BuildSettings carries the paths and
// strings between these steps and owns them until DisposeBuildSettings; gHooks supplies the
// dialogs and server calls.
constexpr int32 kFLAG = kx::FourCC("FLAG"), kADir = kx::FourCC("ADir"), kCPRF = kx::FourCC("CPRF"),
                kKXSBType = kx::FourCC("KXSB"), kLIsbType = kx::FourCC("LIsb"), kPLATType = kx::FourCC("PLAT");
constexpr int32 kCopyBlock = 16384;
constexpr int32 kBuildTextList = 14201, kBuildPromptList = 11501;
constexpr int32 kServerStringsList = 25000, kServerNameList = 25001;
constexpr int32 kBuildDialog = 4001;

// Each hook may be null and is tested before use. Without buildDialog the command ends as
// cancelled, and without registerAppServer a build with a server fails with mgNotSupported.
BuildAppNeighbours gHooks;


// Closes the file on each way out of a scope. The result of the close is dropped, so use it for
// files opened for reading; a copy of the struct would close the file twice.
struct FileOwner {
  FileDesc fd = nullptr;
  ~FileOwner() {
    if (fd) FMClose(fd);
  }
};

// Null comes back both for a null source and for a failed copy. The caller owns the result.
Path CopyOf(Path from) {
  if (!from) return nullptr;
  Path p = FEmptyPath(nullptr);
  if (p && FPathCpy(p, from) != mgNoErr) {
    FDisposePath(p);
    p = nullptr;
  }
  return p;
}

// Writes the lowest byte first whatever the host's order: 0x12345678 becomes 78 56 34 12.
void PutLE32(uInt8 *p, int32 v) {
  const uInt32 u = static_cast<uInt32>(v);
  p[0] = uInt8(u), p[1] = uInt8(u >> 8), p[2] = uInt8(u >> 16), p[3] = uInt8(u >> 24);
}
int32 GetLE32(const uInt8 *p) {
  // Each byte is widened to unsigned before the shift, as a top byte of 0x80 or more would not fit
  // a signed int.
  return static_cast<int32>(uInt32(p[0]) | uInt32(p[1]) << 8 | uInt32(p[2]) << 16 | uInt32(p[3]) << 24);
}

bool IsIdentStart(uInt8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(uInt8 c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsIdentifier(const std::string &s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen || !IsIdentStart(uInt8(s[0]))) return false;
  for (char c : s)
    if (!IsIdentChar(uInt8(c))) return false;
  return true;
}
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
bool IsBracedGuid(const std::string &s) {
  // 38 characters are two braces around groups of 8, 4, 4, 4 and 12 digits with four dashes, which
  // puts the dashes at 9, 14, 19 and 24.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}
// Identifier segments joined by single dots ("Name.Application.5").
bool IsDottedName(const std::string &s) {
  if (s.empty() || s.size() > 255) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // The part runs up to the next dot or the end. Two dots in a row, or one at either end, give
    // an empty part and are refused; a part may start with a digit, as the "5" in the example
    // does.
    const std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!IsIdentChar(uInt8(c))) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

std::string Text(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
void ToPStr(const std::string &s, PStr out) {
  // Text beyond 255 bytes is cut, since the length has a single byte.
  out[0] = uInt8(std::min<size_t>(s.size(), 255));
  std::memcpy(out + 1, s.data(), out[0]);
}

// Lets the hook turn a numbered step into an error: 5 after the stub is copied, 6 once the
// resource source is open, 8 after the resources are merged, 9 after they are appended.
MgErr Fail(int32 step) { return gHooks.failPoint ? gHooks.failPoint(step) : mgNoErr; }

// The application's folder + "AppLibs" + leaf.
MgErr AppLibsFile(const char *leaf, Path out) {
  Path folder = StandardFolder(kFolderApp);
  if (!folder) return fNotFound;
  // The folder's path is not owned here, so the names are appended to a copy. The caller passes an
  // allocated path in out.
  if (MgErr err = FPathCpy(out, folder)) return err;
  uInt8 name[256];
  ToPStr("AppLibs", name);
  if (MgErr err = FAppendName(out, name)) return err;
  ToPStr(leaf, name);
  return FAppendName(out, name);
}

// A new file of its own in the engine's temporary folder, for the owner
// only: its path (the caller removes it) and its open host file.
MgErr UniqueTempFile(const char *prefix, Path *out, std::unique_ptr<kxplat::HostFile> *file) {
  *out = nullptr;
  PathOwner folder(FEmptyPath(nullptr));
  if (!folder.get()) return mFullErr;
  if (MgErr err = VITempFolder(folder.get())) return err;
  std::string text, host, made;
  if (MgErr err = kx::file::NativeName(folder.get(), &text, &host)) return err;
  if (MgErr err = kx::file::MapHostErr(kxplat::CreateUniqueHostFile(host, prefix, &made, file))) return err;
  uInt8 leaf[256];
  // Takes the name after the last slash. Without a slash the search gives npos, and npos + 1 is 0,
  // so the whole string is used.
  ToPStr(made.substr(made.find_last_of('/') + 1), leaf);
  Path p = CopyOf(folder.get());
  if (!p || FAppendName(p, leaf) != mgNoErr) {
    if (p) FDisposePath(p);
    // The caller gets no path to remove, so the new file is closed and deleted here.
    file->reset();
    kxplat::RemoveHost(made);
    return mFullErr;
  }
  *out = p;
  return mgNoErr;
}

// Copies `count` bytes (all to the end when negative) from the open file to
// the sink in 16384-byte blocks through one buffer.
template <typename Sink>
MgErr CopyBlocks(FileDesc in, int32 count, Sink sink) {
  UHandle buffer = AZNewHandle(kCopyBlock);
  if (!buffer) {
    DBPrintf("BuildApplication: AZNewHandle failed... terminating build !!!");
    return mFullErr;
  }
  MgErr err = mgNoErr;
  while (!err && count != 0) {
    // A negative count stays unchanged through the loop, which then ends at the first short read.
    // A count of 40000 is read as 16384, 16384 and 7232 bytes.
    const int32 want = count < 0 ? kCopyBlock : std::min(count, kCopyBlock);
    int32 got = 0;
    err = FMRead(in, want, &got, *buffer);
    // A short last read is the end of the file, not a failure.
    if (err == fEOF) err = mgNoErr;
    if (!err && got > 0) err = sink(*buffer, got);
    if (count > 0) count -= got;
    // A file that ends before count bytes are read is not reported as an error; the sink has had
    // what there was.
    if (got < want) break;
  }
  AZDisposeHandle(buffer);
  return err;
}

// Item `n` of string list `list` of a resource file, as a string; false when
// there is no such item.
bool ListString(ResFileRefNum rf, int32 list, int32 n, std::string *out) {
  uInt8 s[256];
  // On failure the output string keeps its former value.
  if (RGetIndString(rf, s, list, n) != mgNoErr) return false;
  *out = Text(s);
  return true;
}

uInt8 FirstFlagByte(ResFileRefNum rf, int32 id) {
  UHandle h = nullptr;
  // A missing or empty resource reads as 0, the same as a flag that is off.
  if (RGet(rf, kFLAG, id, &h) != mgNoErr || !h || AZGetHandleSize(h) < 1) return 0;
  return (*h)[0];
}

MgErr SetFlag(ResFileRefNum rf, int32 id, uInt8 value) {
  UHandle h = nullptr;
  // An existing resource is changed in place and its handle stays with the resource file. Just the
  // first byte is written, after an empty one has been given room for it.
  if (RGet(rf, kFLAG, id, &h) == mgNoErr && h) {
    if (AZGetHandleSize(h) < 1 && AZSetHandleSize(h, 1)) return mFullErr;
    (*h)[0] = value;
    return RChanged(h);
  }
  h = AZNewHClr(2);
  if (!h) return mFullErr;
  (*h)[0] = value;
  static const uInt8 kNoName[1] = {0};
  MgErr err = RAdd(h, rf, kFLAG, id, kNoName);
  // Once RAdd succeeds the handle belongs to the resource file, so it is freed here only after a
  // failure.
  if (err) AZDisposeHandle(h);
  return err;
}

// 'FLAG' 1500 server on, 1501 = 5, 1502 = 0.
MgErr SetAppFlags(ResFileRefNum rf, bool server) {
  if (MgErr err = SetFlag(rf, 1500, server ? 1 : 0)) return err;
  if (MgErr err = SetFlag(rf, 1501, 5)) return err;
  return SetFlag(rf, 1502, 0);
}

// The old application's server is removed before the new one is
// registered; its registration strings are kept for the new registration.
void UnregisterOldAppServer(BuildSettings *s) {
  // Failures in this step do not stop the build: without a readable old application or a known
  // form of registration, nothing is removed.
  if (FExists(s->appPath) != 1) return;
  OldAppInfo info;
  MgErr err = ReadOldApplication(s->appPath, &info);
  if (err) {
    DBPrintf("BuildApplication: the old application could not be read (err= %ld)", static_cast<long>(err));
    return;
  }
  if (!info.hasServer || !info.haveStrings) return;
  if (!OldServerStringsAreSafe(info)) {
    DBPrintf("BuildApplication: the old application's server registration is not in a known form; nothing removed");
    return;
  }
  // Kept for the build, whatever its length.
  if (!s->oldServerStrings) {
    // Packed as a two-byte count, high byte first, and then strings with a length byte each: "ab"
    // and "c" become 00 02 02 61 62 01 63.
    std::vector<uInt8> bytes(2);
    bytes[0] = uInt8(info.registration.size() >> 8), bytes[1] = uInt8(info.registration.size());
    for (const std::string &r : info.registration) {
      // One length byte is enough, because these strings were read from Pascal strings of at most
      // 255 characters.
      bytes.push_back(uInt8(r.size()));
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    s->oldServerStrings = AZNewHandle(int32(bytes.size()));
    if (s->oldServerStrings) std::memcpy(*s->oldServerStrings, bytes.data(), bytes.size());
  }
  // The fifth string is read below, so a shorter list stops here; the strings saved above remain
  // for the new registration.
  if (info.registration.size() < 5 || !gHooks.unregisterAppServer) return;
  uInt8 server[256], s1[256], s3[256], s4[256], s5[256];
  ToPStr(info.serverName, server);
  ToPStr(info.registration[0], s1);
  ToPStr(info.registration[2], s3);
  ToPStr(info.registration[3], s4);
  ToPStr(info.registration[4], s5);
  // The hook takes the fourth string before the third, and the second is not passed.
  gHooks.unregisterAppServer(server, s1, s4, s3, s5, info.flag1501, info.flag1502);
}

// The application's resource file: a copy of "kxapp.rsc" of its own in the
// temporary folder with the flags, the server and the library code.
MgErr MakeAppResourceFile(BuildSettings *s, Path *out) {
  *out = nullptr;
  PathOwner source(FEmptyPath(nullptr));
  if (!source.get()) return mFullErr;
  if (MgErr err = AppLibsFile("kxapp.rsc", source.get())) return err;
  std::unique_ptr<kxplat::HostFile> file;
  Path temp = nullptr;
  MgErr err = UniqueTempFile("app", &temp, &file);
  if (!err) {
    FileOwner in;
    err = FMOpen(&in.fd, source.get(), openReadOnly, denyWriteOnly);
    if (!err) err = Fail(6);
    if (!err)
      err = CopyBlocks(in.fd, -1, [&](const uInt8 *p, int32 n) {
        size_t done = 0;
        return kx::file::MapHostErr(file->Write(p, size_t(n), &done));
      });
  }
  // Closes the written copy before it is opened again as a resource file.
  file.reset();
  if (err) {
    DBPrintf("BuildApplication: FCopy of rsrc ERROR= %ld... terminating build !!!", static_cast<long>(err));
    // Up to here the temporary file is removed by this function. Once its path has been handed
    // out, a later failure leaves the removal to BuildApplication.
    if (temp) FRemove(temp), FDisposePath(temp);
    return err;
  }
  const int32 rw = 0644;
  FSetAccessRights(temp, nullptr, nullptr, &rw);
  *out = temp;

  ResFileRefNum rf = 0;
  if ((err = ROpenFile(temp, openReadWrite, &rf, nullptr, nullptr)) != mgNoErr) return err;
  err = SetAppFlags(rf, s->hasServer);
  if (!err && s->hasServer) {
    uInt8 name[256];
    PStrCpy(name, s->serverName);
    if (!name[0]) {
      // The application's file name without its extension, squeezed.
      uInt8 leaf[256] = {};
      FNamePtr(s->appPath, leaf);
      std::string t = Text(leaf);
      const size_t dot = t.find_last_of('.');
      // Just the last extension is dropped: "my app.exe" gives "my app", which is squeezed to
      // "MyApp".
      if (dot != std::string::npos) t.resize(dot);
      uInt8 raw[256];
      ToPStr(t, raw);
      SqueezeServerName(raw, name);
      if (!name[0]) ToPStr("Kestrix", name);
    }
    // The test covers names made from the file name too. An application called "3dview.exe" would
    // give "3dview", which starts with a digit and stops the build.
    if (!ServerNameIsValid(name)) {
      DBPrintf("BuildApplication: the server name %p is not a valid name... terminating build !!!", name);
      err = mgArgErr;
    } else {
      // The old registration strings go along so that they can be used for the new registration;
      // they are null when none were kept.
      err = gHooks.registerAppServer ? gHooks.registerAppServer(s->appPath, name, rf, s->oldServerStrings)
                                     : MgErr(mgNotSupported);
    }
  }
  if (!err && s->library) {
    ResFileRefNum lib = 0;
    err = ArchiveOpen(s->library, &lib, 1, nullptr, nullptr);
    if (!err) {
      err = MergeLibraryCodeResources(lib, rf);
      // The library is closed after a failed merge as well, and the earlier error is the one
      // reported.
      const MgErr closed = ArchiveClose(lib);
      if (!err) err = closed;
    }
  }
  const MgErr closed = RCloseFile(rf);
  if (!err) err = closed;
  if (!err) err = Fail(8);
  if (err) DBPrintf("Problem merging resources: ERROR= %ld... terminating", static_cast<long>(err));
  return err;
}

}  // namespace

BuildAppNeighbours &BuildAppHooks() { return gHooks; }

// ---- The trailer ----

void AppTrailerBytes(const AppTrailer &t, uInt8 out[kAppTrailerSize]) {
  // The tag is followed by four 32-bit numbers at offsets 4, 8, 12 and 16. ParseAppTrailer reads
  // the same layout, so both must change together.
  std::memcpy(out, "APPB", 4);
  PutLE32(out + 4, t.version);
  PutLE32(out + 8, t.memory);
  PutLE32(out + 12, t.flags);
  PutLE32(out + 16, t.rsrcOffset);
}

bool ParseAppTrailer(const uInt8 bytes[kAppTrailerSize], AppTrailer *out) {
  if (std::memcmp(bytes, "APPB", 4) != 0) return false;
  out->version = GetLE32(bytes + 4);
  out->memory = GetLE32(bytes + 8);
  out->flags = GetLE32(bytes + 12);
  out->rsrcOffset = GetLE32(bytes + 16);
  return true;
}

// ---- Settings and names ----

void InitBuildSettings(BuildSettings *s) {
  *s = BuildSettings{};
  int32 memory = 0;
  // A missing, zero or negative entry leaves the default that BuildSettings starts with.
  if (CfgGetKey(kCfgInteger, kCfgAppMemorySize, &memory) == mgNoErr && memory > 0) s->memory = memory;
}

void DisposeBuildSettings(BuildSettings *s) {
  if (s->library) FDisposePath(s->library);
  if (s->appPath) FDisposePath(s->appPath);
  if (s->oldServerStrings) AZDisposeHandle(s->oldServerStrings);
  // Clearing the fields makes a second call do nothing.
  s->library = s->appPath = nullptr;
  s->oldServerStrings = nullptr;
}

// Removes the blanks and capitalises the letter after each, and the first one: "my data server"
// becomes "MyDataServer". The result is built in a buffer, so in and out may be the same string,
// as EditServerName may need.
void SqueezeServerName(ConstPStr in, PStr out) {
  uInt8 buf[256];
  int32 n = 0;
  bool afterBlank = true;
  for (int32 i = 1; i <= in[0]; ++i) {
    uInt8 c = in[i];
    if (c == ' ') {
      afterBlank = true;
      continue;
    }
    if (afterBlank && c >= 'a' && c <= 'z') c = uInt8(c - 'a' + 'A');
    afterBlank = false;
    buf[++n] = c;
  }
  buf[0] = uInt8(n);
  std::memcpy(out, buf, size_t(n) + 1);
}

bool ServerNameIsValid(ConstPStr name) { return name && IsIdentifier(Text(name), 63); }

// ---- An existing application file ----

MgErr ReadOldApplication(Path app, OldAppInfo *out) {
  *out = OldAppInfo{};
  FileOwner in;
  if (MgErr err = FMOpen(&in.fd, app, openReadOnly, denyWriteOnly)) return err;
  int32 size = 0;
  if (MgErr err = FGetEOF(in.fd, &size)) return err;
  // A file too short for a trailer, or without the tag, is not an error: it returns mgNoErr with
  // hasServer still false.
  if (size < kAppTrailerSize) return mgNoErr;
  uInt8 tail[kAppTrailerSize];
  int32 got = 0;
  if (MgErr err = FMSeek(in.fd, size - kAppTrailerSize, fStart)) return err;
  if (MgErr err = FMRead(in.fd, kAppTrailerSize, &got, tail)) return err;
  if (got != kAppTrailerSize || !ParseAppTrailer(tail, &out->trailer)) return mgNoErr;
  out->hasServer = out->trailer.version > 2 && (out->trailer.flags & kAppHasServer);
  if (!out->hasServer) return mgNoErr;
  // The resource part lies between the stub and the trailer.
  const int32 offset = out->trailer.rsrcOffset;
  // The offset comes from the file, so it is checked before use; it may equal the trailer's
  // position, which gives an empty resource part.
  if (offset < 0 || offset > size - kAppTrailerSize) return rFNotFound;
  if (MgErr err = FMSeek(in.fd, offset, fStart)) return err;
  std::unique_ptr<kxplat::HostFile> file;
  Path temp = nullptr;
  if (MgErr err = UniqueTempFile("oldapp", &temp, &file)) return err;
  PathOwner tempOwner(temp);
  // The resource part is copied into a file of its own because ROpenFile opens a path, not a range
  // within a file.
  MgErr err = CopyBlocks(in.fd, size - kAppTrailerSize - offset, [&](const uInt8 *p, int32 n) {
    size_t done = 0;
    return kx::file::MapHostErr(file->Write(p, size_t(n), &done));
  });
  file.reset();
  ResFileRefNum rf = 0;
  if (!err) err = ROpenFile(temp, openReadOnly, &rf, nullptr, nullptr);
  if (!err) {
    std::string s;
    // Strings are numbered from 1 and the list ends at the first missing one, so registration[0]
    // holds string 1.
    for (int32 n = 1; n <= 255 && ListString(rf, kServerStringsList, n, &s); ++n) out->registration.push_back(s);
    // A missing name leaves serverName empty, which OldServerStringsAreSafe then refuses.
    ListString(rf, kServerNameList, 1, &out->serverName);
    out->flag1501 = FirstFlagByte(rf, 1501);
    out->flag1502 = FirstFlagByte(rf, 1502);
    out->haveStrings = true;
    RCloseFile(rf);
  }
  // The file is deleted while the path is still valid; tempOwner releases just the path.
  FRemove(temp);
  return err;
}

bool OldServerStringsAreSafe(const OldAppInfo &info) {
  if (!IsIdentifier(info.serverName, 63)) return false;
  // Strings 1, 3, 4 and 5 name registry keys and values.
  for (size_t i : {size_t(0), size_t(2), size_t(3), size_t(4)}) {
    // Missing strings are passed over here; the caller checks for all five before it uses them.
    if (i >= info.registration.size()) continue;
    const std::string &s = info.registration[i];
    if (!IsBracedGuid(s) && !IsDottedName(s)) return false;
  }
  return true;
}

// ---- Merging library code ----

MgErr MergeLibraryCodeResources(ResFileRefNum library, ResFileRefNum app) {
  // The directory type is left out, because its own resource id does not stand for a member.
  static const int32 kMemberTypes[] = {kCPRF, kKXSBType, kLIsbType, kPLATType};
  // The ids the library's members use, and those the application file has
  // taken already.
  std::set<int32> libIds, appIds;
  for (int32 type : kMemberTypes) {
    int32 n = 0;
    if (RCount(library, type, &n) != mgNoErr) n = 0;
    for (int32 i = 1; i <= n; ++i) {
      UHandle h = nullptr;
      int32 id = 0, t = 0;
      uInt8 name[256];
      // A member's resources share one id across these types, and the set keeps it once, so that
      // they all move together.
      if (RGetInd(library, type, i, &h) == mgNoErr && h && RGetInfo(h, &id, &t, name) == mgNoErr) libIds.insert(id);
    }
    if (RCount(app, type, &n) != mgNoErr) n = 0;
    for (int32 i = 1; i <= n; ++i) {
      UHandle h = nullptr;
      int32 id = 0, t = 0;
      uInt8 name[256];
      if (RGetInd(app, type, i, &h) == mgNoErr && h && RGetInfo(h, &id, &t, name) == mgNoErr) appIds.insert(id);
    }
  }
  // A member whose id is taken moves, with all of its resources, to an id
  // that no type of either file uses.
  std::vector<std::pair<int32, int32>> moved;
  for (int32 id : libIds) {
    if (!appIds.count(id)) continue;
    int32 fresh = 0;
    for (int32 tries = 0; tries < 100000 && !fresh; ++tries) {
      // RUniqueID is asked about one type, so its answer is checked against the ids of all member
      // types in both files. The number of tries is bounded, as it may repeat an answer.
      const int32 candidate = RUniqueID(app, kCPRF);
      if (candidate > 0 && !appIds.count(candidate) && !libIds.count(candidate)) fresh = candidate;
    }
    if (!fresh) return rAddFailed;
    // Taken at once, so that the next member that has to move cannot get the same id.
    appIds.insert(fresh);
    moved.push_back({id, fresh});
  }
  // With library ids 5 and 7 and 5 taken in the application, 5 might map to 9 while 7 stays. A new
  // id is never one of the library's, so moves cannot chain.
  auto mapped = [&](int32 id) {
    for (auto &m : moved)
      if (m.first == id) return m.second;
    return id;
  };
  static const int32 kAllTypes[] = {kADir, kCPRF, kKXSBType, kLIsbType, kPLATType};
  for (int32 type : kAllTypes) {
    int32 n = 0;
    if (RCount(library, type, &n) != mgNoErr) n = 0;
    for (int32 i = 1; i <= n; ++i) {
      UHandle h = nullptr;
      int32 id = 0, t = 0, attrs = 0;
      uInt8 name[256] = {};
      MgErr err = RGetInd(library, type, i, &h);
      if (!err) err = RGetInfo(h, &id, &t, name);
      if (!err) err = RGetAttrs(h, &attrs);
      UHandle copy = nullptr;
      if (!err) {
        const int32 size = AZGetHandleSize(h);
        // The original handle stays with the library, so the application file is given a copy.
        copy = AZNewHandle(size);
        if (!copy) err = mFullErr;
        else std::memcpy(*copy, *h, size_t(size));
      }
      const int32 to = type == kADir ? id : mapped(id);
      if (!err && type == kADir && !moved.empty()) {
        // The directory names its members by id: it follows the moves.
        std::vector<ArchiveDirEntry> entries;
        err = ArchiveParseDirectory(*copy, AZGetHandleSize(copy), &entries);
        if (!err) {
          for (ArchiveDirEntry &e : entries) e.id = mapped(e.id);
          std::vector<uInt8> bytes;
          ArchiveWriteDirectory(entries, &bytes);
          // The handle is resized to fit the rewritten directory, whose length need not match the
          // old one.
          if (AZSetHandleSize(copy, int32(bytes.size()))) err = mFullErr;
          else std::memcpy(*copy, bytes.data(), bytes.size());
        }
      }
      if (!err) err = RAdd(copy, app, type, to, name);
      if (!err) {
        // RAdd has taken the copy; clearing the pointer keeps the disposal below from freeing it.
        copy = nullptr;
        UHandle added = nullptr;
        if (RGet(app, type, to, &added) == mgNoErr && added) RSetAttrs(added, attrs & ~resChanged);
      }
      if (copy) AZDisposeHandle(copy);
      if (h) RRelease(h);
      if (err) {
        // Unpacks the type code, high byte first, into text for the message.
        const char code[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
        DBPrintf("err=%ld  theID=%ld  theType='%.4s'", static_cast<long>(err), static_cast<long>(to), code);
        return err;
      }
    }
  }
  return mgNoErr;
}

// ---- Building ----

MgErr BuildApplication(BuildSettings *s) {
  if (!s || !s->appPath) return mgArgErr;
  if (auto *show = SaveTreeHooks().progressShow) show(kBuildDialog);
  LoadNeighbours &ui = LoadNeighbourHooks();
  if (ui.busyCursor) ui.busyCursor(1);
  AppTrailer trailer;
  trailer.memory = s->memory;
  trailer.flags = (s->library ? kAppHasLibrary : 0) | (s->hasServer ? kAppHasServer : 0);

  PathOwner stub(FEmptyPath(nullptr));
  MgErr err = stub.get() ? AppLibsFile("kxapp.lib", stub.get()) : MgErr(mFullErr);
  // Must come before MakeAppResourceFile, which hands the strings saved here to the new
  // registration.
  if (!err) UnregisterOldAppServer(s);

  // The application is written beside the target and takes its place only
  // when it is whole: the old application stays until then.
  std::string text, host;
  if (!err) err = kx::file::NativeName(s->appPath, &text, &host);
  kxplat::FileReplacement out;
  if (!err) err = kx::file::MapHostErr(out.Begin(host, 0755));
  int64_t written = 0;
  // Counts the bytes of each part as they are written. When the stub is done and the resources
  // have not begun, the total is the stub's size.
  auto write = [&](const uInt8 *p, int32 n) {
    written += n;
    return kx::file::MapHostErr(out.Write(p, size_t(n)));
  };
  if (!err) {
    FileOwner in;
    err = FMOpen(&in.fd, stub.get(), openReadOnly, denyWriteOnly);
    if (!err) err = CopyBlocks(in.fd, -1, write);
    if (!err) err = Fail(5);
    if (err) DBPrintf("BuildApplication: FCopy of AppLibs code err= %ld... terminating build !!!", static_cast<long>(err));
  }
  Path rsrc = nullptr;
  if (!err) err = MakeAppResourceFile(s, &rsrc);
  // Frees the path at the end of the function; the file itself is removed further down, whether
  // the build worked or not.
  PathOwner rsrcOwner(rsrc);
  if (!err) {
    // The stub's size: where the resource file begins.
    if (written > 0x7FFFFFFF) err = fIOErr;
    // With a stub of 100000 bytes and 40000 bytes of resources, the offset is 100000 and the
    // trailer starts at 140000.
    trailer.rsrcOffset = int32(written);
    FileOwner in;
    if (!err) err = FMOpen(&in.fd, rsrc, openReadOnly, denyWriteOnly);
    if (err) DBPrintf("BuildApplication: FMOpen (for appPath) err= %ld... terminating build !!!", static_cast<long>(err));
    if (!err) err = CopyBlocks(in.fd, -1, write);
    if (!err) err = Fail(9);
  }
  if (!err) {
    uInt8 bytes[kAppTrailerSize];
    AppTrailerBytes(trailer, bytes);
    // The trailer has to come last, because ReadOldApplication looks for it at a fixed distance
    // from the end.
    err = write(bytes, kAppTrailerSize);
  }
  if (!err) err = kx::file::MapHostErr(out.Commit());
  else out.Abandon();
  if (!err) {
    const int32 exec = 0755;
    FSetAccessRights(s->appPath, nullptr, nullptr, &exec);
  }
  if (rsrc) FRemove(rsrc);
  if (auto *hide = SaveTreeHooks().progressHide) hide(kBuildDialog);
  if (ui.busyCursor) ui.busyCursor(0);
  if (s->oldServerStrings) {
    AZDisposeHandle(s->oldServerStrings);
    s->oldServerStrings = nullptr;
  }
  return err;
}

// ---- Dialog 4002 ----

BuildAppDialog::BuildAppDialog(BuildSettings *s) : settings_(s) {
  // The dialog works on its own copy of the path, so closing it without Commit leaves the settings
  // as they were.
  if (s->library) {
    library_ = CopyOf(s->library);
    libraryOn_ = library_ != nullptr;
  }
  serverOn_ = s->hasServer != 0;
  PStrCpy(name_, s->serverName);
}

BuildAppDialog::~BuildAppDialog() {
  if (library_) FDisposePath(library_);
}

bool BuildAppDialog::ChooseLibrary() {
  LoadNeighbours &ui = LoadNeighbourHooks();
  if (!ui.fileDialog) return false;
  uInt8 prompt[256];
  LoadListText(kBuildPromptList, 13, "Choose the VI library to include:", prompt);
  Path chosen = FEmptyPath(nullptr);
  if (!chosen) return false;
  // A cancelled dialog or a file that is not a VI library leaves the earlier choice in place.
  if (ui.fileDialog(prompt, kKXARType, 0, chosen) != 1 || !IsVILibraryFile(chosen)) {
    FDisposePath(chosen);
    return false;
  }
  if (library_) FDisposePath(library_);
  library_ = chosen;
  return true;
}

void BuildAppDialog::ClickLibraryBox() {
  if (libraryOn_) {
    // The path is kept, so ticking the box again brings the library back without asking.
    libraryOn_ = false;
    return;
  }
  libraryOn_ = library_ != nullptr || ChooseLibrary();
}

void BuildAppDialog::ChooseLibraryAgain() {
  if (libraryOn_) ChooseLibrary();
}

void BuildAppDialog::ClickServerBox() { serverOn_ = !serverOn_; }

void BuildAppDialog::EditServerName(ConstPStr text) { SqueezeServerName(text, name_); }

bool BuildAppDialog::Greyed(int32 item) const {
  switch (item) {
    case 2:
    case 3: return !libraryOn_;
    case 5: return !serverOn_;
    default: return false;
  }
}

void BuildAppDialog::Commit() {
  if (settings_->library) FDisposePath(settings_->library);
  // The settings get a copy of their own, because the destructor frees library_.
  settings_->library = libraryOn_ ? CopyOf(library_) : nullptr;
  settings_->hasServer = serverOn_;
  PStrCpy(settings_->serverName, name_);
}

// ---- The command ----

namespace {

void BuildAlert(int32 item, const char *fallback) {
  uInt8 text[256];
  LoadListText(kBuildTextList, item, fallback, text);
  LoadAlert(text);
}

// With a library: it must have members, the first of them top level (the
// library editor is offered until it has).
MgErr CheckTopLevelVIs(Path library) {
  for (int32 round = 0; round < 100; ++round) {
    ResFileRefNum lib = 0;
    // Opened anew in each round, so that changes made in the editor are seen, and closed again
    // before the editor runs.
    if (MgErr err = ArchiveOpen(library, &lib, 1, nullptr, nullptr)) return err;
    ArchiveListOut out;
    out.typesAndFlags = AZNewHandle(0);
    out.names = AZNewHandle(0);
    MgErr err = out.typesAndFlags && out.names ? ArchiveListEntries(lib, 2, 0, out) : MgErr(mFullErr);
    ArchiveClose(lib);
    int32 count = 0, firstFlags = 0;
    if (!err && AZGetHandleSize(out.names) >= 4) std::memcpy(&count, *out.names, 4);
    // The flags of the first entry are its first four bytes; they are read just when a whole
    // 8-byte entry is present.
    if (!err && count > 0 && AZGetHandleSize(out.typesAndFlags) >= 8) std::memcpy(&firstFlags, *out.typesAndFlags, 4);
    if (out.typesAndFlags) AZDisposeHandle(out.typesAndFlags);
    if (out.names) AZDisposeHandle(out.names);
    if (err) return err;
    if (count <= 0) {
      BuildAlert(9, "The VI library holds no VIs.");
      // The user has been told already, and cancelError keeps BuildApplicationCommand from showing
      // a second alert.
      return cancelError;
    }
    if (firstFlags & kArchiveTopLevel) return mgNoErr;
    BuildAlert(2, "Mark at least one VI of the library as top level.");
    err = gHooks.editLibrary ? gHooks.editLibrary(library) : ArchiveEditDialog(library);
    if (err) return err;
  }
  return cancelError;
}

MgErr ChooseApplicationPath(BuildSettings *s) {
  LoadNeighbours &ui = LoadNeighbourHooks();
  std::string name = "kxrt";
  if (s->library) {
    uInt8 leaf[256] = {};
    FNamePtr(s->library, leaf);
    name = Text(leaf);
    uInt8 ext[256];
    // A name of four characters or fewer is left whole. "tools.kxa" becomes "tools" and then
    // "tools.EXE".
    if (name.size() > 4) ToPStr(name.substr(name.size() - 4), ext);
    if (name.size() > 4 && PStrCaseCmp(ext, reinterpret_cast<ConstPStr>("\x04.kxa")) == 0) name.resize(name.size() - 4);
  }
  name += ".EXE";
  uInt8 prompt[256], format[256], def[256];
  ToPStr(name, def);
  LoadListText(kBuildPromptList, 11, "Save the application as \"%p\":", format);
  PPrintfp(prompt, format, def);
  if (!ui.fileDialog) return cancelError;
  Path chosen = FEmptyPath(nullptr);
  if (!chosen) return mFullErr;
  if (ui.fileDialog(prompt, 0, 0, chosen) != 1) {
    FDisposePath(chosen);
    return cancelError;
  }
  // The old path is freed only after a new one has been chosen, so cancelling keeps it.
  if (s->appPath) FDisposePath(s->appPath);
  s->appPath = chosen;
  return mgNoErr;
}

}  // namespace

MgErr BuildApplicationCommand() {
  BuildSettings s;
  InitBuildSettings(&s);
  MgErr err = mgNoErr;
  {
    // The block ends the dialog's life, and with it its copy of the library path, before the
    // library is opened.
    BuildAppDialog dialog(&s);
    err = gHooks.buildDialog ? gHooks.buildDialog(&dialog) : MgErr(cancelError);
    if (!err) dialog.Commit();
  }
  if (!err && s.library) err = CheckTopLevelVIs(s.library);
  if (!err) err = ChooseApplicationPath(&s);
  if (!err) err = BuildApplication(&s);
  // Cancelling at any stage ends quietly, without an alert.
  if (err && err != cancelError) {
    // The build wrote nothing over the target: an old application stays.
    DBPrintf("BuildApplication:  err= %ld... build terminated !!!", static_cast<long>(err));
    uInt8 text[256];
    LoadListText(kBuildTextList, 1, "The application could not be built.", text);
    LoadNeighbours &ui = LoadNeighbourHooks();
    if (ui.errorAlert) ui.errorAlert(err, text);
    else LoadAlert(text);
  } else if (!err) {
    int32 quiet = 0;
    // If the setting cannot be read, quiet is 0 and the success message is shown.
    if (CfgGetKey(kCfgBoolean, kCfgBuildAppNoAlert, &quiet) != mgNoErr) quiet = 0;
    if (!quiet) BuildAlert(5, "The application was built.");
  }
  // Reached after success, failure and cancelling alike, so the paths are freed on each of them.
  DisposeBuildSettings(&s);
  return err;
}
