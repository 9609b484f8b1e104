// OLE embedding: the engine's side of the container library. The library
// is loaded by name at start-up and reached through its 28 functions, each
// of which may be missing; an object's data passes to and from the library
// through a private temporary file.
#include "embed.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colortables.h"
#include "dragdrop.h"
#include "hostfile.h"
#include "hostpath.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "module.h"
#include "ole.h"
#include "runtimedir.h"
#include "shellneighbours.h"
#include "windrec.h"
#include "winneighbours.h"

using namespace kxplat;

namespace {

// The library's functions in table order.
enum Fn {
  // These values index both kNames and Library::fn, so a function added here needs its name at the
  // same place in kNames. kFunctionCount must stay last, as it sizes both tables.
  kInsertObject, kInsertFile, kDestroyObject, kGetObjectIDispatch, kGetObjectIDispatchSingle, kLoadObject,
  kSaveObject, kSetObjectBounds, kGetObjectBounds, kAdoptObject, kSetOrigin, kGetPopupMenu, kDoVerb, kActivate,
  kDeactivate, kToMetafile, kOpenEdit, kAmbBGColor, kAmbFGColor, kAmbDisplayName, kAmbFont, kAmbUIDead,
  kAmbUserMode, kFocus, kMiscFlags, kInsertSilent, kGetTokenOfObj, kSetTokenOfObj, kFunctionCount
};
constexpr std::array<const char *, kFunctionCount> kNames = {
    "OleInsertObject", "OleInsertFile", "OleDestroyObject", "OleGetObjectIDispatch", "OleGetObjectIDispatchSingle",
    "OleLoadObject", "OleSaveObject", "OleSetObjectBounds", "OleGetObjectBounds", "OleAdoptObject", "OleSetOrigin",
    "OleObjectGetPopupMenu", "OleObjectDoVerb", "OleActivateObject", "OleDeactivateObject", "OleObjectToMetafile",
    "OleOpenEditObject", "OleObjAmbBGColorChange", "OleObjAmbFGColorChange", "OleObjAmbDisplayNameChange",
    "OleObjAmbFontChange", "OleObjAmbUIDeadChange", "OleObjAmbUserModeChange", "OleFocusObject",
    "OleObjectMiscFlags", "OleInsertObjectSilent", "OleGetTokenOfObj", "OleSetTokenOfObj"};
// This checks the length of the enum, not the order. A name left out at the end of kNames would
// still compile, as a null entry, so the two lists have to be kept in step by hand.
static_assert(kNames.size() == 28, "the container library has 28 functions");

// The library state: its module, its functions and whether OLE started.
struct Library {
  void *module = nullptr;
  // A null entry means the library or that one function is missing; Have tests for it before a
  // Call.
  std::array<void *, kFunctionCount> fn{};
  // Remembers a successful OleInitialize, so that EmbFinish calls OleUninitialize exactly when
  // there is a start to match it.
  bool oleStarted = false;
};
Library gLib;
EmbClassLists gClassLists = nullptr;

constexpr MgErr kMissing = rNotFound;  // 15: the library function is missing

// Every library function takes 32-bit words and answers one; each call
// site names the function and passes its words in the table's order.
template <class... A>
int32 Call(Fn f, A... args) {
  using F = int32 (*)(A...);
  // The function type is built from the arguments as written, so nothing checks them against the
  // library: a wrong count, order or width compiles and corrupts the call. W turns handles and
  // short integers into full words first. The entry must not be null.
  return reinterpret_cast<F>(gLib.fn[f])(args...);
}
template <class T>
int32 W(T v) {
  // A pointer is passed on as its 32-bit value and a number is widened with its sign, so an int16
  // of -5 stays -5.
  if constexpr (std::is_pointer_v<T>)
    return static_cast<int32>(reinterpret_cast<intptr_t>(v));
  else
    return static_cast<int32>(v);
}

bool Have(Fn f) { return gLib.fn[f] != nullptr; }

// The record's fields after checking its kind.
EmbObjectRec *Rec(EmbObject obj) { return obj && *obj && (**obj).kind == 1 ? *obj : nullptr; }

HWND SystemWindowOf(Wind w) {
  // A given window answers with its own system window, even if that is 0; the application window
  // and then the frame window stand in only when no window is given.
  if (w) return (**w).sysWindow;
  return gAppWind && (**gAppWind).sysWindow ? (**gAppWind).sysWindow : gFrameWindow;
}
Point OriginOf(Wind w) {
  Point o{0, 0};
  if (w) WGetOrigin(w, &o);
  return o;
}

// A system wide string of a text in the ANSI code page (each byte one
// character), ending with 0.
std::vector<uInt16> Wide(const uInt8 *text, int32 length) {
  // One extra element, already 0, ends the string, so even an empty text gives a valid pointer to
  // an empty string.
  std::vector<uInt16> w(static_cast<size_t>(length) + 1, 0);
  for (int32 i = 0; i < length; ++i) w[static_cast<size_t>(i)] = text[i];
  return w;
}

// The eight words of a font description; face holds the name they point at.
struct FontWords {
  std::vector<uInt16> face;
  // word[1] is the address of face's characters, so the structure must outlive the library call
  // that gets the words. A copy of it would still point at the first one's text.
  int32 word[8] = {};
};
void Describe(TRec te, FontWords *fw) {
  // The name is a Pascal string with its length in byte 0. Cleared like this, it gives an empty
  // face name, with size and weight 0, when there is no text record.
  uInt8 name[256] = {0};
  int16 size = 0, style = 0, weight = 0;
  if (te) {
    const FontID font = TGetFont(te);
    TGetFontInfo(font, nullptr, &size, &style, &weight);
    GetRealName(font, name);
  }
  fw->face = Wide(name + 1, name[0]);
  // The character set of the system's variable-pitch font: the ANSI set.
  constexpr int32 kAnsiCharset = 0;
  fw->word[0] = 32;
  fw->word[1] = W(fw->face.data());
  fw->word[2] = size;
  fw->word[3] = 0;
  // The weight fills the low half of the word and the character set the high half, so weight 700
  // with set 0 gives 700. Words 5 to 7 stay 0.
  fw->word[4] = (weight & 0xFFFF) | kAnsiCharset << 16;
}

MgErr ApplyAmbient(EmbObject obj, const EmbAmbient *amb) {
  if (!amb) return mgNoErr;
  // Each of the four settings is tried even if an earlier one fails, so one missing library
  // function does not block the rest. The first error is the one returned.
  MgErr err = EmbSetBackColor(obj, amb->background);
  if (MgErr e = EmbSetForeColor(obj, amb->foreground); !err) err = e;
  if (MgErr e = EmbSetDisplayName(obj, amb->displayName); !err) err = e;
  if (MgErr e = EmbSetFont(obj, amb->font); !err) err = e;
  return err;
}

MgErr NewRecord(EmbObject *out, Wind w) {
  // Cleared memory gives the record token 0, meaning no library object yet; kind 1 is what Rec
  // demands before any later call.
  UHandle h = AZNewHClr(sizeof(EmbObjectRec));
  if (!h) return mFullErr;
  EmbObject obj = reinterpret_cast<EmbObject>(h);
  (**obj).kind = 1;
  (**obj).window = w;
  *out = obj;
  return mgNoErr;
}

// After the library made the object: its flags and the record stored with
// it; or, on failure, the record freed.
MgErr Finish(EmbObject *out, EmbObject obj, int32 token, int32 result, int32 libFlags, int32 *flagsOut) {
  if (result == 0 && token) {
    (**obj).token = token;
    (**obj).miscFlags = Have(kMiscFlags) ? Call(kMiscFlags, token) : 15;
    // Gives the library the record's handle, which EmbOrphanObjects later gets back from a child
    // window to find the record.
    if (Have(kSetTokenOfObj)) Call(kSetTokenOfObj, token, W(obj));
    // Just bit 0 is passed on, and it is added to the caller's flags, never cleared there, so the
    // caller has to start from a known value.
    if (flagsOut && (libFlags & 0x01)) *flagsOut |= 0x01;
    *out = obj;
    return mgNoErr;
  }
  if (token) DBAssert(__FILE__, __LINE__, "EmbInsertObject: the library failed but made an object");
  AZDisposeHandle(reinterpret_cast<UHandle>(obj));
  *out = nullptr;
  // A result of 0 without a token is still a failure and becomes mgArgErr, so the caller never
  // sees success without an object.
  return result ? result : mgArgErr;
}

// A private temporary file for an object's data: made exclusively, mode
// 0600, in the user's own runtime folder; removed by its destructor.
class ObjectFile {
 public:
  MgErr Create() {
    // The folder is checked before anything is created in it; if it cannot be had, the whole load
    // or save fails with 75 and no other folder is tried.
    const RuntimeFolder folder = PrivateRuntimeFolder("ole");
    if (folder.status != RuntimeFolderStatus::ok) {
      DBPrintf("OLE: no private folder: %s", folder.Explanation().c_str());
      return 75;
    }
    return kxplat::CreateUniqueHostFile(folder.path, "kxole-", &name_, &file_) ? 75 : mgNoErr;
  }
  ObjectFile() = default;
  ObjectFile(const ObjectFile &) = delete;
  ObjectFile &operator=(const ObjectFile &) = delete;
  ~ObjectFile() {
    // The file is closed before it is removed by name. An empty name means that Create never made
    // one, so there is nothing to remove.
    file_.reset();
    if (!name_.empty()) kxplat::RemoveHost(name_);
  }
  // The pointer belongs to this object, so the object must stay alive until the library has
  // finished with the name.
  const char *Name() const { return name_.c_str(); }
  // Writes the bytes and closes the file, so that the library finds them.
  MgErr Write(const uInt8 *bytes, int32 n) {
    std::size_t done = 0;
    // Write works once: it closes the file, and a second call, or one without Create, finds no
    // open file and fails with EBADF.
    const int err = file_ ? file_->Write(bytes, static_cast<std::size_t>(n), &done) : EBADF;
    file_.reset();
    // A short write counts as an error, so the library is never handed half an object.
    return err || done != static_cast<std::size_t>(n) ? fIOErr : mgNoErr;
  }
  // The whole file as the library left it (read again by name: the
  // library writes through the name).
  MgErr ReadAll(std::vector<uInt8> *out) {
    std::unique_ptr<kxplat::HostFile> f;
    if (kxplat::HostFile::Open(name_, kxplat::HostOpenMode{}, kxplat::HostCreate::openExisting, &f)) return fNotFound;
    int64_t size = 0;
    // The limit is 64 * 1048576 = 67108864 bytes, which also keeps the size plus the 4 bytes of a
    // count well inside an int32.
    if (f->Size(&size) || size > (64 << 20)) return fIOErr;
    out->resize(static_cast<size_t>(size));
    std::size_t done = 0;
    return f->Read(out->data(), out->size(), &done) || done != out->size() ? fIOErr : mgNoErr;
  }

