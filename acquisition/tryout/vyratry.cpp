// vyratry: what trying the acquisition software on simulated boards needs
// beyond the delivered programs (tools/try-boards.sh runs it):
//
//   vyratry set-value KEY NAME TEXT   a text value under HKEY_LOCAL_MACHINE\KEY
//   vyratry camera-file NAME          a standard RS-170 camera file NAME in the
//                                     installation's DATA folder
//   vyratry fpga-images FOLDER        "tolmar.bin" and "colorspace.bin", images
//                                     the simulated boards' FPGAs accept
//   vyratry snap INTERFACE FILE.pgm   one image of the board behind INTERFACE,
//                                     on the machine KX_MACHINE describes,
//                                     through the driver interface library
//
// Every failure is one line on the error stream, "vyratry: ..."; the status
// is 0, 1 for a failure, 64 for a command line it does not know.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fpgaloader.h"
#include "imgr.h"
#include "imgrstate.h"
#include "machine.h"
#include "registry.h"
#include "replacefile.h"
#include "vyraboard.h"
#include "vyraclient.h"
#include "vyradll.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 64;

const char kUsageText[] =
    "usage: vyratry set-value KEY NAME TEXT\n"
    "       vyratry camera-file NAME\n"
    "       vyratry fpga-images FOLDER\n"
    "       vyratry snap INTERFACE FILE.pgm\n";

int Fail(const std::string &line) {
  std::fprintf(stderr, "vyratry: %s\n", line.c_str());
  return kFailed;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

int SetValue(const std::string &key, const std::string &name, const std::string &text) {
  const std::int32_t r =
      kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, key.c_str(), name.c_str(), kxplat::kRegSz,
                             reinterpret_cast<const std::uint8_t *>(text.c_str()), std::uint32_t(text.size() + 1));
  if (r != kxplat::kRegSuccess) {
    const std::string why = kxplat::RegistryProblem();
    return Fail("the value \"" + name + "\" of \"HKEY_LOCAL_MACHINE\\" + key + "\" could not be set: error " +
                std::to_string(r) + (why.empty() ? "" : " (" + why + ")"));
  }
  return 0;
}

int CameraFile(const std::string &name) {
  IMGR_OBJECT *camera = nullptr;
  VyraStatusCode status = imgrNewCamera(&camera, 1, VyraCameraRS170);
  if (status == 0) status = imgrSaveCamera(camera, name.c_str());
  if (camera) imgrDispose(camera);
  if (status != 0) {
    char data[kImgrMaxPath] = "";
    imgrGetDataPath(data);
    return Fail("the camera file \"" + name + "\" could not be written to the DATA folder \"" + data + "\": status " +
                Hex(status));
  }
  return 0;
}

// Two different valid configurations, so that a board's record shows which
// image went where.
int FpgaImages(const std::string &folder) {
  const struct {
    const char *name;
    std::vector<std::uint32_t> payload;
  } images[] = {{"tolmar.bin", {0x11111111, 0x22222222, 0x3}}, {"colorspace.bin", {0xC0C0C0C0, 0x5, 0x6, 0x7, 0x8}}};
  for (const auto &image : images) {
    const std::vector<std::uint8_t> bytes = vyraboard::FpgaImage(image.payload);
    const std::string path = folder + "/" + image.name;
    if (const int err = kxplat::ReplaceFileContents(path, bytes.data(), bytes.size()))
      return Fail("the FPGA image \"" + path + "\" could not be written: " + std::strerror(err));
  }
  return 0;
}


std::string StatusLine(vyradll::Status status) {
  char text[vyradll::kErrorTextSize] = "";
  imgShowError(status, text);
  return "status " + Hex(static_cast<std::uint32_t>(status)) + " (" + text + ")";
}

int Snap(const std::string &name, const std::string &file) {
  const auto machine = kxmachine::ProgramMachine();
  if (!machine->Problem().empty()) return Fail("the machine KX_MACHINE describes: " + machine->Problem());
  if (machine->BoardCount() == 0) return Fail("the machine KX_MACHINE describes has no board");
  using vyradll::DriverClient;
  std::uint32_t interface = 0, session = 0, width = 0, height = 0;
  vyradll::Status status = imgInterfaceOpen(name.c_str(), &interface);
  if (status != 0) {
    char data[kImgrMaxPath] = "";
    imgrGetDataPath(data);
    return Fail("the interface \"" + name + "\" (its file in the DATA folder \"" + data + "\") does not open: " +
                StatusLine(status));
  }
  std::vector<std::uint8_t> image;
  {
    kxmachine::VideoFeeder feeder(*machine);
    status = imgSessionOpen(interface, &session);
    if (status == 0) status = imgGetAttribute(session, DriverClient::kAttrWidth, &width);
    if (status == 0) status = imgGetAttribute(session, DriverClient::kAttrHeight, &height);
    if (status == 0 && (width == 0 || height == 0 || width > 8192 || height > 8192)) status = -1;
    if (status == 0) {
      image.assign(std::size_t(width) * height, 0);
      void *into = image.data();
      status = imgSnap(session, &into);
    }
  }
  if (session) imgClose(session, 1);
  imgClose(interface, 1);
  if (status != 0) return Fail("no image came from \"" + name + "\": " + StatusLine(status));
  // A binary grey map: a header and the rows, one byte a pixel.
  std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  pgm.append(reinterpret_cast<const char *>(image.data()), image.size());
  if (const int err = kxplat::ReplaceFileContents(file, pgm.data(), pgm.size()))
    return Fail("the image file \"" + file + "\" could not be written: " + std::strerror(err));
  std::printf("%s: %u x %u, 8 bits a pixel, from interface \"%s\"\n", file.c_str(), width, height, name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "set-value") return SetValue(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == "camera-file") return CameraFile(args[1]);
  if (args.size() == 2 && args[0] == "fpga-images") return FpgaImages(args[1]);
  if (args.size() == 3 && args[0] == "snap") return Snap(args[1], args[2]);
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  std::fputs(kUsageText, stderr);
  return kUsage;
}
