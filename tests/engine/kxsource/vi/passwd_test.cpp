// The password lock: records written and checked against their headers (a
// changed header byte is refused with 89), kinds without records, older
// VIs without one, the cache with its checkpoint and rollback, the dialogs
// and ChangePasswords with scripted answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxinstr.h"
#include "kxpasswd.h"
#include "kxvirecord.h"
#include "mainrsc.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace fs = std::filesystem;

namespace {

// Registered while static objects are constructed, so it is in place before the tests run. gtest
// owns the environment from then on and deletes it itself.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

using Bytes = std::vector<uInt8>;

Bytes Digest(const std::string &s) {
  Bytes d(kDigestSize);
  EXPECT_EQ(PasswdDigestBytes(s.data(), int32(s.size()), d.data()), 0);
  return d;
}

// The record comes cleared, so fields not set here are zero, passwordRec among them, which FreeRec
// relies on. The name is stored with its length first: "locked.vi" puts 9 in name[0] and the
// letters from name[1] on. The caller frees the result with FreeRec.
InstrHandle NewRec(const std::string &name, int16 kind, uInt32 version = kEngineVersion) {
  InstrHandle vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
  auto *r = reinterpret_cast<InstrRec *>(*vi);
  r->viType = kind;
  r->kxVers = version;
  r->name[0] = uInt8(name.size());
  std::memcpy(r->name + 1, name.data(), name.size());
  return vi;
}
// The password record goes first, because its handle is stored inside the VI record and would be
// lost with it.
void FreeRec(InstrHandle vi) {
  if (Rec(vi)->passwordRec) AZDisposeHandle(Rec(vi)->passwordRec);
  AZDisposeHandle(reinterpret_cast<UHandle>(vi));
}

class Passwords : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("passwd_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The cache and the hooks outlive a test. A digest left in the cache would unlock a later
    // test's VI and upset the counts in the cache test, which starts from an empty cache.
    PasswdCacheFree();
    PasswdNeighbourHooks() = PasswdNeighbours{};
    fs::remove_all(dir_);
  }
  // The leaf name is fixed, so a test makes one such file. The path is freed here, while the open
  // file stays with the caller, who closes it.
  ResFileRefNum NewFile() {
    Path p = rsctest::EnginePath((dir_ / "a.vi").string());
    EXPECT_EQ(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    FDisposePath(p);
    return rf;
  }
  fs::path dir_;
};

// ---- The record ----

TEST_F(Passwords, ARecordMatchesItsHeaderAndNoChangedByte) {
  ResFileRefNum rf = NewFile();
  InstrHandle vi = NewRec("locked.vi", kVITypeNormal);
  ASSERT_EQ(PasswdSetFromText(vi, "secret", 0), 0);
  EXPECT_TRUE(VIHasPassword(vi));
  uInt8 header[kInstrRecSizeBytes];
  // The password has to be set before this, since whether the VI has one goes into the stored
  // header, and the record written next vouches for exactly these bytes.
  MakeStoredInstrHdr(*Rec(vi), VIHasPassword(vi), 7, 0, header);
  ASSERT_EQ(PasswdWriteRecord(vi, header, rf, 7), 0);

  // Named "x" on purpose: the check works on the header bytes it is given, so the differing name
  // in this record does not matter.
  InstrHandle loaded = NewRec("x", kVITypeNormal);
  EXPECT_EQ(PasswdCheckRecord(loaded, header, kInstrRecSizeBytes, rf, 7, 0), 0);
  ASSERT_NE(Rec(loaded)->passwordRec, nullptr);
  EXPECT_TRUE(PasswdDigestEquals(loaded, Digest("secret").data()));
  EXPECT_TRUE(PasswdCheckText(loaded, "secret", nullptr));
  EXPECT_FALSE(PasswdCheckText(loaded, "Secret", nullptr));

  // Any changed byte of the header (here the locked bit, a name letter, the
  // last byte) is refused, and no record is kept.
  for (size_t at : {size_t(offsetof(InstrRec, flags) + 2), size_t(offsetof(InstrRec, name) + 1),
                    size_t(kInstrRecSizeBytes - 1)}) {
    // A fresh copy in each pass keeps the difference to a single byte.
    uInt8 changed[kInstrRecSizeBytes];
    std::memcpy(changed, header, sizeof changed);
    // Flipping a bit always gives a different byte, whatever was there; in the name, 'l' (0x6C)
    // becomes 'L' (0x4C).
    changed[at] ^= 0x20;
    EXPECT_EQ(PasswdCheckRecord(loaded, changed, kInstrRecSizeBytes, rf, 7, 0), kPasswdMismatchErr) << at;
    // In the first pass this also shows that a refused check drops the record which the successful
    // check above had left in place.
    EXPECT_EQ(Rec(loaded)->passwordRec, nullptr);
  }
  // A missing record is the resource error.
  EXPECT_NE(PasswdCheckRecord(loaded, header, kInstrRecSizeBytes, rf, 8, 0), 0);
  RCloseFile(rf);
  FreeRec(vi);
  FreeRec(loaded);
}

TEST_F(Passwords, KindsAndVersionsWithoutARecord) {
  ResFileRefNum rf = NewFile();
  struct Row {
    int16 kind;
    uInt32 version;
    bool record;
  } rows[] = {
      {kVITypeNormal, kVersPasswordRecord - 1, true},  // older: an unprotected record is made
      {kVITypeControl, kEngineVersion, false},
      {kVITypeDialog, kEngineVersion, false},
  };
  for (const Row &row : rows) {
    // This VI only supplies the header. The one checked below is a normal VI of the current
    // version in every row, so the outcome must come from the kind and version in the header.
    InstrHandle src = NewRec("v", row.kind, row.version);
    uInt8 header[kInstrRecSizeBytes];
    std::memcpy(header, *src, kInstrRecSizeBytes);
    // The copied bytes are in memory order, while the check expects a header as it is stored in a
    // file.
    InstrHdrToStandard(reinterpret_cast<InstrRec *>(header));
    InstrHandle vi = NewRec("v", kVITypeNormal);
    // No 'BDPW' in the file at all.
    EXPECT_EQ(PasswdCheckRecord(vi, header, kInstrRecSizeBytes, rf, 3, 0), 0) << row.kind;
    EXPECT_EQ(Rec(vi)->passwordRec != nullptr, row.record) << row.kind;
    // Holds for rows with and without a record, so VIHasPassword has to cope with a null
    // passwordRec.
    EXPECT_FALSE(VIHasPassword(vi));
    FreeRec(src);
    FreeRec(vi);
  }
  // A new VI gets an unprotected record.
  InstrHandle fresh = NewRec("new.vi", kVITypeNormal);
  EXPECT_EQ(PasswdCheckRecord(fresh, nullptr, 0, 0, 0, 1), 0);
  ASSERT_NE(Rec(fresh)->passwordRec, nullptr);
  EXPECT_FALSE(VIHasPassword(fresh));
  // The record begins with the 16 digest bytes, and an unprotected VI has them too, so a non-null
  // passwordRec does not by itself mean that there is a password.
  EXPECT_EQ(Bytes(*Rec(fresh)->passwordRec, *Rec(fresh)->passwordRec + 16), Digest(""));
  FreeRec(fresh);
  RCloseFile(rf);
}

// ---- Cache ----

TEST_F(Passwords, TheCacheRollsBackToItsCheckpoint) {
  Bytes a = Digest("a"), b = Digest("b"), c = Digest("c");
  // A digest with zero bytes compares on all 16 bytes.
  Bytes z(16, 0), z2(16, 0);
  z2[15] = 1;
  ASSERT_EQ(PasswdCacheAdd(a.data()), 0);
  ASSERT_EQ(PasswdCacheAdd(z.data()), 0);
  PasswdCacheCheckpoint();
  ASSERT_EQ(PasswdCacheAdd(b.data()), 0);
  ASSERT_EQ(PasswdCacheAdd(c.data()), 0);
  EXPECT_TRUE(PasswdCacheFind(z.data()));
  EXPECT_FALSE(PasswdCacheFind(z2.data()));
  EXPECT_EQ(PasswdCacheCount(), 4);
  // The checkpoint was taken with two digests in the cache; b and c raised the count to 4, and the
  // rollback drops just those two.
  PasswdCacheRollback();
  EXPECT_EQ(PasswdCacheCount(), 2);
  EXPECT_TRUE(PasswdCacheFind(a.data()));
  EXPECT_FALSE(PasswdCacheFind(b.data()));
  EXPECT_FALSE(PasswdCacheFind(c.data()));
  // A second rollback finds nothing newer than the checkpoint, so the count stays at 2 and does
  // not fall to 0.
  PasswdCacheRollback();
  EXPECT_EQ(PasswdCacheCount(), 2);
}

// ---- Dialogs ----

std::deque<std::string> gTyped;
std::vector<std::string> gAlerts;
int gAsked = 0;

// Stands in for the password prompt: each call uses up one text of the script, and an empty script
// means that the user cancelled. It returns true for a wrong text too, as judging it is the
// dialog's work.
bool Enter(const std::string &prompt, std::string *password) {
  ++gAsked;
  EXPECT_NE(prompt.find("locked.vi"), std::string::npos);
  if (gTyped.empty()) return false;
  *password = gTyped.front();
  gTyped.pop_front();
  return true;
}
// Each call uses up two texts, the password and its confirmation. With fewer than two left it
// cancels and leaves the script as it is.
bool NewPw(bool, std::string *password, std::string *confirmation) {
  if (gTyped.size() < 2) return false;
  *password = gTyped[0];
  *confirmation = gTyped[1];
  gTyped.erase(gTyped.begin(), gTyped.begin() + 2);
  return true;
}
void RecordAlert(const std::string &text) { gAlerts.push_back(text); }

TEST_F(Passwords, TwoVIsWithOnePasswordAskOnceUntilARollback) {
  PasswdNeighbourHooks().enterPassword = Enter;
  PasswdNeighbourHooks().alert = RecordAlert;
  // Both VIs carry the name that Enter looks for in the prompt.
  InstrHandle a = NewRec("locked.vi", kVITypeNormal), b = NewRec("locked.vi", kVITypeNormal);
  PasswdSetFromText(a, "pw", 0);
  PasswdSetFromText(b, "pw", 0);
  gAsked = 0;
  // Taken while the cache is empty, so the later rollback forgets "pw" altogether.
  PasswdCacheCheckpoint();
  gTyped = {"wrong"};
  EXPECT_FALSE(VIPasswordDialog(a, 1));
  gTyped = {"pw"};
  EXPECT_TRUE(VIPasswordDialog(a, 1));
  EXPECT_TRUE(VIDiagramUnlocked(b));
  EXPECT_TRUE(VIPasswordDialog(b, 1));
  // One prompt for "wrong", which ended its dialog without a second try, and one for "pw". VI b
  // needed none, because its digest was already in the cache.
  EXPECT_EQ(gAsked, 2);
  PasswdCacheRollback();
  EXPECT_FALSE(VIDiagramUnlocked(b));
  gTyped = {};
  EXPECT_FALSE(VIPasswordDialog(b, 1));
  // With the digest gone b is asked about again, and the empty script cancels that prompt.
  EXPECT_EQ(gAsked, 3);
  FreeRec(a);
  FreeRec(b);
}

TEST_F(Passwords, SettingAPasswordRequiresTwoEqualTexts) {
  PasswdNeighbourHooks().newPassword = NewPw;
  PasswdNeighbourHooks().alert = RecordAlert;
  gAlerts.clear();
  InstrHandle vi = NewRec("v.vi", kVITypeNormal);
  // Read in pairs, within one dialog call: two empty texts, "x" without confirmation and "x"
  // against "y" are refused with texts 7, 8 and 9, then "x" twice is accepted.
  gTyped = {"", "", "x", "", "x", "y", "x", "x"};
  EXPECT_TRUE(VISetPasswordDialog(vi, 1));
  EXPECT_EQ(gAlerts, (std::vector<std::string>{PasswdText(7), PasswdText(8), PasswdText(9)}));
  EXPECT_TRUE(PasswdCheckText(vi, "x", nullptr));
  EXPECT_TRUE(VIDiagramUnlocked(vi));
  gTyped = {};
  EXPECT_FALSE(VISetPasswordDialog(vi, 1));
  FreeRec(vi);
}

// ---- ChangePasswords ----

struct GroupCall {
  std::string message;
  std::vector<std::string> names;
  // True for a group whose VIs share a password, false for VIs that have none.
  bool askCurrent;
};
std::vector<GroupCall> gGroups;
std::deque<std::pair<PasswdGroupAnswer, std::string>> gAnswers;

PasswdGroupAnswer Confirm(const std::string &message, const std::vector<std::string> &names, bool askCurrent,
                          std::string *current) {
  // Recorded before the script is looked at, so a call that ends in a cancel is counted in gGroups
  // as well.
  gGroups.push_back({message, names, askCurrent});
  if (gAnswers.empty()) return kPasswdCancel;
  // The bindings hold a copy of the front element, so text stays valid after the pop.
  auto [answer, text] = gAnswers.front();
  gAnswers.pop_front();
  *current = text;
  return answer;
}

class ChangeAll : public Passwords {
 protected:
  void SetUp() override {
    Passwords::SetUp();
    PasswdNeighbourHooks().newPassword = NewPw;
    PasswdNeighbourHooks().confirmGroup = Confirm;
    PasswdNeighbourHooks().alert = RecordAlert;
    gGroups.clear();
    gAlerts.clear();
    // b1, b2 share password "b"; a1 has none; c1 has "new"; x is not marked.
    for (auto [name, pw, marked] : {std::tuple{"b2", "b", true}, {"a1", "", true}, {"b1", "b", true},
                                    {"c1", "new", true}, {"x", "b", false}}) {
      InstrHandle vi = NewRec(name, kVITypeNormal);
      PasswdSetFromText(vi, pw, 0);
      if (marked) Rec(vi)->state |= kVIStateMarkedForSave;
      // Every VI starts with the change mark, even x, so the tests can tell a mark that
      // ChangePasswords clears from one that was never there.
      Rec(vi)->flags2 |= kVI2ChangePassword;
      // ChangePasswords is given no VIs; it finds them through this list.
      InsertVIInList(vi);
      vis_.push_back(vi);
    }
  }
  void TearDown() override {
    for (InstrHandle vi : vis_) {
      // Taken out of the list before it is freed, or the list would keep a dead handle.
      RemoveVIFromList(vi);
      FreeRec(vi);
    }
    Passwords::TearDown();
  }
  // Returns null for an unknown name, which Marked and Change do not check, so they may be given
  // only names made in SetUp.
  InstrHandle VI(const char *name) {
    for (InstrHandle vi : vis_)
      if (std::string(reinterpret_cast<char *>(Rec(vi)->name + 1), Rec(vi)->name[0]) == name) return vi;
    return nullptr;
  }
  bool Marked(const char *n) { return Rec(VI(n))->state & kVIStateMarkedForSave; }
  bool Change(const char *n) { return Rec(VI(n))->flags2 & kVI2ChangePassword; }
  std::vector<InstrHandle> vis_;
};

TEST_F(ChangeAll, GroupsByCurrentPasswordWithScriptedAnswers) {
  gTyped = {"new", "new"};
  // Groups in digest order; c1's password is already the new one: no dialog.
  std::vector<std::string> order;
  Bytes da = Digest(""), db = Digest("b");
  // Which group comes first depends on the digest bytes, so both the answers and the indexes below
  // are chosen by this comparison.
  bool aFirst = da < db;
  gAnswers = aFirst ? decltype(gAnswers){{kPasswdChange, ""}, {kPasswdChange, "wrong"}, {kPasswdChange, "b"}}
                    : decltype(gAnswers){{kPasswdChange, "wrong"}, {kPasswdChange, "b"}, {kPasswdChange, ""}};
  uInt8 digest[kDigestSize];
  EXPECT_EQ(ChangePasswords(kPasswdOptAsk, digest), 0);
  EXPECT_EQ(Bytes(digest, digest + 16), Digest("new"));
  // The b group counts twice, since the wrong current password brings its dialog up again. With a1
  // first the calls are a1, b, b, otherwise b, b, a1, hence index 1 or 0 for b and 0 or 2 for a1.
  ASSERT_EQ(gGroups.size(), 3u);
  const GroupCall &bGroup = gGroups[aFirst ? 1 : 0];
  const GroupCall &aGroup = gGroups[aFirst ? 0 : 2];
  // b2 was inserted before b1, so the names do not simply follow the order of insertion.
  EXPECT_EQ(bGroup.names, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(bGroup.askCurrent);
  EXPECT_EQ(bGroup.message, PasswdText(12));
  EXPECT_EQ(aGroup.names, (std::vector<std::string>{"a1"}));
  EXPECT_FALSE(aGroup.askCurrent);
  EXPECT_EQ(aGroup.message, PasswdText(10));
  EXPECT_EQ(gAlerts, (std::vector<std::string>{PasswdText(3)}));
  for (const char *n : {"a1", "b1", "b2"}) EXPECT_TRUE(Change(n)) << n;
  // c1 already has the new password: a VI of such a group that carried the
  // change mark from before is no longer marked for saving.
  EXPECT_FALSE(Change("c1"));
  EXPECT_FALSE(Marked("c1"));
  EXPECT_TRUE(Marked("b1"));
  // x shares the password "b" but is not marked for saving, so it joins no group and loses its old
  // change mark.
  EXPECT_FALSE(Change("x"));
}

TEST_F(ChangeAll, SkipUnmarksCancelClearsEverything) {
  // Removing passwords: a1 has none already and is not asked about; the
  // first group with a password is skipped, the second cancelled.
  gAnswers = {{kPasswdSkip, ""}};
  uInt8 digest[kDigestSize];
  gGroups.clear();
  EXPECT_EQ(ChangePasswords(kPasswdOptRemove, digest), cancelError);
  // The skip answers the first call; the second finds the script empty, and Confirm cancels.
  ASSERT_EQ(gGroups.size(), 2u);
  EXPECT_EQ(gGroups[0].message, PasswdText(11));
  for (const char *n : {"a1", "b1", "b2", "c1", "x"}) {
    EXPECT_FALSE(Marked(n)) << n;
    EXPECT_FALSE(Change(n)) << n;
  }
  // Neither option: nothing happens.
  Rec(VI("b1"))->state |= kVIStateMarkedForSave;
  gGroups.clear();
  // b1 was marked again just before, because after the cancel no VI was left to ask about and an
  // empty gGroups would prove nothing.
  EXPECT_EQ(ChangePasswords(0, digest), 0);
  EXPECT_TRUE(gGroups.empty());
  EXPECT_EQ(Bytes(digest, digest + 16), Digest(""));
  // Asking for a new password that is cancelled ends with 43.
  gTyped = {};
  EXPECT_EQ(ChangePasswords(kPasswdOptAsk, digest), cancelError);
}

}  // namespace
