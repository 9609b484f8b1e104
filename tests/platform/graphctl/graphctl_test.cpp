// The graph control as its caller reaches it: made from its class id, its
// objects by member number (a conformance table of calls and answers), the
// call record, and what it draws.
#include <gtest/gtest.h>

#include "gdi.h"
#include "graphctl.h"
#include "winserver.h"

namespace {

using namespace kxplat;

// Each test gets its own parent window, one 300 by 180 control inside it and graph_ attached to
// the control's dispatch object. Plots, axis settings and recorded calls therefore start fresh,
// and a test may count on exactly one plot being there.
class GraphControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // RegisterClassExA answers 0 for a name that is already registered, and every test registers
    // GraphParent again, so the reset has to come before it.
    ResetWindowServer();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GraphParent";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    parent_ = CreateWindowExA(0, "GraphParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, 0, 0, 0, nullptr);
    ASSERT_NE(parent_, 0u);
    control_ = CreateControlWindow(CLSID_GraphControl, WS_VISIBLE, RECT{0, 0, 300, 180}, parent_, 7);
    ASSERT_NE(control_, 0u);
    graph_.AttachDispatch(ControlDispatch(control_));
    ASSERT_NE(graph_.Object(), nullptr);
  }
  void TearDown() override {
    // The driver lets go of the graph's object before the window behind it is destroyed. Keep that
    // order if more drivers become fields.
    graph_.ReleaseDispatch();
    DestroyWindow(parent_);
    // A test that makes a SAFEARRAY has to destroy it itself; one left over shows up here as a
    // nonzero count, after the control has gone as well.
    EXPECT_EQ(LiveArrays(), 0);
    ResetWindowServer();
  }
  // Asks a collection for one of its objects through member 0. Indexes start at 1, and an answer
  // that is not an object gives a driver holding nullptr, so pdispVal is read only when vt says it
  // is there.
  DispatchDriver Item(const DispatchDriver &collection, std::int32_t index) {
    VARIANT v;
    EXPECT_EQ(collection.Invoke(0, DISPATCH_METHOD, {VariantI4(index)}, &v), S_OK);
    return DispatchDriver(v.vt == VT_DISPATCH ? v.pdispVal : nullptr);
  }
  // Builds a one-dimensional VT_I4 array with lower bound 0, so {5, 6, 7} lands at indexes 0 to 2.
  // The caller owns the result and must pass it to SafeArrayDestroy.
  SAFEARRAY *Array(std::initializer_list<std::int32_t> values) {
    const SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), 0};
    SAFEARRAY *a = SafeArrayCreate(VT_I4, 1, &bound);
    LONG i = 0;
    for (std::int32_t v : values) {
      EXPECT_EQ(SafeArrayPutElement(a, &i, &v), S_OK);
      ++i;
    }
    return a;
  }
  // Returns the control's state as it is at the moment of the call, so a test takes the view after
  // the calls whose effect it checks.
  GraphView View() {
    GraphView v;
    EXPECT_TRUE(GraphSnapshot(control_, &v));
    return v;
  }

  // TearDown destroys only parent_; control_ was made with it as its parent and goes with it.
  HWND parent_ = 0, control_ = 0;
  DispatchDriver graph_;
};

TEST_F(GraphControl, OnlyItsClassIdMakesAControl) {
  // The refusals are tried from both sides: a foreign class id makes no window, and an ordinary
  // window has neither a dispatch object nor a snapshot.
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CreateControlWindow(other, WS_VISIBLE, RECT{0, 0, 10, 10}, parent_, 8), 0u);
  EXPECT_EQ(ControlDispatch(parent_), nullptr);
  GraphView v;
  EXPECT_FALSE(GraphSnapshot(parent_, &v));
  // A new graph has one green plot and axes left as they come.
  const GraphView fresh = View();
  ASSERT_EQ(fresh.plots.size(), 1u);
  EXPECT_EQ(fresh.plots[0].colour, 0x00FF00u);
  EXPECT_EQ(fresh.xMaximum, 0);
  EXPECT_FALSE(fresh.yLog);
}

