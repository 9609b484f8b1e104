// The camera set-up interface's readers of outside text: serial texts of a
// camera file with a number put in, the camera's answers on the serial line
// (matched against the expected response, error texts built from them),
// escape coding of any text, and attribute names and values from the caller
// set and read by name.
//
// Input: four texts separated by zero bytes: command, expected response,
// the camera's answer, an attribute name; then the value text. The first
// byte picks how the camera answers and which number goes in.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cfm.h"
#include "digitalblock.h"
#include "fuzztemp.h"
#include "scriptedline.h"
#include "vyradll.h"

namespace {

constexpr std::uint32_t kSession = 3;

const char kCamera[] =
    "CameraFile (4.20) {\n"
    "   Type (Digital)\n   Manufacturer (F)\n   Model (F)\n"
    "   InterfaceInfo (2874) {\n      BitDepth (12)\n   }\n"
    "   Attribute (Gain) { Value (Integer) { Min (-100) Max (255) Increment (1)\n"
    "      Display { Multiplier (0.5) Precision (2) } Default (10) Current (12)\n"
    "      Action (Serial) { Command (G%+05d\\r) Response (g%x\\r) } } }\n"
    "   Attribute (Mode) { Value (List) {\n"
    "      Name (Fast) { Attribute (Speed) { Value (Integer) { Min (1) Max (9) Increment (1) Default (3)\n"
    "         Current (3) Action (Clock) { ValueFrequency } } } }\n"
    "      Name (Slow) { Action (Interface, 2874) { BitDepth (10) } }\n"
    "      Default (Fast) Current (Fast) } }\n"
    "}\n";

PCI_VYRA_DIGITAL_CAMERA *Block() {
  static PCI_VYRA_DIGITAL_CAMERA *block = [] {
    const std::string path = std::string(kxfuzz::TempFolder()) + "/f.cam";
    std::ofstream(path, std::ios::binary) << kCamera;
    auto *b = new PCI_VYRA_DIGITAL_CAMERA{};
    b->Size = 976;
    if (LoadTextCamera(64, path.c_str(), b, 976) != 0) std::abort();
    unlink(path.c_str());
    return b;
  }();
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::string> parts(5);
  std::size_t part = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && part < 4) {
      ++part;
      continue;
    }
    parts[part] += static_cast<char>(data[i]);
  }
  const int value = static_cast<int>(mode) * 97 - 5000;

  // Serial texts with the number put in: at most 255 characters, and a text
  // that is refused leaves the result alone.
  std::string command = "kept", response = "kept";
  const bool commandOk = FormatSerialText(parts[0], value, &command);
  const bool responseOk = FormatSerialText(parts[1], value, &response);
  if (commandOk && command.size() > 255) std::abort();
  if (!commandOk && command != "kept") std::abort();
  if (responseOk && response.size() > 255) std::abort();

  // Escape coding fits the documented room.
  std::vector<char> coded(4 * parts[2].size() + 1);
  cfmConvertEscapeCodes(parts[2].c_str(), coded.data());
  if (std::strlen(coded.data()) >= coded.size()) std::abort();

  vyradll::ScriptedCameraLine line;
  line.AddSession(kSession, 1);
  if (!vyradll::Attach(&line)) std::abort();
  vyradll::ClearSerialErrors();
  if (commandOk && responseOk) {
    switch (mode & 3) {
      case 0: line.Expect(command, parts[2], mode & 4 ? 5000 : 0); break;
      case 1: line.ExpectNoData(command); break;
      case 2: line.ExpectTimeout(command, parts[2]); break;
      default: line.ExpectWriteFailure(command, static_cast<std::int32_t>(0xBFF60001)); break;
    }
    const VyraStatusCode status = SerialExchange(kSession, command.c_str(), response.c_str(), 1000, 0);
    // A wrong or missing answer must never pass.
    if (status == 0 && !response.empty() && ((mode & 3) != 0 || parts[2].substr(0, 255) != response))
      std::abort();
    if (vyradll::LastSerialErrorText(kSession).size() > 255) std::abort();
  }

  // Names and values from the caller; the camera's answers are whatever the
  // script holds (mostly nothing).
  PCI_VYRA_DIGITAL_CAMERA *block = Block();
  std::uint32_t changes = 0;
  cfmSetCameraAttributeString(kSession, block, 976, parts[3].c_str(), parts[4].c_str(), &changes, 64);
  char text[64];
  cfmGetCameraAttributeString(kSession, block, 976, parts[3].c_str(), text, sizeof text, 64);
  double number;
  cfmGetCameraAttributeNumeric(kSession, block, 976, parts[3].c_str(), &number, 64);
  vyradll::Detach();
  return 0;
}
