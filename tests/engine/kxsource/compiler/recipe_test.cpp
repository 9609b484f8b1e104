// Data recipes walked over hand-made data and panels, their dump and
// sanity, and the text recipe's path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxctrlrecs.h"
#include "kxdataptr.h"
#include "kxobjmsg.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxrecipe.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "tdbuild.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(TMInit(), 0);
    InstallClassMethods();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

using tdtest::Bytes;

// A 1-D array handle of `n` int32 holding 0, 1, 2 ...
UHandle IntArray(int32 n) {
  UHandle h = DSNewHClr(4 + 4 * n);
  std::memcpy(*h, &n, 4);
  for (int32 i = 0; i < n; ++i) std::memcpy(*h + 4 + 4 * i, &i, 4);
  return h;
}
int32 Size(UHandle h) {
  int32 n;
  std::memcpy(&n, *h, 4);
  return n;
}

// A cluster {i32, [1]i32}: the recipe of element 5 of the array, then the
// array shrunk to 3 and brought back to 10 by the walk.
TEST(Recipes, AWalkFindsAnElementAndBringsTheArrayBack) {
  const Bytes td = tdtest::TD("{i32,[1]i32}");
  UHandle arr = IntArray(10);
  struct {
    int32 a;
    UHandle h;
  } datum = {7, arr};
  int32 r[] = {6, 0, 0, 1, 5, 10};
  UPtr data = nullptr;
  ConstTDPtr type = nullptr;
  ASSERT_EQ(RecipeWalkData(r, td.data(), reinterpret_cast<UPtr>(&datum), 0, &data, &type), kRecipeOK);
  EXPECT_EQ(TDCode(type), kTDI32);
  int32 v = -1;
  std::memcpy(&v, data, 4);
  EXPECT_EQ(v, 5);
  // Shrunk to 3: without fixing, element 5 is past the handle.
  ASSERT_EQ(DSSetHandleSize(arr, 4 + 12), 0);
  const int32 three = 3;
  std::memcpy(*arr, &three, 4);
  EXPECT_EQ(RecipeWalkData(r, td.data(), reinterpret_cast<UPtr>(&datum), 0, &data, &type), kRecipeMismatch);
  ASSERT_EQ(RecipeWalkData(r, td.data(), reinterpret_cast<UPtr>(&datum), 1, &data, &type), kRecipeOK);
  EXPECT_EQ(Size(arr), 10);
  EXPECT_EQ(r[5], 3);  // the sizes found before, for the way back
  EXPECT_EQ(data, *arr + 4 + 4 * 5);
  DSDisposeHandle(arr);
}

TEST(Recipes, StepsThatDoNotFitAreRefused) {
  const Bytes td = tdtest::TD("{i32,[1]i32}");
  UHandle arr = IntArray(4);
  struct {
    int32 a;
    UHandle h;
  } datum = {0, arr};
  struct Case {
    std::vector<int32> r;
    int32 result;
  } const cases[] = {
      {{6, 0, 0, 1, -1, 4}, kRecipeWholeArray},
      {{6, 0, 0, 1, -2, 4}, kRecipeMismatch},           // below -1
      {{6, 0, 0, 1, 4, 4}, kRecipeMismatch},            // past the handle
      {{6, 0, 0, 1, 0x7FFFFFFF, 4}, kRecipeMismatch},   // no overflow
      {{5, 0, 0, 1, 2}, kRecipeMismatch},               // sizes missing
      {{4, 0, 0, 2}, kRecipeMismatch},                  // no such element
      {{7, 0, 0, 1, 1, 4, 0}, kRecipeMismatch},         // a step past a number
      {{4, 0, 0, 0}, kRecipeOK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.r));
    std::vector<int32> r = c.r;
    UPtr data = nullptr;
    ConstTDPtr type = nullptr;
    EXPECT_EQ(RecipeWalkData(r.data(), td.data(), reinterpret_cast<UPtr>(&datum), 0, &data, &type), c.result);
    ConstTDPtr t = nullptr;
    const int32 typed = RecipeWalkType(r.data(), td.data(), &t);
    EXPECT_EQ(typed == kRecipeOK, c.result == kRecipeOK || c.result == kRecipeWholeArray ||
                                      (r.size() == 6 && r[4] >= 0));
  }
  DSDisposeHandle(arr);
}

