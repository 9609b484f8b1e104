// The example VIs of examples/ in the started engine: each opened as kxrun
// opens a document (OpenVIDocument: loaded with its sub-VIs, run because
// it asks to run when opened), its indicators read back and their digits
// read from the painted panel's pixels, also after runs on the engine's
// execution threads; the VIs VIMaker makes in memory save to the kept
// files' bytes; a constant changed on a diagram, compiled, run, saved and
// run from its stored code in a fresh engine; a stored code segment that
// fails its check compiled again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxexamples.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxexec.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxtdinternal.h"
#include "kxvimaker.h"
#include "kxctrlrecs.h"
#include "mgtextedit.h"
#include "mgmemory.h"
#include "mgdraw.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "windrec.h"
#include "winserver.h"
#include "wport.h"

namespace {

std::string Bytes(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads back the digits a window shows: the dark pixels of a rectangle cut
// into glyphs at blank columns, each glyph matched against the same font's
// digits drawn by the test into a free corner of the window (the nearest
// one wins, and it must be near).
class DigitReader {
 public:
  DigitReader(Wind w, FontID font) : w_(w) {
    Wind saved = nullptr;
    WSetup(w, &saved);
    const Rect port = (**w).portRect;
    // On white, whatever the panel shows there.
    Rect area{int16(port.bottom - 26), int16(port.right - 16 * int16(kChars.size()) - 6), int16(port.bottom - 2),
              int16(port.right - 2)};
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&area);
    for (size_t i = 0; i < kChars.size(); ++i) {
      Rect r{int16(port.bottom - 24), int16(port.right - 16 * int16(kChars.size() - i) - 4), int16(port.bottom - 4),
             int16(port.right - 16 * int16(kChars.size() - i) + 10)};
      const uInt8 c = uInt8(kChars[i]);
      TBox(&r, kTEKindSingle, &c, 1, font, kDColorBlack, kDColorTransparent, kDColorBlack, kDColorTransparent);
      boxes_.push_back(r);
    }
    WRestore(saved);
    kxplat::Image img;
    if (!kxplat::CopyClientImage(WGetSystemWindow(w), &img)) return;
    for (const Rect &r : boxes_) {
      const std::vector<Glyph> g = Glyphs(img, r);
      refs_.push_back(g.size() == 1 ? g[0] : Glyph{});
    }
  }
  bool ok() const {
    for (const Glyph &g : refs_)
      if (g.ink.empty()) return false;
    return refs_.size() == kChars.size();
  }
  // The text drawn in r (port coordinates) of the image; '?' for ink that
  // matches no digit. Glyphs that touch are split where a digit matches
  // the left part.
  std::string Read(const kxplat::Image &img, const Rect &r) const {
    std::string out;
    const Span box = SpanOf(img, r);
    for (auto [left, right] : Runs(img, box)) {
      while (left < right) {
        size_t best = refs_.size();
        for (size_t i = 0; i < refs_.size() && best == refs_.size(); ++i) {
          const int w = refs_[i].width;
          if (w <= right - left && Distance(Cut(img, box, left, left + w), refs_[i]) <= 2) best = i;
        }
        if (best == refs_.size()) {
          out += '?';
          break;
        }
        out += kChars[best];
        left += refs_[best].width;
        while (left < right && !Column(img, box, left)) ++left;
      }
    }
    return out;
  }

 private:
  static constexpr std::string_view kChars = "0123456789.-";
  struct Glyph {
    int width = 0, height = 0;
    std::vector<bool> ink;
  };
  struct Span {
    int x0, x1, y0, y1;  // image pixels
  };
  static bool Dark(std::uint32_t p) {
    const int lum = int((p >> 16) & 0xFF) * 3 + int((p >> 8) & 0xFF) * 6 + int(p & 0xFF);
    return lum < 10 * 0x60;
  }
  Span SpanOf(const kxplat::Image &img, const Rect &r) const {
    const Rect port = (**w_).portRect;
    return {std::max(0, r.left - port.left), std::min(img.width, r.right - port.left), std::max(0, r.top - port.top),
            std::min(img.height, r.bottom - port.top)};
  }
  static bool Column(const kxplat::Image &img, const Span &s, int x) {
    for (int y = s.y0; y < s.y1; ++y)
      if (Dark(img.At(x, y))) return true;
    return false;
  }
  // The runs of columns holding ink.
  static std::vector<std::pair<int, int>> Runs(const kxplat::Image &img, const Span &s) {
    std::vector<std::pair<int, int>> out;
    for (int x = s.x0; x < s.x1;) {
      while (x < s.x1 && !Column(img, s, x)) ++x;
      if (x >= s.x1) break;
      const int left = x;
      while (x < s.x1 && Column(img, s, x)) ++x;
      out.push_back({left, x});
    }
    return out;
  }
  // The ink of columns [left, right) cut to its bounding box.
  static Glyph Cut(const kxplat::Image &img, const Span &s, int left, int right) {
    int top = s.y1, bottom = s.y0;
    for (int x = left; x < right; ++x)
      for (int y = s.y0; y < s.y1; ++y)
        if (Dark(img.At(x, y))) top = std::min(top, y), bottom = std::max(bottom, y + 1);
    Glyph g{right - left, std::max(0, bottom - top), {}};
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) g.ink.push_back(Dark(img.At(x, y)));
    return g;
  }
  std::vector<Glyph> Glyphs(const kxplat::Image &img, const Rect &r) const {
    const Span s = SpanOf(img, r);
    std::vector<Glyph> out;
    for (auto [left, right] : Runs(img, s)) out.push_back(Cut(img, s, left, right));
    return out;
  }
  static int Distance(const Glyph &a, const Glyph &b) {
    if (a.width != b.width || a.height != b.height) return 1 << 20;
    int d = 0;
    for (size_t i = 0; i < a.ink.size(); ++i) d += a.ink[i] != b.ink[i];
    return d;
  }
  Wind w_;
  std::vector<Rect> boxes_;
  std::vector<Glyph> refs_;
};

