// Increment and decrement: the pacing of a held arrow on the test clock,
// acceleration by the display's radix, limits and wrapping, every
// representation (64-bit integers with 64-bit limits), digit steps from the
// text cursor (decimal, relative time, time stamps), rings that pass over
// unselectable items, and a slide whose scale runs downwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clock.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxrunctl.h"
#include "kxdatamgr.h"
#include "kxincdec.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "panelbuild.h"
#include "panelheap.h"
#include "tdbuild.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

// The panel's methods rewrite digital displays.
struct Methods : testing::Environment {
  void SetUp() override {
    RegisterPanelMethods();
    kx::SetContinueAfterFailure(true);
  }
};
const auto *const kMethods = testing::AddGlobalTestEnvironment(new Methods);

template <class T>
T &V(IncDecValue &v) {
  return *reinterpret_cast<T *>(v.bytes);
}

// A record of the type with a range and increment in force.
template <class T>
IncDecRec Record(int32 type, T value, T minimum, T maximum, T increment, int16 options = 0, int16 factor = 10) {
  IncDecRec r{};
  r.type = static_cast<int16>(type);
  r.options = options;
  r.factor = factor;
  r.selStart = r.selEnd = -1;
  V<T>(r.value) = value;
  V<T>(r.minimum) = minimum;
  V<T>(r.maximum) = maximum;
  V<T>(r.increment) = increment;
  return r;
}

// The test clock in milliseconds.
class Clock {
 public:
  Clock() { kxplat::SetFakeClock(5'000'000, 0); }
  ~Clock() { kxplat::ClearFakeClock(); }
  void Advance(int32 ms) { kxplat::AdvanceFakeClock(int64_t(ms) * 1000); }
};

// Holds an arrow: the first call, then one every `every` ms until `until`;
// the values shown, in order.
template <class T>
std::vector<T> Hold(IncDecRec &r, Clock &clock, int32 every, int32 until, bool up = true) {
  std::vector<T> shown;
  r.action = up ? kIncDecUp : kIncDecDown;
  if (IncDecStep(nullptr, 0, &r) & 8) shown.push_back(V<T>(r.value));
  r.action = up ? kIncDecRepeatUp : kIncDecRepeatDown;
  for (int32 t = every; t <= until; t += every) {
    clock.Advance(every);
    if (IncDecStep(nullptr, 0, &r) & 8) shown.push_back(V<T>(r.value));
  }
  return shown;
}

