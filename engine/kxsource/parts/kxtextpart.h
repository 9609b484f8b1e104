// Editing the text parts of panel objects (labels, captions, digital
// displays): what a mouse-down or a key does to a part's text-edit record.
// The text-edit records belong to the text manager, which this file calls;
// the clipboard record, the VI's modes and its window are reached through
// the hooks below.
#pragma once

#include "hooktable.h"

#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

struct WEvent;

struct TextPartNeighbours {
  // Cut, copy, and paste keeping a font, through the engine's clipboard
  // record. Empty: nothing happens.
  void (*cut)(TRec te) = nullptr;
  void (*copy)(TRec te) = nullptr;
  void (*paste)(TRec te, int32 font) = nullptr;
  // Whether the heap's window is the active one. Empty: it is.
  Bool32 (*windowActive)(OHeap heap) = nullptr;
  // Whether the VI is in edit mode, and whether its panel runs. Empty: in
  // edit mode, not running.
  Bool32 (*editMode)(OHeap heap) = nullptr;
  Bool32 (*running)(OHeap heap) = nullptr;
  // IsInNonStrictTypeDef and CanOperateObj. Empty: no, yes.
  Bool32 (*inNonStrictTypeDef)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*canOperate)(OHeap heap, int32 obj) = nullptr;
  // SetRunButtonFlag. Empty: nothing to set.
  void (*setRunButtonFlag)(OHeap heap) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("cut", kxplat::kHookOptional, cut);
    v("copy", kxplat::kHookOptional, copy);
    v("paste", kxplat::kHookOptional, paste);
    v("windowActive", kxplat::kHookOptional, windowActive);
    v("editMode", kxplat::kHookOptional, editMode);
    v("running", kxplat::kHookOptional, running);
    v("inNonStrictTypeDef", kxplat::kHookOptional, inNonStrictTypeDef);
    v("canOperate", kxplat::kHookOptional, canOperate);
    v("setRunButtonFlag", kxplat::kHookOptional, setRunButtonFlag);
  }
};
TextPartNeighbours &TextPartHooks();

// Text-part flags.
enum : int32 {
  kTextFlagDigitalBound = 0x20000,  // a digital display: keys and size go through LabelSetText
  kTextFlagModeReset = 0x40000,     // with 0x20000: the record's mode is to be reset
  kTextFlagEnterIsReturn = 0x200000,
  kTextFlagReportChange = 0x400000,
  kTextFlagCentred = 0x1000000,
};

// Result bits of the text-part calls.
enum : int32 { kTextResultConsumed = 0x1, kTextResultUndo = 0x10, kTextResultChanged = 0x40, kTextResultEnded = 0x80 };
// Flags of TextPartKey.
enum : int32 { kTextKeyEndEdit = 0x800, kTextKeyKeepActive = 0x100000 };

// 1 for the part ids whose text the user may type into outside edit mode:
// every id but labels, captions, boolean texts and ring names (1, 12, 16,
// 22, 82).
Bool32 PartEditableInRunMode(int32 partId);
// The Doit of a text part: *result's bit 0 says whether the event was used.
void TextPartDoit(OHeap heap, int32 textPart, WEvent *event, int32 *result);
int32 TextPartKey(OHeap heap, int32 control, int32 textPart, int32 partId, WEvent *event, int32 flags);
void TextPartResetMode(OHeap heap, int32 textPart);
// Pastes the stashed text into target keeping target's font.
void TextPartPaste(TRec edit, TRec target, Bool32 redraw, Bool32 replaceOnly);

struct ObjPathStep;
// Ends a text edit that stashed a text: Doit with action 15 along the heap's
// current object path (to the top object, or to the text part with the path
// from its step on), backups suppressed; a stash left over is asserted and
// cleared.
void ObjCommitStashText(OHeap heap, int32 textPart);
// Moves the keyboard focus to the next control of the container (the
// previous one with modifier bit 0x2), wrapping; the result of the Doit that
// took it, 0 when none did.
int32 TextPartTabNext(OHeap heap, int32 container, const ObjPathStep *pathStep, WEvent *event);
// Shows a range of a text part's text: Doit along the part's object path,
// then the record scrolled to end and start.
void ObjShowTextRange(OHeap heap, int32 textPart, int32 start, int32 end);
// A numeric's digital display (part 10) and value; the change flags.
int32 ObjUpdateNumText(OHeap heap, int32 numeric, const void *value, const void *data);
// The unit label (part 65 of the unit object, part 8009) takes the source
// part's text, or three blanks; then the unit is applied.
void ObjUnitLabelFollow(OHeap heap, int32 obj, int32 sourceTextPart);