 private:
  std::unique_ptr<kxplat::HostFile> file_;
  std::string name_;
};

}  // namespace

ShellNeighbours &ShellNeighbourHooks() {
  // Made on first use and shared by reference, so a hook set through this function is seen by the
  // later calls here. A hook may be null and is tested before use.
  static ShellNeighbours hooks;
  return hooks;
}

MgErr EmbInit() {
  // A repeated call does not start OLE again, so the single OleUninitialize in EmbFinish balances
  // it. Setting the flag then lets WAcceptDrops register drop targets.
  if (!gLib.oleStarted && SUCCEEDED(OleInitialize(nullptr))) {
    gLib.oleStarted = true;
    kx::window::SetOleInitialised(true);
  }
  if (!gLib.module) {
    // The library is looked for by its file name where a library named
    // without a path may come from -- the program's folder, the absolute
    // folders of the library search variable, the system's library folders,
    // never the working folder -- and loaded only from a file found there:
    // on a host without it, start-up makes no loader search at all.
    const std::string host = kxplat::ModuleSystemLibraryPath("ole_kx5container.dll");
    std::string text;
    // A path that cannot be written as engine text is treated like a library not found.
    if (host.empty() || kxplat::HostToEngineText(host, &text) != kxplat::HostPathStatus::ok) text.clear();
    void *module = nullptr;
    if (!text.empty() && LoadExternalLib(text.c_str(), &module, nullptr) == mgNoErr) {
      gLib.module = module;
      for (int32 i = 0; i < kFunctionCount; ++i) {
        void *address = nullptr;
        // A missing function is logged and left null while the others stay usable; the calls that
        // need it answer kMissing.
        if (LoadExternalFunc(kNames[i], &gLib.module, &address) != mgNoErr || !address)
          DBPrintf("OLE DLL Function load failed : %s", kNames[i]);
        gLib.fn[i] = address;
      }
    }
  }
  gClassLists = nullptr;
  // Start-up succeeds even without OLE or the library; embedding calls then fail one by one.
  return mgNoErr;
}

