// The mapping of a scale between values and pixels, rotational scales, the
// choice of increments, updating a scale's ends and increment, setting its
// range, and the relative comparisons of tick values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxscalemap.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "panelbuild.h"
#include "scalebuild.h"

namespace {

// Checks scale mapping, increment choice, scale updates, range setting and tick comparisons
// against tables of worked numbers. A test builds a ScalePanel, writes a mapping straight into its
// data record, calls the scale functions and reads the record back. Tests that update a scale also
// hold a Hooks object, which supplies the label count and the answer to undo backups. Failures and
// debug lines go to a shared log, and the expected counts are absolute, so each test must start
// with an empty log. The environment object registers during static initialisation, and GoogleTest
// owns and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using scaletest::ScalePanel;
constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The count runs on through a test, so later expectations include the failures provoked earlier in
// the same test.
int Faults() { return kx::CountRaised(kx::RaisedFailure::Assertion); }
// Counts the debug lines that begin with the given text; rfind with position 0 can match only at
// the start. The tests that use it all hold a Hooks, which turns debugging on.
int Lines(const std::string &start) {
  int n = 0;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    n += f.kind == kx::RaisedFailure::DebugLine && f.text.rfind(start, 0) == 0;
  return n;
}

// The label count and the undo backups, as a test sets them.
struct Hooks {
  // The hook lambdas capture nothing, so what they answer and count has to live in statics.
  static inline int32 ticks = 11;
  static inline int32 backups = 0;
  static inline MgErr backupAnswer = mgNoErr;
  Hooks() {
    // Statics outlive the object, so they are reset here; otherwise a label count or a refused
    // backup set by one test would carry over to the next.
    ticks = 11, backups = 0, backupAnswer = mgNoErr;
    CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return ticks; };
    CtrlHooks().scaleBackUpData = [](OHeap, int32, int32 kind) -> MgErr {
      EXPECT_EQ(kind, kBackupScaleData);
      ++backups;
      return backupAnswer;
    };
    kx::SetDebugging(true);
  }
  ~Hooks() {
    // The hook tables are global. Putting the defaults back keeps later tests, including those
    // without a Hooks, from calling these lambdas.
    CtrlHooks() = CtrlNeighbours{};
    ObjDataHooks().scaleOwnerLabels = nullptr;
    kx::SetDebugging(false);
  }
};

// Maps one double through the array mapper, which does not clamp to the scale's ends. The strides
// 8 and 2 are the byte sizes of a double and an int16.
int16 Pixel(ScalePanel &p, double v) {
  int16 px = -1;
  EXPECT_EQ(ScaleValuesToPixels(p.fp, p.kAt, kNumF64, &v, 8, 1, &px, 2), mgNoErr);
  return px;
}

// ---- Values and pixels ----

