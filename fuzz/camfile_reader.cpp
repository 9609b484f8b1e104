// The whole camera-file reader: text in, a camera object out, written back
// and read again when it loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "interfaceinfo.h"

namespace {

// One folder per run, removed at exit; kept in a plain array so that it is
// still there when the exit handler runs.
char folder[] = "/tmp/camfile-fuzz-XXXXXX";

const char* Folder() {
  static const bool made = [] {
    if (!mkdtemp(folder)) std::abort();
    std::atexit([] { rmdir(folder); });
    return true;
  }();
  (void)made;
  return folder;
}

// The interface sections' own operations: the normalised window, copies,
// and the merge of every section into every other one.
void ExerciseSections(const CameraInfo& camera) {
  std::vector<VyraInterfaceInfo*>* sections = camera.GetInterfaceInfo();
  if (!sections) return;
  for (VyraInterfaceInfo* section : *sections) {
    std::uint32_t left, top, width, height;
    section->GetAcquisitionWindow(left, top, width, height);
    VyraInterfaceInfo* copy = section->clone();
    if (!copy) continue;
    for (VyraInterfaceInfo* other : *sections) copy->UpdateFromObject(other);
    copy->GetMaxImageSize(width, height);
    copy->SetAcquisitionWindow(left, top, width - left, height - top);
    copy->GetAcquisitionWindow(left, top, width, height);
    delete copy;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = std::string(Folder()) + "/input.cam";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  CameraInfo camera(path, false);
  if (camera.IsValid() && camera.WriteFile("")) {
    CameraInfo again(path, false);
    CameraInfo copy(again);
    copy.UpdateObjectFromAttributes();
    ExerciseSections(copy);
  }
  CameraInfo partial(path, true);
  std::remove(path.c_str());
  return 0;
}