bool Logged(const char *text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(IncDecPacing, OneStepAtOnceThenOnePer320Ms) {
  Clock clock;
  IncDecRec r = Record<int32>(kNumI32, 0, -1000, 1000, 1);
  // Polled every 10 ms for a second: shown at 0, 320, 640 and 960.
  EXPECT_EQ(Hold<int32>(r, clock, 10, 1000), (std::vector<int32>{1, 2, 3, 4}));
  // Never faster when polled rarely either: one step per call at most.
  IncDecRec slow = Record<int32>(kNumI32, 0, -1000, 1000, 1);
  EXPECT_EQ(Hold<int32>(slow, clock, 1000, 3000), (std::vector<int32>{1, 2, 3, 4}));
  // Fast mode repeats every 96 ms.
  IncDecRec fast = Record<int32>(kNumI32, 0, -1000, 1000, 1, kIncDecFast);
  EXPECT_EQ(Hold<int32>(fast, clock, 8, 300), (std::vector<int32>{1, 2, 3, 4}));
}

TEST(IncDecPacing, FastModeGrowsTheStepByTheRadix) {
  Clock clock;
  // Decimal: 1 until more than 5 steps were shown and the value is a
  // multiple of 10, then 10, then 100 the same way.
  IncDecRec r = Record<int32>(kNumI32, 0, INT32_MIN, INT32_MAX, 1, kIncDecFast);
  const std::vector<int32> shown = Hold<int32>(r, clock, 96, 96 * 40);
  ASSERT_FALSE(shown.empty());
  std::vector<int32> steps;
  for (size_t i = 1; i < shown.size(); ++i)
    if (steps.empty() || steps.back() != shown[i] - shown[i - 1]) steps.push_back(shown[i] - shown[i - 1]);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(std::vector<int32>(steps.begin(), steps.begin() + 3), (std::vector<int32>{1, 10, 100}));
  // Hexadecimal, octal and binary displays grow by 16, 8 and 2.
  for (int16 factor : {16, 8, 2}) {
    IncDecRec h = Record<int32>(kNumI32, 0, INT32_MIN, INT32_MAX, 1, kIncDecFast, factor);
    const std::vector<int32> s = Hold<int32>(h, clock, 96, 96 * 30);
    std::vector<int32> d;
    for (size_t i = 1; i < s.size(); ++i)
      if (d.empty() || d.back() != s[i] - s[i - 1]) d.push_back(s[i] - s[i - 1]);
    ASSERT_GE(d.size(), 2u) << factor;
    EXPECT_EQ(d[0], 1) << factor;
    EXPECT_EQ(d[1], factor) << factor;
  }
  // Letting go of fast mode divides the grown step back.
  IncDecRec back = Record<int32>(kNumI32, 0, INT32_MIN, INT32_MAX, 1, kIncDecFast);
  Hold<int32>(back, clock, 96, 96 * 12);
  ASSERT_TRUE(back.state.flags & kIncDecScaled);
  back.options = 0;
  clock.Advance(400);
  const int32 before = V<int32>(back.value);
  IncDecStep(nullptr, 0, &back);
  clock.Advance(400);
  IncDecStep(nullptr, 0, &back);
  EXPECT_EQ(V<int32>(back.value) - before, 2) << "the step shown, then the next one of 1";
}

TEST(IncDecStepOnce, LimitsWrapsAndRepresentations) {
  Clock clock;
  struct Row {
    const char *what;
    int32 type;
    float64 value, minimum, maximum, increment;
    int16 kind;
    int16 action;
    int32 result;
    float64 after;
  } rows[] = {
      {"3 below the maximum with step 10 moves by 1", kNumI32, 97, 0, 100, 10, 0, kIncDecUp, 8, 98},
      {"at the maximum it stays", kNumI32, 100, 0, 100, 10, 0, kIncDecUp, 0, 100},
      {"down to the minimum", kNumI16, 2, -5, 5, 7, 0, kIncDecDown, 8, -5},
      {"a ring at its last item wraps to the first", kNumU16, 4, 0, 4, 1, kIncDecRing, kIncDecUp, 8, 0},
      {"a ring at its first item wraps down to the last", kNumU16, 0, 0, 4, 1, kIncDecRing, kIncDecDown, 8, 4},
      {"int8 stops short of overflow", kNumI8, 125, -128, 127, 10, 0, kIncDecUp, 8, 126},
      {"uint8 stops at zero going down", kNumU8, 0, 0, 255, 1, 0, kIncDecDown, 0, 0},
      {"uint32 past 2^31", kNumU32, 2147483647.0, 0, 4294967295.0, 1, 0, kIncDecUp, 8, 2147483648.0},
      {"single by its increment", kNumF32, 1.5, -10, 10, 0.25, 0, kIncDecUp, 8, 1.75},
      {"double past its maximum divides the step", kNumF64, 9.5, 0, 10, 1, 0, kIncDecUp, 8, 9.6},
      {"extended down", kNumExt, 1, -10, 10, 0.5, 0, kIncDecDown, 8, 0.5},
  };
  for (const Row &row : rows) {
    IncDecRec r{};
    r.type = static_cast<int16>(row.type);
    r.factor = 10;
    r.kind = row.kind;
    r.selStart = r.selEnd = -1;
    r.action = row.action;
    float64 in[4] = {row.value, row.minimum, row.maximum, row.increment};
    IncDecValue *slots[4] = {&r.value, &r.minimum, &r.maximum, &r.increment};
    for (int i = 0; i < 4; ++i) ConvertNum(kNumF64, &in[i], static_cast<NumType>(row.type), slots[i]->bytes);
    EXPECT_EQ(IncDecStep(nullptr, 0, &r), row.result) << row.what;
    float64 after = 0;
    ConvertNum(static_cast<NumType>(row.type), r.value.bytes, kNumF64, &after);
    EXPECT_NEAR(after, row.after, 1e-6) << row.what;
  }
}

TEST(IncDecStepOnce, SixtyFourBitIntegersUseTheirWholeRange) {
  Clock clock;
  // Above 2^32 the step must not lose the high word.
  IncDecRec r = Record<int64>(kNumI64, (int64(1) << 40) + 5, INT64_MIN, INT64_MAX, 1);
  r.action = kIncDecUp;
  EXPECT_EQ(IncDecStep(nullptr, 0, &r), 8);
  EXPECT_EQ(V<int64>(r.value), (int64(1) << 40) + 6);
  // The 64-bit limits: the maximum stays; the range flags give the type's
  // own extremes.
  IncDecRec top = Record<uint64>(kNumU64, UINT64_MAX, 0, 0, 0);
  top.rangeFlags = kIncDecNoMin | kIncDecNoMax | kIncDecNoInc;
  top.action = kIncDecUp;
  EXPECT_EQ(IncDecStep(nullptr, 0, &top), 0);
  EXPECT_EQ(V<uint64>(top.value), UINT64_MAX);
  EXPECT_EQ(V<uint64>(top.maximum), UINT64_MAX);
  top.action = kIncDecDown;
  EXPECT_EQ(IncDecStep(nullptr, 0, &top), 8);
  EXPECT_EQ(V<uint64>(top.value), UINT64_MAX - 1);
  // Complex values are not stepped.
  kx::SetDebugging(true);
  IncDecRec c{};
  c.type = kNumCF64;
  c.action = kIncDecUp;
  EXPECT_EQ(IncDecStep(nullptr, 0, &c), 0);
  EXPECT_TRUE(Logged("can't incdec complex's"));
  kx::SetDebugging(false);
}

TEST(IncDecDigits, TheDigitLeftOfTheCursor) {
  const auto text = [](const char *s) { return reinterpret_cast<const uInt8 *>(s); };
  struct Row {
    const char *text;
    int32 cursor, type;
    float64 step;
  } rows[] = {
      {"12.5", 4, kNumF64, 0.1},  {"12.5", 2, kNumF64, 1},      {"12.5", 1, kNumF64, 10},
      {"12.5", 3, kNumF64, 0.1},  {"1.5E+3", 6, kNumF64, 100},  {"1.5E+3", 5, kNumF64, 100},
      {"-7.25", 2, kNumF64, 1},   {"125", 2, kNumI32, 10},      {"125", 3, kNumI32, 1},
      {"E+3", 2, kNumF64, 0},     {"", 0, kNumF64, 0},
  };
  for (const Row &row : rows)
    EXPECT_NEAR(IncDecDecimalDigit(text(row.text), int32(std::strlen(row.text)), row.cursor, row.type), row.step,
                1e-12)
        << row.text << " at " << row.cursor;
  struct Rel {
    const char *text;
    int32 cursor;
    float64 step;
  } rel[] = {{"1:30:00", 1, 3600}, {"1:30:00", 4, 60}, {"1:30:00", 3, 600}, {"1:30:05.25", 9, 0.1},
             {"1:30:05", 7, 1},    {"1:30:05", 2, 600}, {"::", 1, 0}};
  for (const Rel &row : rel)
    EXPECT_NEAR(IncDecRelTimeDigit(text(row.text), int32(std::strlen(row.text)), row.cursor), row.step, 1e-12)
        << row.text << " at " << row.cursor;
}

TEST(IncDecDigits, TimeStampFieldsAndTheMonthBeforeJanuary) {
  const auto secs = [](int32 y, int32 mo, int32 d, int32 h, int32 mi, int32 s) {
    DateRec r{};
    r.year = y, r.mon = mo, r.mday = d, r.hour = h, r.min = mi, r.sec = s;
    return static_cast<float64>(DateToSecs(&r));
  };
  // Time first with seconds, then the date with its year (24-hour clock).
  constexpr int32 kTimeDate = 512 + 0x4 + 0x8 + 0x10 + 0x20 + 0x80;
  const char *t = "10:20:30\n01/15/2000";
  const auto *text = reinterpret_cast<const uInt8 *>(t);
  const int32 n = int32(std::strlen(t));
  const float64 now = secs(2000, 1, 15, 10, 20, 30);
  struct Row {
    int32 cursor;
    bool down;
    float64 step;
  } rows[] = {
      {2, false, 3600}, {4, false, 600}, {5, false, 60}, {7, false, 10}, {8, false, 1},
      // January down gives December of the year before.
      {11, true, now - secs(1999, 12, 15, 10, 20, 30)},
      {11, false, secs(2000, 2, 15, 10, 20, 30) - now},
      // A cursor right of the line break moves one right, into the month.
      {9, false, secs(2000, 2, 15, 10, 20, 30) - now},
      {14, false, 86400},
      {19, true, now - secs(1999, 1, 15, 10, 20, 30)},
  };
  for (const Row &row : rows)
    EXPECT_EQ(IncDecTimeStampDigit(text, n, row.cursor, kTimeDate, now, row.down), row.step) << row.cursor;
  // A date alone: its first field is the month; with the day first, the day.
  const char *date = "01/15/2000";
  EXPECT_EQ(IncDecTimeStampDigit(reinterpret_cast<const uInt8 *>(date), 10, 2, 512 + 0x20 + 0x80, now, true),
            now - secs(1999, 12, 15, 10, 20, 30));
  EXPECT_EQ(IncDecTimeStampDigit(reinterpret_cast<const uInt8 *>(date), 10, 2, 512 + 0x20 + 0x40 + 0x80, now, true),
            86400);
  // A value that is no time steps from 0 and never fails.
  const float64 nan = std::numeric_limits<float64>::quiet_NaN();
  EXPECT_GE(IncDecTimeStampDigit(text, n, 11, kTimeDate, nan, false), 0);
  EXPECT_EQ(IncDecTimeStampDigit(text, n, 11, kTimeDate, 1e300, true),
            IncDecTimeStampDigit(text, n, 11, kTimeDate, 4294967295.0, true));
}

// A numeric of the panel with its digital display: the Up key steps by the
// digit under the caret.
TEST(IncDecDigits, TheCaretOfTheDigitalDisplayChoosesTheStep) {
  Clock clock;
  panelheap::Panel p;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  const int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 100});
  tdtest::Bytes td = tdtest::TD("f64");
  kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = TMAddTypeDesc(p.heap, td.data());
  kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->dsw = kIncDecNoMin | kIncDecNoMax | kIncDecNoInc;
  kx::ObjRec<NumericRec>(p.heap, num)->format = -2;
  const int32 digital = p.Part(num, p.Label(Rect{10, 10, 30, 100}, "12.50"), kPartDigital);
  TRec te = reinterpret_cast<TRec>(panelheap::W(p.heap, digital, kLabelText));
  float64 value = 12.5;
  struct Row {
    int32 caret;
    float64 after;
  } rows[] = {{5, 12.51}, {4, 12.6}, {2, 13.5}, {1, 22.5}, {0, 13.5}};
  for (const Row &row : rows) {
    value = 12.5;
    TSetTextBytes(te, reinterpret_cast<const uInt8 *>("12.50"), 5);
    (*te)->selStart = (*te)->selEnd = row.caret;
    IncDecRec r{};
    r.action = kIncDecUp;
    ASSERT_EQ(IncDecSetupAt(p.heap, num, &r, 1, &value), &value);
    EXPECT_EQ(r.selEnd, row.caret);
    EXPECT_NE(IncDecControl(p.heap, num, &r, &value, kNumF64) & 8, 0);
    EXPECT_NEAR(value, row.after, 1e-9) << "caret " << row.caret;
  }
  TMDisposeVI(p.VI());
}