TEST(ScaleMapping, ValuesToPixelsOnLinearAndLogarithmicScales) {
  ScalePanel p;
  // Pixel = rMin + (value - dMin) * (rMax - rMin) / (dMax - dMin), so 2.5 on 0..10 over 100..0
  // gives 100 - 25 = 75. Halves round away from zero, and results stop at 15000 either way: -1990
  // would give 20000. 15005 lies outside that limit and marks a result that is not a number, which
  // includes the end itself when both ends are equal. On a logarithmic scale, zero and negative
  // values land at the limit beyond the low end, so the sign depends on the pixel direction.
  const struct {
    const char *what;
    double dMin, dMax;
    int16 rMin, rMax, funIdx;
    double value;
    int16 pixel;
  } cases[] = {
      {"quarter", 0, 10, 100, 0, 0, 2.5, 75},
      {"near the low end", 0, 10, 100, 0, 0, 0.5, 95},
      {"high end", 0, 10, 100, 0, 0, 10, 0},
      {"-2.5 away from zero", 0, 10, 0, 10, 0, -2.5, -3},
      {"2.5 away from zero", 0, 10, 0, 10, 0, 2.5, 3},
      {"beyond 15000", 0, 10, 100, 0, 0, -1990, 15000},
      {"beyond -15000", 0, 10, 100, 0, 0, 1e9, -15000},
      {"+infinity", 0, 10, 0, 100, 0, kInf, 15000},
      {"not a number", 0, 10, 0, 100, 0, kNaN, 15005},
      {"no clamp to the scale", 0, 10, 0, 100, 0, 11, 110},
      {"log decade", 1, 100, 0, 100, 1, 10, 50},
      {"log zero, rising", 1, 100, 0, 100, 1, 0, -15000},
      {"log negative, falling", 1, 100, 100, 0, 1, -4, 15000},
      {"equal ends, the end itself", 5, 5, 0, 100, 0, 5, 15005},
      {"equal ends, above", 5, 5, 0, 100, 0, 6, 15000},
      {"equal ends, below", 5, 5, 0, 100, 0, 4, -15000},
  };
  for (const auto &c : cases) {
    p.Linear(c.dMin, c.dMax, c.rMin, c.rMax, c.funIdx);
    EXPECT_EQ(Pixel(p, c.value), c.pixel) << c.what;
  }
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleMapping, EveryTypeMapsWithItsStrides) {
  ScalePanel p;
  // Two pixels per unit, so each expected pixel is twice the value unless it passes the 15000
  // limit.
  p.Linear(0, 100, 0, 200);
  // One field of an array of records mapped into every second pixel.
  struct Rec {
    double v;
    int32 other;
  } recs[3] = {{25, 7}, {50, 7}, {-1, 7}};
  int16 px[6] = {9, 9, 9, 9, 9, 9};
  // Both strides are in bytes here: sizeof(Rec) steps from record to record and 4 skips one int16.
  // The nines left in between show that the gaps are not written.
  ASSERT_EQ(ScaleValuesToPixels(p.fp, p.kAt, kNumF64, &recs[0].v, sizeof(Rec), 3, px, 4), mgNoErr);
  EXPECT_EQ(std::vector<int16>(px, px + 6), (std::vector<int16>{50, 9, 100, 9, -2, 9}));

  const int8 i8[] = {-128, 50};
  const int16 i16[] = {-3, 50};
  const int32 i32[] = {-300000, 50};
  const uInt8 u8[] = {255, 50};
  const uInt16 u16[] = {65535, 50};
  const uInt32 u32[] = {4294967295u, 50};
  const float f32[] = {12.5f, 50};
  // The first value probes the type's range or sign: 255 as unsigned gives 510, while 65535 would
  // give 131070 and stops at 15000. The second value, 50, gives 100 only if the stride steps
  // correctly. The last row shows that bit 0x10 in a type code is ignored.
  const struct {
    int32 type;
    const void *values;
    int32 stride;
    int16 first;
  } cases[] = {{kNumI8, i8, 1, -256},  {kNumI16, i16, 2, -6},       {kNumI32, i32, 4, -15000},
               {kNumU8, u8, 1, 510},   {kNumU16, u16, 2, 15000},    {kNumU32, u32, 4, 15000},
               {kNumF32, f32, 4, 25},  {kNumI16 | 0x10, i16, 2, -6}};
  for (const auto &c : cases) {
    int16 out[2] = {0, 0};
    ASSERT_EQ(ScaleValuesToPixels(p.fp, p.kAt, c.type, c.values, c.stride, 2, out, 2), mgNoErr) << c.type;
    EXPECT_EQ(out[0], c.first) << c.type;
    EXPECT_EQ(out[1], 100) << c.type;
  }
  // Extended values go through the number converter.
  uInt8 ext[2][12] = {};
  const double x[2] = {12.5, 50};
  for (int i = 0; i < 2; ++i) ConvertNum(kNumF64, &x[i], kNumExt, ext[i]);
  int16 out[2] = {0, 0};
  ASSERT_EQ(ScaleValuesToPixels(p.fp, p.kAt, kNumExt, ext, 12, 2, out, 2), mgNoErr);
  EXPECT_EQ(out[0], 25);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(Faults(), 0);

  // 64-bit integers, complex and unknown codes are refused: nothing written.
  for (int32 t : {int32(kNumI64), int32(kNumU64), int32(kNumCF64), 0, 15, 99}) {
    int16 px1 = 77;
    const int64 v = 5;
    EXPECT_EQ(ScaleValuesToPixels(p.fp, p.kAt, t, &v, 8, 1, &px1, 2), mgArgErr) << t;
    EXPECT_EQ(px1, 77) << t;
  }
  // One failure for each of the six refused codes.
  EXPECT_EQ(Faults(), 6);
}

