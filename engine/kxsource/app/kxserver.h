// The VI server's catalogue of properties and methods of its two object
// classes, the application and a VI: constant records in number order with
// four lookups, and the remote-access check that the server makes before it
// serves a request. The rows themselves are in catalog.def.
#pragma once

#include "kxdatatype.h"
#include "mgtypes.h"

// Flag bits of property and method records.
enum : uInt32 {
  kCatSetWhileRunning = 0x01,  // a VI property that may be set while the VI runs
  kCatNeedsPanel = 0x02,       // the front-panel heap is loaded first
  kCatNeedsDiagram = 0x04,     // the block-diagram heap is loaded first
  kCatNeverRemote = 0x08,      // refused to a remote client (1032)
  kCatObjMgrMark = 0x10,       // carried into the object manager's description
  kCatCodeGenMark = 0x20,      // writing property nodes marked; automation dispatch kind
  kCatCustomControlOK = 0x40,  // allowed on a VI of kind 6
  kCatDiagramVIOK = 0x80,      // allowed on a VI of kind 4
  // Served to a remote client only when the setting kRemoteRiskyMethodsKey is
  // on (off unless set): the methods that write files at a path the caller
  // names, which a remote client could aim anywhere the engine may write, and
  // the one that carries a VI password in the clear.
  kCatRemoteOptIn = 0x100,
};

// Value types of the catalogue: indices into the standard type table.
namespace kxcat {
enum : int32 {
  TNone = -1,
  TVoid = 0,
  TI16 = 2,
  TI32 = 3,
  TU32 = 7,
  TStr = 15,
  TBool = 16,
  TPath = 31,
  TStrArray = 25,
  TU8Array = 28,
  TI32Array = 42,
  TI16Array = 44,
  TU32Array = 96,
  TPathArray = 121,
  TAppRef = 91,
  TVIRef = 114,
  TPoint = 93,
  TRect = 109,
  TExecState = 115,
  TPrintFormat = 117,
  THTMLImageFormat = 118,
  TPriority = 119,
  TExecSystem = 120,
  TLinkRecordArray = 122,
  TAppKind = 123,
  TOSTarget = 124,
  TCPUTarget = 125,
  TMonitorArray = 126,
  TVIType = 128,
  TLockState = 129,
  TConPaneData = 130,
  TControlValueArray = 131,
  TMetrics = 132,
};
}  // namespace kxcat

// A property: its texts' string list (item 1 name, 2 description; -1 for a
// placeholder), value type, flags, access (0 read, 1 read and write, 4 a VI
// reference answered both ways) and name (null for a placeholder).
struct PropInfo {
  int32 textListID;
  int32 typeIndex;
  uInt32 flags;
  uInt32 access;
  const char *name;
};

// A method parameter: its type and direction; row 0 of a method is its
// result (void when it returns nothing).
enum : int32 { kParamIn = 1, kParamOut = 2 };
struct MethodParam {
  int32 typeIndex;
  int32 direction;
};

// A method: its texts' string list (items 3 onward name the parameters),
// flags, parameter rows (the result included), the count of trailing
// parameters the object manager carries, the rows and the name.
struct MethodInfo {
  int32 textListID;
  uInt32 flags;
  int32 paramCount;
  int32 trailingCount;
  const MethodParam *params;
  const char *name;
};

// One object class: the reference type that designates an object of it and
// its properties and methods, each numbered from its first number.
struct CatalogClass {
  int32 classTypeIndex;
  int32 propCount;
  int32 firstPropID;
  const PropInfo *props;
  int32 methodCount;
  int32 firstMethodID;
  const MethodInfo *methods;
};

// The records are read by the object manager's start-up walk, by the code
// generator and over the automation bridge as 32-bit words.
static_assert(sizeof(PropInfo) == 20 && sizeof(MethodParam) == 8 && sizeof(MethodInfo) == 24 &&
                  sizeof(CatalogClass) == 28,
              "the catalogue's records are 32-bit words");

enum : int32 { kCatalogAppClass = 0, kCatalogVIClass = 1, kCatalogClassCount = 2 };

// The class records, kCatalogClassCount of them.
const CatalogClass *CatalogClasses();

