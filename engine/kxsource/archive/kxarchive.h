// VI libraries (".kxa"): resource files of type KXAR holding VIs, custom
// controls, external code modules and run-time menus as packed members,
// with a directory ('ADir' 0), copies of each VI's icon, connector pane and
// description, and the palette menus of its VIs and controls.
//
// Open libraries are cached in two slots (read-only and writable). A
// writable library is a copy in the temporary folder that replaces the
// library, in one step, when it is closed with changes; inside a batch the
// copy stays open until the batch ends.
//
// Everything read from a library is outside input: the directory walk and
// the unpacking check every count, length and bit map against the resource
// that holds it and refuse what does not fit with 13.
#pragma once

#include "hooktable.h"

#include <cstddef>
#include <string>
#include <vector>

#include "mgbyteorder.h"
#include "bigendian.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

constexpr int32 kKXARType = kx::FourCC("KXAR");
constexpr int32 kKSTXCreator = kx::FourCC("KSTX");

// ---- Temporary folder ----

// The folder of the engine's temporary files. Until application start-up
// provides its private folder, it is a folder of this process's own made
// inside the host's temporary folder on first use; a start-up routine (or
// a test) replaces the procedure.
typedef MgErr (*TempFolderProc)(Path out);
// Makes this process's own temporary folder in `base` (a new path in
// *out), mode 0700, first removing the folders that processes which have
// ended left there (see vitemp.cpp).
MgErr MakeProcessTempFolder(Path base, Path *out);
void SetVITempFolderProc(TempFolderProc proc);
MgErr VITempFolder(Path out);
// A path in the temporary folder named by `format` with its "%ld" filled
// with the process number.
MgErr VITempFilePath(ConstCStr format, Path out);
// Removes the folder made by the default procedure, when empty.
void DisposeVITempFolder();

// ---- Member packing ----

// A packed member: int32 L (the unpacked length), a bit map of (L + 7) / 8
// bytes (bit k of byte j set: byte 8j + k is the next literal; clear: a
// zero), then the non-zero bytes.
constexpr int32 kArchiveChunk = 51200;
// The packed form of n bytes into a new AZ handle; 2 for memory.
MgErr ArchivePackBytes(const uInt8 *data, int32 n, UHandle *out);
// The packed form of a file, read in 51200-byte chunks.
MgErr ArchivePackFile(Path file, UHandle *out);
// 0 and the unpacked length when the packed data holds together: the bit
// map fits, the literals are exactly those the map asks for and no bit past
// the end is set. 13 otherwise, and for L = 0 (an empty member cannot be
// unpacked).
MgErr ArchiveCheckPacked(const uInt8 *packed, int32 size, int32 *length);
// Unpacks into a new AZ handle; 13 when damaged, 2 for memory.
MgErr ArchiveUnpackBytes(const uInt8 *packed, int32 size, UHandle *out);
// Unpacks into a file, created or replaced, 51200 bytes at a time; a failed
// write leaves the file empty and is returned.
MgErr ArchiveUnpackToFile(const uInt8 *packed, int32 size, Path dest);
// Whether packing uses the processor's byte shuffle where it has one (the
// default) or the plain loops; the answer is whether the shuffle is used.
// Both give the same bytes; tests and benchmarks run each.
Bool32 ArchiveUseByteShuffle(Bool32 on);
// Members below this length may be unpacked into memory: the integer
// setting "maxVISizeForMemoryUncompress" (default 250000), read once.
int32 ArchiveMemoryUnpackLimit();

// ---- Directory ----

struct ArchiveDirEntry {
  int32 id = 0;          // resource id of all of the member's resources
  int32 type = 0;        // KXIN, KXCC, KXSB or RMNU
  uInt32 version = 0;    // VIVersionCode
  int32 flags = 0;       // kArchiveTopLevel
  int32 word16 = 0, word20 = 0;
  uInt32 mdate = 0, cdate = 0;
  uInt8 name[256] = {};  // PStr
};
enum : int32 { kArchiveTopLevel = 0x10 };
constexpr int32 kArchiveDirHeaderSize = 24;
constexpr int32 kArchiveDirVersion = 2;
// The bytes an entry with a name of n characters takes.
inline int32 ArchiveDirEntrySize(int32 n) { return 36 + 4 * (n / 4); }
// Reads a directory resource; 13 when it does not hold together.
MgErr ArchiveParseDirectory(const uInt8 *bytes, int32 size, std::vector<ArchiveDirEntry> *out);
// The resource bytes of a directory.
void ArchiveWriteDirectory(const std::vector<ArchiveDirEntry> &entries, std::vector<uInt8> *out);

