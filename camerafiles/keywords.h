// Keyword dispatch shared by every camera-file class. Each class has one
// table from an upper-case keyword to a member handler; the same handler
// reads its keyword (write false) and writes it (write true). A class's table
// is built when its first object is constructed and freed with its last.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

class CameraFileStream;

template <class C>
using KeywordHandler = bool (C::*)(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                   bool write);

// Ordered by the upper-case key, so table-order writers put their keywords
// in alphabetical order.
template <class C>
using KeywordTable = std::map<std::string, KeywordHandler<C>>;

// The one table of class C (one of several when C names them by Tag) and
// the count of its living objects. Objects may be created on several
// threads (the property sheets run on their own), so building and freeing
// the table is serialised; lookups need no lock, since the table does not
// change while any object of the class lives.
template <class C, class Tag = C>
class ClassKeywords {
 public:
  static void Acquire(void (*fill)(KeywordTable<C>&)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) {
      table_ = new KeywordTable<C>;
      fill(*table_);
    }
    ++count_;
  }
  // One more object beside one that already holds the table, which cannot
  // go meanwhile: no lock needed.
  static void AcquireAnother() noexcept { ++count_; }
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0 && --count_ == 0) {
      delete table_;
      table_ = nullptr;
    }
  }
  static const KeywordTable<C>& Table() { return *table_; }
  static KeywordHandler<C> Find(const std::string& upperKeyword) {
    auto it = table_->find(upperKeyword);
    return it == table_->end() ? nullptr : it->second;
  }
  static int Count() { return count_; }

 private:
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
