// The class layer's string and collections: CString, CArray, CList, CMap.
//
// CMap keeps exactly the bucket count its owner gives (InitHashTable; 17 by
// default) and never grows. An integer key goes to bucket (key >> 4) % n, a
// string key to the 33-multiplier hash of its bytes % n. Iteration walks the
// buckets from first to last and each bucket from its newest entry to its
// oldest: callers enumerate children in that order, so it is fixed here.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxmfc {

using UINT = std::uint32_t;
using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using LPCTSTR = const char *;

// Holds bytes in a std::string, so lengths and indexes count bytes, not characters. Null text is
// taken as empty by the constructors and operators defined here, and an index out of range reads
// as '\0' or is ignored on writing.
class CString {
 public:
  CString() = default;
  CString(const char *text) : s_(text ? text : "") {}  // NOLINT: converts like the platform's
  CString(const std::string &text) : s_(text) {}       // NOLINT
  CString(char c, int count) : s_(count > 0 ? std::size_t(count) : 0, c) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[std::size_t(i)] : '\0'; }
  char operator[](int i) const { return GetAt(i); }
  void SetAt(int i, char c) {
    if (i >= 0 && i < GetLength()) s_[std::size_t(i)] = c;
  }
  // The pointer belongs to s_: it goes stale when the string is next changed or destroyed.
  operator LPCTSTR() const { return s_.c_str(); }  // NOLINT: the platform's strings convert
  const std::string &str() const { return s_; }

  CString &operator=(const char *text) { s_ = text ? text : ""; return *this; }
  CString &operator+=(const CString &o) { s_ += o.s_; return *this; }
  CString &operator+=(const char *o) { s_ += o ? o : ""; return *this; }
  CString &operator+=(char c) { s_ += c; return *this; }
  friend CString operator+(const CString &a, const CString &b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString &a, const char *b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(const char *a, const CString &b) { return CString((a ? a : "") + b.s_); }
  friend bool operator==(const CString &a, const CString &b) { return a.s_ == b.s_; }
  friend bool operator==(const CString &a, const char *b) { return a.s_ == (b ? b : ""); }
  friend bool operator!=(const CString &a, const CString &b) { return a.s_ != b.s_; }
  friend bool operator<(const CString &a, const CString &b) { return a.s_ < b.s_; }

  int Compare(const char *o) const;
  int CompareNoCase(const char *o) const;
  CString Mid(int first, int count = -1) const;
  CString Left(int count) const { return Mid(0, count); }
  CString Right(int count) const;
  int Find(char c, int start = 0) const;
  int Find(const char *sub, int start = 0) const;
  int ReverseFind(char c) const;
  CString &MakeUpper();
  CString &MakeLower();
  CString &TrimLeft();
  CString &TrimRight();
  CString &Trim() { return TrimRight().TrimLeft(); }
  int Replace(const char *from, const char *to);

  // printf formatting in the "C" locale whatever the process's locale is,
  // so numbers always use a decimal point.
  void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char *format, va_list args);

 private:
  std::string s_;
};

// Loads a string resource of the current resource chain (afxwin.h).
BOOL LoadStringResource(UINT id, CString *out);

// A vector behind int indexes. Element access goes through at(), so a bad index throws
// std::out_of_range; a negative one becomes a huge size_t and throws as well.
template <class TYPE, class ARG_TYPE = const TYPE &>
class CArray {
 public:
  int GetSize() const { return static_cast<int>(v_.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return v_.empty(); }
  // Elements gained are value-initialized, those past the new end are destroyed, and a negative
  // size counts as 0.
  void SetSize(int n) { v_.resize(n > 0 ? std::size_t(n) : 0); }
  int Add(ARG_TYPE e) { v_.push_back(e); return GetSize() - 1; }
  TYPE GetAt(int i) const { return v_.at(std::size_t(i)); }
  void SetAt(int i, ARG_TYPE e) { v_.at(std::size_t(i)) = e; }
  // Grows the array to reach the index, as the platform's SetAtGrow does.
  void SetAtGrow(int i, ARG_TYPE e) {
    // With 2 elements, setting index 5 first makes the size 6; indexes 2 to 4 keep default values.
    if (i >= GetSize()) SetSize(i + 1);
    v_.at(std::size_t(i)) = e;
  }
  TYPE &ElementAt(int i) { return v_.at(std::size_t(i)); }
  TYPE &operator[](int i) { return v_.at(std::size_t(i)); }
  const TYPE &operator[](int i) const { return v_.at(std::size_t(i)); }
  void InsertAt(int i, ARG_TYPE e, int count = 1) {
    // Inserting past the end fills the gap first: with 2 elements, one insert at 5 grows the array
    // to 5, then adds the new element as the sixth.
    if (i > GetSize()) SetSize(i);
    v_.insert(v_.begin() + i, std::size_t(count > 0 ? count : 0), e);
  }
  void RemoveAt(int i, int count = 1) {
    if (i < 0 || count <= 0 || i >= GetSize()) return;
    // The end is clamped to the size: removing 10 from index 3 of 5 elements drops just indexes 3
    // and 4.
    v_.erase(v_.begin() + i, v_.begin() + std::min(GetSize(), i + count));
  }
  void RemoveAll() { v_.clear(); }
  TYPE *GetData() { return v_.data(); }

 private:
  std::vector<TYPE> v_;
};

// An iteration position: an opaque step of a list or map.
using POSITION = void *;

// A doubly linked list that owns its nodes, hence no copying. A POSITION is the node's address, so
// it stays valid through other insertions and removals until its own node is removed. Null stands
// for no position. GetHead, GetTail, RemoveHead and RemoveTail need a list that is not empty.
template <class TYPE, class ARG_TYPE = const TYPE &>
class CList {
  struct Node {
    Node *prev, *next;
    TYPE data;
  };