void EmbFinish() {
  if (int32 *count = ShellNeighbourHooks().threadComInits) {
    // Undoes the outstanding COM starts one at a time and leaves the shared count at 0, so a
    // second EmbFinish does not undo them again.
    for (; *count > 0; --*count) CoUninitialize();
  }
  if (gLib.oleStarted) {
    OleUninitialize();
    gLib.oleStarted = false;
    kx::window::SetOleInitialised(false);
  }
  if (gLib.module) UnloadExternalLib(gLib.module);
  gLib.module = nullptr;
  // The addresses lie in the module just unloaded; clearing them makes Have answer false instead
  // of letting a late call jump into freed code.
  gLib.fn.fill(nullptr);
  if (gClassLists) EmbDisposeClassLists(gClassLists);
  gClassLists = nullptr;
}

MgErr EmbInsertObject(EmbObject *out, Wind w, int32 left, int32 top, int32 right, int32 bottom, const EmbAmbient *amb,
                      const EmbInsertRequest *request, int32 version, int32 *flagsOut) {
  if (!out) return mgArgErr;
  *out = nullptr;
  if (version != 1 || !request) return kEmbWrongKind;
  // Kinds 1 and 2 insert from a file and any other kind from a class ID, which decides both the
  // library function needed and the arguments passed.
  const bool file = request->insertKind == 1 || request->insertKind == 2;
  if (!Have(file ? kInsertFile : kInsertObject)) return kMissing;
  const Point origin = OriginOf(w);
  EmbObject obj = nullptr;
  // The record is made before the library is called, so running out of memory cannot leave an
  // object without one. Finish keeps or frees it.
  if (MgErr err = NewRecord(&obj, w)) return err;
  // Without ambient values the object gets a white background, a black foreground and the empty
  // font description.
  const int32 back = amb ? static_cast<int32>(kx::draw::DColorToDevice(amb->background)) : 0xFFFFFF;
  const int32 fore = amb ? static_cast<int32>(kx::draw::DColorToDevice(amb->foreground)) : 0;
  FontWords fw;
  Describe(amb ? amb->font : nullptr, &fw);
  const int32 *f = fw.word;
  const HWND hwnd = SystemWindowOf(w);
  int32 token = 0, libFlags = 0;
  int32 result;
  if (file) {
    // The library takes top, left, height and width, not two corners: left 10, top 20, right 110,
    // bottom 70 becomes 20, 10, 50, 100. The origin follows, vertical part first.
    result = Call(kInsertFile, &token, W(hwnd), top, left, bottom - top, right - left, W(origin.v), W(origin.h), back,
                  fore, 0, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], request->file,
                  request->insertKind == 1 ? 1 : 0, &libFlags);
  } else {
    int32 c[4];
    // The 16 bytes of the class ID go by value as four words; memcpy copies them without asking
    // for any alignment of the source.
    std::memcpy(c, request->classId, 16);
    result = Call(kInsertObject, &token, W(hwnd), top, left, bottom - top, right - left, W(origin.v), W(origin.h), back,
                  fore, 0, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], c[0], c[1], c[2], c[3],
                  request->insertKind == 4 ? 1 : 0, &libFlags);
  }
  return Finish(out, obj, token, result, libFlags, flagsOut);
}

