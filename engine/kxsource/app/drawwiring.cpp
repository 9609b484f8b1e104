// The drawing manager joined to the program (see kxdrawwiring.h).
#include "kxdrawwiring.h"

#include "colortables.h"
#include "drawport.h"
#include "embed.h"
#include "imagemgr.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxobjrc.h"
#include "kxobjquery.h"
#include "menu.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgtextedit.h"
#include "toolbar.h"
#include "winneighbours.h"

namespace {

// AppInit's font step: the text manager (the caret and its blink, the
// application, system and dialog fonts, text drawing through the drawing
// manager's text slots), then the menus, which take their heights from
// those fonts, and the application's three font slots.
void InitText() {
  TXInitText();
  MInitMenus();
  InitAppFonts();
}

}  // namespace

void InstallDrawWiring() {
  kx::draw::DInstallDrawManager();
  kx::image::IInstallImageManager();
  // OLE, drag and drop and the container library start with the window manager.
  kx::window::InstallEmbedding();
  AppNeighbourHooks().initFonts = InitText;
  // The colour step, pens, glyphs, pictures and the editing defaults.
  InstallStartupImages();
  // The menus' own images (the palettes' pin) come from the main resource file.
  MenuNeighbourHooks().mainImage = [](int32 kind, int32 id) -> ImageID {
    int32 image = 0;
    return GetEngineImage(kind, id, &image) == mgNoErr ? image : 0;
  };
  WInstallToolbar();
}