TEST(ScaleMapping, PixelsToValuesGiveTheEndsExactlyAndSaturateIntegers) {
  ScalePanel p;
  p.Linear(0, 10, 100, 0);
  // The ends must compare exactly equal, because interpolating to 0.3 from 0.1 could miss it by a
  // rounding error. Integer results saturate: 500 becomes 127 as kNumI8 and 255 as kNumU8, and -10
  // becomes 0 unsigned. Halves go to the even neighbour, 2.5 to 2 and 7.5 to 8, unlike the pixel
  // mapping, where 2.5 becomes 3.
  const struct {
    double dMin, dMax;
    int16 rMin, rMax, funIdx;
    int16 pixel;
    int32 type;
    double want;
  } cases[] = {
      {0, 10, 100, 0, 0, 100, kNumF64, 0},        {0.1, 0.3, 0, 7, 0, 7, kNumF64, 0.3},
      {0.1, 0.3, 0, 7, 0, 0, kNumF64, 0.1},       {0, 1000, 0, 100, 0, 50, kNumI8, 127},
      {0, 1000, 0, 100, 0, 50, kNumU8, 255},      {-10, 10, 0, 100, 0, 0, kNumU32, 0},
      {-1e10, 0, 0, 100, 0, 0, kNumI32, -2147483648.0}, {0, 10, 0, 4, 0, 1, kNumI16, 2},
      {0, 10, 0, 4, 0, 3, kNumI16, 8},            {0, 10, 0, 4, 0, 3, kNumU16, 8},
      {0, 1e10, 0, 100, 0, 100, kNumU32, 4294967295.0}, {0, 10, 0, 4, 0, 1, kNumF32, 2.5},
      {0.3, 3000, 0, 4, 1, 0, kNumF64, 0.3},      {0.3, 3000, 0, 4, 1, 4, kNumF64, 3000},
  };
  for (const auto &c : cases) {
    p.Linear(c.dMin, c.dMax, c.rMin, c.rMax, c.funIdx);
    // Eight bytes hold the widest type in the table; the result is then converted to double so
    // that one comparison serves all types.
    uInt8 out[8] = {};
    ASSERT_EQ(ScalePixelsToValues(p.fp, p.kAt, c.type, &c.pixel, 1, 1, out, 8), mgNoErr);
    double got = 0;
    ConvertNum(static_cast<NumType>(c.type), out, kNumF64, &got);
    EXPECT_EQ(got, c.want) << c.type << " pixel " << c.pixel << " of " << c.dMin << ".." << c.dMax;
  }
  // Strides: pixels every second int16, values every 16 bytes.
  p.Linear(1, 1000, 0, 3, 1);
  const int16 px[] = {1, 0, 2, 0};
  double values[4] = {};
  // The pixel stride counts int16 elements, whereas the value stride counts bytes. Pixels 1 and 2
  // of 3 on 1..1000 are one and two thirds of three decades, hence 10 and 100; values[1] lies in
  // the gap and stays 0.
  ASSERT_EQ(ScalePixelsToValues(p.fp, p.kAt, kNumF64, px, 2, 2, values, 16), mgNoErr);
  EXPECT_NEAR(values[0], 10, 1e-12);
  EXPECT_NEAR(values[2], 100, 1e-11);
  EXPECT_EQ(values[1], 0);
}

TEST(ScaleMapping, OneValueAndOnePixelAreClampedToTheScale) {
  ScalePanel p;
  p.Linear(0, 10, 100, 0);
  const double v = 20;
  int16 px = 0;
  // The array mapper would give -100 for 20 on this scale; the single-value call stops at the high
  // end's pixel, 0.
  ASSERT_EQ(ScaleValueToPixel(p.fp, p.kAt, kNumF64, &v, &px), mgNoErr);
  EXPECT_EQ(px, 0);
  int16 in = 150;
  double out = -1;
  // The pixel is passed by address and clamped in place: 150 comes back as 100, the pixel of the
  // low end.
  ASSERT_EQ(ScalePixelToValue(p.fp, p.kAt, kNumF64, &in, &out), mgNoErr);
  EXPECT_EQ(in, 100);
  EXPECT_EQ(out, 0);
  // Without a mapping record nothing is mapped, and that is reported.
  in = 50;
  EXPECT_EQ(ScalePixelToValue(p.fp, 0, kNumF64, &in, &out), mgArgErr);
  EXPECT_EQ(in, 50);
  // A mapping kind the mapper does not know is refused in the same way as a missing record.
  p.Data().funIdx = 3;
  EXPECT_EQ(ScaleValueToPixel(p.fp, p.kAt, kNumF64, &v, &px), mgArgErr);
  EXPECT_EQ(Faults(), 2);
}

