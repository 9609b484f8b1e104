// The VI server's TCP messages: headers and the data of each kind against
// bytes this test builds itself from the protocol's layout (big-endian
// words, standard descriptors, flattened values), both directions; peers'
// lengths, counts and descriptors that do not hold together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "kxdata.h"
#include "kxserver.h"
#include "kxtcpmsg.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "tdbuild.h"

namespace {

using Bytes = std::vector<uInt8>;

// The test's own writer of the wire form.
void BE32(Bytes *b, uInt32 v) { b->insert(b->end(), {uInt8(v >> 24), uInt8(v >> 16), uInt8(v >> 8), uInt8(v)}); }
void BE16(Bytes *b, uInt32 v) { b->insert(b->end(), {uInt8(v >> 8), uInt8(v)}); }
// A standard descriptor of the simple kinds used here: its size and type
// words big-endian, a string's bound word too.
Bytes StdTD(ConstTDPtr td) {
  Bytes b;
  uInt16 size, word;
  std::memcpy(&size, td, 2);
  std::memcpy(&word, td + 2, 2);
  BE16(&b, size);
  BE16(&b, word);
  if ((word & 0xFF) == 0x30) {
    int32 bound;
    std::memcpy(&bound, td + 4, 4);
    BE32(&b, uInt32(bound));
  }
  EXPECT_EQ(b.size(), size);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes W(uInt32 v) {
  Bytes b;
  BE32(&b, v);
  return b;
}

LStrHandle Str(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt) : ""; }

constexpr int32 kUserName = 1, kWrapLength = 9;  // a string and a u32 of the application

TEST(TcpMessages, HeadersNamesAndFlags) {
  uInt8 out[kSrvHeaderSize];
  SrvHeaderToWire({0, kSrvClientHello, kSrvProtocolLevel, 0}, out);
  EXPECT_EQ(Bytes(out, out + 16), Cat({W(0), W(0), W(5), W(0)}));
  SrvHeaderToWire({0, kSrvServerHello, kSrvProtocolLevel, 0}, out);
  EXPECT_EQ(Bytes(out, out + 16), Cat({W(0), W(10), W(5), W(0)}));
  SrvHeaderToWire({-1, kSrvCallVIReply, 0x01020304, 77}, out);
  const SrvMsgHeader h = SrvHeaderFromWire(out);
  EXPECT_EQ(h.error, -1);
  EXPECT_EQ(h.code, kSrvCallVIReply);
  EXPECT_EQ(h.uniqueId, 0x01020304);
  EXPECT_EQ(h.dataLength, 77);
  const int32 flags[] = {0x08, 0x1a, 0x1e, 0x18, 0x18, 0x18, 0x1c, 0x08, 0x08, 0x08,
                         0x00, 0x13, 0x17, 0x10, 0x10, 0x11, 0x15, 0x00, 0x00, 0x00};
  for (int32 code = 0; code < 20; ++code) EXPECT_EQ(SrvMessageFlags(code), flags[code]) << code;
  EXPECT_STREQ(SrvMessageName(18), "Error Stop Notify");
  EXPECT_STREQ(SrvMessageName(20), "unknown");
  EXPECT_STREQ(SrvMessageName(-1), "unknown");
  // A peer's header: a negative or huge length, or an unknown code, is not taken.
  for (const SrvMsgHeader &bad : {SrvMsgHeader{0, 1, 0, -1}, SrvMsgHeader{0, 1, 0, kSrvMaxDataLength + 1},
                                  SrvMsgHeader{0, 20, 0, 0}})
    EXPECT_FALSE(SrvHeaderAcceptable(bad));
  EXPECT_TRUE(SrvHeaderAcceptable({0, 4, 0, kSrvMaxDataLength}));
  // An error reply's text.
  const Bytes e = SrvErrorData("Bad protocol level");
  EXPECT_EQ(e.size(), 19u);
  EXPECT_EQ(SrvErrorText(e.data(), int32(e.size())), "Bad protocol level");
  EXPECT_EQ(SrvErrorText(e.data(), 5), "") << "a text longer than its data";
}

TEST(TcpMessages, AppPropertyRequestAndReply) {
  ConstTDPtr strTD = GetPropertyType(kCatalogAppClass, kUserName);
  ConstTDPtr u32TD = GetPropertyType(kCatalogAppClass, kWrapLength);
  ASSERT_TRUE(strTD && u32TD);
  // The client: get the wrap length, set the user name to "v".
  uInt32 wrap = 0;
  LStrHandle name = Str("v");
  SrvParamVector request;
  request.items = {{1, kWrapLength, &wrap}, {0, kUserName, &name}};
  Bytes data;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &data), 0);
  const Bytes strStd = StdTD(strTD), u32Std = StdTD(u32TD);
  const Bytes flatV = Cat({W(1), Bytes{'v'}});
  Bytes itemB = Cat({strStd, flatV});
  if (itemB.size() & 1) itemB.push_back(0);
  EXPECT_EQ(data, Cat({W(2), W(1), W(kWrapLength), W(uInt32(u32Std.size())), u32Std, W(0), W(kUserName),
                       W(uInt32(itemB.size())), itemB}));

  // The server reads it: places for both, the value of the one to set.
  SrvParamVector served;
  ASSERT_EQ(SrvReadParamVector(kSrvAppPropertyRequest, data.data(), int32(data.size()), &served, nullptr), 0);
  ASSERT_EQ(served.items.size(), 2u);
  EXPECT_EQ(served.items[0].flag, 1);
  EXPECT_EQ(served.items[0].selector, kWrapLength);
  ASSERT_TRUE(served.items[0].value && served.items[1].value);
  EXPECT_EQ(Text(*static_cast<LStrHandle *>(served.items[1].value)), "v");
  *static_cast<uInt32 *>(served.items[0].value) = 42;

  // Its reply carries both values and the result words.
  Bytes reply;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyReply, served, &reply), 0);
  EXPECT_EQ(reply, Cat({W(2), W(0), W(0), W(1), W(kWrapLength), W(uInt32(u32Std.size() + 4)), u32Std, W(42), W(0),
                        W(kUserName), W(uInt32(itemB.size())), itemB}));
  SrvFreeParamVector(&served);

  // The client takes it into its own places.
  SrvParamVector answered;
  ASSERT_EQ(SrvReadParamVector(kSrvAppPropertyReply, reply.data(), int32(reply.size()), &answered, &request), 0);
  EXPECT_EQ(wrap, 42u);
  EXPECT_EQ(answered.failIndex, 0);

  // A reply whose selectors differ from the request's: 42, nothing stored.
  wrap = 0;
  Bytes swapped = reply;
  swapped[12 + 7] = uInt8(kUserName);  // the first item's selector
  EXPECT_EQ(SrvReadParamVector(kSrvAppPropertyReply, swapped.data(), int32(swapped.size()), &answered, &request),
            kSrvMsgMismatch);
  EXPECT_EQ(wrap, 0u);
  EXPECT_TRUE(answered.items.empty());

  // An item the client has no place for goes with L = 0; the server skips it.
  request.items[0].value = nullptr;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &data), 0);
  EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 16), Cat({W(1), W(kWrapLength), W(0)}));
  ASSERT_EQ(SrvReadParamVector(kSrvAppPropertyRequest, data.data(), int32(data.size()), &served, nullptr), 0);
  EXPECT_EQ(served.items[0].value, nullptr);
  SrvFreeParamVector(&served);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
}