class PanelRecipes : public testing::Test {
 protected:
  paneltest::VI v_;
};

// The controller's cluster holds a 10-element array of clusters whose
// element 1 is a numeric: the 7-word recipe names it, its display object,
// its type; the dump prints its lines; the sanity check passes.
TEST_F(PanelRecipes, ANumericInsideAnArrayOfClusters) {
  const TypeID outerT = v_.Type("{b,[1]{i32,f64}}");
  int32 dco = 0;
  const int32 outer = v_.Control("Cluster", outerT, &dco);
  const int32 arr = paneltest::VI::New(v_.fp, "Array");
  const int32 inner = paneltest::VI::New(v_.fp, "Cluster");
  const int32 num = paneltest::VI::New(v_.fp, "Numeric");
  const int32 flag = paneltest::VI::New(v_.fp, "Boolean");
  diagbuild::Append(v_.fp, outer, offsetof(ClusterRec, ddoList), flag);
  diagbuild::Append(v_.fp, outer, offsetof(ClusterRec, ddoList), arr);
  kx::ObjRec<ArrayRec>(v_.fp, arr)->elementDdo = inner;
  diagbuild::Append(v_.fp, inner, offsetof(ClusterRec, ddoList), paneltest::VI::New(v_.fp, "Numeric"));
  diagbuild::Append(v_.fp, inner, offsetof(ClusterRec, ddoList), num);
  const int32 heap = static_cast<int32>(reinterpret_cast<uintptr_t>(v_.fp));
  const int32 r[] = {7, heap, dco, 1, 5, 10, 1};
  ConstTDPtr type = nullptr;
  ASSERT_EQ(RecipeTypeDesc(r, 0, &type), kRecipeOK);
  EXPECT_EQ(TDCode(type), kTDF64);
  EXPECT_EQ(RecipeFindDDO(r, 0), num);
  EXPECT_EQ(RecipeSanity(r, 0), 0);
  std::string dump;
  RecipeDump(r, 0, &dump);
  char head[96];
  std::snprintf(head, sizeof head, "Data DataRecipe\nheap = 0x%08lx\nsize = 7\ndco  = 0x%04lx\n\n",
                static_cast<unsigned long>(static_cast<uint32_t>(heap)), static_cast<unsigned long>(dco));
  EXPECT_EQ(dump, std::string(head) + "Cluster Element 1\nArray Element Offset 5\nArray Dimension Sizes:  10\n"
                                      "Cluster Element 1\n");
  // Damaged recipes.
  const int32 notDCO[] = {4, heap, outer, 0};
  EXPECT_EQ(RecipeSanity(notDCO, 0), kRecipeNotDCO);
  const int32 below[] = {7, heap, dco, 1, -3, 10, 1};
  EXPECT_EQ(RecipeSanity(below, 0), 2);
  const int32 wholeNotLast[] = {7, heap, dco, 1, -1, 10, 1};
  EXPECT_EQ(RecipeSanity(wholeNotLast, 0), 1);
  const int32 badElem[] = {4, heap, dco, 2};
  EXPECT_EQ(RecipeSanity(badElem, 0), 2);
  const int32 short6[] = {6, heap, dco, 1, 5, 10};
  EXPECT_EQ(RecipeFindDDO(short6, 0), inner);
}

// What the recipe tests give undo's allocation and the array's data.
struct Made {
  std::vector<int32> words = std::vector<int32>(32, 0);
  bool existing = false;  // a recipe of the controller is kept already
  int32 allocated = 0;
  struct {
    int32 pad;
    UHandle h;
  } datum = {0, nullptr};
  int32 shown = 5;  // the element the array shows
  static Made *&Now() {
    static Made *m = nullptr;
    return m;
  }
};