TEST(ScaleMapping, AKnobsGapLiesAtTheBottom) {
  ScalePanel p(kClassKnob);
  p.Linear(0, 10, 0, 0);
  ScaleData &d = p.Data();
  // The low end sits at rRef = 5pi/4 and values grow as the angle falls, over rRng = 3pi/2. So
  // pi/2 is 3pi/4 past the start, half the range, and gives 5; angle 0 is 5/6 of the range and
  // gives 25/3. The gap runs from 5pi/4 to 7pi/4.
  d.rRef = 5 * kPi / 4;
  d.rRng = 3 * kPi / 2;
  d.center = Point{50, 50};
  // Angles inside the gap snap to the nearer end, so the result jumps from 0 to 10 at its middle,
  // 3pi/2; exactly there the high end wins.
  const struct {
    double angle, value;
  } cases[] = {{3 * kPi / 2, 10},        {3 * kPi / 2 - 0.01, 0}, {3 * kPi / 2 + 0.01, 10},
               {5 * kPi / 4, 0},          {kPi / 2, 5},            {7 * kPi / 4, 10}, {0, 25.0 / 3}};
  for (const auto &c : cases) {
    double v = -1;
    ASSERT_EQ(RotScaleAngleToValue(p.fp, p.kAt, kNumF64, c.angle, &v), mgNoErr);
    EXPECT_NEAR(v, c.value, 1e-9) << c.angle;
  }
  int32 i = 0;
  ASSERT_EQ(RotScaleAngleToValue(p.fp, p.kAt, kNumI32, kPi / 2, &i), mgNoErr);
  EXPECT_EQ(i, 5);

  // Points are written v first, with v growing downward, so {10, 50} is straight above the centre,
  // at pi/2. The centre has no direction and yields 0.
  const struct {
    Point at;
    double angle;
  } points[] = {{{50, 50}, 0}, {{50, 90}, 0}, {{10, 50}, kPi / 2}, {{50, 10}, kPi}, {{90, 50}, 3 * kPi / 2}};
  for (const auto &c : points) {
    double a = -1;
    ASSERT_EQ(RotScalePointToAngle(p.fp, p.kAt, c.at, &a), mgNoErr);
    EXPECT_NEAR(a, c.angle, 1e-12) << c.at.h << "," << c.at.v;
  }

  // Value 0 at radius 40 lies at 5pi/4: 40 * 0.707 is about 28, so v = 50 + 28 and h = 50 - 28.
  // Values below the scale and not-a-number go to the low end, and radius 0 gives the centre.
  const struct {
    double value;
    int32 radius;
    Point want;
  } toPoint[] = {{0, 40, {78, 22}}, {5, 40, {10, 50}}, {10, 40, {78, 78}}, {-5, 40, {78, 22}},
                 {kNaN, 40, {78, 22}}, {5, 0, {50, 50}}};
  for (const auto &c : toPoint) {
    Point pt{0, 0};
    ASSERT_EQ(RotScaleValueToPoint(p.fp, p.kAt, kNumF64, c.radius, &c.value, &pt), mgNoErr);
    EXPECT_EQ(pt.h, c.want.h) << c.value;
    EXPECT_EQ(pt.v, c.want.v) << c.value;
  }
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleMapping, TheArrayMappersAllocateNothing) {
  ScalePanel p;
  p.Linear(1, 1000, 0, 300, 1);
  std::vector<double> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i);
  std::vector<int16> px(values.size());
  MemStatRec ds0{}, az0{}, ds1{}, az1{};
  // The buffers are allocated before this first snapshot, so a difference between the snapshots
  // can come only from the mapper calls.
  ASSERT_EQ(DSMemStats(&ds0), 0);
  ASSERT_EQ(AZMemStats(&az0), 0);
  ASSERT_EQ(ScaleValuesToPixels(p.fp, p.kAt, kNumF64, values.data(), 8, 1000, px.data(), 2), mgNoErr);
  ASSERT_EQ(ScalePixelsToValues(p.fp, p.kAt, kNumF64, px.data(), 1, 1000, values.data(), 8), mgNoErr);
  ASSERT_EQ(DSMemStats(&ds1), 0);
  ASSERT_EQ(AZMemStats(&az1), 0);
  for (auto [a, b] : {std::pair{ds0, ds1}, std::pair{az0, az1}}) {
    EXPECT_EQ(a.totAllocSize, b.totAllocSize);
    EXPECT_EQ(a.nPointers, b.nPointers);
    EXPECT_EQ(a.nUnlockedHdls, b.nUnlockedHdls);
    EXPECT_EQ(a.nLockedHdls, b.nLockedHdls);
  }
  // The second call overwrote values but only read px. Element 0 held 0, which has no logarithm;
  // element 10 held 10, one of three decades across 300 pixels.
  EXPECT_EQ(px[0], -15000);
  EXPECT_EQ(px[10], 100);
}

