/*
 * Turns an image in memory into something that can be dropped elsewhere or put on the clipboard. A
 * drag wraps the caller's pixels in a bitmap, writes that bitmap to a numbered file in a folder
 * private to the process, and then offers the formats without their data. When a target asks for
 * one, the drag source passes the request to the data object, which builds a fresh global memory
 * block for it. The pixels are never copied up front, so they must stay valid until the drag
 * returns. One mutex guards the folder and the file counter.
 */
#include "imagedrag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "com.h"
#include "hostpath.h"
#include "imagewriters.h"
#include "providermodule.h"
#include "replacefile.h"
#include "runtimedir.h"
#include "winapi.h"

namespace qvvyra {

using namespace kxplat;

// --- The bitmap -----------------------------------------------------------------------

bool CDIB::Create(std::int32_t width, std::int32_t height, std::uint32_t bits, const void *pixels, bool colour) {
  // Checked first, so a refused depth leaves the bitmap as it was.
  if (bits != 8 && bits != 24 && bits != 32) return false;
  if (!vyraimaging::CDIB::Create(width, height, bits, true)) return false;
  BITMAPINFOHEADER &header = Block()->header;
  header.biHeight = height;  // rows bottom-up
  // The size counts padded rows: a 9-byte row takes 12 bytes, so two rows give 24.
  header.biSizeImage = static_cast<DWORD>(PaddedRowBytes() * std::size_t(height));
  // Just the pointer is stored. PackedBitmap and SaveBmp read through it later, so the buffer has
  // to outlive both.
  pixels_ = pixels;
  colour_ = colour;
  return true;
}

std::vector<std::uint8_t> CDIB::PackedBitmap() const {
  const std::size_t header = sizeof(vyraimaging::DibBlock), row = RowBytes(), stride = PaddedRowBytes();
  const std::size_t rows = std::size_t(Height());
  // The zero fill supplies the padding bytes, since the loop below copies just the unpadded part
  // of each row.
  std::vector<std::uint8_t> out(header + stride * rows, 0);
  std::memcpy(out.data(), Block(), header);
  const auto *in = static_cast<const std::uint8_t *>(pixels_);
  // Without pixels the result is still full size, with the header followed by zeroed rows.
  if (!in) return out;
  // The bottom row first; each row padded to 4 bytes with zeros.
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(out.data() + header + stride * r, in + row * (rows - 1 - r), row);
  return out;
}

// Builds the whole file in memory, then writes it out. A bitmap without pixels gives no bytes, so
// no file is opened and the call fails like a refused open.
int CDIB::SaveBmp(const std::string &hostPath, unsigned mode, std::string *message) const {
  const std::vector<std::uint8_t> bytes = pixels_ ? vyraimaging::BmpFileBytes(*this, pixels_, PixelBytes())
                                                  : std::vector<std::uint8_t>{};
  // Never over a file that is there already nor through a link planted in
  // its place.
  const int fd = bytes.empty() ? -1
                               : ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        static_cast<mode_t>(mode));
  bool written = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // A signal before anything was written is no failure; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else at += std::size_t(n);
  }
  if (fd >= 0) {
    ::fchmod(fd, static_cast<mode_t>(mode));  // whatever the umask
    // Some file systems report a failed write as late as close, so its result counts too.
    if (::close(fd) != 0) written = false;
    // The exclusive open succeeded, so this call made the file and may remove the partial copy.
    if (!written) ::unlink(hostPath.c_str());
  }
  if (written) return 0;
  if (message) {
    char text[600];
    std::snprintf(text, sizeof text, kCantOpenFile, hostPath.c_str());
    *message = text;
  }
  return -1;
}

// --- Formats ----------------------------------------------------------------------------

