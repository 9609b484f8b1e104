// The provider module: its start and end, registration, the category map
// and binding through the explorer host, the population of the devices and
// software categories, the camera catalogue and the small routines.
#include <map>
#include <set>

#include "catalogue.h"
#include "interfacenode.h"
#include "modulefixture.h"
#include "registry.h"

namespace {

using kxplat::DWORD;
using moduletest::ModuleTest;
using vyraboard::BoardFor;

constexpr std::uint32_t kSerial2852 = 0x2852B2, kSerial2874 = 0x2874A1;

// Every value below a classes-root key, as "key\name = data" ("@" for the
// default value).
void Collect(const std::string &path, std::set<std::string> *out) {
  kxplat::RegKey key;
  // A key that does not exist or cannot be opened adds nothing, so a tree that unregistration
  // removed simply leaves no entries in the set.
  if (kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, path.c_str(), 0, kxplat::kRegRead, &key) != 0) return;
  for (std::uint32_t i = 0;; ++i) {
    char name[256];
    // The size is read and written by the call: capacity in, name length out. It has to be set
    // again for each index, or a short name would shrink the room for the next one.
    std::uint32_t size = sizeof name, type = 0;
    if (kxplat::RegEnumValue(key, i, name, &size, &type) != 0) break;
    // Zeroed first, so a value with empty data is appended as nothing and its entry ends in " = ",
    // as the helpdir entry does below.
    char data[512] = {};
    std::uint32_t dataSize = sizeof data;
    kxplat::RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t *>(data), &dataSize);
    out->insert(path + "\\" + (name[0] ? name : "@") + " = " + data);
  }
  // The subkey names are gathered first and the key is closed before the recursion, so however
  // deep the tree goes, one key is open at a time.
  std::vector<std::string> subkeys;
  for (std::uint32_t i = 0;; ++i) {
    char name[256];
    std::uint32_t size = sizeof name;
    if (kxplat::RegEnumKeyEx(key, i, name, &size) != 0) break;
    subkeys.push_back(name);
  }
  kxplat::RegCloseKey(key);
  for (const std::string &s : subkeys) Collect(path + "\\" + s, out);
}

// Gathers the four trees that registration writes to into one set. Comparing whole sets ignores
// the enumeration order and catches an entry too many as well as one that is absent.
std::set<std::string> ClassesRoot() {
  std::set<std::string> all;
  for (const char *top : {"quorvan.vyraprovider.1", "quorvan.vyraprovider", "clsid", "typelib"}) Collect(top, &all);
  return all;
}

TEST_F(ModuleTest, RegistrationWritesTheEntriesAndUnregistrationRemovesThem) {
  // An ASSERT inside a helper leaves only the helper. This wrapper ends the test too, so nothing
  // below runs against a module that did not start.
  ASSERT_NO_FATAL_FAILURE(StartModule());
  const std::string module = qvvyra::ModulePath();
  ASSERT_EQ(DllRegisterServer(), kxplat::S_OK);
  const std::string cls = "clsid\\{5c2e91a7-3b08-4d6f-a1c4-7e2b90d4f613}";
  const std::string lib = "typelib\\{5c2e91a8-3b08-4d6f-a1c4-7e2b90d4f613}\\1.0";
  const std::string providers = "clsid\\{9d7a3c52-60e1-4b2f-8e95-1a4c7f02b3d8}\\categories\\";
  // Completes a category's "providers" key path: the value's name is the provider's class id in
  // capitals and its data is empty.
  const std::string value = "\\{5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613} = ";
  std::set<std::string> expected = {
      "quorvan.vyraprovider.1\\@ = Description of QVCE VYRA Provider",
      "quorvan.vyraprovider.1\\clsid\\@ = {5C2E91A7-3B08-4D6F-A1C4-7E2B90D4F613}",
      "quorvan.vyraprovider\\@ = Description of QVCE VYRA Provider",
      "quorvan.vyraprovider\\curver\\@ = Quorvan.VYRAProvider.1",
      cls + "\\@ = Description of QVCE VYRA Provider",
      cls + "\\progid\\@ = Quorvan.VYRAProvider.1",
      cls + "\\versionindependentprogid\\@ = Quorvan.VYRAProvider",
      cls + "\\defaulticon\\@ = " + module + ",0",
      cls + "\\inprocserver32\\@ = " + module,
      cls + "\\inprocserver32\\ThreadingModel = Apartment",
      lib + "\\@ = VYRAProvider 1.0 Type Library",
      lib + "\\flags\\@ = 0",
      lib + "\\0\\win32\\@ = " + module,
      lib + "\\helpdir\\@ = ",
  };
  // The last of the five categories has the same GUID as the provider's own class in `cls`; each
  // category gets one value under its "providers" key.
  for (const char *category : {"{2f6b8e14-c3a9-4705-9d21-5b8e6a0c4f37}", "{e4915d6b-7a2c-4f80-b3e6-0c9d2a71f5b4}",
                               "{3a8c0f29-d5b7-46e1-8f4a-92c6e3b5017d}", "{c7b2469e-1f3d-4a58-96e0-d8a5b13c2e46}",
                               "{5c2e91a7-3b08-4d6f-a1c4-7e2b90d4f613}"})
    expected.insert(providers + category + "\\providers" + value);
  EXPECT_EQ(ClassesRoot(), expected);
  // Registering again changes nothing.
  ASSERT_EQ(DllRegisterServer(), kxplat::S_OK);
  EXPECT_EQ(ClassesRoot(), expected);

  // Another provider's value under a category stays; so does the CLSID key.
  const std::string other = providers + "{2f6b8e14-c3a9-4705-9d21-5b8e6a0c4f37}\\providers";
  // The size of 1 is the terminator of the empty string. This value sits beside the provider's own
  // in the same key, so unregistration has to remove its single value there and not the whole key.
  ASSERT_EQ(kxplat::RegSetKeyValue(kxplat::kRegClassesRoot, other.c_str(), "other", kxplat::kRegSz,
                                   reinterpret_cast<const std::uint8_t *>(""), 1),
            0);
  ASSERT_EQ(DllUnregisterServer(), kxplat::S_OK);
  EXPECT_EQ(ClassesRoot(), (std::set<std::string>{other + "\\other = "}));
  kxplat::RegKey key;
  // Collect reports values and not keys, so a key without values cannot be seen in the set. The
  // CLSID key is therefore opened directly.
  EXPECT_EQ(kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, "CLSID", 0, kxplat::kRegRead, &key), 0);
  kxplat::RegCloseKey(key);
  // Unregistering what is not there is no failure.
  EXPECT_EQ(DllUnregisterServer(), kxplat::S_OK);
}

