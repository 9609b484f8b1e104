// The records of the panel and diagram objects whose slots their Load,
// Unload and Save methods fill, free and write: the words that hold what
// Load makes outside the heap (strings, text records, image references,
// paths, object-manager ids) and what it sets afresh. Records whose class
// is not built yet hold only these fields, after the words no method here
// reads (`unread`). The leading records (part header, grouper, display
// object, numeric family offsets, labels) are in kxobjparts.h.
#pragma once

#include <cstddef>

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
static_assert(sizeof(CINRec) == 60 && offsetof(CINRec, path) == 52, "Code Interface Node slots");

// Call By Reference node: its object-manager id ('OMId').
struct CallByRefRec {
  int32 unread[13];
  int32 omId;
};
static_assert(sizeof(CallByRefRec) == 56 && offsetof(CallByRefRec, omId) == 52, "Call By Reference slots");

// HGrow node: its object-manager id ('OMId').
struct HGrowRec {
  int32 unread[20];
  int32 omId;
};
static_assert(sizeof(HGrowRec) == 84 && offsetof(HGrowRec, omId) == 80, "HGrow node slots");

// Signal (a wire) and WizardData: a long string ('STRG') at the same place.
struct SignalRec {
  int32 flags;
  int32 owner;
  int32 unread[7];
  int32 text;
};
static_assert(sizeof(SignalRec) == 40 && offsetof(SignalRec, text) == 36, "Signal slots");
struct WizardDataRec {
  int32 flags;
  int32 owner;
  int32 unread[7];
  int32 data;  // its length word is converted, the bytes are not
};
static_assert(sizeof(WizardDataRec) == 40 && offsetof(WizardDataRec, data) == 36, "WizardData slots");

// ---- Panel ----

// The description string ('STRG') of every display object.
constexpr int32 kDDODescription = offsetof(DataDisplayObjectRec, description);

// Slide and Knob: the numeric family's words, then the image Load sets
// again.
struct SlideRec {
  DataDisplayObjectRec ddo;
  int32 format;
  int32 dsOffset;
  int32 tdOffset;
  int32 image;
};
static_assert(sizeof(SlideRec) == 56 && offsetof(SlideRec, dsOffset) == kNumDsOffset &&
                  offsetof(SlideRec, tdOffset) == kNumTdOffset && offsetof(SlideRec, image) == 52,
              "Slide slots");

// Picture: its picture, made again at each load.
struct PictureRec {
  DataDisplayObjectRec ddo;
  int32 picture;
};
static_assert(sizeof(PictureRec) == 44 && offsetof(PictureRec, picture) == 40, "Picture slots");

// Graph/Chart: the image Load sets again.
struct GraphRec {
  DataDisplayObjectRec ddo;
  int32 histTD;
  int32 dsOffset;
  int32 unread[3];
  int32 image;
};
static_assert(sizeof(GraphRec) == 64 && offsetof(GraphRec, histTD) == kGraphHistTD &&
                  offsetof(GraphRec, dsOffset) == kGraphDsOffset && offsetof(GraphRec, image) == 60,
              "Graph/Chart slots");

// Table: the font list ('HOBJ': a count, then the font numbers).
struct TableRec {
  DataDisplayObjectRec ddo;
  int32 unread[7];
  int32 fonts;
};
static_assert(sizeof(TableRec) == 72 && offsetof(TableRec, fonts) == 68, "Table slots");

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
              "Pixmap slots");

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
              "Front Panel slots");
