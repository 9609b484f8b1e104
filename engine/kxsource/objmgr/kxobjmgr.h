// The object manager: the registry of the classes that property and invoke
// nodes work on (instrument classes read from class files, automation
// classes, the engine's own application and VI classes), the class ids that
// refnum type descriptors carry, and the class-file parser.
//
// A class id (OMId) is a variable-length record that starts with an int16
// kind: 6 an instrument (VISA) class and 10 a driver (IVI) class, each
// followed by the class name as a length-prefixed string; 7 an automation
// class (uint8 n, then n bytes, the first a format byte); 8 an engine class
// (int16 subkind: 1 the application, 2 a VI followed by a whole type
// descriptor, void for the generic VI class). The registry lives as long as
// the engine runs and is used from the user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "menu.h"
#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

enum : int32 { kOMIdVisa = 6, kOMIdAutomation = 7, kOMIdEngine = 8, kOMIdIvi = 10 };
enum : int32 { kOMEngineApp = 1, kOMEngineVI = 2 };

// ---- Ids ----
// The size of an id from its kind (2 for a kind that carries nothing more).
int32 OMIdSize(const void *id);
// A new id {kind, name} of kind 6 or 10 (a name past 255 bytes is cut);
// null when memory is exhausted or for another kind.
void *OMIdNew(int32 kind, ConstPStr name);
// A new copy of an id; null for a null id or when memory is exhausted.
void *OMIdCopy(const void *id);
void OMIdDispose(void *id);
// Byte order: toNative converts a stored (big-endian) id into this
// machine's order, else the other way. 0, or mgArgErr when a carried
// descriptor cannot be converted.
MgErr OMIdSwap(void *id, Bool32 toNative);
// The id in the refnum descriptor a type id of the heap names; null when the
// type is no refnum that carries one.
const void *TypeIdGetOMId(OHeap heap, TypeID typeId);
// Gives the refnum descriptor of a type id a copy of `id` (keeping its
// name): 0, or 1 when the type is no refnum of kind 0, 6, 7, 8 or 10.
int32 OMSetRefnumClass(OHeap heap, TypeID typeId, const void *id);

// The standard ids the type manager's standard refnums carry.
enum : int32 { kOMStdVisa = 0, kOMStdIvi, kOMStdApp, kOMStdVI, kOMStdAutomation, kOMStdCount };
const void *OMStdId(int32 which);

// ---- Records ----
enum : int32 { kOMAttrReadWrite = 0x01, kOMAttrLocal = 0x02, kOMAttrWriteOnly = 0x04, kOMPrivate = 0x400 };
enum : int32 { kOMMethodNoInvoke = 0x01 };
enum : int32 { kOMParamIn = 1, kOMParamOut = 2, kOMParamInOut = 3 };

struct OMAttrRec {
  std::string shortName, longName;
  ConstTDPtr type = nullptr;  // not owned
  int32 flags = 0;
  int32 id = 0;
  bool hasHelp = false;
  std::string helpText, helpPath;
  int32 helpContext = 0;
};

struct OMParamRec {
  std::string name;
  ConstTDPtr type = nullptr;
  int32 direction = 0;
};

struct OMMethodRec {
  std::string name;
  std::vector<OMParamRec> params;  // params[0] is the return value
  int32 id = 0, optionalCount = 0, flags = 0;
  bool hasHelp = false;
  std::string helpText, helpPath;
  int32 helpContext = 0;
};

struct OMClassRec;
const void *OMClassId(const OMClassRec *c);
std::string OMClassNameOf(const OMClassRec *c);
const std::vector<const OMAttrRec *> &OMClassOwnAttrs(const OMClassRec *c);
const std::vector<const OMMethodRec *> &OMClassOwnMethods(const OMClassRec *c);
std::vector<const OMClassRec *> OMClassSupers(const OMClassRec *c);
// The driver class's library (one relative component) and its attribute
// get and set functions; empty when not given.
std::string OMClassLibrary(const OMClassRec *c);
std::string OMClassGetFunction(const OMClassRec *c);
std::string OMClassSetFunction(const OMClassRec *c);

// ---- Registry ----
// 0; 0 and nothing changes when a class of an equal id exists; 2 memory.
MgErr OMAddClass(const void *id, ConstPStr name, int32 ownerData);
// 0, or 1 when it is not registered. References to it as a superclass go.
MgErr OMRemoveClass(const void *id);
MgErr OMAddSuperClass(const void *id, const void *superId);
MgErr OMAddAttribute(const void *id, ConstPStr shortName, ConstPStr longName, const std::string *helpText,
                     ConstTDPtr type, int32 flags, int32 attrId, const std::string &helpPath, int32 helpContext);
MgErr OMAddMethod(const void *id, ConstPStr name, const std::string *helpText, int32 flags, int32 methodId,
                  int32 optionalCount, int32 paramCount, const ConstPStr *paramNames, const ConstTDPtr *paramTypes,
                  const int32 *paramDirections, const std::string &helpPath, int32 helpContext);
int32 OMCountClasses();
const OMClassRec *OMGetIndClass(int32 index);
const OMClassRec *OMFindClassRec(const void *id);
// The class of an id, loading class files and publishing the engine's
// classes once, and making automation and unknown engine classes on demand.
const OMClassRec *OMGetClass(const void *id);
// 0, or 1 when the class is not found; the buffers (256 bytes) are left
// alone when the class has no name.
MgErr OMGetClassName(const void *id, PStr longOut, PStr shortOut);

