// Data recipes: one piece of a VI's data named independently of where it
// lies (its data controller, then per level an array element with the
// array's sizes at that moment, or a cluster element), resolved to its data,
// type or display object; and the text recipe that names the text being
// edited and the path to it. Undo keeps both.
#pragma once

#include <string>

#include "hooktable.h"

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Data recipes ----
// Words: size (header included), heap handle, controller, then the steps:
// an array step is the element index (-1: the array itself) and one size
// per dimension; a cluster step is the element number.
enum : int32 { kRecipeSize = 0, kRecipeHeap = 1, kRecipeDCO = 2, kRecipeSteps = 3 };
// Results: 0, 1 the recipe does not fit the data, 2 out of memory, 4 the
// root is not a controller, 42 a whole-array recipe asked for an element.
enum : int32 { kRecipeOK = 0, kRecipeMismatch = 1, kRecipeNoMemory = 2, kRecipeNotDCO = 4, kRecipeWholeArray = 42 };

// The walk of a recipe over a datum of the root type: *data and *type the
// piece's. With fixSizes an array whose sizes differ from the stored ones
// is brought back to them (the first step that changed anything keeps the
// sizes found before in its stored sizes); an array that shrank is itself
// the result.
int32 RecipeWalkData(int32 *recipe, ConstTDPtr rootType, UPtr rootData, Bool32 fixSizes, UPtr *data,
                     ConstTDPtr *type);
// The same on the recipe's controller in its heap (types of the undo level).
int32 RecipeDataPtr(int32 *recipe, int32 level, UPtr *data, ConstTDPtr *type, Bool32 fixSizes);
int32 RecipeTypeDesc(const int32 *recipe, int32 level, ConstTDPtr *type);
// The type at the recipe's end, over a root type (no data).
int32 RecipeWalkType(const int32 *recipe, ConstTDPtr rootType, ConstTDPtr *type);
// The display object at the recipe's end; 0 when the walk does not use
// exactly the recipe's words.
int32 RecipeFindDDO(const int32 *recipe, int32 level);
// 0 sound, 1 or 2 damaged, 4 the root is not a controller.
int32 RecipeSanity(const int32 *recipe, int32 level);
// The dump lines of a recipe.
void RecipeDump(const int32 *recipe, int32 level, std::string *out);
// The Recipe class's dump (slot 0) and sanity (slot 4) methods.
void RegisterRecipeMethods();

// ---- Building a data recipe (message MakeRecipe, slot 71) ----
// Arguments after the object: the child through which the request came (0
// when the object itself is asked), the word cursor (int32 *), the recipe
// (int32 **) and the flags (int32 *).
enum : int32 {
  kRecipeWholeArrayFlag = 0x1,  // the array itself rather than its element
  kRecipeAllocate = 0x2,        // allocate the recipe at the root
  kRecipeSizesDiffer = 0x40000000,
  kRecipeCompare = int32(0x80000000u)  // check an existing recipe
};
// What building a recipe needs from undo.
struct RecipeNeighbours {
  // Allocates (or reuses) the Recipe object of `words` words for the
  // controller, setting kRecipeCompare in *flags when a recipe for it
  // exists in the transaction already: 0, or an error. Empty: no recipe
  // can be kept (mFullErr).
  MgErr (*allocRecipe)(OHeap heap, int32 dco, int32 words, int32 **recipe, int32 *flags) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("allocRecipe", kxplat::kHookOptional, allocRecipe);
  }
};
KX_HOOK_TABLE_LISTED(RecipeNeighbours);
RecipeNeighbours &RecipeHooks();
// The MakeRecipe methods of the display objects, the controllers, clusters,
// variants, tables and arrays.
void RegisterMakeRecipeMethods();

// ---- Text recipes ----
struct TextRecipe {
  int32 editedObj;  // the object whose text is edited, 0 while none
  int32 selStart, selEnd;
  int32 pathCount;
  int32 path[16];   // the first entries
  UHandle more;     // the others, grown by 16 entries at a time
};
static_assert(sizeof(TextRecipe) == 84, "a text recipe is 84 bytes");
void TextRecipeClear(TextRecipe *t);
// Appends a path entry; on failure the recipe is cleared and mFullErr given.
MgErr TextRecipeAppend(TextRecipe *t, int32 value);
// Entry `index`; 0 (and a consistency failure) past the count.
int32 TextRecipeGet(const TextRecipe *t, int32 index);
// RecipeOwner (slot 77; arguments after the object: the child through
// which the request came, 0 when asked itself, and the TextRecipe *): the
// label being edited is found below a display object and the path above
// it filled in (a multi-label's line, a case structure's shown case).
// 0, or the memory error of an append (the recipe then cleared).
void RegisterRecipeOwnerMethods();