MgErr EmbInsertObjectSilent(EmbObject *out, int32 left, int32 top, int32 right, int32 bottom, int32 version,
                            const uInt8 *classId, int32 *flagsOut) {
  if (!out) return mgArgErr;
  *out = nullptr;
  if (version != 1 || !classId) return kEmbWrongKind;
  if (!Have(kInsertSilent)) return kMissing;
  EmbObject obj = nullptr;
  if (MgErr err = NewRecord(&obj, nullptr)) return err;
  int32 c[4];
  std::memcpy(c, classId, 16);
  int32 token = 0, libFlags = 0;
  // The record has no window, yet the library still needs a parent, so it gets the application or
  // frame window. No colours or font are passed.
  const int32 result = Call(kInsertSilent, &token, W(SystemWindowOf(nullptr)), top, left, bottom - top, right - left,
                            50, 50, c[0], c[1], c[2], c[3], &libFlags);
  return Finish(out, obj, token, result, libFlags, flagsOut);
}

MgErr EmbLoadObject(LStrHandle data, EmbObject *obj, Wind w, const EmbAmbient *amb, int32 top, int32 right,
                    int32 bottom, int32 left, int32 *flagsOut) {
  // Unlike the insert calls, loading fills a record the caller already has, and on failure the
  // record stays with the caller. The edges come as top, right, bottom, left here, an order that
  // differs from EmbInsertObject and that the compiler cannot check.
  EmbObjectRec *r = obj ? Rec(*obj) : nullptr;
  if (!r) return kEmbWrongKind;
  if (!Have(kLoadObject)) return kMissing;
  // The saved length must lie inside the handle it came in.
  const int32 size = data ? DSGetHandleSize(reinterpret_cast<UHandle>(data)) : 0;
  // The text may fill at most the handle less its 4-byte count, so a handle of 10 bytes allows a
  // count from 0 to 6.
  if (!data || size < 4 || (**data).cnt < 0 || (**data).cnt > size - 4) return mgArgErr;
  ObjectFile file;
  if (MgErr err = file.Create()) return err;
  // Write also closes the file, which has to happen before the library opens it by name.
  if (MgErr err = file.Write((**data).str, (**data).cnt)) return err;
  const Point origin = OriginOf(w);
  int32 token = 0, libFlags = 0;
  const int32 result = Call(kLoadObject, &token, W(SystemWindowOf(w)), top, left, bottom - top, right - left,
                            W(origin.v), W(origin.h), file.Name(), &libFlags);
  if (result != 0) return result;
  if (token) {
    (***obj).token = token;
    (***obj).window = w;
    (***obj).miscFlags = Have(kMiscFlags) ? Call(kMiscFlags, token) : 15;
    if (Have(kSetTokenOfObj)) Call(kSetTokenOfObj, token, W(*obj));
    if (flagsOut && (libFlags & 0x01)) *flagsOut |= 0x01;
  }
  // An error from here comes after the object is loaded and recorded, so it does not mean that the
  // load failed.
  return ApplyAmbient(*obj, amb);
}

