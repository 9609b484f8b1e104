// The device manager's drivers: code modules that external code and VIs
// open by name and unit and then drive with write, read, control, status
// and abort requests, synchronously or asynchronously. A driver asks for
// service by posting kMsgDriver (1025) to the main window with the device
// handle as its second parameter; the frame window hands it to ProdDriver.
//
// A driver module is a 'KXSB' resource named after the driver in a resource
// file of type 'KXSB' of the same name in the library folder, signature
// 'DRVR'. Its entry routine (C convention, no arguments), called once after
// loading, returns its routine table; the routines use the C convention.
#pragma once

#include <cstddef>

#include "mgextcode.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgthread.h"
#include "mgtypes.h"

struct DevParamBlock;

typedef UHandle DevHandle;

// The driver's routines, in the order its entry routine lists them.
struct DrvrRoutines {
  // 0 on success; may set the device's id.
  int32 (*open)(DevHandle device, int32 window, int32 message, int16 unit);
  // Starts or performs a request; sets the block's result, 1 while the
  // request goes on.
  void (*request)(DevParamBlock *block);
  // Lets the driver progress its requests; non-zero when one has completed.
  int32 (*service)(int16 unit);
  // Non-zero on failure.
  int32 (*close)(DevHandle device, int16 unit);
};
typedef DrvrRoutines *(*DrvrEntry)();

// The caller's request block: the manager fills the fields below; what
// follows them is the driver's protocol.
struct DevParamBlock {
  int32 word0;               // set to 0
  int16 unit;
  int16 window;              // the low half of the main window handle
  DevParamBlock *next;       // the pending list
  Occurrence occurrence;     // fired when the request completes (0: none)
  int32 code;                // kDevWrite ... kDevAbortCode
  int16 result;              // kDevInProgress while the request goes on
  int16 pad;
};
static_assert(offsetof(DevParamBlock, unit) == 4 && offsetof(DevParamBlock, window) == 6 &&
                  offsetof(DevParamBlock, next) == 8 && offsetof(DevParamBlock, occurrence) == 12 &&
                  offsetof(DevParamBlock, code) == 16 && offsetof(DevParamBlock, result) == 20 &&
                  sizeof(DevParamBlock) == 24,
              "the request block's fields");

// Request codes and the in-progress result.
enum : int32 {
  kDevAbortCode = 0,
  kDevWrite = 2,
  kDevRead = 3,
  kDevControl = 4,
  kDevStatus = 5,
};
constexpr int16 kDevInProgress = 1;
// The result a request aborted before it ended is completed with.
constexpr int16 kDevAborted = 43;

// One open device, in the AZ handle that is the device handle. A driver's
// open may set `id`, which notifications name the device by; the rest is
// the manager's.
struct DevRecord {
  uint8 name[256];  // Str255: the driver's name
  int16 unit;
  int16 id;  // -1 until the driver's open sets it
  KXSBHeader *driver;  // the module; its driverWord counts its devices
  int32 (*open)(DevHandle, int32, int32, int16);
  int32 (*close)(DevHandle, int16);
  int32 (*service)(int16);
  void (*request)(DevParamBlock *);
  DevParamBlock *pending;  // requests still in progress (manager mutex)
  MgEvent *idleEvent;      // signalled whenever a user of the device finishes
  MgMutex *driverMutex;    // held around every call into the driver
  int32 busy;              // calls inside the device (manager mutex)
  int32 closing;           // a close has begun (manager mutex)
};
static_assert(offsetof(DevRecord, unit) == 256 && offsetof(DevRecord, id) == 258 &&
                  offsetof(DevRecord, driver) == 260,
              "the device record's fields a driver may read");

// The manager's start and shut-down (the managers' start and exit): the
// device list and its mutex; the shut-down closes every device first.
MgErr DevListInit();
void DevListShutdown();
// "useAsyncDeviceCalls", read by the clock's start.
void DevSetUseAsyncCalls(Bool32 on);
Bool32 DevUseAsyncCalls();

extern "C" {
DevHandle DevOpen(ConstPStr name, int16 unit, int32 *error);
int16 DevWrtRd(DevHandle device, DevParamBlock *block, int32 read, int32 asynchronous, Occurrence occurrence);
int16 DevCtrlStat(DevHandle device, DevParamBlock *block, int32 control, int32 asynchronous,
                  Occurrence occurrence);
MgErr DevAbort(DevHandle device, DevParamBlock *block);
MgErr DevClose(DevHandle device);
void ProdDriver(DevHandle device);
// Stores the main window handle; returns the message that fires an
// occurrence on the user-interface thread.
int32 GetKXAppWindHandle(int32 *window);
}

// The open device whose driver set this id, or null.
DevHandle DevFindById(int16 id);
// Whether the device list holds this handle (tests).
bool DevIsOpen(DevHandle device);
// The number of open devices.
int32 DevCount();

// Loading a driver module by name from the library folder: the module, its
// routine table in *routines, its device count (driverWord) 0; null on any
// failure, which is printed. UnloadDRVR releases it.
KXSBHeader *LoadDRVR(ConstPStr name, DrvrRoutines **routines);
// LoadDRVR up to the signature check, without calling the module: the
// prepared module, or null with the failure printed.
KXSBHeader *ReadDRVR(ConstPStr name);
void UnloadDRVR(KXSBHeader *module);
// Whether a driver name can name a module file: not empty, no folder
// separators, no "..".
bool DevDriverNameOk(ConstPStr name);

// The library folder: "libdir" when it names a folder, else the
// application's folder. SetLibDirPath (null: forget) sets it instead.
MgErr GetLibDirPath(Path out);
void SetLibDirPath(Path folder);