// ---- Palette menus ----

// One item of a 'PLM2' palette menu: int16 member id (0 a free slot), a
// byte of bits, a byte of item kind (5 VI, 1 control), int32 -1, and the
// procedure name padded to an even total.
struct ArchivePaletteItem {
  int16 id = 0;
  uInt8 bits = 0;
  uInt8 kind = 0;
  int32 ref = 0;
  uInt8 proc[256] = {};
};
struct ArchivePalette {
  int16 columns = 0;
  std::vector<ArchivePaletteItem> items;
  std::vector<std::vector<uInt8>> titles;  // 'CPST': one title per item (bytes of the PStr body)
};
enum : int32 { kPaletteVIs = -1, kPaletteControls = -2 };
enum : int32 { kPaletteKindVI = 5, kPaletteKindControl = 1 };
// 13 when the bytes do not hold together.
MgErr ArchiveParsePaletteItems(const uInt8 *bytes, int32 size, bool old, ArchivePalette *out);
MgErr ArchiveParsePaletteTitles(const uInt8 *bytes, int32 size, ArchivePalette *out);
void ArchiveWritePaletteItems(const ArchivePalette &p, std::vector<uInt8> *out);
void ArchiveWritePaletteTitles(const ArchivePalette &p, std::vector<uInt8> *out);

MgErr ArchiveCreatePaletteMenu(ResFileRefNum lib, int32 menuId);
MgErr ArchiveAddPaletteEntry(ResFileRefNum lib, int32 menuId, int32 memberId, ConstPStr name);
MgErr ArchiveRemovePaletteEntry(ResFileRefNum lib, ConstPStr name);
MgErr ArchiveSetPaletteFlags(ResFileRefNum lib, int32 menuId, ConstPStr name, int32 setBits, int32 clearBits);
// Adds the palette's icon, 'ICN#' -1 "paletteMenu" or -2 "ctlMenu", a copy
// of image 6001 or 6002 of the main resource file (through the hook when one
// is installed). Without the main resource file or that image, nothing.
MgErr ArchiveCopyPaletteImage(ResFileRefNum lib, int32 menuId);
// Reads the palette of a kind as it stands in the library.
MgErr ArchiveReadPalette(ResFileRefNum lib, int32 menuId, ArchivePalette *out);

// ---- Libraries ----

extern "C" MgErr ArchiveCreate(Path path, ConstPStr name, Bool32 createAlways);
// mode 1 read-only, 0 writable.
MgErr ArchiveOpen(Path library, ResFileRefNum *rfn, int32 mode, int32 *type, int32 *creator);
MgErr ArchiveClose(ResFileRefNum rfn);
void ArchiveBeginBatch();
MgErr ArchiveEndBatch();

// 0, 7 when there is no such member, or the resource error.
MgErr ArchiveFindEntry(ResFileRefNum lib, ConstPStr name, int32 *type, int32 *id, uInt32 *version);
MgErr ArchiveGetMemberInfo(Path library, ConstPStr name, int32 *type);
// The file-type record of a member path (library path + member name).
struct ArchiveFileType {
  int32 type, creator;
  uInt32 cdate, mdate;
};
static_assert(sizeof(ArchiveFileType) == 16, "a file-type record is 16 bytes");
MgErr ArchivePathMemberInfo(Path member, ArchiveFileType *out);
// The member id, 0 when missing.
MgErr ArchiveMemberId(ResFileRefNum lib, ConstPStr name, int16 *id);

// Unpacks a member into `dest` or, when none is given, into a temporary
// file of its type; with `rfn` the result is opened as a read-only resource
// file (from memory when it was small enough and no destination was
// given). *written (may be null) receives the file written, null when the
// member was unpacked into memory. A temporary file is never one that is
// still open.
MgErr ArchiveExpandMemberToTemp(ResFileRefNum lib, ConstPStr name, Path dest, ResFileRefNum *rfn, int32 type,
                                Path *written);
struct ArchivePalettePos {
  int32 row, column;
};
MgErr ArchiveExtractMember(Path member, Path dest, ResFileRefNum *rfn, int32 *type, ArchivePalettePos *pos);
// Adds or replaces a member (found without case) from a file.
MgErr ArchiveAddMember(ResFileRefNum lib, Path file, ConstPStr name, int32 type, uInt32 version, int32 *id,
                       Bool32 noPalette);
// 15 when there is no such member.
MgErr ArchiveRemoveMember(ResFileRefNum lib, ConstPStr name);

