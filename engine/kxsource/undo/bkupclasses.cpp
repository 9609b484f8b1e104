// The ten classes of the backup heap: their dumps, their link fixing after
// a compaction and their consistency checks. They answer nothing else: the
// undo machinery never sends its own messages to a backup object.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kxfixlinks.h"
#include "kxobjmsg.h"
#include "mainchain.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "undointernal.h"

using namespace undo;

namespace {

// Id of the string list that ActionName reads; entry action + 1 holds the name of an action.
constexpr int32 kActionNamesList = 12300;

// Formats one piece into a fixed buffer and appends it. A returned count of 1024 or more is cut to
// 1023, leaving out the byte for the terminator, and a count of zero or less appends nothing. In
// these formats %p takes a length-prefixed string, not a pointer.
void Add(std::string *out, const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int32 n = SPrintfv(line, sizeof line, format, static_cast<int32>(std::strlen(format)), args);
  va_end(args);
  if (n > 0) out->append(line, static_cast<size_t>(n < int32(sizeof line) ? n : int32(sizeof line) - 1));
}

// Words are counted from the start of the object, so word 3 is at byte obj + 12. Nothing is
// checked here: callers test Fits first. OHeapWord gives a reference, which the fixing code below
// uses to write in place.
int32 W(OHeap h, int32 obj, int32 word) { return kx::OHeapWord(h, obj + 4 * word); }
int32 Size(OHeap h, int32 obj) { return GetOHeapObjSize(h, obj); }
// Takes a number of words, not an index: reading word k needs Fits(h, obj, k + 1).
bool Fits(OHeap h, int32 obj, int32 words) { return Size(h, obj) >= 4 * words; }

// The bytes of an object after its fields, in lines of 16.
void HexDump(OHeap h, int32 obj, int32 from, std::string *out) {
  const int32 size = Size(h, obj);
  // A start at or past the end of the object prints nothing, and the last line may hold fewer than
  // 16 bytes.
  for (int32 at = from; at < size; at += 16) {
    Add(out, "\n%04lx:", long(at));
    for (int32 i = at; i < at + 16 && i < size; ++i) Add(out, " %02lx", long((*h)[obj + i]));
  }
}

const uInt8 *VIName(OHeap bh) {
  static const uInt8 kNone[] = {2, '?', '?'};
  InstrHandle vi = BkupVI(bh);
  return vi ? R(vi)->name : kNone;
}

TransTableHdr *Table(OHeap bh) { return UndoGetTable(bh); }

// The heap (FPHP or BDHP) a selection backup of transaction t belongs to.
int32 SelHeapKind(OHeap bh, int32 t) {
  // The selection after the last transaction has no entry of its own, so its panel flag is kept in
  // the table header. Other selections use the flags of their entry. Where the table or the entry
  // is missing, the answer falls back to BDHP.
  TransTableHdr *tb = Table(bh);
  bool panel = false;
  if (t == kAfterLastTransaction) panel = tb && (tb->flags & kTableSelRecForFP);
  else if (TransEntry *e = UndoEntryAt(bh, t)) panel = (e->flags & kTrSelRecFP) != 0;
  return panel ? kOHeapKindFPHP : kOHeapKindBDHP;
}
// Turns the kind into the actual heap of the backed up VI. The result is null when there is no VI,
// so callers test it or compare it with a heap known to be non-null.
OHeap SelHeap(OHeap bh, int32 t) {
  InstrHandle vi = BkupVI(bh);
  if (!vi) return nullptr;
  return SelHeapKind(bh, t) == kOHeapKindFPHP ? FPHeap(vi) : BDHeap(vi);
}

// %4c prints a code's bytes as they lie in memory.
int32 KindWord(int32 kind) {
  // The high byte is stored first whatever the byte order of the machine: 0x41424344 becomes the
  // bytes A, B, C, D in memory, which %4c then prints in that order.
  const char c[4] = {char(kind >> 24), char(kind >> 16), char(kind >> 8), char(kind)};
  int32 w;
  std::memcpy(&w, c, 4);
  return w;
}

// Indexes count from 0 and are printed from 1, so index 0 shows as 1. The marker
// kAfterLastTransaction is printed unchanged. TableDump does not use this and prints its indexes
// unshifted.
long TNum(int32 t) { return t == kAfterLastTransaction ? long(t) : long(t) + 1; }

// Fills out with a length-prefixed string, so the buffer must have room for 256 bytes.
// kUndoGeneric is tested before the range 3 to 62, so it gets its own name even if it lies outside
// that range.
void ActionName(int32 action, uInt8 *out) {
  const char *fixed = action == kUndoGeneric ? "Generic" : (action < 3 || action > 62) ? "Invalid" : nullptr;
  if (fixed) {
    out[0] = uInt8(std::strlen(fixed));
    std::memcpy(out + 1, fixed, out[0]);
    return;
  }
  out[0] = 0;
  const ResFileRefNum chain = MainResChain();
  // Action 3 reads string 4 of the list. With no resource chain the lookup is skipped, and in that
  // case or after a failed lookup the name becomes the number, such as "#3".
  if (!chain || RGetIndString(chain, out, kActionNamesList, action + 1) != mgNoErr) {
    char t[16];
    const int n = std::snprintf(t, sizeof t, "#%ld", long(action));
    out[0] = uInt8(n);
    std::memcpy(out + 1, t, size_t(n));
  }
}

// ---- Dump ----

int32 ExtDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  // The first message argument carries the string to append to; without one the dump does nothing.
  // The second asks for the raw bytes as well when it is not zero. The other dumps take their
  // arguments the same way.
  std::string *out = text.Ptr<std::string>();
  if (!out) return 0;
  // The extension is the root object of its heap, so another offset, or an object too small for
  // its two words, is reported in the text instead of being read.
  if (obj != OHeapRoot(h) || !Fits(h, obj, 2)) {
    Add(out, "bogus bkup heap extension ObjID");
    return 0;
  }
  InstrHandle vi = BkupVI(h);
  Add(out, "Backup Heap Extension\n");
  Add(out, "ds = 0x%lx\n", long(W(h, obj, 0)));
  Add(out, "vi = 0x%lx   %p\n\n", long(reinterpret_cast<intptr_t>(vi)), VIName(h));
  Add(out, "0x%04lx transaction table\n\n", long(W(h, obj, 1)));
  if (full.Int()) HexDump(h, obj, 8, out);
  return 0;
}

