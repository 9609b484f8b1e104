/*
 * Keeps process-wide tables that map a kind word to the function that builds its object, plus one
 * reader for interface information. The setters and finders reach the tables through TheRegistry,
 * which puts the built-in kinds in on first use, and then hold the registry's mutex for the table
 * access itself. A finder hands back a plain function pointer, so the maker runs after the lock is
 * gone. Keys are compared exactly: "Integer" does not find "INTEGER", so callers upper-case the
 * word first.
 */
#include "kinds.h"

#include <map>
#include <mutex>
#include <new>

#include "action.h"
#include "integer.h"
#include "interfaceinfo.h"
#include "list.h"
#include "pgaction.h"

namespace {

struct ValueKind {
  CameraFileKinds::ValueMaker maker = nullptr;
  std::string noMemoryText;
};

// One mutex guards both maps and the reader pointer. It is not recursive, so no setter or finder
// may be called while it is held.
struct Registry {
  std::mutex mutex;
  std::map<std::string, ValueKind> values;
  std::map<std::string, CameraFileKinds::ActionMaker> actions;
  CameraFileKinds::InterfaceInfoReader interfaceInfo = nullptr;
};

Registry& Storage() {
  static Registry registry;
  return registry;
}

// The built-in kinds go in before anything else is registered or looked up,
// so a registration made later (by a test) overrides a built-in one. The
// registration itself calls the setters, which must not wait for it.
thread_local bool registeringBuiltIns = false;

// Call this before locking the mutex: the first call registers the built-ins, whose setters take
// the lock themselves. The flag lets those nested calls pass by call_once, which would otherwise
// wait for itself. It is per thread, so other threads still wait in call_once until the built-ins
// are in.
Registry& TheRegistry() {
  static std::once_flag once;
  if (!registeringBuiltIns) {
    std::call_once(once, [] {
      registeringBuiltIns = true;
      RegisterBuiltInKinds();
      registeringBuiltIns = false;
    });
  }
  return Storage();
}

// nothrow turns a failed allocation of the object into the null by which a maker reports no
// memory.
CameraValue* MakeIntegerValue(CameraFileStream& stream, CameraFileVersionEnum version) {
  return new (std::nothrow) CameraValueInteger(stream, version, false);
}

// The false makes it a stand-alone list, which accepts Default and Current.
CameraValue* MakeListValue(CameraFileStream& stream, CameraFileVersionEnum version) {
  return new (std::nothrow) CameraValueList(stream, version, false);
}

CameraValue* MakeIntListValue(CameraFileStream& stream, CameraFileVersionEnum version) {
  return new (std::nothrow) CameraValueIntList(stream, version);
}

// An instantiation has the ActionMaker signature, so its address can be registered directly. A
// must derive from CameraAction and be constructible from a stream and a version.
template <class A>
CameraAction* MakeAction(CameraFileStream& stream, CameraFileVersionEnum version) {
  return new (std::nothrow) A(stream, version);
}

}  // namespace

// Running this again would put the built-in makers back over replacements registered under the
// same words.
void RegisterBuiltInKinds() {
  CameraFileKinds::SetValueMaker("INTEGER", &MakeIntegerValue, "Couldn't allocate a CameraValueInteger object.");
  CameraFileKinds::SetValueMaker("LIST", &MakeListValue, "Couldn't allocate a CameraValueList object.");
  CameraFileKinds::SetValueMaker("INTLIST", &MakeIntListValue, "Couldn't allocate a CameraValueIntList object.");
  CameraFileKinds::SetActionMaker("CLOCK", &MakeAction<CameraActionClock>);
  CameraFileKinds::SetActionMaker("SERIAL", &MakeAction<CameraActionSerial>);
  CameraFileKinds::SetActionMaker("PG", &MakeAction<CameraActionPG>);
  CameraFileKinds::SetInterfaceInfoReader(&VyraInterfaceInfo::ReadSection);
}

void CameraFileKinds::SetValueMaker(const std::string& upperKind, ValueMaker maker, const std::string& noMemoryText) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (maker)
    r.values[upperKind] = ValueKind{maker, noMemoryText};
  else
    r.values.erase(upperKind);
}

// noMemoryText may be null and stays unchanged when the kind is unknown. The text is copied under
// the lock because a later setter may replace the stored string.
CameraFileKinds::ValueMaker CameraFileKinds::FindValueMaker(const std::string& upperKind, std::string* noMemoryText) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.values.find(upperKind);
  if (it == r.values.end()) return nullptr;
  if (noMemoryText) *noMemoryText = it->second.noMemoryText;
  return it->second.maker;
}

void CameraFileKinds::SetActionMaker(const std::string& upperKind, ActionMaker maker) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (maker)
    r.actions[upperKind] = maker;
  else
    r.actions.erase(upperKind);
}

CameraFileKinds::ActionMaker CameraFileKinds::FindActionMaker(const std::string& upperKind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.actions.find(upperKind);
  return it == r.actions.end() ? nullptr : it->second;
}

void CameraFileKinds::SetInterfaceInfoReader(InterfaceInfoReader reader) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.interfaceInfo = reader;
}

CameraFileKinds::InterfaceInfoReader CameraFileKinds::GetInterfaceInfoReader() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.interfaceInfo;
}
