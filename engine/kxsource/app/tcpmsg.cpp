// The messages of the VI server over TCP (see kxtcpmsg.h).
#include "kxtcpmsg.h"

#include <algorithm>
#include <cstring>

#include "kxdata.h"
#include "kxserver.h"
#include "kxtdinternal.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// Turns the messages of the VI server into bytes and back: headers, property and method vectors,
// open requests and call parameters. Numbers travel as big-endian words, and each value travels as
// its type descriptor in standard form followed by its flattened data, padded to an even length.
// Writers size or patch the lengths themselves; readers go through a Cursor that refuses to pass
// the end, and check a peer's descriptor before a value is unflattened with it. The flags in the
// code table decide which fields a vector has, so writer and reader must test them in the same
// way. Vectors read without an expected request own their values and are released with
// SrvFreeParamVector.
struct CodeRow {
  const char *name;
  int32 flags;
};
// The message code is the index into this table, so the order of the rows is part of the protocol.
// The flags steer the layout of vectors as well as the direction and class of a message.
constexpr CodeRow kCodes[kSrvMessageCodeCount] = {
    {"Client Says Hello", 0x08},    {"App Property Request", 0x1a}, {"VI Property Request", 0x1e},
    {"Get VI Ref Request", 0x18},   {"Call VI Request", 0x18},      {"App Method Request", 0x18},
    {"VI Method Request", 0x1c},    {"Release VI Ref", 0x08},       {"Client Says Bye", 0x08},
    {"Reset Down Request", 0x08},   {"Server Says Hello", 0x00},    {"App Property Reply", 0x13},
    {"VI Property Reply", 0x17},    {"Get VI Ref Reply", 0x10},     {"Call VI Reply", 0x10},
    {"App Method Reply", 0x11},     {"VI Method Reply", 0x15},      {"Server Says Bye", 0x00},
    {"Error Stop Notify", 0x00},    {"Reset Down Reply", 0x00}};

// Shifting the unsigned form makes the byte order independent of the machine: 258 becomes 0, 0, 1,
// 2. Get32 is the inverse.
void Put32(std::vector<uInt8> *out, int32 v) {
  const uInt32 u = static_cast<uInt32>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uInt8(u >> shift));
}
int32 Get32(const uInt8 *p) {
  return static_cast<int32>(uInt32(p[0]) << 24 | uInt32(p[1]) << 16 | uInt32(p[2]) << 8 | uInt32(p[3]));
}
// Evenness is counted from the start of the item, not of the message, so an item of 9 bytes gets
// one zero byte wherever it begins.
void PadEven(std::vector<uInt8> *out, std::size_t from) {
  if ((out->size() - from) & 1) out->push_back(0);
}

// A cursor over a peer's bytes: every read is checked against what is left.
struct Cursor {
  const uInt8 *data;
  int32 length, pos = 0;
  int32 Left() const { return length - pos; }
  bool Word(int32 *v) {
    // A failed read leaves the position and the result as they were.
    if (Left() < 4) return false;
    *v = Get32(data + pos);
    pos += 4;
    return true;
  }
  bool Skip(int32 n) {
    if (n < 0 || Left() < n) return false;
    pos += n;
    return true;
  }
};

bool IsVectorCode(int32 code) {
  switch (code) {
    case kSrvAppPropertyRequest: case kSrvVIPropertyRequest: case kSrvAppMethodRequest: case kSrvVIMethodRequest:
    case kSrvAppPropertyReply: case kSrvVIPropertyReply: case kSrvAppMethodReply: case kSrvVIMethodReply:
      return true;
    default: return false;
  }
}
bool IsMethodCode(int32 code) {
  return code == kSrvAppMethodRequest || code == kSrvVIMethodRequest || code == kSrvAppMethodReply ||
         code == kSrvVIMethodReply;
}
bool IsReply(int32 code) { return (SrvMessageFlags(code) & kSrvMsgFromClient) == 0; }
int32 ClassOf(int32 code) { return SrvMessageFlags(code) & kSrvMsgToVI ? kCatalogVIClass : kCatalogAppClass; }