MgErr EmbSaveObject(EmbObject obj, LStrHandle *data) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kSaveObject)) return kMissing;
  if (!data) return mgArgErr;
  ObjectFile file;
  if (MgErr err = file.Create()) return err;
  // This function answers non-zero for success, the reverse of most calls here, so 0 is the
  // failure.
  if (Call(kSaveObject, r->token, file.Name()) == 0) return mgArgErr;
  std::vector<uInt8> bytes;
  // The bytes are read before the caller's handle is touched, so a failed read leaves the old data
  // as it was.
  if (MgErr err = file.ReadAll(&bytes)) return err;
  const int32 n = static_cast<int32>(bytes.size());
  UHandle h = reinterpret_cast<UHandle>(*data);
  // An existing handle is resized and reused; a null one is replaced by a new handle that the
  // caller then owns.
  if (h) {
    if (DSSetHandleSize(h, n + 4)) return mFullErr;
  } else {
    h = DSNewHandle(n + 4);
    if (!h) return mFullErr;
    *data = reinterpret_cast<LStrHandle>(h);
  }
  (***data).cnt = n;
  if (n) std::memcpy((***data).str, bytes.data(), bytes.size());
  return mgNoErr;
}

int32 EmbDestroyObject(EmbObject obj) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  // The automation reference is given back before the object behind it is destroyed, and even when
  // the library function turns out to be missing.
  if (r->automationRef && ShellNeighbourHooks().releaseAutomationRef) ShellNeighbourHooks().releaseAutomationRef(r->automationRef);
  (**obj).automationRef = 0;
  if (!Have(kDestroyObject)) return kMissing;
  // Turns the library's non-zero success into 0 and its failure into 1. The record itself is not
  // freed; that is left to EmbDisposeHandle.
  return Call(kDestroyObject, (**obj).token) ? 0 : 1;
}

