// The member operations exported to external code: adding a file to a VI
// library and deleting, moving or copying a member out of one. Each
// failure has a status code whose text (string list 14551) becomes the
// caller's message.
#include <cstring>

#include "bigendian.h"
#include "mainchain.h"
#include "kxarchive.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "kxinstrrec.h"

// Carries out member operations on libraries for callers that hold only paths. AddKXAFileStatus
// and RemoveKXAFileStatus do the work: they check the arguments, split the member path into
// library and name, and change the library through ArchiveOpen, a member call and ArchiveClose,
// dropping the changes if the member call fails. They report an error together with a status code.
// AddKXAFile and RemoveKXAFile wrap them and turn the status into text. A file or library that the
// call itself created is removed again when the operation fails.
MgErr ArchiveDropChanges(ResFileRefNum rfn);

namespace {

constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"), kKXSB = kx::FourCC("KXSB"), kRMNU = kx::FourCC("RMNU");

// A name the file system can hold: the checker of the user interface when
// it is there, else the file manager's test (without a message).
MgErr CheckName(ConstPStr name, PStr message) {
  // Cleared first, because the file manager's test writes no text and the caller may still read
  // the message.
  if (message) message[0] = 0;
  if (auto check = ArchiveHookTable().checkName) return check(name, message);
  return FValidateName(name, nullptr, 0, nullptr, nullptr) ? mgArgErr : mgNoErr;
}

bool ValidPosition(const ArchivePalettePos &p) {
  // Row and column must both be -1, meaning no position, or both be zero or more: (-1, -1) and (2,
  // 0) pass, (-1, 3) does not.
  return (p.row == -1 && p.column == -1) || (p.row >= 0 && p.column >= 0);
}

// The version word of a VI file's own header, or the engine's.
uInt32 FileVersion(ResFileRefNum rf, int32 type) {
  if (type != kKXIN && type != kKXCC) return kEngineVersion;
  UHandle h = nullptr;
  // The word lies at bytes 96 to 99, so at least 100 bytes are needed. A missing or shorter
  // resource falls back to the engine's version instead of failing the add.
  if (RGet(rf, kKXIN, 0, &h) != mgNoErr || AZGetHandleSize(h) < 100) return kEngineVersion;
  return kx::LoadBE<uInt32>(*h + 96);
}

struct Names {
  uInt8 member[256] = {};
  Path library = nullptr;
  // Frees the library path on every return of the functions that hold a Names. A copied Names
  // would free the same path twice.
  ~Names() {
    if (library) FDisposePath(library);
  }
};

}  // namespace

void ArchiveStatusText(int32 code, PStr out) {
  // Code 0 means there is nothing to report and gives an empty string.
  out[0] = 0;
  if (code) GetMainResString(kArchiveStatusList, code, out);
}