TEST(ModuleRegistration, ReplacementsOfTheScript) {
  // "MODULE" the full path, "Module" the same with its single quotes
  // doubled; names match case and all, "%%" is one "%", and any other "%"
  // stays as it is.
  const auto replacements = qvvyra::RegistryReplacements("C:\\Program Files\\O'Neil's\\qvVyra.oxt");
  struct Row {
    const char *text, *expanded;
  };
  // The path holds a space and two single quotes, so the two spellings differ: O'Neil's stays for
  // %MODULE% and becomes O''Neil''s for %Module%. In "a%b%MODULE%" the first "%" starts no known
  // name and is copied, and the search goes on right after it, so the second "%" can still open
  // %MODULE%. Without a closing "%", "%MODULE" is plain text.
  const Row rows[] = {
      {"%MODULE%", "C:\\Program Files\\O'Neil's\\qvVyra.oxt"},
      {"%MODULE%,0", "C:\\Program Files\\O'Neil's\\qvVyra.oxt,0"},
      {"'%Module%'", "'C:\\Program Files\\O''Neil''s\\qvVyra.oxt'"},
      {"%module%", "%module%"},
      {"100%% %MODULE", "100% %MODULE"},
      {"a%b%MODULE%", "a%bC:\\Program Files\\O'Neil's\\qvVyra.oxt"},
      {"Apartment", "Apartment"},
      {"", ""},
  };
  for (const Row &r : rows) EXPECT_EQ(qvvyra::ExpandRegistryText(r.text, replacements), r.expanded) << r.text;
}

TEST_F(ModuleTest, ClassObjectsAndUnloading) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // Starts as a non-null pointer, so the check below proves that the refusing call itself cleared
  // it.
  void *object = reinterpret_cast<void *>(1);
  EXPECT_EQ(DllGetClassObject(&kxnodefw::kProviderClassId, &kxplat::IID_IUnknown, &object),
            qvvyra::kClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  // Without a place for the result the answer is a pointer error, not the class error above.
  EXPECT_EQ(DllGetClassObject(&qvvyra::kDevicesCategory, &kxplat::IID_IUnknown, nullptr), qvvyra::kEPointer);
  EXPECT_EQ(DllCanUnloadNow(), kxplat::S_OK);
}

TEST_F(ModuleTest, StartRegistersFiveTopNodesAndEndRemovesThem) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // A second attach is refused while the first is in force, and the count below shows that it
  // added no further top nodes.
  EXPECT_FALSE(qvvyra::AttachProvider());
  ASSERT_EQ(host_->TopNodes().size(), 5u);
  // The host lists the top nodes in the order of the category map, so an index means the same
  // category in both. Starting populates none of them; that waits for a bind.
  for (int i = 0; i < qvvyra::kCategoryCount; ++i) {
    EXPECT_EQ(host_->TopNodes()[static_cast<std::size_t>(i)], qvvyra::CategoryMap()[i].node);
    EXPECT_EQ(qvvyra::CategoryMap()[i].populated, 0u);
  }
  // The entry after the five has no class id, which marks the end of the map.
  EXPECT_EQ(qvvyra::CategoryMap()[5].classId, nullptr);
  // The fixture's TearDown detaches once more, so detaching must also work when nothing is
  // attached.
  qvvyra::DetachProvider();
  for (int i = 0; i < qvvyra::kCategoryCount; ++i) EXPECT_EQ(qvvyra::CategoryMap()[i].node, nullptr);
  EXPECT_EQ(qvvyra::PropertySheetMutex(), 0u);
}