int32 EmbHasToken(EmbObject obj) { return obj && *obj && (**obj).token != 0 ? 1 : 0; }

MgErr EmbDisposeHandle(EmbObject *obj) {
  if (!obj) return mgArgErr;
  // Frees just the record; the library's object is not told, so EmbDestroyObject has to come first
  // if the object is to go too.
  if (*obj) AZDisposeHandle(reinterpret_cast<UHandle>(*obj));
  *obj = nullptr;
  return mgNoErr;
}

MgErr EmbDuplicateHandle(EmbObject *obj) {
  if (!obj || !*obj) {
    DBAssert(__FILE__, __LINE__, "EmbDuplicateHandle: no record");
    return mgArgErr;
  }
  UHandle copy = AZNewHandle(sizeof(EmbObjectRec));
  if (!copy) return mFullErr;
  // Copies the fields as they are, so both records name the same library object by the same token.
  // The caller's variable now holds the copy, and the first record is not freed.
  std::memcpy(*copy, **obj, sizeof(EmbObjectRec));
  *obj = reinterpret_cast<EmbObject>(copy);
  return mgNoErr;
}

MgErr EmbGetMiscFlags(EmbObject obj, int32 *flags) {
  EmbObjectRec *r = Rec(obj);
  if (flags) *flags = r ? r->miscFlags : 0;
  return r ? static_cast<MgErr>(mgNoErr) : kEmbWrongKind;
}

int32 EmbActivatesWhenVisible(EmbObject obj) {
  EmbObjectRec *r = Rec(obj);
  // Records made while the library lacks its flags function hold 15, which does not contain 0x100,
  // so the answer for them is 0.
  return r && (r->miscFlags & 0x100) ? 1 : 0;
}

int32 EmbGetAutomationRef(EmbObject obj) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return 0;
  // The reference is also stored in the record, where EmbDestroyObject finds it and gives it back.
  const int32 ref = ShellNeighbourHooks().automationRef ? ShellNeighbourHooks().automationRef(r->token) : 0;
  (**obj).automationRef = ref;
  return ref;
}

void *EmbGetClassInfo(EmbObject obj) {
  EmbObjectRec *r = Rec(obj);
  return r && ShellNeighbourHooks().classInfo ? ShellNeighbourHooks().classInfo(r->token) : nullptr;
}

void EmbForgetWindow(EmbObject obj) {
  // Clears the field without telling the library. A later EmbAdoptObject with a null window then
  // sees no change and returns at once.
  if (obj && *obj) (**obj).window = nullptr;
}

MgErr EmbAdoptObject(EmbObject obj, Wind w) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (r->window == w) return mgNoErr;
  if (!Have(kAdoptObject)) return kMissing;
  (**obj).window = w;
  const Point origin = OriginOf(w);
  // The record already names the new window here and keeps it even if the library reports an
  // error. With a null window the object goes to the application or frame window, with origin 0,
  // 0.
  return Call(kAdoptObject, (**obj).token, W(SystemWindowOf(w)), W(origin.v), W(origin.h));
}

MgErr EmbSetBounds(EmbObject obj, Point topLeft, Point bottomRight) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kSetObjectBounds)) return kMissing;
  // Two corners become position and size: (v 20, h 10) and (v 70, h 110) are sent as 20, 10, 50,
  // 100.
  return Call(kSetObjectBounds, r->token, W(topLeft.v), W(topLeft.h), W(bottomRight.v - topLeft.v),
              W(bottomRight.h - topLeft.h));
}

MgErr EmbGetBounds(EmbObject obj, void *a, void *b) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kGetObjectBounds)) return kMissing;
  return Call(kGetObjectBounds, r->token, a, b);
}

MgErr EmbGetPopupMenu(EmbObject obj, int32 a, int32 b, int32 c) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kGetPopupMenu)) return kMissing;
  return Call(kGetPopupMenu, r->token, a, b, c);
}

