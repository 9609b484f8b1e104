// Owned children of the camera-file classes, held by members that copy
// deeply and free what they hold. A class built from them gets its copy,
// assignment and destruction from the compiler, so a field added later is
// copied and freed with the others without a line of its own. Internal to
// the camera-file classes.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

// A new deep copy of object owned by the caller, or null when memory runs
// out: through the class's virtual clone where it has one, so the copy has
// the same class as the original, else by copy construction.
template <class T>
T* CopyOf(const T& object) {
  if constexpr (requires { object.clone(); })
    return static_cast<T*>(object.clone());
  else
    return new (std::nothrow) T(object);
}

// One owned object, or none.
template <class T>
class Owned {
 public:
  Owned() noexcept = default;
  explicit Owned(T* object) noexcept : object_(object) {}
  Owned(const Owned& other) : object_(other.object_ ? CopyOf(*other.object_) : nullptr) {}
  Owned(Owned&&) noexcept = default;
  // The copy is made before the old object goes.
  Owned& operator=(const Owned& other) {
    if (this != &other) object_.reset(other.object_ ? CopyOf(*other.object_) : nullptr);
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  T* get() const noexcept { return object_.get(); }
  T* operator->() const noexcept { return object_.get(); }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Takes ownership of object; the one held before is freed.
  void reset(T* object = nullptr) noexcept { object_.reset(object); }

 private:
  std::unique_ptr<T> object_;
};

// A list of owned objects in the form the exported accessors hand out, a
// vector of pointers: callers may change the objects, and an object a
// caller appends belongs to the list from then on. A copy copies every
// object; one that cannot be copied (no memory) is left out of the copy.
template <class T>
class OwnedList {
 public:
  OwnedList() noexcept = default;
  OwnedList(const OwnedList& other) {
    items_.reserve(other.items_.size());
    for (const T* item : other.items_)
      if (T* copy = item ? CopyOf(*item) : nullptr) items_.push_back(copy);
  }
  OwnedList(OwnedList&& other) noexcept : items_(std::move(other.items_)) { other.items_.clear(); }
  OwnedList& operator=(const OwnedList& other) {
    if (this != &other) {
      OwnedList copy(other);
      items_.swap(copy.items_);
    }
    return *this;
  }
  OwnedList& operator=(OwnedList&& other) noexcept {
    if (this != &other) {
      Clear();
      items_.swap(other.items_);
    }
    return *this;
  }
  ~OwnedList() { Clear(); }

  // The list as callers see it.
  std::vector<T*>& Items() noexcept { return items_; }
  const std::vector<T*>& Items() const noexcept { return items_; }
  // Takes ownership of item.
  void Append(T* item) {
    std::unique_ptr<T> hold(item);
    items_.push_back(item);
    hold.release();
  }

 private:
  void Clear() noexcept {
    for (T* item : items_) delete item;
    items_.clear();
  }

  std::vector<T*> items_;
};

// A list that exists only once its section has been read: the file tells
// an absent section from an empty one, and the accessors give null for an
// absent list. Like the pointer member it replaces, it hands out a list
// that may be changed also from a const owner (hence mutable).
template <class T>
class OptionalList {
 public:
  explicit operator bool() const noexcept { return present_; }
  // Makes the (empty) list exist, when it does not yet.
  OwnedList<T>& Make() noexcept {
    present_ = true;
    return list_;
  }
  OwnedList<T>* operator->() const noexcept { return &list_; }
  // What the accessors return: the list, or null while it is absent.
  std::vector<T*>* Pointer() const noexcept { return present_ ? &list_.Items() : nullptr; }

 private:
  bool present_ = false;
  mutable OwnedList<T> list_;
};

template <class T>
std::vector<T*>* ListPointer(const OptionalList<T>& list) noexcept {
  return list.Pointer();
}
