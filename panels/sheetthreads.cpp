// The sheet threads: a user-interface thread per sheet that the explorer
// provider opens, sharing the caller's block under the block's mutex.
//
// The lock: WaitForMutex gives up after 5000 ms when asked to wait forever.
// A thread that went on then would touch the block unlocked and release a
// mutex it does not own, so the threads wait again until they own it; only
// a handle that cannot be waited on at all (WAIT_FAILED) lets them go on,
// since there is no lock to keep, and they release only what they own.
#include <cstdio>
#include <memory>

#include "sheets.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

class Lock {
 public:
  Lock(HANDLE mutex, const char *name) : mutex_(mutex) {
    for (;;) {
      const DWORD result = WaitForMutex(mutex, INFINITE, name);
      if (OwnsAfterWait(result)) {
        owned_ = true;
        return;
      }
      if (result != WAIT_TIMEOUT) return;
    }
  }
  ~Lock() { Release(); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  void Release() {
    if (owned_) ::kxplat::ReleaseMutex(mutex_);
    owned_ = false;
  }

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

// The resource module for the thread's templates, put back at the end.
class ResourceScope {
 public:
  ResourceScope() : saved_(AfxGetResourceHandle()) { AfxSetResourceHandle(VyraPanelsModule()); }
  ~ResourceScope() { Restore(); }
  ResourceScope(const ResourceScope &) = delete;
  ResourceScope &operator=(const ResourceScope &) = delete;
  void Restore() {
    if (!restored_) AfxSetResourceHandle(saved_);
    restored_ = true;
  }

 private:
  HINSTANCE saved_;
  bool restored_ = false;
};

// A sheet by the block's type. Types whose sheet comes later are refused
// with a line on the error stream; 4 and 16 have none, silently.
std::unique_ptr<CVyraSheet> MakeSheet(const PropSheetThreadParam &b, bool camera) {
  const std::string caption = SheetCaptionText(b.caption);
  std::string why;
  auto sheet = camera ? MakeCameraSheet(b.interfaceType, caption.c_str(), 1, &why)
                      : MakeInterfaceSheet(b.interfaceType, caption.c_str(), b.interfaceRecord, 1, &why);
  const bool known = b.interfaceType == 1 || b.interfaceType == 2 || b.interfaceType == 8 || b.interfaceType == 32 ||
                     b.interfaceType == 64;
  if (!sheet && known) std::fprintf(stderr, "VyraPanels: %s; no sheet opens\n", why.c_str());
  return sheet;
}

struct ThreadKind {
  const char *firstLock, *secondLock;
  bool camera;
};
constexpr ThreadKind kInterfaceThread{"MxDlgIntfProc1", "MxDlgIntfProc2", false};
constexpr ThreadKind kCameraThread{"MxDlgCamProc1", "MxDlgCamProc2", true};

UINT RunSheetThread(PropSheetThreadParam *b, const ThreadKind &kind) {
  ResourceScope resources;
  std::unique_ptr<CVyraSheet> sheet;
  {
    Lock lock(b->mutex, kind.firstLock);
    if (kind.camera && b->cameraPresent == 0) {
      resources.Restore();
      return 0;
    }
    CWnd *parent = b->parentWindow ? CWnd::FromHandle(b->parentWindow) : nullptr;
    sheet = MakeSheet(*b, kind.camera);
    if (sheet && !sheet->m_hWnd) {
      if (!sheet->Create(parent, kPopupSheetStyle, 0)) {
        sheet.reset();
      } else {
        sheet->SetFrameHandle(b->frameWindow);
        sheet->SetNodeId(b->nodeId);
        sheet->InitSheet(b->interfaceRecord, static_cast<int>(b->channel));
        if (sheet->HasCameraOperations()) sheet->InitSheet(static_cast<CameraInfo *>(b->cameraObject));
        sheet->SetRunMode(b->runMode);
      }
    }
    resources.Restore();
    if (sheet) {
      b->sheetWindow = sheet->m_hWnd;
      sheet->SetWindowPos(nullptr, b->x, b->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      if (b->showFlag) sheet->ShowWindow(SW_SHOW);
      else if (b->readyEvent) ::kxplat::SetEvent(b->readyEvent);
    }
  }
  // The sheet runs without the lock until WM_CLOSE, OK or Cancel.
  if (sheet) sheet->RunModalLoop(0);
  Lock lock(b->mutex, kind.secondLock);
  if (sheet) {
    if (--b->openCount == 0) b->sheetWindow = 0;
    if (sheet->m_hWnd && ::kxplat::IsWindow(sheet->m_hWnd)) sheet->DestroyWindow();
    sheet.reset();
  }
  return 0;
}

// The thread object leaves its handle to the caller, who may wait on it
// and closes it (CloseObjectHandle): the block keeps a handle that stays
// valid after the thread has ended.
class SheetThread : public CWinThread {
 public:
  SheetThread(AFX_THREADPROC proc, void *block) : CWinThread(proc, block) {}
  ~SheetThread() override { m_hThread = 0; }
};

void StartThread(void *block, AFX_THREADPROC proc) {
  auto *b = static_cast<PropSheetThreadParam *>(block);
  if (!b) return;
  auto *thread = new SheetThread(proc, block);
  if (!AfxBeginThread(thread, 0, 0, CREATE_SUSPENDED, nullptr)) {
    b->threadHandle = 0;
    return;
  }
  // Stored before the thread runs: it may end, and its object go, at once.
  b->threadHandle = thread->m_hThread;
  thread->ResumeThread();
}

}  // namespace

UINT InterfacePropertiesThreadProc(void *block) {
  return RunSheetThread(static_cast<PropSheetThreadParam *>(block), kInterfaceThread);
}

UINT CameraPropertiesThreadProc(void *block) {
  return RunSheetThread(static_cast<PropSheetThreadParam *>(block), kCameraThread);
}

extern "C" void CreateInterfacePropertiesThread(void *block) { StartThread(block, InterfacePropertiesThreadProc); }

extern "C" void CreateCameraPropertiesThread(void *block) { StartThread(block, CameraPropertiesThreadProc); }

}  // namespace vyrapanels
