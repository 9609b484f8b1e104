// The window shown while VIs reset (dialog 2299): item 1 holds the title;
// it is loaded hidden, placed off screen and shown, so that a reset that
// ends quickly never appears, and centred once, when the reset has taken
// longer than the configured delay.
#pragma once

#include <string>

#include "mgtypes.h"

class ResetDialogBox {
 public:
  enum : int16 { kOffScreen = -16384, kCentre = -32768 };
  // The title: `prefix` (or the built-in one when empty) and the VI's name.
  ResetDialogBox(const std::string &prefix, const std::string &viName);
  // Item 1's text (set as a length-prefixed string, cut to 255 bytes).
  const std::string &Title() const { return title_; }
  void TitlePStr(uInt8 out[256]) const;
  // Where the dialog manager is to place the dialog: both coordinates
  // kOffScreen until it is centred, then both kCentre.
  int16 Position() const { return centred_ ? kCentre : kOffScreen; }
  bool Centred() const { return centred_; }
  bool Loaded() const { return loaded_; }
  int32 Steps() const { return steps_; }

  // The dialog's life as the wait drives it: loaded (hidden, placed, shown),
  // one step per turn, then unloaded.
  void Load() { loaded_ = true; }
  void Step() { steps_++; }
  // Called each turn with the time the reset has taken: true when the box
  // has to be centred now (once, at the first turn at or past the delay).
  bool Turn(uInt32 elapsedMs, int32 delayMs);
  void Unload() { loaded_ = false; }

 private:
  std::string title_;
  bool loaded_ = false;
  bool centred_ = false;
  int32 steps_ = 0;
};
