// External code modules: the load method of 'KXSB' modules (the platform
// record checked, the module prepared against the run-time routine table,
// code-interface-node modules kept in the temporary code file, the module
// published or its link information read) and the loading or clearing of
// a code interface node's module from its menu.
#include <cstring>

#include "bigendian.h"
#include "mainchain.h"
#include "kxcode.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "failurelog.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "pathowner.h"

namespace {

// One module name finds three resources: the platform record, the code and the link information.
// The code's type also serves as the file type for the file prompt in LoadCINCode.
constexpr int32 kPLAT = kx::FourCC("PLAT"), kKXSB = kx::FourCC("KXSB"), kLIsb = kx::FourCC("LIsb");
constexpr uInt32 kCINMagic = kx::FourCC("CIN ");
// Byte offsets of a code interface node's module path and name.
constexpr int32 kCINPathByte = 52, kCINNameByte = 60, kCINNodeMinSize = kCINNameByte + 32;

// Text n of the loader's list formatted with up to two strings or a number.
void LoaderAlert(int32 item, const char *fallback, ConstPStr a, ConstPStr b = nullptr, long number = 0) {
  uInt8 f[256], text[256];
  if (!MainResChain() || GetMainResString(kLoaderTextList, item, f) != mgNoErr || !f[0]) {
    const size_t n = std::strlen(fallback);
    // The fallback becomes a Pascal string, whose length byte limits it to 255 characters.
    f[0] = uInt8(n);
    std::memcpy(f + 1, fallback, n);
  }
  // The strings given choose the form: two strings, one string, or the number when a is null.
  if (b) PPrintfp(text, f, a, b);
  else if (a) PPrintfp(text, f, a);
  else PPrintfp(text, f, number);
  LoadAlert(text);
}


void MissingModuleAlert(Path file, ConstPStr module) {
  DBPrintf("RGetNamed error");
  uInt8 fileName[256] = {0};
  if (file && FIsAPath(file)) FNamePtr(file, fileName);
  if (fileName[0]) LoaderAlert(9, "The code module %p is missing from %p.", module, fileName);
  else LoaderAlert(8, "The code module %p is missing.", module);
}

}  // namespace

