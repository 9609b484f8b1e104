// The whole camera-file reader: text in, a camera object out. A camera that
// loads must save (or be refused only for a line that would grow too long,
// its file left as it was), the saved file must load again, and saving that
// gives the same bytes: nothing that reads may write what cannot be read. The loaded objects' own operations (windows, merges, lookups by name,
// pulse-generator times) run over what was read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "attribute.h"
#include "attrlookup.h"
#include "camerainfo.h"
#include "fuzztemp.h"
#include "interfaceinfo.h"
#include "list.h"
#include "pgaction.h"
#include "stream.h"
#include "value.h"

namespace {

const char* Folder() { return kxfuzz::TempFolder(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "camfile_reader: %s: %s\n", what, detail.c_str());
  std::abort();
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

void ExerciseProgram(const CameraAction* action, std::vector<CameraAttribute>* attributes) {
  const auto* pg = dynamic_cast<const CameraActionPG*>(action);
  if (!pg) return;
  for (int line = 0; line < CameraActionPG::kLines; ++line)
    for (int t = 0; t <= pg->GetNumberOfTransitions(line); ++t) pg->GetTransitionTime(line, t, attributes);
}

// Every attribute looked up by its own name; every list entry made current
// once; every program evaluated against the whole attribute list.
void ExerciseAttributes(std::vector<CameraAttribute>* list, std::vector<CameraAttribute>* all, int depth) {
  if (!list || depth > 8) return;
  for (CameraAttribute& attribute : *list) {
    char text[16];
    bool numeric = false;
    FindAttributeText(UpperCase(attribute.Name()), all, text, sizeof text, &numeric, false);
    FindAttributeText(UpperCase(attribute.Name()), all, text, sizeof text, &numeric, true);
    CameraValue* value = attribute.Value();
    if (!value) continue;
    if (std::vector<CameraAction*>* actions = value->CurrentActions())
      for (CameraAction* action : *actions) ExerciseProgram(action, all);
    ExerciseAttributes(value->GetSubAttributes(), all, depth + 1);
    if (auto* entries = dynamic_cast<CameraValueList*>(value)) {
      const std::vector<std::string> names = entries->Names();
      for (const std::string& name : names) {
        entries->SetCurrentValue(name);
        if (std::vector<CameraAction*>* actions = entries->CurrentActions())
          for (CameraAction* action : *actions) ExerciseProgram(action, all);
      }
      entries->Reset();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = std::string(Folder()) + "/input.cam";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  {
    CameraInfo camera(path, false);
    if (camera.IsValid()) {
      if (camera.WriteFile("")) {
        const std::string saved = ReadAll(path);
        CameraInfo again(path, false);
        if (!again.IsValid()) Fail("a saved camera did not load", again.GetErrorMessage() + "\n" + saved);
        if (!again.WriteFile("")) Fail("a reloaded camera did not save", again.GetErrorMessage());
        if (ReadAll(path) != saved) Fail("saving the reloaded camera changed the file", saved);
      } else {
        // Escape coding (or deeper indentation) can make what was read from
        // one line too long for any line: that save is refused, and the file
        // stays as it was.
        const std::string error = camera.GetErrorMessage();
        const std::string tooLong = " is too long to be written.";
        if (error.size() < tooLong.size() ||
            error.compare(error.size() - tooLong.size(), tooLong.size(), tooLong) != 0)
          Fail("a loaded camera did not save", error);
        if (ReadAll(path) != std::string(reinterpret_cast<const char*>(data), size))
          Fail("a refused save changed the file", error);
      }
      CameraInfo copy(camera);
      copy.UpdateObjectFromAttributes();
      ExerciseSections(copy);
      ExerciseProgram(copy.GetDefaultPGAction(), &copy.GetAttributes());
      ExerciseAttributes(&copy.GetAttributes(), &copy.GetAttributes(), 0);
    }
  }
  CameraInfo partial(path, true);
  std::remove(path.c_str());
  return 0;
}