// The text a text control's controller shows (its text part's record).
std::string TextShownBy(OHeap fp, int32 controller) {
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(fp, controller)->ddo;
  const int32 part = ObjFindPart(fp, ctl, kPartText, 0);
  TRec te = part ? kx::panel::TextRecOf(fp, part) : nullptr;
  LStrHandle h = te ? TGetText(te) : nullptr;
  return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : "<none>";
}

// The font a numeric control's digits are drawn in.
FontID DigitsFont(OHeap fp, int32 numeric) {
  const int32 digits = ObjFindPart(fp, numeric, kPartDigital, 0);
  TRec te = digits ? kx::panel::TextRecOf(fp, digits) : nullptr;
  return te ? TGetFont(te) : 0;
}

class Examples : public apptest::AppEnvTest {
 protected:
  void Wire(const std::string &config = "ESys.threads=0\n") {
    Config(KX_MAIN_RSC, config);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
    wired_ = true;
  }
  void TearDown() override {
    if (wired_) AppCleanup();
    wired_ = false;
    AppEnvTest::TearDown();
  }
  // A new start of the engine in the same test (a fresh process would
  // find nothing of the first in memory).
  void Restart() {
    AppCleanup();
    wired_ = false;
    Stop();
    Wire();
  }

  static std::string Example(const std::string &name) { return std::string(KX_EXAMPLES_DIR) + "/" + name; }