TEST_F(GraphControl, AnswersEachMemberAsItsTableSays) {
  // Both collections are properties of the graph. The row that calls member 10 as a method gets
  // "member not found", so the kind of call counts as well as the number.
  DispatchDriver plots(graph_.GetObject(10)), axes(graph_.GetObject(11));
  ASSERT_NE(plots.Object(), nullptr);
  ASSERT_NE(axes.Object(), nullptr);
  // Several rows pass this one array, so it must live until the loop is done.
  SAFEARRAY *data = Array({5, 6, 7});
  const VARIANT array = VariantArray(data), missing = VariantMissing();
  // One call and the answer it must give. The object pointers refer to drivers on this function's
  // stack, and args stand in calling order: for plot data the array, the first x, then the step.
  struct Case {
    const char *what;
    const DispatchDriver *object;
    DISPID member;
    WORD kind;
    std::vector<VARIANT> args;
    HRESULT result;
  };
  // Axis 2 is the y axis: what the rows put on it is read back below as yLog and yMaximum.
  DispatchDriver plot1 = Item(plots, 1), axis2 = Item(axes, 2);
  // The rows share one control and run in order, so a successful row changes what later ones meet.
  // "plot" sets first x 2 and step 4, then "plot data" replaces them with 1 and 2, which is what
  // the final view shows. The fourth argument of member 13 must be present yet marked missing:
  // leaving it out is a bad count, giving a number is a type mismatch.
  const Case cases[] = {
      {"unknown member", &graph_, 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"plots as a method", &graph_, 10, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"plot without options", &graph_, 13, DISPATCH_METHOD, {array, VariantI4(0), VariantI4(1)}, DISP_E_BADPARAMCOUNT},
      {"plot with options", &graph_, 13, DISPATCH_METHOD, {array, VariantI4(0), VariantI4(1), VariantI4(3)},
       DISP_E_TYPEMISMATCH},
      {"plot of no array", &graph_, 13, DISPATCH_METHOD, {VariantI4(1), VariantI4(0), VariantI4(1), missing},
       DISP_E_TYPEMISMATCH},
      {"plot", &graph_, 13, DISPATCH_METHOD, {array, VariantI2(2), VariantI4(4), missing}, S_OK},
      {"item 0", &plots, 0, DISPATCH_METHOD, {VariantI4(0)}, DISP_E_BADINDEX},
      {"item 2 of 1", &plots, 0, DISPATCH_METHOD, {VariantI4(2)}, DISP_E_BADINDEX},
      {"item by bool", &plots, 0, DISPATCH_METHOD, {VariantBool(true)}, DISP_E_TYPEMISMATCH},
      {"axis 3", &axes, 0, DISPATCH_METHOD, {VariantI4(3)}, DISP_E_BADINDEX},
      {"count put", &plots, 256, DISPATCH_PROPERTYPUT, {VariantI4(1)}, DISP_E_MEMBERNOTFOUND},
      {"log of a number", &axis2, 1, DISPATCH_PROPERTYPUT, {VariantI4(1)}, DISP_E_TYPEMISMATCH},
      {"log", &axis2, 1, DISPATCH_PROPERTYPUT, {VariantBool(true)}, S_OK},
      {"maximum", &axis2, 2, DISPATCH_PROPERTYPUT, {VariantI4(-1)}, S_OK},
      {"colour", &plot1, 14, DISPATCH_PROPERTYPUT, {VariantI4(0x12345678)}, S_OK},
      {"plot data", &plot1, 20, DISPATCH_METHOD, {array, VariantI4(1), VariantI4(2)}, S_OK},
  };
  for (const Case &c : cases) {
    VARIANT result;
    const std::vector<VARIANT> &a = c.args;
    HRESULT hr = S_OK;
    // Invoke is given its arguments as a braced list, whose length is fixed in the source, so each
    // argument count needs its own call. A row with a new count needs a new case, because the
    // default reads a[3].
    switch (a.size()) {
      case 0: hr = c.object->Invoke(c.member, c.kind, {}, &result); break;
      case 1: hr = c.object->Invoke(c.member, c.kind, {a[0]}, &result); break;
      case 3: hr = c.object->Invoke(c.member, c.kind, {a[0], a[1], a[2]}, &result); break;
      default: hr = c.object->Invoke(c.member, c.kind, {a[0], a[1], a[2], a[3]}, &result); break;
    }
    EXPECT_EQ(hr, c.result) << c.what;
    VariantClear(&result);
  }
  const GraphView v = View();
  ASSERT_EQ(v.plots.size(), 1u);
  EXPECT_EQ(v.plots[0].values, (std::vector<std::int32_t>{5, 6, 7}));
  EXPECT_EQ(v.plots[0].firstX, 1);
  EXPECT_EQ(v.plots[0].step, 2);
  EXPECT_EQ(v.plots[0].colour, 0x345678u) << "the colour's top byte is dropped";
  EXPECT_EQ(v.yMaximum, -1);
  EXPECT_TRUE(v.yLog);
  SafeArrayDestroy(data);
}