int32 TableDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 7)) return 0;
  // The header, and each entry further down, is copied out of the heap, so no pointer into the
  // block is held across the name lookup and the formatting calls.
  const TransTableHdr t = *reinterpret_cast<TransTableHdr *>(*h + obj);
  Add(out, "Transaction Table\n");
  Add(out, "%ld transactions (0..%ld)\n", long(t.count), long(t.count - 1));
  Add(out, "#%ld is current\n", long(t.current));
  Add(out, "#%ld is previous\n", long(t.previous));
  Add(out, "code is for just after transaction #%ld\n", long(t.codeAfter));
  Add(out, "0x%04lx is Edit Selection Backup (after last transaction)\n", long(t.editSel));
  Add(out, "0x%04lx is Text Selection Backup (after last transaction)\n", long(t.textSel));
  Add(out, "flags = 0x%lx", long(t.flags));
  if (t.flags & kTableSelRecForFP) Add(out, " selRecForFP");
  // The header takes 28 bytes and an entry 24, so an object of 76 bytes has room for (76 - 28) /
  // 24 = 2 entries. The loop stops at the smaller of this and the stored count, which keeps a
  // damaged count from reading past the object.
  const int32 fit = (Size(h, obj) - 28) / 24;
  for (int32 i = 0; i < t.count && i < fit; ++i) {
    const TransEntry e = reinterpret_cast<TransEntry *>(*h + obj + 28)[i];
    uInt8 name[256];
    ActionName(e.action, name);
    Add(out, "\n\naction = %ld %-10p    \n", long(e.action), name);
    Add(out, "flags = 0x%lx%s", long(e.flags), UndoFlagNames(e.flags).c_str());
    Add(out, "\n0x%04lx Object Info Table", long(e.oit));
    Add(out, "\n0x%04lx Edit Selection Backup", long(e.editSel));
    Add(out, "\n0x%04lx Text Selection Backup", long(e.textSel));
  }
  if (full.Int()) HexDump(h, obj, TransTableSize(t.count), out);
  return 0;
}

// The object holds four words (transaction, list offset, number of signals, array size) and then
// an array of 16-bit values from byte 16. The selection list is a separate object in the same
// heap: a count followed by that many offsets.
int32 EditSelDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 4)) return 0;
  const int32 t = W(h, obj, 0), list = W(h, obj, 1), nSignals = W(h, obj, 2), arraySize = W(h, obj, 3);
  Add(out, "Edit Selection Backup\n\n");
  Add(out, "Transaction #%ld\n", TNum(t));
  Add(out, "Edit Selection backed up for %4c of %p\n", KindWord(SelHeapKind(h, t)), VIName(h));
  // A dead or empty-sized list object counts as zero items, so the dump still prints the offset
  // and goes on.
  const int32 n = Live(h, list) && Fits(h, list, 1) ? W(h, list, 0) : 0;
  Add(out, "\n0x%04lx selList, n=%ld:", long(list), long(n));
  for (int32 i = 0; i < n && Fits(h, list, i + 2); ++i) Add(out, "  0x%04lx", long(W(h, list, i + 1)));
  Add(out, "\nnSignals = %ld", long(nSignals));
  Add(out, "\narraySize = %ld", long(arraySize));
  // The number of 16-bit values the object has room for. The walk is held to both this and
  // arraySize, since either may be wrong in a damaged object.
  const int32 values = (Size(h, obj) - 16) / 2;
  const int16 *v = reinterpret_cast<const int16 *>(*h + obj + 16);
  int32 at = 0;
  for (int32 s = 0; s < nSignals && at < values && at < arraySize; ++s) {
    // Each signal is a run whose first value counts the whole run, itself included, which is why k
    // starts at 1. With two signals the values 3, 5, 6, 1 print as a run of 3 with flags 5 and 6,
    // then a run of 1 with no flags.
    const int32 count = v[at++];
    Add(out, "\nnFlags = %d:", int(count));
    for (int32 k = 1; k < count && at < values && at < arraySize; ++k) Add(out, "  %2x", int(v[at++]));
  }
  if (full.Int()) HexDump(h, obj, 16 + 2 * arraySize, out);
  return 0;
}

