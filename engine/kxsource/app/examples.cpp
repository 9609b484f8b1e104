// The example VIs the engine ships (see kxexamples.h).
#include "kxexamples.h"

#include <cstring>

#include "hostpath.h"
#include "kxarchive.h"
#include "kxformatnode.h"
#include "kxinstrrec.h"
#include "kxinstr.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "kxobjmsg.h"
#include "mgpath.h"
#include "mgstring.h"

namespace {

// Builds five small example VIs with VIMaker, saves them to a folder and packs two of them into a
// library. Each Make function places controls, primitives and wires, compiles, and hands back the
// maker; MakeExampleVIs checks for compiled code, saves, and keeps the makers alive until the end.
// The order matters: Square.vi must exist before the VI that calls it, and the library is filled
// from files already saved. Paths from HostPath are null on failure and otherwise belong to the
// caller.
Path HostPath(const std::string &host) {
  std::string engine;
  if (kxplat::HostToEngineText(host, &engine) != kxplat::HostPathStatus::ok) return nullptr;
  // Four bytes for the count come before the characters, so a path of 20 bytes takes a handle of
  // 24.
  LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + engine.size())));
  if (!text) return nullptr;
  (*text)->cnt = int32(engine.size());
  std::memcpy((*text)->str, engine.data(), engine.size());
  Path p = nullptr;
  if (FStringToPath(text, &p) != mgNoErr) p = nullptr;
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  return p;
}

// Writes a length byte and then the text, without a terminator, so out needs up to 256 bytes.
// Longer text is cut: 300 bytes are stored as length 255 and the first 255.
void PString(const std::string &s, uInt8 *out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

// The members' creation and modification times in the library's directory
// are those of the examples' release (2026-12-18, in the engine's seconds
// since 1904), not of the moment they were made: the library comes out the
// same byte for byte every time.
constexpr uInt32 kExamplesDate = 0xE74A2800u;
// Reads the directory resource, sets both dates in every entry and writes it back into the same
// handle. It needs an open library whose directory is already committed, and RChanged must come
// last to mark the new bytes for writing.
MgErr FixMemberDates(ResFileRefNum rf) {
  UHandle h = nullptr;
  if (MgErr err = RGet(rf, kx::FourCC("ADir"), 0, &h)) return err;
  std::vector<ArchiveDirEntry> entries;
  if (MgErr err = ArchiveParseDirectory(*h, AZGetHandleSize(h), &entries)) return err;
  for (ArchiveDirEntry &e : entries) e.cdate = e.mdate = kExamplesDate;
  std::vector<uInt8> bytes;
  ArchiveWriteDirectory(entries, &bytes);
  if (AZSetHandleSize(h, int32(bytes.size()))) return mFullErr;
  // The handle is dereferenced again here because resizing may have moved its block.
  std::memcpy(*h, bytes.data(), bytes.size());
  return RChanged(h);
}

// The error cluster: status, code, source.
constexpr const char *kErrorCluster = "{b,i32,s}";

}  // namespace

// Terminal 0 of a primitive is its result, 1 and 2 its inputs. The starting value 100 gives 100 *
// 1.8 + 32 = 212.
std::unique_ptr<VIMaker> MakeCelsiusToFahrenheit() {
  auto m = std::make_unique<VIMaker>("Celsius to Fahrenheit.vi", kVIFlagLoadAndGo | kVIFlagOpenFP);
  const int32 c = m->Control("f64", "Celsius", false, {40, 40});
  const int32 f = m->Control("f64", "Fahrenheit", true, {40, 220});
  const int32 mul = m->Prim("MUL ");
  const int32 add = m->Prim("ADD ");
  m->Wire(c, {m->Term(mul, 1)});
  m->Wire(m->ConstNumber(1.8), {m->Term(mul, 2)});
  m->Wire(m->Term(mul, 0), {m->Term(add, 1)});
  m->Wire(m->ConstNumber(32), {m->Term(add, 2)});
  m->Wire(m->Term(add, 0), {f});
  if (m->Compile() == mgNoErr) m->SetNumber(0, 100);
  return m;
}

