// Spreadsheet strings: arrays of any dimension count written as lines of
// delimited fields (pages of three or more dimensions introduced by a
// header line of their indices and followed by an empty line), and read
// back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fieldscan.h"
#include "kxarrays.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

const uInt8 kLineEnd[2] = {'\r', '\n'};
const uInt8 kTab = '\t';

struct Bytes {
  const uInt8 *p;
  int32 n;
};

Bytes Delimiter(int32 length, const uInt8 *delimiter) {
  return delimiter && length > 0 ? Bytes{delimiter, length} : Bytes{&kTab, 1};
}

Bytes ElementFormat(int32 length, const uInt8 *format, ConstTDPtr elem) {
  if (format && length > 0) return {format, length};
  static const uInt8 kString[] = {'%', 's'}, kGeneral[] = {'%', 'g'};
  return {TDCode(elem) == kTDString ? kString : kGeneral, 2};
}

// The array's dimension count and element descriptor, names skipped.
bool ArrayShape(ConstTDPtr td, int32 *n, ConstTDPtr *elem) {
  if (!td) return false;
  td = TDStripNames(td);
  if (TDCode(td) != kTDArray) return false;
  *n = TDCount(td);
  *elem = TDStripNames(TDArrayElem(td));
  return *n >= 1;
}

