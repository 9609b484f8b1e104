// Start-up colours, pens, pictures and fonts (see kxobjrc.h).
#include "kxobjrc.h"

#include <algorithm>
#include <cstring>

#include "bigendian.h"
#include "colortables.h"
#include "kxappinit.h"
#include "kxdatatype.h"
#include "kxexec.h"
#include "kxinstr.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxprim.h"
#include "kxrtmeditor.h"
#include "kxselect.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "winneighbours.h"

using kx::FourCC;

namespace {

constexpr int32 kRectListType = FourCC("nrct");
constexpr int32 kDiagramPicture = 128, kDiagramList = 128, kFPPicture = 129, kFPList = 129, kFPFallback = 10;
constexpr int32 kListboxGrowBy = 32;
constexpr int32 kAlignmentMenu = 49, kDistributionMenu = 50, kInitialChoice = 4;
constexpr DColor kGrey = 0x7F7F7F;

// Everything the start-up steps made, owned here for the life of the image
// manager.
struct StartupImages {
  ImageID glyphPicture = 0;
  std::vector<ImageID> glyphs;
  std::vector<ImageID> fpPictures;
  std::vector<ImageID> procImages;
  std::vector<ImageID> icons;
  std::vector<ImageID> listboxSymbols;
  ImageID arrows[4] = {};
  AppPens pens;
  FontID fonts[kAppFontSlots] = {};
  int32 fontCount = 0;
  EditChoices choices{};
  void (*nextImageManagerExit)() = nullptr;  // the image manager's own stop
};
StartupImages gStart;

// The resource of the main chain, detached so that it is ours; null when
// missing (with the error in *err).
UHandle GetDetached(int32 type, int32 id, MgErr *err) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  MgErr e = chain ? RGet(chain, type, id, &h) : rFNotFound;
  if (!e) e = RDetach(h);
  if (e) h = nullptr;
  *err = e;
  return h;
}

// A picture of the main chain (a 1-bit 'BMAP'); 0 after a report.
ImageID LoadPicture(int32 id) {
  ImageID picture = 0;
  const ResFileRefNum chain = MainResChain();
  const MgErr err = chain ? IGet(chain, kPixmapImageKind, id, &picture, 1) : rFNotFound;
  if (err) {
    DBMgErr(__FILE__, __LINE__, err, DBSPrintf("picture %ld could not be loaded", static_cast<long>(id)));
    return 0;
  }
  return picture;
}

// A sub-image of the picture for a rectangle that lies inside it; 0 for one
// that does not (a damaged list names no pixels outside the picture).
ImageID CutOut(ImageID picture, const Rect &r, const Rect &bounds) {
  if (!picture || r.top < bounds.top || r.left < bounds.left || r.bottom > bounds.bottom ||
      r.right > bounds.right || r.bottom < r.top || r.right < r.left) {
    DBPrintf("a glyph rectangle (%ld, %ld, %ld, %ld) lies outside its picture", static_cast<long>(r.top),
             static_cast<long>(r.left), static_cast<long>(r.bottom), static_cast<long>(r.right));
    return 0;
  }
  ImageID sub = 0;
  return ICreateSubImage(picture, &r, &sub) == mgNoErr ? sub : 0;
}

Rect PictureBounds(ImageID picture) {
  Rect r{};
  if (picture) IGetRect(picture, &r);
  return r;
}

int32 NewPen(const PenState &state) {
  const int32 pen = DNewPen(-1, kPenAllFields, &state);
  if (!pen) DBPrintf("a standard pen could not be made");
  return pen;
}

PenState Plain(DColor colour, int32 width = 1) {
  PenState p{};
  p.fore = colour;
  p.back = kDColorWhite;
  std::memcpy(p.pattern, StdPatterns[0], 8);
  p.width = static_cast<int16>(width);
  p.mode = kPenCopy;
  return p;
}

