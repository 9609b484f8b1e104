// Files of the application folder (the debug file, reports).
#include "appfolder.h"

#include <cstring>
#include <mutex>
#include <string>

#include "hostpath.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgstring.h"

namespace kx {
namespace {

struct AppFolderState {
  std::mutex lock;
  std::string override;
};

AppFolderState &State() {
  static AppFolderState *state = new AppFolderState;  // lives until the process ends
  return *state;
}

// The folder in which CreateAppFolderFile makes its files: the application
// folder, or the folder a test chose. False when no path can be made.
bool AppFolderPath(Path folder) {
  std::string host;
  {
    std::lock_guard<std::mutex> g(State().lock);
    host = State().override;
  }
  if (host.empty()) return FAppPath(folder) == mgNoErr;
  std::string text;
  Path made = folder;
  return kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok &&
         FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()),
                     &made) == mgNoErr;
}

}  // namespace

void SetAppFolderOverride(const std::string &hostFolder) {
  std::lock_guard<std::mutex> g(State().lock);
  State().override = hostFolder;
}

}  // namespace kx

extern "C" MgErr CreateAppFolderFile(ConstCStr name, FileDesc *fd) {
  if (!fd) return mgArgErr;
  *fd = nullptr;
  const int32 length = name ? StrLen(name) : 0;
  if (length == 0 || length > 255) return mgArgErr;
  uInt8 pname[256];
  pname[0] = static_cast<uInt8>(length);
  std::memcpy(pname + 1, name, static_cast<size_t>(length));
  Path path = FEmptyPath(nullptr);
  if (!path) return mFullErr;
  MgErr err = mFullErr;  // the path cannot be built
  if (kx::AppFolderPath(path) && FAppendName(path, pname) == mgNoErr)
    err = FCreateAlways(fd, path, FGetDefPerm(0666), openReadWrite, denyNeither, nullptr);
  FDisposePath(path);
  return err;
}
