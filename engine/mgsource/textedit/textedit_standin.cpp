// Stand-in for TInsert until the text platform's text-edit records exist: it
// replaces the selection of the record's text and leaves an insertion point
// after the new bytes. Styles, layout and drawing are not kept.
#include <cstring>

#include "mgmemory.h"
#include "mgtextedit.h"

extern "C" void TInsert(TRec te, const uInt8 *bytes, int32 len) {
  if (!te || !*te || len < 0 || (!bytes && len > 0)) return;
  TRecordPtr r = *te;
  LStrHandle text = r->text;
  if (!text || !*text) return;
  const int32 count = (*text)->cnt;
  int32 start = r->selStart, end = r->selEnd;
  if (start > end) {
    const int32 t = start;
    start = end;
    end = t;
  }
  if (start < 0) start = 0;
  if (end > count) end = count;
  if (start > end) start = end;
  const int32 newCount = count - (end - start) + len;
  UHandle h = reinterpret_cast<UHandle>(text);
  if (newCount + 4 > AZGetHandleSize(h) && AZSetHandleSize(h, newCount + 4) != 0) return;
  uInt8 *s = (*text)->str;
  std::memmove(s + start + len, s + end, static_cast<size_t>(count - end));
  std::memcpy(s + start, bytes, static_cast<size_t>(len));
  (*text)->cnt = newCount;
  r = *te;
  r->selStart = r->selEnd = start + len;
  r->state &= ~0x1040u;
}