// A descriptor in its standard form appended to out.
MgErr PutType(std::vector<uInt8> *out, ConstTDPtr td) {
  const int32 size = TDSize(td);
  // The offset is kept rather than a pointer, because the insert may move the buffer; the address
  // is taken afresh for the conversion.
  const std::size_t at = out->size();
  out->insert(out->end(), td, td + size);
  TDStandardize(out->data() + at, 1);
  return mgNoErr;
}

// A descriptor read from a peer's bytes at `p` (at most `available`):
// checked as a descriptor, brought to the native form into `td`, and
// refused when it carries the OLE variant (its flattened form is raw
// process pointers). 42 when it is none of that.
MgErr TakeType(const uInt8 *p, int32 available, std::vector<uInt8> *td) {
  if (available < 4) return kSrvMsgMismatch;
  // A descriptor begins with its own size in two big-endian bytes, so 0 and 8 mean 8 bytes. Sizes
  // that are odd, under 4 or beyond the bytes at hand are refused before anything is copied.
  const int32 size = int32(uInt32(p[0]) << 8 | p[1]);
  if (size < 4 || size > available || (size & 1)) return kSrvMsgMismatch;
  td->assign(p, p + size);
  // The conversion works on the copy, so the peer's bytes stay as received. The size is compared
  // again afterwards because later steps take it from the converted descriptor.
  if (!kx::TDStandardizeChecked(td->data(), size, 0, false) || TDSize(td->data()) != size) return kSrvMsgMismatch;
  if (CheckTDSaneSized(td->data(), size) & ~kTDSaneTolerated) return kSrvMsgMismatch;
  if (TDHasExtKind(td->data())) return kSrvMsgMismatch;
  return mgNoErr;
}

// Unflattens `length` bytes at `offset` of `h` into a value place of `td`;
// 42 when the value runs past them (the place is then left empty).
MgErr TakeValueAt(UHandle h, int32 offset, int32 length, ConstTDPtr td, void *value) {
  const int32 used = UnFlattenDataChecked(h, offset, td, value, length, 0);
  if (used > length) return kSrvMsgMismatch;
  // A zero byte may pad the item to an even length.
  if (used != length && !(used == length - 1 && (*h)[offset + used] == 0))
    DBPrintf("RcvParamVector: UnFlattenData returned %ld; expected %ld; TypeCode=0x%04lx", long(used), long(length),
             static_cast<unsigned long>(TDCode(td)));
  // A value that ends early is accepted, with a debug line unless the gap is one zero byte: for 6
  // bytes, 5 used and a final zero pass silently, 4 used are logged.
  return mgNoErr;
}

// A peer's bytes in a handle of their own (the unflattening reads handles).
UHandle HandleOf(const uInt8 *p, int32 length) {
  // At least one byte is asked for, so an empty item still gets a handle and null can only mean
  // that memory ran out.
  UHandle h = DSNewHandle(length > 0 ? length : 1);
  if (h && length > 0) std::memcpy(*h, p, std::size_t(length));
  return h;
}

MgErr TakeValue(const uInt8 *p, int32 length, ConstTDPtr td, void *value) {
  UHandle h = HandleOf(p, length);
  if (!h) return mFullErr;
  const MgErr err = TakeValueAt(h, 0, length, td, value);
  DSDisposeHandle(h);
  return err;
}

