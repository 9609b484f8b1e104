// Prints the resources of the primitive table as resource text: per row
// (under its resID) the icon family, the string list (name, an empty second
// name, the terminal names in slot order, a description line) and the
// description list; the connector panes 'CPAN' 4800 and up; string list 799.
// The build compiles its output into the main resource file, so that the
// texts, icons and panes come from the one table in primdefs.h.
#include <cstdio>
#include <string>

#include "primdefs.h"

namespace {

using namespace kxprim;

std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "Inputs: a, b. Outputs: c." from the real terminals of a row.
std::string Description(const RowDef &r) {
  std::string in, out;
  for (int s = 0; s < r.terms.count; ++s) {
    const SlotDef &d = r.terms.slots[s];
    if (d.flags & kSlotEmpty) continue;
    std::string &to = (d.flags & kSlotOutput) ? out : in;
    if (!to.empty()) to += ", ";
    to += d.name;
  }
  std::string text;
  if (!in.empty()) text += "Inputs: " + in + ".";
  if (!out.empty()) text += std::string(text.empty() ? "" : " ") + "Outputs: " + out + ".";
  return text;
}

// A 32 x 32 icon: a frame, the group as a bar of its number of blocks along
// the top, and the resID's 16 bits as two rows of blocks below.
void Icon(FILE *out, const RowDef &r) {
  uint32_t rows[32] = {};
  rows[0] = rows[31] = 0xFFFFFFFFu;
  for (int y = 1; y < 31; ++y) rows[y] = 0x80000001u;
  auto block = [&](int y, int x) {
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) rows[y + dy] |= 0x80000000u >> (x + dx);
  };
  for (int g = 0; g < r.group; ++g) block(3, 3 + 4 * g);
  const uint16_t id = static_cast<uint16_t>(r.resID);
  for (int bit = 0; bit < 16; ++bit)
    if (id & (0x8000 >> bit)) block(bit < 8 ? 12 : 20, 3 + 3 * (bit % 8));
  std::fprintf(out, "resource 'ICN#' %d name %s {\n", r.resID, Quoted(r.name).c_str());
  for (int half = 0; half < 2; ++half)
    for (int y = 0; y < 32; y += 4)
      std::fprintf(out, "  uint32 0x%08X 0x%08X 0x%08X 0x%08X\n", half ? 0xFFFFFFFFu : rows[y],
                   half ? 0xFFFFFFFFu : rows[y + 1], half ? 0xFFFFFFFFu : rows[y + 2],
                   half ? 0xFFFFFFFFu : rows[y + 3]);
  std::fprintf(out, "}\n");
}

// A pane in the connector-pattern layout: its id, the 32 x 32 square, the
// symmetry class 0 (no orientation counts as another), the orientation 0,
// the inputs (the left column) and the count; per slot a free link, flag
// and state words 0, then the slot's rectangle.
void Pane(FILE *out, const PaneDef &p) {
  std::fprintf(out, "resource 'CPAN' %d name \"Connector pane %d\" {\n", kPaneResBase + p.k, p.k);
  std::fprintf(out, "  uint32 %d\n  int16 0 0 32 32\n  uint8 0 0 %d %d\n", kPaneResBase + p.k, p.slots / 2, p.slots);
  for (int s = 0; s < p.slots; ++s) {
    const SlotRect r = PaneSlotRect(p.slots, s);
    std::fprintf(out, "  uint32 0\n  int16 0 0 %d %d %d %d\n", r.top, r.left, r.bottom, r.right);
  }
  std::fprintf(out, "}\n");
}

}  // namespace

int main(int argc, char **argv) {
  FILE *out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "# Generated from engine/kxsource/exec/primdefs.h: the icons, texts and connector\n"
                    "# panes of the primitive table.\n");
  for (const RowDef &r : kPrimRows) {
    Icon(out, r);
    const std::string description = Description(r);
    std::fprintf(out, "resource 'STR#' %d name %s {\n  strings {\n    %s\n    \"\"\n", r.resID,
                 Quoted(r.name).c_str(), Quoted(r.name).c_str());
    for (int s = 0; s < r.terms.count; ++s) std::fprintf(out, "    %s\n", Quoted(r.terms.slots[s].name).c_str());
    std::fprintf(out, "    %s\n  }\n}\n", Quoted(description).c_str());
    std::fprintf(out, "resource 'LST#' %d name %s {\n  lstrings {\n    %s\n  }\n}\n", r.resID,
                 Quoted(r.name).c_str(), Quoted(description).c_str());
  }
  for (const PaneDef &p : kPanes) Pane(out, p);
  std::fprintf(out, "resource 'STR#' %d name \"Indexed cluster elements\" {\n  strings {\n", kIndexedNamesList);
  for (const char *n : kIndexedNames) std::fprintf(out, "    %s\n", Quoted(n).c_str());
  std::fprintf(out, "  }\n}\n");
  const bool ok = std::ferror(out) == 0;
  if (out != stdout) std::fclose(out);
  return ok ? 0 : 1;
}