TEST_F(GraphControl, AddsRemovesAndCountsPlotsAndRecordsEachCall) {
  DispatchDriver plots(graph_.GetObject(10));
  // Empties the record after the collection has been fetched, so the expected list begins with the
  // first add below.
  ClearGraphCalls(control_);
  VARIANT v;
  ASSERT_EQ(plots.Invoke(258, DISPATCH_METHOD, {}, &v), S_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  DispatchDriver added(v.pdispVal);
  // A null result pointer is allowed: the plot is added all the same, and the count reaches 3 with
  // the one the graph started with.
  ASSERT_EQ(plots.Invoke(258, DISPATCH_METHOD, {}, nullptr), S_OK);
  ASSERT_EQ(plots.Invoke(256, DISPATCH_PROPERTYGET, {}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 3);
  ASSERT_EQ(added.Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(0xFF0000)}, nullptr), S_OK);
  // With plots P, A and B, removing 1 leaves A and B, and removing 2 then leaves A. The object in
  // added follows its plot from position 2 to position 1.
  ASSERT_EQ(plots.Invoke(257, DISPATCH_METHOD, {VariantI4(1)}, nullptr), S_OK);
  ASSERT_EQ(plots.Invoke(257, DISPATCH_METHOD, {VariantI4(2)}, nullptr), S_OK);
  // The plot added first is now plot 1; a removed plot's object answers
  // with a bad index.
  EXPECT_EQ(added.Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(0x0000FF)}, nullptr), S_OK);
  const GraphView view = View();
  ASSERT_EQ(view.plots.size(), 1u);
  EXPECT_EQ(view.plots[0].colour, 0x0000FFu);
  ASSERT_EQ(plots.Invoke(257, DISPATCH_METHOD, {VariantI4(1)}, nullptr), S_OK);
  EXPECT_EQ(added.Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(1)}, nullptr), DISP_E_BADINDEX);
  // The record names a plot by its position at the time of the call, hence plot2, then plot1, then
  // plot? once it is removed. The call that failed is recorded too.
  const std::vector<std::string> expected = {
      "plots 258 call()",         "plots 258 call()",       "plots 256 get()",        "plot2 14 put(i4:16711680)",
      "plots 257 call(i4:1)",     "plots 257 call(i4:2)",   "plot1 14 put(i4:255)",   "plots 257 call(i4:1)",
      "plot? 14 put(i4:1)",
  };
  EXPECT_EQ(GraphCalls(control_), expected);
}

