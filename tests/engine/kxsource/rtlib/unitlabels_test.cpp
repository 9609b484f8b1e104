// Unit labels of panel objects: the unit a control or a graph's scale shows,
// conversions for display, and the copy of the last edited label text.
#include <gtest/gtest.h>

#include <string>

#include "kxclasses.h"
#include "kxunits.h"
#include "panelbuild.h"
#include "partfakes.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using paneltest::VI;

// A float64 descriptor in m s^-1.
tdtest::Bytes Speed() { return {14, 0, 0x1A, 0, 2, 0, 2, 0, 0xFF, 0xFF, 3, 0, 1, 0}; }

struct Panel {
  VI vi;
  partfake::Texts texts;
  int32 Label(int32 owner, int32 id, const std::string &text, int32 order = 0) {
    const int32 label = VI::New(vi.fp, "Label");
    VI::AddPart(vi.fp, owner, label, id, order);
    texts.Give(vi.fp, label, text);
    return label;
  }
};

TEST(UnitLabels, ControlsAndGraphScales) {
  Panel p;
  tdtest::Bytes speed = Speed();
  const TypeID withUnit = TMAddTypeDesc(p.vi.fp, speed.data()), plain = p.vi.Type("f64");
  const int32 numeric = p.vi.Control("Numeric", withUnit);
  float64 offset = -1, factor = -1;
  int16 code = 0;
  int32 flags = -1;
  // No unit label yet.
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 0);
  const int32 label = p.Label(numeric, kPartUnitLabel, "km/h");
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 1);
  EXPECT_DOUBLE_EQ(factor, 1000.0 / 3600);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(code, 0x1A);
  const double shown = 36;
  double out = 0;
  ASSERT_EQ(UnitConvertForDisplay(p.vi.fp, numeric, &shown, 1, &out), 1);
  EXPECT_DOUBLE_EQ(out, 10);
  ASSERT_EQ(UnitConvertForDisplay(p.vi.fp, numeric, &out, 0, &out), 1);
  EXPECT_DOUBLE_EQ(out, 36);

  // A label of another dimension, or one that does not parse, is no unit.
  for (const char *text : {"kg", "km/", "xyz", "* 2 m/s"}) {
    p.texts.Give(p.vi.fp, label, text);
    EXPECT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 0) << text;
  }
  // A control without a unit has none to show.
  const int32 unitless = p.vi.Control("Numeric", plain);
  p.Label(unitless, kPartUnitLabel, "m");
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, unitless, &offset, &factor, &code, &flags), 0);

  // A graph's y scale takes the graph's y unit label, as float64.
  const int32 graph = p.vi.Control("Graph/Chart", plain);
  ASSERT_EQ(OHeapObjClass(p.vi.fp, graph), kClassGraphChart);
  const int32 yScale = VI::New(p.vi.fp, "Linear Scale");
  VI::AddPart(p.vi.fp, graph, yScale, 19, 1);
  p.Label(graph, 72, "degF", 1);
  p.Label(graph, 72, "K", 0);
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, yScale, &offset, &factor, &code, &flags), 1);
  EXPECT_NEAR(offset, 459.67, 1e-9);
  EXPECT_EQ(code, 0x0A);
  // The x scale has no label of its own.
  const int32 xScale = VI::New(p.vi.fp, "Linear Scale");
  VI::AddPart(p.vi.fp, graph, xScale, 18, 0);
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, xScale, &offset, &factor, &code, &flags), 0);
  // A control's scale uses the control.
  const int32 scale = VI::New(p.vi.fp, "Linear Scale");
  VI::AddPart(p.vi.fp, numeric, scale, kPartScale);
  p.texts.Give(p.vi.fp, label, "mi/h");
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, scale, &offset, &factor, &code, &flags), 1);
  EXPECT_NEAR(factor, 1609.344 / 3600, 1e-12);
}

TEST(UnitLabels, ParseMarksErrorsAndMakesTypes) {
  Panel p;
  const int32 numeric = p.vi.Control("Numeric", p.vi.Type("f64"));
  const int32 label = p.Label(numeric, kPartUnitLabel, "km/h^");
  float64 offset = -1, factor = -1;
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, label, 0, &offset, &factor, nullptr, nullptr), 0);
  EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), "km/h^?");
  EXPECT_EQ(factor, 0);
  // Corrected, the mark goes.
  p.texts.Give(p.vi.fp, label, "km/h?");
  tdtest::Bytes speed = Speed();
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, label, 0, &offset, &factor, speed.data(), nullptr), 1);
  EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), "km/h");
  EXPECT_DOUBLE_EQ(factor, 1000.0 / 3600);
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, 0, 0, &offset, &factor, speed.data(), "kg"), 0);
  // A numeric code gives a new type with the unit, or none for no unit.
  const TypeID id = ParseUnitLabel(p.vi.fp, 0, 0x0A, nullptr, nullptr, nullptr, "m/s");
  ASSERT_NE(id, 0);
  ConstTDPtr made = TMGetTypeDesc(p.vi.fp, id);
  EXPECT_EQ(TDCode(made), 0x1A);
  EXPECT_TRUE(UnitVectorsEqual(made + 4, speed.data() + 4));
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, 0, 0x0A, nullptr, nullptr, nullptr, "-"), 0);
}

TEST(UnitLabels, LastEditedLabelText) {
  Panel p;
  const int32 graph = p.vi.Control("Graph/Chart", p.vi.Type("f64"));
  const int32 a = p.Label(graph, 72, "V", 1), empty = p.Label(graph, 71, "");
  std::string text;
  EXPECT_FALSE(LastUnitLabel(72, 1, &text));
  SaveLastUnitLabel(p.vi.fp, a);
  ASSERT_TRUE(LastUnitLabel(72, 1, &text));
  EXPECT_EQ(text, "V");
  EXPECT_FALSE(LastUnitLabel(72, 0, &text));
  SaveLastUnitLabel(p.vi.fp, empty);  // an empty text keeps the copy
  EXPECT_TRUE(LastUnitLabel(72, 1, &text));
  ForgetLastUnitLabel();
  EXPECT_FALSE(LastUnitLabel(72, 1, &text));
}

}  // namespace
