// Datalog files dragged onto panels and diagrams: the record type read from
// the file joins the VI's type list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "databuild.h"
#include "kxvidatalog.h"
#include "kxtypemgr.h"
#include "mainrsc.h"
#include "mgerrors.h"
#include "panelbuild.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest owns the environment and sets it up before the first test. The constant is there so
// that the registration runs during static initialisation.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

TEST(DatalogTypeID, RecordTypeJoinsTheVIsTypes) {
  ASSERT_EQ(TMInit(), 0);
  const fs::path dir = fs::path(kxtest::TempRoot()) / ("dltype_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Writes "DTLG", then version, 0 and 0 as big-endian 32-bit words, then the type descriptor;
  // version 3 becomes the bytes 0, 0, 0, 3.
  auto file = [&](int32 version, const datatest::Bytes &td, const char *name) {
    std::string s = "DTLG";
    for (int32 v : {version, 0, 0}) {
      for (int sh = 24; sh >= 0; sh -= 8) s.push_back(char(v >> sh));
    }
    // TDStandardize gets a writable pointer, so it works on a copy; rec stays as built for the
    // TDCompare below.
    datatest::Bytes b = td;
    TDStandardize(b.data(), 1);
    s.append(reinterpret_cast<const char *>(b.data()), b.size());
    // The stream is a temporary, so the file is flushed and closed before its path is handed out.
    std::ofstream(dir / name, std::ios::binary) << s;
    return rsctest::EnginePath((dir / name).string());
  };
  const datatest::Bytes rec = datatest::Clu({datatest::Num(kTDI32), datatest::Str()});
  paneltest::VI v;
  struct Case {
    const char *what;
    Path path;
    bool ok;
  } cases[] = {
      {"version 3", file(3, rec, "a.log"), true},
      {"version 2", file(2, rec, "b.log"), true},
      {"a type without data", file(3, datatest::Clu({}), "c.log"), false},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that the 0 expected after a failure must have been written by the call.
    int32 id = -1;
    EXPECT_EQ(DatalogGetTypeID(v.vi, c.path, &id), c.ok) << c.what;
    if (c.ok) {
      ASSERT_GT(id, 0) << c.what;
      TDPtr td = TMGetTypeDesc(v.bd, id);
      ASSERT_NE(td, nullptr);
      EXPECT_EQ(TDCompare(td, rec.data()), 0) << c.what;
    } else {
      EXPECT_EQ(id, 0) << c.what;
    }
    // Without a VI only the head is looked at.
    EXPECT_TRUE(DatalogGetTypeID(nullptr, c.path, nullptr)) << c.what;
    FDisposePath(c.path);
  }
  TMExit();
  fs::remove_all(dir);
}

}  // namespace
