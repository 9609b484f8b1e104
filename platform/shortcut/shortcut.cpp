/*
 * Converts between the text of a shortcut file and the engine path it leads to. ParseShortcut
 * holds the rules of the form. WriteShortcut sends the text built by ShortcutText back through
 * ParseShortcut before it touches the disk, so what a reader would refuse is not written.
 * ResolveShortcutFile reads a bounded part of the file, parses it and then looks for the target on
 * the host. No state is kept between calls.
 */
#include "shortcut.h"

#include <sys/stat.h>

#include <cstdio>

#include "hostpath.h"
#include "replacefile.h"

namespace kxplat {
namespace {

constexpr std::string_view kFirstLine = "KXSHORTCUT 1";
constexpr std::string_view kTargetKey = "target=";
constexpr size_t kMaxFileSize = 4096;
constexpr size_t kMaxTarget = 259;

// The next line of the text without its line end; false at the end.
bool NextLine(std::string_view &rest, std::string_view *line) {
  if (rest.empty()) return false;
  const size_t lf = rest.find('\n');
  *line = rest.substr(0, lf);
  // Without an LF the rest is the last line; a text that ends in LF gives no empty line after it.
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

}  // namespace

ShortcutStatus ParseShortcut(std::string_view bytes, std::string *target) {
  if (bytes.size() > kMaxFileSize || bytes.find('\0') != std::string_view::npos)
    return ShortcutStatus::badFormat;
  std::string_view rest = bytes, line;
  if (!NextLine(rest, &line) || line != kFirstLine) return ShortcutStatus::badFormat;
  bool found = false;
  std::string_view value;
  while (NextLine(rest, &line)) {
    if (line.substr(0, kTargetKey.size()) != kTargetKey) continue;
    if (found) return ShortcutStatus::badFormat;
    found = true;
    value = line.substr(kTargetKey.size());
  }
  // NextLine has taken one CR off the end, so a CR found here is part of the value itself.
  if (!found || value.empty() || value.size() > kMaxTarget || value.find('\r') != value.npos)
    return ShortcutStatus::badFormat;
  // Assigned after the whole text has passed, so that a refused text leaves *target as it was.
  if (target) target->assign(value);
  return ShortcutStatus::ok;
}

std::string ShortcutText(std::string_view target) {
  std::string text(kFirstLine);
  text += "\n";
  text += kTargetKey;
  text += target;
  text += "\n";
  return text;
}

ShortcutStatus WriteShortcut(std::string_view link, std::string_view target) {
  std::string host;
  if (EngineTextToHost(link, &host) != HostPathStatus::ok) return ShortcutStatus::notFound;
  std::string check;
  const std::string text = ShortcutText(target);
  // An empty target or one of 260 bytes is refused here, while the old file is still untouched.
  if (ParseShortcut(text, &check) != ShortcutStatus::ok) return ShortcutStatus::badFormat;
  // Replaced whole (replacefile.h): a shortcut that is being replaced leads
  // to its old target or its new one, never nowhere.
  return ReplaceFileContents(host, text.data(), text.size()) == 0 ? ShortcutStatus::ok : ShortcutStatus::notFound;
}

ShortcutStatus ResolveShortcutFile(std::string_view link, std::string *target) {
  std::string host;
  if (EngineTextToHost(link, &host) != HostPathStatus::ok) return ShortcutStatus::notFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return ShortcutStatus::notFound;
  // Tested before fopen, since opening a named pipe for reading would block until a writer came.
  if (!S_ISREG(st.st_mode)) return ShortcutStatus::badFormat;
  FILE *f = std::fopen(host.c_str(), "rb");
  if (!f) return ShortcutStatus::notFound;
  // One byte more than a shortcut may hold tells a file that is too long.
  char buf[kMaxFileSize + 1];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::string found;
  const ShortcutStatus status = ParseShortcut(std::string_view(buf, n), &found);
  if (status != ShortcutStatus::ok) return status;
  std::string targetHost;
  if (EngineTextToHost(found, &targetHost) != HostPathStatus::ok ||
      stat(targetHost.c_str(), &st) != 0)
    return ShortcutStatus::broken;
  if (target) *target = found;
  return ShortcutStatus::ok;
}

}  // namespace kxplat
