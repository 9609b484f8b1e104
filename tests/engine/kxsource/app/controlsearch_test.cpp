// Finding a panel's control by its label, type and direction, as the VI
// server and the wizards ask for it: a panel of three controls, two of them
// labelled alike, listed as a compiled panel lists them (by their data
// controllers) and as a panel being built may (by the controls).
#include "kxclasses.h"
#include "kxpubfun.h"
#include "panelbuild.h"
#include "partfakes.h"

namespace {

using paneltest::VI;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

LStrHandle LStr(const std::string &s) {
  LStrHandle h = reinterpret_cast<LStrHandle>(AZNewHandle(static_cast<int32>(4 + s.size())));
  (*h)->cnt = static_cast<int32>(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

class ControlSearch : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    partfake::Install();
    h_ = vi_.fp;
    const int32 top = VI::NewOf(h_, kClassFrontPanel);
    paneltest::Word(h_, OHeapRoot(h_), 4 * kRootTopWord) = top;
    i32_ = vi_.Type("i32");
    f64_ = vi_.Type("f64");
    speedIn_ = Add(top, "Speed", i32_, false);
    speedOut_ = Add(top, "  Speed ", i32_, true);
    rate_ = Add(top, "Rate", f64_, false);
  }
  void TearDown() override { partfake::Remove(); }
  // A control with its label under the panel, as a control or an indicator.
  int32 Add(int32 top, const std::string &label, TypeID type, bool indicator) {
    int32 dco = 0;
    const int32 control = vi_.Control("Numeric", type, &dco);
    if (indicator) kx::ObjRec<DataControllerRec>(h_, dco)->flags |= 1;
    const int32 part = VI::New(h_, "Label");
    VI::AddPart(h_, control, part, kPartLabel);
    texts_.Give(h_, part, label);
    int32 list = paneltest::Word(h_, top, kClusterDdoList);
    if (!list) {
      list = NewOHeapObj(h_, 8, 7);
      paneltest::Word(h_, list, 0) = 0;
    }
    const int32 entry = GetParam() ? dco : control;
    EXPECT_EQ(ObjListInsert(h_, &list, entry, ObjListCount(h_, list)), 0);
    paneltest::Word(h_, top, kClusterDdoList) = list;
    return control;
  }
  ConstTDPtr TD(TypeID id) { return TMGetTypeDesc(h_, id); }

 public:  // the case table names the members
  VI vi_;
  OHeap h_ = nullptr;
  partfake::Texts texts_;
  TypeID i32_ = 0, f64_ = 0;
  int32 speedIn_ = 0, speedOut_ = 0, rate_ = 0;
};

TEST_P(ControlSearch, ByLabelTypeAndDirection) {
  struct Case {
    const char *name;
    TypeID ControlSearch::*type;
    Bool32 indicator;
    int32 ControlSearch::*want;  // null: none
    int32 index;
  } cases[] = {
      {"Speed", &ControlSearch::i32_, 0, &ControlSearch::speedIn_, 0},
      {"Speed", &ControlSearch::i32_, 1, &ControlSearch::speedOut_, 1},  // trimmed label, the indicator
      {"Speed", &ControlSearch::f64_, 0, nullptr, -1},                   // no such type
      {"Rate", &ControlSearch::f64_, 0, &ControlSearch::rate_, 2},
      {"Rate", &ControlSearch::f64_, 1, nullptr, -1},                    // not an indicator
      {"rate", &ControlSearch::f64_, 0, nullptr, -1},                    // labels compare exactly
      {"", &ControlSearch::i32_, 0, nullptr, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " indicator " << c.indicator);
    LStrHandle name = LStr(c.name);
    int32 index = 99, offset = 99;
    const int32 want = c.want ? this->*c.want : 0;
    EXPECT_EQ(FindPanelControlOfType(h_, name, TD(this->*c.type), c.indicator, &index), want);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(CheckControlOfType(h_, name, TD(this->*c.type), c.indicator, &offset), want != 0);
    EXPECT_EQ(offset, want);
    AZDisposeHandle(reinterpret_cast<UHandle>(name));
  }
  // By label alone: the first of the list.
  for (auto [text, want] : {std::pair<const char *, int32>{"Speed", speedIn_}, {"Rate", rate_}, {"None", 0}}) {
    LStrHandle name = LStr(text);
    EXPECT_EQ(FindControlByLabel(h_, name), want) << text;
    AZDisposeHandle(reinterpret_cast<UHandle>(name));
  }
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_P(ControlSearch, APanelWithoutControlsFindsNothing) {
  OHeap empty = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  LStrHandle name = LStr("Speed");
  int32 index = 5;
  EXPECT_EQ(FindControlByLabel(empty, name), 0);
  EXPECT_EQ(FindPanelControlOfType(empty, name, TD(i32_), 0, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(FindControlByLabel(nullptr, name), 0);
  AZDisposeHandle(reinterpret_cast<UHandle>(name));
  DisposeOHeap(empty);
}

INSTANTIATE_TEST_SUITE_P(Lists, ControlSearch, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Controllers" : "Controls"; });

}  // namespace
