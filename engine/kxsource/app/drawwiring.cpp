// The drawing manager joined to the program (see kxdrawwiring.h).
#include "kxdrawwiring.h"

#include "colortables.h"
#include "drawport.h"
#include "embed.h"
#include "imagemgr.h"
#include "kxappinit.h"
#include "kxobjrc.h"
#include "kxobjquery.h"
#include "menu.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "toolbar.h"
#include "winneighbours.h"

void InstallDrawWiring() {
  kx::draw::DInstallDrawManager();
  kx::image::IInstallImageManager();
  // OLE, drag and drop and the container library start with the window manager.
  kx::window::InstallEmbedding();
  InstallStartupImages();
  // The menus' own images (the palettes' pin) come from the main resource file.
  MenuNeighbourHooks().mainImage = [](int32 kind, int32 id) -> ImageID {
    int32 image = 0;
    return GetEngineImage(kind, id, &image) == mgNoErr ? image : 0;
  };
  WInstallToolbar();
}
