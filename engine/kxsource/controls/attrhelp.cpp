// The help picture of one attribute: a title row with the control's label
// and one row per element of the attribute's type, each a terminal box and
// the element's help string.
#include <string>
#include <vector>

#include "kxctrlop.h"
#include "kxdatatype.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "wevent.h"
#include "wport.h"

namespace {

// The box and the text are both offset from the row's indent, so a 16-wide box with text starting
// at 20 leaves a gap of 4. kMaxDepth bounds the recursive walks: depths 0 to 16 are processed and
// anything deeper is cut off.
constexpr int32 kIndent = 12, kBoxW = 16, kBoxH = 8, kTextGap = 20, kMinRow = 10, kMaxDepth = 16;

struct Row {
  int32 indent;
  int32 help;  // help string index (0-based)
  std::string text;
};

// The help strings that an element takes: its own, then its members' (a
// cluster's members, an array's element rows).
int32 HelpCount(ConstTDPtr e, int32 depth = 0) {
  if (!e || depth > kMaxDepth) return 1;
  e = TDStripNames(e);
  int32 n = 1;
  if (TDCode(e) == kTDCluster) {
    ConstTDPtr m = TDElem(e, 0);
    for (int32 k = 0; k < TDCount(e); ++k, m = TDNext(m)) n += HelpCount(m, depth + 1);
  } else if (TDCode(e) == kTDArray) {
    ConstTDPtr elt = TDStripNames(TDArrayElem(e));
    // A cluster element gets no string of its own, hence the -1: an array of a cluster with two
    // plain members takes 1 + (3 - 1) = 3 strings.
    n += TDCode(elt) == kTDCluster ? HelpCount(elt, depth + 1) - 1 : 1;
  }
  return n;
}

// Finds attribute index in the cluster td (attributes counted depth-first,
// an array's element not counted), giving its descriptor and help index.
bool Locate(ConstTDPtr td, int32 *index, int32 *help, ConstTDPtr *out, int32 depth = 0) {
  // Both counters are shared by the whole recursion, so a nested call that finds nothing still
  // leaves them advanced past its members. For members A, B{C, D}, E, all plain but B, index 4
  // steps over A, B, C and D and stops at E with help 4.
  if (!td || TDCode(td) != kTDCluster || depth > kMaxDepth) return false;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) {
    if (*index == 0) {
      *out = e;
      return true;
    }
    --*index;
    ConstTDPtr inner = TDStripNames(e);
    if (TDCode(inner) == kTDCluster) {
      // Only the cluster's own string is counted here, because the nested call adds those of its
      // members. Other types are skipped whole through HelpCount, so an array uses up one index
      // but several strings.
      ++*help;
      if (Locate(inner, index, help, out, depth + 1)) return true;
    } else {
      *help += HelpCount(e);
    }
  }
  return false;
}

std::string HelpText(int32 list, int32 n) {
  uInt8 s[256] = {};
  const ResFileRefNum chain = MainResChain();
  // List entries count from 1 while n counts from 0. The result is a Pascal string with its length
  // in s[0], and an empty entry falls through to the default text.
  if (chain && RGetIndString(chain, s, list, n + 1) == mgNoErr && s[0])
    return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
  return "No help Available";
}

void Rows(ConstTDPtr e, int32 indent, int32 list, int32 *help, std::vector<Row> &rows, int32 depth = 0) {
  if (depth > kMaxDepth) return;
  // The row is added before its members, so rows stand in drawing order and take consecutive help
  // indices.
  rows.push_back({indent, *help, HelpText(list, *help)});
  ++*help;
  ConstTDPtr inner = TDStripNames(e);
  if (TDCode(inner) == kTDCluster) {
    ConstTDPtr m = TDElem(inner, 0);
    for (int32 k = 0; k < TDCount(inner); ++k, m = TDNext(m)) Rows(m, indent + kIndent, list, help, rows, depth + 1);
  } else if (TDCode(inner) == kTDArray) {
    ConstTDPtr elt = TDStripNames(TDArrayElem(inner));
    // The members of a cluster element go directly under the array's row, one indent in, with no
    // row for the cluster itself.
    if (TDCode(elt) == kTDCluster) {
      ConstTDPtr m = TDElem(elt, 0);
      for (int32 k = 0; k < TDCount(elt); ++k, m = TDNext(m)) Rows(m, indent + kIndent, list, help, rows, depth + 1);
    } else {
      Rows(elt, indent + kIndent, list, help, rows, depth + 1);
    }
  }
}

}  // namespace

