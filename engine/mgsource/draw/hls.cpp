// The hue/lightness/saturation colour model, in single precision: the colour
// pickers and the colour ramps convert through it.
#include "mgcolor.h"

namespace {

// Callers pass the hue shifted by a third of a turn, so a hue of 0 to 360 arrives as -120 to 480
// and one wrap is enough. Pure red (hue 0, m1 0, m2 1) gives red Channel(120) = 1, green
// Channel(0) = 0 and blue Channel(-120), wrapped to 240, = 0.
float32 Channel(float32 m1, float32 m2, float32 hue) {
  if (hue > 360.0f)
    hue -= 360.0f;
  else if (hue < 0.0f)
    hue += 360.0f;
  if (hue < 60.0f) return m1 + (m2 - m1) * hue / 60.0f;
  if (hue < 180.0f) return m2;
  if (hue < 240.0f) return m1 + (m2 - m1) * (240.0f - hue) / 60.0f;
  return m1;
}

// Rounds to the nearest step, so 0.5 becomes 128. Nothing clamps, so v has to lie in 0 to 1 or it
// spills into the neighbouring channel.
int32 Byte(float32 v) { return static_cast<int32>(v * 255.0f + 0.5f); }

}  // namespace

extern "C" {

void rgb2hls(DColor colour, float32 *hue, float32 *lightness, float32 *saturation) {
  const float32 r = static_cast<float32>((colour >> 16) & 0xFF) / 255.0f;
  const float32 g = static_cast<float32>((colour >> 8) & 0xFF) / 255.0f;
  const float32 b = static_cast<float32>(colour & 0xFF) / 255.0f;
  const float32 max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const float32 min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const float32 l = (max + min) / 2.0f;
  // Greys keep hue -1 and saturation 0; hls2rgb does not look at the hue when the saturation is 0.
  float32 h = -1.0f, s = 0.0f;
  if (max != min) {
    const float32 d = max - min;
    s = l <= 0.5f ? d / (max + min) : d / (2.0f - max - min);
    const float32 rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
    // Red wins ties: magenta (255, 0, 255) gives 0 - 1 = -1, then -60, then 300 degrees.
    if (r == max)
      h = bc - gc;
    else if (g == max)
      h = 2.0f + rc - bc;
    else
      h = 4.0f + gc - rc;
    h *= 60.0f;
    if (h < 0.0f) h += 360.0f;
  }
  if (hue) *hue = h;
  if (lightness) *lightness = l;
  if (saturation) *saturation = s;
}

void hls2rgb(float32 hue, float32 lightness, float32 saturation, DColor *out) {
  const float32 l = lightness, s = saturation;
  const float32 m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float32 m1 = 2.0f * l - m2;
  float32 r = l, g = l, b = l;
  if (s != 0.0f) {
    r = Channel(m1, m2, hue + 120.0f);
    g = Channel(m1, m2, hue);
    b = Channel(m1, m2, hue - 120.0f);
  }
  if (out) *out = Byte(r) << 16 | Byte(g) << 8 | Byte(b);
}

}  // extern "C"