  static InstrHandle Find(const std::string &name) {
    uInt8 p[256];
    p[0] = uInt8(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    return FindVIInList(p);
  }
  // Opened as kxrun opens a document; the VI found by its name and run to
  // its end.
  static InstrHandle Open(const std::string &host, const std::string &name) {
    Path path = apptest::EnginePath(host);
    EXPECT_EQ(OpenVIDocument(path, 0), 0) << host;
    FDisposePath(path);
    const InstrHandle vi = Find(name);
    EXPECT_NE(vi, nullptr) << name;
    if (vi) Settle(vi);
    return vi;
  }
  static void Settle(InstrHandle vi) {
    for (int32 turns = 0; turns < 200 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }
  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    Settle(vi);
  }

  // The shown copy of controller k.
  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
    DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
    ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }
  static double Number(InstrHandle vi, int32 k) {
    double v = -12345;
    if (UPtr p = Shown(vi, k)) std::memcpy(&v, p, 8);
    return v;
  }
  static std::string Text(InstrHandle vi, int32 k) {
    LStrHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : "<none>";
  }
  static std::vector<int32> I32s(InstrHandle vi, int32 k) {
    UHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    if (!h || !*h) return {};
    const int32 n = *reinterpret_cast<int32 *>(*h);
    std::vector<int32> v(size_t(n > 0 ? n : 0));
    if (n > 0) std::memcpy(v.data(), *h + 4, 4 * size_t(n));
    return v;
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  }
  // What every example shows after its run.
  static void ExpectResult(InstrHandle vi, const std::string &name) {
    if (name == "Celsius to Fahrenheit.vi") {
      EXPECT_EQ(Number(vi, 0), 100);
      EXPECT_EQ(Number(vi, 1), 212);
    } else if (name == "Greeting.vi") {
      EXPECT_EQ(Text(vi, 0), "World");
      EXPECT_EQ(Text(vi, 1), "Hello, World!");
    } else if (name == "Squares.vi") {
      EXPECT_EQ(I32s(vi, 0), (std::vector<int32>{0, 1, 4, 9, 16, 25, 36, 49, 64, 81}));
    } else if (name == "Sum of Squares.vi") {
      EXPECT_EQ(Number(vi, 0), 3);
      EXPECT_EQ(Number(vi, 1), 4);
      EXPECT_EQ(Number(vi, 2), 25);
    } else {
      ADD_FAILURE() << name;
    }
  }
  // The digits each example's numerics show after its run, by controller
  // (an array's cells in order).
  static std::vector<std::pair<int32, std::vector<std::string>>> ShownDigits(const std::string &name) {
    if (name == "Celsius to Fahrenheit.vi") return {{0, {"100.00"}}, {1, {"212.00"}}};
    if (name == "Squares.vi") return {{0, {"0", "1", "4", "9", "16", "25", "36", "49", "64", "81"}}};
    if (name == "Sum of Squares.vi") return {{0, {"3.00"}}, {1, {"4.00"}}, {2, {"25.00"}}};
    return {};
  }
  // The digits of each numeric of an example's panel, read from the pixels
  // where its digital display stands once the window is painted again (what
  // the panel draws from its shown values); an array's cells one below the
  // other.
  static void ExpectDigitsDrawn(InstrHandle vi, const std::string &name) {
    OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
    const Wind w = kx::panel::PanelWindow(fp);
    ASSERT_NE(w, nullptr);
    WInvalRect(w, nullptr);
    WUpdate(w);
    const int32 list = kx::OHeapWord(fp, kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) + kClusterDdoList);
    for (const auto &[k, cells] : ShownDigits(name)) {
      SCOPED_TRACE("controller " + std::to_string(k));
      const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(fp, ObjListEntry(fp, list, k))->ddo;
      int32 numeric = ctl, step = 0;
      if (OHeapObjClass(fp, ctl) == kClassArray) {
        numeric = kx::ObjRec<ArrayRec>(fp, ctl)->elementDdo;
        const Rect e = kx::PartHdr(fp, numeric)->bounds;
        step = e.bottom - e.top + ((kx::PartHdr(fp, ctl)->flags & kPFlagEltBorder) ? 2 : 0);
      }
      const int32 digits = ObjFindPart(fp, numeric, kPartDigital, 0);
      ASSERT_NE(digits, 0);
      DigitReader reader(w, DigitsFont(fp, numeric));
      ASSERT_TRUE(reader.ok());
      kxplat::Image now;
      ASSERT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(w), &now));
      for (size_t i = 0; i < cells.size(); ++i) {
        Rect r = kx::PartHdr(fp, digits)->bounds;
        DInsetRect(&r, 2, 2);  // inside the display's border
        DOffsetRect(&r, 0, int32(i) * step);
        EXPECT_EQ(reader.Read(now, r), cells[i]) << "cell " << i;
      }
    }
  }
  // The examples a test opened, callers before their sub-VIs: a VI of the
  // same name cannot be made or opened while one is in memory.
  static void CloseAll() {
    for (const char *name : {"Sum of Squares.vi", "Square.vi", "Squares.vi", "Greeting.vi", "Celsius to Fahrenheit.vi"})
      if (InstrHandle vi = Find(name)) DisposeVI(vi, 1);
  }
  bool wired_ = false;
};

const char *const kTopLevel[] = {"Celsius to Fahrenheit.vi", "Greeting.vi", "Squares.vi", "Sum of Squares.vi"};