// The fixed size is 23 words, or 92 bytes. Words 5 to 20 hold the first 16 parameters, and word 21
// is a handle to the remaining ones. With n = 18, sixteen come from the object and two from the
// handle.
int32 TextSelDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 23)) return 0;
  const int32 t = W(h, obj, 0), n = W(h, obj, 4);
  Add(out, "Text Selection Backup\n\n");
  Add(out, "Transaction #%ld\n", TNum(t));
  Add(out, "Text Selection backed up for %4c of %p\n", KindWord(SelHeapKind(h, t)), VIName(h));
  Add(out, "\nText owner at 0x%04lx\n", long(W(h, obj, 1)));
  Add(out, "\nsel[0] == %ld   sel[1] == %ld", long(W(h, obj, 2)), long(W(h, obj, 3)));
  Add(out, "\nNumber of params == %ld", long(n));
  UHandle more = reinterpret_cast<UHandle>(W(h, obj, 21));
  Add(out, "\nparamH == 0x%08lx", long(reinterpret_cast<intptr_t>(more)));
  Add(out, "\nParams ==");
  for (int32 i = 0; i < n && i < 16; ++i) Add(out, "  %ld", long(W(h, obj, 5 + i)));
  // The handle value was read from the object and may be stale, so it is validated before it is
  // followed. Its size also limits how many parameters are printed, whatever n says.
  if (more && AZIsValidHandle(more)) {
    const int32 k = AZGetHandleSize(more) / 4;
    for (int32 i = 0; i < k && i < n - 16; ++i) Add(out, "  %ld", long(reinterpret_cast<int32 *>(*more)[i]));
  }
  if (full.Int()) HexDump(h, obj, 92, out);
  return 0;
}

// The table is a transaction index and a count, then records of five words: owning heap, object
// offset in that heap, backup, kind and variant. The kind tells how the backup word is to be read.
int32 OITDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 2)) return 0;
  const int32 t = W(h, obj, 0);
  Add(out, "Data Backup Object Information Table\n\n");
  Add(out, "Transaction #%ld\n", TNum(t));
  // The owning transaction tells which heaps were backed up. Both lines can appear, and neither
  // does when the index names no entry.
  if (TransEntry *e = UndoEntryAt(h, t)) {
    if (e->flags & kTrFPHP) Add(out, "data backed up for %4c of %p\n", KindWord(kOHeapKindFPHP), VIName(h));
    if (e->flags & kTrBDHP) Add(out, "data backed up for %4c of %p\n", KindWord(kOHeapKindBDHP), VIName(h));
  }
  int32 n = W(h, obj, 1);
  Add(out, "nObjects = %ld\n\n", long(n));
  const int32 fit = (Size(h, obj) - 8) / 20;
  // The stored count has been printed already, so the dump shows it as it is while the loop and
  // the hex dump use the number of records that really fit.
  if (n > fit) n = fit;
  for (int32 i = 0; i < n; ++i) {
    const int32 *r = reinterpret_cast<const int32 *>(*h + obj + 8 + 20 * i);
    const int32 backup = r[2], kind = r[3];
    // Kinds of 1 and above are ordinary data backups and -1 to -9 are special cases. The last
    // branch takes what is left: 0 and the private kinds from -10 down.
    if (kind >= 1) Add(out, "0x%04lx data backup record\n", long(backup));
    else if (kind == -1) Add(out, "0x%lx VI flags data bkup\n", long(backup));
    else if (kind == -2) Add(out, "0x%04lx recipe bkup\n", long(backup));
    else if (kind == -3) Add(out, "Value text bkup for 0x%04lx\n", long(r[1]));
    else if (kind == -4) Add(out, "Panel bounds bkup\n");
    else if (kind == -5) Add(out, "0x%04lx subVI from sel bkup\n", long(backup));
    else if (kind == -6) Add(out, "0x%lx VI docmods data bkup\n", long(backup));
    else if (kind == -7) Add(out, "0x%lx VI description data bkup\n", long(backup));
    else if (kind == -8) Add(out, "0x%lx Ctl timestamp data bkup\n", long(backup));
    else if (kind == -9) Add(out, "0x%lx VI menu edit data bkup\n", long(backup));
    else Add(out, "0x%04lx private data bkup\n", long(backup));
  }
  if (full.Int()) HexDump(h, obj, 8 + 20 * n, out);
  return 0;
}

int32 RecipeBkupDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 4)) return 0;
  const int32 oit = W(h, obj, 0), rec = W(h, obj, 1);
  Add(out, "Recipe Backup Object\n\n");
  Add(out, "Object info table 0x%04lx record #%ld\n", long(oit), long(rec));
  int32 top = 0, owner = 0;
  // Record rec fills words 2 + 5 * rec to 6 + 5 * rec, so the table must have 2 + 5 * (rec + 1)
  // words. Record 1 uses words 7 to 11 and needs 12 words. If the test fails, owner and top stay 0
  // and the dump still finishes.
  if (Live(h, oit) && rec >= 0 && Fits(h, oit, 2 + 5 * (rec + 1))) {
    owner = W(h, oit, 2 + 5 * rec);
    top = W(h, oit, 3 + 5 * rec);
  }
  OHeap oh = reinterpret_cast<OHeap>(owner);
  // The owner is a heap handle stored as a number. Its kind is read only once the handle is valid
  // and large enough for a heap header; otherwise the kind is 0.
  const int32 kind = oh && AZIsValidHandle(oh) && AZGetHandleSize(oh) >= kOHeapHdrSize ? OHeapKind(oh) : 0;
  Add(out, "Top object at 0x%04lx in %4c of %p\n", long(top), KindWord(kind), VIName(h));
  Add(out, "Recipe at 0x%04lx\n", long(W(h, obj, 2)));
  if (full.Int()) HexDump(h, obj, 16, out);
  return 0;
}

