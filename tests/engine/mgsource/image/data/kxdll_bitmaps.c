/* A library carrying two bitmaps in its ".kxbitmaps" section: id 7, a
   2 x 2 one-bit bitmap {black, white} with black on the diagonal, and
   id 9, two bytes that are no bitmap. Its start-up code ends the process,
   so a caller that loads it as code instead of reading it fails loudly. */
#include <stdlib.h>

struct Bitmap7 {
  unsigned int id, size;
  unsigned char header[40];
  unsigned char colours[8];
  unsigned char rows[8];
};

__attribute__((used, section(".kxbitmaps"), aligned(4))) const struct {
  struct Bitmap7 seven;
  unsigned int id9, size9;
  unsigned char bytes9[4];
} kBitmaps = {
    {7, 56,
     {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 255, 255, 255, 0},
     /* bottom row first: (0,1) white (1,1) black; top row: black, white */
     {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
    9, 2, {1, 2, 0, 0}};

__attribute__((constructor)) static void Started(void) { abort(); }
