// The standard type descriptors, the alignment self-check descriptor and
// the start-up self-check. The descriptors are written below in a compact
// notation and assembled once, before main, into one constant block:
//   v i8 i16 i32 i64 u8 u16 u32 u64 f32 f64 x c32 c64 cx   numerics (x: extended)
//   b bool (0x21)   s string   p path   h opaque handle   bs 0x33   bs7 0x37   V OLE variant
//   {a,b}  cluster      U{a}  union      [n]T  array of n variable dimensions
//   F32  fixed block of 32 bytes         fn  function type without terminals
//   rK  refnum of kind K; r1(T) datalog record; r6<Instr> class name; r7x0F class
//       record of one byte; r8.1 VI-server subkind 1; r8.2(T) subkind 2 with connector T
//   e8/e16/e32("a","b")  enumerations    xu(2^-1,3^2)  extended with unit terms
// After a type: "name" gives it a name, ~ an empty name; *N repeats the
// element N times. A leading * gives every element at any depth an empty
// name, except inside arrays; a leading ! also sets flag 0x80 on every
// descriptor inside the outer one.
#include <cstring>
#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgprintf.h"

namespace {

using Bytes = std::vector<uInt8>;

// The two bytes at `at` must exist already. Sizes and counts are patched through here once the
// contents they describe have been appended.
void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
void Add16(Bytes &b, int32 v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
void Add32(Bytes &b, int32 v) {
  b.resize(b.size() + 4);
  kx::TDPut32(b.data() + b.size() - 4, v);
}
// The padding looks at the length of the whole buffer, not of the string, so the descriptor ends
// on an even length whatever came before. On an even buffer the name "code" takes 1 + 4 bytes and
// one zero, six in all.
void AddPStrPadded(Bytes &b, const std::string &s) {
  b.push_back(static_cast<uInt8>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  if (b.size() & 1) b.push_back(0);
}

// Recursive descent over one cursor, `p_`, which the methods share and advance. Type builds a
// header and body, Element adds the name, the flags and the size, and Elements strings the results
// together for clusters and unions. Parsing uses up the cursor, so an object serves for one Parse.
class Notation {
 public:
  explicit Notation(const char *text) : p_(text) {}

  Bytes Parse() {
    bool autoNames = false, flag80 = false;
    // The two leading marks are read in this order only: "*!" works, "!*" does not.
    if (*p_ == '*') autoNames = true, ++p_;
    if (*p_ == '!') flag80 = true, ++p_;
    std::vector<Bytes> list = Element(autoNames, flag80, 0);
    // Exactly one element must result and no text may be left over. A text such as "v*0" yields
    // none, and the caller then gets a bare four-byte header of code 0 instead of an empty vector.
    if (list.size() != 1 || *p_) DBAssert("tdtable.cpp", __LINE__, "bad standard descriptor notation");
    return list.empty() ? Bytes{4, 0, 0, 0} : list[0];
  }

 private:
  const char *p_;

  // Steps over one character, never past the end of the text.
  void Step() {
    if (*p_) ++p_;
  }
  // Steps over the closing character `c`; a text ending before it is bad.
  void Expect(char c) {
    if (*p_ == c) {
      ++p_;
      return;
    }
    DBAssert("tdtable.cpp", __LINE__, "unclosed standard descriptor notation");
  }
  // The cursor moves only when the whole word matches, so failed attempts can be chained. Callers
  // that ignore the result treat the word as optional, as with the commas between elements.
  bool Eat(const char *word) {
    size_t n = std::strlen(word);
    if (std::strncmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  // A decimal number, held below 2^24 (no count or code of a descriptor
  // comes near it).
  int32 Number() {
    // Without digits the result is 0. The sign is needed for unit exponents such as 2^-1.
    bool neg = Eat("-");
    int32 v = 0;
    while (*p_ >= '0' && *p_ <= '9') {
      v = v * 10 + (*p_++ - '0');
      // Testing after each digit keeps the arithmetic in range: v is below 2^24 before the
      // multiplication, so v * 10 + 9 stays below 2^28. Once the limit is hit, the remaining
      // digits are skipped so that they are not taken for the next word.
      if (v >= kNumberLimit) {
        DBAssert("tdtable.cpp", __LINE__, "number too large in standard descriptor notation");
        v = kNumberLimit;
        while (*p_ >= '0' && *p_ <= '9') ++p_;
      }
    }
    return neg ? -v : v;
  }
  static constexpr int32 kNumberLimit = 1 << 24;
  // Bounds the recursion of Type, which nested clusters, arrays and refnum types all pass through.
  static constexpr int kDepthLimit = 512;
  // Skips the opening character unseen, so the same routine reads "..." and <...>. A backslash
  // followed by 0 becomes a real zero byte, which std::string counts: `typedesc\0` gives a name of
  // nine bytes.
  std::string Quoted(char close) {
    std::string s;
    ++p_;
    while (*p_ && *p_ != close) {
      if (p_[0] == '\\' && p_[1] == '0') {
        s.push_back('\0');
        p_ += 2;
      } else {
        s.push_back(*p_++);
      }
    }
    Expect(close);
    return s;
  }

  // Bytes 0 and 1 hold the size, byte 2 the code and byte 3 the flags. The size stays zero until
  // Close, which has to run after the last byte has been appended.
  static Bytes Header(int32 code) { return Bytes{0, 0, static_cast<uInt8>(code), 0}; }
  static void Close(Bytes &b) { Put16(b, 0, static_cast<int32>(b.size())); }

  // One element: a type, its name and its repetition. `depth` 0 is the
  // outermost descriptor.
  std::vector<Bytes> Element(bool autoNames, bool flag80, int depth) {
    // The type comes back without name or size, because both are written after it in the notation
    // and the size must cover the name.
    Bytes t = Type(autoNames, flag80, depth);
    bool named = false;
    std::string name;
    // A written name wins over `~` and over the automatic empty name. An empty name still costs a
    // length byte and its padding, so i32 is 4 bytes and i32~ is 6; the flag tells it from having
    // no name.
    if (*p_ == '"') {
      name = Quoted('"');
      named = true;
    } else if (*p_ == '~') {
      ++p_;
      named = true;
    } else if (autoNames && depth > 0) {
      named = true;
    }
    if (named) {
      AddPStrPadded(t, name);
      t[3] |= kTDFlagName;
    }
    // The outermost descriptor, at depth 0, gets neither this flag nor an automatic name.
    if (flag80 && depth > 0) t[3] |= 0x80;
    Close(t);
    int32 repeat = 1;
    if (*p_ == '*') {
      ++p_;
      repeat = Number();
      // A descriptor has at least its four-byte header, so more than kTDMaxSize / 4 copies could
      // not fit in an enclosing one. Zero is allowed and yields no element.
      if (repeat < 0 || repeat > kx::kTDMaxSize / 4) {
        DBAssert("tdtable.cpp", __LINE__, "bad repetition in standard descriptor notation");
        repeat = repeat < 0 ? 0 : kx::kTDMaxSize / 4;
      }
    }
    return std::vector<Bytes>(repeat, t);
  }

  // One element that must not repeat (a refnum's record type); a repetition
  // of none gives void.
  Bytes Single(bool flag80, int depth) {
    // Automatic names stop here, as they do in arrays: whatever lies inside a refnum is parsed
    // with autoNames off. Flag 0x80 still passes through.
    std::vector<Bytes> list = Element(false, flag80, depth);
    if (list.size() == 1) return list[0];
    DBAssert("tdtable.cpp", __LINE__, "a refnum's type must be one element");
    Bytes v = Header(kTDVoid);
    Close(v);
    return v;
  }

  // The count is written as 0 and patched at the end, since repetition hides it until the elements
  // are parsed. "{i32~*9}" has one written element but a count of 9, and takes 4 + 2 + 9 * 6 = 60
  // bytes.
  void Elements(Bytes &b, bool autoNames, bool flag80, int depth, char close) {
    int32 count = 0;
    size_t countAt = b.size();
    Add16(b, 0);
    while (*p_ && *p_ != close) {
      for (const Bytes &e : Element(autoNames, flag80, depth + 1)) {
        b.insert(b.end(), e.begin(), e.end());
        ++count;
      }
      Eat(",");
    }
    Expect(close);
    Put16(b, countAt, count);
  }

  Bytes Type(bool autoNames, bool flag80, int depth) {
    // Taking one character even on failure matters: the loop in Elements runs until the closing
    // character or the end of the text and would otherwise never advance.
    if (depth > kDepthLimit) {
      DBAssert("tdtable.cpp", __LINE__, "standard descriptor notation nested too deeply");
      Step();
      return Header(kTDVoid);
    }
    static const struct {
      const char *word;
      int32 code;
    } kScalars[] = {{"i16", 2}, {"i32", 3}, {"i64", 4}, {"i8", 1}, {"u16", 6}, {"u32", 7}, {"u64", 8},
                    {"u8", 5},  {"f32", 9}, {"f64", 10}, {"c32", 12}, {"c64", 13}, {"cx", 14}};
    if (*p_ == '{') {
      ++p_;
      Bytes b = Header(kTDCluster);
      Elements(b, autoNames, flag80, depth, '}');
      return b;
    }
    if (Eat("U{")) {
      Bytes b = Header(kTDUnion);
      Elements(b, autoNames, flag80, depth, '}');
      return b;
    }
    if (*p_ == '[') {
      ++p_;
      int32 dims = Number();
      // Each dimension takes four bytes in the descriptor, which gives the same bound as for
      // repetitions.
      if (dims < 0 || dims > kx::kTDMaxSize / 4) {
        DBAssert("tdtable.cpp", __LINE__, "bad dimension count in standard descriptor notation");
        dims = dims < 0 ? 0 : kx::kTDMaxSize / 4;
      }
      Eat("]");
      Bytes b = Header(kTDArray);
      Add16(b, dims);
      for (int32 i = 0; i < dims; ++i) Add32(b, kTDVariable);
      // A name written after the element type names the array; elements
      // inside arrays carry no automatic names.
      Bytes elem = Type(false, flag80, depth + 1);
      // Element was bypassed, so its last two steps, the flag and the size, are done here before
      // the bytes are copied into the array.
      if (flag80) elem[3] |= 0x80;
      Close(elem);
      b.insert(b.end(), elem.begin(), elem.end());
      return b;
    }
    // Has to be tried before the plain "x" further down, which would take the first letter and
    // leave "u(" unread. Each term is stored as two 16-bit values, unit then exponent, so
    // "xu(2^-1,3^2,4^1)" takes 4 + 2 + 3 * 4 = 18 bytes.
    if (Eat("xu(")) {
      Bytes b = Header(kTDExtUnit);
      int32 n = 0;
      size_t countAt = b.size();
      Add16(b, 0);
      while (*p_ && *p_ != ')') {
        int32 unit = Number();
        Eat("^");
        int32 exponent = Number();
        Add16(b, unit);
        Add16(b, exponent);
        ++n;
        Eat(",");
      }
      Expect(')');
      Put16(b, countAt, n);
      return b;
    }
    if (*p_ == 'e') {
      ++p_;
      int32 bits = Number();
      // A width other than 8 or 16 gives the 32-bit enumeration.
      Bytes b = Header(bits == 8 ? kTDEnum8 : bits == 16 ? kTDEnum16 : kTDEnum32);
      Eat("(");
      int32 n = 0;
      size_t countAt = b.size();
      Add16(b, 0);
      while (*p_ == '"') {
        std::string item = Quoted('"');
        // The items are packed with no padding between them; only the end of the whole list is
        // made even. The items "start", "end" and "current" take 6 + 4 + 8 bytes, and with header
        // and count that makes 24, so no zero is added.
        b.push_back(static_cast<uInt8>(item.size()));
        b.insert(b.end(), item.begin(), item.end());
        ++n;
        Eat(",");
      }
      Eat(")");
      if (b.size() & 1) b.push_back(0);
      Put16(b, countAt, n);
      return b;
    }
    if (*p_ == 'r') {
      ++p_;
      int32 kind = Number();
      Bytes b = Header(kTDRefnum);
      Add16(b, kind);
      // What follows the kind depends on it: a record type, a class name, a class record or a
      // VI-server subkind. Kinds without a branch here, such as r2 or r5, end after the kind
      // itself.
      if (kind == kRefDatalog) {
        Eat("(");
        Bytes rec = Single(flag80, depth + 1);
        b.insert(b.end(), rec.begin(), rec.end());
        Eat(")");
      } else if (kind == kRefVisa || kind == kRefIviSession) {
        AddPStrPadded(b, Quoted('>'));
      } else if (kind == kRefAutomation) {
        Eat("x0F");
        // A length byte of 1 and the single byte it counts. These bytes are fixed; the text after
        // r7 only has to be stepped over.
        b.push_back(1);
        b.push_back(0x0F);
      } else if (kind == kRefVIServer) {
        Eat(".");
        int32 sub = Number();
        Add16(b, sub);
        // Only subkind 2 carries a connector descriptor. The others store a 16-bit zero in its
        // place, so r8.1 takes 10 bytes and r8.2(v) takes 12.
        if (sub == 2) {
          Eat("(");
          Bytes conn = Single(flag80, depth + 1);
          b.insert(b.end(), conn.begin(), conn.end());
          Eat(")");
        } else {
          Add16(b, 0);
        }
      }
      return b;
    }
    if (*p_ == 'F' && p_[1] != 'n') {
      ++p_;
      Bytes b = Header(kTDFixedBlock);
      Add32(b, Number());
      return b;
    }
    if (Eat("fn")) {
      Bytes b = Header(kTDFunction);
      Add16(b, 0);
      Add16(b, 0);
      return b;
    }
    for (const auto &s : kScalars)
      if (Eat(s.word)) return Header(s.code);
    // Longer words go first. If "b" were tried before "bs7", the text would read as a bool with
    // "s7" left over.
    if (Eat("bs7")) {
      Bytes b = Header(kTDByteStr37);
      Add32(b, kTDVariable);
      return b;
    }
    if (Eat("bs")) {
      Bytes b = Header(kTDByteStr);
      Add32(b, kTDVariable);
      return b;
    }
    if (Eat("b")) return Header(kTDBool);
    if (Eat("v")) return Header(kTDVoid);
    if (Eat("x")) return Header(kTDExt);
    if (Eat("s") || Eat("p")) {
      // p_[-1] is the letter Eat has just consumed, which tells the two types apart; their layout
      // is the same.
      Bytes b = Header(p_[-1] == 's' ? kTDString : kTDPath);
      Add32(b, kTDVariable);
      return b;
    }
    if (Eat("h")) {
      Bytes b = Header(kTDHandle);
      Add16(b, 0);
      return b;
    }
    if (Eat("V")) {
      Bytes b = Header(kTDExtKind);
      Add16(b, 1);
      return b;
    }
    DBAssert("tdtable.cpp", __LINE__, "unknown word in standard descriptor notation");
    // As at the depth limit, one character is consumed so that an enclosing element loop gets past
    // the bad word.
    Step();
    return Header(kTDVoid);
  }
};

// Pieces shared by several entries below, joined to their neighbours by string literal
// concatenation. Editing one changes each entry that uses it; P48_, for instance, is the whole of
// entries 48 and 116.
#define S_ "{u8,{f64,f64},u8,{u8,u8},{f64,f64,f64},b,u8,b}"
#define R_ "{s,u32,u8,u8,b,b,u32,u32,i32,{f64,f64}}"
#define P48_ "{b~,u8~,b~,b~,{u32~,u32~}~,{u32~,u32~}~,s~,b~}"
#define BIG_ "{b,u32,u32,[1]{f64,u32},u8,{f64,f64},u8,{u8,u8},{f64,f64,f64},b,u8,b}"

// The position in this array is the index used with TDTable and TDTableEntry; the numbers in
// comments give the index of the entry that follows. Inserting or removing a text shifts all later
// indices. There must be kTDTableCount texts, since a missing one would be a null pointer handed
// to the parser.
const char *const kNotation[kTDTableCount] = {
    "v", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "x", "c32", "c64", "cx",
    /*15*/ "s", "b", "h", "{}", "[1]v", "{v}", "[1]b", "[1]{f64,f64}", "[2]v", "{i32~*9}",
    /*25*/ "[1]s", "[1]x", "[2]f64", "[1]u8", "U{{u16}}", "{i32,u32,[1]{u32,u32,s}}", "p", "[1]{v}", "bs",
    /*34*/ "{[1]x,[1]x}", "r2", "[2]u8", "r3", "{i32,i32,i32,[1]i32,F32}", "r0", "fn",
    /*41*/
    "{[1]{i32,i16*6,s,i32,[1]i16*6,u32,u32,i16,i16},i32,i32,{b*4},"
    "[1]{u32*4,s,f64*3,u32,i16,i16,u32,u32,i16*4,b*3},i32,i32,f64*4}",
    /*42*/ "[1]i32", "[1]{[1]{x,x}}", "[1]i16", "[1]{f64,u32}", "[2]s",
    /*47*/ "{i32*8,u32,[1]s,[1]s,i32,i32,[1]{i32,i32,u32,i32*7},s}",
    /*48*/ P48_,
    /*49*/ "{{u32~,u32~}~,[1]s~,[1]{u32,u32}~}",
    /*50*/ "{{u32~,u32~}~,u32~,{u32~,u32~}~,u32~,b~,{u32~,u32~}~}",
    /*51*/ "{{u32~,u32~}~,u32~,{u32~,u32~}~,{u32~,u32~}~}",
    /*52*/ "{u32~,{u8~,u8~}~,{u32~,u32~}~}",
    /*53*/ "{{u32~,u32~}~,{u8~,u8~}~,{u32~,u32~}~,{u32~,u32~}~,[1]s~,[1]i32~}",
    /*54*/ "*{{u32,u32},i32,{u32,u32},{u8,{u8,u8},{f64,f64,f64},b,u8,b}}",
    /*55*/ "*{{u32,u32},b*4,{u32,u32},{u32,u32}," S_ "," S_ "," BIG_ ",b,[1]u32,u8,[2]u32}",
    /*56*/ "*{u32,u32,b,[1]u32,[1]u32,[1]u32}",
    /*57*/ "*{{u32,u32},b*5,{u32,u32},{u32,u32}," S_ "," S_ ",u32,s,{u32,u8,u8,u8,u32,u8,u8,i16},u8}",
    /*58*/ "*{{u32,u32},b*4,{u32,u32},{u32,u32}," S_ "," S_ ",u32,s,{u32,u8,u8,u8,u32,u8,u8,i16}}",
    /*59*/ "{u32~,u16~}",
    /*60*/ "{[1]u32,[2]u8,{u32*4}}",
    /*61*/ "r4", "r1(v)",
    /*63*/ "*{{u32,u32},{u8,u8},{u32,u32},b,b,{b,u32,u32,[1]{f64,u32},u8,{u8,u8},{f64,f64,f64},b,u8,b}}",
    /*64*/ "*{u32," R_ ",[1]" R_ ",[1]u32}",
    /*65*/ "*{{u32,u32},b*4,{u32,u32},{u32,u32}," S_ "," S_ "," BIG_ ",b,[1]u32}",
    /*66*/ "r1({{u32,u16},{}})",
    /*67*/ "{i32~,u32~}",
    /*68*/
    "{u32~,u32~,b~*5,u32~,{i32,i32}~,{u32,u32}~,{i32,i32}~,{i32,i32}~,[1]s~,[1]s~,{i32,i32}~,u32~,u32~,"
    "{u32~,u32~}~}",
    /*69*/ "[1]f64",
    /*70*/ "xu(2^-1,3^2,4^1)", "xu(2^1,5^1)", "xu(2^-1,3^1)", "xu(2^-2,3^3,4^-1)", "xu(7^-1)", "xu(3^-1)",
    /*76*/ "xu(2^-2,3^2,4^1,6^-1,7^-1)",
    /*77*/ "!{{u32~,u32~}~,u8~,{{i32~,i32~}~,{b~,b~,b~,b~}~}~}",
    /*78*/ "{u16,i16,[1]{u32,u32,s}}",
    /*79*/ "{i32~,u32~,i32~,i32~,b~,b~,i32~,i32~,[1]s~,[1]i32~,[1]i32~}",
    /*80*/ "{b\"status\",i32\"code\",s\"source\"}\"error IO\"",
    /*81*/
    "e16(\"existing file\",\"new file\",\"new or existing file\",\"existing dir\",\"new dir\","
    "\"new or existing dir\",\"existing file (use LLBs)\",\"new file (use LLBs)\","
    "\"new or existing file (use LLBs)\")\"select mode\"",
    /*82*/ "e16(\"read/write\",\"read-only\",\"write-only\",\"write-only (truncate)\")\"open mode\"",
    /*83*/ "e16(\"deny read/write\",\"deny write-only\",\"deny none\")\"deny mode\"",
    /*84*/ "e16(\"start\",\"end\",\"current\")\"pos mode\"",
    /*85*/ "e16(\"short\",\"long\",\"abbreviated\")\"date mode\"",
    /*86*/ "e8(\"\")", "e16(\"\")", "e32(\"\")",
    /*89*/ "r5", "r6<Instr>", "r8.1",
    /*92*/ "{f64*9,i16*6,u32,u32,[1]{f64,u32}}",
    /*93*/ "{i16\"Horizontal\",i16\"Vertical\"}\"Point\"",
    /*94*/ "e16(\"Contents\",\"Key\",\"Close\")\"Control Online Help\"",
    /*95*/ "[1]u16", "[1]u32", "{{u32~,u32~}~}", "bs7", "{[1]u32}", "V", "r7x0F", "[1]f32", "[2]f32",
    /*104*/ "[1]V", "[2]V",
    /*106*/ "{i32,i32,[1]{i32,i32,u8,u8,i16},[1]s,{i32,i32,i32}}",
    /*107*/ "e16(\"Standard\",\"Buffered\",\"CRLF\",\"Immediate\")\"Mode\"",
    /*108*/ "[1]r5",
    /*109*/ "{i16\"left\",i16\"top\",i16\"right\",i16\"bottom\"}\"Rectangle\"",
    /*110*/ "{{u32~,u32~}~}", "r9", "{b,s}",
    /*113*/ "e32(\"No Reservation\",\"Reserved for Editing\",\"Reserved for Calling\")\"VIRef Reservation\"",
    /*114*/ "r8.2(v)",
    /*115*/ "e32(\"Bad\",\"Idle\",\"Run top level\",\"Running\")\"VI exec state\"",
    /*116*/ P48_,
    /*117*/ "e32(\"Custom\",\"Standard\",\"Using Panel\",\"Using SubVI\",\"Complete\")\"Print Format\"",
    /*118*/ "e32(\"PNG\",\"JPEG\",\"GIF\")\"HTML Image Format\"",
    /*119*/
    "e32(\"invalid priority\",\"background priority\",\"normal priority\",\"above normal priority\","
    "\"high priority\",\"time critical priority\",\"subroutine\")\"Priority\"",
    /*120*/
    "e32(\"invalid execution system\",\"user interface\",\"standard\",\"instrument i/o\",\"data acquisition\","
    "\"other 1\",\"other 2\",\"same as caller\")\"Prefferred Execution System\"",
    /*121*/ "[1]p",
    /*122*/
    "[1]{p,e32(\"Instrument\",\"Control\",\"CIN\",\"External subroutine\",\"Shared library\",\"Run-time menu\","
    "\"Help file\",\"Palette menu\"),[1]u32}",
    /*123*/
    "e32(\"invalid app kind\",\"Development System\",\"Run Time System\",\"Student Edition\","
    "\"Embedded Kestrix\")\"ApplicationKind\"",
    /*124*/
    "e32(\"invalid OS target\",\"Mac OS\",\"Windows 3.1\",\"Windows 95/NT\",\"Solaris 1\",\"Solaris 2\","
    "\"HP-UX\",\"PowerMAX\",\"Linux\",\"Irix\",\"Rhapsody\",\"BeOS\",\"AIX\",\"OSF1\")\"ApplicationOSTarget\"",
    /*125*/
    "e32(\"invalid CPU target\",\"Motorola 68K\",\"PowerPC\",\"Intel x86\",\"SPARC\",\"PA-RISC\",\"MIPS\","
    "\"Alpha\")\"ApplicationCPUTarget\"",
    /*126*/ "[1]{{i16\"left\",i16\"top\",i16\"right\",i16\"bottom\"}\"bounds\",i16\"depth\"}",
    /*127*/ "r10<IVI>",
    /*128*/ "e32(\"invalid VI type\",\"Standard VI\",\"Control VI\",\"Global VI\")\"VI Type\"",
    /*129*/
    "e32(\"invalid lock state\",\"Not Locked\",\"Locked (No Password)\",\"Password-protected\")\"VI Lock State\"",
    /*130*/
    "{i16\"resID\",i16\"permutation\",[1]{u16\"flags\",[1]i16\"typedesc\\0\",s\"name\"}}\"ConPaneData\"",
    /*131*/ "[1]{s\"name\",[1]i16\"type desc\",s\"flat data\"}",
    /*132*/
    "{u32\"# nodes\",u32\"# signals\",u32\"# structures\",u32\"# diagrams\",u32\"diag depth\","
    "u32\"# controls\",u32\"# indicators\",u32\"# inputs\",u32\"# outputs\",u32\"# global reads\","
    "u32\"# global writes\",u32\"# local reads\",u32\"# local writes\",u32\"# attr reads\","
    "u32\"# attr writes\",u32\"# cins\",u32\"# dlls\",u32\"diagram width\",u32\"diagram height\"}\"Metrics\"",
};

// Odd elements int8; even ones the types whose alignment is checked.
const char kAlignCheckNotation[] =
    "{i8,i16,i8,i32,i8,i64,i8,f32,i8,f64,i8,x,i8,s,i8,{i8},i8,{i16},i8,{i32},i8,{i64},i8,{f32},i8,{f64},"
    "i8,{x},i8,{s},i8,{i8,i8},i8,{i8,i16},i8,{i8,i32},i8,{i8,i64},i8,{i8,f32},i8,{i8,f64},i8,{i8,x},"
    "i8,{i8,s},i8,{i16,i32},i8,{i16,f64},i8,{i32,f64},i8,{f64,x}}";

// Offsets with no padding at all, one per element of the notation above. The extended number at 32
// takes ten bytes, so the next i8 is at 42; the string at 43 takes four, putting the following i8
// at 47. A change to the notation needs the matching change here.
const int32 kAlignCheckOffsets[54] = {0,   1,   3,   4,   8,   9,   17,  18,  22,  23,  31,  32,  42,  43,
                                      47,  48,  49,  50,  52,  53,  57,  58,  66,  67,  71,  72,  80,  81,
                                      91,  92,  96,  97,  99,  100, 103, 104, 109, 110, 119, 120, 125, 126,
                                      135, 136, 147, 148, 153, 154, 160, 161, 171, 172, 184, 185};

// The assembled descriptors: one block, each entry on an even boundary.
struct Standard {
  // The entries point into this block, so it must not be resized once they are set, and a copy of
  // the struct would still point at the block of the original.
  std::vector<uInt8> block;
  // The extra last entry stays null.
  ConstTDPtr entries[kTDTableCount + 1] = {};
  std::vector<uInt8> alignCheck;
  Standard() {
    std::vector<Bytes> all;
    size_t total = 0;
    for (const char *n : kNotation) {
      all.push_back(Notation(n).Parse());
      total += all.back().size();
    }
    // Sized once for all descriptors before an address is taken. The names and enumerations are
    // padded to even lengths, which is what keeps the running offset even.
    block.resize(total);
    size_t at = 0;
    for (int32 i = 0; i < kTDTableCount; ++i) {
      std::memcpy(block.data() + at, all[i].data(), all[i].size());
      entries[i] = block.data() + at;
      at += all[i].size();
    }
    alignCheck = Notation(kAlignCheckNotation).Parse();
  }
};

// Built on the first call, so it also works when another file's static initialiser asks for a
// descriptor first.
const Standard &Std() {
  static const Standard s;
  return s;
}
const Standard &gBuiltBeforeMain = Std();

// Makes a length-prefixed string in a 256-byte buffer, so the text may have at most 255
// characters.
void Alert(const char *text) {
  uInt8 p[256];
  size_t n = std::strlen(text);
  p[0] = static_cast<uInt8>(n);
  std::memcpy(p + 1, text, n);
  WAlert(p);
}

}  // namespace

// Set during static initialisation, whose order across files is not fixed. Code that may run
// before main should call TDTableEntry, which builds the table when needed.
const ConstTDPtr *const TDTable = Std().entries;

// The caller gets its own bytes, independent of the standard block.
std::vector<uInt8> kx::TDFromNotation(const char *notation) { return Notation(notation).Parse(); }

ConstTDPtr TDTableEntry(int32 index) {
  return index >= 0 && index < kTDTableCount ? Std().entries[index] : nullptr;
}

ConstTDPtr AlignCheckTD() { return Std().alignCheck.data(); }

// Sanity of the descriptors is checked before the offsets, because the walk below steps through
// the check descriptor with TDNext. Failures are printed one by one, but an alert appears once per
// group.
void TDAlignCheck() {
  ConstTDPtr check = AlignCheckTD();
  if (int32 r = CheckTDSane(check)) {
    DBPrintf("gAlignCheckTD is insane (%lx).", static_cast<long>(r));
    Alert("gAlignCheckTD is bogus.");
  }
  int32 bad = 0;
  for (int32 i = 0; i < kTDTableCount; ++i)
    if (int32 r = CheckTDSane(TDTable[i])) {
      DBPrintf("TDTable[%ld] has insane TD (%lx).", static_cast<long>(i), static_cast<long>(r));
      ++bad;
    }
  if (bad) Alert("TDTable has bogus TD.");
  if (TDCode(check) != kTDCluster || TDCount(check) != 54) {
    DBAssert("tdtable.cpp", __LINE__, "gAlignCheckTD is not a cluster of 54 elements");
    return;
  }
  // The expected offsets are packed ones, so the alignment must be 1 before the walk starts.
  SetDataAlignment(1);
  int32 offset = 0, failures = 0;
  // Skips the four-byte header and the 16-bit element count to reach the first element.
  ConstTDPtr e = check + 6;
  for (int32 i = 0; i < 54; ++i, e = TDNext(e)) {
    offset = AlignDatum(e, offset);
    if (offset != kAlignCheckOffsets[i]) {
      DBPrintf("alignment failure i=%ld, dso=0x%lx, ofst=0x%lx", static_cast<long>(i), static_cast<long>(offset),
               static_cast<long>(kAlignCheckOffsets[i]));
      ++failures;
    }
    // The walk goes on from the computed offset, not from the expected one. One wrong size
    // therefore makes later elements fail as well, and the first message printed is the one to
    // look at.
    offset += DataSize(e);
  }
  if (failures) Alert("Alignment check failed.");
  // Conversions to integers round to nearest, ties to even.
  static const struct {
    float64 value;
    int32 expected;
  } kRounding[] = {{7.5, 8}, {7.9, 8}, {8.5, 8}, {-7.5, -8}, {-7.9, -8}, {-8.5, -8}};
  // 7.5 and 8.5 both give 8, which tells ties-to-even from rounding halves up; 7.9 would give 7
  // under truncation. A mismatch is only printed and raises no alert.
  for (const auto &r : kRounding) {
    int32 out = 0;
    ConvertNum(kNumF64, &r.value, kNumI32, &out);
    if (out != r.expected) DBPrintf("%{fD}f => %ld", &r.value, static_cast<long>(out));
  }
}
