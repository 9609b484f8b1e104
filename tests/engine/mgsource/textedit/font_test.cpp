// The font manager over the fake back end: identity and sharing, standard
// fonts, derived fonts, comparison, measuring and width analysis, the
// flattened description and the saved font table.
#include <map>

#include "bigendian.h"
#include "fontimpl.h"
#include "mgbyteorder.h"
#include "texttest.h"

namespace {

using namespace texttest;
using kx::Entries;
using kx::FontEntry;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new Managers);

// A font id is an index into the entry table. Nothing checks it here, so pass valid ids only.
int32 Refs(FontID f) { return Entries()[f].refCount; }

class Fonts : public FontFixture {};

TEST_F(Fonts, SameRequestSameIdAndNamesMatchWithoutCase) {
  const FontID a = TNewFont(P("Fake Sans"), 12, 0x02, 0);
  const FontID b = TNewFont(P("fake SANS"), 12, 0x02, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Refs(a), 2);
  // Each of these three requests differs from the first in one value, size, style or weight, and
  // that alone is enough for a font of its own.
  EXPECT_NE(TNewFont(P("Fake Sans"), 13, 0x02, 0), a);
  EXPECT_NE(TNewFont(P("Fake Sans"), 12, 0x04, 0), a);
  EXPECT_NE(TNewFont(P("Fake Sans"), 12, 0x02, 1000), a);
  // Style bits outside 0x901F do not take part; weight is clamped.
  EXPECT_EQ(TNewFont(P("Fake Sans"), 12, 0x02 | 0x0400, 0), a);
  // A weight of 5000 is pinned to 1000 before the lookup, so both requests find the same entry.
  EXPECT_EQ(TNewFont(P("Fake Sans"), 12, 0, 5000), TNewFont(P("Fake Sans"), 12, 0, 1000));
  const FontID app0 = TNewFont(P("0"), 0, 0, 0), app0again = TNewFont(P("0"), 0, 0, 0);
  EXPECT_EQ(app0, app0again);
  // "0" at a size takes the application font's real face.
  const FontID app12 = TNewFont(P("0"), 12, 0, 0);
  // A Pascal string: one length byte and at most 255 characters.
  uInt8 real[256];
  GetRealName(app12, real);
  EXPECT_EQ(Str(real), "Fake Sans");
}

TEST_F(Fonts, StandardFontsExistAndKeepTheirLastReference) {
  for (FontID f : {gAppFont, gSystemFont, gDialogFont}) EXPECT_TRUE(kx::ValidFont(f));
  uInt8 name[256];
  int16 size = 0, style = -1, weight = -1;
  TGetFontInfo(gAppFont, name, &size, &style, &weight);
  EXPECT_EQ(Str(name), "0");
  EXPECT_EQ(size, 10);  // the fake's cell height
  EXPECT_EQ(weight, 0);
  TGetFontInfo(gSystemFont, name, nullptr, nullptr, nullptr);
  EXPECT_EQ(Str(name), "1");
  TGetFontInfo(gBoldAppFont, name, nullptr, nullptr, &weight);
  EXPECT_EQ(Str(name), "0");
  EXPECT_EQ(weight, 1000);
  TGetFontInfo(gFixedFont, name, &size, nullptr, nullptr);
  EXPECT_EQ(Str(name), "Courier New");
  EXPECT_EQ(size, 10);
  // Disposing the application font as often as it was made leaves it.
  const int32 refs = Refs(gAppFont);
  kx::SetDebugging(true);
  for (int32 i = 0; i < refs + 3; ++i) TDisposeFont(gAppFont);
  EXPECT_EQ(Refs(gAppFont), 1);
  EXPECT_EQ(gFontErr & 0x01, 0x01);
  EXPECT_GE(kx::CountRaised(kx::RaisedFailure::DebugLine), 1);
  ++Entries()[gAppFont].refCount;  // back to what shut-down expects
}

