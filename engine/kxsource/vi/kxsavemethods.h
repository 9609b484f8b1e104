// The Save methods (message 14) of the panel and diagram classes, installed
// from the class rows that also hold their Load and Unload methods, so that
// each class's writer and reader stand side by side.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

namespace kxsave {
int32 NodeSave(OHeap heap, int32 obj);             // STRG at 32, clump word 28 as 0
int32 SubVINodeSave(OHeap heap, int32 obj);        // and the link word 48 as 0
int32 DDOSave(OHeap heap, int32 obj);              // STRG at 28
int32 SlideSave(OHeap heap, int32 obj);            // and the image slot rebuilt on load
int32 TagSave(OHeap heap, int32 obj);              // and the tag table words
int32 GraphSave(OHeap heap, int32 obj);            // and the history word
int32 PixmapSave(OHeap heap, int32 obj);           // and the pixmap words
int32 PictureSave(OHeap heap, int32 obj);          // and the picture word
int32 FrontPanelSave(OHeap heap, int32 obj);       // and the data space and region words
int32 Strg36Save(OHeap heap, int32 obj);           // STRG at 36: wires, wizard data
int32 TableSave(OHeap heap, int32 obj);            // STRG at 28, the font list 'HOBJ'
int32 CosmeticSave(OHeap heap, int32 obj);         // the image at 24
int32 MultiCosmeticSave(OHeap heap, int32 obj);    // the images of the list
int32 BigMultiCosmeticSave(OHeap heap, int32 obj);
int32 LabelSave(OHeap heap, int32 obj);            // image, then 'TRec'
int32 MultiLabelSave(OHeap heap, int32 obj);       // image, 'CPST', 'TRec'
int32 CINSave(OHeap heap, int32 obj);              // STRG at 32, 'DLLP'
int32 EFNSave(OHeap heap, int32 obj);              // STRG at 32, 'DLLP' (a counter value always)
int32 HGrowSave(OHeap heap, int32 obj);            // STRG at 32, 'OMId' at 80
int32 CallByRefSave(OHeap heap, int32 obj);        // STRG at 32, 'OMId' at 52
int32 ScaleSave(OHeap heap, int32 obj);            // image at 24, 'TRec' at 36
int32 FormulaBoxSave(OHeap heap, int32 obj);       // STRG at 32, the formula 'TRec' at 36
int32 FormulaBoxDCOSave(OHeap heap, int32 obj);    // the name 'TRec' at 36
}  // namespace kxsave