// The object knows only its table and record number; what its bytes mean comes from the kind in
// that record. A record that can't be found leaves kind 0, which goes to the default case.
int32 DataBkupDump(OHeap h, int32 obj, ObjArg text, ObjArg full) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 2)) return 0;
  const int32 oit = W(h, obj, 0), rec = W(h, obj, 1);
  Add(out, "Data Backup Information\n\n");
  Add(out, "Object info table 0x%04lx record #%ld\n", long(oit), long(rec));
  int32 kind = 0, top = 0;
  if (Live(h, oit) && rec >= 0 && Fits(h, oit, 2 + 5 * (rec + 1))) {
    top = W(h, oit, 3 + 5 * rec);
    kind = W(h, oit, 5 + 5 * rec);
  }
  const long viw = long(reinterpret_cast<intptr_t>(BkupVI(h)));
  switch (kind) {
    case -1: Add(out, "undoable fields of vi 0x%lx (%p)\n", viw, VIName(h)); break;
    case -6: Add(out, "docmods of vi 0x%lx (%p)\n", viw, VIName(h)); break;
    case -7: Add(out, "description of vi 0x%lx (%p)\n", viw, VIName(h)); break;
    case -8: Add(out, "timestamp of ctl 0x%lx (%p)\n", viw, VIName(h)); break;
    case -9: Add(out, "run time menu of vi 0x%lx (%p)\n", viw, VIName(h)); break;
    default: {
      const int32 owner = Live(h, oit) && Fits(h, oit, 2 + 5 * (rec + 1)) ? W(h, oit, 2 + 5 * rec) : 0;
      OHeap oh = reinterpret_cast<OHeap>(owner);
      const int32 hk = oh && AZIsValidHandle(oh) && AZGetHandleSize(oh) >= kOHeapHdrSize ? OHeapKind(oh) : 0;
      Add(out, "object at 0x%04lx in %4c of %p\n", long(top), KindWord(hk), VIName(h));
      const int32 variant = Live(h, oit) && Fits(h, oit, 2 + 5 * (rec + 1)) ? W(h, oit, 6 + 5 * rec) : 0;
      // Only the class of the backed up object knows the layout of private data, so it is asked to
      // print it. That needs a private kind, a record that is not a plain copy, a live object in a
      // readable heap and a class that answers the message. Otherwise the bytes are shown in hex,
      // if asked for.
      if (kind <= -10 && kind >= kUndoPrivLast && variant != kRecordCopy && hk && Live(oh, top) &&
          Answers(oh, top, kMsgDumpBackUpData)) {
        // The class prints what it saved.
        ObjSendDumpBackUpData(oh, top, W(h, oit, 0), *h + obj + 8, kind, out);
      } else if (full.Int()) {
        Add(out, "\ntop level data = ");
        HexDump(h, obj, 8, out);
      }
    }
  }
  return 0;
}

int32 SubVIDump(OHeap h, int32 obj, ObjArg text, ObjArg) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 2)) return 0;
  Add(out, "SubVIFromSel Backup Information\n\n");
  Add(out, "SelList bkup at 0x%04lx\n", long(W(h, obj, 0)));
  Add(out, "newIUse = 0x%04lx\n", long(W(h, obj, 1)));
  return 0;
}

int32 SelListDump(OHeap h, int32 obj, ObjArg text, ObjArg) {
  std::string *out = text.Ptr<std::string>();
  if (!out || !Fits(h, obj, 1)) return 0;
  const int32 n = W(h, obj, 0);
  Add(out, "SelList Backup Information\n\n");
  Add(out, "nObj = %ld\n", long(n));
  // Item i is in word i + 1, so i + 2 words must fit. The loop ends at the end of the object even
  // if n is larger.
  for (int32 i = 0; i < n && Fits(h, obj, i + 2); ++i) Add(out, "obj[%ld] = 0x%04lx\n", long(i), long(W(h, obj, i + 1)));
  return 0;
}

// ---- FixLinks and FixCrossLinks ----

void Fwd(OHeap h, int32 obj, int32 word) {
  // A word beyond the end of the object is left alone, so callers may name a word without checking
  // the size first.
  if (Fits(h, obj, word + 1)) kx::ForwardBodyWord(h, obj, word);
}