std::unique_ptr<VIMaker> MakeGreeting() {
  auto m = std::make_unique<VIMaker>("Greeting.vi", kVIFlagLoadAndGo | kVIFlagOpenFP);
  const int32 name = m->Control("s", "Name", false, {40, 40});
  const int32 out = m->Control("s", "Greeting", true, {120, 40});
  // The greeting's text is built by Format Into String: the name goes
  // into the "%s" of the format string.
  const std::vector<int32> fmt = m->FormatIntoString(1);
  // One argument should give six terminals, with the argument at index 5. With any other count the
  // wiring is skipped, so no index runs past the list.
  if (fmt.size() == 6) {
    m->Wire(m->ConstText("Hello, %s!"), {fmt[kFmtFixedFormat]});
    m->Wire(name, {fmt[5]});
    m->Wire(fmt[kFmtFixedResult], {out});
  }
  if (m->Compile() == mgNoErr) m->SetText(0, "World");
  return m;
}

std::unique_ptr<VIMaker> MakeSquares() {
  auto m = std::make_unique<VIMaker>("Squares.vi", kVIFlagLoadAndGo | kVIFlagOpenFP);
  const int32 out = m->Control("[1]i32", "Squares", true, {40, 40});
  // Every square shown, one cell below the other.
  m->ShowCells(0, 10, 1);
  const VIMaker::Loop loop = m->ForLoop();
  m->Wire(m->ConstI32(10), {loop.count});
  const int32 mul = m->Prim("MUL ", loop.body);
  // The iteration number feeds both inputs, so ten passes, 0 to 9, give 0, 1, 4 and so on up to
  // 81.
  m->Wire(loop.iteration, {m->Term(mul, 1), m->Term(mul, 2)}, loop.body);
  const auto [inner, outer] = m->Tunnel(loop, true);
  m->Wire(m->Term(mul, 0), {inner}, loop.body);
  m->Wire(outer, {out});
  m->Compile();
  return m;
}

// The last argument of each control is its place among the sub-VI's terminals: 0 for x, 1 for the
// square, 2 and 3 for the errors. MakeSumOfSquares wires by these numbers, so change both
// together.
std::unique_ptr<VIMaker> MakeSquare() {
  auto m = std::make_unique<VIMaker>("Square.vi");
  const int32 x = m->Control("f64", "x", false, {40, 40}, 0);
  const int32 y = m->Control("f64", "x squared", true, {40, 200}, 1);
  // The error cluster passes through, as every sub-VI's does.
  const int32 errIn = m->Control(kErrorCluster, "error in", false, {120, 40}, 2);
  const int32 errOut = m->Control(kErrorCluster, "error out", true, {120, 200}, 3);
  const int32 mul = m->Prim("MUL ");
  m->Wire(x, {m->Term(mul, 1), m->Term(mul, 2)});
  m->Wire(m->Term(mul, 0), {y});
  m->Wire(errIn, {errOut});
  m->Compile();
  return m;
}

// Takes the live, compiled Square VI and calls it twice. With the starting values 3 and 4 the sum
// is 9 + 16 = 25.
std::unique_ptr<VIMaker> MakeSumOfSquares(InstrHandle square) {
  auto m = std::make_unique<VIMaker>("Sum of Squares.vi", kVIFlagLoadAndGo | kVIFlagOpenFP);
  const int32 a = m->Control("f64", "a", false, {40, 40});
  const int32 b = m->Control("f64", "b", false, {110, 40});
  const int32 sum = m->Control("f64", "a squared + b squared", true, {70, 220});
  const int32 errOut = m->Control(kErrorCluster, "error out", true, {150, 40});
  const std::vector<int32> first = m->SubVI(square), second = m->SubVI(square);
  const int32 add = m->Prim("ADD ");
  if (first.size() == 4 && second.size() == 4) {
    m->Wire(a, {first[0]});
    m->Wire(b, {second[0]});
    m->Wire(first[1], {m->Term(add, 1)});
    m->Wire(second[1], {m->Term(add, 2)});
    // The error cluster through both calls, in order.
    m->Wire(first[3], {second[2]});
    m->Wire(second[3], {errOut});
  }
  m->Wire(m->Term(add, 0), {sum});
  if (m->Compile() == mgNoErr) {
    m->SetNumber(0, 3);
    m->SetNumber(1, 4);
  }
  return m;
}