// ---- Increments ----

TEST(ScaleIncrements, LinearIncrementsForTheRoomAndThePrecision) {
  // n is the number of labels that fit, so n - 1 intervals must cover the span: 0..10 with 6
  // labels gives 2. The precision limits the decimals of a step: 0..1 with 5 labels takes 0.25
  // with two decimals but 0.5 with one. In the last row the room would allow 1e5, but 1e20 / 1e14
  // raises the step to 1e6.
  const struct {
    double a, b;
    int32 n, precision, format;
    double want;
  } cases[] = {
      {0, 10, 11, 0, 64, 1},      {0, 10, 6, 0, 64, 2},       {0, 10, 3, 0, 64, 5},
      {10, 0, 11, 0, 64, 1},      {0, 0.5, 11, 0, 0, 1},      {0, 1, 11, 2, -2, 0.1},
      {0, 1, 5, 2, -2, 0.25},     {0, 1, 5, 1, -1, 0.5},      {0, 256, 5, 0, 66, 64},
      {0, 64, 5, 0, 67, 16},      {0, 10, 2, 0, 64, 10},      {0, 3600, 5, 0, 200, 900},
      // Not finer than 14 powers of ten below the end value.
      {1e20, 1e20 + 1e6, 11, -1, 64, 1e6},
  };
  for (const auto &c : cases) EXPECT_EQ(ChooseIncrement(c.a, c.b, c.n, c.precision, c.format), c.want) << c.a << ".." << c.b << " n " << c.n;
  EXPECT_EQ(Faults(), 0);
  // Equal ends have no span to divide, so the answer is 0 and one failure is raised.
  EXPECT_EQ(ChooseIncrement(3, 3, 11, -1, 64), 0);
  EXPECT_EQ(Faults(), 1);
}

TEST(ScaleIncrements, RowsAndPowers) {
  EXPECT_EQ(ScaleStepTable[0][2], 2.5);
  EXPECT_EQ(ScaleStepTable[1][7], 48);
  EXPECT_EQ(LogStepTable[5][2], 216000);
  // The third step counts on its own only when allowed.
  EXPECT_EQ(PickStepFromRow(0, 1, 10, 5, 1), 2.5);
  EXPECT_EQ(PickStepFromRow(0, 1, 10, 5, 0), 5);
  EXPECT_EQ(PickStepFromRow(0, 1, 1000, 5, 1), 0);
  // Not finer than 14 powers below the end value.
  int32 e = 0;
  EXPECT_DOUBLE_EQ(StepPowerOfBase(10, 1e-30, 1, -1, &e), 1e-14);
  EXPECT_EQ(e, -14);
  // 0.003 alone would lead to 0.001, but a precision of 1 stops at one decimal, and the exponent
  // returned matches the limited power.
  EXPECT_EQ(StepPowerOfBase(10, 0.003, 1, 1, &e), 0.1);
  EXPECT_EQ(e, -1);
  EXPECT_EQ(StepPowerOfBase(2, 40, 64, -1, &e), 32);
}

TEST(ScaleIncrements, LogarithmicRatios) {
  // A logarithmic increment is a ratio between labels: four labels leave three intervals, and
  // 0.1..100 spans three decades, so 10. The order of the ends does not matter.
  EXPECT_EQ(ChooseLogIncrement(0.1, 100, 4, 64), 10);
  EXPECT_EQ(ChooseLogIncrement(100, 0.1, 4, 64), 10);
  EXPECT_EQ(ChooseLogIncrement(1, 1e6, 4, 64), 100);
  EXPECT_EQ(ChooseLogIncrement(1, 1e6, 2, 64), 1e6);
  EXPECT_EQ(ChooseLogIncrement(1, 4096, 4, 66), 16);
  EXPECT_EQ(Faults(), 0);
  // A negative end has no logarithm, so the result is 0 with one failure.
  EXPECT_EQ(ChooseLogIncrement(-1, 10, 4, 64), 0);
  EXPECT_EQ(Faults(), 1);
}