// The numeric of element 1 of the clusters in an array that is element 1
// of the controller's cluster: MakeRecipe climbs from the numeric and
// writes the 7 words; asked again in compare mode it checks them.
TEST_F(PanelRecipes, MakeRecipeClimbsFromTheChangedObject) {
  const TypeID outerT = v_.Type("{b,[1]{i32,f64}}");
  int32 dco = 0;
  const int32 outer = v_.Control("Cluster", outerT, &dco);
  const int32 arr = paneltest::VI::New(v_.fp, "Array");
  const int32 inner = paneltest::VI::New(v_.fp, "Cluster");
  const int32 num = paneltest::VI::New(v_.fp, "Numeric");
  diagbuild::Append(v_.fp, outer, offsetof(ClusterRec, ddoList), paneltest::VI::New(v_.fp, "Boolean"));
  diagbuild::Append(v_.fp, outer, offsetof(ClusterRec, ddoList), arr);
  kx::PartHdr(v_.fp, arr)->owner = outer;
  kx::ObjRec<DataDisplayObjectRec>(v_.fp, arr)->typeDesc = v_.Type("[1]{i32,f64}");
  kx::ObjRec<ArrayRec>(v_.fp, arr)->elementDdo = inner;
  kx::PartHdr(v_.fp, inner)->owner = arr;
  diagbuild::Append(v_.fp, inner, offsetof(ClusterRec, ddoList), paneltest::VI::New(v_.fp, "Numeric"));
  diagbuild::Append(v_.fp, inner, offsetof(ClusterRec, ddoList), num);
  kx::PartHdr(v_.fp, num)->owner = inner;
  Made made;
  Made::Now() = &made;
  made.datum.h = DSNewHClr(4 + 10 * 16);
  const int32 ten = 10;
  std::memcpy(*made.datum.h, &ten, 4);
  RecipeHooks().allocRecipe = [](OHeap, int32, int32 words, int32 **recipe, int32 *flags) -> MgErr {
    Made &m = *Made::Now();
    if (words > int32(m.words.size())) return mFullErr;
    m.allocated = words;
    *recipe = m.words.data();
    if (m.existing) *flags |= kRecipeCompare;
    return mgNoErr;
  };
  // The array's data: its handle, and the element it shows.
  ObjSetMethod<kMsgGetDataPtr>(kClassArray, [](OHeap heap, int32 obj, ObjArg part, ObjArg, ObjArg base) -> int32 {
    Made &m = *Made::Now();
    UPtr *b = base.Ptr<UPtr>();
    if (!part.Int()) {
      *b = reinterpret_cast<UPtr>(&m.datum);
      return int32(offsetof(decltype(m.datum), h));
    }
    const TDPtr td = TMGetTypeDescAtLevel(heap, kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc, 0);
    ConstTDPtr e = TDArrayElem(td);
    *b = *m.datum.h;
    return AlignDatum(e, 4) + m.shown * DataSize(e);
  });
  const int32 heapWord = static_cast<int32>(reinterpret_cast<uintptr_t>(v_.fp));
  auto make = [&](int32 obj, int32 flags, int32 *outFlags = nullptr) {
    int32 cursor = 0, *recipe = nullptr;
    const int32 r = ObjSendMakeRecipe(v_.fp, obj, 0, &cursor, &recipe, &flags);
    if (outFlags) *outFlags = flags;
    return r;
  };
  ASSERT_EQ(make(num, kRecipeAllocate), kRecipeOK);
  EXPECT_EQ(made.allocated, 7);
  EXPECT_EQ(std::vector<int32>(made.words.begin(), made.words.begin() + 7),
            (std::vector<int32>{7, heapWord, dco, 1, 5, 10, 1}));
  ConstTDPtr type = nullptr;
  EXPECT_EQ(RecipeTypeDesc(made.words.data(), 0, &type), kRecipeOK);
  EXPECT_EQ(RecipeFindDDO(made.words.data(), 0), num);
  // Without the allocation flag nothing can be kept.
  EXPECT_EQ(make(num, 0), kRecipeMismatch);
  // The array itself: its index is -1.
  ASSERT_EQ(make(arr, kRecipeAllocate | kRecipeWholeArrayFlag), kRecipeOK);
  EXPECT_EQ(std::vector<int32>(made.words.begin(), made.words.begin() + 6),
            (std::vector<int32>{6, heapWord, dco, 1, -1, 10}));
  // Compare mode: the whole-array recipe takes the element's index; the
  // same element again compares equal, another size is noted, another
  // element does not fit.
  made.existing = true;
  int32 flags = 0;
  ASSERT_EQ(make(num, kRecipeAllocate, &flags), kRecipeOK);
  EXPECT_EQ(made.words[4], 5);
  ASSERT_EQ(make(num, kRecipeAllocate, &flags), kRecipeOK);
  EXPECT_EQ(flags & kRecipeSizesDiffer, 0);
  const int32 three = 3;
  std::memcpy(*made.datum.h, &three, 4);
  ASSERT_EQ(make(num, kRecipeAllocate, &flags), kRecipeOK);
  EXPECT_NE(flags & kRecipeSizesDiffer, 0);
  made.shown = 6;
  EXPECT_EQ(make(num, kRecipeAllocate), kRecipeMismatch);
  RecipeHooks() = RecipeNeighbours{};
  RegisterDataPtrMethods();
  DSDisposeHandle(made.datum.h);
  Made::Now() = nullptr;
}