// The items of a vector mostly repeat one descriptor: the last one checked
// is kept with its verdict, so equal bytes against the same expected type
// are not checked again.
struct TypeCheck {
  std::vector<uInt8> wire, native;
  ConstTDPtr want = nullptr;
  MgErr verdict = kSrvMsgMismatch;
  MgErr Check(const uInt8 *p, int32 available, ConstTDPtr expected, int32 *size) {
    if (available < 4) return kSrvMsgMismatch;
    const int32 n = int32(uInt32(p[0]) << 8 | p[1]);
    // Checking the size against the available bytes here, ahead of the cache, lets a stored
    // verdict be reused: what is left of it depends only on the descriptor's own bytes and the
    // expected type.
    if (n < 4 || n > available) return kSrvMsgMismatch;
    *size = n;
    // The expected type is compared by address, the received one byte by byte. A refusal is
    // remembered just like an acceptance.
    if (want == expected && int32(wire.size()) == n && std::memcmp(wire.data(), p, std::size_t(n)) == 0)
      return verdict;
    wire.assign(p, p + n);
    want = expected;
    verdict = TakeType(p, available, &native);
    if (!verdict && TDCompareIgnoreFlags(native.data(), expected) != 0) verdict = kSrvMsgMismatch;
    return verdict;
  }
};

// Frees what a value place holds (the place itself is part of its block).
void FreeValue(ConstTDPtr td, void *value) {
  if (value && td) DeflateSubData(td, value, static_cast<uInt8 *>(value) + DataSize(td));
}

// The expected types of a vector's items, the last one kept: a vector
// mostly names one property or walks one method's rows.
class ItemTypes {
 public:
  ItemTypes(int32 code, int32 methodSelector) : code_(code), method_(methodSelector) {}
  ConstTDPtr Of(int32 index, const SrvVectorItem &item) {
    // A method's parameter types depend on the item's position, a property's type on its selector.
    // Three items in a row with the same selector thus cost one lookup.
    const int32 key = IsMethodCode(code_) ? index : item.selector;
    // known_ is needed because 0 is a possible key and a null type a possible answer, so neither
    // could mark an empty cache.
    if (!known_ || key != key_) {
      td_ = SrvItemType(code_, method_, index, item);
      key_ = key;
      known_ = true;
    }
    return td_;
  }

 private:
  int32 code_, method_, key_ = 0;
  bool known_ = false;
  ConstTDPtr td_ = nullptr;
};

}  // namespace

const char *SrvMessageName(int32 code) {
  return code >= 0 && code < kSrvMessageCodeCount ? kCodes[code].name : "unknown";
}

int32 SrvMessageFlags(int32 code) { return code >= 0 && code < kSrvMessageCodeCount ? kCodes[code].flags : 0; }

// SrvHeaderFromWire reads these four words back at offsets 0, 4, 8 and 12, so the order here must
// match it.
void SrvHeaderToWire(const SrvMsgHeader &h, uInt8 out[kSrvHeaderSize]) {
  std::vector<uInt8> v;
  for (int32 w : {h.error, h.code, h.uniqueId, h.dataLength}) Put32(&v, w);
  std::memcpy(out, v.data(), kSrvHeaderSize);
}

SrvMsgHeader SrvHeaderFromWire(const uInt8 in[kSrvHeaderSize]) {
  return SrvMsgHeader{Get32(in), Get32(in + 4), Get32(in + 8), Get32(in + 12)};
}

// Limits the code to the table and the length to a fixed maximum, which a receiver needs to know
// before it makes room for the data.
bool SrvHeaderAcceptable(const SrvMsgHeader &h) {
  return h.code >= 0 && h.code < kSrvMessageCodeCount && h.dataLength >= 0 && h.dataLength <= kSrvMaxDataLength;
}

std::vector<uInt8> SrvErrorData(const char *text) {
  // The text is sent behind a single length byte, so it is cut at 255 characters. A null text
  // gives one zero byte, which SrvErrorText reads as an empty string.
  const std::size_t n = std::min<std::size_t>(text ? std::strlen(text) : 0, 255);
  std::vector<uInt8> out(n + 1);
  out[0] = uInt8(n);
  if (n) std::memcpy(out.data() + 1, text, n);
  return out;
}

std::string SrvErrorText(const uInt8 *data, int32 length) {
  // The length byte must fit in what was received: a 3 needs at least 4 bytes. Otherwise the text
  // is empty rather than partial.
  if (!data || length < 1 || data[0] > length - 1) return "";
  return std::string(reinterpret_cast<const char *>(data + 1), data[0]);
}

