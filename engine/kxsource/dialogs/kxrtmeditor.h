// The run-time menu editor's button images: picture 6002 of the main
// resource file cut into twelve images, registered as engine image ids 9000
// to 9011, which the engine's image lookup by index answers from here.
#pragma once

#include "mgimage.h"
#include "mgtypes.h"

enum : int32 {
  kRTMEditorPicture = 6002,
  kRTMEditorFirstImage = 9000,
  kRTMEditorImageCount = 12,
  kRTMButtonWidth = 20,
  kRTMButtonHeight = 19,
  kRTMButtonPitch = 21,  // from one column's left edge to the next one's
  kRTMButtonColumns = 6
};

// Cuts the picture (loaded from the main resource chain): column c gives
// 9000 + 2c from the top row (the button as it stands) and 9001 + 2c from
// the bottom row (pressed). The picture's load error, or mgArgErr when it is
// too small to hold every image (those that fit are cut).
MgErr RTMEditorLoadImages();
// The image of an id 9000 to 9011, or 0.
ImageID RTMEditorImage(int32 id);
// The id 9000 to 9011 of an image, or 0.
int32 RTMEditorImageID(ImageID image);
// Forgets the images (they go with the image manager, which owns them).
void RTMEditorForgetImages();