// The label being edited is found below a control and the path above it
// filled in: a multi-label's line; a case structure's shown case.
TEST_F(PanelRecipes, RecipeOwnerFindsTheTextBeingEdited) {
  partfake::Texts texts;
  auto editing = [&](OHeap h, int32 label) {
    texts.Give(h, label, "text");
    kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootFocusTextWord) =
        static_cast<int32>(reinterpret_cast<uintptr_t>(kx::TextPartRecord(h, label)));
  };
  // A numeric's own label, the control right under its controller.
  {
    const int32 num = v_.Control("Numeric", v_.Type("f64"));
    const int32 label = paneltest::VI::New(v_.fp, "Label");
    paneltest::VI::AddPart(v_.fp, num, label, 2);
    editing(v_.fp, label);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, num, 0, &t), 0);
    EXPECT_EQ(t.editedObj, label);
    EXPECT_EQ(t.pathCount, 0);
    TextRecipeClear(&t);
  }
  // A multi-label of a numeric inside a cluster shows line 3.
  {
    const int32 cl = v_.Control("Cluster", v_.Type("{f64}"));
    const int32 num = paneltest::VI::New(v_.fp, "Numeric");
    paneltest::VI::AddPart(v_.fp, cl, num, 1);
    const int32 ml = paneltest::VI::New(v_.fp, "MultiLabel");
    paneltest::VI::AddPart(v_.fp, num, ml, 2);
    kx::OHeapWord(v_.fp, ml + kMLabelIndex) = 3;
    editing(v_.fp, ml);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, num, 0, &t), 0);
    EXPECT_EQ(t.editedObj, ml);
    ASSERT_EQ(t.pathCount, 1);
    EXPECT_EQ(TextRecipeGet(&t, 0), 3);
    // Not being edited: nothing found.
    kx::OHeapWord(v_.fp, OHeapRoot(v_.fp) + 4 * kRootFocusTextWord) = 0;
    TextRecipe none{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, num, 0, &none), 0);
    EXPECT_EQ(none.editedObj, 0);
    TextRecipeClear(&t);
  }
  // A case structure's selector label: the case shown, the structure.
  {
    const int32 select = paneltest::VI::NewOf(v_.bd, kClassSelect);
    const int32 label = paneltest::VI::New(v_.bd, "Label");
    kx::PartHdr(v_.bd, label)->owner = select;
    kx::ObjRec<SelectRec>(v_.bd, select)->selString = label;
    kx::ObjRec<SelectRec>(v_.bd, select)->structure.visDiagram = 2;
    editing(v_.bd, label);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.bd, select, label, &t), 0);
    EXPECT_EQ(t.editedObj, select);
    ASSERT_EQ(t.pathCount, 1);
    EXPECT_EQ(TextRecipeGet(&t, 0), 2);
    TextRecipeClear(&t);
  }
}