// Items whose descriptors repeat and alternate: each carries its own
// descriptor in the standard form, byte for byte.
TEST(TcpMessages, RepeatedAndAlternatingDescriptors) {
  ConstTDPtr strTD = GetPropertyType(kCatalogAppClass, kUserName);
  ConstTDPtr u32TD = GetPropertyType(kCatalogAppClass, kWrapLength);
  ASSERT_TRUE(strTD && u32TD);
  uInt32 wrap = 7;
  LStrHandle name = Str("ab");
  SrvParamVector request;
  const bool isName[] = {true, false, false, true, true, false};
  for (bool n : isName) request.items.push_back({0, n ? kUserName : kWrapLength, n ? static_cast<void *>(&name) : &wrap});
  Bytes data;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &data), 0);
  const Bytes nameItem = Cat({StdTD(strTD), W(2), Bytes{'a', 'b'}}), wrapItem = Cat({StdTD(u32TD), W(7)});
  Bytes want = W(uInt32(std::size(isName)));
  for (bool n : isName) {
    const Bytes &item = n ? nameItem : wrapItem;
    want = Cat({want, W(0), W(uInt32(n ? kUserName : kWrapLength)), W(uInt32(item.size())), item});
  }
  EXPECT_EQ(data, want);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
}

TEST(TcpMessages, PeersBytesThatDoNotHoldTogether) {
  LStrHandle name = Str("abc");
  SrvParamVector request;
  request.items = {{0, kUserName, &name}};
  Bytes good;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &good), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  auto Read = [](const Bytes &b) {
    SrvParamVector v;
    const MgErr err = SrvReadParamVector(kSrvAppPropertyRequest, b.data(), int32(b.size()), &v, nullptr);
    SrvFreeParamVector(&v);
    return err;
  };
  ASSERT_EQ(Read(good), 0);
  const struct {
    const char *what;
    std::size_t at;
    Bytes bytes;
  } cases[] = {
      {"a count the data cannot hold", 0, W(0x10000)},
      {"a negative count", 0, W(0xFFFFFFFF)},
      {"an item length past the data", 12, W(0x1000)},
      {"a negative item length", 12, W(0xFFFFFFFF)},
      {"a descriptor size past its item", 16, {0x7F, 0x00}},
      {"a descriptor of another type", 18, {0x00, 0x07}},
      {"an unknown type code", 18, {0x00, 0xEE}},
      {"a string length past its item", 24, W(0x7FFFFFF0)},
      {"a selector of no property", 8, W(0x5555)},
  };
  for (const auto &c : cases) {
    Bytes bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
    EXPECT_NE(Read(bad), 0) << c.what;
  }
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_NE(Read(Bytes(good.begin(), good.begin() + long(n))), 0) << n;
  // An OLE variant's descriptor is refused: its flattened form is pointers.
  Bytes variant = Cat({W(1), W(0), W(kUserName), W(6), {0x00, 0x06, 0x00, 0x84, 0x00, 0x01}});
  EXPECT_EQ(Read(variant), kSrvMsgMismatch);
  // A method selector of no method: error 1, nothing more read.
  Bytes method = Cat({W(0x7777), W(0)});
  SrvParamVector v;
  EXPECT_EQ(SrvReadParamVector(kSrvAppMethodRequest, method.data(), int32(method.size()), &v, nullptr), mgArgErr);
}

