// Keyword dispatch shared by every camera-file class. Each class has one
// table from an upper-case keyword to a member handler; the same handler
// reads its keyword (write false) and writes it (write true). A class's table
// is built when its first object is constructed and freed with its last.
#pragma once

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

// The one table of class C and the count of its living objects. Objects may
// be created on several threads (the property sheets run on their own), so
// building and freeing the table is serialised; lookups need no lock, since
// the table does not change while any object of the class lives.
template <class C>
class ClassKeywords {
 public:
  static void Acquire(void (*fill)(KeywordTable<C>&)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) {
      table_ = new KeywordTable<C>;
      fill(*table_);
    }
  }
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
  static inline int count_ = 0;
};