TEST_F(Fonts, InvalidIdsUseTheApplicationFontWithStatus16) {
  Point p{0, 0}, app{0, 0};
  TTextSize(B("abc"), 3, 9999, &p);
  EXPECT_EQ(gFontErr, 16);
  TTextSize(B("abc"), 3, gAppFont, &app);
  EXPECT_EQ(p.h, app.h);
  EXPECT_EQ(p.v, app.v);
  // The presets tell the two outcomes apart: an invalid id empties the name but leaves the size as
  // it was.
  uInt8 name[256] = {3, 'x', 'y', 'z'};
  int16 size = 77;
  TGetFontInfo(-1, name, &size, nullptr, nullptr);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(gFontErr, 16);
  int16 a = 5;
  EXPECT_EQ(TGetFontMetrics(1234, &a, nullptr, nullptr), 1);
  EXPECT_EQ(a, 5);
  TDisposeFont(4321);
  EXPECT_EQ(gFontErr, 16);
  GetRealName(-7, name);
  EXPECT_EQ(Str(name), "*");
  // With flags of 0 the base font comes back, and for an invalid base that is the application
  // font.
  const FontID same = TModifyFont(5555, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(same, gAppFont);
}

TEST_F(Fonts, ModifyFontFlags) {
  const FontID base = TNewFont(P("Fake Sans"), 10, 0x02, 0);
  // Each row changes the base font, Fake Sans 10 with style 0x02 and weight 0. For example, flag
  // 0x22 gives 0x02 ^ 0x06 = 0x04, flag 0x82 adds 0x01 to 0x02 for 0x03, and flag 0x10 with -20
  // gives 10 - 20 = -10, which is raised to 2.
  struct Case {
    const char *name;
    int32 size, style, weight, flags;
    const char *wantName;
    int16 wantSize, wantStyle, wantWeight;
  } cases[] = {
      {"Fake Mono", 0, 0, 0, 0x01, "Fake Mono", 10, 0x02, 0},
      {nullptr, 0, 0x04, 0, 0x02, "Fake Sans", 10, 0x06, 0},
      {nullptr, 0, 0x06, 0, 0x22, "Fake Sans", 10, 0x04, 0},  // XOR
      {nullptr, 0, 0x01, 0, 0x80, "Fake Sans", 10, 0x01, 0},  // set
      {nullptr, 0, 0x01, 0, 0x82, "Fake Sans", 10, 0x03, 0},  // 0x02 wins over 0x80
      {nullptr, 14, 0, 0, 0x04, "Fake Sans", 14, 0x02, 0},
      {nullptr, -20, 0, 0, 0x10, "Fake Sans", 2, 0x02, 0},  // at least 2
      {nullptr, 3, 0, 0, 0x14, "Fake Sans", 13, 0x02, 0},   // 0x10 wins over 0x04
      {nullptr, 0, 0, 1000, 0x08, "Fake Sans", 10, 0x02, 1000},
      {nullptr, 0, 0, 300, 0x48, "Fake Sans", 10, 0x02, 300},  // 0x40 adds
  };
  for (const Case &c : cases) {
    // The string object must outlive the call below, which gets a pointer into it. Rows without a
    // name pass null, as flag 0x01 is not set for them.
    P name(c.name ? c.name : "");
    const FontID f = TModifyFont(base, c.name ? static_cast<ConstPStr>(name) : nullptr, c.size, c.style, c.weight,
                                 c.flags);
    uInt8 got[256];
    int16 size, style, weight;
    TGetFontInfo(f, got, &size, &style, &weight);
    EXPECT_EQ(Str(got), c.wantName) << c.flags;
    EXPECT_EQ(size, c.wantSize) << c.flags;
    EXPECT_EQ(style, c.wantStyle) << c.flags;
    EXPECT_EQ(weight, c.wantWeight) << c.flags;
  }
  const int32 refs = Refs(base);
  // Even when nothing changes the result counts as a new reference, so a caller disposes it like
  // any other font.
  EXPECT_EQ(TModifyFont(base, nullptr, 0, 0, 0, 0), base);
  EXPECT_EQ(Refs(base), refs + 1);
}

TEST_F(Fonts, CompareByMask) {
  const FontID a = TNewFont(P("Fake Sans"), 10, 0x02, 0);
  const FontID b = TNewFont(P("FAKE SANS"), 12, 0x02, 1000);
  const FontID c = TNewFont(P("Fake Mono"), 10, 0x04, 0);
  // The result holds the mask bits whose values differ. Fonts a and b differ in size and weight,
  // 0x04 + 0x08 = 0x0C; a and c in name and style, 0x01 + 0x80 = 0x81. An invalid id gives -1,
  // except with an empty mask, where the result is 0 and no status is set.
  struct Case {
    FontID x, y;
    int32 mask, want;
  } cases[] = {{a, a, 0x8D, 0},    {a, b, 0x01, 0},    {a, b, 0x8D, 0x0C}, {a, c, 0x8D, 0x81},
               {a, c, 0x04, 0},    {a, b, 0x02, 0},    {a, c, 0x80, 0x80}, {a, 999, 0x8D, -1},
               {-1, a, 0x01, -1},  {a, 999, 0x00, 0}};
  for (const Case &k : cases) {
    // Cleared for each row, so that status 0x10 can only come from this comparison.
    gFontErr = 0;
    EXPECT_EQ(TFontCompare(k.x, k.y, k.mask), k.want) << k.x << " " << k.y << " " << k.mask;
    EXPECT_EQ(gFontErr & 0x10, k.want == -1 ? 0x10 : 0);
  }
}

TEST_F(Fonts, WeightsBecomeSystemWeights) {
  // ((5 * w) / 1000 + 4) * 100 for w >= 0, k = 3 below: the platform draws
  // bold from 600, which weight 400 reaches and 399 does not.
  struct Case {
    // Integer division makes the step: 399 gives 1995 / 1000 = 1 and so 500, below bold, while 400
    // gives 2000 / 1000 = 2 and so 600. The fake then reports 700 for bold and 400 otherwise.
    int32 weight, systemWeight;
  } cases[] = {{0, 400}, {399, 400}, {400, 700}, {1000, 700}, {-1000, 400}};
  for (const Case &c : cases) {
    const FontID f = TNewFont(P("Fake Sans"), 10, 0, c.weight);
    EXPECT_EQ(kxplat::FontOfHandle(Entries()[f].font)->Metrics().weight, c.systemWeight) << c.weight;
  }
}

TEST_F(Fonts, MeasuringAndWidthAnalysis) {
  const FontID f = TNewFont(P("Fake Sans"), 10, 0, 0);
  const FontEntry &e = Entries()[f];
  // The advances differ from one character to another but no pair is kerned, so the widths can be
  // kept in a table and there is no fixed width.
  EXPECT_EQ(e.widthFlags & kFontWidthTable, kFontWidthTable);
  EXPECT_EQ(e.widthFlags & kFontScalable, kFontScalable);
  EXPECT_EQ(e.fixedWidth, 0);
  EXPECT_EQ(e.widthFlags & kFontHexDigitsAsSpace, kFontHexDigitsAsSpace);
  Point p{0, 0};
  TTextSize(B("Wim\t"), 4, f, &p);
  // W is 9 wide, i is 2, m is 8 and the tab 6, together 25.
  EXPECT_EQ(p.h, 9 + 2 + 8 + 6);  // the tab measures as a space
  EXPECT_EQ(p.v, 10);
  EXPECT_EQ(TTextWidth(B(""), 0, f), 0);
}

class FixedFonts : public FontFixture {
  // This replaces the base set-up, so it must start the fonts itself. In a script left at its
  // defaults the characters have equal advances.
  void SetUp() override { StartFonts(kxplat::FakeFontScript{}); }
};

TEST_F(FixedFonts, EqualAdvancesGiveAFixedWidth) {
  const FontID f = TNewFont(P("Fake Mono"), 10, 0, 0);
  EXPECT_EQ(Entries()[f].fixedWidth, 6);
  // One width serves for all characters, so no table is kept and four characters measure 4 * 6 =
  // 24.
  EXPECT_EQ(Entries()[f].widthFlags & kFontWidthTable, 0);
  EXPECT_EQ(TTextWidth(B("abcd"), 4, f), 24);
}

class KernedFonts : public FontFixture {
  void SetUp() override {
    kxplat::FakeFontScript s = DefaultScript();
    // Two pairs, one drawn closer by 2 pixels and one pushed apart by 1, so that a sum of single
    // widths is wrong in both directions.
    s.kerning = {{{'W', 'i'}, -2}, {{'a', 'b'}, 1}};
    s.externalLeading = 2;
    StartFonts(s);
  }
};

TEST_F(KernedFonts, AKernedPairGivesNeitherTableNorFixedWidth) {
  const FontID f = TNewFont(P("Fake Sans"), 10, 0, 0);
  // A table or a fixed width adds up single characters and cannot hold a pair's adjustment, so one
  // kerned pair is enough to rule out both.
  EXPECT_EQ(Entries()[f].widthFlags & kFontWidthTable, 0);
  EXPECT_EQ(Entries()[f].fixedWidth, 0);
  // So the system measures, pairs included.
  Point p{0, 0};
  TTextSize(B("Wiab"), 4, f, &p);
  EXPECT_EQ(p.h, 9 + 2 - 2 + 6 + 1 + 6);
  // The line height includes the external leading: 10 + 2.
  EXPECT_EQ(p.v, 12);
  // gUseNativeFontSizing makes even table fonts ask the system.
}

TEST_F(Fonts, MissingFaceIsSubstituted) {
  // The fixture has already started the font manager. It has to be shut down before it can start
  // again with a script that lacks the face.
  TXFinishFonts();
  kxplat::FakeFontScript s = DefaultScript();
  s.missing = {"Gone"};
  StartFonts(s);
  const FontID f = TNewFont(P("Gone"), 10, 0, 0);
  EXPECT_EQ(gFontErr & 0x04, 0x04);
  // The request still yields a usable font; the flag in its style tells that another face stands
  // in.
  EXPECT_EQ(Entries()[f].style & kFontSubstituted, kFontSubstituted);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  TNewFont(P("Gone"), 10, 0, 0);
  EXPECT_EQ(gFontErr & 0x04, 0x04);
}

TEST_F(Fonts, FlattenedDescriptionRoundTrips) {
  const FontID f = TNewFont(P("Fake Mono"), 17, 0x02 | 0x04, -300);
  uInt8 flat[256];
  TFlattenFont(f, flat);
  // The first byte is the whole length: 8 bytes of fixed fields, the name's length byte and 9
  // characters make 18. Numbers are big-endian, so 17 is 0, 17 and -300 is 0xFE, 0xD4.
  const uInt8 want[] = {18, 2, 0, 17, 0, 6, 0xFE, 0xD4, 9, 'F', 'a', 'k', 'e', ' ', 'M', 'o', 'n', 'o'};
  EXPECT_EQ(std::vector<uInt8>(flat, flat + sizeof want), std::vector<uInt8>(want, want + sizeof want));
  // Reading back makes an ordinary font request with the same values, and that finds the existing
  // id.
  EXPECT_EQ(TUnflattenFont(flat), f);
  // A stored name of 245 bytes or more is written as "0".
  const FontID longName = TNewFont(P(std::string(250, 'n')), 10, 0, 0);
  TFlattenFont(longName, flat);
  EXPECT_EQ(flat[0], 10);
  const FontID back = TUnflattenFont(flat);
  uInt8 name[256];
  TGetFontInfo(back, name, nullptr, nullptr, nullptr);
  EXPECT_EQ(Str(name), "0");
  // An invalid font is written as the application font, status 16.
  TFlattenFont(4444, flat);
  EXPECT_EQ(gFontErr, 16);
  EXPECT_EQ(flat[9], '0');
}

TEST_F(Fonts, MalformedDescriptionsAreBadData) {
  // The rows break one rule each. In the second, 9 bytes and a name of 5 need 14 but the length
  // says 12; in the third, the length says 20 while 12 bytes are given.
  struct Case {
    std::vector<uInt8> bytes;
    const char *why;
  } cases[] = {
      {{9, 2, 0, 10, 0, 0, 0, 0, 0}, "length not above 9"},
      {{12, 2, 0, 10, 0, 0, 0, 0, 5, 'a', 'b', 'c'}, "name longer than the length"},
      {{20, 2, 0, 10, 0, 0, 0, 0, 3, 'a', 'b', 'c'}, "length past the bytes"},
      {{0}, "empty"},
      {{}, "nothing"},
  };
  for (const Case &c : cases) {
    // The preset shows that the font is written even on failure. The caller gets the application
    // font with a reference added, so it can dispose the result without looking at the error.
    FontID f = 77;
    const int32 refs = Refs(gAppFont);
    EXPECT_EQ(TUnflattenFontChecked(c.bytes.data(), static_cast<int32>(c.bytes.size()), &f), mCorruptErr) << c.why;
    EXPECT_EQ(f, gAppFont) << c.why;
    EXPECT_EQ(gFontErr, 0x01) << c.why;
    EXPECT_EQ(Refs(gAppFont), refs + 1) << c.why;
  }
  // Damaged data is reported by error code and status and must not raise an assertion.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(Fonts, MacRomanBecomesAnsi) {
  std::map<uInt8, uInt8> want = {{0x41, 0x41}, {0x80, 0xC4}, {0x8E, 0xE9}, {0xA5, 0x95}, {0xAA, 0x99},
                                 {0xC9, 0x85}, {0xD2, 0x93}, {0xDB, 0xA4}, {0xD9, 0x9F}, {0xCA, 0xA0},
                                 // the codes without a counterpart
                                 {0xAD, 0xAD}, {0xB0, 0x80}, {0xB6, 0x81}, {0xB7, 0x8A}, {0xB8, 0x8D},
                                 {0xBA, 0x8E}, {0xC3, 0x8F}, {0xC5, 0x90}, {0xC6, 0x9A}, {0xDA, 0x9D},
                                 {0xDF, 0x9E}, {0xF5, 0xA6}, {0xF9, 0xBC}, {0xFA, 0xBE}, {0xFB, 0xD0},
                                 {0xFF, 0xDD}, {0xF0, 0xF0}};
  for (auto [in, out] : want) {
    uInt8 b = in;
    TMacRomanToAnsi(&b, 1);
    EXPECT_EQ(b, out) << std::hex << int(in);
  }
  // The mapping is one to one.
  std::vector<uInt8> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uInt8>(i);
  TMacRomanToAnsi(all.data(), 256);
  // std::unique drops equal neighbours only, so the results are sorted first. 256 different
  // results mean that no two codes merge, which is why the codes without a counterpart go to
  // values of their own.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(TNeedsRomanConversion(1, 1), 1);
  EXPECT_EQ(TNeedsRomanConversion(1, 0), 0);
  EXPECT_EQ(TNeedsRomanConversion(0, 1), 0);
}

TEST_F(Fonts, CharacterPositionsAndLists) {
  EXPECT_EQ(TNextCharPos(B("abc"), 1, gAppFont), 2);
  EXPECT_EQ(TPrevCharPos(B("abc"), 2, gAppFont), 1);
  // Position 0 has nothing before it and stays 0.
  EXPECT_EQ(TPrevCharPos(B("abc"), 0, gAppFont), 0);
  int32 maxBytes = 0, single = 0;
  TGetFontByteInfo(gAppFont, &maxBytes, &single);
  EXPECT_EQ(maxBytes, 2);
  EXPECT_EQ(single, 1);
  // The handle starts with room for a count alone and is resized by the calls. Resizing can move
  // the block, so it is dereferenced anew after each call.
  auto list = reinterpret_cast<CPStrHandle>(AZNewHandle(4));
  EXPECT_EQ(TGetFontList(list), 2);
  EXPECT_EQ(Str((*list)->str), "Fake Mono");  // sorted
  EXPECT_EQ(TGetFontSizeList(gAppFont, list), 6);
  EXPECT_EQ(TGetFontSizeList(999, list), 0);
  // An invalid font empties the list; the six sizes from the call before must not remain.
  EXPECT_EQ((*list)->cnt, 0);
  AZDisposeHandle(reinterpret_cast<UHandle>(list));
  UHandle ints = AZNewHandle(4);
  EXPECT_EQ(TGetFontStyleList(gAppFont, ints), 32);
  EXPECT_EQ(TGetFontWeightList(gAppFont, ints), 2);
  EXPECT_EQ(TGetFontEmptyList(ints), 0);
  AZDisposeHandle(ints);
}

// ---- the saved font table ---------------------------------------------------

TEST_F(Fonts, SavedTableLayoutAndStandardReferences) {
  const ResFileRefNum rfn = NewResFile("fonts.rsc");
  const FontID mono = TNewFont(P("Fake Mono"), 14, 0x04, 1000);
  const FontID likeApp = TNewFont(P("0"), 10, 0, 0);  // "0" with the application font's values
  // Besides returning the index to store, this adds the font to the collection that TSaveFontTable
  // writes. It has to be called for a font before the table is saved.
  EXPECT_EQ(TSaveFontReference(mono), mono);
  EXPECT_EQ(TSaveFontReference(likeApp), likeApp);
  const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
  ASSERT_EQ(TSaveFontTable(rfn, standard, 3), mgNoErr);
  UHandle h = nullptr;
  ASSERT_EQ(RGet(rfn, kx::FourCC("FTAB"), 128, &h), mgNoErr);
  const uInt8 *t = *h;
  EXPECT_EQ(kx::LoadBE<uInt32>(t), 0x00010002u);
  EXPECT_EQ(kx::LoadBE<uInt16>(t + 4), 3);
  const int32 total = kx::LoadBE<uInt16>(t + 6);
  // After the three standard entries the table is indexed by font id, so it reaches up to the
  // highest id saved and leaves gaps for the others.
  EXPECT_EQ(total, 3 + std::max(mono, likeApp) + 1);
  // Standard entries carry the real face.
  const int32 nameOffset = kx::LoadBE<int32>(t + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t + nameOffset + 1), t[nameOffset]), "Fake Sans");
  // An entry sits at 8 + 16 * (3 + id): the 8-byte header, the three standard entries, then one
  // 16-byte entry for each id. An id of 9 would be at 200.
  const uInt8 *m = t + 8 + 16 * (3 + mono);
  EXPECT_EQ(kx::LoadBE<int16>(m + 4), 14);
  // The style asked for was 0x04; the saved form adds 0x0400, a bit that takes no part in a font
  // request.
  EXPECT_EQ(kx::LoadBE<uInt16>(m + 6), 0x0404);
  EXPECT_EQ(kx::LoadBE<int16>(m + 8), 1000);
  EXPECT_EQ(kx::LoadBE<int16>(m + 10), 10);
  const uInt8 *a = t + 8 + 16 * (3 + likeApp);
  // 0x8000 replaces each value that equals the application font's, here size, style and weight
  // alike.
  EXPECT_EQ(kx::LoadBE<uInt16>(a + 4), 0x8000);
  EXPECT_EQ(kx::LoadBE<uInt16>(a + 6), 0x8000);
  EXPECT_EQ(kx::LoadBE<uInt16>(a + 8), 0x8000);
  // An unused index is an empty entry.
  for (int32 i = 0; i < total - 3; ++i)
    if (i != mono && i != likeApp) {
      EXPECT_EQ(kx::LoadBE<int32>(t + 8 + 16 * (3 + i)), 0) << i;
    }
  RRelease(h);
  // Without a collection nothing is written.
  EXPECT_EQ(TSaveFontTable(rfn, standard, 3), rAddFailed);
  EXPECT_EQ(gFontErr, 0x01);

  // Reading back maps the saved indices to fonts with one more reference.
  TForgetFontMap();
  // The map was dropped above, so this reads the table again. The saved values match a font that
  // still exists, hence the same id.
  const FontID monoBack = TLoadFontReference(rfn, mono);
  EXPECT_EQ(monoBack, mono);
  EXPECT_EQ(gFontErr & 0x20, 0);
  const FontID appBack = TLoadFontReference(rfn, likeApp);
  uInt8 name[256];
  int16 size, style, weight;
  TGetFontInfo(appBack, name, &size, &style, &weight);
  EXPECT_EQ(Str(name), "0");
  EXPECT_EQ(size, 10);
  kx::SetDebugging(true);
  // An index past the table gives the application font instead of failing.
  EXPECT_EQ(TLoadFontReference(rfn, 500), gAppFont);
  EXPECT_EQ(TCheckFontTable(rfn, standard, 3), mgNoErr);
  EXPECT_EQ(gFontErr & 0x28, 0);
  // Here the second standard font is not the one saved. The check below reports that with status
  // 0x08, and it does the same for two fonts against the three in the table.
  const FontID others[3] = {gAppFont, mono, gDialogFont};
  TForgetFontMap();
  TCheckFontTable(rfn, others, 3);
  EXPECT_EQ(gFontErr & 0x08, 0x08);
  TCheckFontTable(rfn, standard, 2);
  EXPECT_EQ(gFontErr & 0x08, 0x08);
  EXPECT_EQ(RCloseFile(rfn), mgNoErr);
}