MgErr AddKXAFileStatus(Path member, Path file, const ArchivePalettePos *pos, Bool32 posRequired, int32 *status,
                       PStr checkerMessage) {
  *status = kArcOK;
  if (checkerMessage) checkerMessage[0] = 0;
  // Sets the status and hands the error back, so that a failure can be reported in one return
  // statement.
  auto fail = [&](int32 code, MgErr err) {
    *status = code;
    return err;
  };
  if (!member || !file) return fail(kArcNoMemberName, mgArgErr);
  // A member path that is not absolute names no library: refused.
  if (!FIsAbsPath(member)) return fail(kArcNotAbsolute, mgArgErr);
  ResFileRefNum rf = 0;
  int32 type = 0;
  MgErr err = ROpenFile(file, openReadOnly, &rf, &type, nullptr);
  if (err) {
    // A menu file need not be a resource file. If the hook recognises it, the add goes on with
    // type RMNU and no open file, which is why rf is 0 from here on.
    auto isMenu = ArchiveHookTable().isRTMenuFile;
    if (!isMenu || !isMenu(file)) return fail(kArcNotResourceFile, err);
    type = kRMNU;
    rf = 0;
  } else if (type != kKXSB && type != kRMNU && type != kKXCC && type != kKXIN) {
    RCloseFile(rf);
    return fail(kArcBadFileType, mgArgErr);
  }
  // Clearing rf makes a second call harmless. Every early return below must call this first, or
  // the source file stays open.
  auto closeFile = [&] {
    if (rf) RCloseFile(rf);
    rf = 0;
  };
  const bool codeOrMenu = type == kKXSB || type == kRMNU;
  // The two types KXSB and RMNU are exempt from the demand for a position.
  if (posRequired && !codeOrMenu) {
    if (!pos) return closeFile(), fail(kArcNoPalettePos, mgArgErr);
    if (!ValidPosition(*pos)) return closeFile(), fail(kArcBadPalettePos, mgArgErr);
  }
  Names n;
  uInt8 fileName[256] = {};
  if (FNamePtr(member, n.member) || !n.member[0]) return closeFile(), fail(kArcNoMemberName, mgArgErr);
  n.library = FEmptyPath(nullptr);
  // The member path without its last name must still name something, since that remainder is the
  // library.
  if (!n.library || FDirName(member, n.library) || FDepth(n.library) < 1)
    return closeFile(), fail(kArcNoLibraryPath, n.library ? mgArgErr : mFullErr);
  if (FNamePtr(file, fileName) || !fileName[0]) return closeFile(), fail(kArcNoFileName, mgArgErr);
  if (CheckName(fileName, nullptr)) return closeFile(), mgArgErr;

  bool created = false;
  switch (FExists(n.library)) {
    case 0: {
      uInt8 libName[256] = {};
      FNamePtr(n.library, libName);
      // ArchiveCreate builds the palette titles from this name up to its first dot: "tools.kxa"
      // gives "tools VIs" and "tools Ctrls".
      if ((err = ArchiveCreate(n.library, libName, 0))) return closeFile(), fail(kArcCreateFailed, err);
      created = true;
      break;
    }
    case 2: return closeFile(), fail(kArcLibraryIsFolder, fDupPath);
    default:
      if (!IsVILibraryFile(n.library)) return closeFile(), fail(kArcNotLibrary, mgArgErr);
  }
  ResFileRefNum lib = 0;
  err = ArchiveOpen(n.library, &lib, openReadWrite, nullptr, nullptr);
  if (err) {
    *status = kArcOpenFailed;
  } else {
    // ArchiveAddMember would replace a member of the same name, so the name is looked up first.
    // Only fNotFound lets the add proceed; a successful lookup becomes fDupPath, and other errors
    // pass through.
    const MgErr found = ArchiveFindEntry(lib, n.member, nullptr, nullptr, nullptr);
    if (found != fNotFound) {
      *status = kArcMemberExists;
      err = found ? found : fDupPath;
    } else if ((err = ArchiveAddMember(lib, file, n.member, type, FileVersion(rf, type), nullptr, pos != nullptr))) {
      *status = kArcAddFailed;
    }
    // A failed add leaves nothing behind: the copy's changes are dropped.
    if (err) ArchiveDropChanges(lib);
    // The close runs after a failure too. It is also the step that puts the changed copy in the
    // library's place, so its error counts as a failed add.
    const MgErr closed = ArchiveClose(lib);
    if (!err && closed) {
      err = closed;
      *status = kArcAddFailed;
    }
  }
  // The source stays open until here because FileVersion reads its header during the add.
  closeFile();
  // A library made for this add is not left behind empty; one that existed before is kept.
  if (err && created) FRemove(n.library);
  return err;
}