 public:
  CList() = default;
  CList(const CList &) = delete;
  CList &operator=(const CList &) = delete;
  ~CList() { RemoveAll(); }

  int GetCount() const { return count_; }
  int GetSize() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  TYPE &GetHead() { return head_->data; }
  TYPE &GetTail() { return tail_->data; }
  POSITION GetHeadPosition() const { return head_; }
  POSITION GetTailPosition() const { return tail_; }
  // Steps pos on before returning, so a caller that saved the old position may remove that node
  // and carry on. pos must not be null on entry; it turns null after the last node.
  TYPE &GetNext(POSITION &pos) {
    Node *n = static_cast<Node *>(pos);
    pos = n->next;
    return n->data;
  }
  TYPE &GetPrev(POSITION &pos) {
    Node *n = static_cast<Node *>(pos);
    pos = n->prev;
    return n->data;
  }
  TYPE &GetAt(POSITION pos) { return static_cast<Node *>(pos)->data; }
  void SetAt(POSITION pos, ARG_TYPE e) { static_cast<Node *>(pos)->data = e; }
  POSITION AddHead(ARG_TYPE e) { return InsertBefore(head_, e); }
  POSITION AddTail(ARG_TYPE e) { return InsertAfter(tail_, e); }
  // A null position means past the end, so the element is appended. AddHead relies on this for an
  // empty list, where head_ is null.
  POSITION InsertBefore(POSITION pos, ARG_TYPE e) {
    Node *at = static_cast<Node *>(pos);
    Node *n = new Node{at ? at->prev : tail_, at, e};
    if (!at && !head_) n->prev = nullptr;
    Link(n);
    return n;
  }
  // The mirror of InsertBefore: a null position puts the element at the front, which is how
  // AddTail fills an empty list.
  POSITION InsertAfter(POSITION pos, ARG_TYPE e) {
    Node *at = static_cast<Node *>(pos);
    Node *n = new Node{at, at ? at->next : head_, e};
    Link(n);
    return n;
  }
  // Joins the neighbours, or moves head_ or tail_ where there is none, then frees the node. The
  // position must belong to this list and is dangling afterwards.
  void RemoveAt(POSITION pos) {
    Node *n = static_cast<Node *>(pos);
    (n->prev ? n->prev->next : head_) = n->next;
    (n->next ? n->next->prev : tail_) = n->prev;
    delete n;
    --count_;
  }
  TYPE RemoveHead() {
    // Copied out first, because RemoveAt frees the node that holds it.
    TYPE e = head_->data;
    RemoveAt(head_);
    return e;
  }
  TYPE RemoveTail() {
    TYPE e = tail_->data;
    RemoveAt(tail_);
    return e;
  }
  void RemoveAll() {
    while (head_) RemoveAt(head_);
  }
  // The search starts behind the given position, so passing the last hit back finds the next
  // match. Null starts at the head.
  POSITION Find(ARG_TYPE e, POSITION after = nullptr) const {
    for (Node *n = after ? static_cast<Node *>(after)->next : head_; n; n = n->next)
      if (n->data == e) return n;
    return nullptr;
  }
  // Walks from the head, so the cost grows with the index. A negative index or one past the end
  // gives null.
  POSITION FindIndex(int index) const {
    Node *n = head_;
    for (int i = 0; n && i < index; ++i) n = n->next;
    return index >= 0 ? n : nullptr;
  }