TEST(ScaleIncrements, MinorIncrementsSubdivideTheFirstMajorInterval) {
  ScaleData d{};
  // One major interval of 1 covers 20 pixels here, so a minor step of 0.2 leaves 4 pixels between
  // ticks. The rotational flag leads to a coarser subdivision.
  d.dMin = 0, d.dMax = 10, d.dIncr = 1, d.dStart = 0, d.dMultiplier = 1, d.rMin = 0, d.rMax = 200;
  EXPECT_EQ(ScaleMinorIncrement(d, 64, 0), 0.2);
  EXPECT_EQ(ScaleMinorIncrement(d, 64, kScaleFlagRotational), 0.25);
  d.funIdx = 1, d.dMin = 1, d.dMax = 1000, d.dIncr = 10, d.dStart = 1, d.rMax = 300;
  // The minor increment is a difference even on a logarithmic scale, where the major one is a
  // ratio: steps of 1 divide the first interval, 1..10.
  EXPECT_EQ(ScaleMinorIncrement(d, 64, 0), 1);
}

// ---- Updating a scale ----

TEST(ScaleUpdate, RecomputingChoosesTheIncrementStartAndMinorIncrement) {
  Hooks h;
  ScalePanel p;
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dIncr, 1);
  EXPECT_EQ(p.Data().dStart, 0);
  EXPECT_EQ(p.Data().dMinInc, 0.2);
  EXPECT_GT(Hooks::backups, 0);
  // Nothing changes the second time.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), 0);
  // A start below a low end that is no multiple of the increment.
  p.Linear(0.5, 9.5, 0, 200);
  Hooks::ticks = 6;
  // Six labels leave five intervals for a span of 9, so the increment is 2. The first multiple of
  // 2 within 0.5..9.5 is 2, which becomes the start.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dIncr, 2);
  EXPECT_EQ(p.Data().dStart, 2);
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleUpdate, IncrementEditsOutsideTheRangeAreRejectedAndChangeNothing) {
  Hooks h;
  ScalePanel p;
  ASSERT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), kScaleTicksChanged);
  const ScaleData before = p.Data();
  // Code -1 sets the increment. Zero and negative steps, one longer than the range and one far too
  // fine for it are each turned away with a debug line and the result 0. Comparing the raw bytes
  // also catches a change in a field the test does not name.
  for (double v : {0.0, 11.0, 0.001, -3.0}) {
    EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, -1, v, nullptr), 0) << v;
    EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0) << v;
  }
  EXPECT_EQ(Lines("Invalid Increment "), 4);
  int32 index = 0;
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, 2, 2.5, &index), kScaleTicksChanged);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(p.Data().dIncr, 2.5);
  EXPECT_EQ(p.Data().dStart, 0);
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleUpdate, SettingAnEndKeepsTheOrientationAndSwapsAtTheOtherEnd) {
  Hooks h;
  ScalePanel p;
  p.Linear(10, 0, 0, 200);  // reversed
  // High means the greater value, not dMax: on a reversed scale that end is dMin, so dMin takes
  // the 20 and the scale stays reversed. The increment follows, since 20 over ten intervals gives
  // 2.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, 20, nullptr), kScaleRangeChanged);
  EXPECT_EQ(p.Data().dMin, 20);
  EXPECT_EQ(p.Data().dMax, 0);
  EXPECT_EQ(p.Data().dIncr, 2);
  // Setting the high end to (nearly) the low end swaps the two.
  p.Linear(0, 10, 0, 200);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, 1e-20, nullptr), kScaleRangeChanged);
  EXPECT_EQ(p.Data().dMin, 10);
  EXPECT_EQ(p.Data().dMax, 1e-20);
  // The same end again: nothing.
  p.Linear(0, 10, 0, 200);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetLow, 0, nullptr), 0);
  // User units: value * multiplier + offset.
  p.Data().dMultiplier = 2, p.Data().dOffset = 1;
  // The 5 is in user units, so the stored end is (5 - 1) / 2 = 2.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetLow, 5, nullptr), kScaleRangeChanged);
  EXPECT_EQ(p.Data().dMin, 2);
  EXPECT_GE(p.Data().dStart, 2);
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleUpdate, RepairsRefusalsAndOtherOwners) {
  Hooks h;
  ScalePanel p;
  // A zero multiplier is repaired with its line.
  p.Data().dMultiplier = 0;
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dMultiplier, 1);
  EXPECT_EQ(Lines("multiplier is messed up, fixing it"), 1);
  // A value that is not finite only redraws.
  ScaleData before = p.Data();
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, kNaN, nullptr), 0);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetLow, -kInf, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0);
  // A refused backup stops the change.
  Hooks::backupAnswer = mFullErr;
  // The backup is asked for before the data is written, so a refusal leaves the record byte for
  // byte as it was.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, 50, nullptr), kScaleBackupFailed);
  EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0);
  Hooks::backupAnswer = mgNoErr;
  // An owner that shows item strings resets the tick data.
  static uInt8 items[4];
  ObjDataHooks().scaleOwnerLabels = [](OHeap, int32) -> UPtr { return items; };
  p.Data().dMultiplier = 3, p.Data().funIdx = 1;
  // The request for a high end of 50 is dropped, with dMax still 10, while the increment,
  // multiplier and mapping kind return to plain values.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, 50, nullptr), 0);
  EXPECT_EQ(p.Data().dIncr, 1);
  EXPECT_EQ(p.Data().dMinInc, 0.5);
  EXPECT_EQ(p.Data().dMultiplier, 1);
  EXPECT_EQ(p.Data().funIdx, 0);
  EXPECT_EQ(p.Data().dMax, 10);
  ObjDataHooks().scaleOwnerLabels = nullptr;
  // A mapping of no known kind is reported and left.
  p.Data().funIdx = 9;
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), 0);
  EXPECT_EQ(Faults(), 1);
  // Taken with the unknown mapping kind still in place, so the comparison shows that ScaleSetRange
  // neither applies the range nor repairs the kind.
  before = p.Data();
  EXPECT_EQ(ScaleSetRange(p.fp, p.scale, 3, 4, 0, 1, nullptr), mgArgErr);
  EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0);
  EXPECT_EQ(Faults(), 2);
  // Something that is no scale.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.owner, kScaleRecompute, 0, nullptr), 0);
  EXPECT_EQ(Faults(), 3);
}