MgErr RemoveKXAFileStatus(Path member, Path dest, ArchivePalettePos *pos, int32 mode, int32 *type, int32 *status,
                          PStr checkerMessage) {
  *status = kArcOK;
  if (checkerMessage) checkerMessage[0] = 0;
  if (type) *type = 0;
  if (pos) *pos = ArchivePalettePos{-1, -1};
  auto fail = [&](int32 code, MgErr err) {
    *status = code;
    return err;
  };
  // Mode 0 deletes the member, 1 moves it out to dest and 2 copies it out. Mode 0 does not look at
  // dest.
  if (mode < 0 || mode > 2) return fail(kArcBadMode, mgArgErr);
  if (!member || !FIsAbsPath(member)) return fail(kArcNotAbsolute, mgArgErr);
  const bool out = mode != 0;
  if (out) {
    if (!dest || !FIsAbsPath(dest)) return fail(kArcNotAbsolute, mgArgErr);
    if (FExists(dest) == 2) return fail(kArcDestIsFolder, mgArgErr);
    if (IsVILibraryFile(dest)) return fail(kArcDestIsLibrary, mgArgErr);
  }
  Names n;
  if (FNamePtr(member, n.member) || !n.member[0]) return fail(kArcNoMemberName, mgArgErr);
  bool made = false;
  if (out) {
    uInt8 destName[256] = {};
    if (FNamePtr(dest, destName) || !destName[0]) return fail(kArcNoFileName, mgArgErr);
    // The status stays kArcOK here although an error is returned, which tells RemoveKXAFile to
    // pass on the checker's own message.
    if (MgErr err = CheckName(destName, checkerMessage)) return err;
    // Asked before unpacking, which creates the file; afterwards a new file could not be told from
    // one that was already there.
    made = FExists(dest) == 0;
    int32 t = 0;
    if (MgErr err = ArchiveExtractMember(member, dest, nullptr, &t, pos)) {
      if (made) FRemove(dest);
      return fail(kArcUnpackFailed, err);
    }
    if (type) *type = t;
  }
  MgErr err = mgNoErr;
  // For a move, the member is removed after it has been unpacked, so a failed unpacking leaves the
  // library untouched.
  if (mode != 2) {
    n.library = FEmptyPath(nullptr);
    ResFileRefNum lib = 0;
    if (!n.library || FDirName(member, n.library) || FDepth(n.library) < 1) {
      err = fail(kArcNoLibraryPath, n.library ? mgArgErr : mFullErr);
    } else if ((err = ArchiveOpen(n.library, &lib, openReadWrite, nullptr, nullptr))) {
      *status = kArcOpenFailed;
    } else {
      if ((err = ArchiveRemoveMember(lib, n.member))) {
        *status = kArcRemoveFailed;
        // ArchiveRemoveMember may have rewritten the directory before it failed, so its partial
        // changes are forgotten before the close.
        ArchiveDropChanges(lib);
      }
      const MgErr closed = ArchiveClose(lib);
      if (!err && closed) {
        err = closed;
        *status = kArcRemoveFailed;
      }
    }
  }
  // A move that fails at the library takes back the file it created, so the member is not left in
  // both places.
  if (err && made) FRemove(dest);
  return err;
}

MgErr AddKXAFile(Path member, Path file, const ArchivePalettePos *pos, Bool32 posRequired, PStr message) {
  int32 status = 0;
  uInt8 checker[256];
  const MgErr err = AddKXAFileStatus(member, file, pos, posRequired, &status, checker);
  // The status selects the text, and success gives an empty message.
  if (message) ArchiveStatusText(status, message);
  return err;
}

MgErr RemoveKXAFile(Path member, Path dest, ArchivePalettePos *pos, PStr message, int32 mode, int32 *type) {
  int32 status = 0;
  uInt8 checker[256];
  const MgErr err = RemoveKXAFileStatus(member, dest, pos, mode, type, &status, checker);
  if (message) {
    // Status 0 covers both success and a name refused by the checker. The checker buffer is
    // emptied at the start of the call, so success yields an empty message and a refusal yields
    // the checker's text, if it gave one.
    if (status) ArchiveStatusText(status, message);
    else std::memcpy(message, checker, static_cast<size_t>(1 + checker[0]));
  }
  return err;
}