ConstTDPtr SrvItemType(int32 code, int32 methodSelector, int32 index, const SrvVectorItem &item) {
  const int32 cls = ClassOf(code);
  if (IsMethodCode(code)) return GetMethodParamType(cls, methodSelector, index);
  return GetPropertyType(cls, item.selector);
}

MgErr SrvWriteParamVector(int32 code, const SrvParamVector &v, std::vector<uInt8> *out) {
  if (!IsVectorCode(code) || !out) return mgArgErr;
  out->clear();
  const int32 flags = SrvMessageFlags(code);
  const bool reply = IsReply(code), method = IsMethodCode(code), props = (flags & kSrvMsgPropVector) != 0;
  // First every item's type and length, then the data in one block.
  struct Sized {
    ConstTDPtr td;
    int32 flat, length;
  };
  std::vector<Sized> sized(v.items.size());
  // The fixed part depends on the kind: a method request to a VI has 12 bytes (refnum, selector,
  // count), and so has a property reply (count, failIndex, failError).
  std::size_t total = 4 + (!reply && (flags & kSrvMsgToVI) ? 4 : 0) + (!reply && method ? 4 : 0) +
                      (reply && props ? 8 : 0);
  ItemTypes types(code, v.methodSelector);
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const SrvVectorItem &item = v.items[i];
    Sized &z = sized[i];
    z.td = item.value ? types.Of(int32(i), item) : nullptr;
    z.flat = 0;
    z.length = 0;
    if (z.td) {
      // In a request, an item with a nonzero flag sends its descriptor without data, so flat stays
      // 0. A reply sends the data whatever the flag.
      if (item.flag == 0 || reply) z.flat = FlatSize(z.td, item.value);
      if (z.flat < 0) return mgArgErr;
      // The length covers descriptor, data and padding: 6 + 3 bytes are rounded up to 10.
      z.length = (TDSize(z.td) + z.flat + 1) & ~1;
    }
    total += (props ? 12 : 8) + std::size_t(z.length);
  }
  // The buffer gets its final size here and must not grow afterwards, since w and later made point
  // into it.
  out->resize(total);
  uInt8 *w = out->data();
  auto word = [&w](int32 x) {
    const uInt32 u = uInt32(x);
    w[0] = uInt8(u >> 24), w[1] = uInt8(u >> 16), w[2] = uInt8(u >> 8), w[3] = uInt8(u);
    w += 4;
  };
  // These words must come in the order in which SrvReadParamVector takes them: refnum, method
  // selector, count, then the two failure words.
  if (!reply && (flags & kSrvMsgToVI)) word(v.viRefnum);
  if (!reply && method) word(v.methodSelector);
  word(int32(v.items.size()));
  if (reply && props) {
    word(v.failIndex);
    word(v.failError);
  }
  // The items mostly share one descriptor: its standard form is made once
  // and copied for the others.
  ConstTDPtr madeFor = nullptr;
  const uInt8 *made = nullptr;
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const SrvVectorItem &item = v.items[i];
    const Sized &z = sized[i];
    word(item.flag);
    if (props) word(item.selector);
    word(z.length);
    if (!z.td) continue;  // no value place: L = 0
    const int32 tdSize = TDSize(z.td);
    // made points at the earlier copy in the output, which is already in standard form, so it
    // needs no second conversion.
    if (z.td == madeFor) {
      std::memcpy(w, made, std::size_t(tdSize));
    } else {
      std::memcpy(w, z.td, std::size_t(tdSize));
      TDStandardize(w, 1);
      madeFor = z.td;
      made = w;
    }
    if (z.flat) FlattenData(w + tdSize, z.td, item.value);
    if ((tdSize + z.flat) & 1) w[tdSize + z.flat] = 0;
    w += z.length;
  }
  return mgNoErr;
}

