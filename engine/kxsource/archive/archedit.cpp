// The library editor: the members of a library with a deletion mark and a
// top-level flag each, committed to the library's writable copy, and the
// items of dialog 1500 that shows them. The dialog's modal loop belongs to
// the dialog manager and is reached through a hook.
#include <cstring>

#include "bigendian.h"
#include "mainchain.h"
#include "kxarchive.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"

// Edits the members of a library as a list in memory and applies the result in one go. Load copies
// the directory into members_, the selection, deletion and top-level calls touch that list alone,
// and Commit merges it into the directory and removes the marked members. The dialog box class
// keeps a selected line and answers each question about an item by asking the editor again, so it
// has no second copy of the member data. ArchiveEditDialog runs the sequence: open writable, load,
// run the hook, commit or drop the changes, close.
MgErr ArchiveDropChanges(ResFileRefNum rfn);

namespace {
constexpr int32 kADir = kx::FourCC("ADir"), kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"),
                kICON = kx::FourCC("ICON");
constexpr int32 kIconBytes = 128;
constexpr int32 kButtonTexts = 14552;
// A length-byte string: 0x13 is 19, the newline and the 18 characters after it. The count must
// follow any change of the text.
const uInt8 kEditing[] = "\x13\nEditing VI Library";
}  // namespace

// Members are appended after the whole directory has parsed, so a failure leaves the list empty.
// The list keeps directory order, and dialog lines are indexes into it.
MgErr ArchiveEditor::Load() {
  members_.clear();
  UHandle h = nullptr;
  if (MgErr err = RGet(lib_, kADir, 0, &h)) return err;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = ArchiveParseDirectory(*h, AZGetHandleSize(h), &entries)) return err;
  for (const ArchiveDirEntry &e : entries) {
    ArchiveEditMember m;
    std::memcpy(m.name, e.name, static_cast<size_t>(1 + e.name[0]));
    m.id = e.id;
    m.type = e.type;
    m.mdate = e.mdate;
    m.cdate = e.cdate;
    m.flags = e.flags;
    members_.push_back(m);
  }
  return mgNoErr;
}

ArchiveEditSelection ArchiveEditor::Select(int32 index) const {
  ArchiveEditSelection s;
  if (index < 0 || index >= static_cast<int32>(members_.size())) return s;
  const ArchiveEditMember &m = members_[index];
  s.any = true;
  s.cdate = m.cdate;
  s.mdate = m.mdate;
  GetMainResString(kButtonTexts, m.deleted ? 2 : 1, s.buttonText);
  // The top-level choice applies to the two types KXIN and KXCC, and is withdrawn while the member
  // is marked for deletion.
  s.topLevelShown = (m.type == kKXIN || m.type == kKXCC) && !m.deleted;
  s.topLevel = (m.flags & kArchiveTopLevel) != 0;
  return s;
}

// This flips a mark and nothing else; a second call takes it back, and the resources stay until
// Commit.
void ArchiveEditor::ToggleDelete(int32 index) {
  if (index >= 0 && index < static_cast<int32>(members_.size())) members_[index].deleted = !members_[index].deleted;
}

void ArchiveEditor::SetTopLevel(int32 index, bool on) {
  if (index < 0 || index >= static_cast<int32>(members_.size())) return;
  int32 &f = members_[index].flags;
  f = on ? (f | kArchiveTopLevel) : (f & ~kArchiveTopLevel);
}

// Reads the directory afresh and changes one bit in it, so the fields that the member list does
// not carry, such as version, word16 and word20, survive.
MgErr ArchiveEditor::Commit() {
  UHandle h = nullptr;
  if (MgErr err = RGet(lib_, kADir, 0, &h)) return err;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = ArchiveParseDirectory(*h, AZGetHandleSize(h), &entries)) return err;
  bool changed = false;
  // An entry is matched by id and by name without regard to case, and the exclusive-or picks those
  // whose top-level bit differs from the edited one.
  for (ArchiveDirEntry &e : entries)
    for (const ArchiveEditMember &m : members_)
      if (m.id == e.id && PStrCaseCmp(m.name, e.name) == 0 && ((e.flags ^ m.flags) & kArchiveTopLevel)) {
        e.flags = (e.flags & ~kArchiveTopLevel) | (m.flags & kArchiveTopLevel);
        changed = true;
      }
  if (changed) {
    std::vector<uInt8> bytes;
    ArchiveWriteDirectory(entries, &bytes);
    if (AZSetHandleSize(h, static_cast<int32>(bytes.size()))) return mFullErr;
    // The handle is dereferenced after the resize, because resizing may move its block.
    std::memcpy(*h, bytes.data(), bytes.size());
    if (MgErr err = RChanged(h)) return err;
  }
  // Removal comes after the flags are written, because ArchiveRemoveMember reads and rewrites the
  // directory itself. Writing the local entries afterwards would bring the removed members back.
  for (const ArchiveEditMember &m : members_)
    if (m.deleted)
      if (MgErr err = ArchiveRemoveMember(lib_, m.name)) return err;
  return mgNoErr;
}

