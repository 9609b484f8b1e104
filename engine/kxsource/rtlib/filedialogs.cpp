// Dialogs that a running VI asks for: the compiled code keeps a request
// block in the data space and posts a deferred call to the user-interface
// thread, where the kind's procedure shows the dialog and writes its answers
// only while the requesting VI still exists.
//
// A request block: three int32 words of the compiled code (the occurrence
// the node waits on first), the posted record, then the fields of the kind.
#include <cstring>
#include <string>

#include "datawalk.h"
#include "mainchain.h"
#include "kxarchive.h"
#include "kxdataspace.h"
#include "kxfileio.h"
#include "kxdeferred.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "rtneighbours.h"

using namespace kxdata;

namespace {

#pragma pack(push, 1)
// Packed to one byte, this is three 4-byte words and a 4-byte handle, 16 bytes in all; the
// assertion below therefore also fails on a build with 8-byte pointers.
struct RequestHead {
  int32 code[3];
  DeferredCallHandle record;
};
// The procedure reads the paths, strings, type fields and selectMode, and answers through result,
// exists and error. The packing matters here: exists is a single byte at offset 46, so error
// starts at the odd offset 47.
struct FileDialogRequest {
  RequestHead head;
  Path start;
  Path result;
  LStrHandle defName;
  LStrHandle pattern;
  int32 typePlace;
  int32 typeBase;
  LStrHandle prompt;
  int16 selectMode;
  uInt8 exists;
  int32 error;
};
struct OneButtonRequest {
  RequestHead head;
  LStrHandle message;
  LStrHandle button;
};
struct TwoButtonRequest {
  RequestHead head;
  LStrHandle message;
  LStrHandle button1;
  LStrHandle button2;
  uInt8 *answer;
};
struct DatalogQuestionRequest {
  RequestHead head;
  Path path;
  int32 mustBeZero;
  int32 answer;
};
#pragma pack(pop)
static_assert(sizeof(RequestHead) == 16, "the request's own words come first");

// The file dialog's flags per select mode (each with bit 10 added).
constexpr int32 kSelectFlags[9] = {0x168, 0xEA, 0x6A, 0x150, 0xD2, 0x52, 0x149, 0xCF, 0x4F};

// The argument is the request's address, narrowed to 32 bits by NewPostedEvtHandle and widened
// again here, so no copy of the block is made.
template <typename T>
T *Request(int32 arg) {
  return reinterpret_cast<T *>(static_cast<intptr_t>(arg));
}

// Whether the request's VI still exists (its answers may be written).
bool StillThere(const RequestHead &h) { return VIRefIsValid(h.record); }

// Returns a new handle that the caller must dispose, or null when the string cannot be read or
// memory runs out. The text arrives with its length in byte 0, so a 5-character string gets a
// handle of 4 + 5 = 9 bytes.
LStrHandle ListString(int32 list, int32 index) {
  uInt8 text[256];
  if (GetMainResString(list, index, text)) return nullptr;
  LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHandle(4 + text[0]));
  if (!s) return nullptr;
  (*s)->cnt = text[0];
  std::memcpy((*s)->str, text + 1, text[0]);
  return s;
}

}  // namespace

// Errors found before the dialog skip it but still reach the end, so the requester gets its answer
// either way.
int32 PostedFileDialog(int32 arg) {
  auto *r = Request<FileDialogRequest>(arg);
  MgErr err = mgNoErr;
  Path start = r->start;
  // A not-a-path start counts as no start. This must come before the next test, which rejects
  // whatever is neither kind of path.
  if (start && !FIsAPath(start) && FIsAPathOrNotAPath(start)) start = nullptr;
  if (start && !FIsAPathOrNotAPath(start)) err = mgArgErr;
  if (!err && (r->selectMode < 0 || r->selectMode > 8)) err = mgArgErr;
  ConstTDPtr filter = nullptr;
  if (!err && r->typePlace) {
    ConstTDPtr refTD = reinterpret_cast<ConstTDPtr>(static_cast<intptr_t>(r->typeBase)) + r->typePlace;
    refTD = Strip(refTD);
    // The filter is the descriptor nested at offset 6 of a refnum descriptor; a refnum of 6 bytes
    // or less has none, and the dialog then gets null.
    if (TDCode(refTD) == kTDRefnum && TDSize(refTD) > 6) filter = refTD + 6;
  }
  Path chosen = nullptr;
  if (!err) {
    // The range check above keeps the index within the table's nine entries; mode 0, for example,
    // gives 0x168 | 0x400 = 0x568.
    const int32 flags = kSelectFlags[r->selectMode] | 0x400;
    err = RTLibHooks().fileDialog
              ? RTLibHooks().fileDialog(flags, r->prompt, start, r->defName, r->pattern, filter, &chosen)
              : cancelError;
  }
  bool exists = false;
  if (!err && chosen) {
    exists = FExists(chosen) != 0;
    if (!exists) {
      // Or a member of that name in a VI library that is its parent.
      Path parent = chosen;
      uInt8 name[256];
      if (!FPathToPath(&parent) && !FNamePtr(chosen, name) && !FDirName(parent, parent)) {
        int32 type = 0;
        exists = ArchiveGetMemberInfo(parent, name, &type) == mgNoErr;
      }
      // parent began as the same pointer as chosen, which is disposed at the end; the comparison
      // prevents a second disposal if it was never replaced.
      if (parent && parent != chosen) FDisposePath(parent);
    }
  }
  if (StillThere(r->head)) {
    r->error = err;
    r->exists = exists;
    // Without a choice the result becomes not-a-path, so an earlier value cannot pass for an
    // answer.
    if (r->result) {
      if (!err && chosen) FPathCpy(r->result, chosen);
      else FNotAPath(r->result);
    }
  }
  if (chosen) FDisposePath(chosen);
  return 0;
}