// Listing. Sort modes: 0 directory order, 1 by name, 2 top-level members
// first, 3 top-level members last (then by name, without case). Each
// output may be null; handles are resized (in the zone that holds them).
struct ArchiveListOut {
  UHandle names = nullptr;          // int32 count, then the length-prefixed names
  UHandle typesAndFlags = nullptr;  // 8 bytes per entry: listing flags, type
  UHandle info = nullptr;           // 12 bytes per entry: listing flags, type, id
  UHandle versions = nullptr;       // 4 bytes per entry
  UHandle ids = nullptr;            // 4 bytes per entry
};
MgErr ArchiveListEntries(ResFileRefNum lib, int32 sortMode, Bool32 templatesByExtension, const ArchiveListOut &out);
extern "C" MgErr ArchiveDirList(Path library, UHandle names, UHandle typesAndFlags, int32 sortMode, UHandle ids);

Bool32 IsVILibraryFile(Path path);

// Walks files, unpacking library members; see archive.cpp.
typedef MgErr (*ArchiveFileProc)(ResFileRefNum rfn, int32 index, int32 fileType, void *user);
MgErr ArchiveForEachFile(const Path *paths, int32 count, int32 mode, ArchiveFileProc proc, void *user);

// Puts the contents of `source` in the place of `target` in one step
// through the platform's replacement (the target keeps its old contents
// until the new ones are complete); `source` stays.
MgErr ReplaceFileFrom(Path source, Path target);
// The same with the new contents given as bytes (those of a file just
// written, which need not be read back). `modDate` and `readOnly` (each may
// be null) get what FGetModDate would now give for the target.
MgErr ReplaceFileWith(const uInt8 *bytes, int32 size, Path target, uInt32 *modDate = nullptr,
                      Bool32 *readOnly = nullptr);
// Replaces a library by its changed copy; see archive.cpp.
MgErr ArchiveRescue(Path copy, Path library);
// Deletes the temporary files at shut-down.
void CleanUpArchive();
// Whether a library is open in either slot (a consistency check at
// shut-down and in tests).
Bool32 ArchiveAnyOpen();

// ---- Exported member operations ----

enum ArchiveStatusCode : int32 {
  kArcOK = 0,
  kArcNoMemberName = 1,
  kArcNoFileName = 2,
  kArcUnpackFailed = 3,
  kArcNoLibraryPath = 4,
  kArcOpenFailed = 5,
  kArcRemoveFailed = 6,
  kArcNotResourceFile = 7,
  kArcBadFileType = 8,
  kArcBadPalettePos = 9,
  kArcCreateFailed = 10,
  kArcAddFailed = 17,
  kArcLibraryIsFolder = 19,
  kArcNotLibrary = 21,
  kArcDestIsFolder = 22,
  kArcBadMode = 23,
  kArcNotAbsolute = 24,
  kArcDestIsLibrary = 25,
  kArcMemberExists = 26,
  kArcNoPalettePos = 27
};
constexpr int32 kArchiveStatusList = 14551;
// The message of a status: text c of string list 14551, empty for 0.
void ArchiveStatusText(int32 code, PStr out);

// The exported forms set `message` (a Str255, may be null) to the status
// text; the Status forms also report the status code.
extern "C" MgErr AddKXAFile(Path member, Path file, const ArchivePalettePos *pos, Bool32 posRequired, PStr message);
extern "C" MgErr RemoveKXAFile(Path member, Path dest, ArchivePalettePos *pos, PStr message, int32 mode,
                               int32 *type);
MgErr AddKXAFileStatus(Path member, Path file, const ArchivePalettePos *pos, Bool32 posRequired, int32 *status,
                       PStr checkerMessage);
MgErr RemoveKXAFileStatus(Path member, Path dest, ArchivePalettePos *pos, int32 mode, int32 *type, int32 *status,
                          PStr checkerMessage);

// ---- Library editor ----

// The state of the editor dialog (dialog 1500) over an open library.
struct ArchiveEditMember {
  uInt8 name[256] = {};
  int32 id = 0, type = 0;
  uInt32 mdate = 0, cdate = 0;
  int32 flags = 0;
  bool deleted = false;
};
struct ArchiveEditSelection {
  bool any = false;          // items 4 to 8 are greyed without one
  uInt32 cdate = 0, mdate = 0;
  uInt8 buttonText[256] = {};  // "Delete" or "Undelete" (string list 14552)
  bool topLevelShown = false;  // VIs and controls not marked for deletion
  bool topLevel = false;
};
class ArchiveEditor {
 public:
  explicit ArchiveEditor(ResFileRefNum lib) : lib_(lib) {}
  MgErr Load();
  const std::vector<ArchiveEditMember> &Members() const { return members_; }
  ResFileRefNum Library() const { return lib_; }
  // What items 4 to 8 show for a member (-1: no selection).
  ArchiveEditSelection Select(int32 index) const;
  void ToggleDelete(int32 index);
  void SetTopLevel(int32 index, bool on);
  // Writes the top-level flags and removes the members marked for deletion.
  MgErr Commit();