TEST(TcpMessages, OpenRequestAndReply) {
  SrvOpenRequest byName;
  byName.name = {1, 'x'};
  Bytes data;
  ASSERT_EQ(SrvWriteOpenRequest(byName, &data), 0);
  EXPECT_EQ(data, Cat({W(0), W(0), {1, 'x'}, {0, 0}, W(0)}));
  EXPECT_EQ(data.size(), 16u);

  // By path, with a connector type and a password; the options keep bits 0 and 1.
  SrvOpenRequest full;
  const std::string text = "c:\\vis\\main.vi";
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &full.path), 0);
  const Bytes conn = datatest::Clu({datatest::Num(kTDI32), datatest::Num(kTDF64)});
  full.type = conn;
  full.password = "abc";
  full.options = 0x7;
  ASSERT_EQ(SrvWriteOpenRequest(full, &data), 0);
  const int32 flat = FFlattenPath(full.path, nullptr);
  EXPECT_EQ(data.size(), std::size_t(((flat + 1) & ~1) + int32(conn.size()) + 4 + 12));
  SrvOpenRequest read;
  ASSERT_EQ(SrvReadOpenRequest(data.data(), int32(data.size()), &read), 0);
  EXPECT_EQ(read.options, 3);
  EXPECT_EQ(FPathCmp(read.path, full.path), 0);
  EXPECT_EQ(read.type, conn);
  EXPECT_EQ(read.password, "abc");
  for (std::size_t n = 0; n + 1 < data.size(); ++n) {
    SrvOpenRequest cut;
    EXPECT_NE(SrvReadOpenRequest(data.data(), int32(n), &cut), 0) << n;
    SrvFreeOpenRequest(&cut);
  }
  SrvFreeOpenRequest(&read);
  SrvFreeOpenRequest(&full);

  const Bytes reply = SrvOpenReplyData(0x123, true);
  EXPECT_EQ(reply, Cat({W(0x123), W(1)}));
  int32 ref = 0;
  Bool32 reentrant = false;
  ASSERT_EQ(SrvReadOpenReply(reply.data(), 8, &ref, &reentrant), 0);
  EXPECT_EQ(ref, 0x123);
  EXPECT_TRUE(reentrant);
  EXPECT_NE(SrvReadOpenReply(reply.data(), 7, &ref, &reentrant), 0);
}