// Nothing is written back, so no check of the VI is needed.
int32 PostedOneButton(int32 arg) {
  auto *r = Request<OneButtonRequest>(arg);
  if (RTLibHooks().oneButtonAlert) RTLibHooks().oneButtonAlert(r->message, r->button);
  return 0;
}

// Answers 1 for the first button and 0 otherwise; without an alert hook it answers 1.
int32 PostedTwoButton(int32 arg) {
  auto *r = Request<TwoButtonRequest>(arg);
  const Bool32 first = RTLibHooks().twoButtonAlert ? RTLibHooks().twoButtonAlert(r->message, r->button1, r->button2)
                                                    : 1;
  if (StillThere(r->head) && r->answer) *r->answer = first ? 1 : 0;
  return 0;
}

// The answer stays 0 if a string is missing or the message cannot be resized, but is 1 when there
// is no alert hook.
int32 PostedDatalogQuestion(int32 arg) {
  auto *r = Request<DatalogQuestionRequest>(arg);
  if (r->mustBeZero != 0) DBAssert("fileio.c", __LINE__, "datalog question with a button text");
  LStrHandle message = ListString(701, 8), button = ListString(701, 12);
  int32 answer = 0;
  if (message && button) {
    // The path goes where the message names it, else after it.
    LStrHandle pathText = nullptr;
    std::string text(reinterpret_cast<char *>((*message)->str), size_t((*message)->cnt));
    if (!FPathToDSString(r->path, &pathText) && pathText) {
      const std::string p(reinterpret_cast<char *>((*pathText)->str), size_t((*pathText)->cnt));
      const size_t at = text.find("%s");
      if (at != std::string::npos) text.replace(at, 2, p);
      else text += p;
      DSDisposeHandle(reinterpret_cast<UHandle>(pathText));
    }
    // The handle may move when resized, so it is dereferenced again afterwards, and the count
    // changes only once the room exists.
    if (!DSSetHandleSize(reinterpret_cast<UHandle>(message), int32(4 + text.size()))) {
      (*message)->cnt = int32(text.size());
      std::memcpy((*message)->str, text.data(), text.size());
      answer = RTLibHooks().twoButtonAlert ? RTLibHooks().twoButtonAlert(message, button, nullptr) : 1;
    }
  }
  for (LStrHandle s : {message, button})
    if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  if (StillThere(r->head)) r->answer = answer;
  return 0;
}

// The request must stay in place until its procedure has run. The new handle is only returned
// here, yet StillThere reads it from the request's head, so it has to be stored there before the
// procedure checks it.
extern "C" DeferredCallHandle NewPostedEvtHandle(void *request, int32 kind, Occurrence occurrence,
                                                 const int32 *liveGeneration, int32 generation,
                                                 DataSpace *dataSpace) {
  DeferredProc proc = nullptr;
  switch (kind) {
    case 0: proc = PostedFileDialog; break;
    case 1: proc = PostedOneButton; break;
    case 2: proc = PostedTwoButton; break;
    case 8: proc = PostedDatalogQuestion; break;
    // These kinds share one hook, and its absence gives null without the assertion that an unknown
    // kind raises.
    case 3: case 4: case 5: case 6: case 7:
      proc = RTLibHooks().callByRefProc ? RTLibHooks().callByRefProc(kind) : nullptr;
      if (!proc) return nullptr;
      break;
    default:
      DBAssert("fileio.c", __LINE__, "NewPostedEvtHandle: unknown procedure kind");
      return nullptr;
  }
  DeferredCallHandle h = NewDeferredCall(proc, int32(reinterpret_cast<intptr_t>(request)), occurrence,
                                         dataSpace ? dataSpace->vi : nullptr,
                                         dataSpace ? dataSpace->dsHandle : nullptr, liveGeneration);
  if (h) (*h)->generation = generation;
  return h;
}
