/*
 * Exercises the datalog engine from two sides. The first tests go through a fake panel: its record
 * type is built, its values are written, and the log is read back, purged or has its path checked.
 * That type has to be built before a write, since both the writer and the read-back take it from
 * the panel's log record. The later tests use datalog refnums directly and compare the file's
 * bytes with layouts worked out by hand, including damaged, older and half-written files. The
 * fixture starts the engine's managers once and gives each test its own temporary folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "databuild.h"
#include "failurelog.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "mainrsc.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "pool.h"
#include "testenv.h"
#include "kxfileio.h"

using namespace datatest;
namespace fs = std::filesystem;

namespace {

// Appends the name as one length byte plus its characters, then pads to an even size. "count"
// takes 1 + 5 = 6 bytes and needs no pad; "name" takes 5 and gets one zero byte. The length has to
// fit in that single byte, so names stay under 256 characters. Fix runs last, once the bytes and
// the flag are final.
Bytes Named(Bytes b, const std::string &name) {
  b.push_back(static_cast<uInt8>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  Fix(b);
  return b;
}

// A panel of three controls: an int32, a string and an array of f64, with
// their values held here.
struct Panel {
  std::vector<Bytes> types = {Named(Num(kTDI32), "count"), Named(Str(), "name"),
                              Named(Arr({-1}, Num(kTDF64)), "data")};
  // One entry per control, in step with types: a test that removes a control removes its entry
  // here as well. DatalogBuildRecordType copies these values into conPaneMap behind a leading
  // count.
  std::vector<int16> logIndex = {0, 1, 2};
  int32 count = 0;
  LStrHandle name = nullptr;
  UHandle data = nullptr;
  DataLogRec rec{};
  DatalogVI vi;
  // Texts of the questions and dialog prompts raised so far, oldest first, so a test can check the
  // latest with back().
  std::vector<std::string> asked;
  bool answer = true;
  // Path the file dialog hands back; null plays a user who cancels. A test that sets it leaves it
  // to the destructor to dispose.
  Path chosen = nullptr;

  Panel() {
    // The engine side keeps the addresses of rec and of this panel, so a Panel has to stay where
    // it was built. A copy would still lead back to the first one. Tests that need only the
    // control types take them from a temporary and copy just that vector.
    vi.dataLog = &rec;
    vi.name = "Logger.vi";
    vi.user = this;
    // The callbacks capture nothing and find their panel through the user field.
    vi.controlCount = [](DatalogVI *v) { return static_cast<int32>(P(v)->types.size()); };
    vi.controlType = [](DatalogVI *v, int32 j) -> ConstTDPtr { return P(v)->types[j].data(); };
    vi.controlLogIndex = [](DatalogVI *v, int32 j) { return P(v)->logIndex[j]; };
    // Gives the address of the field and not the handle in it. Set can therefore replace the name
    // or the array handle between writes, and the next write finds the new one without any further
    // set-up.
    vi.controlData = [](DatalogVI *v, int32 j) -> const void * {
      Panel *p = P(v);
      return j == 0 ? static_cast<const void *>(&p->count) : j == 1 ? static_cast<const void *>(&p->name)
                                                                     : static_cast<const void *>(&p->data);
    };
    vi.ask = [](DatalogVI *v, const std::string &text, const std::string &, const std::string &) {
      P(v)->asked.push_back(text);
      return P(v)->answer;
    };
    vi.fileDialog = [](DatalogVI *v, const std::string &prompt, Path, const std::string &, int32, int32,
                       Path *out) -> MgErr {
      P(v)->asked.push_back(prompt);
      if (!P(v)->chosen) return cancelError;
      *out = P(v)->chosen;
      return FPathToPath(out);
    };
    // The log starts with no path and empty handles. DatalogBuildRecordType fills the handles; a
    // test that writes first disposes this placeholder path and puts its own in its place.
    rec.logPath = FNotAPath(nullptr);
    rec.fptd = AZNewHandle(0);
    rec.fpData = AZNewHandle(0);
    rec.conPaneMap = AZNewHandle(0);
    name = NewStr("");
  }
  ~Panel() {
    // Writes with a second argument of 0 leave no open refnum behind, so the refnum is tested
    // before it is closed. Handles from the AZ calls and from the DS calls each go back through
    // their own family's dispose function.
    if (FPIsARefnum(rec.refNum, kRefDatalog, 0)) FPCloseRefnum(rec.refNum);
    FDisposePath(rec.logPath);
    AZDisposeHandle(rec.fptd);
    AZDisposeHandle(rec.fpData);
    AZDisposeHandle(rec.conPaneMap);
    if (vi.marks) AZDisposeHandle(vi.marks);
    if (chosen) FDisposePath(chosen);
    DSDisposeHandle(reinterpret_cast<UHandle>(name));
    if (data) DSDisposeHandle(data);
  }
  static Panel *P(DatalogVI *v) { return static_cast<Panel *>(v->user); }

  // Replaces all three values for the next write. The old string is disposed first because NewStr
  // makes a new handle, while the array handle is kept and resized, starting from null the first
  // time. The elements begin after the 4-byte count, at the offset AlignDatum gives for an f64.
  // With no values there is nothing to copy, and the copy is skipped.
  void Set(int32 c, const std::string &n, std::vector<double> values) {
    count = c;
    DSDisposeHandle(reinterpret_cast<UHandle>(name));
    name = NewStr(n);
    const int32 k = static_cast<int32>(values.size());
    ArrayResizeTo(Num(kTDF64).data(), 1, &data, &k);
    if (k > 0) std::memcpy(*data + AlignDatum(Num(kTDF64).data(), 4), values.data(), 8 * values.size());
  }
};

// The questions come from the built main resource file.
fs::path SuiteIni() { return fs::temp_directory_path() / ("datalog_" + std::to_string(::getpid()) + ".ini"); }
// The configuration and main file have to be named before OpenEngineResFiles, which opens what
// they point to. The process id in the ini name keeps test processes that run side by side from
// sharing one.
MgErr OpenBuiltMainFile() {
  rsctest::UseConfigFile(SuiteIni().string());
  rsctest::UseMainFile(KX_MAIN_RSC);
  return OpenEngineResFiles();
}

class Datalog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local runs this once per process, even if the suite is set up again. The && chain
    // fixes the order, memory first and the resource file last, and stops at the first manager
    // that fails.
    static bool started = InitMemoryZones() == mgNoErr && InitFileManager() == mgNoErr &&
                          InitResourceManager() == mgNoErr && OpenBuiltMainFile() == mgNoErr;
    ASSERT_TRUE(started);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove(SuiteIni(), ec);
  }
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and dir_ is
    // taken only after the call. dir_ is the host's form of the folder for direct file access;
    // text_ is the engine's form, which P extends.
    std::string tmpl_text = kxtest::TempRoot() + "/datalogXXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(kxplat::HostToEngineText(dir_, &text_), kxplat::HostPathStatus::ok);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Builds a path in the test's folder from engine text, so a file in a subfolder is written with
  // a backslash, as in "sub\\link.log". The caller owns the result: it is either disposed by the
  // test or left in a panel's logPath, which the panel disposes.
  Path P(const std::string &name) {
    Path p = nullptr;
    const std::string t = text_ + "\\" + name;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()), &p), mgNoErr);
    return p;
  }
  // Directory order is unspecified, so callers compare against an empty list or a single name.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  // Every record of a datalog file as (count, name, data).
  struct Rec {
    int32 count;
    std::string name;
    std::vector<double> data;
    uInt32 secs;
    // The time stamp is left out of the comparison, which lets expected records carry 0 seconds.
    bool operator==(const Rec &o) const { return count == o.count && name == o.name && data == o.data; }
  };
  // Reads run.log back with the panel's current record type, so the panel has to be built already.
  // It opens the file by name and not through logPath, which also lets it check the target of a
  // link. Each read reuses one datum, and its strings and arrays are freed together at the end.
  std::vector<Rec> ReadAll(Panel &p) {
    std::vector<Rec> out;
    Path path = P("run.log");
    LVRefNum r = 0;
    // Skips the 6 bytes of the enclosing refnum descriptor to reach the record's own descriptor.
    ConstTDPtr record = *p.rec.fptd + 6;
    EXPECT_EQ(OpenDatalogFile(path, record, openReadOnly, &r), mgNoErr);
    FDisposePath(path);
    int32 n = 0;
    FPRecordCount(r, &n);
    std::vector<uInt8> d(DataSize(record) + 4);
    // Gives the datum valid default contents before the first read, which then replaces them in
    // place.
    InflateDefData(record, d.data());
    for (int32 i = 0; i < n; ++i) {
      EXPECT_EQ(FPDatalogReadAt(r, i, record, d.data()), mgNoErr);
      Rec rec;
      std::memcpy(&rec.secs, d.data(), 4);
      // The first control's descriptor lies 26 bytes into the record type, that is 6 + 26 = 32
      // bytes into fptd, the fixed part that RecordTypeFromThePanel measures. Its data follows the
      // 6-byte time stamp, 4 bytes of seconds and 2 of milliseconds, rounded up to that control's
      // alignment.
      const int32 base = AlignDatum(record + 26, 6);
      std::memcpy(&rec.count, d.data() + base, 4);
      LStrHandle s;
      std::memcpy(&s, d.data() + base + 4, 4);
      rec.name = StrOf(s);
      UHandle a;
      std::memcpy(&a, d.data() + base + 8, 4);
      const int32 k = *reinterpret_cast<int32 *>(*a);
      rec.data.resize(k);
      if (k > 0) std::memcpy(rec.data.data(), *a + 4, 8 * k);
      out.push_back(rec);
    }
    // One read past the last record has to report the end, so a count that is too low is noticed
    // as well.
    EXPECT_EQ(FPDatalogReadAt(r, n, record, d.data()), fEOF);
    DeflateData(record, d.data(), d.data() + DataSize(record));
    FPCloseRefnum(r);
    return out;
  }
  std::string dir_, text_;
};

TEST_F(Datalog, RecordTypeFromThePanel) {
  Panel p;
  p.logIndex = {2, -1, 0};
  int32 bits = 0;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, &bits), mgNoErr);
  ConstTDPtr td = *p.rec.fptd;
  int32 controls = 0;
  for (const Bytes &t : p.types) controls += static_cast<int32>(t.size());
  // The fixed part is 6 bytes of refnum descriptor, 20 up to the inner cluster at offset 26, and
  // that cluster's own 6, which makes 32. The controls' descriptors follow unchanged, names
  // included.
  EXPECT_EQ(TDSize(td), 32 + controls);
  EXPECT_EQ(TDCode(td), kTDRefnum);
  EXPECT_EQ(TDSize(td + 6), TDSize(td) - 6);
  EXPECT_EQ(TDSize(td + 26), 6 + controls);
  EXPECT_EQ(TDCount(td + 26), 3);
  EXPECT_EQ(AZGetHandleSize(p.rec.fpData), DataSize(td + 6));
  // The map is the control count followed by one log index per control, in panel order; -1 is
  // carried through like the others.
  const int16 *map = reinterpret_cast<int16 *>(*p.rec.conPaneMap);
  EXPECT_EQ(map[0], 3);
  EXPECT_EQ(map[1], 2);
  EXPECT_EQ(map[2], -1);
  EXPECT_EQ(map[3], 0);
  // Renaming a control changes the named comparison, not the layout.
  p.types[1] = Named(Str(), "title");
  const int32 size = AZGetHandleSize(p.rec.fpData);
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, &bits), mgNoErr);
  EXPECT_NE(bits, 0);
  EXPECT_EQ(AZGetHandleSize(p.rec.fpData), size);
  // The type built just before is now the one compared with, so an unchanged panel gives 0. bits
  // was nonzero going in, which shows that the call stores the 0 itself.
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, &bits), mgNoErr);
  EXPECT_EQ(bits, 0);
}

TEST_F(Datalog, RecordsReadBackInOrder) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("run.log");
  // The middle record has an empty string and an empty array, so a record with no variable part
  // stands between two that have one.
  const std::vector<Rec> want = {{1, "first", {1.5}, 0}, {2, "", {}, 0}, {3, "third", {-2, 0.25, 8}, 0}};
  for (const Rec &r : want) {
    p.Set(r.count, r.name, r.data);
    ASSERT_EQ(DatalogWriteRecord(&p.vi, 0), mgNoErr);
  }
  EXPECT_FALSE(FPIsARefnum(p.rec.refNum, kRefDatalog, 0));
  EXPECT_EQ(p.rec.numLogs, 3);
  std::vector<Rec> got = ReadAll(p);
  EXPECT_EQ(got, want);
  for (const Rec &r : got) EXPECT_GT(r.secs, 3000000000u);  // after 1999
  // The file starts with its header.
  FILE *f = fopen((dir_ + "/run.log").c_str(), "rb");
  uInt8 head[16] = {};
  ASSERT_EQ(fread(head, 1, 16, f), 16u);
  fclose(f);
  // The head's words are big-endian: after the four letters come version 3 and the record count 3.
  // The root's position follows and is checked separately.
  EXPECT_EQ(std::memcmp(head, "DTLG\0\0\0\3\0\0\0\3", 12), 0);
  // The root index block follows the record type.
  const uInt32 root = uInt32(head[12]) << 24 | uInt32(head[13]) << 16 | uInt32(head[14]) << 8 | head[15];
  // The head is 16 bytes and the record type comes straight after it. Strings and arrays make
  // these records vary in size, so the first index block is placed before the first record.
  EXPECT_EQ(root, 16u + TDSize(*p.rec.fptd + 6));
}

TEST_F(Datalog, WriteErrors) {
  Panel p;
  p.types.clear();
  p.logIndex.clear();
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("none.log");
  // A panel without controls is refused before anything is created, so the folder stays empty.
  EXPECT_EQ(DatalogWriteRecord(&p.vi, 0), mgArgErr);
  EXPECT_TRUE(Files().empty());
  // A loaded panel whose control count no longer matches: 42.
  Panel q;
  ASSERT_EQ(DatalogBuildRecordType(&q.vi, nullptr), mgNoErr);
  q.vi.panelInMemory = false;
  // Removed after the build and without another one: the built type still describes three controls
  // while the panel reports two.
  q.types.pop_back();
  EXPECT_EQ(DatalogWriteRecord(&q.vi, 0), mgGenericErr);
  // A file of another record type is refused: 71.
  FDisposePath(q.rec.logPath);
  q.rec.logPath = P("run.log");
  q.vi.panelInMemory = true;
  Panel other;
  other.types.pop_back();
  other.logIndex.pop_back();
  ASSERT_EQ(DatalogBuildRecordType(&other.vi, nullptr), mgNoErr);
  FDisposePath(other.rec.logPath);
  other.rec.logPath = P("run.log");
  ASSERT_EQ(DatalogWriteRecord(&other.vi, 0), mgNoErr);
  // Gives q its third control back; its logIndex never lost an entry. q's type now has three
  // controls, while the run.log written by the other panel holds records of two.
  q.types = Panel().types;
  ASSERT_EQ(DatalogBuildRecordType(&q.vi, nullptr), mgNoErr);
  EXPECT_EQ(DatalogWriteRecord(&q.vi, 0), kDatalogWrongType);
}

TEST_F(Datalog, PurgeKeepsUnmarkedRecordsInOrder) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("run.log");
  for (int32 i = 0; i < 5; ++i) {
    // Record i holds i copies of the value i, so record 4 carries {4, 4, 4, 4} and record 0 an
    // empty array. Each record has a different size, and a purge that mixed up positions would
    // show in the contents.
    p.Set(i, "r" + std::to_string(i), std::vector<double>(i, i));
    ASSERT_EQ(DatalogWriteRecord(&p.vi, 1), mgNoErr);
  }
  // One byte per record, nonzero for those to drop. Marking 0, 2 and 3 of five leaves r1 and r4,
  // and the purge shrinks the handle to 2 bytes to match. The panel's destructor disposes it.
  p.vi.marks = AZNewHClr(5);
  (*p.vi.marks)[0] = (*p.vi.marks)[2] = (*p.vi.marks)[3] = 1;
  p.vi.currentRecordValid = true;
  ASSERT_EQ(PurgeData(&p.vi), mgNoErr);
  std::vector<Rec> got = ReadAll(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "r1");
  EXPECT_EQ(got[1].name, "r4");
  EXPECT_EQ(got[1].data, std::vector<double>(4, 4));
  EXPECT_EQ(AZGetHandleSize(p.vi.marks), 2);
  EXPECT_EQ(p.rec.numLogs, 2);
  // The copy replaced the original; nothing else is left in the folder.
  EXPECT_EQ(Files(), std::vector<std::string>{"run.log"});
  // Marking every record offers to delete the file; yes deletes it.
  std::memset(*p.vi.marks, 1, 2);
  p.answer = true;
  // With no record left to keep, the purge asks through the panel's ask callback. After a yes the
  // file is gone and the log's path is reset to not-a-path.
  ASSERT_EQ(PurgeData(&p.vi), mgNoErr);
  ASSERT_FALSE(p.asked.empty());
  EXPECT_EQ(p.asked.back(), DatalogString(701, 3));
  EXPECT_TRUE(Files().empty());
  EXPECT_FALSE(FIsAPath(p.rec.logPath));
}

// Creating a log over one that is there replaces it whole: a write cut short
// by the host leaves the old log as it was; a created log takes records.
TEST_F(Datalog, CreatingOverALogCutShortLeavesTheOldLog) {
  const std::string old(3000, 'L');
  {
    std::ofstream(dir_ + "/run.log", std::ios::binary) << old;
  }
  const uInt8 td[] = {0, 4, kTDI32, 0};
  UHandle typeH = AZNewHandle(4);
  std::memcpy(*typeH, td, 4);
  // Stores the size word again through TDPut16, in the byte order that call uses for descriptors
  // in memory.
  kx::TDPut16(*typeH, 4);
  Path path = P("run.log");
  struct sigaction ignore {}, saved {};
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // makes the write fail with an error that the engine can return.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // Only the soft limit is lowered, so it can be raised again afterwards. Limit and signal are
  // restored before the first expectation, because the limit holds for each file this process
  // writes, test output included.
  small.rlim_cur = 8;  // less than the header
  setrlimit(RLIMIT_FSIZE, &small);
  LVRefNum r = 0;
  const MgErr err = CreateDatalogFile(path, 0666, typeH, 0, &r, 1);
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_NE(err, mgNoErr);
  EXPECT_EQ(r, 0);
  std::ifstream in(dir_ + "/run.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  EXPECT_EQ(Files(), std::vector<std::string>{"run.log"});
  // Without the limit: a new log, written and read back.
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 1), mgNoErr);
  const int32 v = 0x01020304;
  ASSERT_EQ(FPDatalogWrite(r, *typeH, &v), mgNoErr);
  int32 n = 0, back = 0;
  ASSERT_EQ(FPRecordCount(r, &n), mgNoErr);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(FPDatalogReadAt(r, 0, *typeH, &back), mgNoErr);
  EXPECT_EQ(back, v);
  EXPECT_EQ(FPCloseRefnum(r), mgNoErr);
  // The new file is 16 bytes of head, 4 of type and 4 of data, 24 in all. Writing over the front
  // of the old log would have left it 3000 bytes long.
  EXPECT_LT(fs::file_size(dir_ + "/run.log"), old.size());
  FDisposePath(path);
  AZDisposeHandle(typeH);
}

TEST_F(Datalog, PurgeFailureKeepsTheOriginal) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("run.log");
  p.Set(1, "a", {});
  ASSERT_EQ(DatalogWriteRecord(&p.vi, 0), mgNoErr);
  const auto size = fs::file_size(dir_ + "/run.log");
  // A read-only folder: the copy cannot be made, the original stays.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  // The single record is not marked, so a purge that does succeed, as it may for root, keeps it
  // and the size is the same either way.
  p.vi.marks = AZNewHClr(1);
  p.vi.currentRecordValid = true;
  const bool root = geteuid() == 0;  // root writes anyway
  const MgErr err = PurgeData(&p.vi);
  // Restored before any check, so TearDown can empty the folder whatever the outcome.
  fs::permissions(dir_, fs::perms::owner_all);
  if (!root) {
    EXPECT_NE(err, mgNoErr);
  }
  EXPECT_EQ(fs::file_size(dir_ + "/run.log"), size);
  EXPECT_EQ(Files(), std::vector<std::string>{"run.log"});
}

// A purge writes nothing but the log's replacement: links planted at the
// names its copy once had ("$logtemp-<name>.<pid>-<n>.purge") lead nowhere,
// a private log stays private.
TEST_F(Datalog, PurgeWritesOnlyTheLogsReplacement) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("run.log");
  for (int32 i = 0; i < 3; ++i) {
    p.Set(i, "r" + std::to_string(i), {});
    ASSERT_EQ(DatalogWriteRecord(&p.vi, 0), mgNoErr);
  }
  fs::permissions(dir_ + "/run.log", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir_ + "/keep");
  const std::string victim = dir_ + "/keep/victim";
  { std::ofstream(victim) << "precious"; }
  // The names carry this process's id because the purge runs in this process, and they cover a
  // range of numbers because earlier purges here may have moved a counter on.
  for (int n = 1; n <= 300; ++n)
    fs::create_symlink(victim, dir_ + "/$logtemp-run.log." + std::to_string(::getpid()) + "-" + std::to_string(n) +
                                   ".purge");
  p.vi.marks = AZNewHClr(3);
  (*p.vi.marks)[1] = 1;
  p.vi.currentRecordValid = true;
  ASSERT_EQ(PurgeData(&p.vi), mgNoErr);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "precious");
  std::vector<Rec> got = ReadAll(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "r2");
  // The replacement takes over the mode set above, so a log that only its owner could read does
  // not become readable to others.
  EXPECT_EQ(fs::status(dir_ + "/run.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A log reached through a link is purged where it lies; the link stays.
TEST_F(Datalog, PurgeOfALinkedLogKeepsTheLink) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("run.log");
  for (int32 i = 0; i < 3; ++i) {
    p.Set(i, "r" + std::to_string(i), {});
    ASSERT_EQ(DatalogWriteRecord(&p.vi, 0), mgNoErr);
  }
  fs::create_directory(dir_ + "/sub");
  // The target is relative to the folder that holds the link, so "../run.log" leads from sub back
  // to the log. ReadAll opens run.log itself, which shows that the target was purged and not a
  // copy made beside the link.
  fs::create_symlink("../run.log", dir_ + "/sub/link.log");
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("sub\\link.log");
  p.vi.marks = AZNewHClr(3);
  (*p.vi.marks)[0] = 1;
  p.vi.currentRecordValid = true;
  ASSERT_EQ(PurgeData(&p.vi), mgNoErr);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/sub/link.log"));
  std::vector<Rec> got = ReadAll(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "r1");
  EXPECT_EQ(p.rec.numLogs, 2);
}

TEST_F(Datalog, CheckPath) {
  Panel p;
  ASSERT_EQ(DatalogBuildRecordType(&p.vi, nullptr), mgNoErr);
  // An existing folder: fine without asking.
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("new.log");
  EXPECT_EQ(CheckDatalogPath(&p.vi, 0, 0, 0, 0), mgNoErr);
  // The folder exists but new.log does not: with the third argument set, the file itself has to be
  // there.
  EXPECT_EQ(CheckDatalogPath(&p.vi, 0, 1, 0, 0), fNotFound);
  // A folder that is gone: 7 when asking is not allowed, else the dialog.
  FDisposePath(p.rec.logPath);
  p.rec.logPath = P("gone\\x.log");
  EXPECT_EQ(CheckDatalogPath(&p.vi, 0, 0, 0, 0), fNotFound);
  p.chosen = P("picked.log");
  EXPECT_EQ(CheckDatalogPath(&p.vi, 0, 0, 0, 1), mgNoErr);
  EXPECT_EQ(p.asked.back(), "Choose the datalog file for Logger.vi:");
  EXPECT_EQ(FPathCmp(p.rec.logPath, p.chosen), 0);
  // An existing file of another kind asks before replacing; no answers 10.
  FILE *f = fopen((dir_ + "/notes.txt").c_str(), "wb");
  fputs("hello", f);
  fclose(f);
  FDisposePath(p.chosen);
  p.chosen = P("notes.txt");
  p.answer = false;
  // A second argument of 1 brings up the dialog even though the current log's folder exists. The
  // dialog supplies notes.txt, and the replace question is answered no. The same call with a yes
  // then takes that path as the log's.
  EXPECT_EQ(CheckDatalogPath(&p.vi, 1, 0, 0, 1), fDupPath);
  EXPECT_EQ(p.asked.back(), DatalogString(701, 11));
  p.answer = true;
  EXPECT_EQ(CheckDatalogPath(&p.vi, 1, 0, 0, 1), mgNoErr);
  EXPECT_EQ(FPathCmp(p.rec.logPath, p.chosen), 0);
}

TEST(DatalogStamp, Rounding) {
  uInt32 s;
  uInt16 ms;
  DatalogTimeStamp(100.2504, &s, &ms);
  EXPECT_EQ(s, 100u);
  EXPECT_EQ(ms, 250);
  // 0.9996 s is 999.6 ms, which rounds to 1000 and has to carry: 101 s and 0 ms, not 100 s and
  // 1000 ms.
  DatalogTimeStamp(100.9996, &s, &ms);
  EXPECT_EQ(s, 101u);
  EXPECT_EQ(ms, 0);
}

}  // namespace

// ---- The file format through datalog refnums ----

namespace {

// Reads through a stream of its own, so while a refnum is open it sees only what has reached the
// file. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Each char passes through uInt8 before it is widened. Where char is signed, a byte of 0x80 or
// more would otherwise extend its sign over the higher bytes.
int32 BE32(const std::string &s, size_t at) {
  return int32(uInt32(uInt8(s[at])) << 24 | uInt32(uInt8(s[at + 1])) << 16 | uInt32(uInt8(s[at + 2])) << 8 |
               uInt8(s[at + 3]));
}
void PutBE(std::string &s, int32 v) {
  // Highest byte first, so 2 becomes 00 00 00 02.
  for (int i = 3; i >= 0; --i) s.push_back(char((uInt32(v) >> (8 * i)) & 0xFF));
}
// A one-dimensional array handle of n strings, each "r" followed by its
// index in three digits.
UHandle StringArray(int32 n) {
  // The block is a 4-byte count and then one 4-byte string handle per element, 1204 bytes for 300
  // strings.
  UHandle h = DSNewHClr(4 + 4 * n);
  std::memcpy(*h, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    char name[16];
    snprintf(name, sizeof name, "r%03d", int(i));
    LStrHandle s = NewStr(name);
    std::memcpy(*h + 4 + 4 * i, &s, 4);
  }
  return h;
}
// The range from &h to &h + 1 is one datum of the array's type, so the strings inside are freed
// along with the array.
void FreeStringArray(const Bytes &arrTD, UHandle h) { DeflateData(arrTD.data(), &h, &h + 1); }

}  // namespace

TEST_F(Datalog, VariableRecordsGrowByIndexBlocks) {
  const Bytes rec = Str();
  Bytes arr = Arr({-1}, Str());
  UHandle typeH = HandleOf(rec);
  Path path = P("v.log");
  LVRefNum r = 0;
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
  UHandle a = StringArray(300);
  int32 n = 0;
  // Passing the array's descriptor appends each element as a record of its own. n comes back as
  // the number of records now in the file.
  ASSERT_EQ(FPDatalogAppend(r, arr.data(), &a, &n), mgNoErr);
  EXPECT_EQ(n, 300);
  // L = 8, each record 4 + 4 bytes. Chunk 1 (records 0-127): block at 24,
  // records from 536 to 1560. Chunk 2 (128-255): new root at 1560, block
  // at 2072, records from 2584 to 3608. Chunk 3 (256-299): block at 3608,
  // records from 4120 to 4472.
  const std::string f = FileBytes(dir_ + "/v.log");
  ASSERT_EQ(f.size(), 4472u);
  EXPECT_EQ(f.substr(0, 4), "DTLG");
  EXPECT_EQ(BE32(f, 4), 3);
  EXPECT_EQ(BE32(f, 8), 300);
  EXPECT_EQ(BE32(f, 12), 1560);
  // Each block has 128 entries of 4 bytes. Record k is found through root entry k / 128 and then
  // entry k % 128 of that block: record 299 uses root entry 2 and entry 43 of the block at 3608.
  // Entries not yet used are 0.
  const struct { int32 at, want; } entries[] = {
      {1560 + 0, 24}, {1560 + 4, 2072}, {1560 + 8, 3608}, {1560 + 12, 0},
      {24, 536}, {24 + 4 * 127, 536 + 127 * 8}, {2072, 2584}, {2072 + 4 * 5, 2584 + 40},
      {3608, 4120}, {3608 + 4 * 43, 4120 + 43 * 8}, {3608 + 4 * 44, 0},
  };
  for (const auto &e : entries) EXPECT_EQ(BE32(f, e.at), e.want) << "at " << e.at;
  EXPECT_EQ(f.substr(4120 + 43 * 8, 8), std::string("\0\0\0\4r299", 8));
  // One more record fills entry 44 of the last block.
  LStrHandle one = NewStr("x");
  ASSERT_EQ(FPDatalogAppend(r, rec.data(), &one, &n), mgNoErr);
  EXPECT_EQ(n, 301);
  const std::string g = FileBytes(dir_ + "/v.log");
  // 300 % 128 = 44, so the third block still has room. The record goes to the old end of the file,
  // 4472, and no new block is needed.
  EXPECT_EQ(BE32(g, 3608 + 4 * 44), 4472);
  // Read back through the index: one at a time and many at once.
  LStrHandle s = nullptr;
  int32 pos = 0;
  for (int32 k : {0, 127, 128, 255, 256, 299}) {
    ASSERT_EQ(FPDatalogRead(r, 0, k, rec.data(), &s, &pos), mgNoErr);
    char want[16];
    snprintf(want, sizeof want, "r%03d", int(k));
    EXPECT_EQ(StrOf(s), want);
    EXPECT_EQ(pos, k + 1);
  }
  // Mode 2 counts from the end: 301 - 1 = 300, the record just added.
  ASSERT_EQ(FPDatalogRead(r, 2, -1, rec.data(), &s, &pos), mgNoErr);
  EXPECT_EQ(StrOf(s), "x");
  std::vector<LStrHandle> many(301, nullptr);
  int32 got = 0;
  // Asks for 301 records from 100 on, where 201 remain. Those are delivered and the end is
  // reported as well, so the result has to be used along with got. Element 28 is record 128, the
  // first one of the second block. The elements past got stay null.
  EXPECT_EQ(FPDatalogReadMany(r, 0, 100, 301, rec.data(), many.data(), &got, &pos), fEOF);
  EXPECT_EQ(got, 201);
  EXPECT_EQ(pos, 301);
  EXPECT_EQ(StrOf(many[28]), "r128");
  EXPECT_EQ(StrOf(many[199]), "r299");
  for (LStrHandle h : many)
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  DSDisposeHandle(reinterpret_cast<UHandle>(one));
  FreeStringArray(arr, a);
  FPCloseRefnum(r);
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

TEST_F(Datalog, HeadRewrittenAfterEveryChunk) {
  // A file size limit stops the third chunk: the head still names the
  // first two, and they read back.
  const Bytes rec = Str();
  Bytes arr = Arr({-1}, Str());
  UHandle typeH = HandleOf(rec);
  Path path = P("v.log");
  LVRefNum r = 0;
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
  UHandle a = StringArray(300);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // The second chunk ends at 3608 and fits. The third chunk's index block would run from 3608 to
  // 4120 and crosses the limit, so 256 records under the root at 1560 remain.
  small.rlim_cur = 3700;
  setrlimit(RLIMIT_FSIZE, &small);
  int32 n = 0;
  const MgErr err = FPDatalogAppend(r, arr.data(), &a, &n);
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_NE(err, mgNoErr);
  const std::string f = FileBytes(dir_ + "/v.log");
  EXPECT_EQ(BE32(f, 8), 256);
  EXPECT_EQ(BE32(f, 12), 1560);
  ASSERT_EQ(FPDatalogEOF(r, &n), mgNoErr);
  EXPECT_EQ(n, 256);
  LStrHandle s = nullptr;
  int32 pos = 0;
  ASSERT_EQ(FPDatalogRead(r, 0, 255, rec.data(), &s, &pos), mgNoErr);
  EXPECT_EQ(StrOf(s), "r255");
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  FreeStringArray(arr, a);
  FPCloseRefnum(r);
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

TEST_F(Datalog, FixedRecordsByArithmeticAndSeeking) {
  const Bytes rec = Clu({Num(kTDI32), Num(kTDF64)});  // L = 14, S = 12
  UHandle typeH = HandleOf(rec);
  Path path = P("f.log");
  LVRefNum r = 0;
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
  const int32 dsize = DataSize(rec.data());
  std::vector<uInt8> d(dsize);
  int32 n = 0;
  for (int32 k = 0; k < 8; ++k) {
    const double v = k * 0.5;
    std::memcpy(d.data(), &k, 4);
    // In memory the f64 sits at its aligned offset after the int32. In the file the two lie
    // together as 4 + 8 = 12 bytes, whatever the padding in memory.
    std::memcpy(d.data() + AlignDatum(Num(kTDF64).data(), 4), &v, 8);
    ASSERT_EQ(FPDatalogAppend(r, rec.data(), d.data(), &n), mgNoErr);
  }
  EXPECT_EQ(n, 8);
  const std::string f = FileBytes(dir_ + "/f.log");
  EXPECT_EQ(f.size(), 16u + 14 + 8 * 12);
  // Records of one size need no index, so the root stays 0. Record k starts at 16 + 14 + k * 12,
  // which puts record 5 at 90.
  EXPECT_EQ(BE32(f, 12), 0);
  EXPECT_EQ(BE32(f, 16 + 14 + 5 * 12), 5);
  // Seeking: base by mode, clamped targets give 4.
  const struct { int32 mode, offset; MgErr err; int32 pos; } seeks[] = {
      {0, 5, mgNoErr, 5}, {1, 2, mgNoErr, 7}, {1, -7, mgNoErr, 0}, {2, 0, mgNoErr, 8},
      {0, 9, fEOF, 8},    {2, 1, fEOF, 8},    {0, -1, fEOF, 0},    {1, 100, fEOF, 8},
  };
  // The rows depend on their order, since mode 1 counts from where the row before ended: 5 + 2 =
  // 7, then 7 - 7 = 0. A target outside 0 to 8 still moves the mark, to the nearer end, and
  // reports the error too.
  for (const auto &s : seeks) {
    int32 pos = -5;
    EXPECT_EQ(FPDatalogSeek(r, s.mode, s.offset, &pos), s.err) << s.mode << " " << s.offset;
    EXPECT_EQ(pos, s.pos) << s.mode << " " << s.offset;
  }
  int32 pos = 0;
  ASSERT_EQ(FPDatalogRead(r, 0, 5, rec.data(), d.data(), &pos), mgNoErr);
  int32 k = 0;
  double v = 0;
  std::memcpy(&k, d.data(), 4);
  std::memcpy(&v, d.data() + AlignDatum(Num(kTDF64).data(), 4), 8);
  EXPECT_EQ(k, 5);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(FPDatalogRead(r, 2, 0, rec.data(), d.data(), &pos), fEOF);
  EXPECT_EQ(pos, 8);
  // The byte mark, which the file routines see on the same refnum: past the
  // head after an append and after a read at the end, past the record after
  // a read.
  auto mark = [&] {
    // The hold lasts only as long as this call and gives access to the descriptor behind the
    // refnum.
    FileRefHold h;
    int32 at = -1;
    EXPECT_TRUE(FileRefGet(r, &h));
    EXPECT_EQ(FMTell(h.fd, &at), mgNoErr);
    return at;
  };
  EXPECT_EQ(mark(), 16);
  ASSERT_EQ(FPDatalogRead(r, 0, 6, rec.data(), d.data(), &pos), mgNoErr);
  EXPECT_EQ(mark(), 16 + 14 + 7 * 12);
  ASSERT_EQ(FPDatalogAppend(r, rec.data(), d.data(), &n), mgNoErr);
  EXPECT_EQ(mark(), 16);
  // A last record cut short by another writer reads as the end of the file.
  {
    FileRefHold h;
    ASSERT_TRUE(FileRefGet(r, &h));
    // The ninth record starts at 126 and needs 12 bytes, but the file now ends at 131. The head
    // still counts nine, so the missing bytes have to be noticed by the read itself.
    ASSERT_EQ(FSetEOF(h.fd, 16 + 14 + 8 * 12 + 5), mgNoErr);
  }
  EXPECT_EQ(FPDatalogRead(r, 0, 8, rec.data(), d.data(), &pos), fEOF);
  FPCloseRefnum(r);
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

TEST_F(Datalog, VersionTwoConvertsInPlace) {
  // A hand-made version-2 file of three int32 records.
  std::string v2 = "DTLG";
  PutBE(v2, 2);
  PutBE(v2, 3);
  PutBE(v2, 0);
  Bytes td = Num(kTDI32);
  // Puts the descriptor in the form a file carries, so it can be appended byte for byte after the
  // 16-byte head.
  TDStandardize(td.data(), 1);
  v2.append(reinterpret_cast<const char *>(td.data()), td.size());
  for (int32 k : {7, 8, 9}) PutBE(v2, k);
  std::ofstream(dir_ + "/old.log", std::ios::binary) << v2;
  const Bytes rec = Num(kTDI32);
  Path path = P("old.log");
  LVRefNum r = 0;
  int32 version = 0;
  // Declining the question leaves the file as it is.
  auto no = [](const std::string &, void *) { return false; };
  auto yes = [](const std::string &text, void *arg) {
    *static_cast<std::string *>(arg) = text;
    return true;
  };
  EXPECT_EQ(DatalogOpenAsking(path, openReadWrite, denyNeither, rec.data(), no, nullptr, &r), cancelError);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FileBytes(dir_ + "/old.log"), v2);
  // The old version is reported as an error, yet the refnum is open and has to be closed or
  // converted. The conversion keeps this same refnum usable for the read that follows.
  ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), kDatalogOldVersion);
  ASSERT_NE(r, 0);
  ASSERT_EQ(DatalogConvertV2(r, openReadWrite, denyWriteOnly), mgNoErr);
  int32 got = 0, pos = 0;
  ASSERT_EQ(FPDatalogRead(r, 0, 2, rec.data(), &got, &pos), mgNoErr);
  EXPECT_EQ(got, 9);
  FPCloseRefnum(r);
  std::string v3 = v2;
  // Byte 7 is the low byte of the version word. With an int32 record type the rest of the file is
  // the same in both versions, so the conversion changes this byte alone.
  v3[7] = 3;
  EXPECT_EQ(FileBytes(dir_ + "/old.log"), v3);
  EXPECT_EQ(Files(), std::vector<std::string>{"old.log"});
  // Through the question, agreed to.
  std::ofstream(dir_ + "/old.log", std::ios::binary | std::ios::trunc) << v2;
  std::string asked;
  ASSERT_EQ(DatalogOpenAsking(path, openReadOnly, denyNeither, rec.data(), yes, &asked, &r), mgNoErr);
  EXPECT_NE(asked.find("old.log"), std::string::npos);
  ASSERT_EQ(FPDatalogEOF(r, &got), mgNoErr);
  EXPECT_EQ(got, 3);
  FileDesc fd = nullptr;
  ASSERT_EQ(FMOpen(&fd, path, openReadOnly, denyNeither), mgNoErr);
  // The mark is put at an odd place on purpose: DatalogCheckHead has to find the head from there
  // and put the mark back where it was.
  ASSERT_EQ(FMSeek(fd, 3, fStart), mgNoErr);
  EXPECT_EQ(DatalogCheckHead(fd, rec.data(), &version), mgNoErr);
  EXPECT_EQ(version, 3);
  int32 mark = 0;
  FMTell(fd, &mark);
  EXPECT_EQ(mark, 3);
  EXPECT_EQ(DatalogCheckHead(fd, Str().data(), &version), kDatalogWrongType);
  FMClose(fd);
  FPCloseRefnum(r);
  FDisposePath(path);
}

TEST_F(Datalog, VersionTwoStringsWithoutLengthWords) {
  // An older writer's record type: a cluster of an int32 and a string whose
  // descriptor has no length word, then one record
  // of variable size found through its index.
  const Bytes rec = Clu({Num(kTDI32), Str()});
  std::string v2 = "DTLG";
  PutBE(v2, 2);
  PutBE(v2, 1);
  PutBE(v2, 0);
  const uInt8 oldType[] = {0, 14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDString};
  v2.append(reinterpret_cast<const char *>(oldType), sizeof oldType);
  // The record starts at 16 + 14 = 30 and takes 4 + 4 + 2 = 10 bytes, which places the index block
  // at 40. The block is 4 bytes of entry 0 and 508 zero bytes, 512 in all.
  const int32 first = int32(v2.size());
  PutBE(v2, 7);
  PutBE(v2, 2);
  v2 += "hi";
  // Its index: one level-0 block whose entry 0 is the record.
  const int32 block = int32(v2.size());
  PutBE(v2, first);
  v2.append(508, '\0');
  // The root's position was written as 0 and is filled in here, now that the block's place is
  // known.
  v2[12] = char(block >> 24), v2[13] = char(block >> 16), v2[14] = char(block >> 8), v2[15] = char(block);
  std::ofstream(dir_ + "/s.log", std::ios::binary) << v2;
  Path path = P("s.log");
  LVRefNum r = 0;
  ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), kDatalogOldVersion);
  Datum d(rec);
  int32 pos = 0;
  // The old refnum reads before the conversion too, with the caller's current descriptor, although
  // the type stored in the file is the shorter form.
  ASSERT_EQ(FPDatalogRead(r, 0, 0, rec.data(), d.p(), &pos), mgNoErr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(d.p()), 7);
  ASSERT_EQ(DatalogConvertV2(r, openReadWrite, denyWriteOnly), mgNoErr);
  ASSERT_EQ(FPDatalogRead(r, 0, 0, rec.data(), d.p(), &pos), mgNoErr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(d.p()), 7);
  EXPECT_EQ(StrOf(*reinterpret_cast<LStrHandle *>(d.p() + 4)), "hi");
  FPCloseRefnum(r);
  // The converted file carries the current form of the type.
  Bytes cur = rec;
  // The current string descriptor takes 8 bytes instead of 4, so the cluster grows from 14 to 18
  // bytes and what follows it cannot keep its old offset. The read through the index above shows
  // that the record is still found.
  TDStandardize(cur.data(), 1);
  const std::string now = FileBytes(dir_ + "/s.log");
  EXPECT_EQ(now.substr(4, 4), std::string("\0\0\0\3", 4));
  EXPECT_EQ(now.substr(16, cur.size()), std::string(reinterpret_cast<char *>(cur.data()), cur.size()));
  FDisposePath(path);
}

TEST_F(Datalog, MemoryFullWhileConvertingOrReading) {
  // Records of two strings: every record's default data and every read
  // takes handles, and each allocation in turn is made to fail.
  const Bytes rec = Clu({Str(), Str()});
  std::string v2;
  {
    // Written as version 3, index and all, then marked as version 2.
    UHandle typeH = HandleOf(rec);
    Path path = P("big.log");
    LVRefNum r = 0;
    ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
    for (const char *t : {"first", "second"}) {
      LStrHandle d[2] = {NewStr(std::string(64, t[0])), NewStr(t)};
      int32 n = 0;
      ASSERT_EQ(FPDatalogAppend(r, rec.data(), d, &n), mgNoErr);
      DeflateData(rec.data(), d, d + 2);
    }
    FPCloseRefnum(r);
    FDisposePath(path);
    DSDisposeHandle(typeH);
    v2 = FileBytes(dir_ + "/big.log");
    v2[7] = 2;
  }
  kxplat::Pool *pool = kxplat::PoolDefault();
  bool sawFull = false, sawDone = false;
  // Each round lets one more allocation succeed, until the conversion and the read both get
  // through. The file is written afresh every time because an earlier round may have converted it.
  // The cap of 40 ends the loop if that point is never reached, and sawDone then fails the test.
  for (int32 fails = 0; fails < 40 && !sawDone; ++fails) {
    std::ofstream(dir_ + "/big.log", std::ios::binary | std::ios::trunc) << v2;
    Path path = P("big.log");
    LVRefNum r = 0;
    ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), kDatalogOldVersion);
    kxplat::PoolFailAfter(pool, fails);
    MgErr err = DatalogConvertV2(r, openReadWrite, denyWriteOnly);
    std::vector<uInt8> d(DataSize(rec.data()));
    if (!err) {
      // The failure is switched off while the default datum is made, since that is only
      // preparation, and then armed again with the same count for the read. It is off again before
      // the datum is freed.
      kxplat::PoolFailAfter(pool, -1);
      InflateDefData(rec.data(), d.data());
      kxplat::PoolFailAfter(pool, fails);
      int32 pos = 0;
      err = FPDatalogRead(r, 0, 1, rec.data(), d.data(), &pos);
      kxplat::PoolFailAfter(pool, -1);
      DeflateData(rec.data(), d.data(), d.data() + d.size());
    }
    kxplat::PoolFailAfter(pool, -1);
    // Running out of memory is the only error allowed; anything else would mean that the failure
    // was taken for a damaged file.
    EXPECT_TRUE(err == mgNoErr || err == mFullErr) << fails << ": " << err;
    sawFull |= err == mFullErr;
    sawDone |= err == mgNoErr;
    FPCloseRefnum(r);
    FDisposePath(path);
  }
  EXPECT_TRUE(sawFull);
  EXPECT_TRUE(sawDone);
}

TEST_F(Datalog, FilesThatAreNotOfTheType) {
  const Bytes rec = Num(kTDI32);
  // Makes a log with no records and no root: the 16-byte head, then the type in its file form.
  auto head = [](int32 version, const Bytes &td) {
    std::string s = "DTLG";
    PutBE(s, version);
    PutBE(s, 0);
    PutBE(s, 0);
    Bytes b = td;
    TDStandardize(b.data(), 1);
    s.append(reinterpret_cast<const char *>(b.data()), b.size());
    return s;
  };
  std::string nested = head(3, Clu({Num(kTDI32)}));
  // The cluster's own 6 bytes put the element's size word at bytes 6 and 7 of the type. The low
  // byte is set to 40 while the whole cluster is 10 bytes long.
  nested[16 + 7] = 40;  // the element's size runs past its parent
  // A string descriptor of 6 bytes: neither the older form (4) nor the
  // current one (8).
  std::string oddString = "DTLG";
  PutBE(oddString, 3);
  PutBE(oddString, 0);
  PutBE(oddString, 0);
  oddString.append(std::string("\0\6\0\x30\0\0", 6));
  const struct { const char *what; std::string bytes; MgErr err; } cases[] = {
      {"int32 log", head(3, rec), mgNoErr},
      {"another type", head(3, Str()), kDatalogWrongType},
      {"version 4", head(4, rec), kDatalogWrongType},
      {"short", std::string("DTLG\0\0\0\3", 8), kDatalogWrongType},
      {"text", "plain text, not a log at all", kDatalogWrongType},
      {"nested beyond parent", nested, kDatalogWrongType},
      {"type without data", head(3, Clu({})), kDatalogWrongType},
      {"string descriptor of an odd size", oddString, kDatalogWrongType},
  };
  // File bytes are refused, never reported as consistency failures.
  kx::ClearRaisedFailures();
  for (const auto &c : cases) {
    std::ofstream(dir_ + "/t.log", std::ios::binary | std::ios::trunc) << c.bytes;
    Path path = P("t.log");
    LVRefNum r = 0;
    EXPECT_EQ(OpenDatalogFile(path, rec.data(), openReadOnly, &r), c.err) << c.what;
    // A refnum comes back exactly when the open succeeds, so a refused file leaves nothing to
    // close.
    EXPECT_EQ(r != 0, c.err == mgNoErr) << c.what;
    if (r) FPCloseRefnum(r);
    EXPECT_EQ(DatalogIsOfType(path, rec.data()), c.err == mgNoErr) << c.what;
    FDisposePath(path);
    EXPECT_TRUE(kx::RaisedFailures().empty()) << c.what;
    kx::ClearRaisedFailures();
  }
  Path path = P("t.log");
  // DatalogGetTypeID accepts any datalog, here one of version 2 with another record type, but the
  // four letters alone are not enough.
  std::ofstream(dir_ + "/t.log", std::ios::binary | std::ios::trunc) << head(2, Str());
  EXPECT_TRUE(DatalogGetTypeID(nullptr, path, nullptr));
  std::ofstream(dir_ + "/t.log", std::ios::binary | std::ios::trunc) << "DTLG";
  EXPECT_FALSE(DatalogGetTypeID(nullptr, path, nullptr));
  FDisposePath(path);
}

TEST_F(Datalog, DamagedIndexIsAnErrorNotACrash) {
  const Bytes rec = Str();
  UHandle typeH = HandleOf(rec);
  Path path = P("d.log");
  LVRefNum r = 0;
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
  LStrHandle s = NewStr("abc");
  int32 n = 0, pos = 0;
  ASSERT_EQ(FPDatalogAppend(r, rec.data(), &s, &n), mgNoErr);
  FPCloseRefnum(r);
  std::string f = FileBytes(dir_ + "/d.log");
  f[12] = 0x7F;  // the root far beyond the end
  std::ofstream(dir_ + "/d.log", std::ios::binary | std::ios::trunc) << f;
  // Opening checks the head and the type but does not follow the root, so the wrong position first
  // shows when a record is read or appended.
  ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), mgNoErr);
  EXPECT_EQ(FPDatalogRead(r, 0, 0, rec.data(), &s, &pos), fIOErr);
  EXPECT_EQ(FPDatalogAppend(r, rec.data(), &s, &n), fIOErr);
  FPCloseRefnum(r);
  // A head that claims 65536 records with no root: the append that would
  // patch the root's entries is refused and the file left as it was (the
  // record type after the head included).
  f = FileBytes(dir_ + "/d.log");
  // Replaces the count and the root together: 00 01 00 00 is 65536, and the root becomes 0.
  f.replace(8, 8, std::string("\0\1\0\0\0\0\0\0", 8));
  std::ofstream(dir_ + "/d.log", std::ios::binary | std::ios::trunc) << f;
  ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), mgNoErr);
  EXPECT_EQ(FPDatalogAppend(r, rec.data(), &s, &n), fIOErr);
  FPCloseRefnum(r);
  EXPECT_EQ(FileBytes(dir_ + "/d.log"), f);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

TEST_F(Datalog, ParallelAppendsOnOneRefnum) {
  const Bytes rec = Str();
  UHandle typeH = HandleOf(rec);
  Path path = P("p.log");
  LVRefNum r = 0;
  ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
  // Each string repeats one letter 1 to 5 times. If two appends ran into each other, a record
  // would mix letters or have the wrong length.
  auto writer = [&](char tag) {
    for (int i = 0; i < 150; ++i) {
      LStrHandle s = NewStr(std::string(1 + i % 5, tag));
      int32 n = 0;
      EXPECT_EQ(FPDatalogAppend(r, rec.data(), &s, &n), mgNoErr);
      DSDisposeHandle(reinterpret_cast<UHandle>(s));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  int32 n = 0, pos = 0, got = 0;
  ASSERT_EQ(FPDatalogEOF(r, &n), mgNoErr);
  EXPECT_EQ(n, 300);
  std::vector<LStrHandle> all(300, nullptr);
  // Exactly 300 records are asked for and there are 300, so no end of file is reported. The order
  // between the threads is not fixed, so only the letters are counted.
  EXPECT_EQ(FPDatalogReadMany(r, 0, 0, 300, rec.data(), all.data(), &got, &pos), mgNoErr);
  int counts[2] = {};
  for (LStrHandle h : all) {
    const std::string t = StrOf(h);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t, std::string(t.size(), t[0]));
    ++counts[t[0] == 'b'];
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  EXPECT_EQ(counts[0], 150);
  EXPECT_EQ(counts[1], 150);
  FPCloseRefnum(r);
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

TEST_F(Datalog, NewFileWithoutItsHeadIsRemoved) {
  const Bytes rec = Str();
  UHandle typeH = HandleOf(rec);
  Path path = P("n.log");
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  LVRefNum r = 0;
  const MgErr err = CreateDatalogFile(path, 0666, typeH, 0, &r, 0);
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_NE(err, mgNoErr);
  EXPECT_EQ(r, 0);
  // The 16-byte head does not fit under a limit of 8. Unlike the case where an old log is
  // replaced, there is nothing to keep here, so the folder has to end up empty.
  EXPECT_TRUE(Files().empty());
  FDisposePath(path);
  DSDisposeHandle(typeH);
}

// A writer that dies between its records and its head leaves a tail the
// head does not count. Every later append must still land where readers
// look for it, so that every record reads back as written: the tail is left
// by hand (half a record) and by a writer killed in the middle of an append
// (a file-size limit cuts its write and the signal of the limit kills it).
TEST_F(Datalog, AppendsAfterACrashReadBackAsWritten) {
  const Bytes fixed = Clu({Num(kTDI32), Num(kTDF64)});  // L = 14, S = 12
  const Bytes variable = Str();
  const bool isFixed[] = {true, false};
  for (const bool fixedKind : isFixed) {
    const Bytes &rec = fixedKind ? fixed : variable;
    SCOPED_TRACE(fixedKind ? "fixed-size records" : "variable-size records");
    const std::string name = fixedKind ? "f.log" : "v.log";
    UHandle typeH = HandleOf(rec);
    Path path = P(name);
    std::vector<uInt8> d(DataSize(rec.data()) + 8);
    // Gives the datum a valid string handle, which fill later resizes and each read overwrites.
    InflateDefData(rec.data(), d.data());
    // Record i's datum, and a datum as the text compared.
    auto fill = [&](int32 i) {
      if (fixedKind) {
        const double v = i * 0.5;
        std::memcpy(d.data(), &i, 4);
        std::memcpy(d.data() + AlignDatum(Num(kTDF64).data(), 4), &v, 8);
      } else {
        LStrHandle s = nullptr;
        std::memcpy(&s, d.data(), sizeof s);
        const std::string t = "record " + std::to_string(i);
        // The string grows through its handle. The block may move, but the handle stored in the
        // datum stays the same. The size is 4 bytes of count plus the text.
        DSSetHandleSize(reinterpret_cast<UHandle>(s), int32(4 + t.size()));
        (*s)->cnt = int32(t.size());
        std::memcpy((*s)->str, t.data(), t.size());
      }
    };
    auto text = [&]() {
      if (!fixedKind) {
        LStrHandle s = nullptr;
        std::memcpy(&s, d.data(), sizeof s);
        return StrOf(s);
      }
      int32 k = 0;
      double v = 0;
      std::memcpy(&k, d.data(), 4);
      std::memcpy(&v, d.data() + AlignDatum(Num(kTDF64).data(), 4), 8);
      return std::to_string(k) + " " + std::to_string(v);
    };
    // Stops at the first append that fails and leaves the last record it tried in the shared
    // datum.
    auto append = [&](LVRefNum r, int32 from, int32 to) {
      for (int32 i = from; i < to; ++i) {
        fill(i);
        int32 n = 0;
        if (FPDatalogAppend(r, rec.data(), d.data(), &n) != mgNoErr) return false;
      }
      return true;
    };
    LVRefNum r = 0;
    ASSERT_EQ(CreateDatalogFile(path, 0666, typeH, 0, &r, 0), mgNoErr);
    ASSERT_TRUE(append(r, 0, 3));
    FPCloseRefnum(r);
    // Half a record after the last one.
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::app) << std::string("\x01\x02\x03\x04\x05\x06", 6);
    ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), mgNoErr);
    // For fixed-size records readers look for record 3 at 16 + 14 + 3 * 12 = 66, while the six
    // extra bytes end at 72. The append has to start at 66, over the tail, and not at the end of
    // the file.
    ASSERT_TRUE(append(r, 3, 5));
    FPCloseRefnum(r);
    // A writer killed while its records are half on disk.
    const int64_t size = int64_t(FileBytes(dir_ + "/" + name).size());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has its own limits and signal settings, so the parent's are untouched. It leaves
    // through _exit, which skips the parent's exit handlers and buffered output. The default
    // signal action has to be in force, as an ignored one would only make the append fail.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      LVRefNum w = 0;
      if (OpenDatalogFile(path, rec.data(), openReadWrite, &w) != mgNoErr) ::_exit(1);
      // Leaves 1031 bytes, room for two index blocks of 512 and 7 more. The 995 appends need at
      // least 12 bytes each, so they pass the limit long before they are done, for either kind of
      // record.
      rlimit lim{rlim_t(size + 2 * 512 + 7), rlim_t(size + 2 * 512 + 7)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      append(w, 5, 1000);
      ::_exit(2);  // never reached: the limit's signal ends the writer
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code of 1 or 2 would mean that the open failed or that the writer outlived the
    // limit, and the test would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(OpenDatalogFile(path, rec.data(), openReadWrite, &r), mgNoErr);
    int32 written = 0;
    // How many of the child's records the head counts depends on where the write was cut, so the
    // count is read from the file. The five from before the crash have to be among them.
    ASSERT_EQ(FPDatalogEOF(r, &written), mgNoErr);
    ASSERT_GE(written, 5);
    ASSERT_TRUE(append(r, written, written + 3));
    int32 pos = 0;
    for (int32 i = 0; i < written + 3; ++i) {
      ASSERT_EQ(FPDatalogRead(r, 0, i, rec.data(), d.data(), &pos), mgNoErr) << i;
      // The text is taken before fill, because fill writes the expected record into the same
      // datum.
      const std::string got = text();
      fill(i);
      EXPECT_EQ(got, text()) << i;
    }
    FPCloseRefnum(r);
    DeflateData(rec.data(), d.data(), d.data() + DataSize(rec.data()));
    FDisposePath(path);
    DSDisposeHandle(typeH);
  }
}