TEST(TcpMessages, CallParametersAndResults) {
  const Bytes i32 = datatest::Num(kTDI32), arr = datatest::Arr({-1}, datatest::Num(kTDF64));
  int32 in = 7;
  std::vector<SrvCallParam> params(4);
  params[0].kind = kSrvCallInput, params[0].type = i32.data(), params[0].value = &in;
  params[1].kind = kSrvCallWantOutput;
  params[2].kind = kSrvCallNone;
  params[3].kind = kSrvCallInput, params[3].type = i32.data(), params[3].value = nullptr;  // not wired
  Bytes data;
  ASSERT_EQ(SrvWriteCallParams(0x55, params, &data), 0);
  EXPECT_EQ(data, Cat({W(0x55), W(8), StdTD(i32.data()), W(7), W(1), W(0), W(0)}));
  int32 ref = 0;
  std::vector<SrvCallParam> read;
  ASSERT_EQ(SrvReadCallParams(data.data(), int32(data.size()), &ref, &read), 0);
  EXPECT_EQ(ref, 0x55);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].kind, kSrvCallInput);
  EXPECT_EQ(read[1].kind, kSrvCallWantOutput);
  EXPECT_EQ(read[2].kind, kSrvCallNone);
  int32 got = 0;
  ASSERT_EQ(SrvUnflattenCallParam(data.data(), read[0], i32.data(), &got), 0);
  EXPECT_EQ(got, 7);
  double wrongType = 0;
  EXPECT_EQ(SrvUnflattenCallParam(data.data(), read[0], datatest::Num(kTDF64).data(), &wrongType), kSrvMsgMismatch);

  // The results: the asked output carries an array of three doubles.
  auto h = reinterpret_cast<UHandle>(DSNewHClr(4 + 3 * 8));
  *reinterpret_cast<int32 *>(*h) = 3;
  const double values[3] = {1.5, -2, 1e300};
  std::memcpy(*h + 4, values, sizeof values);
  std::vector<SrvCallParam> results(3);
  results[0].kind = kSrvCallNone;
  results[1].kind = kSrvCallWantOutput, results[1].type = arr.data(), results[1].value = &h;
  results[2].kind = kSrvCallNone;
  ASSERT_EQ(SrvWriteCallResults(results, &data), 0);
  ASSERT_EQ(SrvReadCallResults(data.data(), int32(data.size()), &read), 0);
  ASSERT_EQ(read.size(), 3u);
  UHandle back = nullptr;
  ASSERT_EQ(SrvUnflattenCallParam(data.data(), read[1], arr.data(), &back), 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*back), 3);
  EXPECT_EQ(std::memcmp(*back + 4, values, sizeof values), 0);
  DSDisposeHandle(back);
  DSDisposeHandle(h);
  // Sizes past the data and a value cut short.
  Bytes bad = data;
  bad[4 + 3] = 0x7F;
  EXPECT_NE(SrvReadCallResults(bad.data(), int32(bad.size()), &read), 0);
  Bytes cut = Cat({W(0x55), W(8), StdTD(i32.data()), W(7)});
  cut[7] = 6;  // the entry's size leaves the value two bytes
  ASSERT_EQ(SrvReadCallParams(cut.data(), int32(cut.size()) - 2, &ref, &read), 0);
  EXPECT_EQ(SrvUnflattenCallParam(cut.data(), read[0], i32.data(), &got), kSrvMsgMismatch);
}

}  // namespace
