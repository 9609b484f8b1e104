// Dragging the camera view's image out: the bitmap of the image (CDIB,
// which also writes itself as a bitmap file), the data object that offers
// it as a device-independent bitmap and as a dropped bitmap file
// (CDataObjectImage with its format enumerator CEnumFORMATETC), and the
// drag source that renders through it (CMyOleDataSource).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "afxole.h"
#include "dib.h"
#include "ole.h"

namespace qvvyra {

constexpr char kDragText[] = "Drag And Drop Test";
constexpr char kDragFileFormat[] = "New Bitmap Image (%d).bmp";
constexpr char kCantOpenFile[] = "Can't open file %s\n";

// The provider's bitmap: the header of the class layer's bitmap with the
// height positive (rows bottom-up, as files and the clipboard keep them),
// and the pixels given at creation (top row first, rows unpadded; kept,
// not copied).
class CDIB : public vyraimaging::CDIB {
 public:
  using vyraimaging::CDIB::Create;
  // 8, 24 or 32 bits (a colour image has 4-byte pixels and 32 bits). False
  // for other depths or sizes the header does not take.
  bool Create(std::int32_t width, std::int32_t height, std::uint32_t bits, const void *pixels, bool colour);
  const void *Pixels() const { return pixels_; }
  bool Colour() const { return colour_; }
  // The bytes of the rows as a bitmap keeps them: each padded to 4 bytes.
  std::size_t PaddedRowBytes() const { return (RowBytes() + 3) & ~std::size_t{3}; }
  // The 1064-byte header and table, then the padded rows from the bottom
  // row up (what CF_DIB carries).
  std::vector<std::uint8_t> PackedBitmap() const;
  // Writes the bitmap file at a host path: made exclusively (never over an
  // existing file or through a link) with `mode`. 0, or -1 with
  // "Can't open file %s\n" in `message` (may be null).
  int SaveBmp(const std::string &hostPath, unsigned mode = 0600, std::string *message = nullptr) const;

 private:
  const void *pixels_ = nullptr;
  bool colour_ = false;
};

// The formats the image's data object offers, in order.
std::vector<kxplat::FORMATETC> ImageFormats();

class CEnumFORMATETC final : public kxplat::IEnumFORMATETC {
 public:
  explicit CEnumFORMATETC(const std::vector<kxplat::FORMATETC> &records);
  kxplat::HRESULT QueryInterface(const kxplat::IID &iid, void **out) override;
  kxplat::ULONG AddRef() override;
  kxplat::ULONG Release() override;
  kxplat::HRESULT Next(kxplat::ULONG count, kxplat::FORMATETC *out, kxplat::ULONG *fetched) override;
  kxplat::HRESULT Skip(kxplat::ULONG count) override;  // E_NOTIMPL
  kxplat::HRESULT Reset() override;
  kxplat::HRESULT Clone(kxplat::IEnumFORMATETC **out) override;  // E_NOTIMPL

 private:
  ~CEnumFORMATETC();
  std::atomic<kxplat::ULONG> references_{1};
  std::uint32_t position_ = 0;
  std::uint32_t count_ = 0;
  kxplat::FORMATETC *records_ = nullptr;  // task memory
};

class CDataObjectImage final : public kxplat::IDataObject {
 public:
  // One reference, the creator's; counted in the module's objects.
  CDataObjectImage();
  kxplat::HRESULT QueryInterface(const kxplat::IID &iid, void **out) override;
  kxplat::ULONG AddRef() override;
  kxplat::ULONG Release() override;
  kxplat::HRESULT GetData(const kxplat::FORMATETC *format, kxplat::STGMEDIUM *medium) override;
  kxplat::HRESULT GetDataHere(const kxplat::FORMATETC *format, kxplat::STGMEDIUM *medium) override;
  kxplat::HRESULT QueryGetData(const kxplat::FORMATETC *format) override;
  kxplat::HRESULT GetCanonicalFormatEtc(const kxplat::FORMATETC *in, kxplat::FORMATETC *out) override;
  kxplat::HRESULT SetData(const kxplat::FORMATETC *format, kxplat::STGMEDIUM *medium, kxplat::BOOL release) override;
  kxplat::HRESULT EnumFormatEtc(kxplat::DWORD direction, kxplat::IEnumFORMATETC **out) override;
  kxplat::HRESULT DAdvise(const kxplat::FORMATETC *, kxplat::DWORD, kxplat::IAdviseSink *,
                          kxplat::DWORD *connection) override;
  kxplat::HRESULT DUnadvise(kxplat::DWORD) override;
  kxplat::HRESULT EnumDAdvise(kxplat::IEnumSTATDATA **out) override;

  // The text to the clipboard as CF_TEXT, and back (E_FAIL when the
  // clipboard cannot be used).
  kxplat::HRESULT CopyTextToClipboard(kxplat::HWND owner);
  kxplat::HRESULT PasteTextFromClipboard(kxplat::HWND owner);

  void SetText(std::string text) { text_ = std::move(text); }
  const std::string &Text() const { return text_; }
  // The image: the bitmap is made over the caller's pixels (kept alive by
  // the caller for the object's life). False when it cannot be made.
  bool SetImage(std::int32_t width, std::int32_t height, std::uint32_t bits, const void *pixels, bool colour);
  void SetPath(std::string windowsPath) { path_ = std::move(windowsPath); }
  const std::string &Path() const { return path_; }
  const CDIB &Dib() const { return dib_; }

 private:
  ~CDataObjectImage();
  kxplat::FORMATETC formats_[2];
  std::string text_;
  std::string path_;
  CDIB dib_;
  std::uint32_t imageSize_ = 0;
  bool hasImage_ = false;
  std::atomic<kxplat::ULONG> references_{1};
};

// The drag source: every rendering request goes to the image's data
// object.
class CMyOleDataSource : public kxmfc::COleDataSource {
 public:
  explicit CMyOleDataSource(CDataObjectImage *object) : object_(object) {}

 protected:
  bool OnRenderData(const kxplat::FORMATETC *format, kxplat::STGMEDIUM *medium) override;

 private:
  CDataObjectImage *object_;
};

// The folder the dragged bitmap files are written into: made for this
// process only (mode 0700, under the host's temporary folder) on first
// use, its host path; empty when it cannot be made.
std::string DragFolder();
// Removes that folder with the files dragged out (when the module ends).
void RemoveDragFolder();
// The counter of the dragged files' names: the next one to use, and a
// test's restart of it.
int NextDragNumber();
void ResetDragNumbers();

// The whole drag of an image (8, 24 or 32 bits a pixel; nothing for other
// depths or without pixels): the bitmap file is written, the formats
// offered and the drag run; `filePath` (may be null) gets the file's host
// path. The effect of the drop, DROPEFFECT_NONE when nothing was dragged.
kxplat::DWORD DragImage(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
                        bool colour, std::string *filePath = nullptr);

}  // namespace qvvyra