MgErr EmbDoVerb(EmbObject obj, int32 verb) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kDoVerb)) return kMissing;
  return Call(kDoVerb, r->token, verb);
}

MgErr EmbOpenEdit(EmbObject obj) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kOpenEdit)) return kMissing;
  return Call(kOpenEdit, r->token);
}

MgErr EmbFocus(Wind w, EmbObject obj, int32 toObject, int32 arg) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  // Taking the focus back needs no library: it goes to the engine window's own system window, if
  // there is one.
  if (!toObject) {
    if (w && (**w).sysWindow) SetFocus((**w).sysWindow);
    return mgNoErr;
  }
  if (!Have(kFocus)) return kMissing;
  return Call(kFocus, r->token, arg);
}

MgErr EmbActivate(EmbObject obj, int32 activate) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  // Objects without this flag are not activated by the engine, and asking for it is no error.
  if (!(r->miscFlags & 0x100)) return mgNoErr;
  const Fn f = activate ? kActivate : kDeactivate;
  if (!Have(f)) return kMissing;
  return Call(f, r->token);
}

MgErr EmbDrawToImage(EmbObject obj, ImageID *image) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kToMetafile)) return kMissing;
  if (image) *image = 0;
  HENHMETAFILE mf = 0;
  if (MgErr err = Call(kToMetafile, r->token, &mf)) return err;
  if (!mf || !image) return mgArgErr;
  const MgErr err = ICreatePCMetaFile(WGetFirstWindow(0), 0, reinterpret_cast<void *>(static_cast<intptr_t>(mf)), image,
                                      nullptr);
  // As in a dropped picture, the metafile passes to the image on success and is deleted here only
  // if no image was made.
  if (err) DeleteEnhMetaFile(mf);
  return err;
}

MgErr EmbSetBackColor(EmbObject obj, DColor colour) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  // The assertion only reports; the colour is still converted and sent.
  if (colour == kDColorTransparent) DBAssert(__FILE__, __LINE__, "EmbSetBackColor: a transparent colour");
  if (!Have(kAmbBGColor)) return kMissing;
  return Call(kAmbBGColor, r->token, static_cast<int32>(kx::draw::DColorToDevice(colour)));
}

MgErr EmbSetForeColor(EmbObject obj, DColor colour) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (colour == kDColorTransparent) DBAssert(__FILE__, __LINE__, "EmbSetForeColor: a transparent colour");
  if (!Have(kAmbFGColor)) return kMissing;
  return Call(kAmbFGColor, r->token, static_cast<int32>(kx::draw::DColorToDevice(colour)));
}

MgErr EmbSetDisplayName(EmbObject obj, TRec te) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kAmbDisplayName)) return kMissing;
  std::vector<uInt16> name;
  if (te && !TIsBlank(te)) {
    LStrHandle text = TGetText(te);
    // The wide copy lives in name until the call below returns. A blank or absent text leaves name
    // empty, and the library gets a null pointer instead of an empty string.
    if (text) name = Wide((**text).str, (**text).cnt);
  }
  return Call(kAmbDisplayName, r->token, name.empty() ? nullptr : name.data());
}