TEST_F(ModuleTest, BindingPopulatesOnceAndReachesInterfaceNodes) {
  Plug(BoardFor(0x2852, 2, kSerial2852));
  Plug(BoardFor(0x2874, 4, kSerial2874));
  ASSERT_NO_FATAL_FAILURE(StartModule());
  kxhost::IQvceNode *devices = BindTop(0);
  ASSERT_EQ(devices, qvvyra::CategoryMap()[0].node);
  EXPECT_EQ(qvvyra::CategoryMap()[0].populated, 1u);
  EXPECT_NE(qvvyra::PropertySheetMutex(), 0u);
  // The tree as text after the first bind. Populating again on the second bind would add nodes and
  // change it.
  const std::string tree = host_->DescribeTree();
  EXPECT_EQ(BindTop(0), devices);
  EXPECT_EQ(host_->DescribeTree(), tree);  // populated once
  EXPECT_EQ(qvvyra::CategoryMap()[0].node->GetChildCount(), 2);
  EXPECT_NE(tree.find("VYRA PCI-2852 : img0 [VYRA Interface]"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Serial Number"), std::string::npos) << tree;
  ASSERT_EQ(qvvyra::InterfaceList().size(), 2u);

  // A two-item list: the top node's id, then the interface node's own id.
  auto *top = qvvyra::CategoryMap()[0].node;
  qvvyra::CQvceVyraInterface *board = nullptr;
  DWORD count = 0;
  kxplat::LPITEMIDLIST *ids = nullptr;
  // Both flags are given so that folders and plain items are listed. The array and each id in it
  // are allocated for the caller, who frees the ids first and the array last.
  ASSERT_EQ(top->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids), kxplat::S_OK);
  ASSERT_EQ(count, 2u);
  board = dynamic_cast<qvvyra::CQvceVyraInterface *>(top->FindChild(ids[0]));
  ASSERT_NE(board, nullptr);
  // Combining makes a new list and leaves both sources alone, so it is freed separately below.
  kxplat::LPITEMIDLIST two = kxplat::ILCombine(top->GetOwnItemId(), board->GetOwnItemId());
  kxhost::IQvceNode *out = nullptr;
  EXPECT_EQ(QVCEBindNode(two, &out), kxplat::S_OK);
  EXPECT_EQ(out, static_cast<kxhost::IQvceNode *>(board));
  // And through the host, by the interface node's absolute id.
  out = nullptr;
  EXPECT_EQ(host_->Bind(board->GetAbsoluteItemId(), &out), kxplat::S_OK);
  EXPECT_EQ(out, static_cast<kxhost::IQvceNode *>(board));
  kxplat::CoTaskMemFree(two);
  for (DWORD i = 0; i < count; ++i) kxplat::CoTaskMemFree(ids[i]);
  kxplat::CoTaskMemFree(ids);
}

TEST_F(ModuleTest, BindingRefusesWhatIsNoTopNode) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // An item list is a row of items, each led by a 16-bit little-endian size that counts itself,
  // and a size of 0 ends it. The second case is one item of 6 bytes, 2 of size and 4 of data, then
  // the end. In the third the size 1 is smaller than the size field itself.
  struct Case {
    const char *what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"end only", {0, 0}},
      {"unknown item", {6, 0, 1, 2, 3, 4, 0, 0}},
      {"count of one", {1, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    void *block = kxplat::CoTaskMemAlloc(c.bytes.size());
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    // Non-null at the start, so a refusal has to write the null that is checked.
    kxhost::IQvceNode *out = reinterpret_cast<kxhost::IQvceNode *>(1);
    EXPECT_EQ(QVCEBindNode(static_cast<kxplat::LPCITEMIDLIST>(block), &out), kxplat::E_FAIL);
    EXPECT_EQ(out, nullptr);
    kxplat::CoTaskMemFree(block);
  }
  kxhost::IQvceNode *out = nullptr;
  EXPECT_EQ(QVCEBindNode(nullptr, &out), kxplat::E_FAIL);
  // A refused bind must not populate a category on the way.
  for (int i = 0; i < qvvyra::kCategoryCount; ++i) EXPECT_EQ(qvvyra::CategoryMap()[i].populated, 0u);
}

TEST_F(ModuleTest, CategoriesWithoutBoards) {
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // Without boards only category 1 has a child. Category 4 stays unpopulated, yet BindTop still
  // expects its bind to succeed, so a category that cannot be populated does not make the bind
  // fail.
  struct Row {
    int index;
    std::uint32_t populated;
    int children;
  } rows[] = {{0, 1, 0}, {1, 1, 1}, {2, 1, 0}, {3, 1, 0}, {4, 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(BindTop(r.index), qvvyra::CategoryMap()[r.index].node);
    EXPECT_EQ(qvvyra::CategoryMap()[r.index].populated, r.populated);
    EXPECT_EQ(qvvyra::CategoryMap()[r.index].node->GetChildCount(), r.children);
  }
  EXPECT_EQ(qvvyra::PopulateCategory(kxnodefw::kProviderClassId, qvvyra::CategoryMap()[4].node), kxplat::E_NOTIMPL);
  int icon = 0;
  DWORD count = 0;
  kxplat::LPITEMIDLIST *ids = nullptr;
  auto *software = qvvyra::CategoryMap()[1].node;
  ASSERT_EQ(software->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids), kxplat::S_OK);
  ASSERT_EQ(count, 1u);
  software->FindChild(ids[0])->GetIconIndex(0, &icon);
  EXPECT_EQ(icon, 262);
  kxplat::CoTaskMemFree(ids[0]);
  kxplat::CoTaskMemFree(ids);
}

TEST_F(ModuleTest, CameraCatalogueGroupsSortsAndKeepsTheFirstOfEqualNames) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Mixed case shows the order: names sort by character code, so capitals come before small
  // letters and "Zeta" precedes "a". "Null" is in the expected list although no file is made for
  // it here.
  for (const char *name : {"b.icd", "RS170.ICD", "a.icd", "Zeta.icd"}) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, 1, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(h, name), 0u);
    imgrDispose(h);
  }
  // Their display names are "digi", "Digi" and again "digi", since repeated extensions all go.
  // Case tells the first two apart, the third falls to the equal name, and two entries remain.
  MakeTextCamera("digi.icd", "2874");
  MakeTextCamera("Digi.ICD", "2874");
  MakeTextCamera("digi.ICD.icd", "2874");
  ASSERT_TRUE(qvvyra::BuildCameraCatalogue());
  std::vector<std::string> analog, digital;
  for (const auto &[name, camera] : qvvyra::AnalogCatalogue().at("QV")) analog.push_back(name);
  for (const auto &[maker, group] : qvvyra::DigitalCatalogue())
    for (const auto &[name, camera] : group) digital.push_back(maker + "/" + name);
  EXPECT_EQ(analog, (std::vector<std::string>{"Null", "RS170", "Zeta", "a", "b"}));
  EXPECT_EQ(digital, (std::vector<std::string>{"Maker/Digi", "Maker/digi"}));
  EXPECT_EQ(qvvyra::AnalogCatalogue().size(), 1u);
}