// Word 1 is the selection list, which lies in this same heap. The offsets inside that list belong
// to another heap and are handled by EditSelCross.
int32 EditSelFix(OHeap h, int32 obj) { return Fwd(h, obj, 1), 1; }
int32 ExtFix(OHeap h, int32 obj) { return Fwd(h, obj, 1), 1; }
// Forwards the references held by the header and by the entries; indexes, counts and flags must
// not be touched. The number of entries is again limited by the object size.
int32 TableFix(OHeap h, int32 obj) {
  if (!Fits(h, obj, 7)) return 1;
  Fwd(h, obj, 4);
  Fwd(h, obj, 5);
  const int32 n = W(h, obj, 0), fit = (Size(h, obj) - 28) / 24;
  // An entry is six words after a header of seven, so entry 1 starts at word 13 and its words 15,
  // 17 and 18 are forwarded.
  for (int32 i = 0; i < n && i < fit; ++i)
    for (int32 w : {2, 4, 5}) Fwd(h, obj, 7 + 6 * i + w);
  return 1;
}
// Only the backup word of a record refers to this heap. The object offset beside it belongs to the
// heap named in the record and is left to OITCross. Kind -3 is passed over because it has no
// backup object, as OITSanity also assumes.
int32 OITFix(OHeap h, int32 obj) {
  const int32 n = Fits(h, obj, 2) ? W(h, obj, 1) : 0, fit = (Size(h, obj) - 8) / 20;
  for (int32 i = 0; i < n && i < fit; ++i)
    if (W(h, obj, 2 + 5 * i + 3) != -3) Fwd(h, obj, 2 + 5 * i + 2);
  return 1;
}
// Word 0 is the table and word 2 the recipe. Word 1 is a record number, which does not change when
// objects move.
int32 RecipeBkupFix(OHeap h, int32 obj) {
  Fwd(h, obj, 0);
  Fwd(h, obj, 2);
  return 1;
}
// Shared by the classes whose one reference into this heap is word 0.
int32 OwnerWord0Fix(OHeap h, int32 obj) { return Fwd(h, obj, 0), 1; }

OHeap HeapArg(ObjArg a) { return reinterpret_cast<OHeap>(a.Ptr<uInt8 *>()); }

// A reference into another heap follows that heap's compaction.
void CrossFwd(OHeap other, int32 &offset) {
  // Zero means no object and stays zero. An offset that Live rejects is left as it was. The
  // parameter is a reference, so the stored word is updated in place.
  if (offset && Live(other, offset)) offset = kx::OHeapForward(other, offset);
}

// The heap passed in is the one that was compacted. Unless the selection came from that heap, its
// offsets are still right and must not be forwarded.
int32 EditSelCross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  if (!Fits(h, obj, 2) || !c || SelHeap(h, W(h, obj, 0)) != c) return 1;
  const int32 list = W(h, obj, 1);
  if (!Live(h, list) || !Fits(h, list, 1)) return 1;
  // The list has the generic class, which has no row in RegisterUndoClassMethods, so the selection
  // backup updates the items on its behalf.
  for (int32 i = 0; i < W(h, list, 0) && Fits(h, list, i + 2); ++i) CrossFwd(c, kx::OHeapWord(h, list + 4 * (i + 1)));
  return 1;
}
int32 TextSelCross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  if (!Fits(h, obj, 2) || !c || SelHeap(h, W(h, obj, 0)) != c) return 1;
  CrossFwd(c, kx::OHeapWord(h, obj + 4));
  return 1;
}
int32 OITCross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  const int32 n = Fits(h, obj, 2) ? W(h, obj, 1) : 0, fit = (Size(h, obj) - 8) / 20;
  // Each record names its own heap, so the heap is compared record by record and only the object
  // offsets of the compacted heap change.
  for (int32 i = 0; c && i < n && i < fit; ++i)
    if (reinterpret_cast<OHeap>(W(h, obj, 2 + 5 * i)) == c) CrossFwd(c, kx::OHeapWord(h, obj + 4 * (3 + 5 * i)));
  return 1;
}
// Word 2 is the heap handle and word 3 an offset in that heap. The backup heap reference in word 0
// is dealt with by OwnerWord0Fix.
int32 RecipeCross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  if (c && Fits(h, obj, 4) && reinterpret_cast<OHeap>(W(h, obj, 2)) == c) CrossFwd(c, kx::OHeapWord(h, obj + 12));
  return 1;
}
// Word 1 is an offset in the block diagram heap, so a compaction of the front panel heap changes
// nothing here.
int32 SubVICross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  InstrHandle vi = BkupVI(h);
  if (c && vi && c == BDHeap(vi) && Fits(h, obj, 2)) CrossFwd(c, kx::OHeapWord(h, obj + 4));
  return 1;
}
int32 SelListCross(OHeap h, int32 obj, ObjArg compacted) {
  OHeap c = HeapArg(compacted);
  InstrHandle vi = BkupVI(h);
  if (!c || !vi || c != BDHeap(vi) || !Fits(h, obj, 1)) return 1;
  for (int32 i = 0; i < W(h, obj, 0) && Fits(h, obj, i + 2); ++i) CrossFwd(c, kx::OHeapWord(h, obj + 4 * (i + 1)));
  return 1;
}
// For classes that hold no offset into another heap themselves. A data backup, for example,
// reaches its object through the table record, which OITCross updates.
int32 NoCross(OHeap, int32, ObjArg) { return 1; }

// ---- Sanity ----

