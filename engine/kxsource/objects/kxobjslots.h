// The records of the panel and diagram objects whose slots their Load,
// Unload and Save methods fill, free and write: the words that hold what
// Load makes outside the heap (strings, text records, image references,
// paths, object-manager ids) and what it sets afresh. Records whose class
// is not built yet hold only these fields, after the words no method here
// reads (`unread`). The leading records (part header, grouper, display
// object, numeric family offsets, labels) are in kxobjparts.h.
#pragma once

#include <cstddef>

#include "kxctrlrecs.h"
#include "kxobjparts.h"
#include "mgtypes.h"

// ---- Diagram ----

// The node record's words are named in kxgrownode.h (kNodeDescription and
// the rest); these records continue it.

// Code Interface Node: its code's path ('DLLP').
struct CINRec {
  int32 unread[13];
  int32 path;
  int32 unreadAfter;
};
static_assert(sizeof(CINRec) == 60 && offsetof(CINRec, path) == 52, "Code Interface Node offsets are a file format");

// Call By Reference node: its object-manager id ('OMId').
struct CallByRefRec {
  int32 unread[13];
  int32 omId;
};
static_assert(sizeof(CallByRefRec) == 56 && offsetof(CallByRefRec, omId) == 52,
              "Call By Reference offsets are a file format");

// HGrow node: its object-manager id ('OMId').
struct HGrowRec {
  int32 unread[20];
  int32 omId;
};
static_assert(sizeof(HGrowRec) == 84 && offsetof(HGrowRec, omId) == 80, "HGrow node offsets are a file format");

// Signal (a wire) and WizardData: a long string ('STRG') at the same place.
struct SignalRec {
  int32 flags;
  int32 owner;
  int32 unread[7];
  int32 text;
};
static_assert(sizeof(SignalRec) == 40 && offsetof(SignalRec, text) == 36, "Signal offsets are a file format");
struct WizardDataRec {
  int32 flags;
  int32 owner;
  int32 unread[7];
  int32 data;  // its length word is converted, the bytes are not
};
static_assert(sizeof(WizardDataRec) == 40 && offsetof(WizardDataRec, data) == 36,
              "WizardData offsets are a file format");

// The structures (For Loop, While Loop, Sequence, Select): the node, then
// the content rectangle, the tunnels and the diagrams, one shown.
struct StructureNodeRec {
  int32 node[9];  // the node record (kxgrownode.h)
  Rect contRect;
  int32 tunnelList;
  int32 visDiagram;   // index in diagramList of the diagram shown
  int32 diagramList;  // the diagrams in frame order
  int32 bkgndColor;
};
static_assert(sizeof(StructureNodeRec) == 60 && offsetof(StructureNodeRec, contRect) == 36 &&
                  offsetof(StructureNodeRec, visDiagram) == 48 && offsetof(StructureNodeRec, diagramList) == 52,
              "structure node offsets are a file format");

// Select (the case structure): the selector label and the case values in
// the data space.
struct SelectRec {
  StructureNodeRec structure;
  int32 caseSelDCO;
  int32 selString;     // the selector label, a cosmetic the Select owns
  int32 caseDSOffset;  // 0 until the data space is allocated
  int32 caseTDOffset;  // its type reference
};
static_assert(sizeof(SelectRec) == 76 && offsetof(SelectRec, selString) == 64 &&
                  offsetof(SelectRec, caseDSOffset) == 68 && offsetof(SelectRec, caseTDOffset) == 72,
              "Select offsets are a file format");

// ---- Panel ----

// The description string ('STRG') of every display object.
constexpr int32 kDDODescription = offsetof(DataDisplayObjectRec, description);

// MultiCosmetic and BigMultiCosmetic: the cosmetic's words, then the count
// of the image entries that follow the record and the one shown, whose
// reference the cosmetic's image word repeats.
struct MultiCosmeticRec {
  int32 cosmetic[7];  // the part header and the image (kCosmImage)
  int32 colours[2];
  int16 count;
  int16 current;
};
static_assert(sizeof(MultiCosmeticRec) == 40 && offsetof(MultiCosmeticRec, count) == 36 &&
                  offsetof(MultiCosmeticRec, current) == 38,
              "MultiCosmetic offsets are a file format");

// Listbox: its data record in the data space.
struct ListboxRec {
  DataDisplayObjectRec ddo;
  int32 dsOffset;
  int32 tdOffset;
};
static_assert(sizeof(ListboxRec) == 48 && offsetof(ListboxRec, dsOffset) == 40 && offsetof(ListboxRec, tdOffset) == 44,
              "Listbox offsets are a file format");