TEST_F(Fonts, MissingTableGivesTheApplicationFont) {
  const ResFileRefNum rfn = NewResFile("none.rsc");
  const int32 refs = Refs(gAppFont);
  EXPECT_EQ(TLoadFontReference(rfn, 0), gAppFont);
  // Unlike a damaged description, a missing table gives the application font without adding a
  // reference.
  EXPECT_EQ(Refs(gAppFont), refs);
  const FontID standard[1] = {gAppFont};
  EXPECT_EQ(TCheckFontTable(rfn, standard, 1), rNotFound);
  EXPECT_EQ(gFontErr & 0x08, 0x08);
  EXPECT_EQ(TLoadFont(rfn, 5), 0);
  EXPECT_EQ(gFontErr, 0x01);
  EXPECT_EQ(RCloseFile(rfn), mgNoErr);
}

// Builds a table: header, entries, then names.
std::vector<uInt8> Table(uInt32 magic, int nStd, std::vector<std::vector<int32>> entries, int entrySize = 16) {
  // The vector starts zeroed, so values a row leaves out read as 0. Names are appended by the
  // caller: with one entry they begin at 8 + 16 = 24, or at 8 + 12 = 20 in the old form.
  std::vector<uInt8> t(8 + entries.size() * entrySize);
  kx::StoreBE<uInt32>(&t[0], magic);
  kx::StoreBE<uInt16>(&t[4], static_cast<uInt16>(nStd));
  kx::StoreBE<uInt16>(&t[6], static_cast<uInt16>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uInt8 *p = &t[8 + i * entrySize];
    kx::StoreBE<int32>(p, entries[i][0]);
    // The first value of a row is the 32-bit name offset; the others follow as 16-bit values from
    // byte 4 and stop at the entry's end.
    for (int k = 1; k < static_cast<int>(entries[i].size()) && 4 + 2 * (k - 1) < entrySize; ++k)
      kx::StoreBE<int16>(p + 4 + 2 * (k - 1), static_cast<int16>(entries[i][k]));
  }
  return t;
}