 private:
  // Expects n->prev and n->next to be set already and points the neighbours back at n. A missing
  // neighbour means n becomes the new head or tail.
  void Link(Node *n) {
    (n->prev ? n->prev->next : head_) = n;
    (n->next ? n->next->prev : tail_) = n;
    ++count_;
  }
  Node *head_ = nullptr;
  Node *tail_ = nullptr;
  int count_ = 0;
};

// Hashes of the map's keys (see the file's head).
inline UINT HashKey(std::int32_t key) { return static_cast<UINT>(key) >> 4; }
// Dropping the low 4 bits puts 0x10 to 0x1F in one bucket. With 17 buckets, 0x120 gives 18 % 17 =
// 1, the same bucket as 0x10.
inline UINT HashKey(std::uint32_t key) { return key >> 4; }
// Keeps the low 32 bits of the address before shifting. Pointers that collide through this are
// still told apart by the key comparison.
inline UINT HashKey(void *key) { return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(key)) >> 4; }
// Each step is h * 33 + byte, wrapping at 32 bits: "ab" gives 97 * 33 + 98 = 3299, bucket 1 of 17.
// Bytes are taken as unsigned so that those above 127 don't depend on char's sign. Null hashes to
// 0, like empty text.
inline UINT HashKey(const char *key) {
  UINT h = 0;
  while (key && *key) h = (h << 5) + h + static_cast<unsigned char>(*key++);
  return h;
}
// The cast selects the text overload; without it this function would call itself.
inline UINT HashKey(const CString &key) { return HashKey(static_cast<const char *>(key)); }

// A hash table of singly linked chains. The bucket vector is empty until the first insertion, so
// lookups test for that before indexing. Entries are separate allocations that never move: a
// reference from operator[] holds until its key is removed or the map is cleared.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
  struct Assoc {
    Assoc *next;
    // Kept so that iteration can go on to the next bucket without hashing the key again.
    UINT bucket;
    KEY key;
    VALUE value;
  };

 public:
  explicit CMap(int blockSize = 10) { (void)blockSize; }
  CMap(const CMap &) = delete;
  CMap &operator=(const CMap &) = delete;
  ~CMap() { RemoveAll(); }

  // The bucket count; kept as given. Takes effect while the map is empty.
  void InitHashTable(UINT buckets) {
    if (count_ == 0 && buckets > 0) size_ = buckets;
  }
  UINT GetHashTableSize() const { return size_; }
  int GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  // Leaves out untouched when the key is absent.
  BOOL Lookup(ARG_KEY key, VALUE &out) const {
    const Assoc *a = Find(key);
    if (!a) return 0;
    out = a->value;
    return 1;
  }
  // An absent key is inserted with a default value, so even a read through this can grow the map.
  // Use Lookup to test for a key.
  VALUE &operator[](ARG_KEY key) {
    if (Assoc *a = Find(key)) return a->value;
    if (table_.empty()) table_.assign(size_, nullptr);
    const UINT b = HashKey(key) % size_;
    Assoc *a = new Assoc{table_[b], b, key, VALUE()};
    // New entries go to the front of the chain, which gives the newest-first order within a
    // bucket.
    table_[b] = a;
    ++count_;
    return a->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }
  BOOL RemoveKey(ARG_KEY key) {
    if (table_.empty()) return 0;
    // link is the address of the pointer leading to the current entry, be it the bucket head or an
    // earlier entry's next, so unlinking needs no special case for the first one.
    Assoc **link = &table_[HashKey(key) % size_];
    for (; *link; link = &(*link)->next) {
      if ((*link)->key == key) {
        Assoc *gone = *link;
        *link = gone->next;
        delete gone;
        --count_;
        return 1;
      }
    }
    return 0;
  }
  void RemoveAll() {
    for (Assoc *&head : table_) {
      while (head) {
        Assoc *gone = head;
        head = head->next;
        delete gone;
      }
    }
    table_.clear();
    count_ = 0;
  }
  POSITION GetStartPosition() const { return count_ ? FirstFrom(0) : nullptr; }
  // pos must not be null. It has moved on by the time this returns, so the entry just read may be
  // removed without breaking the walk.
  void GetNextAssoc(POSITION &pos, KEY &key, VALUE &value) const {
    const Assoc *a = static_cast<const Assoc *>(pos);
    key = a->key;
    value = a->value;
    // At a chain's end the search resumes one bucket further: after the last entry of bucket 3 it
    // starts at 4.
    pos = a->next ? const_cast<Assoc *>(a->next) : FirstFrom(a->bucket + 1);
  }

 private:
  Assoc *Find(ARG_KEY key) const {
    if (table_.empty()) return nullptr;
    for (Assoc *a = table_[HashKey(key) % size_]; a; a = a->next)
      if (a->key == key) return a;
    return nullptr;
  }
  // Skips empty buckets. Starting past the last one gives null, which ends the iteration.
  Assoc *FirstFrom(UINT bucket) const {
    for (UINT b = bucket; b < table_.size(); ++b)
      if (table_[b]) return table_[b];
    return nullptr;
  }
  std::vector<Assoc *> table_;
  UINT size_ = 17;
  int count_ = 0;
};

}  // namespace kxmfc