// Rings: in run mode items marked unselectable are passed over; in edit
// mode every item can be chosen.
TEST(IncDecRings, UnselectableItemsArePassedOverInRunMode) {
  Clock clock;
  panelheap::Panel p;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  const int32 ring = p.Control(kClassRing, Rect{10, 10, 30, 100});
  tdtest::Bytes td = tdtest::TD("u16");
  kx::ObjRec<DataDisplayObjectRec>(p.heap, ring)->typeDesc = TMAddTypeDesc(p.heap, td.data());
  kx::ObjRec<DataDisplayObjectRec>(p.heap, ring)->dsw = kIncDecNoMin | kIncDecNoMax | kIncDecNoInc;
  // Five items; 1, 2 and 4 cannot be chosen.
  static UHandle items = nullptr;
  items = AZNewHClr(4 * 6);
  int32 *w = reinterpret_cast<int32 *>(*items);
  w[0] = 5;
  w[1 + 1] = w[1 + 2] = w[1 + 4] = 1;
  ObjEditHooks().ringItemData = [](OHeap, int32) { return items; };
  const int32 names = p.Make(kClassMultiLabel, Rect{10, 10, 30, 100});
  CPStrHandle list = reinterpret_cast<CPStrHandle>(AZNewHClr(8));
  (*list)->cnt = 5;
  panelheap::W(p.heap, names, kMLabelBuf) = reinterpret_cast<int32>(list);
  p.Part(ring, names, kPartRingNames);
  struct Row {
    bool run;
    uInt16 from;
    int16 action;
    uInt16 to;
  } rows[] = {
      {true, 0, kIncDecUp, 3},   {true, 3, kIncDecUp, 0},    {true, 0, kIncDecDown, 3},
      {false, 0, kIncDecUp, 1},  {false, 4, kIncDecUp, 0},   {true, 9, kIncDecUp, 0},
  };
  for (const Row &row : rows) {
    p.SetEditMode(!row.run);
    uInt16 value = row.from;
    IncDecRec r{};
    r.kind = kIncDecRing;
    r.action = row.action;
    ASSERT_NE(IncDecSetupAt(p.heap, ring, &r, 0, &value), nullptr);
    EXPECT_EQ(V<uInt16>(r.maximum), 4);
    EXPECT_NE(IncDecControl(p.heap, ring, &r, &value, kNumU16) & 8, 0) << row.from;
    EXPECT_EQ(value, row.to) << (row.run ? "run " : "edit ") << row.from << " " << row.action;
  }
  // Every item unselectable: nothing moves in run mode.
  w = reinterpret_cast<int32 *>(*items);
  for (int i = 0; i < 5; ++i) w[1 + i] = 1;
  p.SetEditMode(false);
  uInt16 value = 2;
  IncDecRec r{};
  r.kind = kIncDecRing;
  r.action = kIncDecUp;
  IncDecSetupAt(p.heap, ring, &r, 0, &value);
  EXPECT_EQ(IncDecControl(p.heap, ring, &r, &value, kNumU16), 0);
  EXPECT_EQ(value, 2);
  ObjEditHooks().ringItemData = nullptr;
  AZDisposeHandle(items);
  AZDisposeHandle(reinterpret_cast<UHandle>(list));
  panelheap::W(p.heap, names, kMLabelBuf) = 0;
  TMDisposeVI(p.VI());
}

