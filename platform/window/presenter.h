// Inside view of the presenters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kxplat {
struct Image;
}

namespace kxplat::win {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // The screen image may have changed. Called with the server's lock held:
  // it only marks and wakes.
  virtual void ScreenChanged() = 0;
  virtual std::uint64_t Frames() const = 0;
  // The presented image as the display holds it.
  virtual bool ReadBack(Image *out) = 0;
};

// Null with the reason in *why when the display cannot be opened or this
// build has no X11 support.
std::unique_ptr<Presenter> MakeX11Presenter(std::string *why);

}  // namespace kxplat::win
