// The IVI class-file writer: an object-manager class file of a driver class
// made from the driver's attribute file and include file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kxarchive.h"
#include "kxivi.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

// Longest super line, counted without the comma and line end that close a wrapped line.
constexpr int32 kSuperWidth = 79;
// With the seven characters of "super: " in front, a name cut to 40 takes 47 of the 79, so one
// name alone fits on a line.
constexpr size_t kSuperNameMax = 40;

// Order matters here: an attribute line stores its type as a position in this table, and the
// attribute parser tests positions 3 to 5 (v, p, uc8) to drop value sets. New types must go after
// those entries.
std::vector<IviTypeName> MakeTypeNames() {
  std::vector<IviTypeName> t = {{"i", "iL"}, {"d", "fD"}, {"s", "string"}, {"v", "void"},
                                {"p", "void"}, {"uc8", "uB"}, {"ViAccessMode", "uL"}};
  // Names are kept for the life of the process.
  static std::vector<std::unique_ptr<std::string>> names;
  // Each string has its own heap object, so the c_str() pointer put into the table stays valid
  // when the names vector grows and moves its elements.
  auto add = [&t](const std::string &name, const char *type) {
    names.push_back(std::make_unique<std::string>(name));
    t.push_back({names.back()->c_str(), type});
  };
  // For example, base Int32 gives ViInt32 as iL, ViInt32[] as iL1D, and ViPInt32 and ViAInt32 both
  // as void.
  auto four = [&add](const char *base, const char *plain, const char *array) {
    const std::string b(base);
    add("Vi" + b, plain);
    add("Vi" + b + "[]", array);
    add("ViP" + b, "void");
    add("ViA" + b, "void");
  };
  auto three = [&add](const char *base, const char *plain) {
    const std::string b(base);
    add("Vi" + b, plain);
    add("ViP" + b, "void");
    add("ViA" + b, "void");
  };
  four("UInt32", "uL", "uL1D");
  four("Int32", "iL", "iL1D");
  four("UInt16", "uW", "uW1D");
  four("Int16", "iW", "iW1D");
  four("UInt8", "uB", "uB1D");
  four("Int8", "iB", "iB1D");
  four("Char", "iB", "iB1D");
  four("Byte", "uB", "uB1D");
  three("Addr", "void");
  four("Real32", "fS", "void");
  four("Real64", "fD", "fD1D");
  for (const char *b : {"Buf", "String", "Rsrc"}) three(b, "string");
  four("Boolean", "bool", "bool1D");
  for (const char *b : {"Status", "Version", "Object", "Session"}) three(b, "uL");
  three("ConstString", "string");
  return t;
}

// A name that can stand between the class file's double quotes on one line.
bool Quotable(std::string_view s) {
  if (s.empty()) return false;
  // Bytes from 0x80 up are accepted. Without the unsigned cast they could be negative and compare
  // below 0x20.
  for (char c : s)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// Line ends of a text become CR LF (CR LF and LF CR count as one).
void AppendLines(std::string &out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Only a different second character is swallowed, so CR LF is one line end while LF LF stays
      // two.
      if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
      out += "\r\n";
    } else {
      // A double quote would end the quoted help text early, so it is written as an apostrophe.
      out += c == '"' ? '\'' : c;
    }
  }
}

// Builds the help text of a value set once and keeps it in the set, since several attributes can
// refer to the same set. Changes to the items after the first call do not show. The value vector
// of the set's kind must hold one entry per item, at the same index. An item On with value 1 and
// description Enabled becomes "On 1", a line end, then "Enabled".
const std::string &ValueSetText(IviValueSet &set) {
  if (set.textBuilt) return set.classText;
  std::string &t = set.classText;
  char number[64];
  for (size_t i = 0; i < set.items.size(); ++i) {
    if (i) t += "\n\n";
    t += set.items[i].name;
    t += ' ';
    switch (set.kind) {
      case kIviDouble: std::snprintf(number, sizeof number, "%g", set.doubles[i]); t += number; break;
      case kIviString: t += '"' + set.strings[i] + '"'; break;
      default:
        // The cast prints the 32-bit pattern: 255 becomes 0xff and -1 becomes 0xffffffff.
        if (set.hex) std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(set.ints[i]));
        else std::snprintf(number, sizeof number, "%d", static_cast<int>(set.ints[i]));
        t += number;
        break;
    }
    if (!set.items[i].description.empty()) t += '\n' + set.items[i].description;
  }
  set.textBuilt = true;
  return t;
}

