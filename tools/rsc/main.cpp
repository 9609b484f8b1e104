// rsc: compiles resource descriptions to a resource file, and describes a
// resource file as text.
//
//   rsc compile -o OUT.rsc IN.rtx...   (the texts in order make one file)
//   rsc dump IN.rsc [-o OUT.rtx]       (text to standard output without -o)
//   rsc --help
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replacefile.h"
#include "rsctext.h"

namespace {

// The text files are named ".rtx", as the engine's own sources are.
const char kUsage[] =
    "usage: rsc compile -o OUT.rsc IN.rtx...\n"
    "       rsc dump IN.rsc [-o OUT.rtx]\n"
    "       rsc --help\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ReadAll(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The output replaces its file whole through the platform's replace helper,
// so a failed run never leaves a half-written file that the build would take
// as up to date, and a link at the output's name is followed, not replaced.
bool WriteAll(const std::string &path, const void *bytes, size_t n) {
  return kxplat::ReplaceFileContents(path, bytes, n) == 0;
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help") {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      output = argv[++i];
    else
      inputs.push_back(argv[i]);
  }
  if (command == "compile") {
    if (output.empty() || inputs.empty()) return Usage();
    std::vector<rsc::Source> sources;
    for (const std::string &in : inputs) {
      rsc::Source src{in, FolderOf(in), {}};
      if (!ReadAll(in, &src.text)) {
        std::fprintf(stderr, "rsc: cannot read %s\n", in.c_str());
        return 1;
      }
      sources.push_back(std::move(src));
    }
    kx::rsrc::FileContents file;
    std::string error;
    if (!rsc::Compile(sources, &file, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<uint8> bytes;
    if (MgErr err = kx::rsrc::WriteFile(file, &bytes)) {
      std::fprintf(stderr, "rsc: cannot lay out the file (error %d)\n", int(err));
      return 1;
    }
    if (!WriteAll(output, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "rsc: cannot write %s\n", output.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "dump") {
    if (inputs.size() != 1) return Usage();
    std::string bytes;
    if (!ReadAll(inputs[0], &bytes)) {
      std::fprintf(stderr, "rsc: cannot read %s\n", inputs[0].c_str());
      return 1;
    }
    kx::rsrc::FileContents file;
    if (MgErr err = kx::rsrc::ParseFile(reinterpret_cast<const uint8 *>(bytes.data()),
                                        bytes.size(), &file)) {
      std::fprintf(stderr, "rsc: %s is not a readable resource file (error %d)\n",
                   inputs[0].c_str(), int(err));
      return 1;
    }
    const std::string text = rsc::Describe(file);
    if (output.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return WriteAll(output, text.data(), text.size()) ? 0 : 1;
  }
  return Usage();
}