// Made in memory and run without a save: what the maker builds computes.
TEST_F(Examples, TheExamplesMadeInMemoryRun) {
  Wire();
  std::unique_ptr<VIMaker> square = MakeSquare();
  ASSERT_TRUE(square->ok());
  std::vector<std::pair<std::string, std::unique_ptr<VIMaker>>> made;
  made.emplace_back("Celsius to Fahrenheit.vi", MakeCelsiusToFahrenheit());
  made.emplace_back("Greeting.vi", MakeGreeting());
  made.emplace_back("Squares.vi", MakeSquares());
  made.emplace_back("Sum of Squares.vi", MakeSumOfSquares(square->vi()));
  for (auto &[name, m] : made) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(m->ok());
    ASSERT_NE(Rec(m->vi())->cs, nullptr);
    RunToIdle(m->vi());
    ExpectResult(m->vi(), name);
  }
  ExpectNoAssertions();
  for (auto it = made.rbegin(); it != made.rend(); ++it) DisposeVI(it->second->vi(), 1);
  DisposeVI(square->vi(), 1);
}

TEST_F(Examples, EachExampleOpensRunsWhenOpenedAndShowsItsResult) {
  Wire();
  for (const char *name : kTopLevel) {
    SCOPED_TRACE(name);
    const InstrHandle vi = Open(Example(name), name);
    ASSERT_NE(vi, nullptr);
    EXPECT_NE(Rec(vi)->flags & kVIFlagLoadAndGo, 0u);
    ExpectResult(vi, name);
  }
  ExpectNoAssertions();
  CloseAll();
}

// Each example opened as kxrun opens it shows its panel: the window has
// the VI's name as its title, and every control and indicator is drawn
// inside its bounds when the window is painted; each panel is kept as a
// PNG ("example-NAME.png").
TEST_F(Examples, EachOpenedExampleDrawsItsPanel) {
  Wire();
  for (const char *name : kTopLevel) {
    SCOPED_TRACE(name);
    const InstrHandle vi = Open(Example(name), name);
    ASSERT_NE(vi, nullptr);
    OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
    const Wind w = kx::panel::PanelWindow(fp);
    ASSERT_NE(w, nullptr);
    uInt8 title[256];
    WGetTitle(w, title);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(title + 1), title[0]), name);
    WInvalRect(w, nullptr);
    WUpdate(w);
    kxplat::Image img;
    ASSERT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(w), &img));
    const Rect port = (**w).portRect;
    // The panel's own colour: a corner no object reaches.
    const std::uint32_t panel = img.At(img.width - 2, img.height - 2);
    const int32 list = kx::OHeapWord(fp, kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) + kClusterDdoList);
    ASSERT_GT(ObjListCount(fp, list), 0);
    for (int32 i = 0; i < ObjListCount(fp, list); ++i) {
      const int32 dco = ObjListEntry(fp, list, i);
      const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo;
      const Rect b = kx::PartHdr(fp, ctl)->bounds;
      int32 inked = 0;
      for (int32 v = b.top; v < b.bottom; ++v)
        for (int32 h = b.left; h < b.right; ++h) {
          const int32 x = h - port.left, y = v - port.top;
          if (x >= 0 && y >= 0 && x < img.width && y < img.height && img.At(x, y) != panel) ++inked;
        }
      EXPECT_GT(inked, (b.right - b.left) * 2) << "controller " << i << " drawn inside its bounds";
    }
    std::string png = std::string("example-") + name;
    png.replace(png.size() - 3, 3, ".png");
    for (char &c : png)
      if (c == ' ') c = '-';
    EXPECT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(w), png));

    ExpectDigitsDrawn(vi, name);
    // A text control draws its text record: both show their values.
    if (std::string(name) == "Greeting.vi") {
      EXPECT_EQ(TextShownBy(fp, ObjListEntry(fp, list, 0)), "World");
      EXPECT_EQ(TextShownBy(fp, ObjListEntry(fp, list, 1)), "Hello, World!");
    }
  }
  CloseAll();
}

