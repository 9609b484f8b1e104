// The class methods of every area, installed at start-up (kxclassmethods.h).
#include "kxclassmethods.h"

#include "kxcompiler.h"
#include "kxcpdarith.h"
#include "kxdataptr.h"
#include "kxdiagbounds.h"
#include "kxdiagdraw.h"
#include "kxdiagobjs.h"
#include "kxdiagsanity.h"
#include "kxextfunc.h"
#include "kxformatnode.h"
#include "kxformulabox.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjrc.h"
#include "kxobjmsg.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxprimconvert.h"
#include "kxrecipe.h"
#include "kxsignal.h"
#include "kxsavescrp.h"
#include "kxstandard.h"
#include "kxsubvinode.h"
#include "kxtermdirs.h"
#include "kxwiretable.h"

// Fills the object class table area by area, then sets the few hooks that the drawing, primitive
// and object code call back through. It is one straight run with no error result. The order is
// part of its meaning, since a later registration can replace the methods of an earlier one.
void InstallClassMethods() {
  InitObjClassTable();
  RegisterTypeIDMethods();
  RegisterDataPtrMethods();
  RegisterStandardizeMethods();
  RegisterLoadMethods();
  RegisterEFNMethods();
  RegisterFormatNodeMethods();
  RegisterSubVIMethods();
  RegisterFormulaBoxMethods();
  RegisterWireTableMethods();
  RegisterSignalMethods();
  RegisterDiagInitMethods();
  RegisterDiagAdoptMethods();
  RegisterTermDirMethods();
  RegisterDiagSanityMethods();
  RegisterDiagBoundsMethods();
  RegisterDiagDrawMethods();
  // After the family-wide methods: the node's own replace them.
  RegisterCpdArithMethods();
  // The glyph list is fetched at each call, and an index outside it gives image 0 instead of a
  // read past the end: with 3 glyphs, 2 gives the last one, while 3 and -1 give 0.
  WireHooks().diagramGlyph = [](int32 n) -> ImageID {
    const auto &glyphs = DiagramGlyphs();
    return n >= 0 && n < static_cast<int32>(glyphs.size()) ? glyphs[static_cast<size_t>(n)] : 0;
  };
  RegisterPrimMethods();
  PrimHooks().markForConversion = PrimMarkForConversion;
  RegisterSaveScriptMethods();
  RegisterDSOperandMethods();
  RegisterRecipeMethods();
  RegisterMakeRecipeMethods();
  RegisterRecipeOwnerMethods();
  ObjNeighbourHooks().objDisplayName = ObjClassDisplayName;
}
