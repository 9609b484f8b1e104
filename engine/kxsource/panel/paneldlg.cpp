// The least dialog manager of the panel's dialogs: layouts read from the
// main resource file, item values kept in the dialog record, and a script
// of item hits that stands in for the user (a dialog run without one is
// cancelled, as a headless engine has no one to answer it).
#include <deque>
#include <map>

#include "bigendian.h"
#include "kxkeynav.h"
#include "mainchain.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// Each dialog id has a queue of scripts, and each script is the list of hits for one run. The
// function-local static is built on first use, whatever the start-up order of other files.
std::map<int32, std::deque<std::vector<DlgHit>>> &Scripts() {
  static std::map<int32, std::deque<std::vector<DlgHit>>> scripts;
  return scripts;
}
std::vector<DlgRec> &History() {
  static std::vector<DlgRec> history;
  return history;
}
constexpr size_t kHistoryKept = 16;

// A cursor over big-endian bytes. Once a read runs short, ok stays false and the reads give zero
// or empty values, so a caller may read several fields and test ok once.
struct Reader {
  const uInt8 *p, *end;
  bool ok = true;
  int32 I16() {
    if (end - p < 2) return ok = false, 0;
    const int32 v = kx::LoadBE<int16>(p);
    p += 2;
    return v;
  }
  std::string PStr() {
    // A string of length 5 needs six bytes: the length byte and the text. The length is checked
    // before anything is copied.
    if (end - p < 1 || end - p - 1 < *p) return ok = false, std::string();
    std::string s(reinterpret_cast<const char *>(p + 1), *p);
    p += 1 + *p;
    return s;
  }
  Rect R() {
    Rect r{};
    r.top = static_cast<int16>(I16());
    r.left = static_cast<int16>(I16());
    r.bottom = static_cast<int16>(I16());
    r.right = static_cast<int16>(I16());
    return r;
  }
};

}  // namespace

bool DlgParseLayout(const uInt8 *bytes, int32 size, DlgRec *out) {
  if (!bytes || size < 0 || !out) return false;
  Reader r{bytes, bytes + size};
  DlgRec d;
  (void)r.R();
  d.title = r.PStr();
  const int32 n = r.I16();
  // The title and count are trusted only if every read so far had enough bytes.
  if (!r.ok || n < 0 || n > 255) return false;
  for (int32 i = 0; i < n && r.ok; ++i) {
    DlgItem item;
    item.kind = r.I16();
    item.rect = r.R();
    item.text = r.PStr();
    if (item.kind < kDlgRing || item.kind > kDlgButton) return false;
    d.items.push_back(std::move(item));
  }
  if (!r.ok) return false;
  // The result is built in d and moved over at the end, so a failed parse leaves *out untouched.
  // The caller's id survives because the layout carries none.
  d.id = out->id;
  *out = std::move(d);
  return true;
}

bool DlgLoad(int32 id, DlgRec *out) {
  UHandle h = nullptr;
  if (!out || RGet(MainResChain(), kx::FourCC("DLOG"), id, &h) || !h || !*h) return false;
  int32 size = 0;
  // A nonzero result from RSize falls back to the size of the loaded handle.
  if (RSize(h, &size)) size = AZGetHandleSize(h);
  out->id = id;
  const bool ok = DlgParseLayout(reinterpret_cast<const uInt8 *>(*h), size, out);
  RRelease(h);
  out->id = id;
  return ok;
}

void DlgScriptPush(int32 id, std::vector<DlgHit> hits) { Scripts()[id].push_back(std::move(hits)); }
void DlgScriptClear() {
  Scripts().clear();
  History().clear();
}

int32 DlgBoxLoop(DlgRec *dlg, int32 cancelItem, DlgCallback callback, void *data) {
  if (!dlg) return cancelItem;
  dlg->result = 0;
  std::vector<DlgHit> hits;
  auto found = Scripts().find(dlg->id);
  // Each run uses up one script. With none queued, hits stays empty and the dialog ends with
  // cancelItem.
  if (found != Scripts().end() && !found->second.empty()) {
    hits = std::move(found->second.front());
    found->second.pop_front();
  }
  for (const DlgHit &hit : hits) {
    DlgItem *item = dlg->Item(hit.item);
    // Hits on missing, disabled or hidden items are dropped without reaching the callback.
    if (!item || !item->enabled || !item->shown) continue;
    if (item->kind == kDlgRing || item->kind == kDlgCheck) item->value = hit.value;
    if (item->kind == kDlgText) item->text = hit.text;
    if (callback) callback(dlg, hit.item, data);
    // The callback closes the dialog by setting a nonzero result; later hits of the script are
    // then ignored.
    if (dlg->result) break;
  }
  if (!dlg->result) dlg->result = cancelItem;
  // The copy is taken once the result is final, and the oldest record goes when more than
  // kHistoryKept are held.
  History().push_back(*dlg);
  if (History().size() > kHistoryKept) History().erase(History().begin());
  return dlg->result;
}

const std::vector<DlgRec> &DlgHistory() { return History(); }