// The image of an engine image index for the objects' glyph tables: 9 to
// 383 the procedural images, 2000 to 2093 the front-panel pictures, 7000 to
// 7028 the front-panel icons.
int32 EngineImage(int32 index) {
  auto at = [](const std::vector<ImageID> &v, int32 i) { return i >= 0 && i < int32(v.size()) ? v[i] : 0; };
  if (index >= 9 && index < 9 + kFPImageCount) return at(gStart.procImages, index - 9);
  if (index >= 2000 && index < 2000 + kFPPictureCount) return at(gStart.fpPictures, index - 2000);
  if (index >= 7000 && index < 7000 + kFPIconCount) return at(gStart.icons, index - 7000);
  return 0;
}

void ForgetImages() {
  GlyphTablesSetup(0);
  ObjQueryHooks().glyphImage = nullptr;
  ObjQueryHooks().glyph9000 = nullptr;
  ObjQueryHooks().primImage = nullptr;
  RTMEditorForgetImages();
  gStart.glyphPicture = 0;
  for (auto *v : {&gStart.glyphs, &gStart.fpPictures, &gStart.procImages, &gStart.icons, &gStart.listboxSymbols})
    std::vector<ImageID>().swap(*v);
  for (ImageID &a : gStart.arrows) a = 0;
}

void StopImages() {
  ForgetImages();
  if (gStart.nextImageManagerExit) gStart.nextImageManagerExit();
}

}  // namespace

ObjRcNeighbours &ObjRcHooks() {
  static ObjRcNeighbours hooks;
  return hooks;
}

void SwapLongs(UHandle h) {
  if (!h) return;
  const int32 n = AZGetHandleSize(h) / 4;
  for (int32 i = 0; i < n; ++i) RevBL(*h + 4 * i);
}

int32 RectListCount(const uInt8 *data, int32 size) {
  if (!data || size < 2) return -1;
  const int32 count = kx::LoadBE<int16>(data);
  if (count < 0 || 2 + 8 * static_cast<int64>(count) > size) return -1;
  return count;
}

Rect RectListItem(const uInt8 *data, int32 i) {
  const uInt8 *p = data + 2 + 8 * i;
  return Rect{kx::LoadBE<int16>(p), kx::LoadBE<int16>(p + 2), kx::LoadBE<int16>(p + 4), kx::LoadBE<int16>(p + 6)};
}

// The application colour table, palette and preferred palette and the image
// manager's colour tables are read by the drawing manager, which swaps them
// and hands the first three to DSetAppColors; each required one that is
// missing is reported there.
void InitAppColors() {
  const ResFileRefNum chain = MainResChain();
  if (!chain) {
    DBMgErr(__FILE__, __LINE__, rFNotFound, "no main resource chain for the application colours");
    return;
  }
  kx::draw::DLoadColorTables(chain);
}

void InitAppPens() {
  AppPens &p = gStart.pens;
  p = AppPens{};
  p.thin = NewPen(Plain(kDColorBlack));
  p.thinWhite = NewPen(Plain(kDColorWhite));
  for (int32 i = 0; i < kTypePenCount; ++i) {
    const DColor colour = static_cast<DColor>(TypeCodeColor(kTypePenCodes[i]));
    p.typePens[i] = NewPen(Plain(colour));
    PenState fill = Plain(colour);
    std::memcpy(fill.pattern, StdPatterns[1], 8);
    p.typeFillPens[i] = NewPen(fill);
  }
  p.grey = NewPen(Plain(kGrey));
  p.greyWide = NewPen(Plain(kGrey, 2));
  // Selection outlines invert what lies below them, so that drawing one
  // twice takes it away again.
  PenState dash = Plain(kDColorBlack);
  static const uInt8 kDash[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F};
  std::memcpy(dash.pattern, kDash, 8);
  dash.mode = kPenXor;
  p.selection = NewPen(dash);
  for (uInt8 &b : dash.pattern) b = static_cast<uInt8>(~b);
  p.selectionInverse = NewPen(dash);
  // The moving outline: each pen's dashes one pixel further along.
  PenState moving = Plain(kDColorBlack);
  moving.mode = kPenXor;
  for (int32 k = 0; k < kMovingPenCount; ++k) {
    for (int32 row = 0; row < 8; ++row) {
      const uInt8 b = kDash[(row + k) % 8];
      moving.pattern[row] = static_cast<uInt8>(b >> (k % 8) | b << (8 - k % 8));
    }
    p.moving[k] = NewPen(moving);
  }
  // The selection marquee marches through the moving pens.
  SetMarqueePens(p.moving, kDColorBlack, kDColorWhite);
  static const int32 kPatterns[kPatternPenCount] = {3, 1, 4};
  for (int32 k = 0; k < kPatternPenCount; ++k) {
    PenState pat = Plain(kDColorBlack);
    std::memcpy(pat.pattern, StdPatterns[kPatterns[k]], 8);
    p.pattern[k] = NewPen(pat);
  }
}