std::vector<FORMATETC> ImageFormats() {
  return {FORMATETC{CF_DIB, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
          FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
}

// If the allocation fails, count_ stays 0 and the enumerator acts as an empty one.
CEnumFORMATETC::CEnumFORMATETC(const std::vector<FORMATETC> &records) {
  records_ = static_cast<FORMATETC *>(CoTaskMemAlloc(records.size() * sizeof(FORMATETC)));
  if (records_) {
    std::memcpy(records_, records.data(), records.size() * sizeof(FORMATETC));
    count_ = static_cast<std::uint32_t>(records.size());
  }
}
CEnumFORMATETC::~CEnumFORMATETC() { CoTaskMemFree(records_); }

HRESULT CEnumFORMATETC::QueryInterface(const IID &iid, void **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IEnumFORMATETC)) return E_NOINTERFACE;
  *out = static_cast<IEnumFORMATETC *>(this);
  AddRef();
  return S_OK;
}
ULONG CEnumFORMATETC::AddRef() { return ++references_; }
ULONG CEnumFORMATETC::Release() {
  // The count is kept in a local because the member is gone once the object deletes itself.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// Copies up to n records and moves on by as many. With two records and one already read, Next(5)
// copies one, reports 1 and returns S_FALSE.
HRESULT CEnumFORMATETC::Next(ULONG n, FORMATETC *out, ULONG *fetched) {
  ULONG copied = 0;
  while (out && copied < n && position_ < count_) out[copied++] = records_[position_++];
  if (fetched) *fetched = copied;
  return copied == n ? S_OK : S_FALSE;
}
HRESULT CEnumFORMATETC::Skip(ULONG) { return E_NOTIMPL; }
HRESULT CEnumFORMATETC::Reset() {
  position_ = 0;
  return S_OK;
}
HRESULT CEnumFORMATETC::Clone(IEnumFORMATETC **out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// --- The data object ----------------------------------------------------------------

CDataObjectImage::CDataObjectImage() {
  const std::vector<FORMATETC> formats = ImageFormats();
  formats_[0] = formats[0];
  formats_[1] = formats[1];
  // Paired with the call in the destructor, so the module's count covers the object's whole life.
  ModuleObjectMade();
}
CDataObjectImage::~CDataObjectImage() { ModuleObjectGone(); }

HRESULT CDataObjectImage::QueryInterface(const IID &iid, void **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
  *out = static_cast<IDataObject *>(this);
  AddRef();
  return S_OK;
}
ULONG CDataObjectImage::AddRef() { return ++references_; }
ULONG CDataObjectImage::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// A failed call also drops the earlier image's availability: hasImage_ turns false and GetData
// refuses CF_DIB from then on.
bool CDataObjectImage::SetImage(std::int32_t width, std::int32_t height, std::uint32_t bits, const void *pixels,
                                bool colour) {
  hasImage_ = pixels && dib_.Create(width, height, bits, pixels, colour);
  imageSize_ = hasImage_ ? static_cast<std::uint32_t>(dib_.PixelBytes()) : 0;
  return hasImage_;
}

namespace {

// A shared, zeroed block holding the bytes; 0 when it cannot be made.
HGLOBAL BlockOf(const void *bytes, std::size_t size) {
  // GlobalAlloc takes a 32-bit size; a larger one would be cut by the cast and the copy would
  // overrun the block.
  if (size > 0xFFFFFFFFu) return 0;
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, static_cast<DWORD>(size));
  if (!block) return 0;
  if (void *p = GlobalLock(block)) {
    if (size) std::memcpy(p, bytes, size);
    GlobalUnlock(block);
    return block;
  }
  // The block could not be locked, so nobody else has it and it is freed here.
  GlobalFree(block);
  return 0;
}

}  // namespace

// Builds a new block at each request, so the receiver gets its own copy. The medium is zeroed
// first and filled at the very end, which leaves it empty on every failure after the null check.
HRESULT CDataObjectImage::GetData(const FORMATETC *format, STGMEDIUM *medium) {
  if (!format || !medium) return E_INVALIDARG;
  *medium = STGMEDIUM{};
  HGLOBAL block = 0;
  switch (format->cfFormat) {
    case CF_TEXT:
      // One byte more than the text, for the terminating zero that CF_TEXT needs.
      block = BlockOf(text_.c_str(), text_.size() + 1);
      break;
    case CF_DIB: {
      if (!hasImage_) return DV_E_FORMATETC;
      const std::vector<std::uint8_t> packed = dib_.PackedBitmap();
      block = BlockOf(packed.data(), packed.size());
      break;
    }
    case CF_HDROP: {
      if (path_.empty()) return DV_E_FORMATETC;
      // The header, the name and two zeros: the name's own and the list's.
      std::vector<std::uint8_t> list(sizeof(DROPFILES) + path_.size() + 2, 0);
      DROPFILES header{};
      // The offset from the start of the block to the names. The other fields stay zero, which
      // also marks the names as single-byte text rather than wide characters.
      header.pFiles = sizeof(DROPFILES);
      std::memcpy(list.data(), &header, sizeof header);
      std::memcpy(list.data() + sizeof header, path_.data(), path_.size());
      block = BlockOf(list.data(), list.size());
      break;
    }
    default:
      return DV_E_FORMATETC;
  }
  if (!block) return E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  // With no releasing object named, the receiver frees the block itself, as ReleaseStgMedium does.
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT CDataObjectImage::GetDataHere(const FORMATETC *, STGMEDIUM *) { return DV_E_FORMATETC; }
HRESULT CDataObjectImage::SetData(const FORMATETC *, STGMEDIUM *, BOOL) { return DV_E_FORMATETC; }

// Answers by the clipboard format alone. Whether an image or a path has been set is decided later,
// in GetData.
HRESULT CDataObjectImage::QueryGetData(const FORMATETC *format) {
  if (!format) return E_INVALIDARG;
  switch (format->cfFormat) {
    case CF_TEXT:
    case CF_DIB:
    case CF_HDROP: return S_OK;
    default: return DV_E_FORMATETC;
  }
}

HRESULT CDataObjectImage::GetCanonicalFormatEtc(const FORMATETC *, FORMATETC *out) {
  // The answer that the format is equivalent goes with a null target device in the output record.
  if (out) out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT CDataObjectImage::EnumFormatEtc(DWORD direction, IEnumFORMATETC **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Data can be taken from this object but not put into it, so the set direction has no formats to
  // list.
  if (direction != DATADIR_GET) return E_INVALIDARG;
  *out = new (std::nothrow) CEnumFORMATETC({formats_[0], formats_[1]});
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDataObjectImage::DAdvise(const FORMATETC *, DWORD, IAdviseSink *, DWORD *connection) {
  if (connection) *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT CDataObjectImage::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CDataObjectImage::EnumDAdvise(IEnumSTATDATA **out) {
  if (out) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT CDataObjectImage::CopyTextToClipboard(HWND owner) {
  if (!OpenClipboard(owner)) return E_FAIL;
  // Emptying comes before setting: it drops the old contents and makes the given window the
  // clipboard's owner.
  EmptyClipboard();
  const HGLOBAL block = BlockOf(text_.c_str(), text_.size() + 1);
  const bool set = block && SetClipboardData(CF_TEXT, block);
  // After a successful SetClipboardData the system owns the block, so it is freed here just when
  // that call failed.
  if (block && !set) GlobalFree(block);
  CloseClipboard();
  return set ? S_OK : E_FAIL;
}

HRESULT CDataObjectImage::PasteTextFromClipboard(HWND owner) {
  if (!OpenClipboard(owner)) return E_FAIL;
  const HANDLE block = GetClipboardData(CF_TEXT);
  const char *text = block ? static_cast<const char *>(GlobalLock(block)) : nullptr;
  if (text) {
    // The block comes from another program and may lack a terminating zero, so the search stops at
    // the block's size. The text is copied before the clipboard closes, because the block remains
    // the clipboard's property.
    text_.assign(text, strnlen(text, GlobalSize(block)));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text ? S_OK : E_FAIL;
}

bool CMyOleDataSource::OnRenderData(const FORMATETC *format, STGMEDIUM *medium) {
  // Without an object, or when GetData returns anything but S_OK, the request counts as not
  // rendered.
  return object_ && object_->GetData(format, medium) == S_OK;
}

// --- The drag -----------------------------------------------------------------------------

namespace {
// Guards both the counter and the folder path below.
std::mutex gDragLock;
int gDragNumber = 0;
std::string gDragFolder;
constexpr WriterName kDragFolderName{"qvdrag", "-#"};
}  // namespace

std::string DragFolder() {
  std::lock_guard<std::mutex> g(gDragLock);
  if (!gDragFolder.empty()) return gDragFolder;
  std::string tempText, temp;
  if (TempFolderText(&tempText) != HostPathStatus::ok || !HostPathOf(tempText, &temp)) return "";
  // The folders of ended processes go first.
  SweepDeadWriters(temp, kDragFolderName, LeftoverKind::privateFolders);
  // The path is remembered on success alone, so after a failure the next call tries again.
  const RuntimeFolder folder = CheckPrivateFolder(temp + "/" + NameOfThisWriter(kDragFolderName, "0"), true);
  if (folder.status == RuntimeFolderStatus::ok) gDragFolder = folder.path;
  return gDragFolder;
}

void RemoveDragFolder() {
  std::lock_guard<std::mutex> g(gDragLock);
  if (gDragFolder.empty()) return;
  std::error_code ignored;
  // The error_code overload doesn't throw; files that can't be removed are left behind.
  std::filesystem::remove_all(gDragFolder, ignored);
  // Forgetting the path lets a later DragFolder call make the folder anew.
  gDragFolder.clear();
}

int NextDragNumber() {
  std::lock_guard<std::mutex> g(gDragLock);
  // Returns the value before the increment, so the first file is "New Bitmap Image (0).bmp".
  return gDragNumber++;
}
void ResetDragNumbers() {
  std::lock_guard<std::mutex> g(gDragLock);
  gDragNumber = 0;
}

DWORD DragImage(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels, bool colour,
                std::string *filePath) {
  if (!pixels || (bits != 8 && bits != 24 && bits != 32)) return DROPEFFECT_NONE;
  auto *object = new (std::nothrow) CDataObjectImage();
  if (!object) return DROPEFFECT_NONE;
  auto *source = new (std::nothrow) CMyOleDataSource(object);
  IDataObject *asked = nullptr;
  // The query merely proves that the object offers IDataObject. The reference it adds is given
  // back right after, and the creator's reference keeps the object alive.
  if (!source || object->QueryInterface(IID_IDataObject, reinterpret_cast<void **>(&asked)) != S_OK) {
    if (source) source->InternalRelease();
    object->Release();
    return DROPEFFECT_NONE;
  }
  asked->Release();
  char name[64];
  // The number is used up even if a later step fails, so the names may skip numbers but don't
  // repeat until the counter is reset.
  std::snprintf(name, sizeof name, kDragFileFormat, NextDragNumber());
  object->SetText(kDragText);
  DWORD effect = DROPEFFECT_NONE;
  const std::string folder = DragFolder();
  const std::string host = folder.empty() ? std::string() : folder + "/" + name;
  std::string windowsPath, message;
  // Each step runs after the previous one succeeded: the bitmap, then the folder, then the path in
  // the form the drop target reads. A colour image is taken as 32 bits whatever depth was passed.
  bool ready = object->SetImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                colour ? 32u : bits, pixels, colour) &&
               !host.empty() && HostToEngineText(host, &windowsPath) == HostPathStatus::ok;
  if (ready) {
    object->SetPath(windowsPath);
    // The file must be complete before the drag starts, since the CF_HDROP data carries its name
    // and not its contents.
    ready = object->Dib().SaveBmp(host, 0600, &message) == 0;
  }
  if (ready) {
    if (filePath) *filePath = host;
    IEnumFORMATETC *formats = nullptr;
    // Registers each format without data; the bytes are made in OnRenderData once a target asks.
    if (object->EnumFormatEtc(DATADIR_GET, &formats) == S_OK) {
      FORMATETC record{};
      while (formats->Next(1, &record, nullptr) == S_OK) source->DelayRenderData(record.cfFormat, &record);
      formats->Release();
      // The text the object answers too goes with the drag.
      const FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      if (object->QueryGetData(&text) == S_OK) source->DelayRenderData(CF_TEXT, &text);
      // Returns when the drag has ended. The file stays on disk afterwards, so the target can
      // still read it, until RemoveDragFolder clears the folder.
      effect = source->DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
    }
  }
  // The source goes first because it holds a plain pointer to the object and no reference.
  source->InternalRelease();
  object->Release();
  return effect;
}

}  // namespace qvvyra