// The containers that add their own place to the path: a table's cell,
// an array element's indexes in the visible grid, a scale's marker; a
// formula box records itself.
TEST_F(PanelRecipes, ContainersAddTheirPlaceToThePath) {
  partfake::Texts texts;
  auto editing = [&](OHeap h, int32 label) {
    texts.Give(h, label, "text");
    kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootFocusTextWord) =
        static_cast<int32>(reinterpret_cast<uintptr_t>(kx::TextPartRecord(h, label)));
  };
  {
    const int32 table = v_.Control("Table", v_.Type("[2]s"));
    const int32 cell = paneltest::VI::New(v_.fp, "Label");
    paneltest::VI::AddPart(v_.fp, table, cell, 2);
    auto *tb = kx::ObjRec<TableRec>(v_.fp, table);
    tb->editLabel = cell, tb->editRow = 4, tb->editCol = 7;
    editing(v_.fp, cell);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, table, 0, &t), 0);
    EXPECT_EQ(t.editedObj, cell);
    ASSERT_EQ(t.pathCount, 2);
    EXPECT_EQ(TextRecipeGet(&t, 0), 4);
    EXPECT_EQ(TextRecipeGet(&t, 1), 7);
    TextRecipeClear(&t);
  }
  struct Grid {
    const char *type;
    Point place;
    std::vector<int32> path;
  } const grids[] = {{"[1]f64", {3, 0}, {3}}, {"[1]f64", {0, 2}, {2}}, {"[2]f64", {1, 2}, {1, 2}},
                     {"[3]f64", {1, 2}, {0, 1, 2}}};
  for (const Grid &g : grids) {
    SCOPED_TRACE(g.type);
    const int32 arr = v_.Control("Array", v_.Type(g.type));
    const int32 num = paneltest::VI::New(v_.fp, "Numeric");
    kx::PartHdr(v_.fp, num)->owner = arr;
    kx::ObjRec<ArrayRec>(v_.fp, arr)->elementDdo = num;
    kx::ObjRec<ArrayRec>(v_.fp, arr)->oRC = g.place;
    const int32 label = paneltest::VI::New(v_.fp, "Label");
    paneltest::VI::AddPart(v_.fp, num, label, 2);
    editing(v_.fp, label);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, num, 0, &t), 0);
    EXPECT_EQ(t.editedObj, label);
    std::vector<int32> path;
    for (int32 i = 0; i < t.pathCount; ++i) path.push_back(TextRecipeGet(&t, i));
    EXPECT_EQ(path, g.path);
    TextRecipeClear(&t);
  }
  {
    const int32 scale = paneltest::VI::New(v_.fp, "Scale");
    const int32 marker = paneltest::VI::New(v_.fp, "Label");
    paneltest::VI::AddPart(v_.fp, scale, marker, 27);
    kx::ObjRec<ScaleRec>(v_.fp, scale)->activeMarker = 5;
    editing(v_.fp, marker);
    TextRecipe t{};
    EXPECT_EQ(ObjSendRecipeOwner(v_.fp, scale, marker, &t), 0);
    EXPECT_EQ(t.editedObj, marker);
    ASSERT_EQ(t.pathCount, 1);
    EXPECT_EQ(TextRecipeGet(&t, 0), 5);
    TextRecipeClear(&t);
  }
  for (int32 cls : {kClassFormulaBox, kClassFormulaBoxDCO, kClassGraphChart})
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgRecipeOwner)) << cls;
  EXPECT_EQ(kx::RaisedFailures().size(), 0u);
}

// The Recipe class answers its dump and sanity messages once the engine's
// class methods are installed.
TEST_F(PanelRecipes, TheRecipeClassIsInstalled) {
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassRecipe, kMsgSanity));
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassRecipe, kMsgDump));
  for (int32 cls : {kClassNumeric, kClassCluster, kClassArray, kClassTable, kClassFPDataController, kClassBDConstant})
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgMakeRecipe)) << cls;
}

TEST(TextRecipes, SixteenEntriesInlineTheRestInAHandleGrownBySixteen) {
  TextRecipe t{};
  for (int32 i = 0; i < 40; ++i) ASSERT_EQ(TextRecipeAppend(&t, 100 + i), mgNoErr);
  EXPECT_EQ(t.pathCount, 40);
  ASSERT_NE(t.more, nullptr);
  EXPECT_EQ(AZGetHandleSize(t.more), 4 * 32);
  for (int32 i = 0; i < 40; ++i) EXPECT_EQ(TextRecipeGet(&t, i), 100 + i);
  TextRecipe small{};
  for (int32 i = 0; i < 17; ++i) ASSERT_EQ(TextRecipeAppend(&small, i), mgNoErr);
  EXPECT_EQ(small.path[15], 15);
  EXPECT_EQ(AZGetHandleSize(small.more), 64);
  EXPECT_EQ(TextRecipeGet(&small, 16), 16);
  TextRecipeClear(&small);
  EXPECT_EQ(small.pathCount, 0);
  EXPECT_EQ(small.more, nullptr);
  TextRecipeClear(&t);
}

}  // namespace
