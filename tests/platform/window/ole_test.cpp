// The least OLE of drag and drop, metafiles of the older form and the
// clipboard's picture formats: registration rules, a scripted drag's steps
// as a target sees them, conversion of the older form and what the
// clipboard owns.
#include "ole.h"
#include "wintest.h"

using namespace wintest;

namespace {

// A drop target that records its calls and answers copy.
class Target final : public IDropTarget {
 public:
  // Offers no interface, not even IUnknown, and clears the out pointer as COM requires on failure.
  HRESULT QueryInterface(const IID &, void **out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  // Only counts: the targets are locals of the test, so reaching zero must not delete them.
  ULONG Release() override { return --count; }
  HRESULT DragEnter(IDataObject *, DWORD, POINTL p, DWORD *effect) override {
    calls.push_back("enter " + std::to_string(p.x));
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL p, DWORD *effect) override {
    calls.push_back("over " + std::to_string(p.x));
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override {
    calls.push_back("leave");
    return S_OK;
  }
  // Answers no effect where DragEnter and DragOver answer copy, so the drop's entry can be told
  // apart in the list of effects.
  HRESULT Drop(IDataObject *, DWORD, POINTL p, DWORD *effect) override {
    calls.push_back("drop " + std::to_string(p.x));
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  // Starts at 1 for the test's own reference; anything above that is held by someone else.
  ULONG count = 1;
  std::vector<std::string> calls;
};

class Ole : public WindowServerTest {};

TEST_F(Ole, TargetsRegisterOnceAfterOleStartsAndSeeEachStep) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100), b = Make("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  Target ta, tb;
  EXPECT_EQ(RegisterDragDrop(a, &ta), E_OUTOFMEMORY) << "OLE not started";
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  ASSERT_EQ(RegisterDragDrop(a, &ta), S_OK);
  EXPECT_EQ(RegisterDragDrop(a, &ta), DRAGDROP_E_ALREADYREGISTERED);
  ASSERT_EQ(RegisterDragDrop(b, &tb), S_OK);
  EXPECT_EQ(ta.count, 2u) << "registration holds a reference";
  IDataObject *data = NewOfferedData(DragOffer{});
  ClearDragEffects();
  // Window a covers x 0 to 99 and b 200 to 299. The first step over a window arrives as an enter
  // alone, without an over, so moving from 20 to 210 gives a its leave and b its enter. The
  // recorded 210 shows that points stay in screen coordinates; relative to b it would be 10.
  QueueInput({OleDragAt(0, DragStep::Over, 10, 10, data), OleDragAt(0, DragStep::Over, 20, 10, data),
              OleDragAt(0, DragStep::Over, 210, 10, data), OleDragAt(0, DragStep::Drop, 220, 10, data)});
  Pump();
  EXPECT_EQ(ta.calls, (std::vector<std::string>{"enter 10", "over 20", "leave"}));
  EXPECT_EQ(tb.calls, (std::vector<std::string>{"enter 210", "drop 220"}));
  // One effect for each queued step, not for each call: four steps make five calls, and the leave
  // adds no effect.
  EXPECT_EQ(DragEffects(), (std::vector<DWORD>{DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_NONE}));
  EXPECT_EQ(RevokeDragDrop(a), S_OK);
  EXPECT_EQ(RevokeDragDrop(a), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(ta.count, 1u);
  // Both targets are locals, so their registrations must end before the test returns.
  EXPECT_EQ(RevokeDragDrop(b), S_OK);
  data->Release();
  OleUninitialize();
  EXPECT_EQ(OleInitCount(), 0);
}

TEST_F(Ole, OfferedDataHandsOutCopiesThatReleaseFrees) {
  DragOffer offer;
  offer.files = {"C:\\a.txt", "C:\\b.txt"};
  offer.hasText = true;
  offer.text = "hello";
  IDataObject *data = NewOfferedData(offer);
  FORMATETC files{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  ASSERT_EQ(data->GetData(&files, &m), S_OK);
  // Index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileA(m.hGlobal, 0xFFFFFFFFu, nullptr, 0), 2u);
  ReleaseStgMedium(&m);
  FORMATETC bitmap{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
  EXPECT_EQ(data->QueryGetData(&bitmap), DV_E_FORMATETC);
  EXPECT_EQ(data->GetData(&bitmap, &m), DV_E_FORMATETC);
  data->Release();
}

// The older form: header, a rectangle in a 100 x 100 window, the end.
std::vector<BYTE> Older(bool truncate) {
  // Little-endian words: type 1, a header of 9 words (18 bytes), version 0x0300. The size, object
  // count and largest record stay zero.
  std::vector<BYTE> v = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto rec = [&](WORD f, std::vector<short> params) {
    // A record's size counts 16-bit words, its own two and the function's one included: two
    // parameters give 5 words, or 10 bytes.
    const DWORD words = static_cast<DWORD>(3 + params.size());
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(words >> (8 * i)));
    v.push_back(static_cast<BYTE>(f)), v.push_back(static_cast<BYTE>(f >> 8));
    for (short p : params) v.push_back(static_cast<BYTE>(p)), v.push_back(static_cast<BYTE>(p >> 8));
  };
  rec(0x020C, {100, 100});
  // Parameters are stored last to first: bottom 50, right 50, top 0, left 0.
  rec(0x041B, {50, 50, 0, 0});
  // The end record is 3 words without parameters, so the whole file is 18 + 10 + 14 + 6 = 48 bytes
  // and the truncated one 42.
  if (!truncate) rec(0, {});
  return v;
}

TEST_F(Ole, OlderMetafilesConvertOntoTheirFrameOrNotAtAll) {
  const std::vector<BYTE> good = Older(false), cut = Older(true);
  const METAFILEPICT pict{MM_ANISOTROPIC, 2540, 2540, 0};  // one inch: 96 pixels
  const HENHMETAFILE mf = SetWinMetaFileBits(static_cast<UINT>(good.size()), good.data(), 0, &pict);
  ASSERT_NE(mf, 0u);
  ENHMETAHEADER h{};
  ASSERT_TRUE(GetEnhMetaFileHeader(mf, sizeof h, &h));
  EXPECT_EQ(h.rclFrame.right, 2540);
  DeleteEnhMetaFile(mf);
  EXPECT_EQ(SetWinMetaFileBits(static_cast<UINT>(cut.size()), cut.data(), 0, &pict), 0u) << "no end record";
  std::vector<BYTE> wrong = good;
  // Low byte of the second word, 9 in the good bytes.
  wrong[2] = 8;  // header size
  EXPECT_EQ(SetWinMetaFileBits(static_cast<UINT>(wrong.size()), wrong.data(), 0, &pict), 0u);
  const HMETAFILE kept = SetMetaFileBitsEx(static_cast<UINT>(good.size()), good.data());
  ASSERT_NE(kept, 0u);
  EXPECT_EQ(GetMetaFileBitsEx(kept, 0, nullptr), good.size());
  EXPECT_TRUE(DeleteMetaFile(kept));
  EXPECT_EQ(SetMetaFileBitsEx(static_cast<UINT>(cut.size()), cut.data()), 0u);
}

TEST_F(Ole, TheClipboardOwnsThePictureObjectsItIsGiven) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  const HBITMAP bitmap = CreateBitmap(4, 4, 1, 1, nullptr);
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_TRUE(OpenClipboard(w));
  EmptyClipboard();
  // A refused handle stays with the caller, which is why the test frees the block itself at the
  // end.
  EXPECT_EQ(SetClipboardData(CF_BITMAP, block), 0u) << "a memory block is no bitmap";
  EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
  EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);
  EmptyClipboard();
  // The test must not delete the bitmap itself once the clipboard has accepted it.
  EXPECT_EQ(GetObjectType(bitmap), 0u) << "emptied: the clipboard deleted it";
  CloseClipboard();
  GlobalFree(block);
}

}  // namespace