// Returns 0 if the attribute isn't found or the picture can't be created. Without fromTemplate,
// tmpl is itself the attribute: index is ignored and the help strings start at 0.
ImageID AttrHelpPicture(OHeap heap, int32 obj, ConstTDPtr tmpl, int32 helpList, int32 index, Bool32 fromTemplate) {
  ConstTDPtr attr = nullptr;
  int32 help = 0;
  if (fromTemplate) {
    // Locate counts its index down, so it works on a copy.
    int32 i = index;
    if (!Locate(TDStripNames(tmpl), &i, &help, &attr)) return 0;
  } else {
    attr = tmpl;
  }
  if (!attr) return 0;
  std::vector<Row> rows;
  Rows(attr, 0, helpList, &help, rows);
  // Measure: every row as high as the last one measured (at least 10).
  int32 width = 0, rowH = kMinRow;
  for (const Row &r : rows) {
    Point size{};
    TTextSize(reinterpret_cast<const uInt8 *>(r.text.data()), int32(r.text.size()), gAppFont, &size);
    rowH = size.v > kMinRow ? size.v : kMinRow;
    // A row indented by 12 with text 50 wide needs 12 + 20 + 50 = 82.
    const int32 w = r.indent + kTextGap + size.h;
    if (w > width) width = w;
  }
  uInt8 label[256] = {};
  const int32 labelPart = heap && obj ? ObjFindPart(heap, obj, kPartLabel, 0) : 0;
  ObjGetTextPart(heap, labelPart, label);
  bool titled = false;
  // A label that is empty or holds only spaces and tabs gets no title row.
  for (int32 k = 1; k <= label[0]; ++k) titled |= label[k] != ' ' && label[k] != '\t';
  Point title{};
  if (titled) {
    TTextSize(label + 1, label[0], gDialogFont, &title);
    // The 3 extra units become part of the title's height, which sets the frame height, the title
    // box and the top of the first row alike.
    title.v = static_cast<int16>(title.v + 3);
    if (title.h > width) width = title.h;
  }
  const int32 height = (titled ? title.v : 0) + rowH * int32(rows.size());
  const Rect frame{0, 0, static_cast<int16>(height), static_cast<int16>(width)};
  ImageID pict = 0;
  if (ICreatePict(nullptr, &frame, 0, nullptr, 0, &pict) != mgNoErr || !pict) {
    DBPrintf("CreatePict error");
    return 0;
  }
  // The picture records what is drawn in the engine's default port.
  Wind savedPort = nullptr;
  const bool port = WSetup(kAppWind, &savedPort) == 0;
  IPortSave save{};
  if (port && IOpen(pict, &save) == mgNoErr) {
    int32 top = 0;
    if (titled) {
      const Rect t{0, 0, title.v, static_cast<int16>(width)};
      TBox(&t, kTEJustCentre, label + 1, label[0], gDialogFont, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      top = title.v;
    }
    for (const Row &r : rows) {
      // The box is centred on the row: with top 15 and rowH 12, mid is 21 and the box runs from 17
      // to 25.
      const int32 mid = top + rowH / 2;
      const Rect box{static_cast<int16>(mid - kBoxH / 2), static_cast<int16>(r.indent),
                     static_cast<int16>(mid + kBoxH / 2), static_cast<int16>(r.indent + kBoxW)};
      DFrameRect(&box);
      const Rect text{static_cast<int16>(top), static_cast<int16>(r.indent + kTextGap), static_cast<int16>(top + rowH),
                      static_cast<int16>(width)};
      TBox(&text, 0, reinterpret_cast<const uInt8 *>(r.text.data()), int32(r.text.size()), gAppFont, kDColorBlack,
           kDColorWhite, kDColorBlack, kDColorWhite);
      top += rowH;
    }
    // Recording is closed with the state IOpen saved, before the previous port is restored.
    IClose(pict, &save);
  }
  if (port) WRestore(savedPort);
  return pict;
}