void SrvFreeParamVector(SrvParamVector *v) {
  if (!v) return;
  if (v->ownsValues) {
    // The types are looked up again from the code and the selectors, so these must not be changed
    // between reading a vector and freeing it.
    ItemTypes types(v->code, v->methodSelector);
    for (std::size_t i = 0; i < v->items.size(); ++i) {
      SrvVectorItem &item = v->items[i];
      if (item.value) FreeValue(types.Of(int32(i), item), item.value);
      item.value = nullptr;
    }
  }
  // The block goes last because the value places lie inside it, and FreeValue has to reach what
  // they hold first. Values that are not owned stay with whoever supplied them.
  if (v->placeBlock) DSDisposePtr(static_cast<UPtr>(v->placeBlock));
  v->placeBlock = nullptr;
  v->items.clear();
  v->ownsValues = false;
}

MgErr SrvReadParamVector(int32 code, const uInt8 *data, int32 length, SrvParamVector *out,
                         const SrvParamVector *expected) {
  // With expected, this reads the reply to that request and stores the values in the request's own
  // places. Without it, places are made here and belong to the result.
  if (!IsVectorCode(code) || !out || length < 0 || (length && !data)) return mgArgErr;
  const int32 flags = SrvMessageFlags(code);
  const bool reply = IsReply(code), method = IsMethodCode(code), props = (flags & kSrvMsgPropVector) != 0;
  const int32 cls = ClassOf(code);
  Cursor c{data, length};
  SrvParamVector v;
  v.code = code;
  int32 count = 0;
  if (!reply && (flags & kSrvMsgToVI) && !c.Word(&v.viRefnum)) return kSrvMsgMismatch;
  if (method) {
    if (!reply) {
      if (!c.Word(&v.methodSelector)) return kSrvMsgMismatch;
    } else if (expected) {
      // A reply does not carry the method selector, so it is taken from the request; the parameter
      // types cannot be found without it.
      v.methodSelector = expected->methodSelector;
    }
    if (!GetMethodInfo(cls, v.methodSelector)) return mgArgErr;
  }
  if (!c.Word(&count) || count < 0) return kSrvMsgMismatch;
  if (reply && props && (!c.Word(&v.failIndex) || !c.Word(&v.failError))) return kSrvMsgMismatch;
  // Every item takes at least its flag and length words (and a selector).
  const int32 smallest = props ? 12 : 8;
  // This bounds the count by the bytes present before any vector is sized by it: 100 bytes left
  // allow at most 8 items of 12 bytes.
  if (count > c.Left() / smallest) return kSrvMsgMismatch;
  if (expected && int32(expected->items.size()) != count) return kSrvMsgMismatch;
  v.items.resize(std::size_t(count));
  v.ownsValues = expected == nullptr;
  // First every item is read and checked, then the values are taken: a
  // reply that does not match its request stores nothing.
  struct Place {
    int32 offset = 0, length = 0, tdSize = 0;
    ConstTDPtr want = nullptr;
  };
  std::vector<Place> places(static_cast<std::size_t>(count));
  TypeCheck check;
  ItemTypes types(code, v.methodSelector);
  MgErr err = mgNoErr;
  for (int32 i = 0; i < count && !err; ++i) {
    SrvVectorItem &item = v.items[std::size_t(i)];
    int32 l = 0;
    if (!c.Word(&item.flag) || (props && !c.Word(&item.selector)) || !c.Word(&l) || l < 0 || l > c.Left()) {
      err = kSrvMsgMismatch;
      break;
    }
    if (expected) {
      const SrvVectorItem &own = expected->items[std::size_t(i)];
      // A reply must repeat the flag and, for properties, the selector of each item in the same
      // order; this is what ties its values to the request's places.
      if (own.flag != item.flag || (props && own.selector != item.selector)) {
        err = kSrvMsgMismatch;
        break;
      }
    }
    Place &place = places[std::size_t(i)];
    place.offset = c.pos;
    place.length = l;
    c.Skip(l);
    if (l == 0) continue;  // no value place
    place.want = types.Of(i, item);
    if (!place.want) err = kSrvMsgMismatch;
    else err = check.Check(data + place.offset, l, place.want, &place.tdSize);
  }
  // One copy of the whole message serves all items, so the offsets noted in places can be used in
  // it directly.
  UHandle whole = err ? nullptr : HandleOf(data, length);
  if (!err && !whole) err = mFullErr;
  if (!err && !expected) {
    // The server's value places, zero-filled, in one block.
    int64_t total = 0;
    // Each place is rounded up to a multiple of 8, so 12 bytes take 16. The loop that hands out
    // the places must round in the same way or they would overlap.
    for (const Place &place : places)
      if (place.want) total += (int64_t(DataSize(place.want)) + 7) & ~int64_t(7);
    // The sum is kept in 64 bits so that it cannot wrap before the limit is tested. At least 8
    // bytes are asked for, so a vector without values still gets a block.
    if (total > 0x7FFFFFF0 || !(v.placeBlock = DSNewPClr(int32(std::max<int64_t>(total, 8))))) err = mFullErr;
    int64_t at = 0;
    for (int32 i = 0; i < count && !err; ++i)
      if (const Place &place = places[std::size_t(i)]; place.want) {
        v.items[std::size_t(i)].value = static_cast<uInt8 *>(v.placeBlock) + at;
        at += (int64_t(DataSize(place.want)) + 7) & ~int64_t(7);
      }
  }
  for (int32 i = 0; i < count && !err; ++i) {
    SrvVectorItem &item = v.items[std::size_t(i)];
    const Place &place = places[std::size_t(i)];
    if (expected) item.value = expected->items[std::size_t(i)].value;
    if (!place.want) continue;
    // A request item with a nonzero flag keeps its zero-filled place: the sender gave only a type,
    // and the data comes with the reply.
    if (item.value && (item.flag == 0 || reply))
      err = TakeValueAt(whole, place.offset + place.tdSize, place.length - place.tdSize, place.want, item.value);
  }
  if (whole) DSDisposeHandle(whole);
  if (err) {
    // Only places made here are freed. With expected the values belong to the request and are left
    // to its owner.
    if (!expected) {
      for (std::size_t i = 0; i < v.items.size(); ++i) FreeValue(places[i].want, v.items[i].value);
      if (v.placeBlock) DSDisposePtr(static_cast<UPtr>(v.placeBlock));
    }
    out->items.clear();
    out->ownsValues = false;
    return err;
  }
  *out = std::move(v);
  return mgNoErr;
}

