// Keyword dispatch shared by every camera-file class. Each class has one
// table from an upper-case keyword to a member handler; the same handler
// reads its keyword (write false) and writes it (write true). A class's table
// is built when its first object is constructed and freed with its last.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CameraFileStream;

template <class C>
using KeywordHandler = bool (C::*)(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                   bool write);

// Ordered by the upper-case key (byte order), so table-order writers put
// their keywords in alphabetical order. A class has a dozen keywords at
// most, so a lookup compares lengths and then bytes along a short list,
// which is quicker than a tree of strings.
template <class C>
class KeywordTable {
 public:
  using Entry = std::pair<std::string, KeywordHandler<C>>;

  KeywordTable() = default;
  KeywordTable(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) (*this)[e.first] = e.second;
  }

  // The handler slot of a key, added (in order) when it is new.
  KeywordHandler<C>& operator[](std::string_view key) {
    auto it = entries_.begin();
    while (it != entries_.end() && std::string_view(it->first) < key) ++it;
    if (it == entries_.end() || it->first != key) it = entries_.insert(it, Entry(std::string(key), nullptr));
    return it->second;
  }

  // The entry of an upper-case keyword, or null.
  const Entry* Find(std::string_view key) const {
    if (key.empty()) return nullptr;
    for (const Entry& e : entries_)
      if (e.first.size() == key.size() && e.first[0] == key[0] && std::string_view(e.first) == key) return &e;
    return nullptr;
  }

  // The entry whose key is the token in upper case, where upper maps every
  // byte to its upper-case form; null when there is none.
  const Entry* FindUpper(std::string_view token, const char* upper) const {
    for (const Entry& e : entries_) {
      if (e.first.size() != token.size()) continue;
      std::size_t i = 0;
      while (i < token.size() && e.first[i] == upper[static_cast<unsigned char>(token[i])]) ++i;
      if (i == token.size() && i > 0) return &e;
    }
    return nullptr;
  }

  // In key order.
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// The one table of class C (one of several when C names them by Tag) and
// the count of its living objects. Objects may be created on several
// threads (the property sheets run on their own), so building and freeing
// the table is serialised; lookups need no lock, since the table does not
// change while any object of the class lives.
template <class C, class Tag = C>
class ClassKeywords {
 public:
  // The lock is taken only where the count may pass through 0 (building or
  // freeing the table); between other objects of the class the count moves
  // without it.
  static void Acquire(void (*fill)(KeywordTable<C>&)) {
    if (AddIfLiving()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_.load() == 0) {
      table_ = new KeywordTable<C>;
      fill(*table_);
    }
    ++count_;
  }
  // One more object beside one that already holds the table, which cannot
  // go meanwhile.
  static void AcquireAnother() noexcept { ++count_; }
  static void Release() {
    for (int n = count_.load(); n > 1;)
      if (count_.compare_exchange_weak(n, n - 1)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_.load() > 0 && --count_ == 0) {
      delete table_;
      table_ = nullptr;
    }
  }
  static const KeywordTable<C>& Table() { return *table_; }
  static KeywordHandler<C> Find(std::string_view upperKeyword) {
    const auto* entry = table_->Find(upperKeyword);
    return entry ? entry->second : nullptr;
  }
  static int Count() { return count_; }

 private:
  // Adds 1 to a count that is not 0, so the table is there and stays.
  static bool AddIfLiving() noexcept {
    for (int n = count_.load(); n > 0;)
      if (count_.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

  static inline std::mutex mutex_;
  static inline KeywordTable<C>* table_ = nullptr;
  static inline std::atomic<int> count_{0};
};

// An object's share of its class's table: the first member of every
// camera-file class, so that the table is there while the object is built
// and goes only after everything else of the last object. Every new object,
// copied or moved ones too, holds a share; assignment changes nothing.
template <class C, void (*Fill)(KeywordTable<C>&), class Tag = C>
class KeywordShare {
 public:
  KeywordShare() { ClassKeywords<C, Tag>::Acquire(Fill); }
  KeywordShare(const KeywordShare&) noexcept { ClassKeywords<C, Tag>::AcquireAnother(); }
  KeywordShare& operator=(const KeywordShare&) noexcept { return *this; }
  ~KeywordShare() { ClassKeywords<C, Tag>::Release(); }

  static const KeywordTable<C>& Table() { return ClassKeywords<C, Tag>::Table(); }
};