// The tests stop at the first mismatch, the closing zero included, so a name shorter than three
// characters is not read past its end.
bool StartsWithIvi(const char *name) {
  return std::tolower(static_cast<unsigned char>(name[0])) == 'i' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 'v' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'i';
}

// Lists the include files whose names begin with ivi, in any case, without their extensions.
// Includes ivi.h, stdio.h and iviDmm.h give "super: ivi, iviDmm". With no such include nothing is
// written.
void SuperLine(std::string &out, const CIncludeList *includes) {
  if (!includes || !includes->names) return;
  std::string line;
  for (int32 i = 0; i < includes->count; ++i) {
    const char *include = (*includes->names)[i];
    if (!include || !StartsWithIvi(include)) continue;
    std::string_view name(include);
    // With no dot in the name, find gives the largest size_t and the minimum falls back to 40.
    name = name.substr(0, std::min(name.find('.'), kSuperNameMax));
    if (line.empty()) {
      line = "super: ";
      // The 2 is the comma and blank. A line of 70 characters takes a name of 7 (79) but wraps
      // before a name of 8 (80).
      line += name;
    } else if (static_cast<int32>(line.size() + 2 + name.size()) > kSuperWidth) {
      out += line + ",\r\n";
      // Seven blanks put continued names under the first name after "super: ".
      line = std::string(7, ' ');
      line += name;
    } else {
      line += ", ";
      line += name;
    }
  }
  if (!line.empty()) out += line + "\r\n";
}

}  // namespace

// The table is built on the first call and then shared; positions in it stay fixed for the rest of
// the process.
const std::vector<IviTypeName> &IviTypeNames() {
  static const std::vector<IviTypeName> table = MakeTypeNames();
  return table;
}

// Compares without regard to case, so viint32 finds ViInt32. The result is a position in
// IviTypeNames(), or -1 for an unknown word.
int32 IviTypeIndex(std::string_view word) {
  const auto &table = IviTypeNames();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string_view name(table[i].name);
    if (name.size() != word.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(word[k]));
    if (same) return static_cast<int32>(i);
  }
  return -1;
}

// Works in two passes: the first resolves the attribute IDs into the file's lines, the second
// writes the text from them. A refused prefix leaves the output string untouched, but running out
// of memory can leave it partly filled.
MgErr BuildIviClassText(std::string_view prefix, IviAttributeFile *file, const CSymbolList *symbols,
                        const CIncludeList *includes, std::string *out) {
  if (!file || !out) return mgArgErr;
  // The prefix names the class between quotes: a quote or a line end in it
  // would let the file add lines of its own.
  if (!Quotable(prefix)) {
    DBPrintf("IVI class file: the instrument prefix cannot name a class");
    return mgArgErr;
  }
  try {
    for (IviGroup &group : file->groups)
      for (IviAttrLine &line : group.lines) {
        uInt32 id = 0;
        // An ID that cannot be evaluated is no error; the attribute is still written, with "<no
        // Id>" in its place.
        line.idFound = !line.isClass && !line.constant.empty() && EvalConstExpr(line.constant.c_str(), kNumU32, &id, symbols);
        line.id = line.idFound ? id : 0;
      }
    std::string &t = *out;
    t.clear();
    t += "library: ivi.dll\r\ngetFunction: Ivi_GetAttribute\r\nsetFunction: Ivi_SetAttribute\r\n";
    t += "class: \"" + std::string(prefix) + "\"\r\n";
    uInt32 major = 0, minor = 0;
    // The version line depends on the major number alone: without it there is no line, and without
    // the minor number the line ends after the major one.
    if (EvalConstExpr("iviMajorVersion", kNumU32, &major, symbols)) {
      t += "version: " + std::to_string(major);
      if (EvalConstExpr("iviMinorVersion", kNumU32, &minor, symbols)) t += "." + std::to_string(minor);
      t += "\r\n";
    }
    SuperLine(t, includes);
    for (const IviFunctionLine &f : file->functions) {
      // Function lines that follow each other directly share one group. Only the first of them
      // writes it, otherwise its attributes would appear once per function.
      if (f.indexInGroup != 0 || f.group < 0 || f.group >= static_cast<int32>(file->groups.size())) continue;
      for (IviAttrLine &line : file->groups[static_cast<size_t>(f.group)].lines) {
        // Access 0 comes from the word "hidden", which keeps an attribute out of the class file.
        if (line.isClass || line.access == 0 || line.typeIndex < 0) continue;
        if (!Quotable(line.name)) {
          DBPrintf("IVI class file: attribute %s left out: its name cannot stand in quotes", line.constant.c_str());
          continue;
        }
        // Get alone gives readonly, set without get gives writeonly. Other combinations stay
        // readwrite, also get with a further bit.
        const char *access = "readwrite";
        if (line.access == kIviGet) access = "readonly";
        else if (!(line.access & kIviGet) && (line.access & kIviSet)) access = "writeonly";
        char id[16] = "<no Id>";
        // Eight hexadecimal digits with leading zeros: 255 becomes 000000ff.
        if (line.idFound) std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(line.id));
        t += "attribute: \"" + line.name + "\"\t\"" + line.name + "\"\t" +
             IviTypeNames()[static_cast<size_t>(line.typeIndex)].classType + " " + access + " local " + id;
        std::string sets;
        // A negative entry means no value set.
        for (int32 k : line.valueSets)
          if (k >= 0 && k < static_cast<int32>(file->valueSets.size()))
            sets += ValueSetText(file->valueSets[static_cast<size_t>(k)]);
        if (!line.description.empty() || !sets.empty()) {
          std::string help = line.description;
          if (!help.empty() && !sets.empty()) help += '\n';
          help += sets;
          // The enclosing quotes are added outside AppendLines, which would turn them into
          // apostrophes.
          t += " \"";
          AppendLines(t, help);
          t += '"';
        }
        t += "\r\n";
      }
    }
    return mgNoErr;
  } catch (const std::bad_alloc &) {
    return mFullErr;
  } catch (const std::length_error &) {
    return mFullErr;
  }
}