// ---- Dialog 1500 ----

std::string ArchiveEditDialogBox::Line(int32 line) const {
  if (line < 0 || line >= Lines()) return {};
  const uInt8 *n = editor_->Members()[line].name;
  return std::string(reinterpret_cast<const char *>(n + 1), n[0]);
}

bool ArchiveEditDialogBox::Dimmed(int32 line) const {
  return line >= 0 && line < Lines() && editor_->Members()[line].deleted;
}

// Any line outside the list becomes -1, so a selection made here is a valid index or none. Icon
// and Hit test just for a negative value and rely on this.
void ArchiveEditDialogBox::Select(int32 line) { selected_ = line >= 0 && line < Lines() ? line : -1; }

bool ArchiveEditDialogBox::Greyed(int32 item) const {
  return item >= kCreated && item <= kTopLevel && !editor_->Select(selected_).any;
}

bool ArchiveEditDialogBox::Shown(int32 item) const {
  if (item != kTopLevel) return true;
  const ArchiveEditSelection s = editor_->Select(selected_);
  // With nothing selected the box stays visible, and Greyed dims it; it disappears for a selected
  // member to which the choice does not apply.
  return !s.any || s.topLevelShown;
}

std::string ArchiveEditDialogBox::Text(int32 item) const {
  const ArchiveEditSelection s = editor_->Select(selected_);
  if (!s.any) return {};
  if (item == kDelete) return std::string(reinterpret_cast<const char *>(s.buttonText + 1), s.buttonText[0]);
  if (item != kCreated && item != kModified) return {};
  const uInt32 secs = item == kCreated ? s.cdate : s.mdate;
  char date[128], time[128];
  DateStrIntoBuf(secs, 0, date);
  TimeStrIntoBuf(secs, 0, time);
  return std::string(date) + " " + time;
}

bool ArchiveEditDialogBox::Checked() const { return editor_->Select(selected_).topLevel; }

bool ArchiveEditDialogBox::Icon(uInt8 bits[128]) const {
  if (selected_ < 0) return false;
  UHandle h = nullptr;
  if (RGet(editor_->Library(), kICON, editor_->Members()[selected_].id, &h) != mgNoErr || !h) return false;
  // A resource shorter than 128 bytes is not copied, so bits stays untouched whenever the result
  // is false.
  const bool whole = AZGetHandleSize(h) >= kIconBytes;
  if (whole) std::memcpy(bits, *h, kIconBytes);
  RRelease(h);
  return whole;
}

int32 ArchiveEditDialogBox::Hit(int32 item) {
  switch (item) {
    case kOK:
      return kOK;
    case kCancel:
      return kCancel;
    case kDelete:
      if (selected_ >= 0) editor_->ToggleDelete(selected_);
      return 0;
    case kTopLevel:
      // A hidden or greyed box ignores the hit, so the flag of a member marked for deletion cannot
      // change here.
      if (selected_ >= 0 && !Greyed(kTopLevel) && Shown(kTopLevel)) editor_->SetTopLevel(selected_, !Checked());
      return 0;
    default:
      return 0;
  }
}

MgErr ArchiveEditDialog(Path library) {
  auto dialog = ArchiveHookTable().editorDialog;
  if (!dialog) return mgNotSupported;
  ResFileRefNum lib = 0;
  // Opening for writing yields a temporary copy of the library, so edits reach the real file when
  // it is closed, not before.
  MgErr err = ArchiveOpen(library, &lib, openReadWrite, nullptr, nullptr);
  if (!err) {
    ArchiveEditor editor(lib);
    err = editor.Load();
    if (!err) {
      ArchiveEditDialogBox box(&editor);
      // Every answer other than kOK counts as a cancel, which skips Commit and still reaches the
      // drop and the close below.
      err = dialog(&box) == ArchiveEditDialogBox::kOK ? mgNoErr : cancelError;
    }
    if (!err) err = editor.Commit();
    // A cancelled or failed edit leaves the library as it was.
    if (err) ArchiveDropChanges(lib);
    const MgErr closed = ArchiveClose(lib);
    if (!err) err = closed;
  }
  // A cancel is returned to the caller but shows no message.
  if (err && err != cancelError) {
    if (auto show = ArchiveHookTable().errDialog) show(err, kEditing);
    else DBPrintf("ArchiveEditDialog: error %ld\nEditing VI Library", static_cast<long>(err));
  }
  return err;
}
