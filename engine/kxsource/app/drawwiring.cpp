// The drawing manager joined to the program (see kxdrawwiring.h).
#include "kxdrawwiring.h"

#include "colortables.h"
#include "drawport.h"
#include "imagemgr.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxpartdraw.h"
#include "menu.h"
#include "mgtextedit.h"
#include "toolbar.h"
#include "winneighbours.h"

namespace {

// AppInit's colour step: the colour tables of the main resource file. A
// missing or short table is reported by the loader; the built-in palette
// stays in use then.
void InstallAppColors() {
  if (const ResFileRefNum chain = MainResChain()) kx::draw::DLoadColorTables(chain);
}

// AppInit's font step: the text manager (the caret and its blink, the
// application, system and dialog fonts, text drawing through the drawing
// manager's text slots), then the menus, which take their heights from
// those fonts.
void InitText() {
  TXInitText();
  MInitMenus();
}

}  // namespace

void InstallDrawWiring() {
  kx::draw::DInstallDrawManager();
  kx::image::IInstallImageManager();
  AppNeighbourHooks().installAppColors = InstallAppColors;
  AppNeighbourHooks().initFonts = InitText;
  WinNeighbourHooks().exitTextManager = TXFinishText;
  ObjInstallPartDrawing();
  WInstallToolbar();
}