void Visit(OHeap h, int32 obj) { kx::OHeapWord(h, obj - 8) |= 1; }
// The class is read only after the offset has proved live, so an arbitrary number can be passed
// in.
bool LiveOf(OHeap h, int32 obj, int32 cls) { return Live(h, obj) && OHeapObjClass(h, obj) == cls; }

// Passes an object's own faults to the hook, if one is set. Zero bits are not reported.
void ReportBits(OHeap h, int32 obj, int32 bits) {
  if (!bits) return;
  if (auto *report = UndoHooks().sanityReportObj) report(h, obj, bits);
}

int32 EditSelSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0;
  if (!Fits(h, obj, 4)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 t = W(h, obj, 0);
  TransTableHdr *tb = Table(h);
  // Checks the link in both directions: the transaction named in word 0, or the table header for
  // the selection after the last one, must name this object in return.
  const int32 named = t == kAfterLastTransaction ? (tb ? tb->editSel : 0)
                                                 : (UndoEntryAt(h, t) ? UndoEntryAt(h, t)->editSel : 0);
  if (named != obj) bits |= kInsaneIndex;
  const int32 list = W(h, obj, 1);
  if (!LiveOf(h, list, kClassGenericObject)) bits |= kInsaneId;
  else {
    // The list is marked and measured here by its owner. A count of 3 needs 4 * 3 + 4 = 16 bytes.
    Visit(h, list);
    if (!Fits(h, list, 1) || W(h, list, 0) < 0 || Size(h, list) < 4 * W(h, list, 0) + 4) bits |= kInsaneSize;
  }
  const int32 nSignals = W(h, obj, 2), arraySize = W(h, obj, 3);
  // Each signal has at least its own count value in the array, so the array can't be shorter than
  // the number of signals. With no signals it must be empty.
  if (!((nSignals == 0 && arraySize == 0) || (nSignals > 0 && arraySize >= nSignals))) bits |= kInsaneValue;
  if (arraySize < 0 || Size(h, obj) < 2 * arraySize + 16) bits |= kInsaneSize;
  ReportBits(h, obj, bits);
  return bits;
}

int32 TextSelSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0;
  // The record has a fixed size, so an exact match is required rather than a minimum.
  if (Size(h, obj) != 92) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 t = W(h, obj, 0);
  TransTableHdr *tb = Table(h);
  const int32 named = t == kAfterLastTransaction ? (tb ? tb->textSel : 0)
                                                 : (UndoEntryAt(h, t) ? UndoEntryAt(h, t)->textSel : 0);
  if (named != obj) bits |= kInsaneIndex;
  const int32 owner = W(h, obj, 1);
  if (owner) {
    OHeap sh = SelHeap(h, t);
    if (!sh || !Live(sh, owner)) bits |= kInsaneId;
  }
  if (W(h, obj, 3) < W(h, obj, 2)) bits |= kInsaneIndex;
  const int32 n = W(h, obj, 4);
  if (n < 0) bits |= kInsaneSize;
  UHandle more = reinterpret_cast<UHandle>(W(h, obj, 21));
  // The handle must be there exactly when there are more than 16 parameters, and it must be valid.
  // One left over with 16 or fewer is an error too.
  if ((n > 16 && !more) || (n <= 16 && more) || (more && !AZIsValidHandle(more))) bits |= kInsaneId;
  ReportBits(h, obj, bits);
  return bits;
}

int32 ExtSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  if (!Fits(h, obj, 2)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 t = W(h, obj, 1);
  // A heap without a transaction table is valid, so there is nothing further to check.
  if (!t) return 0;
  if (!LiveOf(h, t, kClassTransactionTable)) return ReportBits(h, obj, kInsaneId), kInsaneId;
  return ObjSendSanity(h, t);
}

// Faults of the table itself go in bits and those of its children in below. Only bits is reported
// here, because each child reports its own, but the caller gets both combined.
int32 TableSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0, below = 0;
  if (!Fits(h, obj, 7)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  TransTableHdr *t = reinterpret_cast<TransTableHdr *>(*h + obj);
  const int32 fit = (Size(h, obj) - 28) / 24;
  // A bad count is corrected in the heap as well as flagged, since the loops below and later
  // readers rely on it. A count of 5 where 3 entries fit becomes 3.
  if (t->count < 0 || t->count > fit) {
    t->count = t->count < 0 ? 0 : fit;
    bits |= kInsaneSize;
  }
  // An empty table passes only with current -1 and previous -2. With three transactions and
  // current 2, previous may run from -2 to 1.
  if (t->current < -1 || t->current >= t->count) bits |= kInsaneIndex;
  if (t->previous < -2 || t->previous >= t->count - 1 || t->previous >= t->current) bits |= kInsaneIndex;
  if (t->codeAfter < -2 || t->codeAfter >= t->count) bits |= kInsaneIndex;
  auto selCheck = [&](int32 sel, int32 cls) {
    if (!sel) return;
    if (!LiveOf(h, sel, cls)) bits |= kInsaneId;
    else below |= ObjSendSanity(h, sel);
  };
  selCheck(t->editSel, kClassEditSelRec);
  selCheck(t->textSel, kClassTextSelRec);
  for (int32 i = 0; i < t->count; ++i) {
    const TransEntry e = reinterpret_cast<TransEntry *>(*h + obj + 28)[i];
    if (e.action < 3 || e.action > 62) bits |= kInsaneIndex;
    // Only the last transaction may still be open.
    if (i != t->count - 1 && !(e.flags & kTrFinished)) bits |= kInsaneFlags;
    selCheck(e.editSel, kClassEditSelRec);
    selCheck(e.textSel, kClassTextSelRec);
    // The data flags and the information table must agree: with a flag set the table must be live
    // and of the right class, and without one its offset must be zero.
    if (e.flags & kTrDataBackupMask) {
      if (!LiveOf(h, e.oit, kClassObjectInfoTable)) bits |= kInsaneId;
      else below |= ObjSendSanity(h, e.oit);
    } else if (e.oit) {
      bits |= kInsaneId;
    }
    // Taken again from the handle after the nested checks, so the loop test does not depend on the
    // block having stayed where it was.
    t = reinterpret_cast<TransTableHdr *>(*h + obj);
  }
  ReportBits(h, obj, bits);
  return bits | below;
}