int32 Ld32(const uInt8 *p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The walk of ArrayToTable over a view, measuring or writing.
class TableWriter {
 public:
  TableWriter(const uInt8 *desc, int32 n, ConstTDPtr elem, Bytes format, Bytes delimiter)
      : n_(n), elem_(elem), format_(format), delimiter_(delimiter) {
    std::memcpy(&first_, desc, sizeof first_);
    for (int32 k = 0; k < n; ++k) {
      sizes_.push_back(Ld32(desc + kSubArrayHeader + kSubArrayDimBytes * k));
      strides_.push_back(Ld32(desc + kSubArrayHeader + kSubArrayDimBytes * k + 4));
    }
  }
  // The bound of the text (out null) or the text written at out; its length.
  int64 Walk(uInt8 *out) {
    out_ = out;
    total_ = 0;
    const int32 cols = sizes_[n_ - 1], rows = n_ >= 2 ? sizes_[n_ - 2] : 1;
    int64 pages = 1;
    for (int32 k = 0; k + 2 < n_; ++k) pages *= sizes_[k];
    std::vector<int32> index(size_t(n_), 0);
    for (int64 page = 0; page < pages; ++page) {
      // The page's outer indices, outermost first.
      int64 rest = page;
      for (int32 k = n_ - 3; k >= 0; --k) {
        index[size_t(k)] = int32(rest % sizes_[k]);
        rest /= sizes_[k];
      }
      if (n_ >= 3) Header(index);
      for (int32 r = 0; r < rows; ++r) {
        const uInt8 *row = first_;
        for (int32 k = 0; k + 2 < n_; ++k) row += int64(index[size_t(k)]) * strides_[size_t(k)];
        if (n_ >= 2) row += int64(r) * strides_[size_t(n_ - 2)];
        for (int32 c = 0; c < cols; ++c) {
          if (c) Put(delimiter_.p, delimiter_.n);
          Element(row + int64(c) * strides_[size_t(n_ - 1)]);
        }
        if (cols) Put(kLineEnd, 2);
      }
      if (n_ >= 3) Put(kLineEnd, 2);
    }
    return total_;
  }

 private:
  int32 n_;
  ConstTDPtr elem_;
  Bytes format_, delimiter_;
  const uInt8 *first_ = nullptr;
  std::vector<int32> sizes_, strides_;
  uInt8 *out_ = nullptr;
  int64 total_ = 0;

  void Put(const void *bytes, int64 count) {
    if (out_) std::memcpy(out_ + total_, bytes, size_t(count));
    total_ += count;
  }
  void Header(const std::vector<int32> &index) {
    std::string h = "[";
    for (int32 k = 0; k < n_; ++k) {
      if (k) h += ", ";
      h += std::to_string(k + 2 < n_ ? index[size_t(k)] : 0);
    }
    h += "]";
    Put(h.data(), int64(h.size()));
    Put(kLineEnd, 2);
  }
  void Element(const uInt8 *at) {
    if (!out_) {
      total_ += FormatMaxLen(elem_, at, nullptr, format_.p, format_.n, 0);
      return;
    }
    uInt8 *end = FormatIntoBuf(elem_, at, nullptr, format_.p, format_.n, out_ + total_, 0);
    if (end) total_ = end - out_;
  }
};

// Lines of a text: each its start and length (line ends CR, LF or CR LF).
// A last line without a line end counts when it is not empty.
struct Line {
  int32 start, length;
};
std::vector<Line> Lines(const uInt8 *t, int32 n, bool oneLine) {
  std::vector<Line> lines;
  if (oneLine) {
    if (n > 0) lines.push_back({0, n});
    return lines;
  }
  int32 start = 0;
  for (int32 i = 0; i < n; ++i) {
    if (t[i] != '\r' && t[i] != '\n') continue;
    lines.push_back({start, i - start});
    if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.push_back({start, n - start});
  return lines;
}

// The next delimiter in [from, end), by plain comparison at each position;
// end when none.
int32 FindDelimiter(const uInt8 *t, int32 from, int32 end, Bytes d) {
  if (d.n == 1) {
    // Fields are short: a plain loop beats a library search per field.
    const uInt8 c = d.p[0];
    int32 i = from;
    while (i < end && t[i] != c) ++i;
    return i < end ? i : end;
  }
  for (int32 i = from; i + d.n <= end; ++i)
    if (std::memcmp(t + i, d.p, size_t(d.n)) == 0) return i;
  return end;
}

int32 Columns(const uInt8 *t, const Line &line, Bytes d) {
  const int32 end = line.start + line.length;
  // A one-byte delimiter: its count, without looking for each.
  if (d.n == 1) return 1 + int32(std::count(t + line.start, t + end, d.p[0]));
  int32 columns = 1;
  for (int32 at = FindDelimiter(t, line.start, end, d); at < end; at = FindDelimiter(t, at + d.n, end, d)) ++columns;
  return columns;
}

// One page of a text of three or more dimensions: its header line (or -1)
// and its rows.
struct Page {
  int32 header = -1;
  std::vector<int32> rows;  // indices into the lines
};

}  // namespace

extern "C" MgErr ArrayToTable(const void *view, ConstTDPtr arrayType, int32 formatLength, const uInt8 *format,
                              LStrHandle out, int32 delimiterLength, const uInt8 *delimiter) {
  int32 n;
  ConstTDPtr elem;
  if (!out || !view || !ArrayShape(arrayType, &n, &elem)) return mgArgErr;
  const uInt8 *desc = static_cast<const uInt8 *>(view);
  if (NSubArrayElts(n, reinterpret_cast<const int32 *>(desc + kSubArrayHeader)) < 0) return mFullErr;
  TableWriter w(desc, n, elem, ElementFormat(formatLength, format, elem), Delimiter(delimiterLength, delimiter));
  const int64 bound = w.Walk(nullptr);
  if (bound >= kFormatLengthLimit) return mFullErr;
  LStrHandle h = out;
  if (MgErr err = LStrResize(&h, int32(bound))) return err;
  const int64 written = w.Walk((*out)->str);
  if (written > bound) DBAssert(__FILE__, __LINE__, "spreadsheet text longer than its bound");
  (*out)->cnt = int32(written);
  DSSetHandleSize(reinterpret_cast<UHandle>(out), 4 + (*out)->cnt);
  return mgNoErr;
}

extern "C" MgErr TableToArray(int32 textLength, const uInt8 *text, int32 formatLength, const uInt8 *format,
                              ConstTDPtr arrayType, UHandle *array, int32 delimiterLength, const uInt8 *delimiter) {
  int32 n;
  ConstTDPtr elem;
  if (!array || !ArrayShape(arrayType, &n, &elem)) return mgArgErr;
  // The text is read from a copy: it may lie in an element of the array.
  const std::string copy =
      text && textLength > 0 ? std::string(reinterpret_cast<const char *>(text), size_t(textLength)) : std::string();
  const uInt8 *t = reinterpret_cast<const uInt8 *>(copy.data());
  const int32 length = int32(copy.size());
  const Bytes d = Delimiter(delimiterLength, delimiter), f = ElementFormat(formatLength, format, elem);

  // Rows and pages. A one-dimensional array reads one row (the whole text
  // when the delimiter itself begins with a line end).
  const std::vector<Line> lines = Lines(t, length, n == 1 && (d.p[0] == '\r' || d.p[0] == '\n'));
  std::vector<Page> pages(1);
  if (n >= 3) {
    bool expectHeader = true;
    for (int32 i = 0; i < int32(lines.size()); ++i) {
      if (expectHeader) {
        pages.back().header = i;
        expectHeader = false;
      } else if (lines[size_t(i)].length == 0) {
        pages.emplace_back();
        expectHeader = true;
      } else {
        pages.back().rows.push_back(i);
      }
    }
    // A page begun by the last empty line holds nothing.
    if (pages.size() > 1 && pages.back().header < 0) pages.pop_back();
  } else {
    for (int32 i = 0; i < int32(lines.size()) && (n >= 2 || i < 1); ++i) pages[0].rows.push_back(i);
  }
  int32 rows = 0, columns = 0;
  for (const Page &p : pages) {
    rows = std::max(rows, int32(p.rows.size()));
    for (int32 r : p.rows) columns = std::max(columns, Columns(t, lines[size_t(r)], d));
  }
  const int32 pageCount = int32(pages.size());

  // Sized from the largest page: every page gets rows x columns elements.
  const int64 count64 = int64(pageCount) * rows * columns;
  const int32 esize = DataSize(elem);
  if (count64 >= 0x40000000 || !ArrayBytesInBound(int32(count64), esize)) return mFullErr;
  const int32 count = int32(count64);
  if (MgErr err = SetArraySzByTD(elem, n, array, count)) return err;
  if (!*array) return count ? mFullErr : mgNoErr;
  std::vector<int32> dims(size_t(n), 1);
  dims[size_t(n - 1)] = columns;
  if (n >= 2) dims[size_t(n - 2)] = rows;
  // Page headers raise the outer dimensions to their indices + 1.
  for (const Page &p : pages) {
    if (n < 3 || p.header < 0) continue;
    const Line &h = lines[size_t(p.header)];
    int32 at = h.start;
    const int32 end = h.start + h.length;
    if (at < end && t[at] == '[') ++at;
    for (int32 k = 0; k < n - 2 && at < end; ++k) {
      int32 stop = at;
      while (stop < end && t[stop] != ',') ++stop;
      const uInt8 *cursor = t + at;
      const int32 v = DecStrToNum(&cursor, stop - at, kNumI32);
      if (v >= 0 && v < 0x3FFFFFFF && dims[size_t(k)] < v + 1) dims[size_t(k)] = v + 1;
      at = stop + 1;
    }
  }
  if (NArrayElts(n, dims.data()) != count) {
    std::fill(dims.begin(), dims.end(), 1);
    dims[size_t(n - 1)] = columns;
    if (n >= 2) dims[size_t(n - 2)] = rows;
    if (n >= 3) dims[size_t(n - 3)] = pageCount;
  }
  std::memcpy(**array, dims.data(), 4 * size_t(n));

  // Every element is scanned from its field, or from nothing when its row
  // or page is short, so that no earlier value stays behind.
  uInt8 *data = **array + AlignDatum(elem, 4 * n);
  const kxfmt::FieldScanner scanner(f.p, f.n);
  int32 e = 0;
  for (const Page &p : pages) {
    for (int32 r = 0; r < rows; ++r) {
      const bool have = r < int32(p.rows.size());
      const Line line = have ? lines[size_t(p.rows[size_t(r)])] : Line{0, 0};
      const int32 end = line.start + line.length;
      int32 at = line.start;
      for (int32 c = 0; c < columns; ++c, ++e) {
        int32 stop = at >= end ? end : c + 1 < columns ? FindDelimiter(t, at, end, d) : end;
        const int32 from = std::min(at, end);
        scanner.Scan(elem, t + from, stop - from, data + int64(e) * esize);
        at = stop < end ? stop + d.n : end;
      }
    }
  }
  return mgNoErr;
}