// The record of number id of a class; null for a class outside 0..1 or a
// number outside its range. Placeholders are found like any record.
const PropInfo *GetPropertyInfo(int32 classIndex, int32 id);
const MethodInfo *GetMethodInfo(int32 classIndex, int32 id);
// The standard type descriptor of a property's value, or of row `row` of a
// method's parameters (0 the result); null when there is no such entry or it
// has no type.
ConstTDPtr GetPropertyType(int32 classIndex, int32 id);
ConstTDPtr GetMethodParamType(int32 classIndex, int32 id, int32 row);

// The VI server's error for an operation refused to a remote client.
constexpr MgErr kRefusedToRemote = 1032;
// The setting (a Boolean key, off when missing) that lets remote clients use
// the entries marked kCatRemoteOptIn.
extern const uInt8 kRemoteRiskyMethodsKey[];

// Whether an entry with these flags may be served: 0, or kRefusedToRemote for
// a remote client when the entry is never served remotely, or is marked
// kCatRemoteOptIn while the setting is off. Local callers are never refused.
MgErr CatalogRemoteCheck(uInt32 flags, Bool32 remote);
// The same for a catalogue entry by number; an unknown entry gives mgArgErr.
MgErr CheckRemotePropertyAccess(int32 classIndex, int32 id, Bool32 remote);
MgErr CheckRemoteMethodAccess(int32 classIndex, int32 id, Bool32 remote);

// ---- The VI server's class descriptors ----
// The descriptors through which the VI server, the property and invoke
// nodes, the TCP server and the automation server know the two classes are
// the catalogue's records: one table serves them all.
using ServerClassDesc = CatalogClass;
using ServerAttrDesc = PropInfo;
using ServerMethodDesc = MethodInfo;
using ServerArgDesc = MethodParam;

// The class descriptors, kCatalogClassCount of them (0 the application, 1
// the VI).
inline const ServerClassDesc *ServerClassDescs() { return CatalogClasses(); }
// Entry i of the standard type table the descriptors' type indices name.
inline ConstTDPtr ServerTypeTable(int32 index) { return TDTableEntry(index); }

// A property value as it travels through the VI server: read (get non-zero)
// or write, the selector, and the value in its type's layout (null skips the
// entry in application vectors).
struct AttrVectorEntry {
  int32 get;
  int32 selector;
  void *value;
};
// A method argument: two words the server does not use, then the
// argument's data (null when not wired); slot 0 is the return value.
struct MethodArgSlot {
  int32 reserved[2];
  void *data;
};

// The VI server's error codes (texts in 'STR#' 10002, item code - 999).
enum : MgErr {
  kSrvBadState = 1000,
  kSrvNotExecutable = 1003,
  kSrvNotInMemory = 1004,
  kSrvBadAppRefnum = 1025,
  kSrvBadVIRefnum = 1026,
  kSrvWrongReservation = 1027,
  kSrvBadPropSelector = 1028,
  kSrvPropReadOnly = 1029,
  kSrvReservedElsewhere = 1030,
  kSrvConPaneMismatch = 1031,
  kSrvAccessDenied = 1032,
  kSrvWrongVIKind = 1035,
  kSrvBadMethodSelector = 1036,
  kSrvBadProtocol = 1037,
  kSrvArgMissing = 1038,
  kSrvAborted = 1039,
  kSrvPasswordNeeded = 1040,
  kSrvWrongPassword = 1041,
  kSrvRecursiveCall = 1042,
  kSrvPropNotSupported = 1043,
  kSrvLocked = 1044,
};
constexpr int32 kServerErrorTexts = 10002;

// Whether the selector of class 0 or 1 has a descriptor with the flag bit;
// false outside the class's range.
Bool32 AttrHasFlag(int32 classIndex, int32 selector, uInt32 bit);
Bool32 MethodHasFlag(int32 classIndex, int32 selector, uInt32 bit);

// Registers the two classes with the object manager, once: 0, 2 on memory
// failure or the object manager's error. Later calls do nothing.
MgErr ServerPublishClasses();
// Installs the publishing as the object manager's engine classes and as the
// start-up step that builds them.
void InstallServerClasses();
// Lets the next call publish again (tests that reset the object manager).
void ServerForgetPublishedForTest();
