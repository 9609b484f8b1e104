/* An external code module that works a control through the engine's
   exported attribute call, as a user's shared library would: the call is
   resolved by name when the engine loads the module. */
#include <stdint.h>
#include <string.h>

extern int32_t DoDDOAttrCall(void *heap, int32_t obj, void *typeHandle, int32_t typeOffset, int32_t readFlag,
                             int32_t lastItem, int32_t index, void *datum);

/* One item: read (1) or write (0) attribute index with the datum. */
int32_t kx_attr_item(void *heap, int32_t obj, int32_t read, int32_t index, void *datum) {
  return DoDDOAttrCall(heap, obj, 0, 0, read, 1, index, datum);
}

/* A property node of three items on a numeric: move it, read the place
   back and hide it; the results ORed, the place in out[0..1]. */
int32_t kx_attr_node(void *heap, int32_t obj, int32_t left, int32_t top, int32_t *out) {
  int32_t place[2] = {left, top};
  uint8_t visible = 0;
  int32_t r = DoDDOAttrCall(heap, obj, 0, 0, 0, 0, 4, place);
  memset(place, 0, sizeof place);
  r |= DoDDOAttrCall(heap, obj, 0, 0, 1, 0, 4, place);
  r |= DoDDOAttrCall(heap, obj, 0, 0, 0, 1, 0, &visible);
  out[0] = place[0];
  out[1] = place[1];
  return r;
}