MgErr SrvWriteOpenRequest(const SrvOpenRequest &r, std::vector<uInt8> *out) {
  if (!out) return mgArgErr;
  out->clear();
  Put32(out, r.options);
  const std::size_t sizeAt = out->size();
  // The size is not known yet, so a zero is put down and overwritten once the path is flattened.
  // For a name the zero stays and tells the reader that a length-prefixed name follows.
  Put32(out, 0);
  const std::size_t start = out->size();
  if (r.path) {
    const int32 flat = FFlattenPath(r.path, nullptr);
    // A size of 0 must not be sent for a path, as the reader would take what follows for a name.
    if (flat <= 0) return mgArgErr;
    out->resize(start + std::size_t(flat));
    FFlattenPath(r.path, out->data() + start);
    for (int k = 0; k < 4; ++k) (*out)[sizeAt + k] = uInt8(uInt32(flat) >> (24 - 8 * k));
  } else {
    // The name carries its own length byte, which must agree with the size: a name of 3 characters
    // is 4 bytes long.
    if (r.name.empty() || r.name[0] + 1u != r.name.size()) return mgArgErr;
    out->insert(out->end(), r.name.begin(), r.name.end());
  }
  PadEven(out, start);
  if (r.type.empty()) {
    // Two zero bytes stand for no type. They cannot be mistaken for a descriptor, since the size
    // in its first two bytes is at least 4.
    out->push_back(0);
    out->push_back(0);
  } else {
    PutType(out, r.type.data());
  }
  Put32(out, int32(r.password.size()));
  const std::size_t pw = out->size();
  out->insert(out->end(), r.password.begin(), r.password.end());
  PadEven(out, pw);
  return mgNoErr;
}

