// The engine's clipboard: what it holds (its kind), where successive
// pastes go, the text and picture it was given, what may be pasted where,
// and the data blocks of arrays and tables that Cut Data, Copy Data and
// Paste Data move.
//
// Text and pictures are kept by the clipboard itself (it owns them); the
// copies of panel and diagram objects live in the clipboard VI's heaps.
#pragma once

#include <vector>

#include "kxpanel.h"
#include "mgimage.h"

// What the clipboard holds.
enum : int32 {
  kClipNothing = 0, kClipPanelObjs = 1, kClipDiagramObjs = 2, kClipText = 4, kClipDecorations = 5,
  kClipPanelData = 6, kClipDiagramData = 7,
};
// Edit command numbers (the Doit parameter of action 45).
enum : int32 { kEditCut = 4, kEditCopy = 5, kEditPaste = 6, kEditClear = 7, kEditCutData = 124, kEditCopyData = 125 };
// The step of successive pastes into one heap.
constexpr int16 kPasteCascade = 8;

int32 ClipKind();
// Sets the kind of objects just put in the clipboard VI.
void ClipSetKind(int32 kind);
// Empties the clipboard: its text and picture are released, the kind is 0.
void ClipEmpty();

// A click in a heap: the next paste into that heap lands there.
void ClipNoteClick(OHeap heap, Point where);
// Where the next paste into a heap with this visible rectangle puts the
// centre of the content: the click point right after a click in the heap,
// else the last paste point of this heap, else the centre of the visible
// rectangle; each time the stored point moves on by (8, 8). A point that
// left the visible rectangle starts again from its centre.
Point ClipNextPastePoint(OHeap heap, const Rect &visible);
// Forgets the paste and click points (a heap going away, tests).
void ClipForgetPoints();

// Whether Paste is allowed into the heap now: in edit mode the kinds of
// objects, text and data; in run mode only text into a panel whose text is
// being edited.
Bool32 ClipCanPaste(OHeap heap);

// Puts a text on the clipboard (taken over; disposed when the clipboard
// VI is missing). The text held, or null.
void ClipSetText(LStrHandle text);
LStrHandle ClipText();
// Puts a picture on the clipboard (taken over) with its bounds (null: the
// image's own rectangle). Image 0 does nothing and answers the clipboard
// VI; otherwise null.
extern "C" void *SetClipImage(ImageID image, const Rect *bounds);
ImageID ClipImage(Rect *bounds);
// Choice 1 takes the system clipboard's text or picture, 0 a picture file
// chosen in the file dialog: 0 done, -2 nothing usable (the clipboard
// unchanged), 1 a file that could not be read or no file chosen; any other
// choice is returned as it is.
int16 ImportClipImage(int32 choice);

// The control whose data the clipboard holds (Copy Data of a panel
// control) and its heap; 0 for any other content.
int32 ClipDataControl(OHeap *heap);
// Fills the panel's clipboardControl seam.
void InstallClipboardWiring();

// ---- Data blocks ----

// The data of an array or table of fixed-size elements: the dimension
// sizes and the elements in row order (the last dimension varies fastest).
struct DataBlock {
  std::vector<int32> dims;
  int32 elemSize = 0;
  std::vector<uInt8> bytes;
};
// A selection inside it: [start, end) in each dimension.
struct BlockSel {
  std::vector<int32> start, end;
};
// Whether the sizes, element size and bytes agree (and fit in memory).
bool BlockValid(const DataBlock &b);
// The selection pinned to the sizes (start <= end in each dimension).
void BlockPin(const DataBlock &b, BlockSel *sel);
// Cut Data: removes the selected block. A dimension that the block spans
// whole is left alone while another is only partly selected, so whole rows
// delete rows and whole columns delete columns. Each changed end becomes
// its start. False for a block or selection that does not fit.
bool BlockDelete(DataBlock *b, BlockSel *sel);
// Copy Data on the clipboard's copy: only the selected block remains and
// the selection becomes all of it (an empty block leaves the data).
bool BlockCrop(DataBlock *b, BlockSel *sel);
// Paste Data: the source block replaces the selected block (each dimension
// changes by source size + start - end); each end becomes start + source
// size. False for blocks of different element sizes or dimension counts.
bool BlockPaste(DataBlock *b, BlockSel *sel, const DataBlock &src);