MgErr EmbSetFont(EmbObject obj, TRec te) {
  EmbObjectRec *r = Rec(obj);
  if (!r) return kEmbWrongKind;
  if (!Have(kAmbFont)) return kMissing;
  FontWords fw;
  Describe(te, &fw);
  const int32 *f = fw.word;
  // These are the same eight words that an insert passes; fw has to live until the call returns
  // because f[1] points into it.
  return Call(kAmbFont, r->token, 32, f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
}

void EmbDescribe(EmbObject obj, PStr out) {
  if (!out) return;
  char text[256];
  if (EmbObjectRec *r = Rec(obj)) SPrintf(text, "OLE Embedded Object, Token= %ld", long(r->token));
  else std::strcpy(text, "Error in ebedding type");
  CToPStr(text, out);
}

void EmbSwapRecord(UHandle h) {
  // Exactly the first 16 bytes, four 32-bit words, are turned round; a smaller handle is left
  // alone.
  if (!h || !*h || AZGetHandleSize(h) < 16) return;
  for (int32 i = 0; i < 4; ++i) {
    uInt8 *p = *h + 4 * i;
    // Swapping the outer and then the inner pair reverses a word: 01 02 03 04 becomes 04 03 02 01.
    // Doing it twice restores the record.
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

void EmbSetOrigin(Wind w, Point origin) {
  if (!w || !(**w).sysWindow || !Have(kSetOrigin)) return;
  const HWND parent = (**w).sysWindow;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT before{}, after{};
    GetWindowRect(child, &before);
    // The library is given the child's window handle here, not a token, and each direct child is
    // offered to it; the two rectangles show whether it moved.
    Call(kSetOrigin, W(child), W(origin.v), W(origin.h));
    GetWindowRect(child, &after);
    if (std::memcmp(&before, &after, sizeof before) != 0) {
      InvalidateRect(child, nullptr, TRUE);
      POINT corner{before.left, before.top};
      ScreenToClient(parent, &corner);
      // Only the corner is converted and the size carried over. With the parent's client area at
      // (100, 200), a child at 110, 220, 210, 270 gives 10, 20, 110, 70: the area to repaint where
      // the child used to be.
      const RECT old{corner.x, corner.y, corner.x + before.right - before.left, corner.y + before.bottom - before.top};
      InvalidateRect(parent, &old, TRUE);
    }
  }
}

MgErr EmbOrphanObjects(HWND s) {
  MgErr result = mgNoErr;
  if (!Have(kGetTokenOfObj)) return result;
  for (HWND child = GetWindow(s, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    int32 record = 0;
    Call(kGetTokenOfObj, W(child), &record);
    // The word is the record handle stored through kSetTokenOfObj; 0 means the child is no
    // embedded object. The value returned in the end is that of the last record adopted, not of
    // the first failure.
    if (record) result = EmbAdoptObject(reinterpret_cast<EmbObject>(static_cast<intptr_t>(record)), nullptr);
  }
  return result;
}

MgErr EmbGetClassLists(EmbClassLists *lists) {
  if (!lists) return mgArgErr;
  // Lists already filled are kept, so later calls cost nothing until the caller disposes of them.
  if (*lists && (*lists)->filled) return mgNoErr;
  if (!*lists) {
    auto *rec = reinterpret_cast<EmbClassListsRec *>(DSNewPClr(sizeof(EmbClassListsRec)));
    if (!rec) return mFullErr;
    rec->controls = AZNewHClr(4);
    rec->objects = AZNewHClr(4);
    // Either all three blocks exist or none is kept, and the caller's pointer stays null on
    // failure.
    if (!rec->controls || !rec->objects) {
      if (rec->controls) AZDisposeHandle(rec->controls);
      if (rec->objects) AZDisposeHandle(rec->objects);
      DSDisposePtr(reinterpret_cast<UPtr>(rec));
      return mFullErr;
    }
    *lists = rec;
  }
  // If filling fails, the record stays with the caller but unmarked, so the next call tries again
  // with the same handles. Without the hook the lists count as filled and stay empty.
  if (ShellNeighbourHooks().fillClassLists)
    if (MgErr err = ShellNeighbourHooks().fillClassLists((*lists)->controls, (*lists)->objects)) return err;
  (*lists)->filled = 1;
  return mgNoErr;
}

void EmbDisposeClassLists(EmbClassLists lists) {
  if (!lists) return;
  for (UHandle h : {lists->controls, lists->objects}) {
    if (!h) continue;
    // The hook sees the list while its handle is still valid. The caller's own pointer is not
    // cleared and must not be used afterwards.
    if (ShellNeighbourHooks().disposeClassList) ShellNeighbourHooks().disposeClassList(h);
    AZDisposeHandle(h);
  }
  DSDisposePtr(reinterpret_cast<UPtr>(lists));
}

namespace kx::window {

// Has to run before the window layer starts up, since embInit is reached through these hooks, and
// an origin change moves embedded objects only through originChanging.
void InstallEmbedding() {
  auto &hooks = WinNeighbourHooks();
  hooks.embInit = EmbInit;
  hooks.embExit = EmbFinish;
  hooks.originChanging = EmbSetOrigin;
  InstallDragAndDrop();
}

}  // namespace kx::window