TEST_F(GraphControl, DrawsEachPlotInItsColourOverAxes) {
  DispatchDriver plots(graph_.GetObject(10)), axes(graph_.GetObject(11));
  SAFEARRAY *flat = Array({10, 10, 10, 10}), *rising = Array({0, 5, 10, 20});
  DispatchDriver first = Item(plots, 1);
  // A COLORREF keeps red in its lowest byte, so 0x0000FF is red and 0xFF0000 is blue.
  ASSERT_EQ(first.Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(0x0000FF)}, nullptr), S_OK);
  ASSERT_EQ(first.Invoke(20, DISPATCH_METHOD, {VariantArray(flat), VariantI4(0), VariantI4(1)}, nullptr), S_OK);
  ASSERT_EQ(Item(axes, 1).Invoke(2, DISPATCH_PROPERTYPUT, {VariantI4(4)}, nullptr), S_OK);
  VARIANT v;
  ASSERT_EQ(plots.Invoke(258, DISPATCH_METHOD, {}, &v), S_OK);
  DispatchDriver second(v.pdispVal);
  ASSERT_EQ(second.Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(0xFF0000)}, nullptr), S_OK);
  ASSERT_EQ(second.Invoke(20, DISPATCH_METHOD, {VariantArray(rising), VariantI4(0), VariantI4(1)}, nullptr), S_OK);
  // Painting has to happen before the pixels are read; UpdateWindow does it at once instead of
  // leaving it to a message loop.
  UpdateWindow(control_);
  const HDC dc = GetDC(control_);
  // The field is 44..288 wide and 8..158 high: the flat red line lies at
  // half the height (10 of 20), the blue one ends at the top.
  int red = 0, blue = 0;
  for (int x = 44; x < 288; ++x)
    for (int y = 8; y < 158; ++y) {
      const COLORREF c = GetPixel(dc, x, y);
      red += c == 0x0000FF;
      blue += c == 0xFF0000;
    }
  // The field is 150 high and its last row is 157. No y maximum is set, so the scale ends at the
  // largest value, 20; the value 10 lies 75 rows up, at row 82.
  EXPECT_EQ(GetPixel(dc, 100, 158 - 1 - 75), 0x0000FFu);
  EXPECT_EQ(GetPixel(dc, 2, 2), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(dc, 44, 100), 0x000000u) << "the y axis";
  EXPECT_GT(red, 100);
  EXPECT_GT(blue, 100);
  ReleaseDC(control_, dc);
  SafeArrayDestroy(flat);
  SafeArrayDestroy(rising);
}

TEST(Automation, ArraysKeepTheirBoundsAndCanBeMadeToFail) {
  const SAFEARRAYBOUND bound{256, 0};
  EXPECT_EQ(SafeArrayCreate(VT_I2, 1, &bound), nullptr);
  // The refused VT_I2 request comes before this line, so it cannot use up the one failure ordered
  // here. The next creation fails and the one after it succeeds.
  FailArrayCreations(1);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, &bound), nullptr);
  SAFEARRAY *a = SafeArrayCreate(VT_I4, 1, &bound);
  ASSERT_NE(a, nullptr);
  // With 256 elements from 0 the last index is 255, so 256 is the first one outside. The bounds
  // start at -1 to show that both calls wrote them.
  LONG lo = -1, hi = -1, at = 256;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  std::int32_t value = 9;
  EXPECT_EQ(SafeArrayPutElement(a, &at, &value), DISP_E_BADINDEX);
  void *data = nullptr;
  // Access locks the array: destroying it is refused and leaves it whole until the matching
  // unaccess.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(LiveArrays(), 0);
  EXPECT_EQ(VariantText(VariantMissing()), "missing");
  EXPECT_EQ(VariantText(VariantI2(-3)), "i2:-3");
  EXPECT_EQ(VariantText(VariantBool(true)), "bool:1");
}

}  // namespace