int32 OITSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0, below = 0;
  if (!Fits(h, obj, 2)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 fit = (Size(h, obj) - 8) / 20;
  // As in TableSanity, a count too large for the object is cut down in the heap before it is used
  // as a loop limit.
  if (W(h, obj, 1) > fit) {
    kx::OHeapWord(h, obj + 4) = fit;
    bits |= kInsaneSize;
  }
  const int32 t = W(h, obj, 0), n = W(h, obj, 1);
  TransEntry *e = UndoEntryAt(h, t);
  if (!e || !(e->flags & kTrDataBackupMask)) bits |= kInsaneIndex;
  if (n <= 0) bits |= kInsaneSize;
  // Records are looked at only while the table itself is sound, and the walk ends after the first
  // bad backup reference. Faults found inside a backup go into below and do not stop it.
  for (int32 i = 0; !bits && i < n; ++i) {
    const int32 backup = W(h, obj, 2 + 5 * i + 2), kind = W(h, obj, 2 + 5 * i + 3);
    if (kind == -3 || kind == -4) continue;
    // Kinds -2 and -5 have classes of their own; the other kinds that reach this line must point
    // to a data backup.
    const int32 cls = kind == -2 ? kClassRecipeBackup : kind == -5 ? kClassSubVIFromSelBackup : kClassDataBackup;
    if (!LiveOf(h, backup, cls)) bits |= kInsaneId;
    else below |= ObjSendSanity(h, backup);
  }
  ReportBits(h, obj, bits);
  return bits | below;
}

int32 RecipeBkupSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0, below = 0;
  if (!Fits(h, obj, 4)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 oit = W(h, obj, 0), rec = W(h, obj, 1), recipe = W(h, obj, 2);
  if (!Live(h, oit)) bits |= kInsaneId;
  else if (rec < 0 || !Fits(h, oit, 2) || rec >= W(h, oit, 1)) bits |= kInsaneIndex;
  if (Live(h, recipe)) {
    // The recipe is marked here because its class registers no check of its own in
    // RegisterUndoClassMethods.
    Visit(h, recipe);
    if (OHeapObjClass(h, recipe) == kClassRecipe) below |= ObjSendSanity(h, recipe);
  }
  ReportBits(h, obj, bits);
  return bits | below;
}

int32 DataBkupSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0;
  if (!Fits(h, obj, 2)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 oit = W(h, obj, 0), rec = W(h, obj, 1);
  if (!LiveOf(h, oit, kClassObjectInfoTable)) bits |= kInsaneId;
  else if (rec < 0 || !Fits(h, oit, 2) || rec >= W(h, oit, 1)) bits |= kInsaneIndex;
  if (!bits && Fits(h, oit, 2 + 5 * (rec + 1))) {
    // A class's private data is checked by the class.
    OHeap oh = reinterpret_cast<OHeap>(W(h, oit, 2 + 5 * rec));
    const int32 top = W(h, oit, 3 + 5 * rec), kind = W(h, oit, 5 + 5 * rec), variant = W(h, oit, 6 + 5 * rec);
    // Much the same test as in DataBkupDump. The class gets the data after the two header words,
    // so the length passed is 8 less than the object size.
    if (kind <= -10 && kind >= kUndoPrivLast && variant != kRecordCopy && oh && AZIsValidHandle(oh) &&
        Live(oh, top) && Answers(oh, top, kMsgCheckBackUpData))
      bits |= ObjSendCheckBackUpData(oh, top, W(h, oit, 0), *h + obj + 8, kind, Size(h, obj) - 8);
  }
  ReportBits(h, obj, bits);
  return bits;
}

int32 SubVISanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  int32 bits = 0, below = 0;
  if (!Fits(h, obj, 2)) return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  const int32 sel = W(h, obj, 0);
  if (!LiveOf(h, sel, kClassSelListBackup)) bits |= kInsaneId;
  else below |= ObjSendSanity(h, sel);
  InstrHandle vi = BkupVI(h);
  // The new subVI can be checked only when the diagram heap is at hand. Without it the offset is
  // accepted as it is.
  if (vi && BDHeap(vi) && !(Live(BDHeap(vi), W(h, obj, 1)) && OHeapObjClass(BDHeap(vi), W(h, obj, 1)) == kClassSubVI))
    bits |= kInsaneId;
  ReportBits(h, obj, bits);
  return bits | below;
}

