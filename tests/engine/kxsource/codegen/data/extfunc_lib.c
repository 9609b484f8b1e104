/* Functions a call-library-function node's code calls in the code
   generator's tests: every parameter kind the node passes, both calling
   conventions, and a function that holds its caller until told to go on
   (the serialised calls). */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))
#define STDCALL __attribute__((stdcall))

EXPORT int32_t ef_sum_c(int8_t a, int16_t b, int32_t c, uint8_t d, uint16_t e) { return a + b + c + d + e; }
EXPORT int32_t STDCALL ef_sum_std(int8_t a, int16_t b, int32_t c, uint8_t d, uint16_t e) {
  return a + b + c + d + e;
}
EXPORT double ef_mix_c(float f, double d, int32_t i) { return (double)f * 2.0 + d + i; }
EXPORT float STDCALL ef_mix_std(double d, float f) { return (float)(d - f); }

/* A C string: its length, and the string made upper case in place. */
EXPORT int32_t ef_upper(char *s) {
  int32_t n = 0;
  for (; s[n]; ++n)
    if (s[n] >= 'a' && s[n] <= 'z') s[n] = (char)(s[n] - 32);
  return n;
}
/* A length-byte string: its length byte, its characters reversed. */
EXPORT int32_t STDCALL ef_reverse(unsigned char *p) {
  for (int i = 1, j = p[0]; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
  return p[0];
}
/* An array by its first element: the sum, each element doubled. */
EXPORT double ef_sum_doubled(double *v, int32_t n) {
  double s = 0;
  for (int32_t i = 0; v && i < n; ++i) {
    s += v[i];
    v[i] *= 2;
  }
  return s;
}
/* A number by pointer. */
EXPORT void ef_increment(int32_t *p) { *p += 1; }
/* A C string answered. */
EXPORT const char *ef_greeting(void) { return "hello, world"; }

/* The serialised function: counts the callers inside it at once and holds
   each until ef_release is called. */
static volatile int32_t gInside, gMostInside, gCalls, gGo, gHolding;
EXPORT void ef_reset(void) { gInside = gMostInside = gCalls = gGo = gHolding = 0; }
EXPORT void ef_release(void) { __atomic_store_n(&gGo, 1, __ATOMIC_SEQ_CST); }
EXPORT int32_t ef_holding(void) { return __atomic_load_n(&gHolding, __ATOMIC_SEQ_CST); }
EXPORT int32_t ef_most_inside(void) { return gMostInside; }
EXPORT int32_t ef_calls(void) { return gCalls; }
EXPORT int32_t ef_held(int32_t x) {
  const int32_t in = __atomic_add_fetch(&gInside, 1, __ATOMIC_SEQ_CST);
  if (in > gMostInside) gMostInside = in;
  __atomic_add_fetch(&gCalls, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&gHolding, 1, __ATOMIC_SEQ_CST);
  while (!__atomic_load_n(&gGo, __ATOMIC_SEQ_CST)) {
  }
  __atomic_sub_fetch(&gInside, 1, __ATOMIC_SEQ_CST);
  return x + 1;
}

/* The call measured against a call through a pointer. */
static volatile int32_t gAdds;
EXPORT int32_t ef_add(int32_t a, int32_t b) {
  gAdds = gAdds + 1;
  return a + b;
}
EXPORT int32_t ef_adds(void) { return gAdds; }

/* Functions that leave the x87 unit otherwise than they found it: a value
   on its stack, another control word (truncating, single precision). */
EXPORT int32_t ef_dirty_stack(void) {
  __asm__ volatile("fld1");
  return 5;
}
EXPORT int32_t ef_dirty_control(void) {
  const uint16_t cw = 0x0C7F;
  __asm__ volatile("fldcw %0" : : "m"(cw));
  return 6;
}