// On success the caller gets the prepared header and the module is in the link tables. For modules
// other than CIN ones the file may be closed and *rf set to 0, even when a later step fails, so
// callers must look at *rf again after an error too.
MgErr LoadExternalCodeModule(ResFileRefNum *rf, Path path, ConstPStr module, KXSBHeader **moduleOut, int32 *id,
                             int32 *linkStatus, Bool32 cinOnly) {
  *moduleOut = nullptr;
  *id = 0;
  if (linkStatus) *linkStatus = 0;
  if (!rf || !*rf || !module || !module[0]) return mgArgErr;
  // One limit for module names: longer names could never be found again.
  if (module[0] > kCodeModuleNameMax) {
    LoaderAlert(7, "A code module's name may have at most %ld characters.", nullptr, nullptr, kCodeModuleNameMax);
    return fNotFound;
  }
  UHandle plat = nullptr;
  if (RGetNamed(*rf, kPLAT, module, &plat) != mgNoErr) {
    MissingModuleAlert(path, module);
    return rNotFound;
  }
  int32 size = 0;
  RSize(plat, &size);
  // The size is tested first, so a record shorter than four bytes counts as another platform and
  // is not read past its end.
  const bool forUs = size >= 4 && std::memcmp(*plat, "i386", 4) == 0;
  RRelease(plat);
  // A module for another platform is refused without an alert, unlike a missing one, though both
  // give rNotFound.
  if (!forUs) return rNotFound;
  UHandle resource = nullptr;
  MgErr err = RGetNamed(*rf, kKXSB, module, &resource);
  if (err) {
    MissingModuleAlert(path, module);
    return err;
  }
  // The id is asked for while the handle still belongs to the resource file; the next call takes
  // it out of that file.
  RGetInfo(resource, id, nullptr, nullptr);
  // Detaching gives the handle to the owner below, which frees it on each return, and lets it
  // outlive the closing of the file further down.
  RDetach(resource);
  AZHandleOwner code(resource);
  AZHandleOwner li;
  // Missing link information is no error: li stays empty and the module is published directly near
  // the end.
  if (RGetNamed(*rf, kLIsb, module, &resource) == mgNoErr) {
    RDetach(resource);
    li.reset(resource);
    if (LinkRenameInfo(li.get(), module) != mgNoErr) {
      *id = 0;
      return rNotFound;
    }
  }
  KXSBHeader *header = nullptr;
  // From here on the header exists apart from its owner objects, so each later failure has to call
  // UnloadExtCode before returning.
  err = PrepExternalCode(code.get(), &header, module, 0, KXRTTbl());
  if (err) {
    if (err == 76) LoaderAlert(3, "The code module %p is too old to be loaded.", module);
    else if (err == 86) LoaderAlert(4, "The code module %p needs a newer engine.", module);
    else if (err == 75) LoaderAlert(5, "A code module could not be written to a temporary file.", nullptr);
    *id = 0;
    return err;
  }
  uInt32 magic = 0;
  std::memcpy(&magic, &header->magic, 4);
  // The magic is read as big-endian bytes, so the comparison does not depend on the host's byte
  // order.
  const bool cin = kx::LoadBE<uInt32>(reinterpret_cast<const uInt8 *>(&magic)) == kCINMagic;
  // This test has to wait until the module is prepared, because the magic is read from the header;
  // a refusal therefore unloads it again.
  if (!cin && cinOnly) {
    UnloadExtCode(header);
    LoaderAlert(12, "Only code interface node modules can be loaded here.", nullptr);
    *id = 0;
    return rNotFound;
  }
  header->callerNumber = 0;
  if (cin) {
    // Kept in the temporary code file under that file's next id.
    int32 kept = 0;
    // This needs the code handle, so it comes before code.reset(). The id it gives becomes
    // callerNumber, which stays 0 for other modules.
    if ((err = KeepModuleInTempFile(module, code.get(), &kept)) != mgNoErr) {
      UnloadExtCode(header);
      *id = 0;
      return err;
    }
    header->callerNumber = kept;
  }
  code.reset();
  // The VI file being read stays open for the rest of its load.
  if (!cin && *rf != LoadingContextFile()) {
    RCloseFile(*rf);
    *rf = 0;
  }
  // The link tables know the module by its header's address, carried as a 32-bit value to match
  // the i386 platform accepted above.
  const int32 value = int32(reinterpret_cast<intptr_t>(header));
  if (li) {
    const int32 status = LinkReadInfo(value, li.get(), path, kLinkCodeKXSB);
    li.reset();
    if (status == kLinkInfoDamaged) {
      UnloadExtCode(header);
      *id = 0;
      return rNotFound;
    }
    // With link information the caller gets the linker's own status; without it the status is 2.
    if (linkStatus) *linkStatus = status;
  } else {
    // The public of a module owns its path.
    PathOwner own;
    if (path) {
      // If no path can be allocated, own stays empty and the module is published without one
      // rather than failing the load.
      own.reset(FNotAPath(nullptr));
      if (own) FPathCpy(own.get(), path);
    }
    int32 index = 0;
    if (LinkAddPublic(value, module, nullptr, kLinkCodeKXSB, own.get(), &index)) {
      UnloadExtCode(header);
      *id = 0;
      return mFullErr;
    }
    own.release();  // the public keeps it
    if (linkStatus) *linkStatus = 2;
  }
  *moduleOut = header;
  return mgNoErr;
}