void InitDiagramGlyphs() {
  gStart.glyphPicture = LoadPicture(kDiagramPicture);
  MgErr err = mgNoErr;
  UHandle list = GetDetached(kRectListType, kDiagramList, &err);
  const int32 listed = list ? RectListCount(reinterpret_cast<const uInt8 *>(*list), AZGetHandleSize(list)) : -1;
  int32 count = listed;
  if (count < 0) {
    DBPrintf("couldn't get BDGlyph resource");
    count = kDiagramGlyphFallback;
  }
  gStart.glyphs.assign(count + kDiagramIconGlyphs, 0);
  if (listed >= 0) {
    const Rect bounds = PictureBounds(gStart.glyphPicture);
    for (int32 i = 0; i < count; ++i)
      gStart.glyphs[i] = CutOut(gStart.glyphPicture, RectListItem(reinterpret_cast<const uInt8 *>(*list), i), bounds);
  }
  if (list) AZDisposeHandle(list);
  const ResFileRefNum chain = MainResChain();
  for (int32 k = 0; k < kDiagramIconGlyphs; ++k) {
    ImageID icon = 0, family = 0;
    err = chain ? IGet(chain, kIconImage, kFirstDiagramIcon + k, &icon, 1) : rFNotFound;
    if (!err) err = INewIconFamily(&family);
    if (!err) err = ISetIconFamily(family, icon, 0, 0);
    if (err) {
      DBMgErr(__FILE__, __LINE__, err, DBSPrintf("diagram icon %ld", static_cast<long>(kFirstDiagramIcon + k)));
      if (family) IRelease(family);
      else if (icon) IRelease(icon);
      continue;
    }
    gStart.glyphs[count + k] = family;
  }
}

int32 LoadGlyphList(std::vector<ImageID> *table, int32 imageId, int32 listId, int32 size, int32 expected,
                    int32 fallback) {
  table->assign(size > 0 ? size : 0, 0);
  const ImageID picture = LoadPicture(imageId);
  MgErr err = mgNoErr;
  UHandle list = GetDetached(kRectListType, listId, &err);
  const int32 listed = list ? RectListCount(reinterpret_cast<const uInt8 *>(*list), AZGetHandleSize(list)) : -1;
  if (listed < 0) {
    if (list) AZDisposeHandle(list);
    DBPrintf("couldn't get rList resource %ld", static_cast<long>(listId));
    return fallback;
  }
  if (listed != expected)
    DBAssert(__FILE__, __LINE__, DBSPrintf("rectangle list %ld has %ld entries, not %ld", static_cast<long>(listId),
                                           static_cast<long>(listed), static_cast<long>(expected)));
  // After the failure (when continuing is allowed) only the rectangles that
  // are there and fit the table are cut.
  const int32 cut = std::min({listed, expected, static_cast<int32>(table->size())});
  const Rect bounds = PictureBounds(picture);
  for (int32 i = 0; i < cut; ++i)
    (*table)[i] = CutOut(picture, RectListItem(reinterpret_cast<const uInt8 *>(*list), i), bounds);
  AZDisposeHandle(list);
  return listed;
}

