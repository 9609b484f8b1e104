// Prints the configuration key names of the engine's key table as resource
// text: string list 11400, item n naming key n (numbers without a key are
// empty items). The build compiles its output into the main resource file,
// so that the names and the engine's table of kinds and defaults come from
// the one table in cfgkeys.def.
#include <cstdio>
#include <map>
#include <string>

namespace {

std::string Quoted(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  std::map<int, const char *> names;
#define SysColor(index) 0
#define CFGKEY(number, ident, name, kind, def) names[number] = name;
#include "cfgkeys.def"
#undef CFGKEY
#undef SysColor
  FILE *out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "# Generated from engine/kxsource/settings/cfgkeys.def: the names of the configuration\n"
               "# keys addressed by number.\n"
               "resource 'STR#' 11400 name \"Configuration keys\" {\n  strings {\n");
  const int last = names.empty() ? 0 : names.rbegin()->first;
  for (int n = 1; n <= last; ++n) {
    auto it = names.find(n);
    std::fprintf(out, "    %s\n", Quoted(it == names.end() ? "" : it->second).c_str());
  }
  std::fprintf(out, "  }\n}\n");
  const bool ok = std::ferror(out) == 0;
  if (out != stdout) std::fclose(out);
  return ok ? 0 : 1;
}
