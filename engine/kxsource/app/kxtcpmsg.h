// The messages of the VI server over TCP: a 16-byte big-endian header,
// then the message's data. Requests go from client to server, replies
// back; type descriptors travel in the standard (big-endian) form and
// values in their flattened form. Readers trust nothing of a peer's bytes:
// every count and length is checked against the bytes left (42), and a
// descriptor is checked as one before it is converted.
#pragma once

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxserver.h"
#include "mgpath.h"
#include "mgtypes.h"

enum SrvMessageCodes : int32 {
  kSrvClientHello = 0,
  kSrvAppPropertyRequest = 1,
  kSrvVIPropertyRequest = 2,
  kSrvGetVIRefRequest = 3,
  kSrvCallVIRequest = 4,
  kSrvAppMethodRequest = 5,
  kSrvVIMethodRequest = 6,
  kSrvReleaseVIRef = 7,
  kSrvClientBye = 8,
  kSrvResetDownRequest = 9,
  kSrvServerHello = 10,
  kSrvAppPropertyReply = 11,
  kSrvVIPropertyReply = 12,
  kSrvGetVIRefReply = 13,
  kSrvCallVIReply = 14,
  kSrvAppMethodReply = 15,
  kSrvVIMethodReply = 16,
  kSrvServerBye = 17,
  kSrvErrorStopNotify = 18,
  kSrvResetDownReply = 19,
  kSrvMessageCodeCount = 20
};

// Flags of a message code.
enum : int32 {
  kSrvMsgReplyVector = 0x01,  // a reply carrying a parameter vector
  kSrvMsgPropVector = 0x02,   // the vector's items have property selectors
  kSrvMsgToVI = 0x04,         // the target is a VI, else the application
  kSrvMsgFromClient = 0x08,
  kSrvMsgHasData = 0x10
};

constexpr int32 kSrvProtocolLevel = 5;  // the unique id of both hellos
constexpr MgErr kSrvMsgMismatch = 42;   // a message that does not hold together
constexpr int32 kSrvHeaderSize = 16;
// The most data a message may announce; a peer asking more is closed.
constexpr int32 kSrvMaxDataLength = 64 * 1024 * 1024;

struct SrvMsgHeader {
  int32 error;
  int32 code;
  int32 uniqueId;
  int32 dataLength;
};

// The code's name for the log ("unknown" outside 0..19) and its flags (0
// outside).
const char *SrvMessageName(int32 code);
int32 SrvMessageFlags(int32 code);

// The header in its wire form and back.
void SrvHeaderToWire(const SrvMsgHeader &h, uInt8 out[kSrvHeaderSize]);
SrvMsgHeader SrvHeaderFromWire(const uInt8 in[kSrvHeaderSize]);
// Whether a header read from a peer may be taken: a known code and a data
// length from 0 up to the most allowed.
bool SrvHeaderAcceptable(const SrvMsgHeader &h);

// The data of a reply carrying an error: the text as a length-byte string.
std::vector<uInt8> SrvErrorData(const char *text);
// The text of such data ("" when it does not hold one).
std::string SrvErrorText(const uInt8 *data, int32 length);

// ---- Parameter vectors (codes 1, 2, 5, 6 and their replies) ----
// An item: for properties the get flag (non-zero reads) and the selector;
// for methods the argument slot's first word (a value travels only when it
// is 0) and the selector unused. value is the item's value place in its
// type's layout; null for an item without one.
struct SrvVectorItem {
  int32 flag;
  int32 selector;
  void *value;
};

struct SrvParamVector {
  int32 code = -1;           // the message code it was read from
  int32 viRefnum = 0;        // VI requests
  int32 methodSelector = 0;  // method requests and replies
  int32 failIndex = 0;       // property replies: the failing item (from 1), 0 when none
  int32 failError = 0;
  std::vector<SrvVectorItem> items;
  // Value places the reader made (the server's side, one block), freed
  // with their data by SrvFreeParamVector.
  bool ownsValues = false;
  void *placeBlock = nullptr;
};

// The expected type of item `index` of a vector of this code: the
// property's type (by class: application or VI) or the method argument's.
ConstTDPtr SrvItemType(int32 code, int32 methodSelector, int32 index, const SrvVectorItem &item);

// Writes the vector of a message of this code (a request or a reply).
MgErr SrvWriteParamVector(int32 code, const SrvParamVector &v, std::vector<uInt8> *out);
// Reads it. With `expected` null (the server) the items and their value
// places are made here; with the client's own request given, every item's
// flag and selector must equal its own (else 42) and the values go into its
// value places. On an error nothing is kept: places made are freed and the
// item list emptied.
MgErr SrvReadParamVector(int32 code, const uInt8 *data, int32 length, SrvParamVector *out,
                         const SrvParamVector *expected);
// Frees the value places (and their data) a reader made.
void SrvFreeParamVector(SrvParamVector *v);

// ---- Opening a VI reference (codes 3 and 13) ----
struct SrvOpenRequest {
  int32 options = 0;  // only bits 0 and 1 are kept when read
  Path path = nullptr;  // owned when read; the VI is named when null
  std::vector<uInt8> name;  // a length-byte string
  std::vector<uInt8> type;  // the connector-pane type (native form), empty when none
  std::string password;
};
MgErr SrvWriteOpenRequest(const SrvOpenRequest &r, std::vector<uInt8> *out);
MgErr SrvReadOpenRequest(const uInt8 *data, int32 length, SrvOpenRequest *out);
void SrvFreeOpenRequest(SrvOpenRequest *r);
std::vector<uInt8> SrvOpenReplyData(int32 viRefnum, Bool32 reentrant);
MgErr SrvReadOpenReply(const uInt8 *data, int32 length, int32 *viRefnum, Bool32 *reentrant);

// ---- Calling a VI (codes 4 and 14) ----
// One connector-pane parameter: an input that is wired carries its type
// and value; an output the caller wants is asked for (size 1); anything
// else travels as size 0.
enum SrvCallParamKind : int32 { kSrvCallNone = 0, kSrvCallInput = 1, kSrvCallWantOutput = 2 };
struct SrvCallParam {
  int32 kind;
  ConstTDPtr type;    // writing: the value's type
  const void *value;  // writing: the value in its type's layout
  // Reading: the descriptor (native form) and where its flattened value
  // lies in the data read (offset and length).
  std::vector<uInt8> readType;
  int32 valueOffset = 0, valueLength = 0;
};
// The request: the server's VI refnum, then the parameters in order.
MgErr SrvWriteCallParams(int32 viRefnum, const std::vector<SrvCallParam> &params, std::vector<uInt8> *out);
MgErr SrvReadCallParams(const uInt8 *data, int32 length, int32 *viRefnum, std::vector<SrvCallParam> *params);
// The reply: the outputs asked for carry type and value, the rest size 0.
MgErr SrvWriteCallResults(const std::vector<SrvCallParam> &params, std::vector<uInt8> *out);
MgErr SrvReadCallResults(const uInt8 *data, int32 length, std::vector<SrvCallParam> *params);
// A parameter read into a value place of the type `want`: 42 when its
// descriptor differs, else the value unflattened (its length checked).
MgErr SrvUnflattenCallParam(const uInt8 *data, const SrvCallParam &p, ConstTDPtr want, void *value);
