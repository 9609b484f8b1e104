// The palettes' view mode read from the configuration by the texts of the
// main resource file, and set with a reload of the palettes.
#include <cstring>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxpalettesets.h"
#include "mgconfig.h"
#include "mgmemory.h"

namespace {

class PaletteViewModeTest : public apptest::AppEnvTest {
 protected:
  void TearDown() override {
    CloseEngineResFiles();
    PaletteSetHooks() = PaletteSetNeighbours{};
    SetPaletteViewMode(kPaletteViewPerPalette);
    AppEnvTest::TearDown();
  }
};

TEST_F(PaletteViewModeTest, ReadFromKey192ByTheTextsOfList17002) {
  struct Row {
    const char *text;  // the key's text, or no key
    int32 mode;
  } const rows[] = {
      {nullptr, 0},     {"icons", 1}, {"text", 2}, {"textOnly", 3},
      {"Text", 0},  // compared exactly
      {"text ", 0},     {"grid", 0},  {"", 0},
  };
  Config(KX_MAIN_RSC);
  Start();
  ASSERT_EQ(OpenEngineResFiles(), 0);
  const uInt8 *key = reinterpret_cast<const uInt8 *>("\x0f" "paletteViewMode");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text ? r.text : "no key");
    if (r.text) {
      const size_t n = std::strlen(r.text);
      UHandle h = AZNewHandle(int32(n + 1));
      (*h)[0] = uInt8(n);
      std::memcpy(*h + 1, r.text, n);
      EXPECT_EQ(CfgWrite(kCfgString, key, &h), 0);
      AZDisposeHandle(h);
    } else {
      CfgRemove(kCfgString, key);
    }
    SetPaletteViewMode(kPaletteViewText);  // what was there before does not count
    ReadPaletteViewMode();
    EXPECT_EQ(PaletteViewMode(), r.mode);
  }
}

TEST_F(PaletteViewModeTest, SettingReloadsThePalettesAndRefusesOtherModes) {
  static int reloads;
  static int32 modeSeen;
  reloads = 0;
  PaletteSetHooks().reloadPalettes = [] {
    ++reloads;
    modeSeen = PaletteViewMode();
  };
  kx::ClearRaisedFailures();
  SetPaletteViewMode(kPaletteViewIcons);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(modeSeen, kPaletteViewIcons) << "the palettes are built in the new mode";
  for (int32 bad : {-1, 4}) SetPaletteViewMode(bad);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(PaletteViewMode(), kPaletteViewIcons);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
}

}  // namespace
