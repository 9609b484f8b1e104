// The password lock of ordinary VIs. A VI stores no password, only MD5
// digests in its 'BDPW' record: the digest of its password, and a digest
// over that digest and the VI's stored header, so that a header changed
// outside the engine (the locked bit cleared, say) no longer matches and
// the VI refuses to load. Passwords the user has entered are remembered as
// digests in an engine-wide cache for the rest of the session.
//
// Dialogs are reached through hooks; with none installed every dialog
// answers as if cancelled.
#pragma once

#include "hooktable.h"

#include <string>
#include <vector>

#include "kxvirecord.h"
#include "mgrsrc.h"
#include "mgtypes.h"

constexpr int32 kPasswdRecSize = 32, kDigestSize = 16;
constexpr uInt32 kVersPasswordRecord = 0x04502018;
// A header digest that does not match its record.
constexpr MgErr kPasswdMismatchErr = 89;
// `state` bit: the VI is marked for saving.
constexpr uInt32 kVIStateMarkedForSave = 0x80000000u;
// ChangePasswords options.
enum : int32 { kPasswdOptAsk = 0x400, kPasswdOptRemove = 0x800 };

// The empty password's digest (MD5 of no bytes).
const uInt8 *EmptyPasswordDigest();
// MD5 of bytes.
MgErr PasswdDigestBytes(const void *bytes, int32 size, uInt8 out[kDigestSize]);

// Checks the 'BDPW' of the VI with id `id` in `rf` against the header as it
// was read (`headerAsRead`, `size` bytes in standard order), or makes an
// unprotected record for a new VI (`isNew`, the header in `vi`), and stores
// the record in the VI's `passwordRec`. 0; 89 when the header digest does
// not match; the resource error when the record is missing; 2.
MgErr PasswdCheckRecord(InstrHandle vi, const void *headerAsRead, int32 size, ResFileRefNum rf, int32 id,
                        Bool32 isNew);
// Writes the VI's 'BDPW' for the header just written (`stdHeader`, the
// 452 bytes in standard order); nothing for VIs of other kinds.
MgErr PasswdWriteRecord(InstrHandle vi, const uInt8 *stdHeader, ResFileRefNum rf, int32 id);

void PasswdGetDigest(InstrHandle vi, uInt8 out[kDigestSize]);
void PasswdSetDigest(InstrHandle vi, const uInt8 digest[kDigestSize]);
void PasswdSetEmpty(InstrHandle vi);
Bool32 VIHasPassword(InstrHandle vi);
Bool32 PasswdDigestEquals(InstrHandle vi, const uInt8 digest[kDigestSize]);
Bool32 VIDiagramUnlocked(InstrHandle vi);
// Whether the password (its text, no length word) is the VI's.
Bool32 PasswdCheckText(InstrHandle vi, const std::string &password, uInt8 *digestOut);
MgErr PasswdSetFromText(InstrHandle vi, const std::string &password, Bool32 remember);

Bool32 VIPasswordDialog(InstrHandle vi, Bool32 useCache);
Bool32 VISetPasswordDialog(InstrHandle vi, Bool32 remember);
// 0, 43 when cancelled, 2; `newDigest` receives the digest the marked VIs
// are saved with.
MgErr ChangePasswords(int32 options, uInt8 newDigest[kDigestSize]);

Bool32 PasswdCacheFind(const uInt8 digest[kDigestSize]);
MgErr PasswdCacheAdd(const uInt8 digest[kDigestSize]);
void PasswdCacheCheckpoint();
void PasswdCacheRollback();
void PasswdCacheFree();
int32 PasswdCacheCount();

// The message texts (string list 11300): 3 wrong password, 7 empty
// password, 8 empty confirmation, 9 confirmation differs, 10 add, 11
// remove, 12 change, 13 the prompt (with the VI's name for "%s").
std::string PasswdText(int32 n);

// ---- Dialogs ----

enum PasswdGroupAnswer : int32 { kPasswdChange = 1, kPasswdSkip = 2, kPasswdCancel = 3 };

struct PasswdNeighbours {
  // Dialog 7501: the prompt; true with the entered text on OK.
  bool (*enterPassword)(const std::string &prompt, std::string *password) = nullptr;
  // Dialog 7500 (confirmation item shown when `oneVI`): true with the two
  // texts on OK. Asked again after each alert.
  bool (*newPassword)(bool oneVI, std::string *password, std::string *confirmation) = nullptr;
  // Dialog 7502: the message and the group's names; `askCurrent` shows the
  // current-password item. The answer, with the text typed for change.
  PasswdGroupAnswer (*confirmGroup)(const std::string &message, const std::vector<std::string> &names,
                                    bool askCurrent, std::string *current) = nullptr;
  // A one-button alert. Empty: recorded as a raised alert.
  void (*alert)(const std::string &text) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("enterPassword", kxplat::kHookOptional, enterPassword);
    v("newPassword", kxplat::kHookOptional, newPassword);
    v("confirmGroup", kxplat::kHookOptional, confirmGroup);
    v("alert", kxplat::kHookOptional, alert);
  }
};
PasswdNeighbours &PasswdNeighbourHooks();