// Returns one line for each failure, so an empty list means everything was made; say hears only of
// successes.
std::vector<std::string> MakeExampleVIs(const std::string &folder, const std::function<void(const std::string &)> &say) {
  std::vector<std::string> failures;
  std::vector<ExampleVI> made;
  // The pointer returned is to the maker itself, not to its list entry, so it stays good as the
  // list grows. It is null when the VI was not made or not saved.
  auto save = [&](const std::string &file, std::unique_ptr<VIMaker> m) -> VIMaker * {
    if (!m || !m->ok() || !m->vi() || !Rec(m->vi())->cs) {
      failures.push_back(file + ": not made or not compiled");
      return nullptr;
    }
    if (MgErr err = m->SaveAs(folder + "/" + file)) {
      failures.push_back(file + ": not saved, error " + std::to_string(err));
      return nullptr;
    }
    say("made \"" + file + "\"");
    made.push_back({file, std::move(m)});
    return made.back().maker.get();
  };
  save("Celsius to Fahrenheit.vi", MakeCelsiusToFahrenheit());
  save("Greeting.vi", MakeGreeting());
  save("Squares.vi", MakeSquares());
  // Without a saved Square.vi its caller is not attempted, and only Square.vi is reported as
  // failed.
  if (VIMaker *square = save("Square.vi", MakeSquare())) save("Sum of Squares.vi", MakeSumOfSquares(square->vi()));

  // The library: two of the examples as its top-level members.
  const std::string lib = folder + "/Examples.llb";
  Path libPath = HostPath(lib);
  uInt8 libName[256];
  PString("Examples.llb", libName);
  MgErr err = libPath ? ArchiveCreate(libPath, libName, true) : mgArgErr;
  // The first error ends the loop and, carried in err, skips the later library steps.
  for (const char *member : {"Celsius to Fahrenheit.vi", "Greeting.vi"}) {
    if (err) break;
    Path file = HostPath(folder + "/" + member), inLib = HostPath(lib + "/" + member);
    uInt8 message[256] = {0};
    err = file && inLib ? AddKXAFile(inLib, file, nullptr, false, message) : mgArgErr;
    if (file) FDisposePath(file);
    if (inLib) FDisposePath(inLib);
  }
  if (!err) {
    ResFileRefNum rf = 0;
    int32 type = 0, creator = 0;
    err = ArchiveOpen(libPath, &rf, 0, &type, &creator);
    if (!err) {
      ArchiveEditor editor(rf);
      err = editor.Load();
      for (size_t i = 0; !err && i < editor.Members().size(); ++i) editor.SetTopLevel(int32(i), true);
      if (!err) err = editor.Commit();
      if (!err) err = FixMemberDates(rf);
      // The library is closed even after a failed edit, and the close error counts only if nothing
      // failed earlier.
      const MgErr closed = ArchiveClose(rf);
      if (!err) err = closed;
    }
  }
  if (libPath) FDisposePath(libPath);
  if (err)
    failures.push_back("Examples.llb: error " + std::to_string(err));
  else
    say("made \"Examples.llb\"");
  // The callers go before their sub-VIs.
  for (auto it = made.rbegin(); it != made.rend(); ++it) DisposeVI(it->maker->vi(), 1);
  return failures;
}