int32 SelListSanity(OHeap h, int32 obj, ObjArg, ObjArg) {
  Visit(h, obj);
  if (!Fits(h, obj, 1) || W(h, obj, 0) < 0 || Size(h, obj) < 4 * W(h, obj, 0) + 4)
    return ReportBits(h, obj, kInsaneSize), kInsaneSize;
  int32 bits = 0;
  InstrHandle vi = BkupVI(h);
  OHeap bd = vi ? BDHeap(vi) : nullptr;
  const int32 n = W(h, obj, 0);
  for (int32 i = 0; bd && i < n; ++i) {
    const int32 o = W(h, obj, i + 1);
    if (o && !Live(bd, o)) bits |= kInsaneId;
    // Each item is compared with the ones before it, so four items take six comparisons. Zero is
    // allowed as an item, but it takes part in the comparison too.
    for (int32 k = 0; k < i; ++k)
      if (W(h, obj, k + 1) == o) bits |= kInsaneDupe;
  }
  ReportBits(h, obj, bits);
  return bits;
}

}  // namespace

std::string UndoFlagNames(int32 flags) {
  static const struct {
    int32 bit;
    const char *name;
  } kNames[] = {{kTrOp, "op"},
                {kTrDf, "df"},
                {kTrPriv, "priv"},
                {kTrOther, "other"},
                {kTrEdit, "edit"},
                {kTrType, "type"},
                {kTrText, "text"},
                {kTrPanelBounds, "panelBounds"},
                {kTrSubVIFromSel, "subVIFromSel"},
                {kTrFPHP, "FPHP"},
                {kTrBDHP, "BDHP"},
                {kTrArray, "array"},
                {kTrProp, "prop"},
                {kTrFinished, "finished"},
                {kTrNeverUndone, "neverUndone"},
                {kTrCtrlModeChg, "ctrlModeChg"},
                {kTrSelRec, "selRec"},
                {kTrSelRecFP, "selRecFP"},
                {kTrCompile, "compile"}};
  std::string out;
  int32 onLine = 0;
  // Walks the bits from the lowest up. The shift is done unsigned so that it can pass through the
  // sign bit; after that bit the value becomes 0 and the loop ends.
  for (int32 bit = 1; bit; bit = int32(uInt32(bit) << 1)) {
    if (!(flags & bit)) continue;
    const char *name = "unknown";
    for (const auto &n : kNames)
      if (n.bit == bit) name = n.name;
    // A line holds six names: with eight flags set, the last two go on a second, indented line. A
    // set bit missing from the table prints as "unknown", so it is not lost.
    if (onLine == 6) {
      out += "\n   ";
      onLine = 0;
    }
    out += " ";
    out += name;
    ++onLine;
  }
  return out;
}

// Connects the functions above to their classes. This must run before messages are sent to backup
// objects, as nothing else here installs the methods.
void RegisterUndoClassMethods() {
  struct Row {
    int32 cls;
    ObjMethodFor<kMsgDump> dump;
    ObjMethodFor<kMsgFixLinks> fix;
    ObjMethodFor<kMsgFixCrossLinks> cross;
    ObjMethodFor<kMsgSanity> sanity;
  };
  static const Row kRows[] = {
      {kClassEditSelRec, EditSelDump, EditSelFix, EditSelCross, EditSelSanity},
      {kClassBackupHeapExtension, ExtDump, ExtFix, NoCross, ExtSanity},
      {kClassTransactionTable, TableDump, TableFix, NoCross, TableSanity},
      {kClassTextSelRec, TextSelDump, [](OHeap, int32) -> int32 { return 1; }, TextSelCross, TextSelSanity},
      {kClassObjectInfoTable, OITDump, OITFix, OITCross, OITSanity},
      {kClassRecipeBackup, RecipeBkupDump, RecipeBkupFix, NoCross, RecipeBkupSanity},
      {kClassRecipe, nullptr, OwnerWord0Fix, RecipeCross, nullptr},
      {kClassDataBackup, DataBkupDump, OwnerWord0Fix, NoCross, DataBkupSanity},
      {kClassSubVIFromSelBackup, SubVIDump, OwnerWord0Fix, SubVICross, SubVISanity},
      {kClassSelListBackup, SelListDump, [](OHeap, int32) -> int32 { return 1; }, SelListCross, SelListSanity},
  };
  for (const Row &r : kRows) {
    // Only dump and sanity may be null in a row. The two link methods are set without a test, so a
    // new row must supply both, if only ones that return 1.
    if (r.dump) ObjSetMethod<kMsgDump>(r.cls, r.dump);
    ObjSetMethod<kMsgFixLinks>(r.cls, r.fix);
    ObjSetMethod<kMsgFixCrossLinks>(r.cls, r.cross);
    if (r.sanity) ObjSetMethod<kMsgSanity>(r.cls, r.sanity);
    // This depends on the numeric order of the class constants: classes up to and including
    // kClassDataBackup get a null method for the container message. Check it when a class number
    // is added or changed.
    if (r.cls <= kClassDataBackup) ObjSetNullMethod(r.cls, kMsgContainerOp);
  }
}