// The whole text is built in memory first, so a failure there returns before the class file is
// touched.
MgErr WriteIviClassFile(Path classPath, std::string_view prefix, IviAttributeFile *file, const CSymbolList *symbols,
                        const CIncludeList *includes) {
  if (!classPath) return mgArgErr;
  std::string text;
  if (MgErr err = BuildIviClassText(prefix, file, symbols, includes, &text)) return err;
  // The length is passed on as an int32; a larger size would not fit.
  if (text.size() > 0x7fffffff) return mFullErr;
  return ReplaceFileWith(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), classPath);
}

// Reads the attribute file, then writes the class file next to the output library, under the
// library's name with the extension rc. The caller's include list gains iviResourceMgr.h, so that
// name can appear in the super line, and it stays there if a later step fails.
MgErr ImportIviAttributes(Path attrPath, Path outputLibrary, std::string_view prefix, const CSymbolList *symbols,
                          CIncludeList *includes) {
  if (!attrPath || !outputLibrary || !includes) return mgArgErr;
  DBPrintf("processing sub file %z", attrPath);
  IviAttributeFile *file = nullptr;
  if (MgErr err = ReadIviAttributeFile(attrPath, &file)) return err;
  // From here on the owner frees the parsed file on every return.
  std::unique_ptr<IviAttributeFile, void (*)(IviAttributeFile *)> owner(file, DisposeIviAttributeFile);
  if (MgErr err = AddIncludeName(includes, "iviResourceMgr.h")) return err;
  uInt8 pname[256] = {};
  if (FNamePtr(outputLibrary, pname) != mgNoErr) return mgArgErr;
  const std::string name = IviReplaceExtension(std::string_view(reinterpret_cast<char *>(pname + 1), pname[0]), "rc");
  // The length must fit in the one leading byte of the name, and the new extension can make the
  // name longer: 254 characters without a dot become 257.
  if (name.size() > 255) return mgArgErr;
  uInt8 newName[256];
  newName[0] = static_cast<uInt8>(name.size());
  std::memcpy(newName + 1, name.data(), name.size());
  Path classPath = FEmptyPath(nullptr);
  if (!classPath) return mFullErr;
  // Each step runs only if the one before succeeded, so the path is disposed of in a single place.
  MgErr err = FDirName(outputLibrary, classPath);
  if (!err) err = FAppendName(classPath, newName);
  if (!err) err = WriteIviClassFile(classPath, prefix, file, symbols, includes);
  FDisposePath(classPath);
  return err;
}
