// OLE embedding: OLE's start and stop, the container library
// "ole_kx5container.dll" bound function by function, and the embedded-object
// record through which the front panel's container object reaches one
// object. Every object operation answers 4000 for a record of another kind
// and 15 when the library function it needs is missing.
#pragma once

#include "mgimage.h"
#include "mgtextedit.h"
#include "mgtypes.h"
#include "wevent.h"

// The embedded-object record (an AZ handle).
struct EmbObjectRec {
  int32 kind;           // 1 = an OLE object
  int32 token;          // the library's object, 0 = none
  int32 miscFlags;      // 0x100: activate when visible
  int32 automationRef;  // 0 = none
  Wind window;          // 0 = the application's hidden default window
};
static_assert(sizeof(EmbObjectRec) == 20, "the object record is five words");
typedef EmbObjectRec **EmbObject;

// The ambient properties an object is given.
struct EmbAmbient {
  DColor background;
  DColor foreground;
  TRec displayName;  // its text
  TRec font;         // its current font
};

// What to insert: 1 or 2 a file (2 linked), otherwise an object of a class.
struct EmbInsertRequest {
  int32 insertKind;
  union {
    const char *file;
    uInt8 classId[16];
  };
};

// The two class lists (handles filled by the automation layer).
struct EmbClassListsRec {
  UHandle controls;
  UHandle objects;
  int32 filled;
};
typedef EmbClassListsRec *EmbClassLists;

enum : MgErr { kEmbWrongKind = 4000 };

MgErr EmbInit();
void EmbFinish();

MgErr EmbInsertObject(EmbObject *out, Wind w, int32 left, int32 top, int32 right, int32 bottom, const EmbAmbient *amb,
                      const EmbInsertRequest *request, int32 version, int32 *flagsOut);
MgErr EmbInsertObjectSilent(EmbObject *out, int32 left, int32 top, int32 right, int32 bottom, int32 version,
                            const uInt8 *classId, int32 *flagsOut);
MgErr EmbLoadObject(LStrHandle data, EmbObject *obj, Wind w, const EmbAmbient *amb, int32 top, int32 right,
                    int32 bottom, int32 left, int32 *flagsOut);
MgErr EmbSaveObject(EmbObject obj, LStrHandle *data);
int32 EmbDestroyObject(EmbObject obj);
int32 EmbHasToken(EmbObject obj);
MgErr EmbDisposeHandle(EmbObject *obj);
MgErr EmbDuplicateHandle(EmbObject *obj);
MgErr EmbGetMiscFlags(EmbObject obj, int32 *flags);
int32 EmbActivatesWhenVisible(EmbObject obj);
int32 EmbGetAutomationRef(EmbObject obj);
void *EmbGetClassInfo(EmbObject obj);
void EmbForgetWindow(EmbObject obj);
MgErr EmbAdoptObject(EmbObject obj, Wind w);
MgErr EmbSetBounds(EmbObject obj, Point topLeft, Point bottomRight);
MgErr EmbGetBounds(EmbObject obj, void *a, void *b);
MgErr EmbGetPopupMenu(EmbObject obj, int32 a, int32 b, int32 c);
MgErr EmbDoVerb(EmbObject obj, int32 verb);
MgErr EmbOpenEdit(EmbObject obj);
MgErr EmbFocus(Wind w, EmbObject obj, int32 toObject, int32 arg);
MgErr EmbActivate(EmbObject obj, int32 activate);
MgErr EmbDrawToImage(EmbObject obj, ImageID *image);
MgErr EmbSetBackColor(EmbObject obj, DColor colour);
MgErr EmbSetForeColor(EmbObject obj, DColor colour);
MgErr EmbSetDisplayName(EmbObject obj, TRec te);
MgErr EmbSetFont(EmbObject obj, TRec te);
void EmbDescribe(EmbObject obj, PStr out);
void EmbSwapRecord(UHandle h);
void EmbSetOrigin(Wind w, Point origin);
MgErr EmbOrphanObjects(kxplat::HWND s);
MgErr EmbGetClassLists(EmbClassLists *lists);
void EmbDisposeClassLists(EmbClassLists lists);

// What the automation layer does for embedding: shellneighbours.h.

namespace kx::window {
// EmbInit and EmbFinish as the window manager's start and stop of OLE.
void InstallEmbedding();
}  // namespace kx::window
