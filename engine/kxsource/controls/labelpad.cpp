// A blank label being edited gets two blanks, so that it keeps a size the
// user can see and click.
#include "kxctrlop.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "mgerrors.h"
#include "mgtextedit.h"

namespace {
constexpr int32 kLabelKeepBlank = 0x400;
}

int32 LabelPadBlankText(OHeap heap, int32 label, Bool32 activate) {
  if (!heap || !label || !kx::ObjLive(heap, label, int32(sizeof(ObjPartHeader)))) return 0;
  TRec te = kx::TextPartRecord(heap, label);
  if (!te || !TIsBlank(te) || (kx::PartHdr(heap, label)->flags & kLabelKeepBlank)) return 0;
  static const uInt8 kTwo[] = {' ', ' '};
  if (TReplaceText(te, kTwo, 2) != mgNoErr) return 0;
  if (!activate) return 0;
  TSelectText(te, 0, 2);
  TActivate(te, 0);
  return 1;
}
