// Owners for the memory manager's handles and pointers: a value held by an
// owner is disposed on every way out of its scope, so an error path needs no
// dispose of its own. release() hands the value on to whoever keeps it (a
// record, the caller) and leaves the owner empty; reset() disposes the value
// held and takes another. Owners move and never copy: one value, one owner.
#pragma once

#include <type_traits>
#include <utility>

#include "mgmemory.h"

namespace kx {

namespace owner_detail {
// The one parameter's type of a dispose function.
template <typename R, typename P>
P ParamOf(R (*)(P));
}  // namespace owner_detail

// T is the value's type; Dispose is the function that gives it back. A
// handle of a record type (an LStrHandle, a Path) may be held by an owner
// whose dispose function takes a UHandle: all handles are alike to the
// zones.
template <typename T, auto Dispose>
class Owner {
  using Param = decltype(owner_detail::ParamOf(Dispose));
  static_assert(std::is_pointer_v<T> && std::is_pointer_v<Param>, "an owner holds a handle or a pointer");
  static_assert(std::is_convertible_v<T, Param> ||
                    (std::is_pointer_v<std::remove_pointer_t<T>> && std::is_pointer_v<std::remove_pointer_t<Param>>),
                "only a handle may stand for another kind of handle");

 public:
  Owner() = default;
  explicit Owner(T value) : value_(value) {}
  ~Owner() { Free(value_); }
  Owner(Owner &&other) noexcept : value_(other.release()) {}
  Owner &operator=(Owner &&other) noexcept {
    reset(other.release());
    return *this;
  }
  Owner(const Owner &) = delete;
  Owner &operator=(const Owner &) = delete;

  T get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // The value, no longer disposed here.
  T release() { return std::exchange(value_, nullptr); }
  // Disposes the value held (unless it is the one given) and holds the one
  // given.
  void reset(T value = nullptr) {
    if (value == value_) return;
    Free(std::exchange(value_, value));
  }
  // For a function that answers a new value through a pointer: the value
  // held is disposed, and the slot it leaves receives the answer.
  T *receive() {
    reset();
    return &value_;
  }

 private:
  static void Free(T value) {
    if (!value) return;
    if constexpr (std::is_convertible_v<T, Param>) Dispose(value);
    else Dispose(reinterpret_cast<Param>(value));
  }

  T value_ = nullptr;
};

}  // namespace kx

// The usual kinds. A handle of a record type names its type:
// DSHandleOwnerOf<LStrHandle>.
template <typename H>
using DSHandleOwnerOf = kx::Owner<H, DSDisposeHandle>;
template <typename H>
using AZHandleOwnerOf = kx::Owner<H, AZDisposeHandle>;
using DSHandleOwner = DSHandleOwnerOf<UHandle>;
using AZHandleOwner = AZHandleOwnerOf<UHandle>;
using DSPtrOwner = kx::Owner<UPtr, DSDisposePtr>;
using AZPtrOwner = kx::Owner<UPtr, AZDisposePtr>;