TEST_F(Examples, TheLibrarysTopLevelMembersOpenAndRun) {
  Wire();
  // Each member goes to the application's document opener, kxrun's.
  AppNeighbourHooks().openVIDocument = [](Path p, int32 flags) { return OpenVIDocument(p, flags); };
  Path lib = apptest::EnginePath(Example("Examples.llb"));
  ASSERT_EQ(OpenVILibraryDocument(lib, 0), 0);
  FDisposePath(lib);
  for (const char *name : {"Celsius to Fahrenheit.vi", "Greeting.vi"}) {
    SCOPED_TRACE(name);
    const InstrHandle vi = Find(name);
    ASSERT_NE(vi, nullptr);
    Settle(vi);
    ExpectResult(vi, name);
  }
  ExpectNoAssertions();
  CloseAll();
}

// The examples VIMaker makes in memory run as the kept files do and save
// to the same bytes: the kept files are what the tool makes today.
TEST_F(Examples, TheMadeExamplesSaveToTheKeptFilesBytes) {
  // The tool's configuration: the engine's defaults (execution threads:
  // the code made for them differs).
  Wire("");
  const std::string out = dir_ + "/made";
  std::filesystem::create_directory(out);
  const std::vector<std::string> failures = MakeExampleVIs(out, [](const std::string &) {});
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (const char *name : {"Celsius to Fahrenheit.vi", "Greeting.vi", "Squares.vi", "Square.vi",
                           "Sum of Squares.vi", "Examples.llb"}) {
    const std::string made = Bytes(out + "/" + name), kept = Bytes(Example(name));
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_TRUE(made == kept) << name << ": tools/make-examples.sh remakes the kept file";
  }
  ExpectNoAssertions();
}


// The compiles made while a test runs: the generator the compiler's wiring
// installs, counted.
int gCompiles = 0;
int32 (*gGenerator)(CompileContext &, InstrHandle) = nullptr;
int32 CountedGenerator(CompileContext &c, InstrHandle vi) {
  ++gCompiles;
  return gGenerator(c, vi);
}
void CountCompiles() {
  gCompiles = 0;
  gGenerator = CompilerHooks().genVICode;
  CompilerHooks().genVICode = CountedGenerator;
}

// A constant of an example's diagram changed, compiled again and run; the
// VI saved and opened in a fresh engine runs its stored code without a
// compile and shows the new result.
TEST_F(Examples, AChangedConstantIsCompiledRunSavedAndRunFromItsStoredCode) {
  Wire();
  std::unique_ptr<VIMaker> m = MakeCelsiusToFahrenheit();
  ASSERT_TRUE(m->ok());
  RunToIdle(m->vi());
  EXPECT_EQ(Number(m->vi(), 1), 212);
  // The factor 1.8 (the first constant made) becomes 2.
  ASSERT_EQ(m->SetConstant(0, 2.0), 0);
  ASSERT_EQ(m->Compile(), 0);
  RunToIdle(m->vi());
  EXPECT_EQ(Number(m->vi(), 1), 232);
  const std::string file = dir_ + "/tmp/Celsius to Fahrenheit.vi";
  ASSERT_EQ(m->SaveAs(file), 0);
  DisposeVI(m->vi(), 1);
  m.reset();
  Restart();
  CountCompiles();
  const InstrHandle vi = Open(file, "Celsius to Fahrenheit.vi");
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(Number(vi, 0), 100);
  EXPECT_EQ(Number(vi, 1), 232);
  EXPECT_EQ(gCompiles, 0) << "the stored code ran";
  ExpectNoAssertions();
  CloseAll();
}

// A stored code segment that fails its check when the VI is loaded (here
// its relocation list lies outside the segment) is not run: the VI is
// compiled again from its diagram and shows its result.
TEST_F(Examples, AStoredCodeSegmentThatFailsItsCheckIsCompiledAgain) {
  Wire();
  const std::string file = dir_ + "/tmp/Greeting.vi";
  std::filesystem::copy_file(Example("Greeting.vi"), file);
  {
    Path path = apptest::EnginePath(file);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(path, openReadWrite, &rf, nullptr, nullptr), 0);
    UHandle code = nullptr;
    ASSERT_EQ(RGet(rf, apptest::Code("VICD"), 0, &code), 0);
    ASSERT_GE(AZGetHandleSize(code), 32);
    const uInt8 outside[4] = {0x7F, 0xFF, 0xFF, 0xF0};
    std::memcpy(*code + 8, outside, 4);
    ASSERT_EQ(RChanged(code), 0);
    ASSERT_EQ(RCloseFile(rf), 0);
    FDisposePath(path);
  }
  CountCompiles();
  const InstrHandle vi = Open(file, "Greeting.vi");
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(gCompiles, 1) << "compiled again from its diagram";
  EXPECT_EQ(Rec(vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u);
  // The control keeps its stored default through the compile, and the run
  // shows the greeting.
  EXPECT_EQ(Text(vi, 0), "World");
  RunToIdle(vi);
  EXPECT_EQ(Text(vi, 1), "Hello, World!");
  EXPECT_EQ(gCompiles, 1);
  CloseAll();
}


