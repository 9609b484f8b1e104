// The selection label (class SelLabel, a Label): the text part of a
// control that offers a list of known names, such as the Tag. While the
// user types it completes the text to the first best-matching name and
// selects the completed remainder; the arrow keys open the names as a
// pop-up list under the control, tracked modally.
#pragma once

#include <string>
#include <vector>

#include "kxpanel.h"
#include "menu.h"

// SelLabel fields after the Label's.
enum : int32 { kSelLabelVisItems = 40, kSelLabelListWidth = 44 };
// Label flag bits: completion active, the arrow keys open the list, single
// line, the size follows the text.
enum : int32 {
  kSLFlagCompleting = 0x20000000, kSLFlagArrowsOpen = 0x2, kSLFlagSingleLine = 0x200000, kSLFlagSizes = 0x60000
};
// The owner's data record (the Tag's options, list and item procedure).
enum : int32 {
  kSLShrink = 0x1, kSLKeepUpDown = 0x2, kSLComplete = 0x4, kSLCaseSensitive = 0x8, kSLFreeText = 0x10,
  kSLPending = 0x20, kSLTracking = 0x40
};
// Index -1: the number of names; otherwise the length of name `index`
// with its bytes and its extra value stored through the pointers.
typedef int32 (*SelLabelAccessor)(OHeap heap, int32 owner, int32 userData, const uInt8 **text, int32 *extra,
                                  int32 index);
struct SelLabelOwnerData {
  int32 flags;
  int32 userData;
  int32 accessor;  // a SelLabelAccessor
};
// Results of the list tracking, and the replies of the list and of the end
// of completion.
enum : int32 { kSLTrackCancel = 1, kSLTrackReposted = 2, kSLTrackCommit = 4 };
constexpr int32 kSLReplyEnded = 0x8000000, kSLReplyText = 0x40, kSLReplyWires = 0x2000000;
// Names in the list are cut to this many bytes; the list's text prefix.
constexpr int32 kSLNameMax = 253;
// The space added to a row beyond the font's height, and the list's frame.
constexpr int32 kSLRowSpacing = 2, kSLListFrame = 4;

// The first index a menu id of a pop-up list takes.
constexpr int32 kSLFirstMenuId = 124;

SelLabelOwnerData *SelLabelGetOwnerData(OHeap heap, int32 label, int32 owner);
int32 SelLabelODoitMethod(OHeap heap, int32 label, ObjPathStep *path, int32 action, HitReply *param);
// The count of leading characters matched by the best name; outputs
// optional (null name and -1 when there is none).
int32 SelLabelBestMatch(OHeap heap, int32 label, const uInt8 *text, int32 length, const uInt8 **name,
                        int32 *nameLength, int32 *index);
int32 SelLabelPopupList(OHeap heap, int32 label, int32 firstItem, Bool32 selectAll);
int32 SelLabelTrackList(OHeap heap, int32 label, Menu menu, Rect *rect, int32 *value, int32 *item, int32 firstItem);
int32 SelLabelEndCompletion(OHeap heap, int32 label);
void SelLabelLastTermSpot(Point *out);
int32 SelLabelNameCount(OHeap heap, int32 label);
int32 SelLabelBestIndex(OHeap heap, int32 label);

// The rule of the match, over names given as (bytes, length): the prefix
// length of one name, and the best of a list (the first of equal matches,
// stopping at a full match); *index -1 when there are no names.
int32 PrefixMatchLen(const uInt8 *name, int32 nameLength, const uInt8 *text, int32 length, bool caseSensitive);
struct SLName {
  const uInt8 *bytes;
  int32 length;
  int32 extra = 0;  // the accessor's extra value: the item's symbol
};
int32 BestMatchOf(const std::vector<SLName> &names, const uInt8 *text, int32 length, bool caseSensitive,
                  int32 *index);
// The text of a list item for a name: "__", then at most 253 bytes with
// line breaks as blanks.
std::string SelLabelItemText(const uInt8 *name, int32 length);
// The list's rectangle (at the top left of 0, 0) for the label and a count
// of names: its width, and nVisItems rows (or the count with record bit 0
// when fewer) of the label font's height plus the spacing, plus the frame.
Rect SelLabelListRect(OHeap heap, int32 label, int32 count, int32 *rowHeight);
// The list built for the label: a list menu of every name; null when the
// menu id or the menu cannot be made.
Menu SelLabelBuildList(OHeap heap, int32 label, int32 *menuId);
void SelLabelDisposeList(Menu menu, int32 menuId);
// The image of a list item's symbol: 0 none, 1 to 36 the standard symbols,
// 1000 + k the custom symbol k of the start-up's table; 0 for any other.
ImageID SelLabelSymbolImage(int32 symbol);
// The owner's list button (part 79); 0 when it has none.
enum : int32 { kPartSelListButton = 79 };
// A label whose size follows its text (flag 0x20000 or 0x40000) takes the
// size of its text again, its text record with it; true when it changed.
bool SelLabelFitToText(OHeap heap, int32 label);

void RegisterSelLabelMethods();
