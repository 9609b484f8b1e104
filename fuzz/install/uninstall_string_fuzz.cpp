// An uninstaller's command as the registry gives it: the folder found is
// never longer than the room, lies between "-f" and "\deisl" of the text, and
// nothing is found without both markers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "products.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = data[0];
  const std::string_view command(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string path = "x";
  const bool found = qvinst::PathFromUninstallString(command, room, &path);
  if (!found) {
    if (!path.empty()) std::abort();
    return 0;
  }
  if (path.size() > room) std::abort();
  const std::size_t option = command.find("-f");
  if (option == std::string_view::npos) std::abort();
  // The folder starts after the first "-f" (and one quote) and ends at the
  // first "\deisl" after that.
  std::size_t start = option + 2;
  if (start < command.size() && command[start] == '"') ++start;
  if (command.substr(start, path.size()) != path || command.compare(start + path.size(), 6, "\\deisl") != 0 ||
      command.find("\\deisl", start) != start + path.size())
    std::abort();
  return 0;
}