// A slide takes its limits and increment from its scale; a scale running
// from 10 down to 0 turns the arrows round.
TEST(IncDecSlides, TheScaleGivesTheLimitsAndItsDirection) {
  Clock clock;
  panelheap::Panel p;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  const int32 slide = p.Control(kClassSlide, Rect{10, 10, 210, 40});
  tdtest::Bytes td = tdtest::TD("f64");
  kx::ObjRec<DataDisplayObjectRec>(p.heap, slide)->typeDesc = TMAddTypeDesc(p.heap, td.data());
  kx::ObjRec<DataDisplayObjectRec>(p.heap, slide)->dsw = kIncDecNoMin | kIncDecNoMax | kIncDecNoInc;
  const int32 scale = p.Part(slide, p.Make(kClassScale, Rect{10, 10, 210, 40}), kPartScale);
  constexpr int32 kAt = 1024;
  kx::ObjRec<ScaleRec>(p.heap, scale)->dsOffset = kAt;
  std::vector<float64> block(2048 / sizeof(float64));
  auto *ds = reinterpret_cast<DataSpace *>(block.data());
  ExecAttachFPHeap(ds, p.heap, 0);
  ScaleData &d = *reinterpret_cast<ScaleData *>(reinterpret_cast<UPtr>(ds) + kAt);
  struct Row {
    float64 dMin, dMax, value;
    int16 action;
    float64 after;
  } rows[] = {{0, 10, 5, kIncDecUp, 5.05}, {10, 0, 5, kIncDecUp, 4.95}, {10, 0, 0.02, kIncDecUp, 0.015},
              {0, 10, 9.99, kIncDecUp, 9.995}};
  for (const Row &row : rows) {
    d = ScaleData{};
    d.dMin = row.dMin, d.dMax = row.dMax, d.dMultiplier = 1, d.rMin = 0, d.rMax = 200;
    float64 value = row.value;
    IncDecRec r{};
    r.kind = kIncDecSlide;
    r.action = row.action;
    ASSERT_NE(IncDecSetupAt(p.heap, slide, &r, 1, &value), nullptr);
    EXPECT_EQ(r.selEnd, -1) << "a slide never steps from text";
    EXPECT_EQ(V<float64>(r.minimum), 0);
    EXPECT_EQ(V<float64>(r.maximum), 10);
    EXPECT_NEAR(V<float64>(r.increment), 0.05, 1e-12) << "the range over the pixels";
    IncDecControl(p.heap, slide, &r, &value, kNumF64);
    EXPECT_NEAR(value, row.after, 1e-9) << row.dMin << ".." << row.dMax << " from " << row.value;
  }
  ExecAttachFPHeap(ds, nullptr, 0);
  TMDisposeVI(p.VI());
}

}  // namespace