void SrvFreeOpenRequest(SrvOpenRequest *r) {
  if (!r) return;
  if (r->path) FDisposePath(r->path);
  r->path = nullptr;
  // The password is wiped, not only dropped.
  std::fill(r->password.begin(), r->password.end(), '\0');
  r->password.clear();
}

MgErr SrvReadOpenRequest(const uInt8 *data, int32 length, SrvOpenRequest *out) {
  if (!out || length < 0 || (length && !data)) return mgArgErr;
  Cursor c{data, length};
  SrvOpenRequest r;
  int32 p = 0;
  if (!c.Word(&r.options) || !c.Word(&p) || p < 0 || p > c.Left()) return kSrvMsgMismatch;
  // Only the two lowest option bits are kept, so 7 is read as 3.
  r.options &= 3;
  const int32 start = c.pos;
  if (p > 0) {
    const int32 used = FUnFlattenPathMax(data + c.pos, &r.path, p);
    // The path must fill its stated size exactly. From here on r may own a path, so later failures
    // go through SrvFreeOpenRequest.
    if (used != p || !r.path) {
      SrvFreeOpenRequest(&r);
      return kSrvMsgMismatch;
    }
    c.Skip(p);
  } else {
    if (c.Left() < 1 || data[c.pos] + 1 > c.Left()) return kSrvMsgMismatch;
    r.name.assign(data + c.pos, data + c.pos + data[c.pos] + 1);
    c.Skip(data[c.pos] + 1);
  }
  // The result of Skip can be ignored: if the padding byte is missing, nothing is left and the
  // next test refuses the message.
  if ((c.pos - start) & 1) c.Skip(1);
  MgErr err = mgNoErr;
  if (c.Left() < 2) {
    err = kSrvMsgMismatch;
  } else if (data[c.pos] == 0 && data[c.pos + 1] == 0) {
    c.Skip(2);
  } else {
    err = TakeType(data + c.pos, c.Left(), &r.type);
    if (!err) c.Skip(TDSize(r.type.data()));
  }
  int32 pwLength = 0;
  if (!err && (!c.Word(&pwLength) || pwLength < 0 || pwLength > c.Left())) err = kSrvMsgMismatch;
  if (err) {
    SrvFreeOpenRequest(&r);
    return err;
  }
  r.password.assign(reinterpret_cast<const char *>(data + c.pos), std::size_t(pwLength));
  *out = std::move(r);
  return mgNoErr;
}

std::vector<uInt8> SrvOpenReplyData(int32 viRefnum, Bool32 reentrant) {
  std::vector<uInt8> out;
  Put32(&out, viRefnum);
  Put32(&out, reentrant ? 1 : 0);
  return out;
}

MgErr SrvReadOpenReply(const uInt8 *data, int32 length, int32 *viRefnum, Bool32 *reentrant) {
  if (!data || length != 8) return kSrvMsgMismatch;
  *viRefnum = Get32(data);
  *reentrant = Get32(data + 4) != 0;
  return mgNoErr;
}