TEST(ScaleUpdate, MarkersAreSetThroughTheScaleObject) {
  Hooks h;
  ScalePanel p;
  p.Flags() |= kScaleFlagMarkers;
  int32 index = 0;
  // Without marker access there is no marker to set.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, 3, 4, &index), 0);
  static double marker = 0;
  // Only marker 3 exists. The resort hook answers 2, as if the marker had moved in the order, and
  // the caller's index must follow it.
  CtrlHooks().scaleMarkerValuePtr = [](OHeap, int32, int32 i) { return i == 3 ? &marker : nullptr; };
  CtrlHooks().scaleResortMarker = [](ScaleData *, int32) { return 2; };
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, 3, 4, &index), kScaleTicksChanged);
  EXPECT_EQ(marker, 4);
  EXPECT_EQ(index, 2);
  p.Flags() |= kScaleFlagEndMarkers;
  // With the end-marker flag set, moving a marker counts as a change of the range, not just of the
  // ticks.
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, 3, 6, &index), kScaleRangeChanged);
  EXPECT_EQ(marker, 6);
}

TEST(ScaleUpdate, LogarithmicScalesRepairTheirEnds) {
  Hooks h;
  ScalePanel p;
  // An end that is not positive is replaced so that the scale spans three decades: 0 against 100
  // becomes 0.1. When both are unusable the high end becomes 10 and the low one 0.01. A reversed
  // scale stays reversed.
  const struct {
    double dMin, dMax, wantMin, wantMax;
  } cases[] = {{0, 100, 0.1, 100}, {-5, -1, 0.01, 10}, {100, 0, 100, 0.1}, {1, 1000, 1, 1000}};
  for (const auto &c : cases) {
    p.Linear(c.dMin, c.dMax, 0, 300, 1);
    EXPECT_NE(ScaleRecalcMapping(p.fp, p.scale, kScaleRecompute, 0, nullptr), kScaleBackupFailed);
    EXPECT_NEAR(p.Data().dMin, c.wantMin, 1e-15) << c.dMin;
    EXPECT_EQ(p.Data().dMax, c.wantMax) << c.dMin;
    // The increment multiplies from label to label, so a ratio of 1 would never advance.
    EXPECT_GT(p.Data().dIncr, 1) << c.dMin;
    EXPECT_EQ(p.Data().dStart, std::min(p.Data().dMin, p.Data().dMax)) << c.dMin;
  }
  // 1..1000: a non-positive value is ignored, a ratio too fine refused.
  const ScaleData before = p.Data();
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, -4, nullptr), 0);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, -1, 1.0001, nullptr), 0);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, -1, 5000, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0);
  EXPECT_EQ(Lines("Invalid Log Increment "), 2);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, -1, 100, nullptr), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dIncr, 100);
  EXPECT_EQ(ScaleRecalcMapping(p.fp, p.scale, kScaleSetHigh, 1e6, nullptr), kScaleRangeChanged);
  EXPECT_EQ(p.Data().dMax, 1e6);
  EXPECT_EQ(Faults(), 0);
}