TEST(ModuleRoutines, SmallRoutines) {
  struct Row {
    const char *in, *display;
  } rows[] = {{"rs170.icd", "rs170"}, {"CCIR.ICD", "CCIR"}, {"x.icd.icd", "x"}, {"noext", "noext"}, {"", ""}};
  for (const Row &r : rows) EXPECT_EQ(qvvyra::CameraDisplayName(r.in), r.display) << r.in;
  EXPECT_EQ(qvvyra::ToLower("AbC.ICD"), "abc.icd");
  // The start lies 32 ticks back, so at least 32 have passed; the minute on top allows for a slow
  // machine. Unsigned subtraction keeps the difference right even if the tick counter wraps.
  const std::uint32_t now = kxplat::GetTickCount();
  const std::uint32_t elapsed = qvvyra::ElapsedTicks(now - 0x20u);
  EXPECT_GE(elapsed, 0x20u);
  EXPECT_LT(elapsed, 0x20u + 60000u);
  // In these rows a name of four characters or fewer comes back whole, even with a dot: "ab.c" and
  // ".iid". A longer one is cut at its last dot whatever follows it: "abc.d" gives "abc" and
  // "x.y.iid" gives "x.y".
  struct Strip {
    const char *in, *out;
  } strips[] = {{"img0.iid", "img0"}, {"a.iid", "a"}, {".iid", ".iid"}, {"ab.c", "ab.c"},
                {"name", "name"},     {"x.y.iid", "x.y"}, {"abcdef", "abcdef"}, {"abc.d", "abc"}};
  for (const Strip &s : strips) EXPECT_EQ(qvvyra::StripExtension(s.in), s.out) << s.in;
  EXPECT_EQ(qvvyra::GuidRegistryText(qvvyra::kTypeLibraryId), "{5C2E91A8-3B08-4D6F-A1C4-7E2B90D4F613}");
}

}  // namespace