// ---- Lookups (through OMGetClass) ----
void OMCollectAttrs(const void *id, std::vector<const OMAttrRec *> &list);
const OMAttrRec *OMFindAttrByName(const void *id, ConstPStr name);
const OMAttrRec *OMFindAttrById(const void *id, int32 attrId);
void OMCollectMethods(const void *id, std::vector<const OMMethodRec *> &list);
const OMMethodRec *OMFindMethodByName(const void *id, ConstPStr name);
const OMMethodRec *OMFindMethodById(const void *id, int32 methodId);
Bool32 OMHasMethod(const void *id, ConstPStr name);
Bool32 OMIsSubclass(const void *baseId, const void *id);

// ---- Private attributes and methods ----
// Attributes and methods with flag 0x400 are private: lookups find them (a
// stored VI may name one) but menus offer them only in developer mode, the
// start-up settings' switch read through the slot `developerMode`.
Bool32 OMDeveloperMode();
Bool32 OMOffered(int32 flags);
// As OMCollectAttrs and OMCollectMethods, leaving out what is not offered.
void OMCollectOfferedAttrs(const void *id, std::vector<const OMAttrRec *> &list);
void OMCollectOfferedMethods(const void *id, std::vector<const OMMethodRec *> &list);

// ---- Menus ----
// Fills a list menu with the registered classes of a kind (6, 7, 8 or 10)
// in registry order, each item's data the class's id, the current class
// checked; the kind's classes are loaded first. For kind 8 the strictly
// typed VI classes go instead into the shared picture menu of 32 x 32
// connector-pane images, five to a row (emptied first), which the item with
// pop-up string 312 appended last opens; that item is disabled when the
// picture menu is empty.
MgErr OMBuildClassMenu(Menu menu, int32 kind, const void *currentId);
// The shared picture menu of strictly typed VI classes (null until the
// first kind-8 class menu).
Menu EngineClassMenuIcon();
// For kind 10 only (else 1): every driver class under the base class.
MgErr OMBuildSubclassMenu(Menu menu, int32 kind, const void *baseId);

// ---- Help ----
// Shows the help of a class's attribute or method. An automation class asks
// the automation client; an engine class asks the system help viewer for
// the help file with the keyword command (257), the help context written
// in decimal as the keyword. 0 for any other kind; otherwise the viewer's
// answer (1 not shown, 2 a path with no system form).
enum : int32 { kOMHelpKeyCommand = 257 };
int32 OMShowHelp(const void *id, Wind window, Path helpPath, int32 helpContext);
// The help of a property item, from what the item stores: the attribute id
// within its node's class. Copies the attribute's long name (its short name
// when the long one is empty) and its help text (empty when it has none)
// into the outputs given; 1 when the class has no such attribute.
MgErr OMGetItemHelp(const void *classId, int32 attrId, std::string *nameOut, std::string *helpOut);
// Whether an invoke node still calls a method: the node's stored method id
// and name equal the method's and the node has a row for every parameter.
Bool32 OMMethodMatches(int32 nodeMethodId, ConstPStr nodeMethodName, int32 nodeRowCount, const OMMethodRec *method);

// ---- Class files ----
// Parses a class file of kind 6 or 10 into the registry (1 for another kind).
MgErr OMParse(Path path, int32 kind);
// The same over bytes in memory (the file's contents).
MgErr OMParseText(const uInt8 *text, int32 length, int32 kind);
// The standard type of a class file's type keyword; void when unknown.
ConstTDPtr OMTypeKeyword(const std::string &word);

// ---- Seams ----
// What the object manager asks of areas above it. All optional: an empty
// slot does the neutral thing written beside it.
struct ObjMgrNeighbours {
  // Publishes the engine's application and VI classes. Empty: none.
  MgErr (*publishEngineClasses)() = nullptr;
  // The engine's library folder, where "visarc" and "instr.lib" lie.
  // Empty: the application's folder.
  MgErr (*libraryFolder)(Path out) = nullptr;
  // Builds the automation class of a kind-7 id. Empty: no class.
  MgErr (*buildAutomationClass)(const void *id) = nullptr;
  // Converts a carried type descriptor's byte order. Empty: only the void
  // descriptor converts.
  MgErr (*swapTypeDesc)(TDPtr td, Bool32 toNative) = nullptr;
  // Shows an automation class's help through the automation client.
  // Empty: nothing is shown (1).
  // Draws a connector pane descriptor into a rectangle of the current port.
  // Empty: a framed box.
  void (*drawConnectorPane)(const Rect *r, ConstTDPtr conn) = nullptr;
  // Pop-up string n of the main resource file. Empty: built-in texts.
  MgErr (*popupString)(int32 n, PStr out) = nullptr;
  // Whether the engine runs in developer mode (the start-up settings'
  // switch). Empty: it does not.
  Bool32 (*developerMode)() = nullptr;
  int32 (*showAutomationHelp)(const void *id, Wind window, Path helpPath, int32 helpContext) = nullptr;
};
ObjMgrNeighbours &ObjMgrHooks();

// Forgets every class and load (tests).
void OMResetForTest();