 private:
  ResFileRefNum lib_;
  std::vector<ArchiveEditMember> members_;
};
// Dialog 1500 over the editor: item 1 OK, 2 Cancel, 3 the list of members
// (those marked for deletion dimmed), 4 and 5 the selected member's
// creation and modification time, 6 its Delete or Undelete button, 7 its
// icon (34 x 34, framed), 8 its top-level check box. The dialog manager
// draws the items from what the box answers and hands it the user's
// actions.
class ArchiveEditDialogBox {
 public:
  enum : int32 { kOK = 1, kCancel = 2, kList = 3, kCreated = 4, kModified = 5, kDelete = 6, kIcon = 7, kTopLevel = 8 };
  enum : int32 { kIconFrame = 34 };  // the icon and a one-pixel frame around it
  explicit ArchiveEditDialogBox(ArchiveEditor *editor) : editor_(editor) {}
  ArchiveEditor *Editor() const { return editor_; }
  // Item 3.
  int32 Lines() const { return static_cast<int32>(editor_->Members().size()); }
  std::string Line(int32 line) const;
  bool Dimmed(int32 line) const;
  int32 Selected() const { return selected_; }
  void Select(int32 line);  // -1 or out of range: no selection
  // Items 4 to 8 are greyed without a selection; item 8 is shown only for
  // a VI or control not marked for deletion.
  bool Greyed(int32 item) const;
  bool Shown(int32 item) const;
  // Items 4 and 5 (the date, a space and the time), and item 6's text.
  std::string Text(int32 item) const;
  bool Checked() const;  // item 8
  // Item 7: the selected member's 'ICON' in the library (32 rows of 4
  // bytes); false when it has none or nothing is selected.
  bool Icon(uInt8 bits[128]) const;
  // An item pressed (Escape is item 2): 1 to commit, 2 to cancel, else 0.
  int32 Hit(int32 item);

 private:
  ArchiveEditor *editor_;
  int32 selected_ = -1;
};

// 0, 43 (cancelled) or an error. The dialog itself is a hook.
MgErr ArchiveEditDialog(Path library);

// ---- Services of other subsystems ----

// What libraries need from the user interface, the image manager and the VI
// manager; each hook is installed by its owner when it starts. Empty hooks
// do the neutral thing named beside them.
struct ArchiveHooks {
  // The file dialog: 0 and a new path in *chosen, or 43. Empty: 43.
  MgErr (*chooseFile)(ConstPStr prompt, Path start, ConstPStr defaultName, Path *chosen) = nullptr;
  // The error dialog of a code with a text. Empty: a debug line.
  void (*errDialog)(MgErr err, ConstPStr text) = nullptr;
  // Points every loaded VI whose path lay in the old library at the new
  // file. Empty: no VIs are loaded.
  void (*relocateVIs)(Path oldLibrary, Path newFile) = nullptr;
  // Whether a file is a run-time menu file. Empty: no.
  Bool32 (*isRTMenuFile)(Path path) = nullptr;
  // Copies image `imageId` of the main resource file into the library under
  // id and name. Empty: its 'ICN#' is copied from the main resource file.
  MgErr (*copyPaletteImage)(ResFileRefNum library, int32 imageId, int32 id, ConstPStr name) = nullptr;
  // Checks a name for the file system: 0, or an error with a message.
  // Empty: the file manager's name check.
  MgErr (*checkName)(ConstPStr name, PStr message) = nullptr;
  // Runs dialog 1500's modal loop over the box until its Hit answers
  // non-zero, and answers that (1 commit, 2 cancel). Empty: the editor
  // cannot be shown (53).
  int32 (*editorDialog)(ArchiveEditDialogBox *box) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("chooseFile", kxplat::kHookOptional, chooseFile);
    v("errDialog", kxplat::kHookOptional, errDialog);
    v("relocateVIs", kxplat::kHookOptional, relocateVIs);
    v("isRTMenuFile", kxplat::kHookOptional, isRTMenuFile);
    v("copyPaletteImage", kxplat::kHookOptional, copyPaletteImage);
    v("checkName", kxplat::kHookOptional, checkName);
    v("editorDialog", kxplat::kHookOptional, editorDialog);
  }
};
ArchiveHooks &ArchiveHookTable();