// Everything that can refuse the request, from the prompt to the name checks, comes before the
// undo backup, so a cancelled or rejected choice leaves the node as it was.
MgErr LoadCINCode(OHeap heap, int32 node, Path path, Bool32 clear) {
  if (!heap || !node || GetOHeapObjSize(heap, node) < kCINNodeMinSize) return mgArgErr;
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi) return mgArgErr;
  uInt8 oldName[32], newName[256] = {0};
  // The old name is copied out because the pointer into the heap may not hold across the calls
  // that follow.
  std::memcpy(oldName, *heap + node + kCINNameByte, 32);
  if (oldName[0] > kCodeModuleNameMax) oldName[0] = kCodeModuleNameMax;
  PathOwner chosen;
  if (!clear) {
    chosen.reset(FNotAPath(nullptr));
    if (!chosen) return mFullErr;
    // An existing file is taken without asking; any other path only gives the prompt its starting
    // point.
    if (path && FExists(path) == 1) {
      FPathCpy(chosen.get(), path);
    } else {
      if (path) FPathCpy(chosen.get(), path);
      const int32 r = PromptForFile(chosen.get(), kKXSB, nullptr);
      // Only 1 means that a file was chosen. 0 is reported as lack of memory, and other answers as
      // not found.
      if (r != 1) return r == 0 ? mFullErr : fNotFound;
    }
    uInt8 file[256];
    FNamePtr(chosen.get(), file);
    // For "add.ksb" the length is 7, so bytes 4 to 7 are compared with ".ksb" in any case.
    // Requiring more than 4 characters leaves at least one for the name.
    const bool ksb = file[0] > 4 && (std::tolower(file[file[0] - 3]) == '.' && std::tolower(file[file[0] - 2]) == 'k' &&
                                     std::tolower(file[file[0] - 1]) == 's' && std::tolower(file[file[0]]) == 'b');
    if (!ksb) {
      LoaderAlert(6, "A code module's file name must end in \".ksb\".", nullptr);
      return fNotFound;
    }
    // One limit for the name without its extension, the one the node keeps.
    if (file[0] - 4 > kCodeModuleNameMax) {
      LoaderAlert(7, "A code module's name may have at most %ld characters.", nullptr, nullptr, kCodeModuleNameMax);
      return fNotFound;
    }
    // "add.ksb" gives 7 - 4 = 3, so the module is called "add".
    newName[0] = uInt8(file[0] - 4);
    std::memcpy(newName + 1, file + 1, newName[0]);
  }
  if (auto *undo = ObjEditHooks().undoBackupObj) undo(heap, node);
  // Each data space that has a dispose procedure runs it now, while the old module is still linked
  // to the node.
  for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS)
    if (DSOf(d)->procs[viCodeDisposeProc]) ExecDisposeDS(DSOf(d));
  uInt8 viName[256];
  std::memcpy(viName, Rec(vi)->name, 256);
  const int32 owner = int32(reinterpret_cast<intptr_t>(heap));
  if (oldName[0]) {
    RemExtern(owner, node, viName, kLinkCodeBDHP, oldName, kLinkCodeKXSB);
    const bool same = !clear && newName[0] == oldName[0] && std::memcmp(newName + 1, oldName + 1, oldName[0]) == 0;
    int32 index = 0;
    // The public goes when the node is cleared or the same name is loaded again, so that AddExtern
    // below does not meet the old entry. A different new name leaves the old entry in place.
    if ((clear || same) && LinkLookupPublic(oldName, kLinkCodeKXSB, &index)) LinkRemovePublic(oldName, kLinkCodeKXSB);
  }
  ClearFoundFolders();
  uInt8 *name = *heap + node + kCINNameByte;
  if (clear) {
    // A zero length marks the node as having no module, and the next call then skips the RemExtern
    // step.
    name[0] = 0;
    return mgNoErr;
  }
  AddExtern(owner, node, viName, kLinkCodeBDHP, newName, nullptr, kLinkCodeKXSB, chosen.get(), chosen.get());
  ClearFoundFolders();
  Path *stored = reinterpret_cast<Path *>(*heap + node + kCINPathByte);
  Path old = nullptr;
  std::memcpy(&old, stored, sizeof old);
  if (old) FDisposePath(old);
  // The address is worked out again because disposing of the old path may have moved the heap.
  stored = reinterpret_cast<Path *>(*heap + node + kCINPathByte);
  const Path kept = chosen.release();  // the node's own now
  std::memcpy(stored, &kept, sizeof kept);
  name = *heap + node + kCINNameByte;
  std::memcpy(name, newName, size_t(newName[0]) + 1);
  return mgNoErr;
}
