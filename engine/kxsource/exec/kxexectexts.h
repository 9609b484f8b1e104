// The engine's texts in the main resource file: the items of its string
// lists and its 'STR ' resources, as C strings cut to the caller's room.
#pragma once

#include "mgtypes.h"

// Item `item` of string list `listId`; false when it is missing or empty
// (no main resource chain, no such list or item).
Bool32 ExecListString(int32 listId, int32 item, char *out, int32 size);
// The 'STR ' resource `id`; false when it is missing or empty.
Bool32 ExecStrResource(int32 id, char *out, int32 size);