// Graph/Chart.
struct GraphRec {
  DataDisplayObjectRec ddo;
  int32 histTD;        // charts: type id of the chart history record
  int32 dsOffset;      // the graph's private data
  int32 tdOffset;
  int32 histDSOffset;  // charts: the chart history record
  int32 histTDOffset;
  int32 pMap;          // off-screen image of the plot area
  int32 scrollOffset;
  int32 colorTDO;      // the intensity record's type
  int32 legendLbl;     // the legend label, owned by the graph
  int32 colorDSO;      // the intensity record
  int32 activePlot;
  int32 textDivider;
  uInt32 xGridColor;   // kTransparent: no grid
  uInt32 yGridColor;
  int16 graphCursor;
  int16 graphType;     // 101 to 199 a chart
};
static_assert(sizeof(GraphRec) == 100 && offsetof(GraphRec, histTD) == kGraphHistTD &&
                  offsetof(GraphRec, dsOffset) == kGraphDsOffset && offsetof(GraphRec, histDSOffset) == 52 &&
                  offsetof(GraphRec, pMap) == 60 && offsetof(GraphRec, colorTDO) == 68 &&
                  offsetof(GraphRec, legendLbl) == 72 && offsetof(GraphRec, colorDSO) == 76 &&
                  offsetof(GraphRec, xGridColor) == 88 && offsetof(GraphRec, graphType) == 98,
              "Graph/Chart offsets are a file format");

// Table: its private data, the cells named now and the font list ('HOBJ':
// a count, then the font numbers).
struct TableRec {
  DataDisplayObjectRec ddo;
  int32 privOffset;
  int32 privTDOffset;
  int32 curRow, curCol;
  int32 editRow, editCol;
  int32 editLabel;
  int32 fontList;
  int32 unused;
};
static_assert(sizeof(TableRec) == 76 && offsetof(TableRec, privOffset) == 40 &&
                  offsetof(TableRec, privTDOffset) == 44 && offsetof(TableRec, fontList) == 68,
              "Table offsets are a file format");

// Pixmap: its depth (kept until Load makes the pixmap), the pixmap and its
// text record.
struct PixmapRec {
  DataDisplayObjectRec ddo;
  int16 unread;
  int16 depth;
  int32 unreadAfter[5];
  int32 pixmap;
  int32 text;
};
static_assert(sizeof(PixmapRec) == 72 && offsetof(PixmapRec, depth) == 42 && offsetof(PixmapRec, pixmap) == 64 &&
                  offsetof(PixmapRec, text) == 68,
              "Pixmap offsets are a file format");

// Front Panel: its lists, the VI's data space and the region it draws, and
// its companion record; 76 bytes since 3.1.2d3.
struct FrontPanelRec {
  DataDisplayObjectRec ddo;
  int32 ddoList;
  int32 zPlaneList;
  int32 unread[2];
  int32 dataSpace;
  int32 unreadAfter;
  int32 region;
  int32 companion;
  int32 unreadLast;
};
static_assert(sizeof(FrontPanelRec) == 76 && offsetof(FrontPanelRec, ddoList) == kClusterDdoList &&
                  offsetof(FrontPanelRec, zPlaneList) == kClusterZPlaneList &&
                  offsetof(FrontPanelRec, dataSpace) == 56 && offsetof(FrontPanelRec, region) == 64 &&
                  offsetof(FrontPanelRec, companion) == 68,
              "Front Panel offsets are a file format");

// ---- Scales ----

// Scale: its record (the grouper, its mapping record in the data space and
// the layout's fields) is in kxctrlrecs.h.

// Linear and rotational scale parts: a decoration with its image and text
// (kCosmImage, kLabelText), then the data offset computed from the scale's
// type reference at each load.
struct ScalePartRec {
  int32 decoration[13];
  int32 dsOffset;
  int32 typeRef;
  int32 unread[3];
};
static_assert(sizeof(ScalePartRec) == 72 && offsetof(ScalePartRec, dsOffset) == 52 &&
                  offsetof(ScalePartRec, typeRef) == 56,
              "scale part offsets are a file format");

// ---- Call Library Function node ("External Function Node") ----

// The node record: the growable node's 44 bytes, then these words.
enum : int32 {
  kEFNDSOffset = 44,    // function slot in the data space (code generator)
  kEFNFuncTD = 48,      // type ID of the function type
  kEFNCallType = 52,    // 1 C, 0 standard convention
  kEFNLibPath = 56,     // Path, or not-a-path
  kEFNThreadInfo = 60,  // 0: called in the user-interface thread
  kEFNFuncPtr = 64,     // the function's address once linked
  kEFNReserved = 68,
  kEFNRecordSize = 72
};

// Error bits of the node flags, recomputed at every link update.
enum : uInt32 {
  kEFNNoLibPath = 1u << 16,
  kEFNNoFuncName = 1u << 17,
  kEFNErr18 = 1u << 18,
  kEFNNotFound = 1u << 19,
  kEFNErr20 = 1u << 20,
  kEFNErr21 = 1u << 21,
  kEFNErrorBits = 0x3F0000u
};

// VIs saved before this version call every library function in the
// user-interface thread.
constexpr uInt32 kEFNThreadInfoVersion = 0x04502039;