// ---- Range ----

TEST(ScaleRange, EqualEndsArePulledApartAndALooseFitWidens) {
  Hooks h;
  ScalePanel p;
  // Equal ends move apart by a tenth of their size each way, 5 to 4.5..5.5, and zero by 1. Ends
  // given in falling order are sorted, and one that is not a number keeps the current end, here 0.
  const struct {
    double lo, hi, wantMin, wantMax;
  } cases[] = {{5, 5, 4.5, 5.5}, {0, 0, -1, 1}, {-5, -5, -5.5, -4.5}, {8, 2, 2, 8}, {kNaN, 20, 0, 20}};
  for (const auto &c : cases) {
    p.Linear(0, 10, 0, 200);
    Bool32 changed = 0;
    ASSERT_EQ(ScaleSetRange(p.fp, p.scale, c.lo, c.hi, 0, 0, &changed), mgNoErr);
    EXPECT_TRUE(changed);
    EXPECT_DOUBLE_EQ(p.Data().dMin, c.wantMin) << c.lo;
    EXPECT_DOUBLE_EQ(p.Data().dMax, c.wantMax) << c.lo;
    EXPECT_GT(p.Data().dIncr, 0);
  }
  p.Linear(0, 20, 0, 200);
  p.Flags() |= kScaleFlagLooseFit;
  p.Data().dIncr = 2;
  Hooks::ticks = 6;
  // The ends move outward to multiples of the increment 2: 0.5 down to 0 and 9.1 up to 10.
  ASSERT_EQ(ScaleSetRange(p.fp, p.scale, 0.5, 9.1, 0, 0, nullptr), mgNoErr);
  EXPECT_EQ(p.Data().dMin, 0);
  EXPECT_EQ(p.Data().dMax, 10);
  EXPECT_EQ(p.Data().dIncr, 2);
  // The same range again changes nothing.
  Bool32 changed = 1;
  ASSERT_EQ(ScaleSetRange(p.fp, p.scale, 0, 10, 0, 0, &changed), mgNoErr);
  EXPECT_FALSE(changed);
  EXPECT_EQ(ScaleRecalcBounds(p.fp, p.scale), mgNoErr);
  // The count includes both ends: 0, 2, 4, 6, 8 and 10.
  EXPECT_EQ(p.Rec().nMajDivs, 6);
  EXPECT_EQ(Faults(), 0);
}

// ---- Comparisons ----

TEST(TickValues, RelativeComparisons) {
  // Reached holds whenever a value is near or above, so a tick that falls short of the end by
  // rounding alone, 9.999999999999999 against 10, still counts. Near and above can both hold, as
  // 1e-14 against 0 shows. Negative rows check that the tolerance does not turn the order round:
  // -9.99 is above -10.
  const struct {
    double a, b;
    int near, above, reached;
  } cases[] = {
      {10, 10, 1, 0, 1},      {9.999999999999999, 10, 1, 0, 1}, {9.99, 10, 0, 0, 0},  {10.01, 10, 0, 1, 1},
      {0, 0, 1, 0, 1},        {1e-14, 0, 1, 1, 1},              {-1, 0, 0, 0, 0},     {0, 5, 0, 0, 0},
      {0, -5, 0, 1, 1},       {-5, 5, 0, 0, 0},                 {5, -5, 0, 1, 1},     {-10, -10, 1, 0, 1},
      {-9.99, -10, 0, 1, 1},  {-10.01, -10, 0, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NearlyEqualRel(c.a, c.b), c.near) << c.a << " " << c.b;
    EXPECT_EQ(ValueAbove(c.a, c.b), c.above) << c.a << " " << c.b;
    EXPECT_EQ(ScaleValueReached(c.a, c.b), c.reached) << c.a << " " << c.b;
  }
}

}  // namespace