namespace {

// Each entry opens with a word that is 0 for nothing, 1 for an output that is wanted, or else the
// size of the bytes that follow. Padding keeps real sizes even, so none can be taken for the 1.
MgErr WriteCallEntries(const std::vector<SrvCallParam> &params, bool results, std::vector<uInt8> *out) {
  for (const SrvCallParam &p : params) {
    const bool carries = results ? p.kind == kSrvCallWantOutput && p.type && p.value
                                 : p.kind == kSrvCallInput && p.type && p.value;
    if (!carries) {
      Put32(out, !results && p.kind == kSrvCallWantOutput ? 1 : 0);
      continue;
    }
    const std::size_t sizeAt = out->size();
    Put32(out, 0);
    const std::size_t start = out->size();
    PutType(out, p.type);
    const int32 flat = FlatSize(p.type, p.value);
    if (flat < 0) return mgArgErr;
    const std::size_t at = out->size();
    out->resize(at + std::size_t(flat));
    FlattenData(out->data() + at, p.type, p.value);
    PadEven(out, start);
    // The size written back includes the padding byte: a 6-byte descriptor with 3 bytes of data
    // gives 10.
    const int32 s = int32(out->size() - start);
    for (int k = 0; k < 4; ++k) (*out)[sizeAt + k] = uInt8(uInt32(s) >> (24 - 8 * k));
  }
  return mgNoErr;
}

MgErr ReadCallEntries(Cursor &c, std::vector<SrvCallParam> *params) {
  std::vector<SrvCallParam> read;
  // Every entry takes at least its size word.
  while (c.Left() > 0) {
    if (int32(read.size()) >= c.length / 4) return kSrvMsgMismatch;
    int32 s = 0;
    if (!c.Word(&s) || s < 0 || s > c.Left()) return kSrvMsgMismatch;
    SrvCallParam p{};
    // Decodes the size word as WriteCallEntries sets it. Sizes of 2 and 3 also land in the input
    // case, but TakeType refuses them as too short for a descriptor.
    p.kind = s == 0 ? kSrvCallNone : s == 1 ? kSrvCallWantOutput : kSrvCallInput;
    if (s == 1) {
      read.push_back(std::move(p));
      continue;  // an output asked for: no bytes follow
    }
    if (s > 1) {
      if (MgErr err = TakeType(c.data + c.pos, s, &p.readType)) return err;
      const int32 tdSize = TDSize(p.readType.data());
      // Only the position of the value is noted, counted from the start of the message; nothing is
      // unflattened yet. The length may include a padding byte.
      p.valueOffset = c.pos + tdSize;
      p.valueLength = s - tdSize;
      c.Skip(s);
    }
    read.push_back(std::move(p));
  }
  *params = std::move(read);
  return mgNoErr;
}

}  // namespace

MgErr SrvWriteCallParams(int32 viRefnum, const std::vector<SrvCallParam> &params, std::vector<uInt8> *out) {
  if (!out) return mgArgErr;
  out->clear();
  Put32(out, viRefnum);
  // The position in the list is what identifies a parameter, so entries without data are still
  // written as a word of 0 or 1.
  return WriteCallEntries(params, false, out);
}

MgErr SrvReadCallParams(const uInt8 *data, int32 length, int32 *viRefnum, std::vector<SrvCallParam> *params) {
  if (!viRefnum || !params || length < 0 || (length && !data)) return mgArgErr;
  Cursor c{data, length};
  if (!c.Word(viRefnum)) return kSrvMsgMismatch;
  return ReadCallEntries(c, params);
}

MgErr SrvWriteCallResults(const std::vector<SrvCallParam> &params, std::vector<uInt8> *out) {
  if (!out) return mgArgErr;
  out->clear();
  // Results start directly with the entries, without the refnum that leads a call request, so the
  // two kinds need their own readers.
  return WriteCallEntries(params, true, out);
}

MgErr SrvReadCallResults(const uInt8 *data, int32 length, std::vector<SrvCallParam> *params) {
  if (!params || length < 0 || (length && !data)) return mgArgErr;
  Cursor c{data, length};
  return ReadCallEntries(c, params);
}

// The data must be the same message that was given to the reader, still in memory, because the
// stored offset counts from its start.
MgErr SrvUnflattenCallParam(const uInt8 *data, const SrvCallParam &p, ConstTDPtr want, void *value) {
  if (p.readType.empty() || !want || !value) return kSrvMsgMismatch;
  // The received type must equal the wanted one, apart from flags, before any data is unflattened,
  // as the value place is laid out for the wanted type.
  if (TDCompareIgnoreFlags(p.readType.data(), want) != 0) return kSrvMsgMismatch;
  return TakeValue(data + p.valueOffset, p.valueLength, want, value);
}