// The text program of the benchmark, small: a For Loop formatting its
// index in decimal (To Decimal) into an array of texts, joined with a
// text after it by Concatenate Strings; an array of texts is taken by the
// node's input as its typing and code take it.
TEST_F(Examples, ConcatenateStringsJoinsAnArrayOfFormattedNumbers) {
  Wire();
  VIMaker m("Joined Numbers.vi");
  const int32 out = m.Control("s", "Text", true, {40, 40});
  const VIMaker::Loop loop = m.ForLoop();
  m.Wire(m.ConstI32(12), {loop.count});
  const int32 dec = m.Prim("#%D ", loop.body);  // text out, width, number
  m.Wire(loop.iteration, {m.Term(dec, 2)}, loop.body);
  const auto [inner, outer] = m.Tunnel(loop, true);
  m.Wire(m.Term(dec, 0), {inner}, loop.body);
  const std::vector<int32> cat = m.Concatenate(2);
  m.Wire(outer, {cat[0]});
  m.Wire(m.ConstText("!"), {cat[1]});
  m.Wire(cat[2], {out});
  ASSERT_EQ(m.Compile(), 0);
  RunToIdle(m.vi());
  EXPECT_EQ(Text(m.vi(), 0), "01234567891011!");
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

// Under the engine's own execution systems (their threads, as kxrun runs):
// the sub-VI example and the loop example run to their results; a loop
// still running when the session ends is stopped and the engine ends
// cleanly.
TEST_F(Examples, ExamplesRunOnTheExecutionThreadsAndStopWhenTheSessionEnds) {
  Wire("");
  ASSERT_TRUE(ExecMultiThreaded());
  for (const char *name : {"Sum of Squares.vi", "Squares.vi"}) {
    SCOPED_TRACE(name);
    Path path = apptest::EnginePath(Example(name));
    ASSERT_EQ(OpenVIDocument(path, 0), 0);
    FDisposePath(path);
    const InstrHandle vi = Find(name);
    ASSERT_NE(vi, nullptr);
    // The run is on another thread: the user-interface thread serves it
    // until the VI is idle again and its panel shows the result: the
    // indicators' shown values (the transfer's update queue brings them
    // from the execution thread) and their digits drawn.
    const bool squares = std::string(name) == "Squares.vi";
    auto done = [&] {
      return VIExecState(vi) == uInt32(viIdle) && (squares ? I32s(vi, 0).size() == 10 : Number(vi, 2) == 25);
    };
    for (int32 turns = 0; turns < 20000 && !done(); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
      std::this_thread::yield();
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
    if (squares) {
      EXPECT_EQ(I32s(vi, 0), (std::vector<int32>{0, 1, 4, 9, 16, 25, 36, 49, 64, 81}));
    } else {
      EXPECT_EQ(Number(vi, 0), 3);
      EXPECT_EQ(Number(vi, 1), 4);
      EXPECT_EQ(Number(vi, 2), 25);
    }
    ExpectDigitsDrawn(vi, name);
  }
  // A loop of 10^9 turns, started and left running.
  VIMaker m("Long Loop.vi");
  const VIMaker::Loop loop = m.ForLoop();
  m.Wire(m.ConstI32(1000000000), {loop.count});
  const int32 add = m.Prim("ADD ", loop.body);
  m.Wire(loop.iteration, {m.Term(add, 1), m.Term(add, 2)}, loop.body);
  ASSERT_EQ(m.Compile(), 0);
  ASSERT_EQ(DoRunCommand(m.vi(), 0), 0);
  WBackgroundSlice(0);
  EXPECT_NE(VIExecState(m.vi()), uInt32(viIdle)) << "still running";
  // The session ends: the engine stops its VIs and its threads.
  AppCleanup();
  wired_ = false;
  ExpectNoAssertions();
}

}  // namespace