TEST_F(Fonts, MalformedTablesAreBadData) {
  // A good old-style table: 12-byte entries, metrics reported as different.
  std::vector<uInt8> old = Table(0x00000002, 0, {{20, 12, 0, 0}}, 12);
  old.insert(old.end(), {4, 'F', 'a', 'k', 'e'});
  kx::SetDebugging(true);
  EXPECT_EQ(TLoadFontTableBytes(1, old.data(), static_cast<int32>(old.size()), nullptr, 0), mgNoErr);
  EXPECT_EQ(gFontErr & 0x20, 0x20);
  EXPECT_EQ(TFontMapFlags(0), 0);
  // Mac OS Roman tables mark their single-byte fonts.
  std::vector<uInt8> roman = Table(0x00010001, 0, {{24, 12, 0x0400, 0}});
  roman.insert(roman.end(), {4, 'F', 'a', 'k', 'e'});
  EXPECT_EQ(TLoadFontTableBytes(2, roman.data(), static_cast<int32>(roman.size()), nullptr, 0), mgNoErr);
  EXPECT_EQ(TFontMapFlags(0), 1);

  struct Case {
    std::vector<uInt8> bytes;
    const char *why;
    // Tells two kinds of damage apart: a bad header refuses the table as a whole, while a bad
    // entry also returns an error but still maps its index to the application font.
    bool headerBad;
  } cases[] = {
      {{0, 1}, "shorter than the header", true},
      {Table(0x00010002, 0, {{0}}, 16), "fine but empty", false},
      {[] {
         auto t = Table(0x00010002, 0, {{0}}, 16);
         t.resize(t.size() - 1);
         return t;
       }(),
       "entries past the end", true},
      {Table(0x00010002, 3, {{0}}, 16), "more standard entries than entries", true},
      {Table(0x00010002, 0, {{9999, 12}}, 16), "name offset past the end", false},
      {Table(0x00010002, 0, {{-5, 12}}, 16), "negative name offset", false},
      {Table(0x00010002, 0, {{4, 12}}, 16), "name offset inside the header", false},
      {[] {
         auto t = Table(0x00010002, 0, {{24, 12}}, 16);
         t.insert(t.end(), {200, 'a'});
         return t;
       }(),
       "name past the end", false},
  };
  for (const Case &c : cases) {
    TForgetFontMap();
    // Taken after the map is forgotten, so that a change in the count comes from this row's load
    // alone.
    const int32 refs = Refs(gAppFont);
    const MgErr err = TLoadFontTableBytes(3, c.bytes.data(), static_cast<int32>(c.bytes.size()), nullptr, 0);
    // The one good row is picked by its text, so changing that text there means changing it here.
    // A name offset of 0 marks an unused entry, not a damaged one.
    if (std::string(c.why) == "fine but empty") {
      EXPECT_EQ(err, mgNoErr);
      EXPECT_EQ(TFontMapFlags(0), 0);
      continue;
    }
    EXPECT_EQ(err, mCorruptErr) << c.why;
    EXPECT_EQ(gFontErr & 0x01, 0x01) << c.why;
    if (!c.headerBad) {
      EXPECT_EQ(Refs(gAppFont), refs + 1) << c.why;  // the entry maps to the application font
    }
  }
  TForgetFontMap();
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(Fonts, ScaledFontsShrinkToTheTargetWidth) {
  const FontID f = TNewFont(P("Fake Sans"), 20, 0, 0);
  // Rect lists top, left, bottom, right, so "same" is 40 wide but as high as "from". Getting the
  // same font back for it shows that the height sets the scale.
  const Rect from{0, 0, 100, 100}, to{0, 0, 50, 50}, same{0, 0, 100, 40};
  const int32 refs = Refs(f);
  EXPECT_EQ(TScaleFont(f, &from, &same), f);
  EXPECT_EQ(Refs(f), refs + 1);
  const FontID s = TScaleFont(f, &from, &to);
  ASSERT_TRUE(kx::ValidFont(s));
  EXPECT_NE(s, f);
  // A scaled font is an entry of its own, marked by these flags, so the unscaled font is left as
  // it was.
  EXPECT_EQ(Entries()[s].style & (kFontScaled | kFontExact), kFontScaled | kFontExact);
  EXPECT_FLOAT_EQ(Entries()[s].scale, 0.5f);
  EXPECT_EQ(Entries()[s].ascent, 4);  // 8 * 0.5
  EXPECT_EQ(TScaleFont(9999, &from, &to), gAppFont);
  EXPECT_EQ(gFontErr, 16);
}

}  // namespace