void InitFPImages() {
  LoadGlyphList(&gStart.fpPictures, kFPPicture, kFPList, kFPPictureCount, kFPPictureCount, kFPFallback);

  // The built-in control looks; a failed one leaves its id 0.
  gStart.procImages.assign(kFPImageCount, 0);
  const FPImageEntry *table = FPImageTable();
  for (int32 i = 0; i < kFPImageCount; ++i) {
    ImageID image = 0;
    if (INewProcImage(table[i].proc, table[i].param, &image) == mgNoErr) gStart.procImages[i] = image;
  }

  const ResFileRefNum chain = MainResChain();
  gStart.icons.assign(kFPIconCount, 0);
  for (int32 k = 0; k < kFPIconCount; ++k) {
    ImageID family = 0;
    const MgErr err = chain ? IGet(chain, kIconGroupImage, kFirstFPIcon + k, &family, 1) : rFNotFound;
    if (err)
      DBPrintf("InitFPImages got an error %ld", static_cast<long>(err));
    else
      gStart.icons[k] = family;
  }

  // The engine's image index now answers for these tables, for the run-time
  // menu editor's buttons and for the primitives' icons.
  ObjQueryHooks().glyphImage = EngineImage;
  ObjQueryHooks().glyph9000 = RTMEditorImage;
  ObjQueryHooks().primImage = PrimIcon;
  GlyphTablesSetup(1);
  const int32 arrows[4] = {2051, 2052, 2049, 2050};
  for (int32 k = 0; k < 4; ++k) gStart.arrows[k] = GlyphByIndex(arrows[k]);
  MSetMenuCheck(GlyphByIndex(2019));

  std::vector<ImageID> &symbols = gStart.listboxSymbols;
  symbols.clear();
  for (int32 id = kFirstListboxSymbol; chain; ++id) {
    ImageID family = 0;
    if (IGet(chain, kIconGroupImage, id, &family, 1) != mgNoErr || !family) break;
    if (symbols.size() == symbols.capacity()) symbols.reserve(symbols.size() + kListboxGrowBy);
    symbols.push_back(family);
  }
  // The selection lists of the panel show these as their items' symbols.
  PanelHooks().listboxCustomSymbol = [](int32 k) -> ImageID {
    const std::vector<ImageID> &table = ListboxSymbols();
    return k >= 0 && k < static_cast<int32>(table.size()) ? table[static_cast<size_t>(k)] : 0;
  };

  // The run-time menu editor's buttons, which the image index answers for
  // 9000 to 9011.
  RTMEditorLoadImages();
}

void InitAppFonts() {
  gStart.fonts[0] = gAppFont;
  gStart.fonts[1] = gSystemFont;
  gStart.fonts[2] = gDialogFont;
  gStart.fontCount = kAppFontSlots;
}

void InitEditChoices() {
  EditChoices &c = gStart.choices;
  c = EditChoices{};
  c.fontStyle.font = gStart.fontCount ? gStart.fonts[0] : gAppFont;
  c.fontStyle.style = 0;
  c.alignChoice = kInitialChoice;
  c.distributeChoice = kInitialChoice;
  c.currentVI = nullptr;
  c.viInRunModeCount = 0;
  c.versionCode = EngineVersion();
  if (auto *menu = ObjRcHooks().appMenu) {
    if (Menu m = menu(kAlignmentMenu)) MCheckItem(m, kInitialChoice, 1);
    if (Menu m = menu(kDistributionMenu)) MCheckItem(m, kInitialChoice, 1);
  }
  ExecAnchor *anchor = ExecEngineAnchor();
  anchor->viListHead = VIListHeadPlace();
  anchor->fontStyle = &c.fontStyle;
  anchor->reserved = 0;
  anchor->versionCode = EngineVersion();
}

void DisposeStartupImages() { ForgetImages(); }

void InstallStartupImages() {
  // The image manager's images go when it stops: forget them first.
  WinNeighbours &w = WinNeighbourHooks();
  if (w.exitImageManager != StopImages) {
    gStart.nextImageManagerExit = w.exitImageManager;
    w.exitImageManager = StopImages;
  }
}

const std::vector<ImageID> &DiagramGlyphs() { return gStart.glyphs; }
const std::vector<ImageID> &FPPictures() { return gStart.fpPictures; }
const std::vector<ImageID> &FPProcImages() { return gStart.procImages; }
const std::vector<ImageID> &FPIcons() { return gStart.icons; }
const std::vector<ImageID> &ListboxSymbols() { return gStart.listboxSymbols; }
const ImageID *ScrollArrowGlyphs() { return gStart.arrows; }
const AppPens &AppPenTable() { return gStart.pens; }
const FontID *AppFontSlots(int32 *count) {
  if (count) *count = gStart.fontCount;
  return gStart.fonts;
}
EditChoices &CurrentEditChoices() { return gStart.choices; }
